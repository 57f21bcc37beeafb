// The keyring form of the storage on a machine with no Secret Service: every
// operation fails with SecureStorageUnavailable, so that the program can say
// what is missing instead of offering a retry that cannot help. A program of
// its own, since the process keeps the first session bus it connects to.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/storage/secure_storage.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using korvelan::testing::runTask;

namespace {

void expectUnavailable(SecureStorage& storage) {
    EXPECT_THROW(runTask(storage.read(QStringLiteral("korvelan_test_key"))), SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.write(QStringLiteral("korvelan_test_key"), QStringLiteral("v"))),
                 SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.remove(QStringLiteral("korvelan_test_key"))), SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.keys()), SecureStorageUnavailable);
}

}  // namespace

TEST(SecureStorageWithoutSecretService, EveryOperationReportsTheServiceUnavailable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // No session bus at all: nothing listens at the address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.filePath(QStringLiteral("nobody-here"))).toUtf8());
    SecretServiceStorage storage(QStringLiteral("org.korvelan.AbsentTest"));
    expectUnavailable(storage);
}
