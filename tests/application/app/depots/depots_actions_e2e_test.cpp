// The depots page's actions of traffic users against the fake service over
// HTTPS: the bodies of its buttons, the withdrawal with its undo by the
// manual clock, the correction's checks, an assignment refused as stale and
// sent again after a refresh, a dock trailer linked through the planner, and
// pin rights withdrawn meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>

#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/parking_position.h"
#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trips/planner/address_field.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/gradient_button.h"
#include "application/components/placeholder_page.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_deposit_members.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// GoogleTest makes a new fixture for each test, so request counts, the clock and the route stack
// all start afresh. The pages get pointers to the clock, the lifecycle and the navigator, so
// TearDown has to remove them while these members still exist.
class DepotActions : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override { addDepotMembers(service); }
    // Dialogs are marked with deleteLater and not deleted on the spot: deleting one could take a
    // child dialog with it that is still ahead in the list being walked. The marks take effect
    // when events are processed, so the drain comes last, after the routes are popped.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    // The pages take the client by reference, so each test keeps this pointer in a local of its
    // own while it works with them.
    std::shared_ptr<KorvelanApi> traffic() { return clientOf(QStringLiteral("m-disp")); }

    // Returns a page whose rows can be read at once, because it waits for the first load to end.
    // The wait is an EXPECT since ASSERT cannot be used in a function that returns a value; a load
    // that never ends is reported and the page is returned all the same.
    DepositsPage* parking(KorvelanApi& api, const QString& key) {
        DepositsPageOptions options;
        options.parkingKey = key;
        // Stands in for opening a trip: it stores what the page hands over and ends at once, so
        // the tests can check the trip without another page on the stack.
        options.openTrip = [this](Json trip) -> QCoro::Task<> {
            openedTrips.push_back(std::move(trip));
            co_return;
        };
        // With the manual clock the undo offer and the periodic refresh move on only when a test
        // advances it, not with real time.
        auto* page = new DepositsPage(api, &navigator, std::move(options), {&lifecycle, &clock});
        page->resize(520, 900);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->firstLoad() && !page->busy(); }));
        return page;
    }

    // Picks a driver by emitting the list's own click signal, found by the member id in the item's
    // user data and not by its text. The failures in here end only this helper, and the calling
    // test runs on to its next check. It returns right after the signal, so the list is not
    // touched again once the choice has been handled.
    void chooseMember(const QString& memberId) {
        QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
        ASSERT_NE(sheet, nullptr);
        auto* list = sheet->findChild<QListWidget*>(QStringLiteral("coupling-members"));
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() == memberId) {
                emit list->itemClicked(list->item(i));
                return;
            }
        }
        FAIL() << "no member " << memberId.toStdString();
    }

    // Counts from the start of the test, so the first send of a path gives 1 and a refused one
    // leaves 0.
    int posts(const QString& path) { return service.requestCount("POST", path); }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    std::vector<Json> openedTrips;
};

}  // namespace

TEST_F(DepotActions, WithdrawingAnEmptyTrailerOffersUndoForEightSeconds) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    // A copy, still usable after the row has left the page's list; the id and the comparison
    // further down depend on that.
    const Json trailer = rowOf(page, "R-4111-VAC");
    const QString id = QString::fromStdString(trailer["id"].get<std::string>());
    launch(page->correct(trailer));
    auto* correction = topOf<InventoryCorrectionPage>(navigator);
    ASSERT_NE(correction, nullptr);
    // An empty trailer is withdrawn through its own remove path with nothing but a reason, unlike
    // the loaded one in the next test, which sends a mode and a version.
    EXPECT_TRUE(correction->emptyEntry());
    correction->reasonField()->setPlainText(QStringLiteral("  Vendido a otra empresa "));
    launch(correction->apply());
    // Waits for both: the offer shows that the withdrawal was accepted, and the idle page that its
    // rows may be compared.
    ASSERT_TRUE(spinUntil([&] { return page->undoOffered() && !page->busy(); }));
    // The reason goes out without the blanks typed around it.
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/empty-trailers/") + id + "/remove")->json,
              (Json{{"reason", "Vendido a otra empresa"}}));
    bool listed = false;
    for (const Json& r : page->rows()) listed = listed || r["id"] == trailer["id"];
    EXPECT_FALSE(listed);

    // Stops one second short of the limit, at 7 s, where the offer must still stand.
    clock.advance(DepositsPage::kUndoTime - std::chrono::seconds(1));
    ASSERT_TRUE(page->undoOffered());
    // Taken just before the undo, so that exactly one more read can be put down to it.
    const int reads = service.requestCount("GET", QStringLiteral("/deposits"));
    launch(page->undo());
    ASSERT_TRUE(spinUntil(
        [&] { return service.requestCount("GET", QStringLiteral("/deposits")) == reads + 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/empty-trailers/") + id + "/restore")->json, Json::object());
    // The row is looked up again by its plate, since the restored trailer comes back with the
    // reload and not from the old copy.
    EXPECT_EQ(rowOf(page, "R-4111-VAC")["state"], "available");

    // Withdrawn again and left alone: the offer goes after 8 s.
    launch(page->correct(rowOf(page, "R-4111-VAC")));
    // The first correction page has closed, so the pointer is fetched anew.
    correction = topOf<InventoryCorrectionPage>(navigator);
    correction->reasonField()->setPlainText(QStringLiteral("Vendido"));
    launch(correction->apply());
    ASSERT_TRUE(spinUntil([&] { return page->undoOffered(); }));
    // Advances the full time in one step: at exactly 8 s the offer is already gone. The 7 s spent
    // on the first offer do not count against this one, as the wait above has just seen it
    // standing.
    clock.advance(DepositsPage::kUndoTime);
    EXPECT_FALSE(page->undoOffered());
}

TEST_F(DepotActions, CorrectionOfAnAssignedTrailerNeedsTheTick) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    const Json trailer = rowOf(page, "R-4102-LGZ");
    launch(page->correct(trailer));
    auto* correction = topOf<InventoryCorrectionPage>(navigator);
    ASSERT_NE(correction, nullptr);
    // Asserted before use because the box is reached through a pointer, and the steps below tick
    // it.
    ASSERT_NE(correction->cancelPickupBox(), nullptr);
    const QString refusal =
        QStringLiteral("Explica el motivo y confirma la cancelación de recogida si estaba asignada.");
    // Two letters are left once the blanks are trimmed, which is too short, and the box is not
    // ticked either. The next attempt mends only the reason, so the same refusal then comes from
    // the missing tick alone.
    correction->reasonField()->setPlainText(QStringLiteral(" ab "));
    launch(correction->apply());
    EXPECT_EQ(correction->error(), refusal);
    correction->reasonField()->setPlainText(QStringLiteral("Se descargó en el parking"));
    launch(correction->apply());
    EXPECT_EQ(correction->error(), refusal);
    const QString path = QStringLiteral("/deposits/") + QString::fromStdString(trailer["id"].get<std::string>()) +
                         "/inventory-correction";
    // Both refusals are local: neither attempt reached the service.
    EXPECT_EQ(posts(path), 0);
    correction->setMode(QStringLiteral("empty_here"));
    correction->cancelPickupBox()->setChecked(true);
    launch(correction->apply());
    ASSERT_TRUE(spinUntil([&] { return posts(path) == 1 && !page->busy(); }));
    // The version is not typed anywhere: it comes with the row, so the service can tell if the
    // assignment changed since the page read it.
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"reason", "Se descargó en el parking"},
                                                              {"mode", "empty_here"},
                                                              {"cancel_pickup", true},
                                                              {"expected_assignment_version", 3}}));
    // Looks the row up anew on each turn, because the new load state arrives with the page's
    // reload and not through the copy taken at the start.
    ASSERT_TRUE(spinUntil([&] { return rowOf(page, "R-4102-LGZ")["load_state"] == "empty"; }));
    EXPECT_FALSE(page->undoOffered());  // a loaded trailer's correction has no undo
}

TEST_F(DepotActions, StaleAssignmentIsRefusedThenSentWithTheNewVersion) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-16"));
    const Json trailer = rowOf(page, "R-4202-VTS");
    const QString path =
        QStringLiteral("/deposits/") + QString::fromStdString(trailer["id"].get<std::string>()) + "/assign";
    launch(page->assign(trailer));
    auto* assign = topOf<DepositAssignPage>(navigator);
    ASSERT_NE(assign, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !assign->loading(); }));
    // The lines are gathered into a list and tested by content, so the order of the people does
    // not matter here. Each pairs a plate with what keeps the person from a trip, or says that a
    // trip can be received.
    QStringList lines;
    for (QLabel* label : assign->findChildren<QLabel*>(QStringLiteral("assign-person-line"))) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("3456 DFG · Ausente hoy")));
    EXPECT_TRUE(lines.contains(QStringLiteral("7890 HJK · No disponible")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2468 LMN · No disponible")));
    EXPECT_TRUE(lines.contains(QStringLiteral("1234 KLM · Puede recibir viaje")));

    // Someone else changes the driver meanwhile.
    runTask(api->post(path, Json{{"member_id", "m-ctr"}, {"expected_version", 2}}));
    // The POST above went past the page and raised the assignment from version 2 to 3, while the
    // page still holds 2. Its next send must therefore be refused.
    const Json driver = service.member(QStringLiteral("m-drv1"));
    launch(assign->choose(driver));
    QDialog* question = shownDialog(QStringLiteral("assign-confirmation"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton*>(QStringLiteral("dialog-yes"))->click();
    // The error appears only after the answer to the send, so the wait covers the whole round
    // trip.
    ASSERT_TRUE(spinUntil([&] { return assign->error().has_value() && !assign->busy(); }));
    EXPECT_EQ(*assign->error(), QStringLiteral("La asignación ha cambiado. Actualiza e inténtalo de nuevo."));
    // The refused request carried the version the page had read, 2. Had it fetched a newer one
    // silently, the other user's change would have been overwritten without a word.
    EXPECT_EQ(service.lastRequest("POST", path)->json->at("expected_version"), 2);

    // Reading again is what brings version 3 to the page; the second confirmation at the end sends
    // it.
    launch(assign->load());
    ASSERT_TRUE(spinUntil([&] { return assign->deposit()["assignment_version"] == 3; }));
    // The person now assigned carries the tick, every other one an arrow.
    const auto shownWith = [assign](const QString& mark) {
        // Gives the names of the people shown with a certain mark. The search hides people and
        // does not remove them, so findChildren still returns the filtered ones and visibility has
        // to be asked for. It is asked relative to the page, which works whether or not the page
        // itself is on screen.
        QStringList names;
        for (QWidget* person : assign->findChildren<QWidget*>(QStringLiteral("assign-person"))) {
            if (person->isVisibleTo(assign) && person->findChild<QLabel*>(mark)) {
                names << person->findChild<QLabel*>(QStringLiteral("assign-person-name"))->text();
            }
        }
        return names;
    };
    const QString contractor = QString::fromStdString(service.member(QStringLiteral("m-ctr"))["full_name"]);
    // The tick belongs to exactly one person, the contractor whom the other user assigned, which
    // shows that the marks were rebuilt from the new read.
    EXPECT_EQ(shownWith(QStringLiteral("assign-person-tick")), QStringList{contractor});
    EXPECT_FALSE(shownWith(QStringLiteral("assign-person-arrow")).contains(contractor));
    // The search takes a name in capitals or a plate alone; nobody matching
    // says so.
    const QString drivers = QString::fromStdString(driver["full_name"]);
    auto* search = assign->findChild<QLineEdit*>(QStringLiteral("assign-search"));
    // The name is stored in mixed case, so a match in capitals proves that case is ignored.
    search->setText(drivers.toUpper());
    EXPECT_EQ(shownWith(QStringLiteral("assign-person-arrow")), QStringList{drivers});
    search->setText(QStringLiteral("2468 lmn"));
    // Adds up both marks, because the point is that one person is left, whichever mark that person
    // carries.
    EXPECT_EQ(shownWith(QStringLiteral("assign-person-arrow")).size() +
                  shownWith(QStringLiteral("assign-person-tick")).size(),
              1);
    search->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(shownWith(QStringLiteral("assign-person-arrow")).isEmpty());
    EXPECT_TRUE(assign->findChild<QLabel*>(QStringLiteral("assign-empty"))->isVisibleTo(assign));
    // Empties the filter again so that the list is whole when the driver is chosen.
    search->clear();
    launch(assign->choose(driver));
    question = shownDialog(QStringLiteral("assign-confirmation"));
    ASSERT_NO_FATAL_FAILURE(answerDialog(question, true));  // a question answers yes by Enter too
    // After an accepted assignment the page closes by itself and the depots page is on top again.
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) == page && !page->busy(); }));
    // The same driver as in the refused attempt, now with version 3 in place of 2.
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"member_id", "m-drv1"}, {"expected_version", 3}}));
    EXPECT_TRUE(spinUntil([&] { return rowOf(page, "R-4202-VTS")["assigned_member_id"] == "m-drv1"; }));
}

TEST_F(DepotActions, LinkingAndUnlinkingEmptyTrailers) {
    auto api = traffic();
    // A driver who pulls nothing has R-4113-VAC linked.
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    const QString linked =
        QStringLiteral("/empty-trailers/") + QString::fromStdString(rowOf(page, "R-4113-VAC")["id"].get<std::string>());
    // The link is made through the client and not through the page, so the page must load once
    // more before its row shows it.
    runTask(api->post(linked + QStringLiteral("/couple"), Json{{"member_id", "m-dpt1"}}));
    launch(page->load());
    ASSERT_TRUE(spinUntil([&] { return rowOf(page, "R-4113-VAC").contains("coupled_member_id") && !page->busy(); }));
    // A coupled trailer is left in the parking with an empty body.
    const Json coupled = rowOf(page, "R-4113-VAC");
    // Read before the page acts, as the reload to be waited for comes after the answer.
    const int readBefore = service.requestCount("GET", QStringLiteral("/deposits"));
    // For a coupled row the same action uncouples directly: no sheet or question is answered here
    // before the POST.
    launch(page->linkTrailer(coupled));
    const QString base = QStringLiteral("/empty-trailers/") + QString::fromStdString(coupled["id"].get<std::string>());
    // Done once the page has read the parking again after the answer.
    ASSERT_TRUE(spinUntil([&] {
        // The POST alone is not enough to wait for. The rows used next must come from the reload
        // that follows it, so a further read and an idle page are required as well.
        return posts(base + "/uncouple") == 1 &&
               service.requestCount("GET", QStringLiteral("/deposits")) > readBefore && !page->busy();
    }));
    EXPECT_EQ(*service.lastRequest("POST", base + "/uncouple")->json, Json::object());

    // Linking asks who has it, then confirms.
    const Json loose = rowOf(page, "R-4111-VAC");
    const QString path =
        QStringLiteral("/empty-trailers/") + QString::fromStdString(loose["id"].get<std::string>()) + "/couple";
    launch(page->linkTrailer(loose));
    QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
    ASSERT_NE(sheet, nullptr);
    QStringList listed;
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("coupling-members"));
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->data(Qt::UserRole).toString();
    // The list is compared as a whole, so its order counts too. The signed-in traffic user,
    // m-disp, is not offered as a driver.
    EXPECT_EQ(listed, (QStringList{"m-drv1", "m-drv2", "m-ctr", "m-nuevo", "m-dpt1", "m-dpt2", "m-dpt3"}));
    // The sheet and the question are routes: the page polls not under them.
    const int reads = service.requestCount("GET", QStringLiteral("/deposits"));
    EXPECT_FALSE(navigator.isOnTop(page));
    clock.advance(DepositsPage::kRefreshPeriod * 2);
    // Gives a refresh that had come due the chance to send its request, without which the
    // comparison below would prove nothing.
    drainEvents();
    chooseMember(QStringLiteral("m-drv2"));
    QDialog* confirm = shownDialog(QStringLiteral("coupling-confirmation"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(navigator.isOnTop(page));
    clock.advance(DepositsPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/deposits")), reads);
    // Refusing the question must send nothing, although a driver had already been chosen.
    confirm->findChild<QPushButton*>(QStringLiteral("dialog-no"))->click();
    drainEvents();
    EXPECT_EQ(posts(path), 0);
    // After the refusal the whole path starts over, from the sheet to the question, with the row
    // copy from before.
    launch(page->linkTrailer(loose));
    chooseMember(QStringLiteral("m-drv2"));
    shownDialog(QStringLiteral("coupling-confirmation"))
        ->findChild<QPushButton*>(QStringLiteral("dialog-yes"))
        ->click();
    ASSERT_TRUE(spinUntil([&] { return posts(path) == 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"member_id", "m-drv2"}}));
}

TEST_F(DepotActions, TheDriverIsChosenAndTheCouplingConfirmedByEnter) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    const Json loose = rowOf(page, "R-4111-VAC");
    const QString path =
        QStringLiteral("/empty-trailers/") + QString::fromStdString(loose["id"].get<std::string>()) + "/couple";
    launch(page->linkTrailer(loose));
    QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
    ASSERT_NE(sheet, nullptr);
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("coupling-members"));
    for (int i = 0; i < list->count(); ++i) {
        // Making a row current only marks it; the choice itself is made by Enter in the step
        // after.
        if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("m-drv2")) list->setCurrentRow(i);
    }
    // Enter goes to whatever holds the focus, so the list must have it first.
    list->setFocus();
    ASSERT_NO_FATAL_FAILURE(answerDialog(list, true));
    QDialog* confirm = nullptr;
    // The question follows the sheet through the event loop, so it is polled for and not expected
    // at once.
    ASSERT_TRUE(spinUntil([&] { return (confirm = shownDialog(QStringLiteral("coupling-confirmation"))); }));
    ASSERT_NO_FATAL_FAILURE(answerDialog(confirm, true));
    ASSERT_TRUE(spinUntil([&] { return posts(path) == 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"member_id", "m-drv2"}}));
}

TEST_F(DepotActions, DockTrailerOpensThePlannerAndNeverCouples) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("dock:pin-8"));
    // A trailer at a dock is listed under a key of its own, "dock:" and the pin, apart from the
    // parking of the same service.
    const Json dock = rowOf(page, "R-4511-MUE");
    launch(page->linkTrailer(dock));
    QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
    ASSERT_NE(sheet, nullptr);
    // The sheet is the one used for coupling, but its line already says that a trip has to be
    // completed.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("coupling-line"))->text(),
              QStringLiteral("Completa el viaje para asignar este remolque de muelle."));
    // Choosing a driver leads straight to the planner here, with no coupling question between.
    chooseMember(QStringLiteral("m-drv1"));
    auto* planner = topOf<TripPlannerPage>(navigator);
    ASSERT_NE(planner, nullptr);
    // Counts POSTs on the couple path of this very trailer, so the planner's own requests cannot
    // disturb the check.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/empty-trailers/") +
                                               QString::fromStdString(dock["id"].get<std::string>()) + "/couple"),
              0);
}

TEST_F(DepotActions, TripsDetailsAndPinRights) {
    auto api = traffic();
    // One page serves the first three parts of this test, so their request counts build on each
    // other and are compared with numbers or baselines taken on the way.
    DepositsPage* ventas = parking(*api, QStringLiteral("pin-16"));
    // "Ver viaje" hands the pickup trip to the opener.
    launch(ventas->showTrip(rowOf(ventas, "R-4201-VTS")));
    ASSERT_TRUE(spinUntil([&] { return openedTrips.size() == 1; }));
    // The opener gets a small object with the id and the reference only, not the row.
    EXPECT_EQ(openedTrips[0], (Json{{"id", "t-101"}, {"reference", "PED-4201"}}));

    // Not editable, its trip runs: the details dialog, then the PATCH.
    launch(ventas->editInventory(rowOf(ventas, "R-4201-VTS")));
    QDialog* details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    // One read of the trip decides between the two ways to edit: its status tells whether the
    // details dialog or the planner opens.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-101")), 1);
    details->findChild<QLineEdit*>(QStringLiteral("details-title"))->setText(QStringLiteral(" Lona 13,6 "));
    details->findChild<QPushButton*>(QStringLiteral("details-save"))->click();
    // The row is copied before the save is waited for; its id goes into the path, where "loaded"
    // names the kind of trailer.
    const Json edited = rowOf(ventas, "R-4201-VTS");
    const QString metadata = QStringLiteral("/trailer-inventory/loaded/") +
                             QString::fromStdString(edited["id"].get<std::string>()) + "/metadata";
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("PATCH", metadata) == 1 && !ventas->busy(); }));
    // The title is trimmed, and the untouched description goes out as an empty text and is not
    // left out.
    EXPECT_EQ(*service.lastRequest("PATCH", metadata)->json, (Json{{"title", "Lona 13,6"}, {"description", ""}}));

    // Not editable, its trip still scheduled: the planner edits that trip,
    // and the page reads again once it is left.
    Json scheduled = runTask(api->get(QStringLiteral("/trips/t-101")));
    // The real trip was read just above, before the reply is scripted, so the scripted one differs
    // from it in the status alone.
    scheduled["status"] = "scheduled";
    service.script("GET", QStringLiteral("/trips/t-101"), FakeReply::json(scheduled));
    launch(ventas->editInventory(rowOf(ventas, "R-4201-VTS")));
    ASSERT_TRUE(spinUntil([&] { return topOf<TripPlannerPage>(navigator) != nullptr; }));
    // Counted while the planner is still open, so the one further read belongs to leaving it.
    const int reads = service.requestCount("GET", QStringLiteral("/deposits"));
    navigator.pop();
    ASSERT_TRUE(spinUntil(
        [&] { return service.requestCount("GET", QStringLiteral("/deposits")) == reads + 1 && !ventas->busy(); }));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The dialog of the earlier save may still exist, hidden, until it is deleted. That is why
        // the check asks for visibility and not just for the name.
        EXPECT_FALSE(widget->objectName() == QLatin1String("trailer-details-dialog") && widget->isVisible());
    }

    // A row that names no trip skips the trip read.
    DepositsPageOptions options;
    // A place without a pin is keyed by its name and address in lower case, joined by a bar.
    options.parkingKey = QStringLiteral("nave sur coslada|avenida de la industria 4, coslada");
    auto* nave = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(nave);
    ASSERT_TRUE(spinUntil([&] { return !nave->firstLoad(); }));
    // Counts reads of any trip and not of one id, because this row names none and a read under an
    // unexpected id would have to show up too.
    const auto tripReads = [&] {
        int reads = 0;
        for (const RecordedRequest& request : service.requests())
            reads += request.method == "GET" && request.path.startsWith(QStringLiteral("/trips/")) ? 1 : 0;
        return reads;
    };
    const int readsBefore = tripReads();
    launch(nave->editInventory(rowOf(nave, "R-4601-NAV")));
    details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(tripReads(), readsBefore);
    // Closed without saving, so that no dialog is left open over the steps on pin rights.
    details->findChild<QPushButton*>(QStringLiteral("details-cancel"))->click();
    drainEvents();

    // Pin rights withdrawn meanwhile: nothing opens and the button goes.
    EXPECT_TRUE(nave->pinRights());
    // Changed in the service only. The page still believes it has the right, as the check above
    // shows, and learns otherwise when the action asks again.
    service.member(QStringLiteral("m-disp"))["can_edit_pins"] = false;
    const std::size_t depth = navigator.depth();
    launch(nave->addParking());
    ASSERT_TRUE(spinUntil([&] { return !nave->pinRights(); }));
    // An equal depth means that no map was pushed, not even for a moment that lasted until now.
    EXPECT_EQ(navigator.depth(), depth);
}

TEST_F(DepotActions, AddParkingTakesTheFirstTapThenOpensThePlaceDialog) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    // The right is not part of what the helper waits for, so it is awaited here before the action
    // that needs it.
    ASSERT_TRUE(spinUntil([&] { return page->pinRights(); }));
    const auto reads = [&] { return service.requestCount("GET", QStringLiteral("/deposits")); };

    // Back from the map: nothing more, no reload.
    launch(page->addParking());
    auto* map = topOf<places::PinPositionPage>(navigator);
    ASSERT_NE(map, nullptr);
    // With nothing to go by, the map opens at the fixed starting point for new parkings.
    EXPECT_EQ(map->position(), (LatLng{kNewParkingLat, kNewParkingLng}));
    int before = reads();
    navigator.pop();
    drainEvents();
    EXPECT_EQ(navigator.widgetOf(navigator.top()), page);
    // Leaving the map changed nothing, so the page has no reason to read again. Leaving the place
    // dialog, at the end of this test, does cause one read.
    EXPECT_EQ(reads(), before);

    launch(page->addParking());
    map = topOf<places::PinPositionPage>(navigator);
    ASSERT_NE(map, nullptr);
    // The address is picked first and the tap falls 0.00001 degrees away on each axis, about a
    // metre. The dialog must then take its position from the tap and its text from the address
    // picked before.
    map->addressPicked(Json{{"lat", 40.4}, {"lng", -3.7}, {"address", "Calle Mayor 5, Madrid"}});
    // Watches the map's lifetime: the raw pointer would dangle once the map is deleted, while this
    // one turns null.
    const QPointer<QWidget> shownMap(map);
    map->tapAt(LatLng{40.40001, -3.70001});
    places::WarehousePinDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = topOf<places::WarehousePinDialog>(navigator)) != nullptr; }));
    EXPECT_TRUE(spinUntil([&] { return !shownMap; }));  // gone on the first tap
    // A new parking in full mode at the tapped point, with the kept address.
    EXPECT_TRUE(dialog->zoneAutomation());
    EXPECT_EQ(dialog->kind(), "parking");
    EXPECT_EQ(dialog->position(), (LatLng{40.40001, -3.70001}));
    EXPECT_EQ(dialog->addressField()->text(), QStringLiteral("Calle Mayor 5, Madrid"));
    before = reads();
    // Nothing was saved in the dialog, and the page still reads once more when it closes.
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return reads() == before + 1 && !page->busy(); }));
}

TEST_F(DepotActions, DetailsOfARowOfNoKnownKindSendNothing) {
    auto api = traffic();
    DepositsPageOptions options;
    options.parkingKey = QStringLiteral("nave sur coslada|avenida de la industria 4, coslada");
    // Built directly and not by the helper, as the test needs no opener for trips.
    auto* nave = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(nave);
    ASSERT_TRUE(spinUntil([&] { return !nave->firstLoad(); }));
    Json unknown = rowOf(nave, "R-4601-NAV");
    // Without its source the row no longer tells which kind of trailer it is, and the path of the
    // save needs that kind. The dialog opens all the same, and the failure comes on saving.
    unknown.erase("source");
    launch(nave->editInventory(unknown));
    QDialog* details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    // Saved by Enter in its title ("Guardar" saves in the test above).
    auto* title = details->findChild<QLineEdit*>(QStringLiteral("details-title"));
    // The Enter must reach the title field, so the focus is put there first.
    title->setFocus();
    ASSERT_NO_FATAL_FAILURE(answerDialog(title, true));
    QLabel* snack = nullptr;
    // The message is shown as a label in the page's window and appears only after the save was
    // tried, so the lookup is repeated until it is found.
    ASSERT_TRUE(spinUntil([&] {
        snack = nave->window()->findChild<QLabel*>(QStringLiteral("floating-snack"));
        return snack != nullptr;
    }));
    EXPECT_EQ(snack->text(), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    // Looks through all requests and not at one path, since a path built without a kind could have
    // any form.
    for (const RecordedRequest& request : service.requests())
        EXPECT_NE(request.method, "PATCH") << request.path.toStdString();
}

TEST_F(DepotActions, IncidentRelocationMovesTheTrailerAndReloads) {
    auto api = traffic();
    DepositsPage* aluche = parking(*api, QStringLiteral("pin-25"));
    launch(aluche->moveTrailer(rowOf(aluche, "R-4415-VAC")));
    // This row leads to the relocation of an incident. The empty trailer without one, further
    // below, opens the stock move from the same action.
    auto* move = topOf<MoveTrailerPage>(navigator);
    ASSERT_NE(move, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    // The reason is filled in from the incident, so the user need not type any.
    EXPECT_EQ(move->reasonField()->toPlainText(), QStringLiteral("El GPS lo sitúa fuera del parking Aluche."));
    const QString path = QStringLiteral("/incidents/inc-41/move-trailer");
    const QString incomplete =
        QStringLiteral("Selecciona el parking de destino y confirma que el remolque ya está allí.");

    // The local checks, in order; none sends anything.
    launch(move->save());
    // Each attempt below repairs just one thing, which shows the order of the checks: the
    // destination first, then the tick, then the dock.
    EXPECT_EQ(move->error(), incomplete);  // no destination
    Json site;
    // Copied out of the options by its id, so the test does not depend on the order of the
    // destinations.
    for (const Json& choice : move->options()->at("destinations")) {
        if (choice["choice_id"] == "dock:pin-14") site = choice;
    }
    move->choose(site);
    EXPECT_EQ(move->error(), incomplete);  // a new choice leaves the message
    // The field belongs to the "dock:" choices; a parking needs no dock.
    EXPECT_TRUE(move->dockField()->isVisibleTo(move));
    launch(move->save());
    EXPECT_EQ(move->error(), incomplete);  // not ticked
    move->parkedBox()->setChecked(true);
    launch(move->save());
    // Only the dock is missing now, and it has a message of its own.
    EXPECT_EQ(move->error(), QStringLiteral("Indica el muelle para dejar el remolque en esta empresa."));
    // Three attempts, and none of them reached the service.
    EXPECT_EQ(service.requestCount("POST", path), 0);

    move->dockField()->setText(QStringLiteral(" 12 "));
    // The first morning of summer time in Madrid, where the tests run: 03:30 is 01:30 UTC.
    const QDateTime declared(QDate(2025, 3, 30), QTime(3, 30), QTimeZone::systemTimeZone());
    // Clocks go from 02:00 to 03:00 that night, so 03:30 is already two hours ahead of UTC and
    // gives 01:30Z. With the winter offset of one hour it would wrongly give 02:30Z.
    move->setDeclaredTime(declared);
    EXPECT_EQ(move->timeLabel(), QLocale(QStringLiteral("es")).toString(QDate(2025, 3, 30), QLocale::ShortFormat) +
                                     QStringLiteral(" 03:30"));
    launch(move->save());
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", path) == 1; }));
    // Keys in the order the service reads them.
    EXPECT_EQ(service.lastRequest("POST", path)->json->dump(),
              (Json{{"destination_pin_id", "pin-14"},
                    {"storage_kind", "dock"},
                    {"expected_plate", "R-4415-VAC"},
                    {"reason", "El GPS lo sitúa fuera del parking Aluche."},
                    {"physically_parked", true},
                    {"dock", "12"},
                    {"declared_stored_at", "2025-03-30T01:30:00.000Z"}})
                  .dump());
    // The page goes and the depots page reloads: the trailer stands elsewhere now.
    ASSERT_TRUE(spinUntil([&] {
        // Three things have to hold together: the depots page is on top, the trailer is out of its
        // rows, and no read is running that could still change them.
        bool listed = false;
        for (const Json& r : aluche->rows()) listed = listed || r["trailer_plate"] == "R-4415-VAC";
        return navigator.widgetOf(navigator.top()) == aluche && !listed && !aluche->busy();
    }));
}

TEST_F(DepotActions, IncidentRelocationReadsAgainAndKeepsWhatWasTyped) {
    auto api = traffic();
    // A failed read leaves the error and "Reintentar" only.
    auto* missing = new MoveTrailerPage(*api, &navigator, {QStringLiteral("inc-9"), std::nullopt, QString()}, {});
    navigator.push(missing);
    // The failed read also ends the loading state, so this wait returns for a failure as well as
    // for a success.
    ASSERT_TRUE(spinUntil([&] { return !missing->loading(); }));
    EXPECT_EQ(missing->error(), QStringLiteral("Incidencia no encontrada."));
    auto* retry = missing->findChild<QPushButton*>(QStringLiteral("move-trailer-retry"));
    ASSERT_TRUE(retry && retry->isVisibleTo(missing));
    // Without options there is nothing to save, so the button is hidden and not just disabled.
    EXPECT_FALSE(missing->findChild<QWidget*>(QStringLiteral("move-trailer-save"))->isVisibleTo(missing));
    retry->click();
    // The first read and the one from the button make 2.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", "/incidents/inc-9/trailer-move-options") == 2; }));
    navigator.pop();

    // A typed reason stays; the opener's destination and dock go out as chosen there.
    ManualClock today(WallTime(std::chrono::seconds(1'750'000'000)));
    // Gets a clock of its own, set to a fixed second, because the latest day of the date picker
    // follows from it.
    auto* move = new MoveTrailerPage(*api, &navigator, {QStringLiteral("inc-41"), QStringLiteral("dock:pin-8"), " 4 "},
                                     {}, today);
    navigator.push(move);
    // Typed before the read has ended, on purpose: the answer brings a reason of its own, and it
    // must not replace the user's.
    move->reasonField()->setPlainText(QStringLiteral("Lo dejó el conductor"));
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    EXPECT_EQ(move->reasonField()->toPlainText(), QStringLiteral("Lo dejó el conductor"));
    // The field shows the opener's dock as it was given, blanks included; they are trimmed only on
    // sending, where " 4 " becomes "4".
    EXPECT_EQ(move->dockField()->text(), QStringLiteral(" 4 "));

    // The date picker offers 1 January 2024 to today.
    launch(move->chooseTime());
    QDialog* picker = shownDialog(QStringLiteral("bounded-date-picker"));
    ASSERT_NE(picker, nullptr);
    auto* calendar = picker->findChild<QCalendarWidget*>();
    EXPECT_EQ(calendar->minimumDate(), QDate(2024, 1, 1));
    // The second is turned into a date in local time, as the user's today depends on the zone.
    EXPECT_EQ(calendar->maximumDate(), QDateTime::fromSecsSinceEpoch(1'750'000'000).date());
    picker->reject();
    drainEvents();
    // Leaving the picker counts as no time chosen, so the label keeps its prompt.
    EXPECT_EQ(move->timeLabel(), QStringLiteral("Fecha y hora (opcional)"));

    move->parkedBox()->setChecked(true);
    launch(move->save());
    const QString path = QStringLiteral("/incidents/inc-41/move-trailer");
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", path) == 1; }));
    const Json sent = *service.lastRequest("POST", path)->json;
    EXPECT_EQ(sent["dock"], "4");
    EXPECT_EQ(sent["destination_pin_id"], "pin-8");
    // With no time declared the key is left out altogether and not sent as null.
    EXPECT_FALSE(sent.contains("declared_stored_at"));
}

namespace {

// Reports an unknown id with ADD_FAILURE, since FAIL cannot be used where a value is returned. The
// caller then gets a null JSON value and runs on.
Json choiceOf(const std::vector<Json>& choices, const char* id) {
    for (const Json& choice : choices) {
        if (choice["choice_id"] == id) return choice;
    }
    ADD_FAILURE() << "no choice " << id;
    return {};
}

}  // namespace

TEST_F(DepotActions, StockMovePreviewsThenConfirmsAfterTheQuestion) {
    auto api = traffic();
    DepositsPage* legazpi = parking(*api, QStringLiteral("pin-7"));
    Json trailer = rowOf(legazpi, "R-4111-VAC");
    // Changed in the test's copy only. The page is opened with this copy, so it starts with a dock
    // the service knows nothing about.
    trailer["dock"] = "9";
    launch(legazpi->moveTrailer(trailer));
    auto* move = topOf<MoveStockTrailerPage>(navigator);
    ASSERT_NE(move, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    EXPECT_EQ(move->dockField()->text(), QStringLiteral("9"));
    // A new choice empties the dock, even the trailer's own.
    move->choose(choiceOf(move->destinations(), "dock:pin-8"));
    // A dock number belongs to one place, so the 9 of the old place must not travel to the new
    // one.
    EXPECT_TRUE(move->dockField()->text().isEmpty());
    move->choose(choiceOf(move->destinations(), "parking:pin-16"));
    EXPECT_FALSE(move->dockField()->isVisibleTo(move));
    move->reasonField()->setPlainText(QStringLiteral(" ab "));
    // The destination and the tick are given, which leaves the two-letter reason as the only cause
    // of the refusal.
    move->unhitchedBox()->setChecked(true);
    launch(move->save());
    EXPECT_EQ(move->error(),
              QStringLiteral("Selecciona el parking de destino y confirma que el remolque ya está allí."));
    // The reason is checked before the preview, so not even that was asked for.
    EXPECT_EQ(service.requestCount("POST", "/trailer-stock-moves/preview"), 0);

    // "Cancelar" sends no confirm and leaves the page idle, without an error.
    move->reasonField()->setPlainText(QStringLiteral("Lo llevó el conductor a Ventas"));
    // Saving takes two steps: a preview, which the question is built on, and the confirm, which is
    // sent only after a yes.
    launch(move->save());
    shownDialog(QStringLiteral("move-stock-confirmation"))
        ->findChild<QPushButton*>(QStringLiteral("dialog-no"))
        ->click();
    // The refusal has to be worked through before the checks, since an idle page is part of what
    // is promised.
    ASSERT_TRUE(spinUntil([&] { return !move->busy(); }));
    EXPECT_FALSE(move->error());
    EXPECT_EQ(service.requestCount("POST", "/trailer-stock-moves/confirm"), 0);
    const Json preview{{"trailer_plate", "R-4111-VAC"}, {"destination_pin_id", "pin-16"}};
    EXPECT_EQ(*service.lastRequest("POST", "/trailer-stock-moves/preview")->json, preview);

    // Starts again from the preview; the form still holds its entries from the attempt that was
    // cancelled.
    launch(move->save());
    QDialog* question = shownDialog(QStringLiteral("move-stock-confirmation"));
    ASSERT_NE(question, nullptr);
    // The text is gathered from all labels of the question and searched as one, so it does not
    // matter which label holds it. It names the present place, the destination and the reason
    // typed.
    QStringList texts;
    for (QLabel* label : question->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.join('\n').contains(
        QStringLiteral("El remolque está en Parking Legazpi. ¿Confirmas moverlo a Parking Ventas conservando su "
                       "estado de carga?\nLo llevó el conductor a Ventas")))
        << texts.join(" | ").toStdString();
    question->findChild<QPushButton*>(QStringLiteral("dialog-yes"))->click();
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", "/trailer-stock-moves/confirm") == 1; }));
    // Compared as text and not as JSON, so that the order of the keys counts too.
    EXPECT_EQ(service.lastRequest("POST", "/trailer-stock-moves/confirm")->json->dump(),
              (Json{{"trailer_plate", "R-4111-VAC"},
                    {"destination_pin_id", "pin-16"},
                    {"expected_state", "available"},
                    {"confirmed", true},
                    {"reason", "Lo llevó el conductor a Ventas"}})
                  .dump());
    // The trailer has gone to another parking, so it must be missing here once the page has
    // returned and read again.
    ASSERT_TRUE(spinUntil([&] {
        bool listed = false;
        for (const Json& r : legazpi->rows()) listed = listed || r["trailer_plate"] == "R-4111-VAC";
        return navigator.widgetOf(navigator.top()) == legazpi && !listed && !legazpi->busy();
    }));
}

TEST_F(DepotActions, StockMoveHandsOverToAnIncident) {
    auto api = traffic();
    DepositsPage* aluche = parking(*api, QStringLiteral("pin-25"));
    // Only a trip: an incident of kind "gps" is opened first.
    const auto result = std::make_shared<std::optional<Json>>();
    // The reply is kept behind a shared pointer that the callback copies, so it can be written and
    // read whether or not the page still exists.
    auto* move = new MoveStockTrailerPage(*api, &navigator, {rowOf(aluche, "R-4402-ALC"), std::nullopt, std::nullopt},
                                          [result](const Json& reply) { *result = reply; });
    navigator.push(move);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    move->choose(choiceOf(move->destinations(), "dock:pin-8"));
    move->dockField()->setText(QStringLiteral(" 3 "));
    move->reasonField()->setPlainText(QStringLiteral("Descargado y dejado en el muelle"));
    move->unhitchedBox()->setChecked(true);
    // For this trailer the save does not end in a question: it opens an incident for the trip,
    // with the reason as its details, and goes on to the relocation page.
    launch(move->save());
    auto* relocation = topOf<MoveTrailerPage>(navigator);
    ASSERT_NE(relocation, nullptr);
    EXPECT_EQ(*service.lastRequest("POST", "/incidents")->json,
              (Json{{"trip_id", "t-206"}, {"kind", "gps"}, {"details", "Descargado y dejado en el muelle"}}));
    ASSERT_TRUE(spinUntil([&] { return !relocation->loading(); }));
    // Destination and dock were carried over, the dock already trimmed from " 3 " to "3", so the
    // user does not enter them twice.
    EXPECT_EQ(relocation->chosenId(), QStringLiteral("dock:pin-8"));
    EXPECT_EQ(relocation->dockField()->text(), QStringLiteral("3"));
    // The tick of the first page does not carry over as confirmation; the relocation asks for its
    // own.
    relocation->parkedBox()->setChecked(true);
    launch(relocation->save());
    // Both pages close and the relocation's reply reaches the caller.
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) == aluche && result->has_value(); }));
    // The caller of the first page gets the reply of the second, as the name of the new place
    // shows.
    EXPECT_EQ((**result)["parking_name"], "Cliente Arganzuela");

    // A refusal that names its incident opens the relocation at once, with no
    // new incident; leaving it leaves the page as it was.
    DepositsPage* legazpi = parking(*api, QStringLiteral("pin-7"));
    move = new MoveStockTrailerPage(*api, &navigator, {rowOf(legazpi, "R-4114-VAC"), std::nullopt, std::nullopt}, {});
    navigator.push(move);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    move->choose(choiceOf(move->destinations(), "parking:pin-16"));
    move->reasonField()->setPlainText(QStringLiteral("Revisado en la visita"));
    move->unhitchedBox()->setChecked(true);
    // The refusal is scripted so that it carries an incident, given as a number. The page must
    // turn 77 into the path of the relocation's read, which is checked below.
    service.script("POST", QStringLiteral("/trailer-stock-moves/preview"),
                   FakeReply::json({{"detail",
                                     {{"code", "trailer_move_incident_required"},
                                      {"message", "Este remolque solo se puede mover con una incidencia."},
                                      {"incident_id", 77}}}},
                                   409));
    // One incident was already opened in the first part, so the count is compared with a baseline
    // and not with zero.
    int incidents = service.requestCount("POST", "/incidents");
    launch(move->save());
    ASSERT_TRUE(spinUntil([&] { return topOf<MoveTrailerPage>(navigator) != nullptr; }));
    EXPECT_EQ(service.requestCount("POST", "/incidents"), incidents);
    ASSERT_TRUE(spinUntil([&] { return !topOf<MoveTrailerPage>(navigator)->loading(); }));
    EXPECT_TRUE(service.lastRequest("GET", QStringLiteral("/incidents/77/trailer-move-options")) != nullptr);
    navigator.pop();
    // Coming back without a move must free the page for another attempt, and is no error.
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) == move && !move->busy(); }));
    EXPECT_FALSE(move->error().has_value());
    navigator.pop();
    drainEvents();

    // Neither an incident nor a trip: the refusal's text stays on the page.
    move = new MoveStockTrailerPage(*api, &navigator, {rowOf(legazpi, "R-4114-VAC"), std::nullopt, std::nullopt}, {});
    // Same trailer and same entries as before, but no scripted reply: this refusal names no
    // incident, and the row has no trip to open one for.
    navigator.push(move);
    ASSERT_TRUE(spinUntil([&] { return !move->loading(); }));
    move->choose(choiceOf(move->destinations(), "parking:pin-16"));
    move->reasonField()->setPlainText(QStringLiteral("Revisado en la visita"));
    move->unhitchedBox()->setChecked(true);
    incidents = service.requestCount("POST", "/incidents");
    launch(move->save());
    // Only the error can end this attempt, as there is no page to go on to.
    ASSERT_TRUE(spinUntil([&] { return move->error().has_value() && !move->busy(); }));
    EXPECT_EQ(*move->error(), QStringLiteral("Este remolque solo se puede mover con una incidencia."));
    EXPECT_EQ(service.requestCount("POST", "/incidents"), incidents);
    // The page stays open with its entries, so the user can read the reason for the refusal there.
    EXPECT_EQ(navigator.widgetOf(navigator.top()), move);
}
