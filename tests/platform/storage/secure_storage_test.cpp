#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/storage/secure_storage.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using korvelan::testing::runTask;

namespace {

// The same behaviour is asked of both forms of the storage.
void exerciseStorage(SecureStorage& storage) {
    const QString key = "korvelan_test_key";
    runTask(storage.remove(key));
    EXPECT_EQ(runTask(storage.read(key)), std::nullopt);
    runTask(storage.write(key, QString::fromUtf8("válue ✓")));
    EXPECT_EQ(runTask(storage.read(key)), QString::fromUtf8("válue ✓"));
    runTask(storage.write(key, "second"));  // overwrites, never duplicates
    EXPECT_EQ(runTask(storage.read(key)), QString("second"));
    runTask(storage.write("korvelan_other", ""));
    EXPECT_EQ(runTask(storage.read("korvelan_other")), QString(""));
    QStringList keys = runTask(storage.keys());
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"korvelan_other", key}));
    runTask(storage.remove(key));
    runTask(storage.remove(key));  // removing a missing key is no failure
    EXPECT_EQ(runTask(storage.read(key)), std::nullopt);
    EXPECT_EQ(runTask(storage.keys()), QStringList{"korvelan_other"});
    runTask(storage.remove("korvelan_other"));
}

}  // namespace

TEST(SecureStorage, MemoryForm) {
    MemorySecureStorage storage;
    exerciseStorage(storage);
    storage.failNext();
    EXPECT_THROW(runTask(storage.read("x")), SecureStorageError);
    EXPECT_NO_THROW(runTask(storage.read("x")));
}

TEST(SecureStorage, TheUsersKeyringOverDBus) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs a D-Bus session with a keyring (run through scripts/test)";
    }
    // A schema of this run alone, so nothing else in the keyring is touched.
    SecretServiceStorage storage("org.korvelan.Test" + QString::number(QCoreApplication::applicationPid()));
    exerciseStorage(storage);
}
