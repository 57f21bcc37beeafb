// The one rule for folders that hold the user's own data: made for the user
// alone whatever the umask, an old open one narrowed, a parent that was
// there left as it was, and a file in the way refused.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cartoweave/src/core/private_folder.h"

using namespace cartoweave;
namespace fs = std::filesystem;

#ifndef _WIN32
TEST(PrivateFolder, HostileUsersOfTheMachineSeeNoFolderItMakesOrKeeps) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root(dir.path().toStdString());
    const auto permsOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::perms rootBefore = permsOf(root);

    const mode_t umaskBefore = ::umask(0);
    makePrivateFolder(root / "a" / "b" / "c");
    ::umask(umaskBefore);
    for (const fs::path& made : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) {
        EXPECT_EQ(permsOf(made), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(permsOf(root), rootBefore) << "a parent that was there stays as it was";

    // An old folder with the umask's rights, or wider, is narrowed.
    fs::permissions(root / "a" / "b" / "c", fs::perms::all);
    makePrivateFolder(root / "a" / "b" / "c");
    EXPECT_EQ(permsOf(root / "a" / "b" / "c"), fs::perms::owner_all);

    std::ofstream(root / "file") << "x";
    EXPECT_THROW(makePrivateFolder(root / "file"), fs::filesystem_error);
    EXPECT_THROW(makePrivateFolder(root / "file" / "below"), fs::filesystem_error);
}
#endif
