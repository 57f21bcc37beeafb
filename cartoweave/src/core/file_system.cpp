/*
 * Implements file access as blocking helpers that LocalFileSystem runs through its executor. Each
 * operation moves its arguments into the work it hands over, because that work may run on another
 * thread after the method has returned. Errors thrown inside come back through the task, while a
 * missing file on read is an empty optional.
 */
#include "cartoweave/src/core/file_system.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cartoweave/src/core/private_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace cartoweave {

namespace fs = std::filesystem;

WallTime toWallTime(fs::file_time_type t) {
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(t));
}

fs::file_time_type toFileTime(WallTime t) {
    return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(t));
}

namespace {

// Reads are bounded by what the file holds when it is read; a file that
// vanishes between the two steps counts as missing.
std::optional<FileContent> readFile(const fs::path& file) {
    std::error_code ec;
    // Taken before the bytes are read, so if the file is replaced in between, the content looks
    // older than it is rather than newer.
    const auto modified = fs::last_write_time(file, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
        throw fs::filesystem_error("cannot read", file, ec);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (!fs::exists(file)) return std::nullopt;
        throw std::runtime_error("cannot open " + file.string());
    }
    FileContent content{{}, toWallTime(modified)};
    std::vector<char> buffer(65536);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count: 70000
        // bytes arrive as 65536 and then 4464.
        const auto n = static_cast<std::size_t>(in.gcount());
        content.bytes.insert(content.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return content;
}

#ifndef _WIN32
// Caches hold places people drive to: each file is the user's alone from the
// moment it exists, whatever the umask. One written over is narrowed too.
void writeFile(const fs::path& file, const SharedBytes& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    // The mode passed to open applies only to a file it creates, so an existing one is narrowed
    // here, before any byte is written.
    bool written = ::fchmod(fd, 0600) == 0;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t done = 0;
    // A write may take only part of the data: if 6 of 10 bytes go out, the next call starts at
    // offset 6 with 4 left. Empty bytes skip the loop and leave an empty file.
    while (written && done < bytes.size()) {
        const ssize_t n = ::write(fd, data + done, bytes.size() - done);
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += std::size_t(n);
    }
    // close() stands first so that the descriptor is released even after a failed write; its own
    // failure also counts.
    written = ::close(fd) == 0 && written;
    if (!written) throw std::runtime_error("cannot write " + file.string());
}
#else
void writeFile(const fs::path& file, const SharedBytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + file.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, so a full disk may show only in the check that follows.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}
#endif

}  // namespace

LocalFileSystem::LocalFileSystem(std::shared_ptr<Executor> executor, std::optional<fs::path> supportFolder)
    : _executor(std::move(executor)), _supportFolder(std::move(supportFolder)) {}

Task<std::optional<FileContent>> LocalFileSystem::read(fs::path file) {
    return offload(*_executor, [file = std::move(file)] { return readFile(file); });
}

Task<void> LocalFileSystem::write(fs::path file, SharedBytes bytes) {
    return offload(*_executor, [file = std::move(file), bytes = std::move(bytes)] { writeFile(file, bytes); });
}

Task<void> LocalFileSystem::rename(fs::path from, fs::path to) {
    // Replaces an existing target file, which DiskCache needs when it renames a temporary file
    // over a key's file.
    return offload(*_executor, [from = std::move(from), to = std::move(to)] { fs::rename(from, to); });
}

Task<void> LocalFileSystem::remove(fs::path file) {
    // Removing a file that is already gone is not an error; the false result is ignored.
    return offload(*_executor, [file = std::move(file)] { fs::remove(file); });
}

Task<std::vector<FileEntry>> LocalFileSystem::listFiles(fs::path folder) {
    return offload(*_executor, [folder = std::move(folder)] {
        std::vector<FileEntry> entries;
        for (const auto& item : fs::directory_iterator(folder)) {
            std::error_code ec;
            // A file that vanishes or cannot be examined during the listing is left out instead of
            // failing the whole listing. A folder that cannot be opened still throws from the
            // iterator.
            if (!item.is_regular_file(ec) || ec) continue;
            const auto size = item.file_size(ec);
            if (ec) continue;
            const auto modified = item.last_write_time(ec);
            if (ec) continue;
            entries.push_back({item.path(), toWallTime(modified), size});
        }
        return entries;
    });
}

Task<void> LocalFileSystem::createFolder(fs::path folder) {
    return offload(*_executor, [folder = std::move(folder)] { makePrivateFolder(folder); });
}

Task<std::optional<fs::path>> LocalFileSystem::applicationSupportFolder() {
    return Task<std::optional<fs::path>>::fromValue(_supportFolder);
}

}  // namespace cartoweave
