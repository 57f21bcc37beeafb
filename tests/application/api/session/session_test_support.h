#pragma once
// A client against the fake Korvelan service, with its storage and a manual
// clock, for the tests of sessions, device records, transfers and GPS queues.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "application/api/device_records.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/sign_out_mark.h"
#include "application/api/working_day_gps.h"
#include "application/configuration/app_configuration.h"
#include "tests/application/api/api_test_support.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/support/run_task.h"

namespace korvelan::testing {

inline const QString kRelogin = QStringLiteral("Vuelve a iniciar sesión.");

// A task without a value, watched like the others: true once it ended well.
inline QCoro::Task<bool> completion(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}
inline std::shared_ptr<Pending<bool>> start(QCoro::Task<> task) { return start(completion(std::move(task))); }

template <typename T>
KorvelanApiException apiErrorOf(const std::shared_ptr<Pending<T>>& pending) {
    EXPECT_TRUE(finished(pending));
    if (const auto e = pending->template errorAs<KorvelanApiException>()) return *e;
    ADD_FAILURE() << (pending->error ? "another kind of failure" : "no failure");
    return KorvelanApiException(QStringLiteral("<none>"));
}

template <typename T>
T valueOf(const std::shared_ptr<Pending<T>>& pending) {
    EXPECT_TRUE(finished(pending));
    if (const auto e = pending->template errorAs<std::exception>()) ADD_FAILURE() << "failed: " << e->what();
    if (!pending->value) return T();
    return *pending->value;
}

// The account scope as an independent reading of its definition.
inline QString expectedScope(const QString& address, const QByteArray& accountId) {
    return QString::fromLatin1(
        QCryptographicHash::hash(address.toUtf8() + '|' + accountId, QCryptographicHash::Sha256).toHex());
}

class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfiguration::setCompiledAddressForTesting(service.baseUrl());
        AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());
        storage = makeStorage();
        api = newClient();
    }

    void TearDown() override {
        if (api) api->close();
        service.stop();
        drainEvents();  // deferred deletions
        api.reset();
        AppConfiguration::setCompiledAddressForTesting(std::nullopt);
        AppConfiguration::setExtraAuthorityFileForTesting(std::nullopt);
    }

    virtual std::shared_ptr<SecureStorage> makeStorage() { return memory; }

    std::unique_ptr<KorvelanApi> newClient() {
        auto client = std::make_unique<KorvelanApi>(storage, clock, timers);
        // Every start of the test's device finds the same sign-out mark.
        client->keepSignOutMarkIn(markFile());
        client->onReauthRequired = [this] { ++reauthCalls; };
        return client;
    }

    // Signs in through the service as `username` of the demo company.
    Json signIn(const QString& username = QStringLiteral("trafico")) {
        return runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                                  QString::fromLatin1(FakeKorvelanService::kDemoPassword), username));
    }

    std::optional<QString> stored(const QString& key) { return runTask(storage->read(key)); }
    QString markFile() const { return markFolder.filePath(QStringLiteral("signed-out.json")); }
    std::optional<PendingSignOut> mark() const { return SignOutMark(markFile()).read(); }

    QString address() const { return service.baseUrl(); }

    FakeKorvelanService service;
    QTemporaryDir markFolder;
    std::shared_ptr<MemorySecureStorage> memory = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<SecureStorage> storage;
    ManualClock clock;
    RecordingTimers timers{clock};
    std::unique_ptr<KorvelanApi> api;
    int reauthCalls = 0;
};

}  // namespace korvelan::testing
