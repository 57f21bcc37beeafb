#pragma once
// Folders that hold what is the user's alone (map caches of the places people
// drive to, offline documents with identity numbers): the one rule of the
// program, here at the bottom so that the engine and the application's own
// stores both use it.
#include <filesystem>

namespace cartoweave {

// Makes `folder` and its missing parents, each created for the user alone
// (never open to others in between, whatever the umask). A `folder` that
// already exists (made earlier with the umask's rights) is narrowed to the
// user alone; that narrowing is the best the system allows. Parents that
// exist are left as they are. Throws std::filesystem::filesystem_error when
// the folder cannot be made.
void makePrivateFolder(const std::filesystem::path& folder);

}  // namespace cartoweave
