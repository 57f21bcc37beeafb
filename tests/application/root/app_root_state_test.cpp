// The application root's state against the fake service: session restore,
// the screen choice, the contractor fallback, the offline start, sign-in and
// sign-out, a lost session, the language and the contractor-join route.
#include <gtest/gtest.h>

#include "application/api/device_records.h"
#include "application/i18n/ui_strings.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The tests compare the optional offline message directly with this text, so they fail both on
// another wording and on a missing message.
const QString kOffline = QStringLiteral("No se pudo conectar con Korvelan. Tu sesión se conserva.");

// Joins the test framework's fixture with the fake service, its storage and the helpers for saved
// sessions. A test sets up storage and scripted replies first and starts the root afterwards,
// because the root reads them as soon as it loads.
class RootState : public ::testing::Test, public ServiceFixture {
protected:
    // Returns while the first load may still be running, so callers wait with settle before they
    // look at the result. A test that has to see the state before start, or connect to its signals
    // first, builds the state itself.
    std::unique_ptr<KorvelanProductionAppState> startRoot() {
        auto state = std::make_unique<KorvelanProductionAppState>(makeApi());
        state->start();
        return state;
    }
    // Waits for the end of the load, whatever its outcome. Callers wrap it in ASSERT_TRUE so that
    // a load that hangs stops the test instead of leading to checks on a half-loaded state.
    static bool settle(KorvelanProductionAppState& state) {
        return spinUntil([&] { return !state.loading(); });
    }
    // Gets a real sign-in reply from the fake service through an API object of its own, apart from
    // the one in the state under test. The test can then alter the reply before handing it to
    // onLogin. The user names lead to fixed members: "trafico" is m-disp and "lider" is m-owner.
    Json loginReply(const QString& username) {
        auto api = makeApi();
        Json reply = runTask(api->login(QStringLiteral("DEMO"), QStringLiteral("Demo1234"), username));
        api->close();
        return reply;
    }
};

TEST_F(RootState, FirstStartWithoutTokensShowsProgressThenSignIn) {
    KorvelanProductionAppState state(makeApi());
    // The list starts with the screen before start, and each change signal adds another. That is
    // how the test can tell that the offline page did not appear in between, which the final
    // screen alone would not show.
    QList<RootScreen> seen{state.screen()};
    QObject::connect(&state, &KorvelanProductionAppState::changed, [&] { seen << state.screen(); });
    state.start();
    ASSERT_TRUE(settle(state));
    EXPECT_EQ(seen.first(), RootScreen::Progress);
    EXPECT_EQ(seen.last(), RootScreen::SignIn);
    EXPECT_FALSE(seen.contains(RootScreen::OfflineStartup));
    EXPECT_FALSE(state.passwordLoginRequired());
    // Without saved tokens there is no session to restore, so the member must not be asked for at
    // all.
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
}

// The plain successful restore: one read of the member, one of the company, then the shell. The
// counts are exact, so a second read added to the start breaks this test.
TEST_F(RootState, ValidSavedTokensOfADriverOpenTheShellAndStoreTheContext) {
    saveSession(QStringLiteral("m-drv1"));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->screen(), RootScreen::Shell);
    EXPECT_EQ(state->shellIdentity(), QStringLiteral("c-1:m-drv1"));
    EXPECT_EQ(state->memberFullName(), QStringLiteral("Andrés Molina Ruiz"));
    EXPECT_EQ(service.requestCount("GET", "/me"), 1);
    EXPECT_EQ(service.requestCount("GET", "/company/current"), 1);
    // Read back without any further wait, so storing the context has to be part of the load and
    // not something left to finish after loading() has turned false.
    const std::optional<Json> context = runTask(state->api().records().cachedSessionContext());
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ((*context)["membership"]["id"], "m-drv1");
    EXPECT_EQ((*context)["company"]["id"], "c-1");
}

TEST_F(RootState, ScreenChoiceFollowsTheMembership) {
    struct Case {
        const char* name;
        // These keys are laid over the membership of an ordinary sign-in reply, so a case lists
        // just what differs. The first case has none and shows that the base reply by itself opens
        // the shell.
        Json changes;
        RootScreen expected;
    };
    // The second case meets both conditions, a due password change and a pending review, and so
    // fixes their order. The case with the text "true" fixes that approval must be a JSON boolean.
    // The last one has a state other than active, yet opens the shell because the role is not a
    // contractor's.
    const std::vector<Case> cases = {
        {"active contractor with approved documents", Json::object(), RootScreen::Shell},
        {"first password change wins over onboarding",
         Json{{"initial_password_change_required", true}, {"state", "pending_review"}},
         RootScreen::InitialPasswordChange},
        {"pending review with approved documents", Json{{"state", "pending_review"}}, RootScreen::ContractorOnboarding},
        {"active without approved documents", Json{{"documents_approved", false}}, RootScreen::ContractorOnboarding},
        {"documents_approved as text is not true", Json{{"documents_approved", "true"}},
         RootScreen::ContractorOnboarding},
        {"another role is never onboarded", Json{{"role", "driver"}, {"state", "paused"}}, RootScreen::Shell},
    };
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    const Json base = loginReply(QStringLiteral("autonomo"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a fresh copy; changing the base itself would carry one case's changes
        // into the next.
        Json reply = base;
        reply["membership"].update(c.changes);
        state->onLogin(reply);
        EXPECT_EQ(state->screen(), c.expected);
        // Signing out between the cases makes each one start from the sign-in page, so a screen
        // left over from the previous case can't satisfy the next check.
        state->onLogout();
        EXPECT_EQ(state->screen(), RootScreen::SignIn);
    }
}

TEST_F(RootState, RefusedMemberReadFallsBackToTheContractorSession) {
    // No reply is scripted here: the changed state of the member is enough to send the load on to
    // /contractors/session. It has to be set before the root starts.
    service.member(QStringLiteral("m-ctr"))["state"] = "pending_review";
    saveSession(QStringLiteral("m-ctr"));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(service.requestCount("GET", "/contractors/session"), 1);
    EXPECT_EQ(state->screen(), RootScreen::ContractorOnboarding);
    EXPECT_EQ(state->memberFullName(), QStringLiteral("Marc Vidal Soler"));
}

TEST_F(RootState, BothReadsRefusedSignOutKeepingTheUserName) {
    saveSession(QStringLiteral("m-drv1"));
    // The user name is stored under a key that contains the company code, here DEMO. The sign-out
    // has to remove the tokens but leave this entry, so that the sign-in page can still offer the
    // name.
    store(QStringLiteral("korvelan_company_code"), QStringLiteral("DEMO"));
    store(QStringLiteral("korvelan_username_DEMO"), QStringLiteral("conductor1"));
    service.script("GET", "/me", FakeReply::error(403, QStringLiteral("Prohibido")));
    service.script("GET", "/contractors/session", FakeReply::error(403, QStringLiteral("Prohibido")));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->screen(), RootScreen::SignIn);
    // A refusal by both reads is an ordinary sign-out. The notice asking for the password again
    // belongs to a session whose renewal was refused, as in
    // RefusedRenewalAtStartAsksForThePasswordAgain.
    EXPECT_FALSE(state->passwordLoginRequired());
    EXPECT_FALSE(state->api().signedIn());
    EXPECT_FALSE(stored(KorvelanApi::kAccessTokenKey).has_value());
    EXPECT_EQ(stored(QStringLiteral("korvelan_username_DEMO")), QStringLiteral("conductor1"));
}

TEST_F(RootState, ASignOutThatFailsInsideTheRestoreStillEndsTheLoad) {
    // The flag chooses how the storage fails: false is an error on single keys, true means there
    // is no usable keyring. Just the second one changes the page that is shown.
    struct Case {
        const char* name;
        bool unavailable;
        RootScreen screen;
    };
    const Case cases[] = {
        // The refused tokens are useless whether or not the device forgot them.
        {"storage failure", false, RootScreen::SignIn},
        {"no keyring", true, RootScreen::StorageUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new storage, because the failure set on the old one would otherwise stay.
        // The replacement has to come before saveSession and startRoot, so that the tokens are
        // written to the storage the new root will use.
        storage = std::make_shared<MemorySecureStorage>();
        saveSession(QStringLiteral("m-drv1"));
        store(QStringLiteral("korvelan_company_code"), QStringLiteral("DEMO"));
        service.clearScripts();
        service.script("GET", "/me", FakeReply::error(403, QStringLiteral("Prohibido")));
        service.script("GET", "/contractors/session", FakeReply::error(403, QStringLiteral("Prohibido")));
        // Only the sign-out touches the biometric flag on the desktop.
        storage->failKeysStartingWith(QStringLiteral("korvelan_biometric_"), c.unavailable);
        auto state = startRoot();
        // This is the heart of the test: if the failure inside the sign-out escaped the load,
        // loading() would stay true and the wait would fail here.
        ASSERT_TRUE(settle(*state));
        EXPECT_EQ(service.requestCount("GET", "/contractors/session"), 1);
        EXPECT_EQ(state->screen(), c.screen);
        EXPECT_FALSE(state->offlineMessage().has_value());
        // The old root is disposed of before the request log is cleared, so the count of exactly
        // one contractor read in the next round belongs to the next root.
        state->dispose();
        service.clearRequests();
    }
}

TEST_F(RootState, WithoutAKeyringTheRootSaysSoInsteadOfOfferingARetry) {
    saveSession(QStringLiteral("m-disp"));
    // Switched off after the session has been saved, since saving needs working storage. The
    // tokens exist but can't be read, which is why no request for the member may follow.
    storage->setUnavailable(true);
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->screen(), RootScreen::StorageUnavailable);
    EXPECT_FALSE(state->offlineMessage().has_value()) << "not a connection problem";
    EXPECT_EQ(service.requestCount("GET", "/me"), 0);
}

// Differs from the test with two refusals in the second reply alone: 500 instead of 403. A refusal
// signs out, while a failing service leaves the session in doubt and leads to the offline page.
TEST_F(RootState, ContractorSessionFailingOtherwiseShowsTheOfflinePage) {
    saveSession(QStringLiteral("m-drv1"));
    service.script("GET", "/me", FakeReply::error(403, QStringLiteral("No")));
    service.script("GET", "/contractors/session", FakeReply::error(500, QStringLiteral("Caído")));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->screen(), RootScreen::OfflineStartup);
    EXPECT_EQ(state->offlineMessage(), kOffline);
}

TEST_F(RootState, OtherFailuresAtStartShowTheOfflinePageAndRetryShowsProgress) {
    saveSession(QStringLiteral("m-disp"));
    struct Case {
        const char* name;
        FakeReply reply;
    };
    const std::vector<Case> cases = {
        {"server error", FakeReply::error(500, QStringLiteral("Caído"))},
        {"malformed reply", FakeReply::raw(200, "<html>no</html>", "text/html")},
        {"dropped connection", FakeReply::drop()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearScripts();
        // kAlways makes the reply hold for every read of the member, not just the first. If the
        // API repeats the request by itself, the repetition fails too and the load still ends on
        // the offline page.
        service.script("GET", "/me", c.reply, FakeKorvelanService::kAlways);
        auto state = startRoot();
        ASSERT_TRUE(settle(*state));
        EXPECT_EQ(state->screen(), RootScreen::OfflineStartup);
        EXPECT_EQ(state->offlineMessage(), kOffline);
        EXPECT_TRUE(state->api().signedIn()) << "the saved session is kept";

        // "Reintentar": progress first, then the shell once the service answers.
        service.clearScripts();
        // Started with launch, which does not wait, so the next line can catch the progress page.
        // With runTask the load would be over by then and the shell already showing.
        launch(state->loadSession());
        EXPECT_EQ(state->screen(), RootScreen::Progress);
        ASSERT_TRUE(settle(*state));
        EXPECT_EQ(state->screen(), RootScreen::Shell);
        state->dispose();
    }
}

// Here the service does not answer at all, whereas the dropped connection above reaches it and
// then breaks. Both have to end on the same page.
TEST_F(RootState, UnreachableServiceAtStartShowsTheOfflinePage) {
    saveSession(QStringLiteral("m-disp"));
    service.stop();
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->screen(), RootScreen::OfflineStartup);
}

TEST_F(RootState, RefusedRenewalAtStartAsksForThePasswordAgain) {
    saveSession(QStringLiteral("m-disp"));
    service.revokeAll();
    auto state = startRoot();
    // Waits for both conditions because the notice and the end of the load come from different
    // paths; waiting for just one could check the screen before the other has happened.
    ASSERT_TRUE(spinUntil([&] { return state->passwordLoginRequired() && !state->loading(); }));
    EXPECT_EQ(state->screen(), RootScreen::SignIn);
    EXPECT_FALSE(state->offlineMessage().has_value()) << "the dropped load changes nothing";
    // A lost session is not a refused member read, so the contractor fallback must not be tried.
    EXPECT_EQ(service.requestCount("GET", "/contractors/session"), 0);
}

TEST_F(RootState, LostSessionWhileSignedInReturnsToSignInWithTheNotice) {
    saveSession(QStringLiteral("m-disp"));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    ASSERT_EQ(state->screen(), RootScreen::Shell);
    int closes = 0;
    // Connected after the shell is open, so the count covers what the loss of the session causes
    // and nothing from the start. It must be exactly one.
    QObject::connect(state.get(), &KorvelanProductionAppState::closePagesAboveFirst, [&] { ++closes; });
    service.revokeAll();
    service.expireAccessTokens();
    // Any request would do; this one makes the API find out that the session is gone. Its own
    // failure is expected and swallowed, because the test looks at how the root reacts.
    try {
        runTask(state->api().get(QStringLiteral("/me")));
    } catch (...) {}
    ASSERT_TRUE(spinUntil([&] { return state->passwordLoginRequired(); }));
    EXPECT_EQ(state->screen(), RootScreen::SignIn);
    EXPECT_EQ(closes, 1);

    // The next sign-in clears the notice.
    state->onLogin(loginReply(QStringLiteral("trafico")));
    EXPECT_FALSE(state->passwordLoginRequired());
    EXPECT_EQ(state->screen(), RootScreen::Shell);
}

TEST_F(RootState, ALoadOvertakenByASignInIsDropped) {
    saveSession(QStringLiteral("m-drv1"));
    service.script("GET", "/me", FakeReply::stall());
    auto state = startRoot();
    // The sign-in may come just once the member read is held at the service. Otherwise the load
    // might not be under way yet, and the test would pass without one being overtaken.
    ASSERT_TRUE(service.waitForStalled(1));
    state->onLogin(loginReply(QStringLiteral("trafico")));
    const QString identity = state->shellIdentity();
    service.releaseStalled();
    // A read answered after the release comes back after the released one.
    runTask(state->api().get(QStringLiteral("/company/current")));
    // The first check shows that the late reply changed nothing. The second ties the identity to
    // m-disp, the member who signed in, and not to m-drv1, whose load was held back.
    EXPECT_EQ(state->shellIdentity(), identity);
    EXPECT_EQ(identity, QStringLiteral("c-1:m-disp"));
}

TEST_F(RootState, SignInReplyWithoutCompanyFailsAndChangesNothing) {
    KorvelanProductionAppState state(makeApi());
    Json reply = loginReply(QStringLiteral("trafico"));
    reply.erase("company");
    // The counter must rise by one even though the sign-in throws, so it has to be raised before
    // the reply is checked. The membership, by contrast, must still be unset.
    const qint64 before = state.generation();
    EXPECT_THROW(state.onLogin(reply), std::exception);
    EXPECT_FALSE(state.membership().has_value());
    EXPECT_EQ(state.generation(), before + 1);
}

TEST_F(RootState, SigningInAsAnotherMemberOfTheCompanyChangesTheShellIdentity) {
    KorvelanProductionAppState state(makeApi());
    state.onLogin(loginReply(QStringLiteral("trafico")));
    const QString first = state.shellIdentity();
    state.onLogout();
    state.onLogin(loginReply(QStringLiteral("lider")));
    EXPECT_NE(state.shellIdentity(), first);
    // Both members belong to company c-1, so the company part alone could not tell the two shells
    // apart; the member part has to be in the identity.
    EXPECT_EQ(state.shellIdentity(), QStringLiteral("c-1:m-owner"));
}

TEST_F(RootState, PreferredLanguageAppliesOnlyWithoutAChosenOne) {
    {
        auto state = startRoot();
        ASSERT_TRUE(settle(*state));
        Json reply = loginReply(QStringLiteral("conductor2"));
        reply["membership"]["preferred_language"] = "ro-RO";
        state->onLogin(reply);
        EXPECT_EQ(state->language(), QStringLiteral("ro"));
    }
    // The language in UiStrings is shared by the whole process, so it is set back here; the
    // Romanian from the first part would otherwise still be in force when the second root starts.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    store(QStringLiteral("korvelan_ui_language"), QStringLiteral("de"));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    EXPECT_EQ(state->language(), QStringLiteral("de"));
    EXPECT_TRUE(state->languageChosen());
    // The choice stored as "de" has to survive a sign-in, and both places that hold the language,
    // the state and UiStrings, are checked for it.
    state->onLogin(loginReply(QStringLiteral("conductor2")));
    EXPECT_EQ(state->language(), QStringLiteral("de"));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("de"));
}

TEST_F(RootState, ChosenLanguageIsAppliedAndSaved) {
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    state->onLanguageChanged(QStringLiteral("pl_PL"));
    EXPECT_EQ(state->language(), QStringLiteral("pl"));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("pl"));
    // The new language is in force at once, but saving it finishes later, hence the wait for the
    // key. What is saved is the short form: "pl_PL" becomes "pl".
    ASSERT_TRUE(spinUntil([&] { return stored(QStringLiteral("korvelan_ui_language")).has_value(); }));
    EXPECT_EQ(stored(QStringLiteral("korvelan_ui_language")), QStringLiteral("pl"));
}

TEST_F(RootState, ReconnectFromTheOfflinePage) {
    saveSession(QStringLiteral("m-disp"));
    service.script("GET", "/me", FakeReply::error(502, QStringLiteral("x")));
    auto state = startRoot();
    ASSERT_TRUE(settle(*state));
    ASSERT_EQ(state->screen(), RootScreen::OfflineStartup);
    // The 502 was scripted for one read, so this second attempt gets the ordinary reply. runTask
    // returns when the reconnection is over, and no settle is needed.
    runTask(state->reconnectOffline());
    EXPECT_EQ(state->screen(), RootScreen::Shell);
    EXPECT_FALSE(state->reconnecting());

    // Refused: signed out, the sign-in page.
    service.script("GET", "/me", FakeReply::error(502, QStringLiteral("x")));
    launch(state->loadSession());
    ASSERT_TRUE(settle(*state));
    ASSERT_EQ(state->screen(), RootScreen::OfflineStartup);
    // The same call as before, now with a 403: a failing service keeps the session for another
    // attempt, a refusal ends it.
    service.script("GET", "/me", FakeReply::error(403, QStringLiteral("No")));
    runTask(state->reconnectOffline());
    EXPECT_EQ(state->screen(), RootScreen::SignIn);
    EXPECT_FALSE(state->api().signedIn());
}

TEST_F(RootState, ContractorJoinRoute) {
    struct Case {
        const char* route;
        // Three outcomes are possible: no value when the address is not the join route, an empty
        // text when it is but carries no code, and the code itself.
        std::optional<QString> code;
    };
    const std::vector<Case> cases = {
        {"/autonomos/registro?codigo=ABC-123", QStringLiteral("ABC-123")},
        {"/autonomos/registro", QString()},
        {"korvelan://autonomos/registro?codigo=x%20y", QStringLiteral("x y")},
        {"/autonomos", std::nullopt},
        {"/otra/registro?codigo=1", std::nullopt},
        {"", std::nullopt},
        {"http://[::1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(KorvelanProductionAppState::contractorJoinCode(QString::fromUtf8(c.route)), c.code);
    }
}

}  // namespace

namespace {

// The offline working-day record of the phones, from its pure rule.
TEST(OfflineShiftRecord, OnlyAnActiveDriversOrApprovedContractorsCurrentDay) {
    const Json driver = Json{{"membership", {{"id", "m-1"}, {"role", "driver"}, {"state", "active"}}}};
    // An hour in microseconds is 3,600,000,000, which no longer fits into 32 bits; the LL keeps
    // the multiplication in 64 bits.
    const qint64 hour = 3600LL * 1000 * 1000;
    // 2024-03-01T08:00:00Z in microseconds.
    const qint64 start = 1709280000LL * 1000 * 1000;
    const auto shift = [](const char* from, const char* to) {
        return Json{{"id", "s-1"}, {"started_at", from}, {"ends_at", to}};
    };
    struct Case {
        const char* name;
        Json context;
        Json shift;
        qint64 now;
        bool pending;
        std::optional<bool> expected;  // pending_end, or none for no record
    };
    // The limits are exact: 08:00 to 23:00 is 15 hours and gives a record, one second more gives
    // none, and a start one microsecond ahead gives none either. A day past its end is still
    // recorded: 11 hours after 08:00 is 19:00, past 18:00, so pending_end is true. A contractor
    // needs approved documents, a driver does not. The numeric id 7 is not turned into text and
    // gives no record.
    const std::vector<Case> cases = {
        {"day under way", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, false},
        {"exactly 15 hours", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T23:00:00Z"), start + hour, false, false},
        {"over 15 hours", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T23:00:01Z"), start + hour, false,
         std::nullopt},
        {"starts in the future", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start - 1, false,
         std::nullopt},
        {"ends before it starts", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T07:00:00Z"), start + hour, false,
         std::nullopt},
        {"past its end", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + 11 * hour, false, true},
        {"end recorded", driver, shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, true, true},
        {"unreadable time", driver, shift("ayer", "2024-03-01T18:00:00Z"), start + hour, false, std::nullopt},
        {"dispatcher", Json{{"membership", {{"id", "m-1"}, {"role", "dispatcher"}, {"state", "active"}}}},
         shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, std::nullopt},
        {"paused driver", Json{{"membership", {{"id", "m-1"}, {"role", "driver"}, {"state", "paused"}}}},
         shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, std::nullopt},
        {"contractor without approved documents",
         Json{{"membership", {{"id", "m-1"}, {"role", "contractor"}, {"state", "active"}}}},
         shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, std::nullopt},
        {"approved contractor",
         Json{{"membership",
               {{"id", "m-1"}, {"role", "contractor"}, {"state", "active"}, {"documents_approved", true}}}},
         shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, false},
        {"numeric member id", Json{{"membership", {{"id", 7}, {"role", "driver"}, {"state", "active"}}}},
         shift("2024-03-01T08:00:00Z", "2024-03-01T18:00:00Z"), start + hour, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> record =
            KorvelanProductionAppState::offlineShiftRecord(c.context, c.shift, c.pending, c.now);
        // Checked as an ASSERT because the lines below read through both optionals.
        ASSERT_EQ(record.has_value(), c.expected.has_value());
        if (!record) continue;
        EXPECT_EQ((*record)["member_id"], "m-1");
        // The shift has to be in the record exactly as it was passed in, with its times still as
        // text.
        EXPECT_EQ((*record)["shift"], c.shift);
        EXPECT_EQ((*record)["pending_end"], *c.expected);
    }
}

}  // namespace
