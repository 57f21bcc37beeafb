// Account deletion against the fake service. The device's data of an
// account are erased only after the service has taken the request: a refused
// request erases nothing and leaves the session working, while a request
// whose reply was lost is confirmed by a status read with its receipt token.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "application/account/account_deletion_page.h"
#include "application/api/device_records.h"
#include "application/auth/login_page.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_account_security.h"

using namespace korvelan;
using namespace korvelan::testing;
using DeletionField = AccountDeletionController::Field;

namespace {

// A link of the sign-in page by its key.
QPushButton* deletionLinkOf(QWidget* page, const char* key) {
    // The links share one object name and differ only in their linkKey property, so a search by
    // name alone would return the wrong one. Gives null when no link has the key.
    for (auto* button : page->findChildren<QPushButton*>(QStringLiteral("link"))) {
        if (button->property("linkKey").toString() == QLatin1String(key)) return button;
    }
    return nullptr;
}

// One slot for the whole device, without a member id at its end. The working-day keys below end in
// the member's id, which is what lets an erasure remove one member's records and leave another's.
const QString kReceiptKey = QStringLiteral("korvelan_deletion_receipt");
// Working-day records of the member to delete and of another member.
const QString kOwnShiftEnd = QStringLiteral("korvelan_shift_end_m-drv1");
const QString kOwnPendingShifts = QStringLiteral("korvelan_pending_gps_shifts_m-drv1");
const QString kOtherShiftEnd = QStringLiteral("korvelan_shift_end_m-drv2");

// Each test starts with two records of the member to delete and one of another member, so both a
// missed and an excessive erasure can be seen. Only their presence is checked, so an empty object
// is enough as content. The page is held by a QPointer, which turns null if the flow destroys the
// page.
class AccountDeletion : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        for (const QString& key : {kOwnShiftEnd, kOwnPendingShifts, kOtherShiftEnd}) store(key, QStringLiteral("{}"));
    }
    // The page as the sign-in page opens it, over a first page.
    AccountDeletionPage& openSignedOut(const QString& companyCode, const QString& username) {
        // Makes a new API and a new pair of pages on each call, so a test may call it repeatedly.
        // The missing member id is what makes the page a signed-out one, which has to ask for
        // company and user name. The page lies second in the navigator, above the first page.
        api = makeApi();
        first = new QWidget;
        navigator.setRoot(first);
        page = new AccountDeletionPage(*api, std::nullopt, companyCode, username, &navigator);
        navigator.push(page);
        page->resize(900, 1000);
        page->show();
        return *page;
    }
    void fill(const QString& password, bool confirmed) {
        page->input(DeletionField::Password)->insert(password);
        page->findChild<QCheckBox*>(QStringLiteral("deletion-confirm"))->setChecked(confirmed);
    }
    void submit() { page->findChild<QPushButton*>(QStringLiteral("deletion-submit"))->click(); }
    QString errorText() const { return page->findChild<QLabel*>(QStringLiteral("deletion-error"))->text(); }
    // Null as long as the top page is something else, so tests poll it to learn that the request
    // was accepted and the receipt opened.
    DeletionReceiptPage* receipt() const {
        return qobject_cast<DeletionReceiptPage*>(navigator.widgetOf(navigator.top()));
    }
    // True only while both records exist; it turns false as soon as either is gone.
    bool localDataKept() { return stored(kOwnShiftEnd).has_value() && stored(kOwnPendingShifts).has_value(); }

    std::shared_ptr<KorvelanApi> api;
    Navigator navigator;
    QWidget* first = nullptr;
    QPointer<AccountDeletionPage> page;
};

TEST_F(AccountDeletion, AnIncompleteFormStoresAndSendsNothing) {
    // Each case breaks one rule and keeps the others, so the error can come only from that rule. A
    // user name of spaces counts as empty.
    const struct {
        const char* why;
        QString username;
        QString password;
        bool confirmed;
    } cases[] = {
        {"an empty user name", QString(), QStringLiteral("Demo1234"), true},
        {"a user name of spaces", QStringLiteral("   "), QStringLiteral("Demo1234"), true},
        {"no password", QStringLiteral("conductor1"), QString(), true},
        {"the box not ticked", QStringLiteral("conductor1"), QStringLiteral("Demo1234"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        openSignedOut(QStringLiteral("DEMO"), c.username);
        fill(c.password, c.confirmed);
        submit();
        EXPECT_EQ(errorText(), QStringLiteral("Comprueba la contraseña y confirma la eliminación."));
        EXPECT_FALSE(page->controller().busy());
    }
    // Checked once after all cases: the form is judged before a token is made, so not even the
    // store is touched.
    EXPECT_FALSE(stored(kReceiptKey).has_value());
    EXPECT_EQ(service.requestCount("POST", "/account-deletion/request"), 0);
}

TEST_F(AccountDeletion, FromSignInTheTokenIsStoredBeforeTheRequestAndTheDataErasedAfter) {
    // The spaces around both values are deliberate; the body compared below must carry them
    // trimmed.
    openSignedOut(QStringLiteral(" DEMO "), QStringLiteral("conductor1 "));
    fill(QStringLiteral("Demo1234"), true);
    // Holds the reply back, so the test can look at the moment between sending and answering. It
    // has to be scripted before the click, or the request would get the normal reply.
    service.script("POST", "/account-deletion/request", FakeReply::stall());
    submit();
    ASSERT_TRUE(service.waitForStalled(1));
    const std::optional<QString> token = stored(kReceiptKey);
    ASSERT_TRUE(token.has_value()) << "stored before the request went out";
    // The anchors make the pattern cover the whole token: exactly 43 letters, digits, hyphens or
    // underscores.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(*token).hasMatch());
    const RecordedRequest* sent = service.lastRequest("POST", "/account-deletion/request");
    // Compares the whole body, so an additional field would fail too. The token sent must be the
    // one already stored, since it is the only means of asking about this request later.
    EXPECT_EQ(*sent->json, (Json{{"current_password", "Demo1234"},
                                 {"confirm", true},
                                 {"receipt_token", token->toStdString()},
                                 {"company_code", "DEMO"},
                                 {"username", "conductor1"}}));
    // A signed-out request carries no session and proves itself by user name and password. The
    // signed-in page uses the path under /auth and does send a bearer token.
    EXPECT_TRUE(sent->bearerToken().isEmpty());
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("deletion-submit"))->text(), QStringLiteral("Guardando…"));
    // The service has the request but has not answered, so nothing may be erased yet.
    EXPECT_TRUE(localDataKept());
    service.releaseStalled();

    ASSERT_TRUE(spinUntil([&] { return receipt() != nullptr; }));
    // Two pages, not three: the receipt has replaced the form, so going back leads to the first
    // page and not to a form already sent.
    EXPECT_EQ(navigator.depth(), 2u) << "the receipt lies on the first page";
    EXPECT_FALSE(localDataKept());
    EXPECT_TRUE(stored(kOtherShiftEnd).has_value()) << "another member's records stay";
    EXPECT_EQ(stored(kReceiptKey), token) << "the receipt survives the erasure";
    EXPECT_EQ(receipt()->controller().token(), *token);
    EXPECT_FALSE(receipt()->controller().cleanupPending());
    EXPECT_EQ(receipt()->findChild<QLabel*>(QStringLiteral("receipt-heading"))->text(),
              QStringLiteral("Eliminación en proceso"));
    // The reply arrived, so there was no need to ask for the status.
    EXPECT_EQ(service.requestCount("POST", "/account-deletion/status"), 0);
}

TEST_F(AccountDeletion, ALostReplyIsConfirmedByTheStatusReadAndCompletesTheDeletion) {
    openSignedOut(QStringLiteral("DEMO"), QStringLiteral("conductor1"));
    fill(QStringLiteral("Demo1234"), true);
    // The service takes the request but its answer never arrives. To the page this looks like a
    // failure, so it must ask with the stored token before it decides whether to erase.
    accountSecurityData(service).loseDeletionReplies = true;
    submit();
    ASSERT_TRUE(spinUntil([&] { return receipt() != nullptr; }));
    const std::optional<QString> token = stored(kReceiptKey);
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(service.requestCount("POST", "/account-deletion/status"), 1);
    EXPECT_EQ(service.lastRequest("POST", "/account-deletion/status")->json->at("receipt_token"), token->toStdString());
    EXPECT_FALSE(localDataKept());
    // A signed-out page was given no member id. The ids in the status are what tell it whose
    // records to erase, hence m-drv1 here and the erased records above.
    EXPECT_EQ(receipt()->controller().status()->at("member_ids"), Json::array({"m-drv1"}));
}

TEST_F(AccountDeletion, AWrongPasswordErasesNothingAndTheSavedSessionStillWorks) {
    saveSession(QStringLiteral("m-drv1"));
    api = makeApi();
    runTask(api->restore());
    // Puts a cached context on the device, so the checks at the end can tell whether a refusal has
    // wrongly cleared it.
    runTask(api->records().cacheSessionContext(Json{{"id", "m-drv1"}}, Json{{"id", "c-demo"}}));
    first = new QWidget;
    navigator.setRoot(first);
    page = new AccountDeletionPage(*api, QStringLiteral("m-drv1"), QString(), QString(), &navigator);
    navigator.push(page);
    page->show();
    // The page was given the member's id, so it does not ask for a user name.
    EXPECT_FALSE(page->input(DeletionField::Username)->isVisibleTo(page));

    std::optional<QString> previous;
    // Two rounds show that a refusal leaves the form usable and that a token is not used again. On
    // the first round there is no previous token, so the comparison has weight only on the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        page->controller().edit(DeletionField::Password, QStringLiteral("Equivocada1"));
        page->findChild<QCheckBox*>(QStringLiteral("deletion-confirm"))->setChecked(true);
        submit();
        // Relies on the click marking the controller busy before it returns; otherwise this wait
        // could end at once, before the reply.
        ASSERT_TRUE(spinUntil([&] { return !page->controller().busy(); }));
        EXPECT_EQ(errorText(), QStringLiteral("La contraseña actual no es correcta."));
        // Each attempt has a token of its own, which the service never took.
        const std::optional<QString> token = stored(kReceiptKey);
        ASSERT_TRUE(token.has_value());
        EXPECT_NE(token, previous);
        previous = token;
    }
    EXPECT_EQ(service.requestCount("POST", "/auth/account-deletion/request"), 2);
    // Even a refusal is followed by a status read, one for each attempt. The service does not know
    // the token, so the page keeps its data and shows the refusal.
    EXPECT_EQ(service.requestCount("POST", "/account-deletion/status"), 2);
    EXPECT_TRUE(service.lastRequest("POST", "/auth/account-deletion/request")->bearerToken().size() > 0);
    EXPECT_EQ(navigator.depth(), 2u);
    EXPECT_TRUE(localDataKept());
    EXPECT_TRUE(runTask(api->records().cachedSessionContext()).has_value());
    EXPECT_TRUE(api->signedIn());
    // Asks the service itself, which proves that the session is still accepted and not merely
    // still marked as signed in on the device.
    EXPECT_EQ(runTask(api->get(QStringLiteral("/me"))).at("id"), "m-drv1");
    EXPECT_TRUE(stored(KorvelanApi::kAccessTokenKey).has_value());
}

TEST_F(AccountDeletion, FromTheProfileAReplyWithoutMemberIdsErasesThePagesMember) {
    saveSession(QStringLiteral("m-drv1"));
    api = makeApi();
    runTask(api->restore());
    first = new QWidget;
    navigator.setRoot(first);
    page = new AccountDeletionPage(*api, QStringLiteral("m-drv1"), QString(), QString(), &navigator);
    navigator.push(page);
    // The scripted reply names no members, unlike the service's own. The page must then fall back
    // on the member id it was opened with, or the records would stay behind.
    service.script("POST", "/auth/account-deletion/request", FakeReply::json(Json{{"status", "received"}}));
    page->controller().edit(DeletionField::Password, QStringLiteral("Demo1234"));
    page->controller().setConfirmed(true);
    submit();
    ASSERT_TRUE(spinUntil([&] { return receipt() != nullptr; }));
    EXPECT_FALSE(localDataKept());
    EXPECT_TRUE(stored(kOtherShiftEnd).has_value());
    // After an accepted request the device's session goes too: the API is signed out and its
    // access token is no longer in the store.
    EXPECT_FALSE(api->signedIn());
    EXPECT_FALSE(stored(KorvelanApi::kAccessTokenKey).has_value());
    // The status "received" has its own heading, and a missing due date shows as a dash instead of
    // hiding the line.
    EXPECT_EQ(receipt()->findChild<QLabel*>(QStringLiteral("receipt-heading"))->text(),
              QStringLiteral("Solicitud recibida"));
    EXPECT_EQ(receipt()->findChild<QLabel*>(QStringLiteral("receipt-due"))->text(),
              QStringLiteral("Plazo de tramitación: —"));
}

TEST_F(AccountDeletion, TheReceiptOfARefusedRequestShowsTheRefusalAndItsCleanUp) {
    api = makeApi();
    // Stored before the sign-in page is made, because a stored token is what makes that page offer
    // its receipt link. The service never issued or received this one, so its status read is
    // refused.
    store(kReceiptKey, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    Navigator frame;
    auto* login = new LoginPage(
        *api, [](const Json&) {}, [](const QString&) {}, false, &frame);
    frame.setRoot(login);
    login->show();
    auto* link = deletionLinkOf(login, "deletion-receipt");
    // The link exists from the start but appears only after the page has looked in the store, so
    // the test waits for it instead of clicking at once.
    ASSERT_TRUE(spinUntil([&] { return link->isVisible(); }));
    link->click();
    auto* shown = qobject_cast<DeletionReceiptPage*>(frame.widgetOf(frame.top()));
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !shown->controller().busy(); }));
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("receipt-error"))->text(),
              QStringLiteral("Justificante no encontrado."));
    // A refused read leaves no status, not an empty one, and so the heading stays hidden.
    EXPECT_FALSE(shown->controller().status().has_value());
    EXPECT_FALSE(shown->findChild<QWidget*>(QStringLiteral("receipt-heading"))->isVisibleTo(shown));

    // Copying needs only the token, so it works although no status could be read.
    shown->findChild<QPushButton*>(QStringLiteral("receipt-copy"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));

    // With nothing pending, the clean-up makes a status of its flag alone.
    shown->findChild<QPushButton*>(QStringLiteral("receipt-cleanup"))->click();
    ASSERT_TRUE(spinUntil([&] { return shown->controller().status().has_value(); }));
    // The status consists of this one flag, so the heading takes its default and the due date
    // shows a dash, just as for a service reply without those fields.
    EXPECT_EQ(*shown->controller().status(), (Json{{"local_cleanup_pending", false}}));
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("receipt-heading"))->text(),
              QStringLiteral("Solicitud recibida"));
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("receipt-due"))->text(),
              QStringLiteral("Plazo de tramitación: —"));
    // The pages in the frame use the API, so they are replaced and pending events run while it is
    // still alive.
    frame.setRoot(new QWidget);
    drainEvents();
}

TEST_F(AccountDeletion, TheReceiptShowsTheStatusAndAReadReplacesItWhole) {
    api = makeApi();
    // Mixes good values with odd ones: an unknown category "x", a review date that is no date, and
    // a completion shortly before midnight UTC.
    const Json initial{{"status", "completed"},
                       {"due_at", "2026-03-01T10:00:00Z"},
                       {"completed_at", "2026-02-20T23:30:00Z"},
                       {"retained_categories", Json::array({"issued_transport_documents", "work_time_records", "x"})},
                       {"retention_review_at", "no es fecha"},
                       {"local_cleanup_pending", true}};
    DeletionReceiptPage page(*api, QStringLiteral("token"), initial);
    page.show();
    const auto line = [&](const char* name) { return page.findChild<QLabel*>(QLatin1String(name)); };
    EXPECT_EQ(line("receipt-heading")->text(), QStringLiteral("Cuenta eliminada"));
    EXPECT_EQ(line("receipt-due")->text(), QStringLiteral("Plazo de tramitación: 1 mar 2026"));
    // 23:30 UTC on 20 February is 00:30 on the 21st in Madrid, so the local date is a day later
    // than the one in the text.
    EXPECT_EQ(line("receipt-completed")->text(), QStringLiteral("Completada: 21 feb 2026")) << "local time";
    // The unknown "x" is not dropped: it appears under the general text about security and
    // acceptance records, so the list never hides that something is kept.
    EXPECT_EQ(line("receipt-retained")->text(),
              QStringLiteral("Datos conservados por obligación legal: Documentación de transporte emitida, Registros "
                             "laborales, Registros de seguridad y aceptación"));
    EXPECT_EQ(line("receipt-review")->text(), QStringLiteral("Revisión de conservación: —"));
    EXPECT_TRUE(line("receipt-cleanup-line")->isVisible());
    EXPECT_EQ(service.requestCount("POST", "/account-deletion/status"), 0) << "a status was given";

    // The new reply has a status and nothing else. If it were merged into the old one, the
    // completion date and the retained data would remain on a page that says the deletion is in
    // progress.
    service.script("POST", "/account-deletion/status", FakeReply::json(Json{{"status", "processing"}}));
    page.findChild<QPushButton*>(QStringLiteral("receipt-read"))->click();
    ASSERT_TRUE(spinUntil([&] { return !page.controller().busy(); }));
    EXPECT_EQ(line("receipt-heading")->text(), QStringLiteral("Eliminación en proceso"));
    // The clean-up flag came with the initial status and is missing from the reply, so its line
    // goes along with the others.
    EXPECT_FALSE(line("receipt-cleanup-line")->isVisible());
    EXPECT_FALSE(line("receipt-completed")->isVisible());
    EXPECT_FALSE(line("receipt-retained")->isVisible());
}

}  // namespace
