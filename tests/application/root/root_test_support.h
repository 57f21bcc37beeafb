#pragma once
// A client of the fake service with its own in-memory device storage, as the
// root and the sign-in pages are given it in these tests.
#include <QCoreApplication>
#include <memory>
#include <vector>

#include "application/api/korvelan_api.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/ui_strings.h"
#include "platform/storage/secure_storage.h"
#include "tests/application/api/api_test_support.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/support/run_task.h"

namespace korvelan::testing {

class ServiceFixture {
public:
    ServiceFixture() {
        AppConfiguration::setCompiledAddressForTesting(service.baseUrl());
        AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    ~ServiceFixture() {
        // The clients go first, so that what they have in flight ends with
        // them rather than retrying against a stopped service; no event runs
        // before the stop, as the routes may use what the test has freed.
        clients.clear();
        service.stop();
        drainEvents();  // deferred deletions
        AppConfiguration::setCompiledAddressForTesting(std::nullopt);
        AppConfiguration::setExtraAuthorityFileForTesting(std::nullopt);
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    std::shared_ptr<KorvelanApi> makeApi() { return std::make_shared<KorvelanApi>(storage); }

    // A client signed in as `memberId` on a device of its own, for tests that
    // see one service through several members. It lives as long as the
    // fixture, so pages closed late still find it.
    std::shared_ptr<KorvelanApi> clientOf(const QString& memberId) {
        auto device = std::make_shared<MemorySecureStorage>();
        const TokenPair tokens = service.issueTokens(memberId);
        runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
        runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
        auto client = std::make_shared<KorvelanApi>(device);
        runTask(client->restore());
        clients.push_back(client);
        return client;
    }

    // A session of `memberId` saved on the device, as a sign-in leaves it.
    void saveSession(const QString& memberId) {
        const TokenPair tokens = service.issueTokens(memberId);
        store(KorvelanApi::kAccessTokenKey, tokens.accessToken);
        store(KorvelanApi::kRefreshTokenKey, tokens.refreshToken);
    }
    void store(const QString& key, const QString& value) { runTask(storage->write(key, value)); }
    std::optional<QString> stored(const QString& key) { return runTask(storage->read(key)); }

    FakeKorvelanService service;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::vector<std::shared_ptr<KorvelanApi>> clients;
};

}  // namespace korvelan::testing
