// Sign-in, sign-out and the calls made before signing in, against the fake
// Korvelan service over HTTPS on 127.0.0.1.
#include "tests/application/api/session/session_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Takes the client through the life of a session against the fake service: signing in, signing out
// under slow replies and failing storage, loading tokens at a start, and the calls that need no
// account. Tests act through api and compare the requests the service recorded, the values held in
// device storage and the client's own signedIn and sessionGeneration. A restart is played by
// closing api and building another client over the same storage. Scripted replies and storage
// failures are set before the call that must meet them. keysOf lists keys in iteration order, so
// field order is checked along with presence.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& item : object.items()) keys.append(QString::fromStdString(item.key()));
    return keys;
}

class Session : public ServiceClientTest {};

TEST_F(Session, SignInSendsTheTrimmedFormAndKeepsTheSessionOnTheDevice) {
    // The password is sent exactly as typed, spaces included.
    service.setPassword("m-disp", " pass word ");
    // The generation counts changes of session: signing in adds one here and signing out adds one
    // too, while restoring stored tokens leaves it alone.
    const qint64 generationBefore = api->sessionGeneration();
    const Json reply = runTask(api->login("  demo ", " pass word ", "  trafico  "));

    const RecordedRequest* request = service.lastRequest("POST", "/auth/login");
    ASSERT_TRUE(request && request->json);
    EXPECT_EQ(keysOf(*request->json), (QStringList{"company_code", "username", "password"}));
    // The company code is trimmed and also upper-cased: "  demo " goes out as DEMO. The user name
    // is only trimmed, and the password is left alone.
    EXPECT_EQ((*request->json)["company_code"], "DEMO");
    EXPECT_EQ((*request->json)["username"], "trafico");
    EXPECT_EQ((*request->json)["password"], " pass word ");
    EXPECT_FALSE(request->hasHeader("Authorization"));

    const QString access = qText(readText(reply, "access_token"));
    EXPECT_TRUE(api->signedIn());
    EXPECT_EQ(api->sessionGeneration(), generationBefore + 1);
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), access);
    EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), qText(readText(reply, "refresh_token")));
    EXPECT_EQ(stored(KorvelanApi::kCompanyCodeKey), QString("DEMO"));
    // The user name is stored per company, under a key that ends in the normalised code, so DEMO
    // and not the typed demo.
    EXPECT_EQ(stored("korvelan_username_DEMO"), QString("trafico"));
    EXPECT_EQ(runTask(api->records().savedCompanyCode()), QString("DEMO"));
    EXPECT_EQ(runTask(api->records().savedUsername()), QString("trafico"));

    // The reduced membership and company, under the account's scope.
    const QString scope = expectedScope(address(), R"(["u-trafico","m-disp"])");
    EXPECT_EQ(api->localMediaScope(), scope);
    // Compared as raw text, so an extra field or a changed field order in the reduced context
    // fails here.
    EXPECT_EQ(stored("korvelan_session_context_" + scope),
              QString(R"({"membership":{"id":"m-disp","role":"dispatcher","state":"active","documents_approved":true},)"
                      R"("company":{"id":"c-1","name":"Transportes Demo"}})"));
    EXPECT_EQ(runTask(api->records().cachedSessionContext()).value_or(Json())["company"]["name"], "Transportes Demo");

    // The session works with the new token.
    const Json me = runTask(api->get("/me"));
    EXPECT_EQ(readText(me, "id"), "m-disp");
}

TEST_F(Session, ASecondSignInNamesThePreviousRefreshToken) {
    const Json first = signIn();
    // Both tokens are copied from the first reply, since the second sign-in replaces the stored
    // ones.
    const QString firstAccess = qText(readText(first, "access_token"));
    const QString firstRefresh = qText(readText(first, "refresh_token"));
    const Json second = signIn(QStringLiteral("conductor1"));

    const RecordedRequest* request = service.lastRequest("POST", "/auth/login");
    ASSERT_TRUE(request && request->json);
    // The fourth field appears because a session is still held; the first sign-in of a client
    // sends just three. It lets the service end the old session although no sign-out was made.
    EXPECT_EQ(keysOf(*request->json), (QStringList{"company_code", "username", "password", "previous_refresh_token"}));
    EXPECT_EQ(qText((*request->json)["previous_refresh_token"].get<std::string>()), firstRefresh);
    EXPECT_FALSE(service.isAccessTokenValid(firstAccess));  // the service ended the first session
    EXPECT_EQ(readText(runTask(api->get("/me")), "id"), "m-drv1");
}

TEST_F(Session, ARefusedOrEmptySignInChangesNothing) {
    signIn();
    const qint64 generation = api->sessionGeneration();
    // A copy of the whole storage, compared at the end, so a stray write or removal under whatever
    // key is noticed.
    const auto before = memory->values();

    // The service's refusal: a 401 that asks for no renewal and no re-login.
    try {
        runTask(api->login("DEMO", "wrong", "trafico"));
        ADD_FAILURE() << "no failure";
    } catch (const KorvelanApiException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_EQ(e.kind(), KorvelanApiException::Kind::Refused);  // a wrong password, not a lost session
    }
    // A reply without a usable token.
    for (const Json& token : {Json(""), Json(nullptr)}) {
        Json reply = {{"refresh_token", "r"}, {"membership", Json::object()}, {"company", Json::object()}};
        if (!token.is_null()) reply["access_token"] = token;
        service.script("POST", "/auth/login", FakeReply::json(reply));
        try {
            runTask(api->login("DEMO", "Demo1234", "lider"));
            ADD_FAILURE() << "no failure";
        } catch (const KorvelanApiException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("No se recibió una sesión válida."));
            // The service did not refuse anything, so there is no status to report; the failure is
            // the client's own verdict on the reply's content.
            EXPECT_EQ(e.statusCode(), std::nullopt);
            EXPECT_EQ(e.kind(), KorvelanApiException::Kind::BadReply);
        }
    }
    EXPECT_EQ(api->sessionGeneration(), generation);
    EXPECT_EQ(memory->values(), before);
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 0);
    // Pending events run first, so that a queued call for signing in again would have been counted
    // by now.
    drainEvents();
    EXPECT_EQ(reauthCalls, 0);
    EXPECT_TRUE(api->signedIn());
}

TEST_F(Session, SignOutForgetsTheAccountButKeepsTheCompanyCode) {
    // The two rounds differ in one outcome: with true the stored user name goes, with false it
    // stays for the next sign-in form.
    for (const bool forgetUser : {true, false}) {
        SCOPED_TRACE(forgetUser);
        const Json session = signIn();
        const QString scope = api->localMediaScope();
        const QString refresh = qText(readText(session, "refresh_token"));
        // Written by hand so that the sign-out has a biometric flag and a push token to remove
        // under this account's scope.
        runTask(storage->write("korvelan_biometric_" + scope, "true"));
        runTask(storage->write("korvelan_push_token_" + scope, "push-1"));
        const qint64 generation = api->sessionGeneration();

        runTask(api->logout(forgetUser));

        const RecordedRequest* request = service.lastRequest("POST", "/auth/logout");
        ASSERT_TRUE(request && request->json);
        // The push token has to be read from storage before its key is removed, because the
        // request names it.
        EXPECT_EQ(*request->json, (Json{{"refresh_token", stdText(refresh)}, {"push_token", "push-1"}}));
        // The refresh token in the body is what tells the service which session to end, so no
        // access token goes along.
        EXPECT_FALSE(request->hasHeader("Authorization"));
        EXPECT_EQ(request->header("Content-Type"), "application/json");
        EXPECT_FALSE(service.isRefreshTokenValid(refresh));

        EXPECT_FALSE(api->signedIn());
        EXPECT_EQ(api->sessionGeneration(), generation + 1);
        for (const QString& key :
             {KorvelanApi::kAccessTokenKey, KorvelanApi::kRefreshTokenKey, "korvelan_session_context_" + scope,
              "korvelan_biometric_" + scope, "korvelan_push_token_" + scope}) {
            EXPECT_EQ(stored(key), std::nullopt) << key.toStdString();
        }
        EXPECT_EQ(stored(KorvelanApi::kCompanyCodeKey), QString("DEMO"));
        EXPECT_EQ(stored("korvelan_username_DEMO"), forgetUser ? std::nullopt : std::optional<QString>("trafico"));
    }
    // Without a stored push token the sign-out names none.
    signIn();
    runTask(api->logout());
    // The field is left out entirely, not sent as null or as an empty string.
    EXPECT_FALSE(service.lastRequest("POST", "/auth/logout")->json->contains("push_token"));
}

// The storage fails at one step of the sign-out: the session still ends in
// memory and at the service, and the next start removes what was left.
TEST_F(Session, HostileStorageFailingAtEachSignOutStepKeepsNoSession) {
    struct Case {
        const char* step;
        QString failing;        // prefix of the keys whose every operation fails
        bool nameKnown = true;  // the user name's key is known without the company code
    };
    // One round per storage key that the sign-out touches. An entry ending in Prefix makes the
    // failure cover that kind of key for whatever scope or company follows it.
    const Case cases[] = {
        {"company code", KorvelanApi::kCompanyCodeKey, false},   {"user name", KorvelanApi::kUsernamePrefix},
        {"biometric flag", KorvelanApi::kBiometricPrefix},       {"push token", KorvelanApi::kPushTokenPrefix},
        {"session context", KorvelanApi::kSessionContextPrefix}, {"refresh token", KorvelanApi::kRefreshTokenKey},
        {"access token", KorvelanApi::kAccessTokenKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // An empty prefix turns the failures off; it does not match every key. Each round starts
        // with working storage and a new client, so nothing of the previous round's failure
        // carries over.
        memory->failKeysStartingWith(QString());
        api->close();
        api = newClient();
        const Json session = signIn();
        const QString refresh = qText(readText(session, "refresh_token"));
        const QString scope = api->localMediaScope();
        runTask(storage->write(KorvelanApi::kBiometricPrefix + scope, "true"));
        runTask(storage->write(KorvelanApi::kPushTokenPrefix + scope, "push-1"));
        // Drops the sign-in from the log, so the count of one sign-out request below belongs to
        // this round.
        service.clearRequests();

        // Switched on only now: the sign-in and the two writes above need the storage to work.
        memory->failKeysStartingWith(c.failing);
        auto logout = start(api->logout());
        ASSERT_TRUE(finished(logout));
        // The failure is reported at the end and does not cut the work short: the checks that
        // follow find the session ended, the service told and the other keys removed.
        EXPECT_TRUE(logout->errorAs<SecureStorageError>()) << "the storage's failure is told";
        EXPECT_FALSE(api->signedIn());
        EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 1);
        // This holds in the refresh token round too, where storage cannot hand the token over, so
        // the sign-out has to use the one in memory.
        EXPECT_FALSE(service.isRefreshTokenValid(refresh));
        // Every other key went.
        QStringList gone{KorvelanApi::kAccessTokenKey, KorvelanApi::kRefreshTokenKey,
                         KorvelanApi::kBiometricPrefix + scope, KorvelanApi::kPushTokenPrefix + scope,
                         KorvelanApi::kSessionContextPrefix + scope};
        // The key ends in the company code. When the code cannot be read the key cannot be formed,
        // so in that round the user name is left for the next start.
        if (c.nameKnown) gone.append(QStringLiteral("korvelan_username_DEMO"));
        for (const QString& key : gone) {
            // Keys under the failing prefix could not be removed and are left out here; they are
            // checked after the next start.
            if (!key.startsWith(c.failing)) {
                EXPECT_EQ(memory->values().count(key), 0u) << key.toStdString();
            }
        }

        // The next start, with the storage working again.
        memory->failKeysStartingWith(QString());
        api->close();
        api = newClient();
        // Restoring first finishes the removal that the sign-out left undone, and therefore finds
        // no tokens to load.
        runTask(api->restore());
        EXPECT_FALSE(api->signedIn());
        for (const QString& key :
             {KorvelanApi::kAccessTokenKey, KorvelanApi::kRefreshTokenKey, KorvelanApi::kBiometricPrefix + scope,
              KorvelanApi::kPushTokenPrefix + scope, KorvelanApi::kSessionContextPrefix + scope,
              QStringLiteral("korvelan_username_DEMO")}) {
            EXPECT_EQ(stored(key), std::nullopt) << key.toStdString();
        }
        // The company code outlives the sign-out and the clean-up, even in the round where its own
        // key was failing.
        EXPECT_EQ(stored(KorvelanApi::kCompanyCodeKey), QString("DEMO"));
        // The mark lists the keys still to be removed. It has to go once they are gone, or later
        // starts would repeat the removal.
        EXPECT_EQ(mark(), std::nullopt) << "nothing left to do";
    }
}

// Tokens that even the next start cannot remove are not loaded, and a new
// sign-in's tokens are never taken for them.
TEST_F(Session, HostileTokensThatCannotBeRemovedAreNeverRestored) {
    signIn();
    memory->failKeysStartingWith(KorvelanApi::kRefreshTokenKey);
    // The sign-out removes what it can and then throws, leaving the refresh token on the device.
    EXPECT_THROW(runTask(api->logout()), SecureStorageError);
    ASSERT_NE(memory->values().count(KorvelanApi::kRefreshTokenKey), 0u);

    api->close();
    api = newClient();
    // The storage still fails for this key, so the second attempt at removal fails as well. The
    // restore itself does not throw; it leaves the client signed out.
    runTask(api->restore());
    EXPECT_FALSE(api->signedIn());
    ASSERT_TRUE(mark().has_value());
    // The mark names exactly what is left. The access token's key was removed at the sign-out and
    // is not listed.
    EXPECT_EQ(mark()->keys, QStringList{KorvelanApi::kRefreshTokenKey});

    // Signing in again keeps the new tokens for the start after.
    memory->failKeysStartingWith(QString());
    // The new refresh token is written under the very key the mark names. If the mark survived the
    // sign-in, the next start would delete the new token as a leftover of the old session.
    signIn();
    EXPECT_EQ(mark(), std::nullopt);
    api->close();
    api = newClient();
    runTask(api->restore());
    EXPECT_TRUE(api->signedIn());
}

TEST_F(Session, SignOutWithoutTheServiceEndsAfter10s) {
    signIn();
    service.script("POST", "/auth/logout", FakeReply::stall());
    auto logout = start(api->logout());
    // The clock moves only after the request has reached the service, so the whole 10 seconds are
    // spent waiting for its reply.
    ASSERT_TRUE(service.waitForStalled(1));
    // The limit is checked on both sides: at 9999 ms the sign-out is still waiting, and one
    // millisecond more ends it.
    clock.advance(9999ms);
    drainEvents();
    EXPECT_FALSE(logout->done);
    // The session ended in memory before the service was told.
    EXPECT_FALSE(api->signedIn());
    clock.advance(1ms);
    ASSERT_TRUE(finished(logout));
    // A service that never answers is not an error for the caller, unlike a storage failure, which
    // is thrown.
    EXPECT_FALSE(logout->error);
    EXPECT_FALSE(api->signedIn());
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(stored(KorvelanApi::kRefreshTokenKey), std::nullopt);

    // A refused connection is no different.
    signIn();
    // kAlways keeps the connection dropping for every further request to this path, so a repeated
    // attempt would fare no better.
    service.script("POST", "/auth/logout", FakeReply::drop(), FakeKorvelanService::kAlways);
    runTask(api->logout());
    EXPECT_FALSE(api->signedIn());
    EXPECT_EQ(stored(KorvelanApi::kAccessTokenKey), std::nullopt);
}

TEST_F(Session, SignOutEndsReadsInFlightWith409) {
    signIn();
    service.script("GET", "/me", FakeReply::stall());
    auto read = start(api->get("/me"));
    // The read must already be at the service when the sign-out starts; otherwise this would test
    // a read begun without a session.
    ASSERT_TRUE(service.waitForStalled(1));
    runTask(api->logout());
    service.releaseStalled();
    const auto e = apiErrorOf(read);
    // The reply is released after the session has ended, and the caller gets a SignedOut error
    // instead of data belonging to an account that is no longer signed in.
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(e.message(), kRelogin);
    EXPECT_EQ(e.kind(), KorvelanApiException::Kind::SignedOut);
}

TEST_F(Session, SignOutWaitsForARenewalInFlightAndEndsTheRenewedSession) {
    signIn();
    // The token is about to expire: the next read renews first.
    clock.setWallTime(WallTime(
        std::chrono::seconds(jwtPayload(stored(KorvelanApi::kAccessTokenKey).value())["exp"].get<qint64>() - 30)));
    service.script("POST", "/auth/refresh", FakeReply::stall());
    auto read = start(api->get("/me"));
    ASSERT_TRUE(service.waitForStalled(1));
    auto logout = start(api->logout());
    drainEvents();
    // The sign-out holds back while the renewal is open, because the renewal may replace the
    // refresh token it has to send. Sending the old one could leave the renewed session alive at
    // the service.
    EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 0);

    service.releaseStalled();  // the renewal goes through
    ASSERT_TRUE(finished(logout));
    EXPECT_FALSE(logout->error);
    const RecordedRequest* request = service.lastRequest("POST", "/auth/logout");
    ASSERT_TRUE(request && request->json);
    const QString renewed = qText((*request->json)["refresh_token"].get<std::string>());
    EXPECT_NE(renewed, QString());
    EXPECT_FALSE(service.isRefreshTokenValid(renewed));
    EXPECT_FALSE(api->signedIn());
    // The read that started the renewal does not go on with the new token; it ends like other
    // reads cut off by a sign-out.
    EXPECT_EQ(apiErrorOf(read).statusCode(), 409);
}

TEST_F(Session, RestoreLoadsTheStoredTokensWithoutSendingAnything) {
    // The tokens are issued directly by the service and written to storage by hand, so this client
    // has never signed in before it restores them.
    const TokenPair tokens = service.issueTokens("m-owner");
    runTask(storage->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
    runTask(storage->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
    const qint64 generation = api->sessionGeneration();
    service.clearRequests();
    runTask(api->restore());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(api->signedIn());
    // Loading a stored session is not a change of session, so the generation stays as it was.
    EXPECT_EQ(api->sessionGeneration(), generation);
    EXPECT_EQ(readText(runTask(api->get("/me")), "id"), "m-owner");

    // Nothing stored: signed out.
    auto fresh = newClient();
    // Only the access token is removed. The refresh token is still in storage, and even so the new
    // client does not count as signed in.
    runTask(storage->remove(KorvelanApi::kAccessTokenKey));
    runTask(fresh->restore());
    EXPECT_FALSE(fresh->signedIn());
}

// --- Calls made before signing in ------------------------------------------------

TEST_F(Session, RegistrationSendsTheFormInOrderWithoutASession) {
    signIn();  // a held session is never sent along
    CompanyRegistration form;
    form.companyName = "Nueva";
    form.taxId = "B1";
    form.address = "Calle 1";
    form.ownerName = "Ana";
    form.username = "ana";
    form.password = " Clave1 x";
    form.termsAccepted = form.privacyAcknowledged = form.authorityConfirmed = true;
    form.legalVersion = "2024.1";
    form.legalLanguage = "es";
    form.legalBundleHash = "h";
    form.ownerEmail = "ana@example.com";
    form.language = "es";
    form.recoveryOne = "uno";
    form.recoveryTwo = "dos";
    const Json reply = runTask(api->registerCompany(form));
    EXPECT_EQ(reply["company"]["code"], "NUEVA1");
    // The order in which the fields must be written. There is no second_owner among them, since
    // the form names no second owner yet.
    const QStringList firstOwner{"company_name",
                                 "tax_id",
                                 "address",
                                 "owner_name",
                                 "username",
                                 "password",
                                 "terms_accepted",
                                 "privacy_acknowledged",
                                 "authority_confirmed",
                                 "legal_version",
                                 "legal_language",
                                 "legal_bundle_hash",
                                 "owner_email",
                                 "language",
                                 "recovery_one",
                                 "recovery_two"};
    const RecordedRequest* request = service.lastRequest("POST", "/auth/register-company");
    ASSERT_TRUE(request && request->json);
    EXPECT_EQ(keysOf(*request->json), firstOwner);
    // Like at sign-in, the password keeps its leading space.
    EXPECT_EQ((*request->json)["password"], " Clave1 x");
    EXPECT_EQ((*request->json)["terms_accepted"], true);
    EXPECT_FALSE(request->hasHeader("Authorization"));

    form.secondOwnerFullName = "Luis";
    form.secondOwnerUsername = "luis";
    runTask(api->registerCompany(form));
    // Asked for again because the earlier pointer stands for the first registration, not for the
    // one just sent.
    request = service.lastRequest("POST", "/auth/register-company");
    // Naming a second owner appends one object at the end and leaves the other fields in place.
    // Its password was not set in the form and is sent as null, not left out.
    EXPECT_EQ(keysOf(*request->json), firstOwner + QStringList{"second_owner"});
    EXPECT_EQ((*request->json)["second_owner"],
              (Json{{"full_name", "Luis"}, {"username", "luis"}, {"password", nullptr}}));

    // A stale legal version is the service's refusal.
    form.legalVersion = "2023.9";
    auto stale = start(api->registerCompany(form));
    EXPECT_EQ(apiErrorOf(stale).statusCode(), 409);
    EXPECT_EQ(apiErrorOf(stale).kind(), KorvelanApiException::Kind::Refused);
}

TEST_F(Session, LegalDocumentsAskForTheLanguageAsAQueryComponent) {
    const Json bundle = runTask(api->legalDocuments("es"));
    EXPECT_EQ(bundle["language"], "es");
    EXPECT_EQ(service.lastRequest("GET", "/legal/current")->target, "/api/legal/current?language=es");

    runTask(api->legalDocuments(QString::fromUtf8("e s&x=ñ/#")));
    const RecordedRequest* request = service.lastRequest("GET", "/legal/current");
    // Each reserved character is escaped: a bare & would begin a second parameter and a bare #
    // would cut the query off. The space becomes %20, not a plus sign, and ñ becomes its two UTF-8
    // bytes, C3 B1.
    EXPECT_EQ(request->target, "/api/legal/current?language=e%20s%26x%3D%C3%B1%2F%23");
    EXPECT_EQ(request->queryValue("language"), QString::fromUtf8("e s&x=ñ/#"));
    EXPECT_FALSE(request->hasHeader("Authorization"));
}

TEST_F(Session, ContractorInvitationAndJoin) {
    const Json preview = runTask(api->previewContractorInvitation(FakeKorvelanService::kDemoInvitationCode));
    EXPECT_EQ(preview["company_name"], "Transportes Demo");
    EXPECT_EQ(*service.lastRequest("POST", "/contractors/invitations/preview")->json,
              (Json{{"code", FakeKorvelanService::kDemoInvitationCode}}));
    auto unknown = start(api->previewContractorInvitation("NOPE"));
    EXPECT_EQ(apiErrorOf(unknown).statusCode(), 404);

    const Json body = {{"code", FakeKorvelanService::kDemoInvitationCode},
                       {"full_name", "Pau"},
                       {"username", "pau"},
                       {"password", "Clave123"},
                       {"preferred_language", "es"},
                       {"telephone", "600"},
                       {"plate", "1111 AAA"}};
    const Json joined = runTask(api->joinContractor(body));
    EXPECT_EQ(joined, (Json{{"company_code", "DEMO"}}));
    // The form is passed on unchanged; unlike the company registration, it is already JSON when
    // the caller hands it over.
    EXPECT_EQ(*service.lastRequest("POST", "/contractors/join")->json, body);
    // The new contractor can sign in (and waits for review).
    runTask(api->login("demo", "Clave123", "pau"));
    // The state is read from the context stored at the sign-in, so the device knows that the
    // account awaits review without another request.
    EXPECT_EQ(runTask(api->records().cachedSessionContext()).value_or(Json())["membership"]["state"], "pending_review");
}

TEST_F(Session, PasswordAndEmailRecovery) {
    const Json body = {{"company_code", "DEMO"},
                       {"username", "conductor2"},
                       {"recovery_password", FakeKorvelanService::kDemoRecoveryKey},
                       {"new_password", "Nueva123"}};
    EXPECT_EQ(runTask(api->recoverPassword(body)), Json::object());
    EXPECT_EQ(*service.lastRequest("POST", "/auth/recovery/reset")->json, body);
    runTask(api->login("DEMO", "Nueva123", "conductor2"));
    EXPECT_TRUE(api->signedIn());

    runTask(api->requestEmailRecovery("DEMO", "ana@example.com", "ro"));
    const RecordedRequest* request = service.lastRequest("POST", "/auth/email/recover");
    ASSERT_TRUE(request && request->json);
    // The company code is the first argument but the last field written.
    EXPECT_EQ(keysOf(*request->json), (QStringList{"email", "language", "company_code"}));
    EXPECT_EQ(*request->json, (Json{{"email", "ana@example.com"}, {"language", "ro"}, {"company_code", "DEMO"}}));
    // The client is signed in at this point, so a missing header shows that the held token is
    // deliberately kept out of the call.
    EXPECT_FALSE(request->hasHeader("Authorization"));
}

TEST_F(Session, AnUnauthenticatedCallAnswered401NeitherRenewsNorAsksForTheSession) {
    signIn();
    // A 401 on an authenticated call could mean an expired session. This call carries no session,
    // so the same status must be handed over as a plain refusal.
    service.script("POST", "/auth/recovery/reset", FakeReply::error(401, QStringLiteral("No autorizado.")));
    auto refused = start(api->recoverPassword(Json::object()));
    const auto e = apiErrorOf(refused);
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.message(), QStringLiteral("No autorizado."));
    // Refused, not SignedOut: the held session has nothing to do with this answer and must survive
    // it.
    EXPECT_EQ(e.kind(), KorvelanApiException::Kind::Refused);
    drainEvents();
    EXPECT_EQ(service.requestCount("POST", "/auth/refresh"), 0);
    EXPECT_EQ(reauthCalls, 0);
    EXPECT_TRUE(api->signedIn());
}

}  // namespace
