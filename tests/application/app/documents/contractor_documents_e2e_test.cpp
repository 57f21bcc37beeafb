// The contractor documents page against the fake service: onboarding that
// hands over to the root, uploads with their expiry and media type, expiry
// rules, traffic's review and activation, and the silent reload that runs
// only while the page is on top and in the foreground.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "application/app/documents/contractor_documents.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/app/documents/documents_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace korvelan::contractor_documents;

namespace {

// Each test opens a page through open() or review(). The page gets pointers to the fixture's clock
// and lifecycle, so time and foreground state change for it only when a test changes them.
class ContractorDocuments : public ::testing::Test, public DocumentsFixture {
protected:
    // The pages go before the clock and the lifecycle they watch.
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        // Work that the pops left in the event queue is done here, because the members the pages
        // point to are destroyed only after TearDown has returned.
        drainEvents();
    }

    ContractorDocumentsPage* open(const QString& memberId, ContractorDocumentsArgs args = {}) {
        api = clientOf(memberId);
        // These three pointers are set after the caller has filled the arguments, so a test cannot
        // pass its own clock or lifecycle through args.
        args.clock = &clock;
        args.timers = &clock;
        args.lifecycle = &lifecycle;
        // The substitute picker notes the range it was offered and answers at once. It reads
        // chosenDay when it is called, so a test can change the answer after the page is open; an
        // empty value is a cancelled choice.
        if (!args.pickDate) {
            args.pickDate = [this](QDate first, QDate last) -> QCoro::Task<std::optional<QDate>> {
                offered = {first, last};
                co_return chosenDay;
            };
        }
        auto* page = new ContractorDocumentsPage(*api, &navigator, std::move(args));
        navigator.push(page);
        // A page that hands over to the root stays in its loading state, so waiting for loading()
        // alone would run into the timeout. Onboarding tests must therefore set handedOver in
        // their onLogin.
        spinUntil([&] { return !page->loading() || handedOver; });
        return page;
    }

    ContractorDocumentsPage* review(const QString& memberId) {
        ContractorDocumentsArgs args;
        args.memberUnderReview = memberId;
        // A review is opened as m-disp, an account the service lets decide; m-drv1 and m-ctr2 get
        // 403 for the same activation below.
        return open(QStringLiteral("m-disp"), std::move(args));
    }

    Json document(ContractorDocumentsPage* page, const char* id) {
        for (const Json& d : page->documents()) {
            if (d.value("id", "") == id) return d;
        }
        // A missing document is recorded as a failure that does not stop the test, and the empty
        // object gives the caller something to go on with.
        ADD_FAILURE() << "no document " << id;
        return Json::object();
    }

    // The part of the page that shows one document.
    QWidget* blockOf(ContractorDocumentsPage* page, const char* id) {
        for (QWidget* block : page->findChildren<QWidget*>(QStringLiteral("contractor-document"))) {
            // isVisibleTo asks whether the block would show if the page were shown, so the search
            // works although these tests never put the page on a screen.
            if (block->isVisibleTo(page) && block->property("documentId").toString() == QLatin1String(id)) return block;
        }
        return nullptr;
    }

    // The status line of a document as the page shows it.
    QString statusOf(ContractorDocumentsPage* page, const char* id) {
        QWidget* block = blockOf(page, id);
        // A missing block and a missing status line both give an empty text, so the caller's
        // comparison fails with a readable message and nothing dereferences null.
        return block ? shownTexts(block, QStringLiteral("contractor-document-status")).value(0) : QString();
    }

    int loads(const char* path) { return service.requestCount("GET", QString::fromLatin1(path)); }

    std::shared_ptr<KorvelanApi> api;
    // The clock starts at the current second and then stands still until advance() is called,
    // which makes the number of reloads in a test exact.
    ManualClock clock{WallTime(std::chrono::seconds(QDateTime::currentSecsSinceEpoch()))};
    Lifecycle lifecycle;
    // Empty until a test sets it, which the substitute picker passes on as a cancelled choice.
    std::optional<QDate> chosenDay;
    std::pair<QDate, QDate> offered;
    bool handedOver = false;
};

TEST_F(ContractorDocuments, OnboardingAlreadyApprovedHandsOverOnTheFirstLoad) {
    ContractorDocumentsArgs args;
    args.onboarding = true;
    Json handed;
    args.onLogin = [&](const Json& session) {
        handed = session;
        handedOver = true;
    };
    args.onLogout = [] {};
    ContractorDocumentsPage* page = open(QStringLiteral("m-ctr"), std::move(args));
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(handed["membership"].value("id", ""), "m-ctr");
    EXPECT_EQ(handed["company"].value("name", ""), "Transportes Demo");
    // The page never showed the list.
    EXPECT_TRUE(page->documents().empty());
    EXPECT_TRUE(page->loading());
}

TEST_F(ContractorDocuments, OnboardingPendingShowsTheKindsAndSignsOut) {
    ContractorDocumentsArgs args;
    args.onboarding = true;
    args.fullName = QStringLiteral("Elena Ruiz Castro");
    bool signedOut = false;
    args.onLogin = [&](const Json&) { handedOver = true; };
    args.onLogout = [&] { signedOut = true; };
    ContractorDocumentsPage* page = open(QStringLiteral("m-ctr2"), std::move(args));
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(page->documents().size(), 3u);
    EXPECT_EQ(shownTexts(page, QStringLiteral("contractor-documents-company")),
              QStringList{QStringLiteral("Empresa: Transportes Demo")});
    EXPECT_EQ(shownTexts(page, QStringLiteral("contractor-kind-empty")).size(), 2);  // authorisation, identity
    EXPECT_EQ(statusOf(page, "cd-21"), QStringLiteral("Caducado"));
    EXPECT_EQ(statusOf(page, "cd-22"), QStringLiteral("Rechazado · sube un documento corregido"));
    EXPECT_EQ(statusOf(page, "cd-23"), QStringLiteral("Pendiente de revisión"));
    // Onboarding shows no back button; signing out, tried next, is how a user who is not yet
    // approved leaves the page.
    EXPECT_EQ(shownWidget<QWidget>(page, QStringLiteral("contractor-documents-back")), nullptr);

    // Signing out has three effects that are checked one by one: the callback runs, the service
    // gets one logout, and the client no longer holds a session.
    runTask(page->signOut());
    EXPECT_TRUE(signedOut);
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/auth/logout")), 1);
    EXPECT_FALSE(api->signedIn());
}

TEST_F(ContractorDocuments, AnActiveAccountWithoutApprovedDocumentsStaysInOnboarding) {
    // The state is changed in the service's own record before the page opens, so the first load
    // already sees an active account. Being active is not enough for the hand-over while the
    // required documents are not approved.
    service.member(QStringLiteral("m-ctr2"))["state"] = "active";
    ContractorDocumentsArgs args;
    args.onboarding = true;
    args.onLogin = [&](const Json&) { handedOver = true; };
    args.onLogout = [] {};
    ContractorDocumentsPage* page = open(QStringLiteral("m-ctr2"), std::move(args));
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(page->documents().size(), 3u);
    EXPECT_EQ(shownTexts(page, QStringLiteral("contractor-documents-active")),
              QStringList{QStringLiteral("Cuenta activa. Mantén tu documentación actualizada.")});
}

TEST_F(ContractorDocuments, UploadsCarryTheKindTheEndOfTheChosenDayAndTheMediaType) {
    ContractorDocumentsPage* page = open(QStringLiteral("m-ctr2"));
    struct Case {
        const char* name;
        const char* answer;  // "-yes": a day, "-no": "Sin fecha", "-dismiss": none
        const char* mediaType;
        bool sent;
    };
    // The same PNG name appears with two answers, so what differs between those two rounds is the
    // answer to the expiry question alone. Dismissing that question drops the whole upload.
    const Case cases[] = {
        {"autorizacion.PDF", "-yes", "application/pdf", true},
        {"seguro.jpeg", "-no", "image/jpeg", true},
        {"itv.jpg", "-no", "image/jpeg", true},
        {"dni.png", "-no", "image/png", true},
        {"dni.png", "-dismiss", "", false},
    };
    chosenDay = QDate(2031, 7, 15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are the same PDF signature in every round, eight of them as the size says,
        // while the expected media types differ. The type therefore follows the ending of the
        // name, in capitals too.
        dialogs->picked = QList<DialogFile>{{QString::fromLatin1(c.name), 8, QByteArray("%PDF-1.4"), QString()}};
        const int before = service.requestCount("POST", QStringLiteral("/contractors/documents"));
        // upload() stops at the expiry question, so it is launched and the question answered
        // afterwards.
        launch(page->upload(QStringLiteral("transport_authorization")));
        ASSERT_TRUE(answer(QStringLiteral("contractor-expiry-dialog"), QString::fromLatin1(c.answer)));
        ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
        const auto sent = service.requestsTo("POST", QStringLiteral("/contractors/documents"));
        // The number of uploads grows by exactly one for a sent case and stays as it was for the
        // dismissed one.
        ASSERT_EQ(static_cast<int>(sent.size()), before + (c.sent ? 1 : 0));
        if (!c.sent) continue;
        const RecordedRequest& request = sent.back();
        EXPECT_EQ(request.queryValue(QStringLiteral("kind")), QStringLiteral("transport_authorization"));
        EXPECT_EQ(request.part("file")->contentType, QByteArray(c.mediaType));
        EXPECT_EQ(request.part("file")->filename, QByteArray(c.name));
        // c.answer is a plain character pointer, so it is wrapped in a string_view to compare the
        // text and not the address.
        if (std::string_view(c.answer) == "-yes") {
            // One hour ahead of UTC: the day ends at 22:59:59 UTC, sent encoded.
            EXPECT_EQ(request.queryValue(QStringLiteral("valid_until")), QStringLiteral("2031-07-15T22:59:59.000Z"));
            EXPECT_TRUE(request.rawQuery.contains("valid_until=2031-07-15T22%3A59%3A59.000Z"));
        } else {
            // "Sin fecha" leaves the parameter out of the query altogether, which is different
            // from sending it empty.
            EXPECT_FALSE(request.queryValue(QStringLiteral("valid_until")).has_value());
        }
    }
    // The picker offered today up to 1 January twenty years ahead.
    const QDate today = QDateTime::currentDateTime().date();
    EXPECT_EQ(offered.first, today);
    // On a run in May 2026, for instance, the last day offered is 1 January 2046.
    EXPECT_EQ(offered.second, QDate(today.year() + 20, 1, 1));
    // The account starts with three documents and four of the five rounds sent one, which makes
    // seven.
    EXPECT_EQ(page->documents().size(), 7u);
    EXPECT_FALSE(page->error());

    // A cancelled file choice and a cancelled day send nothing.
    dialogs->picked.reset();
    // Without a chosen file no question appears, so upload() ends by itself and can be run
    // straight to its end.
    runTask(page->upload(QStringLiteral("itv")));
    dialogs->picked = QList<DialogFile>{{QStringLiteral("itv.pdf"), 8, QByteArray("%PDF-1.4"), QString()}};
    chosenDay.reset();
    launch(page->upload(QStringLiteral("itv")));
    ASSERT_TRUE(answer(QStringLiteral("contractor-expiry-dialog"), QStringLiteral("-yes")));
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    // The count is still the four uploads of the loop, so neither of the two cancelled attempts
    // reached the service.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/contractors/documents")), 4);
}

TEST(ContractorExpiry, DatesAsTheyAreWrittenAndBareDatesThroughTheirDay) {
    // One instant serves for building the dates and for judging them, so a slow run cannot move a
    // case across its limit.
    const QDateTime now = QDateTime::currentDateTime();
    const QString today = now.date().toString(Qt::ISODate);
    struct Case {
        QString validUntil;
        bool expired;
        bool parses;
    };
    const Case cases[] = {
        {now.addSecs(-60).toUTC().toString(Qt::ISODateWithMs), true, true},
        {now.addSecs(3600).toUTC().toString(Qt::ISODate), false, true},
        // A bare date is valid through the end of that local day.
        {today, false, true},
        {now.date().addDays(-1).toString(Qt::ISODate), true, true},
        {QStringLiteral("pronto"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validUntil.toStdString());
        const Json document{
            {"id", "d"}, {"kind", "itv"}, {"status", "approved"}, {"valid_until", c.validUntil.toStdString()}};
        // A date that cannot be read counts as not expired, as "pronto" shows: it gives no day and
        // no expiry. The readiness rule below relies on the same behaviour.
        EXPECT_EQ(expired(document, now), c.expired);
        EXPECT_EQ(validUntil(document).has_value(), c.parses);
    }
    // A document without any valid_until never expires.
    EXPECT_FALSE(expired(Json{{"id", "d"}}, now));
}

TEST(ContractorExpiry, ReadyNeedsTheFourRequiredKindsApprovedAndValid) {
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<Json> documents;
    for (const char* kind : {"transport_authorization", "vehicle_insurance", "itv", "cargo_insurance"}) {
        // None of the four carries an expiry date, which counts as valid without limit.
        documents.push_back(Json{{"kind", kind}, {"status", "approved"}});
    }
    EXPECT_TRUE(ready(documents, now));
    // Index 2 is the ITV in the order of the loop above. One expired kind is enough to lose
    // readiness, although all four are still marked approved.
    documents[2]["valid_until"] = "2000-01-01T00:00:00Z";
    EXPECT_FALSE(ready(documents, now));
    // A second, valid ITV is enough; the identity proof never counts.
    documents.push_back(Json{{"kind", "itv"}, {"status", "approved"}, {"valid_until", "pronto"}});
    // Each kind needs one good document, so the expired ITV does no harm beside the second one,
    // whose unreadable date counts as no limit.
    EXPECT_TRUE(ready(documents, now));
    documents[0]["status"] = "pending";
    documents.push_back(Json{{"kind", "identity_proof"}, {"status", "approved"}});
    // With the authorisation pending, one required kind has no approved document left, and the
    // approved identity proof does not fill the gap.
    EXPECT_FALSE(ready(documents, now));
}

TEST_F(ContractorDocuments, TheReviewerDecidesOnlyTickedDocuments) {
    ContractorDocumentsPage* page = review(QStringLiteral("m-ctr2"));
    ASSERT_EQ(page->documents().size(), 3u);
    const auto decisions = [&] {
        return service.requestCount("POST", QStringLiteral("/contractors/review/m-ctr2/documents/cd-23"));
    };
    // Without the tick decide() returns before it sends anything, so it can be run to its end and
    // the count stays at zero.
    runTask(page->decide(document(page, "cd-23"), true));
    EXPECT_EQ(decisions(), 0);

    page->setReviewed(QStringLiteral("cd-23"), true);
    runTask(page->decide(document(page, "cd-23"), true));
    EXPECT_EQ(decisions(), 1);
    // The whole body is compared, so an extra key in an approval would fail here as well.
    EXPECT_EQ(service.lastRequest("POST")->json, (Json{{"accepted", true}}));
    EXPECT_EQ(statusOf(page, "cd-23"), QStringLiteral("Aprobado"));
    // Approved, it offers no second approval; it may still be rejected.
    EXPECT_FALSE(
        shownWidget<QPushButton>(blockOf(page, "cd-23"), QStringLiteral("contractor-document-approve"))->isEnabled());
    EXPECT_TRUE(
        shownWidget<QPushButton>(blockOf(page, "cd-23"), QStringLiteral("contractor-document-reject"))->isEnabled());

    // The expired ITV cannot be approved again, but may be rejected.
    page->setReviewed(QStringLiteral("cd-21"), true);
    // The lines below dereference the result of blockOf, so the test stops here if the block is
    // missing.
    ASSERT_NE(blockOf(page, "cd-21"), nullptr);
    EXPECT_FALSE(
        shownWidget<QPushButton>(blockOf(page, "cd-21"), QStringLiteral("contractor-document-approve"))->isEnabled());
    EXPECT_TRUE(
        shownWidget<QPushButton>(blockOf(page, "cd-21"), QStringLiteral("contractor-document-reject"))->isEnabled());
    // Ticks survive reloads.
    runTask(page->load());
    // cd-21 was ticked before the reload and cd-22 was not. Checking both shows that the ticks are
    // kept document by document, neither lost nor spread to the others.
    EXPECT_TRUE(
        shownWidget<QCheckBox>(blockOf(page, "cd-21"), QStringLiteral("contractor-document-reviewed"))->isChecked());
    EXPECT_FALSE(
        shownWidget<QCheckBox>(blockOf(page, "cd-22"), QStringLiteral("contractor-document-reviewed"))->isChecked());
    // Approving cd-23 still leaves required kinds without a valid document, so the notice stays on
    // the page.
    EXPECT_EQ(shownTexts(page, QStringLiteral("contractor-documents-missing")),
              QStringList{QStringLiteral("Faltan documentos obligatorios aprobados y vigentes.")});
}

// A name that hides its true ending behind a right-to-left override reads
// as it is in the review.
TEST_F(ContractorDocuments, HostileBidiControlsInADocumentNameAreNotShown) {
    // U+202E makes the text after it read from right to left, up to U+202C. A viewer that obeys
    // both would draw "dnifdp.exe" as "dniexe.pdf".
    const std::string hostile =
        (QStringLiteral("dni") + QChar(0x202E) + QStringLiteral("fdp.exe") + QChar(0x202C)).toStdString();
    // The rewrite must be in place before review() loads the page. Replies pass through it whether
    // or not they carry a document list, so it first checks the shape and leaves others as they
    // are.
    service.setReplyRewrite([hostile](Json& reply) {
        if (!reply.is_object() || !reply.contains("documents") || !reply["documents"].is_array()) return;
        for (Json& document : reply["documents"]) {
            if (document.contains("id") && document["id"] == "cd-23") document["filename"] = hostile;
        }
    });
    ContractorDocumentsPage* page = review(QStringLiteral("m-ctr2"));
    ASSERT_NE(blockOf(page, "cd-23"), nullptr);
    EXPECT_EQ(shownTexts(blockOf(page, "cd-23"), QStringLiteral("contractor-document-name")),
              QStringList{QStringLiteral("dnifdp.exe")});
}

TEST_F(ContractorDocuments, ActivationOnlyWhenReadyAndOnlyByTraffic) {
    ContractorDocumentsPage* page = review(QStringLiteral("m-ctr2"));
    ASSERT_FALSE(page->ready());
    EXPECT_FALSE(shownWidget<QPushButton>(page, QStringLiteral("contractor-documents-activate"))->isEnabled());
    // A page that is not ready returns from approve() without asking, which is why it can be run
    // to its end here, unlike the confirmed activation further down.
    runTask(page->approve());
    EXPECT_EQ(page->question(), nullptr);

    // The service refuses a forced activation, and any from outside traffic.
    const auto refusal = [&](KorvelanApi& client) {
        try {
            runTask(client.post(QStringLiteral("/contractors/review/m-ctr2/approve")));
        } catch (const KorvelanApiException& error) {
            return error.statusCode().value_or(0);
        }
        return 200;
    };
    // The traffic account gets as far as the check of the documents and meets 409. The driver and
    // the contractor are turned away with 403, whatever state the documents are in.
    EXPECT_EQ(refusal(*api), 409);
    EXPECT_EQ(refusal(*clientOf(QStringLiteral("m-drv1"))), 403);
    EXPECT_EQ(refusal(*clientOf(QStringLiteral("m-ctr2"))), 403);
    EXPECT_EQ(service.member(QStringLiteral("m-ctr2")).value("state", ""), "pending_review");

    // autonomo is approved in every kind: traffic activates after confirming.
    ContractorDocumentsPage* ready = review(QStringLiteral("m-ctr"));
    ASSERT_TRUE(ready->ready());
    // The page closes itself after a successful activation, so only a QPointer can tell that it is
    // gone; the plain pointer would be left dangling.
    QPointer<ContractorDocumentsPage> watched(ready);
    launch(ready->approve());
    ASSERT_TRUE(answer(QStringLiteral("contractor-activate-dialog"), QStringLiteral("-yes")));
    ASSERT_TRUE(spinUntil([&] { return !watched; }));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/contractors/review/m-ctr/approve")), 1);
}

TEST_F(ContractorDocuments, SilentReloadsOnlyOnTopAndInTheForeground) {
    ContractorDocumentsPage* page = open(QStringLiteral("m-ctr"));
    ASSERT_FALSE(page->loading());
    const char* list = "/contractors/documents";
    EXPECT_EQ(loads(list), 1);
    clock.advance(ContractorDocumentsPage::kReloadPeriod);
    // Waiting for loadRunning() to end matters as much as the count, since a reload that starts
    // during another one is skipped.
    ASSERT_TRUE(spinUntil([&] { return loads(list) == 2 && !page->loadRunning(); }));

    // Covered by another page: no reload; back on top it waits for the tick.
    auto* cover = new QWidget;
    navigator.push(cover);
    // Two whole periods pass while the page is covered, so at least one tick falls due and has to
    // be ignored.
    clock.advance(ContractorDocumentsPage::kReloadPeriod * 2);
    drainEvents();
    EXPECT_EQ(loads(list), 2);
    navigator.pop();
    drainEvents();
    EXPECT_EQ(loads(list), 2);

    // In the background nothing; on resume at once.
    lifecycle.setState(LifecycleState::Paused);
    clock.advance(ContractorDocumentsPage::kReloadPeriod * 2);
    drainEvents();
    EXPECT_EQ(loads(list), 2);
    lifecycle.setState(LifecycleState::Resumed);
    // The clock has not moved since the pause, so this third load comes from the resume itself.
    ASSERT_TRUE(spinUntil([&] { return loads(list) == 3 && !page->loadRunning(); }));

    // A load in flight makes another one skip, not wait.
    service.script("GET", QString::fromLatin1(list), FakeReply::stall());
    // This load hangs on the stalled reply, so it is launched. The second load() two lines on is
    // run to its end, which it could never reach if it waited for the first.
    launch(page->load());
    ASSERT_TRUE(service.waitForStalled(1));
    runTask(page->load());
    EXPECT_EQ(loads(list), 4);
    // The stalled request is let go before the test ends, so that no load is still waiting for a
    // reply during TearDown.
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return service.stalledCount() == 0; }));
}

}  // namespace
