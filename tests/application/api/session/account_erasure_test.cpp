// The account scope, the small device records and the local erasure of an
// account. The erasure runs against the fake service (it signs out) and, when
// a D-Bus session with a keyring is there, against the real keyring with the
// offline library kept as real files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/storage/secure_storage.h"
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Builds a token in the three-part JWT form: header, payload and signature, each in URL-safe
// Base64 without padding and joined by dots. The last part merely encodes the word "signature",
// which is enough for tests that only need the claims read.
QString tokenWith(const Json& payload) {
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256"})") + u'.' + part(QByteArray::fromStdString(payload.dump())) + u'.' +
           part("signature");
}

// --- Account scope --------------------------------------------------------------

TEST(AccountScope, NamesTheMembershipWhenTheTokenCarriesItsClaims) {
    const QString address = QStringLiteral("https://service.example/api");
    // The quotes in the member id are deliberate test data: the scope is named by a JSON list, so
    // they must appear escaped in it, and ids joined without escaping would give another scope.
    const Json claims = {{"iss", "korvelan"}, {"aud", "korvelan-api"}, {"sub", "u-1"}, {"mid", "m-\"7\""}, {"exp", 1}};
    // Only the expiry differs, as after a token renewal. The scope has to stay the same, or
    // records stored under it would no longer be found.
    Json renewed = claims;
    renewed["exp"] = 2;
    const QString scope = KorvelanApi::mediaScopeForToken(address, tokenWith(claims));
    EXPECT_EQ(scope, expectedScope(address, R"(["u-1","m-\"7\""])"));
    EXPECT_EQ(KorvelanApi::mediaScopeForToken(address, tokenWith(renewed)), scope);
    EXPECT_EQ(scope.size(), 64);
    // The address counts character by character; one trailing slash already gives another scope.
    EXPECT_NE(KorvelanApi::mediaScopeForToken(address + "/", tokenWith(claims)), scope);

    // Anything else is named by its raw text.
    struct Case {
        const char* what;
        QString token;
    };
    // Copies the claims and changes one key, so each case breaks a single condition. A discarded
    // Json value marks "remove the key", which keeps it apart from values that could really be
    // stored.
    const auto changed = [&](const char* key, const Json& value) {
        Json payload = claims;
        if (value.is_discarded()) payload.erase(key);
        else payload[key] = value;
        return tokenWith(payload);
    };
    // The membership names the scope only when the issuer and the audience match as plain text,
    // subject and member are non-empty texts, and the token has three parts with a JSON payload.
    // When one of these fails, the whole token text takes its place, so a different token then
    // means a different scope.
    const Case cases[] = {
        {"another issuer", changed("iss", "other")},
        {"an audience list", changed("aud", Json::array({"korvelan-api"}))},
        {"no member", changed("mid", Json(Json::value_t::discarded))},
        {"an empty member", changed("mid", "")},
        {"an empty subject", changed("sub", "")},
        {"a numeric member", changed("mid", 7)},
        {"two parts", QStringLiteral("a.b")},
        {"a payload that is no JSON", QStringLiteral("a.bm90IGpzb24.c")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KorvelanApi::mediaScopeForToken(address, c.token), expectedScope(address, c.token.toUtf8()))
            << c.what;
    }
    EXPECT_EQ(KorvelanApi::mediaScopeForToken(address, std::nullopt), expectedScope(address, ""));
}

// --- Small records -----------------------------------------------------------------

class DeviceRecords : public ServiceClientTest {};

TEST_F(DeviceRecords, SessionContextKeepsOnlyItsKeysAndReadsBackOnlyObjects) {
    signIn();
    const QString key = "korvelan_session_context_" + api->localMediaScope();
    runTask(api->records().cacheSessionContext(Json{{"role", "driver"}, {"id", 5}, {"extra", 1}}, Json{{"name", "N"}}));
    // Compared as exact text: "extra" is dropped, missing keys are written as null, and "id" comes
    // before "role" although the input had them the other way round.
    EXPECT_EQ(stored(key), QString(R"({"membership":{"id":5,"role":"driver","state":null,"documents_approved":null},)"
                                   R"("company":{"id":null,"name":"N"}})"));
    // With no record, value_or() supplies a null Json, whose members read as null, so the test
    // fails on the comparison with 5 instead of on an empty optional.
    EXPECT_EQ(runTask(api->records().cachedSessionContext()).value_or(Json())["membership"]["id"], 5);
    // The last two texts are valid JSON, so parsing without an error is not enough: the record has
    // to be an object.
    for (const char* text : {"not json", "[1,2]", "\"text\""}) {
        runTask(storage->write(key, text));
        EXPECT_EQ(runTask(api->records().cachedSessionContext()), std::nullopt) << text;
    }
    runTask(storage->remove(key));
    EXPECT_EQ(runTask(api->records().cachedSessionContext()), std::nullopt);
}

TEST_F(DeviceRecords, SavedValuesAndTheDesktopsDeviceUnlock) {
    runTask(api->records().saveUiLanguage("ro"));
    EXPECT_EQ(runTask(api->records().savedUiLanguage()), QString("ro"));
    runTask(api->records().saveDeletionReceipt("receipt-1"));
    runTask(api->records().saveDeletionReceipt("receipt-2"));
    EXPECT_EQ(runTask(api->records().savedDeletionReceipt()), QString("receipt-2"));

    // Without a saved company code no user name is read at all.
    runTask(storage->write("korvelan_username_", "nobody"));
    // Read after the write above, so the difference covers savedUsername() alone.
    int before = memory->operations();
    EXPECT_EQ(runTask(api->records().savedUsername()), std::nullopt);
    // One operation is the lookup of the company code; a second would mean that a user name was
    // looked up too.
    EXPECT_EQ(memory->operations(), before + 1);

    // On the desktop the biometric flag is never read, even when stored.
    signIn();
    // Signing in has to come first, because the key contains the scope of the current session.
    runTask(storage->write("korvelan_biometric_" + api->localMediaScope(), "true"));
    before = memory->operations();
    EXPECT_FALSE(runTask(api->records().requiresDeviceUnlock()));
    EXPECT_FALSE(runTask(api->records().biometricEnabled()));
    // An unchanged count proves that both answers were given without touching the storage, not
    // read from it and then overruled.
    EXPECT_EQ(memory->operations(), before);
}

// --- Local account erasure ------------------------------------------------------------

// The records of members "m-drv1" and "m-drv2" plus those of other members,
// among them "m-drv1_x", whose id starts with an erased id and "_".
const QStringList kErasedMemberKeys{
    "korvelan_gps_queue_m-drv1_s1",
    "korvelan_gps_queue_m-drv1_s1:v2",
    "korvelan_gps_queue_m-drv1_s1:v2:page:0",
    "korvelan_gps_queue_m-drv1_s_2:v2:page:3",
    "korvelan_pending_gps_shifts_m-drv1",
    "korvelan_active_shift_m-drv1",
    "korvelan_shift_end_m-drv1",
    "korvelan_gps_queue_m-drv2_9:v2",
    "korvelan_shift_end_m-drv2",
};
// Near misses that a loose match would erase: m-drv10 and m-drv differ from m-drv1 by one
// character, and the quick start key does end in m-drv1 but is another kind of record. The key
// korvelan_gps_queue_m-drv1_x_s7:v2, taken alone, could also be read as member m-drv1 with shift
// x_s7.
const QStringList kOtherMemberKeys{
    "korvelan_gps_queue_m-drv1_x_s7:v2",    "korvelan_gps_queue_m-drv1_x_s7:v2:page:0",
    "korvelan_pending_gps_shifts_m-drv1_x", "korvelan_gps_queue_m-drv10_s1:v2",
    "korvelan_shift_end_m-drv10",           "korvelan_active_shift_m-drv",
    "korvelan_quick_start_v1:c-1:m-drv1",
};

// Prepares a device with three scopes to erase, one scope to keep, and member records of both
// kinds, with folders in a temporary directory as the offline library. The scope names current,
// drv1 and drv2 are empty until prepareDevice() has run.
class Erasure : public ServiceClientTest {
protected:
    // The base class goes first, because the library hook is installed on its client. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        ServiceClientTest::SetUp();
        ASSERT_TRUE(library.isValid());
        installLibrary(*api);
    }

    // The offline library of a scope stands for the file store's: a folder of
    // files per account scope.
    void installLibrary(KorvelanApi& client) {
        // The hook belongs to one client, so a test that replaces api must install it again. The
        // scope is taken by value and thus lives in the coroutine's own frame, while the captured
        // this is reached through the stored hook, which must outlast the running task.
        client.records().eraseLocalLibrary = [this](QString scope) -> QCoro::Task<> {
            // Noted before the possible failure, so libraryCalls also lists the scope whose
            // erasure throws.
            libraryCalls.append(scope);
            if (failLibraryOf == scope) throw std::runtime_error("disk full");
            QDir(library.filePath(scope)).removeRecursively();
            co_return;
        };
    }

    void keepFilesOf(const QString& scope) {
        QDir().mkpath(library.filePath(scope));
        QFile file(library.filePath(scope + "/doc.pdf"));
        // On failure this leaves only the helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
    }
    bool hasFilesOf(const QString& scope) const { return QFile::exists(library.filePath(scope + "/doc.pdf")); }

    // Signs in as the dispatcher and lays down the records of three scopes.
    void prepareDevice() {
        signIn();
        // Available only after signing in, as the scope is derived from the session's token.
        current = api->localMediaScope();
        // The same subject with other member ids. Tests pass only the member ids to
        // finishAccountDeletion(), so the client has to work out these two scopes itself.
        drv1 = expectedScope(address(), R"(["u-trafico","m-drv1"])");
        drv2 = expectedScope(address(), R"(["u-trafico","m-drv2"])");
        for (const QString& key : kErasedMemberKeys + kOtherMemberKeys) runTask(storage->write(key, "[]"));
        // These two writes replace the "[]" just stored by the loop and therefore have to follow
        // it. They record shift s7 under m-drv1_x and s1 under m-drv1.
        runTask(storage->write("korvelan_pending_gps_shifts_m-drv1_x", R"(["s7"])"));
        runTask(storage->write("korvelan_pending_gps_shifts_m-drv1", R"(["s1"])"));
        for (const QString& scope : {current, drv1, drv2, otherScope}) {
            for (const char* prefix : {"korvelan_session_context_", "korvelan_biometric_", "korvelan_push_token_"}) {
                runTask(storage->write(prefix + scope, "x"));
            }
            keepFilesOf(scope);
        }
        // The receipt has to outlast the erasure; expectOthersKept() looks for it.
        runTask(api->records().saveDeletionReceipt("receipt"));
    }

    // Has to list the same prefixes as prepareDevice(); one added only there would go unchecked.
    QStringList scopeKeys(const QString& scope) const {
        return {"korvelan_session_context_" + scope, "korvelan_biometric_" + scope, "korvelan_push_token_" + scope};
    }

    // Expects the records of both members to be gone whatever scopes are passed, so it suits only
    // erasures that covered m-drv1 and m-drv2.
    void expectErased(const QStringList& scopes) {
        for (const QString& key : kErasedMemberKeys) EXPECT_EQ(stored(key), std::nullopt) << key.toStdString();
        for (const QString& scope : scopes) {
            for (const QString& key : scopeKeys(scope)) EXPECT_EQ(stored(key), std::nullopt) << key.toStdString();
            EXPECT_FALSE(hasFilesOf(scope));
        }
        expectOthersKept();
    }

    // Besides the other members and the other scope, the company code and the deletion receipt
    // must survive, although the sign-out removes the tokens and the user name.
    void expectOthersKept() {
        for (const QString& key : kOtherMemberKeys) EXPECT_NE(stored(key), std::nullopt) << key.toStdString();
        for (const QString& key : scopeKeys(otherScope)) EXPECT_NE(stored(key), std::nullopt) << key.toStdString();
        EXPECT_TRUE(hasFilesOf(otherScope));
        EXPECT_EQ(stored(KorvelanApi::kCompanyCodeKey), QString("DEMO"));
        EXPECT_EQ(stored(KorvelanApi::kDeletionReceiptKey), QString("receipt"));
    }

    QTemporaryDir library;
    QStringList libraryCalls;
    // The scope whose library erasure throws. Left empty, it matches none of the scopes used here.
    QString failLibraryOf;
    QString current, drv1, drv2;
    const QString otherScope = expectedScope("https://elsewhere.example/api", "t");
};

TEST_F(Erasure, ErasesEveryScopeAndMemberRecordAndSignsOut) {
    prepareDevice();
    // Kept aside because the stored copy is erased, while the service is asked at the end whether
    // it still accepts this token.
    const QString refresh = stored(KorvelanApi::kRefreshTokenKey).value();
    QStringList keysWhenPrepared;
    // Runs between storing the plan and the first deletion, so the keys seen here must include
    // both the plan and the records still to be erased. The captured locals stay alive because
    // runTask() waits for the erasure.
    api->records().onBeforeLocalErasure = [&]() -> QCoro::Task<> {
        // The plan is on the device before anything is erased.
        keysWhenPrepared = co_await storage->keys();
    };

    EXPECT_TRUE(runTask(api->records().finishAccountDeletion({"m-drv1", "m-drv2"})));
    EXPECT_TRUE(keysWhenPrepared.contains(KorvelanApi::kPendingErasureKey));
    EXPECT_TRUE(keysWhenPrepared.contains("korvelan_shift_end_m-drv1"));
    // The current scope comes first, then one scope for each member in the order given.
    EXPECT_EQ(libraryCalls, (QStringList{current, drv1, drv2}));
    expectErased({current, drv1, drv2});
    EXPECT_EQ(stored(KorvelanApi::kPendingErasureKey), std::nullopt);
    EXPECT_FALSE(api->signedIn());
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(stored("korvelan_username_DEMO"), std::nullopt);
    EXPECT_FALSE(service.isRefreshTokenValid(refresh));
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));  // nothing left to do
}

TEST_F(Erasure, AFailedPreparationStillErasesButReportsIt) {
    prepareDevice();
    api->records().onBeforeLocalErasure = []() -> QCoro::Task<> {
        throw std::runtime_error("background work did not stop");
        // Never reached, but it makes the lambda a coroutine, so the exception surfaces when the
        // task is awaited and not at the call itself.
        co_return;
    };
    // False reports the failed preparation even though nothing is left over: the checks below find
    // everything erased and the plan gone.
    EXPECT_FALSE(runTask(api->records().finishAccountDeletion({"m-drv1", "m-drv2"})));
    expectErased({current, drv1, drv2});
    EXPECT_EQ(stored(KorvelanApi::kPendingErasureKey), std::nullopt);
}

TEST_F(Erasure, AnInterruptedErasureIsFinishedByTheNextClient) {
    prepareDevice();
    // Scopes are erased in the order current, drv1, drv2, so the first is finished, the second
    // fails and the third is not reached. That is why the biometric record of drv2 is still there
    // below.
    failLibraryOf = drv1;  // the program "ends" while erasing the second scope
    EXPECT_FALSE(runTask(api->records().finishAccountDeletion({"m-drv1", "m-drv2"})));

    // Signed out all the same; the rest of the plan waits on the device.
    EXPECT_FALSE(api->signedIn());
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
    for (const QString& key : kErasedMemberKeys) EXPECT_EQ(stored(key), std::nullopt);
    EXPECT_FALSE(hasFilesOf(current));
    EXPECT_TRUE(hasFilesOf(drv1));
    EXPECT_NE(stored(KorvelanApi::kBiometricPrefix + drv2), std::nullopt);
    const std::optional<QString> plan = stored(KorvelanApi::kPendingErasureKey);
    // Must end the test when there is no plan, since the text is parsed next.
    ASSERT_TRUE(plan);
    const Json record = Json::parse(plan->toStdString());
    EXPECT_EQ(record["scope"], stdText(current));
    // The plan still names all three scopes, including the finished one; progress is not written
    // back.
    EXPECT_EQ(record["scopes"], (Json::array({stdText(current), stdText(drv1), stdText(drv2)})));
    EXPECT_EQ(record["members"], (Json::array({"m-drv1", "m-drv2"})));

    // The next start: a new client over the same device.
    api->close();
    api = newClient();
    // Lifts the simulated failure, so that the second run can get past drv1.
    failLibraryOf.clear();
    installLibrary(*api);
    libraryCalls.clear();
    // This client has not signed in, so the scopes can come only from the stored plan.
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));
    // The scope already finished is erased once more, so erasing has to tolerate a scope with
    // nothing left in it.
    EXPECT_EQ(libraryCalls, (QStringList{current, drv1, drv2}));
    expectErased({current, drv1, drv2});
    EXPECT_EQ(stored(KorvelanApi::kPendingErasureKey), std::nullopt);
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));
}

// The program ended during the erasure, before its sign-out: the start that
// finishes the erasure leaves no session to restore.
TEST_F(Erasure, HostileEndBeforeTheSignOutLeavesNoSessionForTheNextStart) {
    prepareDevice();
    // Writes the plan by hand while the session's tokens are still stored, which is the state an
    // end between the two steps leaves behind.
    const Json plan{
        {"scope", stdText(current)}, {"scopes", Json::array({stdText(current)})}, {"members", Json::array({"m-drv1"})}};
    runTask(storage->write(KorvelanApi::kPendingErasureKey, QString::fromStdString(plan.dump())));
    // Without a stored token at this point, the checks after the retry would prove nothing.
    ASSERT_NE(stored(KorvelanApi::kRefreshTokenKey), std::nullopt);

    api->close();
    api = newClient();
    installLibrary(*api);
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), std::nullopt);
    // Comes after the retry on purpose: before it the stored tokens would still be there for
    // restore() to find.
    runTask(api->restore());
    EXPECT_FALSE(api->signedIn());
}

TEST_F(Erasure, StoredPlansOfOtherShapes) {
    prepareDevice();
    // An older plan without "scopes" erases its one scope.
    runTask(storage->write(KorvelanApi::kPendingErasureKey,
                           QString::fromStdString(Json{{"scope", stdText(drv2)}, {"members", {"m-drv2"}}}.dump())));
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));
    EXPECT_EQ(libraryCalls, QStringList{drv2});
    EXPECT_EQ(stored("korvelan_shift_end_m-drv2"), std::nullopt);
    // The plan names m-drv2 alone, so the records of the other member must be untouched.
    EXPECT_NE(stored("korvelan_shift_end_m-drv1"), std::nullopt);
    EXPECT_EQ(stored(KorvelanApi::kPendingErasureKey), std::nullopt);

    // A plan that cannot be understood does not count as done: the retry reports false and leaves
    // the record in place.
    for (const char* text : {"not json", "[]", R"({"scopes":"x","members":[]})"}) {
        runTask(storage->write(KorvelanApi::kPendingErasureKey, text));
        EXPECT_FALSE(runTask(api->records().retryLocalAccountErasure())) << text;
        EXPECT_NE(stored(KorvelanApi::kPendingErasureKey), std::nullopt) << text;
    }
}

// A storage that fails while a key of the sign-out is deleted.
TEST_F(Erasure, ASignOutThatFailsStillEndsTheSessionInMemory) {
    prepareDevice();
    const qint64 generation = api->sessionGeneration();
    memory->failKeysStartingWith(KorvelanApi::kRefreshTokenKey);
    // The failed deletion of the token does not turn the result to false; the session in memory
    // still ends and its generation still rises.
    EXPECT_TRUE(runTask(api->records().finishAccountDeletion({"m-drv1"})));
    EXPECT_FALSE(api->signedIn());
    EXPECT_GT(api->sessionGeneration(), generation);
    memory->failKeysStartingWith(QString());
    auto read = start(api->get("/me"));
    // Although the stored refresh token could not be deleted, the request must ask for a new
    // sign-in and not revive the session.
    EXPECT_EQ(apiErrorOf(read).message(), kRelogin);
}

// The same erasure on the user's keyring over D-Bus.
class KeyringErasure : public Erasure {
protected:
    void SetUp() override {
        // Skipping returns before the base SetUp(), so keyring is still null. TearDown() runs all
        // the same, hence its check of the pointer, and the base TearDown() must cope with a
        // fixture that was not set up.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs a D-Bus session with a keyring (run through scripts/test)";
        }
        Erasure::SetUp();
        // Has to follow the base SetUp(), because keyring is null until makeStorage() has been
        // called.
        clearKeyring();
    }
    void TearDown() override {
        if (keyring) clearKeyring();
        Erasure::TearDown();
    }
    // Puts the real keyring in place of the in-memory storage and keeps a pointer to the same
    // object, so the fixture can list and remove what the client stored.
    std::shared_ptr<SecureStorage> makeStorage() override {
        // A schema of this run alone, so nothing else in the keyring is touched.
        keyring = std::make_shared<SecretServiceStorage>("org.korvelan.Test.Erasure" +
                                                         QString::number(QCoreApplication::applicationPid()));
        return keyring;
    }
    void clearKeyring() {
        // The list of keys is fetched once, before the first removal, so deleting entries does not
        // disturb the loop.
        for (const QString& key : runTask(keyring->keys())) runTask(keyring->remove(key));
    }
    std::shared_ptr<SecretServiceStorage> keyring;
};

TEST_F(KeyringErasure, AnInterruptedErasureIsFinishedByTheNextClient) {
    prepareDevice();
    // The last scope in the order fails, so the files of drv1 are already gone while those of drv2
    // remain for the next client.
    failLibraryOf = drv2;
    EXPECT_FALSE(runTask(api->records().finishAccountDeletion({"m-drv1", "m-drv2"})));
    EXPECT_FALSE(api->signedIn());
    EXPECT_NE(stored(KorvelanApi::kPendingErasureKey), std::nullopt);
    EXPECT_FALSE(hasFilesOf(drv1));
    EXPECT_TRUE(hasFilesOf(drv2));

    api->close();
    api = newClient();
    failLibraryOf.clear();
    installLibrary(*api);
    EXPECT_TRUE(runTask(api->records().retryLocalAccountErasure()));
    expectErased({current, drv1, drv2});
    EXPECT_EQ(stored(KorvelanApi::kPendingErasureKey), std::nullopt);
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
}

}  // namespace
