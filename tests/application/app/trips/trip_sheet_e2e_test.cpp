// Opening trips and acting on them from the signed-in shell, end to end
// against the fake service: which entries each role gets on the action
// sheet for each status, the contractor's close with delivery notes, one
// request per activation, the cancel dialog and traffic's completion.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/components/gradient_button.h"
#include "application/components/placeholder_page.h"
#include "application/records/trip.h"
#include "platform/ui/enter_presses_buttons.h"
#include "tests/application/app/trips/trip_board_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The tests sign members in, run trip actions from the sheet or directly, and judge them by the
// widgets shown, the requests the fake service recorded and the trip it then stores. The fixture
// seeds trips without stops, because those lead to the action sheet, while a trip with stops leads
// to its own page. Actions are coroutines: launch starts one that will wait for an answer, runTask
// runs one to its end, and idle marks the point where a trip's action is over. Request counts that
// must not grow further are therefore compared after idle, not as soon as the first request
// arrives.
const char* const kStatuses[] = {"scheduled", "in_progress", "paused",      "open",
                                 "closed",    "cancelled",   "transferred", "in_depot"};

// A trip booked without stops, of `member` in `status`.
Json sheetTrip(const std::string& status, const char* member, const char* role) {
    // The id joins the member and the status, so m-drv2 and paused give x-m-drv2-paused. The tests
    // write such ids out by hand, so a change of this pattern has to reach them too.
    return Json{{"id", std::string("x-") + member + "-" + status},
                {"reference", "REF-" + status},
                {"status", status},
                {"origin", "Zaragoza"},
                {"destination", "Valencia"},
                {"assigned_member_id", member},
                {"assigned_member_role", role},
                {"closing_note", ""}};
}

// Adds to the board fixture the seeded trips, file dialogs with answers set by the test, and
// readers that turn what a sheet shows into one short string to compare.
class TripSheet : public ::testing::Test, public TripBoardFixture {
protected:
    void SetUp() override {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        // Eight statuses for two owners make sixteen trips; the member in the id keeps the two
        // trips of one status apart.
        for (const char* status : kStatuses) {
            service.trips().push_back(sheetTrip(status, "m-drv2", "driver"));
            service.trips().push_back(sheetTrip(status, "m-ctr", "contractor"));
        }
        // The fixture keeps its own pointer, so a test can set the answer and read how often a
        // dialog was opened after the program has been given the same object.
        dialogs = std::make_shared<AnsweringFileDialogs>();
        setFileDialogs(dialogs);
    }
    // Undoes the setting made in SetUp, so that one test's answers do not reach the next.
    void TearDown() override { setFileDialogs(nullptr); }

    // The sheet's entries from top to bottom, by the numbers of the trip
    // sheet's table: 4 the cargo controls, 5 the completion button, 7 to 14
    // the entries. Entry 4 is told in parts: 4n the paused notice, 4r
    // resume, the cancellation button as 4a (a driver asks), 4c (traffic
    // cancels) or 4k (traffic confirms), and the trailer button as 4t when
    // it changes the trailer or 4v when it only shows it.
    static QString shownEntries(TripActionSheet* sheet) {
        QStringList shown;
        const auto* cargo = sheet->findChild<CargoCancellationButton*>();
        // Visibility is asked relative to the sheet, so a widget hidden itself or inside a hidden
        // parent is left out. With the whole cargo block hidden, none of the entry 4 parts are
        // told.
        if (cargo && cargo->isVisibleTo(sheet)) {
            const auto visible = [&](QWidget* widget) { return widget && widget->isVisibleTo(sheet); };
            if (visible(cargo->pausedNotice())) shown << QStringLiteral("4n");
            if (visible(cargo->resumeButton())) shown << QStringLiteral("4r");
            if (visible(cargo->cancelButton())) {
                const QString text = cargo->cancelButton()->text();
                // The three labels are told apart by their Spanish text, which is why SetUp fixes
                // the language. An unknown label comes out as it is, so a failing comparison
                // prints it.
                shown << (text == QStringLiteral("Cancelar carga")          ? QStringLiteral("4a")
                          : text == QStringLiteral("Cancelar viaje")        ? QStringLiteral("4c")
                          : text == QStringLiteral("Confirmar cancelación") ? QStringLiteral("4k")
                                                                            : text);
            }
            if (visible(cargo->trailerButton()))
                shown << (cargo->trailerButton()->isEnabled() ? QStringLiteral("4t") : QStringLiteral("4v"));
            // Above every entry that follows it.
            const int bottom = cargo->mapTo(sheet, QPoint(0, cargo->height())).y();
            // Tops and bottoms are compared in the sheet's coordinates, as the widgets may have
            // different parents. With the cargo block ending at 120, a sheet-edit-trip button
            // starting at 100 adds "below:sheet-edit-trip", a word that no expected row contains,
            // so a wrong order fails the test.
            for (QWidget* widget : sheet->findChildren<QPushButton*>()) {
                if (widget->objectName().startsWith(QLatin1String("sheet-")) && widget->isVisibleTo(sheet) &&
                    widget->mapTo(sheet, QPoint(0, 0)).y() < bottom)
                    shown << QStringLiteral("below:") + widget->objectName();
            }
        }
        const QString rest = laterEntries(sheet);
        // Joining an empty part would leave a space at the end, and the string would no longer
        // equal a row such as "4v".
        if (!rest.isEmpty()) shown << rest;
        return shown.join(u' ');
    }
    // Reads the remaining entries by object name and orders them by their height on the sheet, so
    // the result checks the order as well as the presence. Edit at 300 and the entry below it at
    // 340 give "8 9"; were they swapped, it would be "9 8".
    static QString laterEntries(TripActionSheet* sheet) {
        // The numbers are kept as text because of 12b. A new sheet entry has to be added here, or
        // the strings will not mention it.
        static const std::map<QString, QString> numbers = {
            {"traffic-complete-button", "5"}, {"sheet-report-incident", "7"}, {"sheet-edit-trip", "8"},
            {"sheet-carta-de-porte", "9"},    {"sheet-invoice", "10"},        {"sheet-finish-unload", "11"},
            {"sheet-close-trip", "12"},       {"sheet-keep-open", "12b"},     {"sheet-cancel-trip", "13"},
            {"sheet-delivery-notes", "14"},
        };
        std::vector<std::pair<int, QString>> found;
        for (QWidget* widget : sheet->findChildren<QWidget*>()) {
            const auto number = numbers.find(widget->objectName());
            if (number == numbers.end() || !widget->isVisibleTo(sheet)) continue;
            found.emplace_back(widget->mapTo(sheet, QPoint(0, 0)).y(), number->second);
        }
        // Pairs sort by position first; the number decides between two widgets at the same height,
        // and it compares as text, so "10" would come before "9".
        std::sort(found.begin(), found.end());
        QStringList shown;
        for (const auto& entry : found) shown << entry.second;
        return shown.join(u' ');
    }

    // Rejecting the sheet lets the pending openTrip finish. The helper then waits until sheet() is
    // null as well, so the next opening does not find the old sheet. An ASSERT in here ends the
    // helper and not the calling test.
    void closeSheet(TripActionSheet* sheet, const QString& tripId) {
        sheet->reject();
        ASSERT_TRUE(idle(tripId));
        ASSERT_TRUE(spinUntil([&] {
            drainEvents();
            return actions().sheet() == nullptr;
        }));
    }

    // Lists the file names in the order the service got them, refused uploads included, so a note
    // sent twice appears twice. A request without a file part shows as "?" instead of being
    // dropped.
    QStringList uploadedNames(const QString& tripId) {
        QStringList names;
        for (const RecordedRequest& request :
             service.requestsTo("POST", QStringLiteral("/trips/") + tripId + QStringLiteral("/documents"))) {
            const MultipartPart* file = request.part("file");
            names << (file ? QString::fromUtf8(file->filename) : QStringLiteral("?"));
        }
        return names;
    }

    std::shared_ptr<AnsweringFileDialogs> dialogs;
};

}  // namespace

TEST_F(TripSheet, EachRoleSeesTheEntriesOfItsStatus) {
    struct Row {
        const char* status;
        const char* driver;
        const char* contractor;
        const char* traffic;
    };
    // A row reads from top to bottom of the sheet. For traffic on a paused trip, "4n 4r 4k 4t 5 8
    // 9 10" is the notice, resume, confirming the cancellation, a trailer that can be changed, the
    // completion button, then edit, carta de porte and invoice.
    const Row table[] = {
        {"scheduled", "4a 4v 7 9 11", "4a 4v 7 9 11", "4c 4t 5 8 9 10 13"},
        {"in_progress", "4a 4v 7 9 11", "4a 4v 7 9 11", "4c 4t 5 8 9 10 13"},
        {"paused", "4n 4v 7 9", "4n 4v 7 9", "4n 4r 4k 4t 5 8 9 10"},
        {"open", "4a 4v 7 9", "4a 4v 7 9 12 12b", "4t 5 9 10 13"},
        {"closed", "4v 7 9 10", "4v 7 9 10", "4v 9 10 14"},
        {"cancelled", "4v 7 9", "4v 7 9", "4v 5 9 10"},
        {"transferred", "4v 7 9 11", "4v 7 9 11", "4v 9 10 13"},
        {"in_depot", "4v 7 9 11", "4v 7 9 11", "4t 9 10 13"},
    };
    struct Viewer {
        const char* member;
        const char* owner;  // whose trips the viewer opens
        // A pointer to member picks the column of the table, so one loop serves the three viewers.
        const char* Row::*expected;
    };
    // Traffic is given the driver's trips here, which is why its column can hold entry 5; a
    // contractor's trip does not show that button to traffic.
    const Viewer viewers[] = {
        {"m-drv2", "m-drv2", &Row::driver},
        {"m-ctr", "m-ctr", &Row::contractor},
        {"m-disp", "m-drv2", &Row::traffic},
    };
    for (const Viewer& viewer : viewers) {
        open(QString::fromLatin1(viewer.member));
        ASSERT_TRUE(settled());
        for (const Row& row : table) {
            SCOPED_TRACE(std::string(viewer.member) + " " + row.status);
            const QString id = QStringLiteral("x-%1-%2").arg(QLatin1String(viewer.owner), QLatin1String(row.status));
            TripActionSheet* sheet = openSheet(storeTrip(id));
            ASSERT_NE(sheet, nullptr);
            // The dot binds tighter than the pointer-to-member operator, so this reads as the
            // row's column chosen by viewer.expected.
            EXPECT_EQ(shownEntries(sheet), QString::fromLatin1(row.*viewer.expected));
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-title"))->text(),
                      QStringLiteral("Viaje REF-") + QLatin1String(row.status));
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-route"))->text(),
                      QStringLiteral("Zaragoza → Valencia"));
            closeSheet(sheet, id);
        }
    }
    // Each opening read the trip's stops, and nothing was written.
    EXPECT_EQ(std::count_if(service.requests().begin(), service.requests().end(),
                            [](const RecordedRequest& request) {
                                // Posts to other paths are left out, as the claim is about trips
                                // alone.
                                return request.method == "POST" && request.path.startsWith(QLatin1String("/trips"));
                            }),
              0);
}

TEST_F(TripSheet, ATripWithoutStatusIsPlannedAndAnUnknownOneIsShownAsReceived) {
    open(QStringLiteral("m-drv2"));
    ASSERT_TRUE(settled());
    Json bare = sheetTrip("scheduled", "m-drv2", "driver");
    bare["id"] = "x-bare";
    // Taken out rather than set to an empty text, so the sheet has to cope with missing keys.
    bare.erase("status");
    bare.erase("reference");
    bare["closing_note"] = "Entregado en el muelle 3.";
    service.trips().push_back(bare);
    TripActionSheet* sheet = openSheet(bare);
    ASSERT_NE(sheet, nullptr);
    // The missing reference adds nothing after the word, so the title keeps its space at the end.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-title"))->text(), QStringLiteral("Viaje "));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-status"))->text(), QStringLiteral("Estado: Programado"));
    // The same entries as the scheduled row of the table for a driver: the missing status decides
    // the actions too, not just the label.
    EXPECT_EQ(shownEntries(sheet), QStringLiteral("4a 4v 7 9 11"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-closing-note"))->text(),
              QStringLiteral("Entregado en el muelle 3."));
    closeSheet(sheet, QStringLiteral("x-bare"));

    sheet = openSheet(storeTrip(QStringLiteral("x-m-drv2-transferred")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-status"))->text(), QStringLiteral("Estado: transferred"));
    // The seeded trip has an empty closing note, and then the label is not created at all, rather
    // than left blank.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheet-closing-note")), nullptr);
    closeSheet(sheet, QStringLiteral("x-m-drv2-transferred"));
}

TEST_F(TripSheet, OpeningChoosesTheStopsPageOrTheSheet) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // What the stops page is given is seen through an opener of the test's own.
    std::vector<TripPageRequest> opened;
    // These actions are separate from the shell's own. The four page openers stay unset, which is
    // accepted because openPage serves for all pages.
    TripActionsContext context;
    context.api = api.get();
    context.host = shell;
    context.navigator = navigator;
    context.role = [] { return QStringLiteral("driver"); };
    context.traffic = [] { return false; };
    context.shown = [] { return true; };
    context.showError = [this](const QString& text) { shell->showError(text); };
    // Keeps the request and ends at once, as if the page had been closed straight away, so runTask
    // can return.
    context.openPage = [&opened](TripPageRequest request) -> QCoro::Task<Json> {
        opened.push_back(std::move(request));
        co_return Json();
    };
    TripActions local(context);
    const auto stopReads = [&](const char* id) {
        return service.requestCount("GET", QStringLiteral("/trips/%1/stops").arg(QLatin1String(id)));
    };

    // No id: nothing at all.
    service.clearRequests();
    runTask(local.openTrip(Json{{"reference", "SIN-ID"}, {"status", "scheduled"}}));
    EXPECT_EQ(tripRequests(), 0);
    EXPECT_TRUE(opened.empty());

    // Stops carried: the stops page without a read and without stops handed on.
    Json carried = storeTrip(QStringLiteral("t-101"));
    carried["stops"] = Json::array({{{"id", "s-1"}, {"kind", "load"}}});
    runTask(local.openTrip(carried));
    EXPECT_EQ(stopReads("t-101"), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].page, TripPage::Stops);
    // The carried list saves the read and decides for the stops page, but the page is not given it
    // and has to get its stops itself.
    EXPECT_FALSE(opened[0].initialStops.has_value());

    // Stops read from the service: the page gets the list read.
    runTask(local.openTrip(storeTrip(QStringLiteral("t-102"))));
    EXPECT_EQ(stopReads("t-102"), 1);
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_TRUE(opened[1].initialStops.has_value());
    EXPECT_EQ(opened[1].initialStops->size(), 2u);
    EXPECT_EQ(records::trip::id(opened[1].trip), "t-102");

    // A failed read: its text, and neither page nor sheet.
    runTask(local.openTrip(Json{{"id", "t-gone"}}));
    // Still two from the steps before: the unknown id added no page.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(local.sheet(), nullptr);
    EXPECT_EQ(snackText(), QStringLiteral("Viaje no encontrado."));

    // Through the shell, a trip with stops opens its detail page.
    launch(actions().openTrip(storeTrip(QStringLiteral("t-103"))));
    // The shell is the first level and the trip's page the second. The action goes on while the
    // page is open, so the trip becomes idle after the pop below.
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->widgetOf(navigator->top())->objectName(), QStringLiteral("trip-stops-page"));
    EXPECT_EQ(actions().sheet(), nullptr);
    navigator->pop();
    ASSERT_TRUE(idle(QStringLiteral("t-103")));
}

// A context without its api, its navigator or one of its page openers is
// refused when built, as the shell is without its api: no action can end on
// a blank page.
TEST_F(TripSheet, TheActionsAndTheShellAreRefusedWithoutAnOpener) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // The same opener fills every slot, since these cases are about an opener being there and not
    // about what it does.
    const TripPageOpener page = [](TripPageRequest) -> QCoro::Task<Json> { co_return Json(); };
    struct Case {
        const char* missing;
        std::function<void(TripActionsContext&)> drop;
        bool refused;
    };
    // The first case drops nothing and must be accepted. It shows that the starting context is
    // complete, so each refusal comes from the one thing taken away.
    const Case cases[] = {
        {"nothing", [](TripActionsContext&) {}, false},
        {"api", [](TripActionsContext& c) { c.api = nullptr; }, true},
        {"navigator", [](TripActionsContext& c) { c.navigator = nullptr; }, true},
        {"delivery notes", [](TripActionsContext& c) { c.pages.deliveryNotes = nullptr; }, true},
        {"consignment note", [](TripActionsContext& c) { c.pages.consignmentNote = nullptr; }, true},
        {"incident report", [](TripActionsContext& c) { c.pages.incidentReport = nullptr; }, true},
        {"trip incidents", [](TripActionsContext& c) { c.pages.tripIncidents = nullptr; }, true},
        // A host that opens every page itself needs no page openers.
        {"every opener, with one for all pages",
         [page](TripActionsContext& c) {
             c.pages = {};
             c.openPage = page;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // Built anew for each case, so what one case drops does not carry over to the next.
        TripActionsContext context;
        context.api = api.get();
        context.navigator = navigator;
        context.pages = {page, page, page, page};
        c.drop(context);
        // The braces are needed: as a statement, TripActions(context) would declare a variable
        // named context instead of building from the one above.
        if (c.refused) EXPECT_THROW(TripActions{context}, std::invalid_argument);
        else EXPECT_NO_THROW(TripActions{context});
    }
    EXPECT_THROW(AuthenticatedShell(ShellInputs{}, navigator, nullptr), std::invalid_argument);
}

TEST_F(TripSheet, TrafficOpensATripsIncidentsFromItsStopsPageAndTheBadgeIsReadAgain) {
    for (const char* member : {"m-disp", "m-drv1"}) {
        SCOPED_TRACE(member);
        const bool traffic = QLatin1String(member) == QLatin1String("m-disp");
        open(QString::fromLatin1(member));
        ASSERT_TRUE(settled());
        launch(actions().openTrip(storeTrip(QStringLiteral("t-101"))));
        TripStopsPage* page = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            // The cast gives null while another page is on top, so the wait goes on until the
            // stops page is there, has its trip and has finished loading.
            page = qobject_cast<TripStopsPage*>(navigator->widgetOf(navigator->top()));
            return page && page->controller().trip() && !page->controller().loading();
        }));
        drainEvents();
        auto* incidents = page->findChild<QAbstractButton*>(QStringLiteral("trip-incidents"));
        // For the driver the button may be missing or hidden, both count as not offered; for
        // traffic it must exist and be visible.
        ASSERT_EQ(incidents && incidents->isVisibleTo(page), traffic);
        if (traffic) {
            // Counted before the click, so that a read caused by coming back from the incidents
            // stands out from the earlier ones.
            const int badgeReads = service.requestCount("GET", QStringLiteral("/activity-counts"));
            incidents->click();
            // The trip's incident centre, listing that trip's incidents only.
            QWidget* shown = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                shown = navigator->widgetOf(navigator->top());
                return shown && shown->objectName() == QLatin1String("incident-center-page");
            }));
            EXPECT_TRUE(service.requestCount("GET", QStringLiteral("/incidents")) >= 1 ||
                        spinUntil([&] { return service.requestCount("GET", QStringLiteral("/incidents")) >= 1; }));
            navigator->pop();
            EXPECT_TRUE(spinUntil([&] {
                return service.requestCount("GET", QStringLiteral("/activity-counts")) > badgeReads;
            })) << "the unseen incidents are counted again";
        }
        // Both members meet here again: traffic has popped the incidents and the driver never left
        // the page. Popping it ends the pending openTrip.
        ASSERT_TRUE(spinUntil([&] { return navigator->top() && navigator->widgetOf(navigator->top()) == page; }));
        navigator->pop();
        ASSERT_TRUE(idle(QStringLiteral("t-101")));
    }
}

TEST_F(TripSheet, ADoubleClickSendsOneRequest) {
    open(QStringLiteral("m-drv2"));
    ASSERT_TRUE(settled());
    const QString events = QStringLiteral("/trips/t-206/events");

    TripActionSheet* sheet = openSheet(storeTrip(QStringLiteral("t-206")));
    ASSERT_NE(sheet, nullptr);
    auto* finish = qobject_cast<GradientButton*>(sheet->entryButton(TripSheetEntry::FinishUnload));
    ASSERT_NE(finish, nullptr);
    finish->click();
    // No events run between the two clicks, so the second one comes before any answer to the
    // first.
    finish->click();
    // Waits for at least one request and then for the action's end before comparing with one.
    // Waiting for exactly one could succeed just before a second request arrived.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", events) >= 1; }));
    ASSERT_TRUE(idle(QStringLiteral("t-206")));
    EXPECT_EQ(service.requestCount("POST", events), 1);
    const RecordedRequest* sent = service.lastRequest("POST", events);
    ASSERT_TRUE(sent && sent->json);
    EXPECT_EQ(*sent->json, (Json{{"event", "finish_unload"}}));
    EXPECT_EQ(records::trip::status(storeTrip(QStringLiteral("t-206"))), "open");
    EXPECT_EQ(shell->state().section(), QStringLiteral("home")) << "a driver stays where they were";

    // Two activations of the action itself, as two quick taps would give.
    launch(actions().finishUnload(QStringLiteral("x-m-drv2-scheduled")));
    launch(actions().finishUnload(QStringLiteral("x-m-drv2-scheduled")));
    ASSERT_TRUE(idle(QStringLiteral("x-m-drv2-scheduled")));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/x-m-drv2-scheduled/events")), 1);

    // And two taps on a trip card open one sheet.
    service.clearRequests();
    launch(actions().openTrip(storeTrip(QStringLiteral("x-m-drv2-paused"))));
    launch(actions().openTrip(storeTrip(QStringLiteral("x-m-drv2-paused"))));
    ASSERT_TRUE(spinUntil([&] { return actions().sheet() && actions().sheet()->isVisible(); }));
    // The second opening is dropped before it reads the stops, not merely before it shows a sheet.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/x-m-drv2-paused/stops")), 1);
    closeSheet(actions().sheet(), QStringLiteral("x-m-drv2-paused"));
}

// The counterpart of the driver's unloading: the trip becomes open in the same way, but the driver
// stays on the home section while the contractor is taken to the profile.
TEST_F(TripSheet, AContractorsUnloadingLeadsToTheProfile) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    TripActionSheet* sheet = openSheet(storeTrip(QStringLiteral("t-304")));
    ASSERT_NE(sheet, nullptr);
    qobject_cast<GradientButton*>(sheet->entryButton(TripSheetEntry::FinishUnload))->click();
    ASSERT_TRUE(spinUntil([&] { return shell->state().section() == QLatin1String("profile"); }));
    EXPECT_EQ(records::trip::status(storeTrip(QStringLiteral("t-304"))), "open");
}

TEST_F(TripSheet, AContractorClosesWithNotesUploadedInOrderAndARetrySkipsWhatWasAccepted) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    const QString trip = QStringLiteral("t-305");
    dialogs->answer = QList<DialogFile>{{QStringLiteral("a.pdf"), 5, QByteArray("nota1"), {}},
                                        {QStringLiteral("b.jpg"), 5, QByteArray("nota2"), {}},
                                        {QStringLiteral("c.png"), 5, QByteArray("nota3"), {}}};
    // The second note fails once.
    service.scriptWhen(
        "POST",
        [](const RecordedRequest& request) {
            // Matched by file name and not by position, so the first and third notes get the
            // service's normal answer whatever order they come in.
            const MultipartPart* file = request.part("file");
            return request.path == QLatin1String("/trips/t-305/documents") && file && file->filename == "b.jpg";
        },
        FakeReply::error(422, QStringLiteral("No se pudo leer el documento.")));

    // Chosen by clicks, then by Enter on the focused choice, as the program
    // presses a focused button.
    EnterPressesButtons::install();
    // Enter acts on the focused button, so the focus is set first for that way. The lambda returns
    // nothing because ASSERT needs a void function.
    const auto choose = [](QAbstractButton* choice, bool byEnter) {
        ASSERT_NE(choice, nullptr);
        if (byEnter) choice->setFocus();
        ASSERT_NO_FATAL_FAILURE(answerDialog(choice, byEnter, choice));
    };
    // One full attempt: open the sheet, press close, wait for the chooser, pick files, wait for
    // the end. The entries checked on the way also show, on the second attempt, that the failed
    // first one left the trip open.
    const auto closeFromSheet = [&](bool byEnter) {
        TripActionSheet* sheet = openSheet(storeTrip(trip));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(shownEntries(sheet), QStringLiteral("4a 4v 7 9 12 12b"));
        ASSERT_NO_FATAL_FAILURE(
            choose(qobject_cast<QAbstractButton*>(sheet->entryButton(TripSheetEntry::CloseTrip)), byEnter));
        QDialog* chooser = nullptr;
        // The predicate stores the dialog as it looks for it, so the pointer is set once the wait
        // succeeds.
        ASSERT_TRUE(spinUntil([&] { return (chooser = shownDialog(QStringLiteral("albaran-sheet"))); }));
        ASSERT_NO_FATAL_FAILURE(choose(chooser->findChild<QPushButton*>(QStringLiteral("albaran-files")), byEnter));
        ASSERT_TRUE(idle(trip));
    };

    closeFromSheet(false);
    // Uploading stops at the first refusal: a.pdf was taken, b.jpg refused, c.png not tried, and
    // so no close is sent.
    EXPECT_EQ(uploadedNames(trip), QStringList({"a.pdf", "b.jpg"}));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-305/close")), 0);
    EXPECT_EQ(snackText(), QStringLiteral("No se pudo leer el documento."));
    EXPECT_EQ(records::trip::status(storeTrip(trip)), "open");
    // An accepted note is remembered by a digest of its content, not by its name, and the refused
    // note is not among them.
    EXPECT_EQ(actions().acceptedNotes(trip), std::set<QByteArray>({TripActions::noteDigest("nota1")}));

    // The first upload carried the file as chosen.
    const std::vector<RecordedRequest> uploads = service.requestsTo("POST", QStringLiteral("/trips/t-305/documents"));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].part("file")->contentType, QByteArray("application/pdf"));
    EXPECT_EQ(uploads[0].part("file")->body, QByteArray("nota1"));
    EXPECT_EQ(uploads[1].part("file")->contentType, QByteArray("image/jpeg"));

    // Retried with the same choice: the accepted note is not sent again.
    shell->snackBar()->hide();
    closeFromSheet(true);
    // The list covers both attempts: a.pdf and b.jpg from the first, then b.jpg again and c.png
    // from the second. A second a.pdf would mean that the accepted note was not recognised.
    EXPECT_EQ(uploadedNames(trip), QStringList({"a.pdf", "b.jpg", "b.jpg", "c.png"}));
    const std::vector<RecordedRequest> all = service.requests();
    const auto closing = std::find_if(all.begin(), all.end(), [](const RecordedRequest& r) {
        return r.method == "POST" && r.path == QLatin1String("/trips/t-305/close");
    });
    ASSERT_NE(closing, all.end());
    EXPECT_EQ(closing->json, Json::object());
    // Searched from the end to find the last upload; if that one came before the close, so did the
    // others.
    const auto lastUpload = std::find_if(all.rbegin(), all.rend(), [](const RecordedRequest& r) {
        return r.path == QLatin1String("/trips/t-305/documents");
    });
    EXPECT_LT(lastUpload->sequence, closing->sequence) << "the close goes after every upload";
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-305/close")), 1);
    ASSERT_TRUE(spinUntil([&] { return snackText() == QStringLiteral("Viaje cerrado y albaranes enviados."); }));
    EXPECT_EQ(records::trip::status(storeTrip(trip)), "closed");
    // Once the trip is closed the remembered digests are dropped; they serve a retry of the same
    // trip and nothing later.
    EXPECT_TRUE(actions().acceptedNotes(trip).empty());
}

TEST_F(TripSheet, ClosingSendsNothingWithoutNotesOrForAnotherRole) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    // The chooser backed out of.
    dialogs->answer = std::nullopt;
    service.clearRequests();
    launch(actions().closeTrip(QStringLiteral("t-305")));
    QDialog* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (chooser = shownDialog(QStringLiteral("albaran-sheet"))); }));
    chooser->findChild<QPushButton*>(QStringLiteral("albaran-files"))->click();
    ASSERT_TRUE(idle(QStringLiteral("t-305")));
    // The dialog was really opened, so the missing requests below come from backing out and not
    // from a chooser that did nothing.
    EXPECT_EQ(dialogs->opened, 1);
    EXPECT_EQ(tripRequests(), 0);

    for (const char* member : {"m-drv2", "m-disp"}) {
        SCOPED_TRACE(member);
        open(QString::fromLatin1(member));
        ASSERT_TRUE(settled());
        service.clearRequests();
        // Called directly, since the sheets of these roles have no close entry to press. runTask
        // can wait for the end because no chooser appears to hold the action up.
        runTask(actions().closeTrip(QStringLiteral("t-305")));
        drainEvents();
        EXPECT_EQ(shownDialog(QStringLiteral("albaran-sheet")), nullptr);
        EXPECT_EQ(tripRequests(), 0);
    }
}

TEST_F(TripSheet, TheCancelDialogSendsOnlyAConfirmedReason) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QString trip = QStringLiteral("x-m-drv2-scheduled");
    const QString path = QStringLiteral("/trips/x-m-drv2-scheduled/cancel");
    // Goes through the whole way for each answer: a fresh sheet, its cancel entry, the visible
    // dialog, the answer, then the end of the action. Counts read after it are therefore final.
    const auto ask = [&](const std::function<void(QDialog*)>& answer) {
        TripActionSheet* sheet = openSheet(storeTrip(trip));
        ASSERT_NE(sheet, nullptr);
        qobject_cast<GradientButton*>(sheet->entryButton(TripSheetEntry::CancelTrip))->click();
        ASSERT_TRUE(spinUntil([&] { return actions().cancelDialog() && actions().cancelDialog()->isVisible(); }));
        QDialog* dialog = actions().cancelDialog();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Cancelar viaje"));
        answer(dialog);
        ASSERT_TRUE(idle(trip));
    };

    ask([](QDialog* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("cancel-trip-back"))->click(); });
    // Closing the dialog any other way ends in reject, and must count as going back just like the
    // button.
    ask([](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(service.requestCount("POST", path), 0);

    // An empty reason goes to the service, which refuses it.
    ask([](QDialog* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("cancel-trip-confirm"))->click(); });
    // The dialog does not hold an empty reason back, and the trip stays as it was, so the
    // following calls find the cancel entry again.
    EXPECT_EQ(service.requestCount("POST", path), 1);
    EXPECT_EQ(snackText(), QStringLiteral("Motivo obligatorio"));
    // Enter in the reason confirms as well.
    ask([](QDialog* dialog) { answerDialog(dialog, true); });
    EXPECT_EQ(service.requestCount("POST", path), 2);

    ask([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("cancel-trip-reason"))
            ->setText(QStringLiteral("  Cliente anuló "));
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("cancel-trip-confirm"));
        confirm->click();
        confirm->click();
    });
    // Two requests with an empty reason came before, so three means that the double click added
    // one. The spaces around the reason are gone from what was sent.
    EXPECT_EQ(service.requestCount("POST", path), 3);
    EXPECT_EQ(service.lastRequest("POST", path)->json, (Json{{"note", "Cliente anuló"}}));
    EXPECT_EQ(records::trip::status(storeTrip(trip)), "cancelled");
}

TEST_F(TripSheet, TrafficCompletesADriversTripWithAReason) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QString trip = QStringLiteral("x-m-drv2-in_progress");
    const QString path = QStringLiteral("/trips/x-m-drv2-in_progress/complete-by-traffic");
    TripActionSheet* sheet = openSheet(storeTrip(trip));
    ASSERT_NE(sheet, nullptr);
    auto* complete = sheet->findChild<TrafficCompleteButton*>();
    ASSERT_NE(complete, nullptr);
    // Opens the dialog, checks that it is the single one and returns it. It uses EXPECT
    // throughout, because ASSERT cannot be used in a function that returns a value.
    const auto openDialog = [&] {
        complete->button()->click();
        EXPECT_TRUE(spinUntil([&] { return complete->dialog() && complete->dialog()->isVisible(); }));
        // No spinner under the question; a second press opens no other one.
        EXPECT_FALSE(complete->busy());
        QDialog* first = complete->dialog();
        // Goes past the button, which could be blocked by the dialog, and asks the action itself
        // for a second question.
        launch(complete->complete());
        drainEvents();
        EXPECT_EQ(complete->dialog(), first);
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Adds one for each visible dialog of that name among the program's windows, so a
            // second one would be found even if dialog() did not know of it.
            shown += widget->objectName() == QLatin1String("traffic-complete-dialog") && widget->isVisible();
        }
        EXPECT_EQ(shown, 1);
        return complete->dialog();
    };

    // Cancelled: nothing sent, the button back as it was.
    QDialog* dialog = openDialog();
    dialog->findChild<QPushButton*>(QStringLiteral("traffic-complete-cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return !complete->busy() && !complete->asking(); }));
    EXPECT_TRUE(complete->button()->isEnabled());
    EXPECT_EQ(service.requestCount("POST", path), 0);

    // Reasons shorter than three characters once trimmed stay in the dialog.
    dialog = openDialog();
    // Looked up again after the second opening, as the fields belong to the dialog now shown.
    auto* reason = dialog->findChild<QPlainTextEdit*>(QStringLiteral("traffic-complete-reason"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("traffic-complete-error"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("traffic-complete-confirm"));
    // The padded value has six characters as typed but two once trimmed, so it tells a check of
    // the trimmed text from a check of the typed one.
    for (const char* typed : {"ab", "  ab  ", ""}) {
        SCOPED_TRACE(typed);
        reason->setPlainText(QString::fromUtf8(typed));
        confirm->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), QStringLiteral("Indica un motivo"));
    }
    EXPECT_EQ(service.requestCount("POST", path), 0);
    reason->setPlainText(QString(2500, u'x'));
    // Longer text is cut in the field itself. The comparison says something as long as the limit
    // stays below the 2500 characters typed.
    EXPECT_EQ(reason->toPlainText().size(), TrafficCompleteButton::kMaxReasonLength);
    // Three characters remain after trimming, the shortest reason that is accepted.
    reason->setPlainText(QStringLiteral("  abc "));
    confirm->click();

    // Sent trimmed; the sheet closes and the day reloads.
    ASSERT_TRUE(spinUntil([&] { return !actions().sheet() || !actions().sheet()->isVisible(); }));
    ASSERT_TRUE(idle(trip));
    EXPECT_EQ(service.lastRequest("POST", path)->json, (Json{{"note", "abc"}}));
    EXPECT_EQ(records::trip::status(storeTrip(trip)), "closed");
    // The reason given by traffic becomes the trip's closing note.
    EXPECT_EQ(records::trip::closingNote(storeTrip(trip)), "abc");
}

TEST_F(TripSheet, TheCompletionIsConfirmedByEnterAfterItsReason) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QString trip = QStringLiteral("x-m-drv2-in_progress");
    const QString path = QStringLiteral("/trips/x-m-drv2-in_progress/complete-by-traffic");
    TripActionSheet* sheet = openSheet(storeTrip(trip));
    ASSERT_NE(sheet, nullptr);
    auto* complete = sheet->findChild<TrafficCompleteButton*>();
    ASSERT_NE(complete, nullptr);
    complete->button()->click();
    // A QPointer turns null when its dialog is deleted, and this one is used again after waits
    // that run events.
    QPointer<QDialog> dialog;
    ASSERT_TRUE(spinUntil([&] { return (dialog = complete->dialog()) && dialog->isVisible(); }));
    // Without an active window no field has the keyboard focus, and both the focus check and the
    // keys typed below depend on it.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* reason = dialog->findChild<QPlainTextEdit*>(QStringLiteral("traffic-complete-reason"));
    ASSERT_TRUE(reason->hasFocus());
    QTest::keyClicks(reason, QStringLiteral("Descargado"));
    // Enter in the reason breaks the line; Tab leaves it for the button.
    QTest::keyClick(reason, Qt::Key_Return);
    QTest::keyClicks(reason, QStringLiteral("en destino"));
    QTest::keyClick(reason, Qt::Key_Tab);
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, true));
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", path) == 1; }));
    ASSERT_TRUE(idle(trip));
    // The line break arrives within the note, so Return did not send the dialog early, unlike in
    // the one-line reason of the cancel dialog.
    EXPECT_EQ(service.lastRequest("POST", path)->json, (Json{{"note", "Descargado\nen destino"}}));
}

TEST_F(TripSheet, ARefusedCompletionIsShownAndTheButtonComesBack) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QString trip = QStringLiteral("x-m-drv2-paused");
    TripActionSheet* sheet = openSheet(storeTrip(trip));
    ASSERT_NE(sheet, nullptr);
    // Someone else closed it meanwhile.
    for (Json& stored : service.trips()) {
        if (stored.value("id", "") == trip.toStdString()) stored["status"] = "closed";
    }
    auto* complete = sheet->findChild<TrafficCompleteButton*>();
    ASSERT_NE(complete, nullptr);
    complete->button()->click();
    ASSERT_TRUE(spinUntil([&] { return complete->dialog() && complete->dialog()->isVisible(); }));
    complete->dialog()->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("Descargado por otro conductor"));
    complete->dialog()->findChild<QPushButton*>(QStringLiteral("traffic-complete-confirm"))->click();
    ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("El viaje ya no admite esta acción."));
    // The error text can appear before the button has finished, so the end of the work is awaited
    // before the button is checked.
    ASSERT_TRUE(spinUntil([&] { return !complete->busy(); }));
    EXPECT_TRUE(complete->button()->isEnabled());
    EXPECT_EQ(actions().sheet(), sheet) << "the sheet stays open";
    closeSheet(sheet, trip);
}

TEST_F(TripSheet, TheCompletionButtonIsForTrafficOnADriversUnfinishedTrip) {
    struct Case {
        const char* status;
        const char* role;
        bool traffic;
        bool shown;
    };
    // The first eight rows hold the role fixed and go through the statuses, the next two change
    // the role, and the last takes traffic away. The statuses shown here are the ones with entry 5
    // in the traffic column of the sheet's table.
    const Case cases[] = {
        {"scheduled", "driver", true, true},        {"in_progress", "driver", true, true},
        {"paused", "driver", true, true},           {"open", "driver", true, true},
        {"cancelled", "driver", true, true},        {"closed", "driver", true, false},
        {"transferred", "driver", true, false},     {"in_depot", "driver", true, false},
        {"in_progress", "contractor", true, false}, {"in_progress", "dispatcher", true, false},
        {"in_progress", "driver", false, false},
    };
    open(QStringLiteral("m-disp"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.role + (c.traffic ? " traffic" : ""));
        // The member stays m-drv2 while the role varies, so it is the role written in the trip
        // that decides.
        const Json trip = sheetTrip(c.status, "m-drv2", c.role);
        // The rule is checked on its own and again on a built widget below, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(TrafficCompleteButton::shows(trip, c.traffic), c.shown);
        // Lives for one case and takes the button with it, as a Qt parent deletes its children.
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* button = new TrafficCompleteButton(*api, trip, c.traffic, {}, {});
        column->addWidget(button);
        host.show();
        drainEvents();
        EXPECT_EQ(button->isVisible(), c.shown);
        // Where it does not apply it takes no room at all.
        if (c.shown) {
            EXPECT_EQ(button->button()->text(), QStringLiteral("Marcar viaje completado"));
        } else {
            // A maximum size of zero keeps the layout from giving the widget any space.
            EXPECT_EQ(button->maximumSize(), QSize(0, 0));
        }
    }
}
