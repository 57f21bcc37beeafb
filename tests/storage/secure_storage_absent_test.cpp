// The keyring form of the storage on a machine with no Secret Service: every
// operation fails with SecureStorageUnavailable, so that the program can say
// what is missing instead of offering a retry that cannot help. A program of
// its own, since the process keeps the first session bus it connects to.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/storage/secure_storage.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using korvelan::testing::runTask;

namespace {

// A session bus that knows no service and starts none.
constexpr const char* kBareBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void expectUnavailable(SecureStorage& storage) {
    EXPECT_THROW(runTask(storage.read(QStringLiteral("korvelan_test_key"))), SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.write(QStringLiteral("korvelan_test_key"), QStringLiteral("v"))),
                 SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.remove(QStringLiteral("korvelan_test_key"))), SecureStorageUnavailable);
    EXPECT_THROW(runTask(storage.keys()), SecureStorageUnavailable);
}

}  // namespace

TEST(SecureStorageWithoutSecretService, EveryOperationReportsTheServiceUnavailable) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "needs dbus-daemon";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // First no session bus at all: nothing listens at the address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.filePath(QStringLiteral("nobody-here"))).toUtf8());
    {
        SCOPED_TRACE("no session bus");
        SecretServiceStorage storage(QStringLiteral("org.korvelan.AbsentTest"));
        expectUnavailable(storage);
    }

    // Then a session bus on which nobody offers the Secret Service.
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8(kBareBus).arg(dir.path()).toUtf8());
    }
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(10000));
    ASSERT_TRUE(bus.waitForReadyRead(10000)) << "the bus did not start";
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        SCOPED_TRACE("no Secret Service on the bus");
        SecretServiceStorage storage(QStringLiteral("org.korvelan.AbsentTest"));
        expectUnavailable(storage);
    }
    bus.terminate();
    bus.waitForFinished(10000);
}
