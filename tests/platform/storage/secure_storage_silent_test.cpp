// The keyring form of the storage on a session bus of its own: with nobody
// owning the Secret Service's name, and with an owner that never answers (a
// hung keyring). Both are SecureStorageUnavailable, so that the program says
// what is missing instead of showing a connection problem; a service that
// did not answer once is not waited for again.
#include <gtest/gtest.h>

#include "platform/storage/secure_storage.h"
#include "tests/platform/storage/private_session_bus.h"
#include "tests/support/run_task_within.h"

using namespace korvelan;
using namespace std::chrono_literals;
using korvelan::testing::PrivateSessionBus;
using korvelan::testing::runTaskWithin;
using korvelan::testing::SilentSecretService;

namespace {

// Far beyond the storage's own wait: a test that ends here has hung.
constexpr int kBoundMs = 20000;

// Every operation fails with SecureStorageUnavailable.
void expectUnavailable(SecureStorage& storage) {
    const QString key = QStringLiteral("korvelan_test_key");
    EXPECT_THROW(runTaskWithin(storage.read(key), kBoundMs), SecureStorageUnavailable);
    EXPECT_THROW(runTaskWithin(storage.write(key, QStringLiteral("v")), kBoundMs), SecureStorageUnavailable);
    EXPECT_THROW(runTaskWithin(storage.remove(key), kBoundMs), SecureStorageUnavailable);
    EXPECT_THROW(runTaskWithin(storage.keys(), kBoundMs), SecureStorageUnavailable);
}

class SecureStorageOnAPrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.start()) GTEST_SKIP() << "needs dbus-daemon: " << bus.error().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    }
    PrivateSessionBus bus;
};

}  // namespace

TEST_F(SecureStorageOnAPrivateBus, NoSecretServiceAndOneThatNeverAnswersAreBothUnavailable) {
    {
        SCOPED_TRACE("nobody owns the name");
        SecretServiceStorage storage(QStringLiteral("org.korvelan.SilentTest"), 60s);
        expectUnavailable(storage);
    }
    {
        SCOPED_TRACE("the owner never answers");
        SilentSecretService silent;
        ASSERT_TRUE(silent.start(bus.address()));
        SecretServiceStorage storage(QStringLiteral("org.korvelan.SilentTest"), 300ms);
        expectUnavailable(storage);
        // One unanswered question; the later operations did not wait again.
        EXPECT_EQ(silent.callsReceived(), 1);
    }
}
