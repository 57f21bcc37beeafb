/*
 * Creates missing folders from the topmost down, then, except on Windows, narrows the last one to
 * its owner.
 */
#include "cartoweave/src/core/private_folder.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <cerrno>
#endif

namespace cartoweave {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kPrivate = fs::perms::owner_all;

void createOne(const fs::path& folder) {
    std::error_code ec;
#ifdef _WIN32
    if (fs::create_directory(folder, ec)) return;
#else
    // Created with the user's rights alone: the umask can only take away.
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    ec = std::error_code(errno, std::generic_category());
#endif
    std::error_code kind;
    if (fs::is_directory(folder, kind)) return;  // made meanwhile
    // Creation can report false with no error set; the exception still needs a reason.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    throw fs::filesystem_error("cannot create folder", folder, ec);
}

void createWithParents(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    // A root is its own parent and a bare relative name has an empty one; either ends the
    // recursion.
    if (!parent.empty() && parent != folder) createWithParents(parent);
    createOne(folder);
}

}  // namespace

void makePrivateFolder(const fs::path& folder) {
    createWithParents(folder);
#ifndef _WIN32
    std::error_code ec;
    // The mask keeps set-id and sticky bits out of the comparison, so they alone cause no change.
    // A failed narrowing stays in ec and is not raised.
    const fs::perms now = fs::status(folder, ec).permissions() & fs::perms::all;
    if (!ec && now != kPrivate) fs::permissions(folder, kPrivate, fs::perm_options::replace, ec);
#endif
}

}  // namespace cartoweave
