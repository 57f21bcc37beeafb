// A driver takes and drops trailers against the fake service over HTTPS:
// the pickup list and its reloads by the manual clock, the take's questions
// and bodies, the drop at a parking, at a customer's dock and at the
// roadside, and a roadside drop resent unchanged after a time-out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/depots/trailer_handover.h"
#include "application/app/depots/trailer_pickup_page.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/components/gradient_button.h"
#include "platform/async/launch.h"
#include "platform/ui/enter_presses_buttons.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The tests judge most steps by counting requests to these three paths. Both the pickup page and a
// drop read the first one, so a rise in its GET count shows a fresh read of the driver's record,
// and an unchanged count shows that none was made.
const QString kMine = QStringLiteral("/me/trailers");
const QString kTake = QStringLiteral("/me/trailers/take");
const QString kDrop = QStringLiteral("/me/trailers/drop");

// Shared ground for these tests: driver() signs a client in, then pickup() or actions() puts the
// object under test on the navigator. One manual clock drives both the clients and the page, so
// reload periods and time-outs pass only when a test advances it.
class TrailerHandover : public ::testing::Test, public ServiceFixture {
protected:
    void TearDown() override {
        // deleteLater() only schedules the deletion, so the widgets in this list stay valid while
        // the loop runs.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        // Queued deletions and continuations run here, while the clock, the navigator and the
        // clients still exist. Left any later, they could touch members that are already
        // destroyed.
        drainEvents();
    }

    // The tokens go into a storage of the client's own before restore() reads them, so the client
    // starts with a session for that member and no login step is needed.
    KorvelanApi& driver(const char* memberId) {
        auto device = std::make_shared<MemorySecureStorage>();
        const TokenPair tokens = service.issueTokens(QString::fromLatin1(memberId));
        runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
        runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
        auto client = std::make_shared<KorvelanApi>(device, clock, clock);
        runTask(client->restore());
        // The fixture keeps a shared pointer, so the returned reference stays good until the test
        // ends. Growth of the vector moves only the pointers, not the clients.
        clients.push_back(client);
        return *client;
    }

    // Returns after the page's first load has ended, so that request counts taken afterwards do
    // not include it by accident. A load that never ends is reported, but the page is still
    // returned.
    TrailerPickupPage* pickup(KorvelanApi& api) {
        auto* page = new TrailerPickupPage(api, &navigator, {&clock}, [this] { ++taken; });
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return page->record() && !page->loading(); }));
        return page;
    }

    // The buttons sit on a host widget that is itself a page of the navigator, so a pickup page
    // opened by take() lands above it and popping that page returns to the buttons.
    TrailerHandoverActions* actions(KorvelanApi& api) {
        auto* host = new QWidget;
        navigator.push(host);
        return new TrailerHandoverActions(
            api,
            [this]() -> QCoro::Task<> {
                // Counts how often the actions report a change. The co_return below is what makes
                // this lambda a coroutine and so able to return a Task without awaiting anything.
                ++changes;
                co_return;
            },
            &navigator, host);
    }

    // Searches the whole record and not the shown cards, so the kind and the search text do not
    // affect it. An unknown plate marks the test as failed and yields a null Json, and the test
    // body goes on.
    static Json itemOf(const TrailerPickupPage* page, const char* plate) {
        for (const Json& item : readList(*page->record(), "items")) {
            if (item.value("trailer_plate", "") == plate) return item;
        }
        ADD_FAILURE() << "no item " << plate;
        return {};
    }

    // Presses answer `index` of the open dialog `name`.
    static void answer(const QString& name, int index) {
        // A fatal check leaves only this helper, not the test that called it. The test then
        // continues and usually fails again at its next wait.
        QDialog* dialog = shownDialog(name);
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        // Index 0 declines in each dialog here. In the confirmation and the roadside question 1
        // agrees; in the route question 1 and 2 both go on, with loaded_for_route false and true.
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("dialog-answer-%1").arg(index));
        ASSERT_NE(button, nullptr);
        button->click();
        drainEvents();
    }

    // The notice over the window of `widget`, or empty.
    static QString snack(QWidget* widget) {
        // When several notices are found the last one is taken, so an earlier notice does not hide
        // the newer text.
        const auto snacks = widget->window()->findChildren<QLabel*>(QStringLiteral("floating-snack"));
        return snacks.isEmpty() ? QString() : snacks.last()->text();
    }

    // Looks once and does not wait, which suits checks that a dialog is absent. Visibility matters
    // as well as the name, since a closed dialog can stay among the top-level widgets until it is
    // deleted.
    static bool dialogShown(const QString& name) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == name && widget->isVisible()) return true;
        }
        return false;
    }

    // Declared first of the members, so it is destroyed after the navigator and the clients that
    // were given it.
    ManualClock clock;
    Navigator navigator;
    // Destroyed before the navigator, whose pages hold references to these clients. That is why
    // TearDown() has to empty the navigator first.
    std::vector<std::shared_ptr<KorvelanApi>> clients;
    // Raised by the pickup page's own callback, while the counter below belongs to the hand-over
    // actions. Neither is reset within a test, so loops compare against an earlier value.
    int taken = 0;
    int changes = 0;
};

// --- Pickup page -------------------------------------------------------------------------

TEST_F(TrailerHandover, PickupListsTheParkingsTrailersByKindAndPlate) {
    TrailerPickupPage* page = pickup(driver("m-drv1"));
    EXPECT_EQ(page->parkingLabel()->text(), QStringLiteral("Parking Legazpi"));
    QStringList plates;
    for (const Json& item : page->shownItems()) plates << QString::fromStdString(item.value("trailer_plate", ""));
    // The order is part of the check. The card checks below count on it too: front() stands for
    // R-4101-LGZ and back() for R-4202-VTS, a trailer of the other parking.
    EXPECT_EQ(plates,
              QStringList({"R-4101-LGZ", "R-4102-LGZ", "R-4103-LGZ", "R-4104-LGZ", "R-4201-VTS", "R-4202-VTS"}));
    EXPECT_EQ(page->cards().size(), 6u);
    // Another parking's trailer is shown but cannot be tapped.
    EXPECT_TRUE(page->canTap(itemOf(page, "R-4101-LGZ")));
    // canTap() judges the item and the next line the card built from it; the two have to agree.
    EXPECT_FALSE(page->canTap(itemOf(page, "R-4201-VTS")));
    EXPECT_FALSE(page->cards().back()->isEnabled());
    EXPECT_TRUE(page->cards().back()->findChild<QLabel*>(QStringLiteral("pickup-not-here")));
    EXPECT_TRUE(page->cards().front()->findChild<QLabel*>(QStringLiteral("pickup-destination")));

    // Lower case must match the upper-case plates: of the six, only the two ending in -VTS remain.
    // The cards are read straight after, so the list has to be rebuilt within setText().
    page->searchField()->setText(QStringLiteral("vts"));
    EXPECT_EQ(page->cards().size(), 2u);
    // The search and the kind apply together, so the text is cleared before the kind is tested by
    // itself.
    page->searchField()->clear();
    page->kindButton(QStringLiteral("empty"))->click();
    EXPECT_EQ(page->kind(), QStringLiteral("empty"));
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(page->cards().empty());
    // Empty trailers carry no destination line, whatever the record holds.
    for (QWidget* card : page->cards()) EXPECT_FALSE(card->findChild<QLabel*>(QStringLiteral("pickup-destination")));
    page->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(page->cards().empty());
    ASSERT_NE(page->emptyNote(), nullptr);
}

// A card's own click and Enter rebuild the list: the card outlives its
// handler and the question comes up each time.
TEST_F(TrailerHandover, ACardAsksByClickAndByEnter) {
    TrailerPickupPage* page = pickup(driver("m-drv1"));
    // Looks the card up anew on each call, because the list is rebuilt in between and a card kept
    // from before may be gone.
    auto firstTakeable = [page]() -> QAbstractButton* {
        for (QWidget* card : page->cards()) {
            if (card->isEnabled()) return qobject_cast<QAbstractButton*>(card);
        }
        return nullptr;
    };
    // A QPointer turns null when its widget is deleted, so the check right after click() shows
    // whether the card survived its own handler.
    QPointer<QAbstractButton> clicked = firstTakeable();
    ASSERT_TRUE(clicked);
    clicked->click();
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(spinUntil([&] { return dialogShown(QStringLiteral("pickup-confirm-dialog")); }));
    EXPECT_TRUE(page->taking());
    answer(QStringLiteral("pickup-confirm-dialog"), 0);
    // The second attempt has to wait for the first take to end, since the page runs one take at a
    // time.
    ASSERT_TRUE(spinUntil([&] { return !page->taking(); }));

    QPointer<QAbstractButton> entered = firstTakeable();
    ASSERT_TRUE(entered);
    // The key press goes to the focused card itself, so this covers Enter on the card and not on a
    // dialog's button.
    entered->setFocus();
    QTest::keyClick(entered.data(), Qt::Key_Return);
    EXPECT_TRUE(entered);
    ASSERT_TRUE(spinUntil([&] { return dialogShown(QStringLiteral("pickup-confirm-dialog")); }));
    answer(QStringLiteral("pickup-confirm-dialog"), 0);
    ASSERT_TRUE(spinUntil([&] { return !page->taking(); }));
    // Both questions were answered with 0, so neither attempt may have sent anything.
    EXPECT_EQ(service.requestCount("POST", kTake), 0);
}

TEST_F(TrailerHandover, PickupReloadsEveryFifteenSecondsOnlyOnTop) {
    TrailerPickupPage* page = pickup(driver("m-drv1"));
    // The first load is already counted here; the later figures are all relative to it.
    const int before = service.requestCount("GET", kMine);
    clock.advance(TrailerPickupPage::kReloadPeriod);
    // The count rises when the request arrives, before the page has handled the reply. Waiting for
    // loading() as well keeps the next step from starting in the middle of a load.
    EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", kMine) == before + 1 && !page->loading(); }));

    // A page above: no reload.
    auto* above = new QWidget;
    navigator.push(above);
    // A full period passes while the page is covered. Draining the events afterwards gives a
    // wrongly started request the chance to show up in the count.
    clock.advance(TrailerPickupPage::kReloadPeriod);
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", kMine), before + 1);
    navigator.pop();
    drainEvents();

    // A dialog of the page: no reload.
    launch(page->take(itemOf(page, "R-4104-LGZ")));
    ASSERT_NE(shownDialog(QStringLiteral("pickup-confirm-dialog")), nullptr);
    clock.advance(TrailerPickupPage::kReloadPeriod);
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", kMine), before + 1);
    // Nor does the refresh button while the take runs.
    EXPECT_FALSE(page->refreshButton()->isEnabled());
    // Calling load() directly goes round the disabled button, so this shows that the load itself
    // holds back during a take.
    runTask(page->load());
    EXPECT_EQ(service.requestCount("GET", kMine), before + 1);
    answer(QStringLiteral("pickup-confirm-dialog"), 0);
    // "No" ends the take, which reloads once.
    EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", kMine) == before + 2 && !page->loading(); }));
    EXPECT_EQ(service.requestCount("POST", kTake), 0);
    EXPECT_FALSE(page->taking());
}

TEST_F(TrailerHandover, TakeBodiesByAnswer) {
    struct Case {
        const char* plate;
        int routeAnswer;  // -1: no route question
        // Empty when nothing may be sent; the page then stays open instead of closing.
        std::optional<Json> body;
    };
    // R-4104-LGZ goes from the confirmation straight to the request, so its body has no route
    // keys. R-4101-LGZ brings the route question, and the answer decides loaded_for_route while
    // route_token is the same both times.
    const Case cases[] = {
        {"R-4104-LGZ", -1, Json::parse(R"({"source": "loaded", "id": "inv-4", "expected_plate": "R-4104-LGZ"})")},
        {"R-4101-LGZ", 1, Json::parse(R"({"source": "loaded", "id": "inv-1", "expected_plate": "R-4101-LGZ",
                         "loaded_for_route": false, "route_token": "route-4101"})")},
        {"R-4101-LGZ", 2, Json::parse(R"({"source": "loaded", "id": "inv-1", "expected_plate": "R-4101-LGZ",
                         "loaded_for_route": true, "route_token": "route-4101"})")},
        // "Cancelar" sends nothing.
        {"R-4101-LGZ", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plate) + " answer " + std::to_string(c.routeAnswer));
        // Set up anew in each pass, because clearScripts() at the end removes it. The cancelled
        // case leaves it unused, and the clearing keeps it from reaching a later request.
        service.scriptWhen(
            "POST", [](const RecordedRequest& r) { return r.path == kTake; }, FakeReply::json(Json::object()));
        TrailerPickupPage* page = pickup(driver("m-drv1"));
        // A successful take closes and deletes the page, after which the plain pointer must not be
        // used. This one tells whether the page is still there.
        QPointer<TrailerPickupPage> alive(page);
        // The counter runs on over the cases: the first take brings it from 0 to 1, the second
        // from 1 to 2.
        const int takenBefore = taken;
        const int reads = service.requestCount("GET", kMine);
        launch(page->take(itemOf(page, c.plate)));
        answer(QStringLiteral("pickup-confirm-dialog"), 1);
        if (c.routeAnswer >= 0) answer(QStringLiteral("pickup-route-dialog"), c.routeAnswer);
        if (c.body) {
            // Fatal, because without a finished take there may be no recorded request to compare
            // below.
            ASSERT_TRUE(spinUntil([&] { return !alive; }))
                << (alive && alive->error() ? alive->error()->toStdString() : "");
            EXPECT_EQ(*service.lastRequest("POST", kTake)->json, *c.body);
            EXPECT_EQ(taken, takenBefore + 1);
        } else {
            // A cancelled take reloads the list and keeps the page, so the test has to pop it
            // itself before the next pass.
            EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", kMine) == reads + 1 && !page->loading(); }));
            EXPECT_TRUE(alive);
            EXPECT_EQ(taken, takenBefore);
            navigator.pop();
            drainEvents();
        }
        service.clearScripts();
        // Keeps lastRequest() and the counts of the next pass free of this one's requests.
        service.clearRequests();
    }
}

TEST_F(TrailerHandover, TakeFailuresShowTheirTextAndReloadKeepingIt) {
    TrailerPickupPage* page = pickup(driver("m-drv1"));
    // A route that is not available fails after the confirmation.
    int reads = service.requestCount("GET", kMine);
    launch(page->take(itemOf(page, "R-4103-LGZ")));
    answer(QStringLiteral("pickup-confirm-dialog"), 1);
    // Waiting for the reload to end means the error below is read after it, which shows that a
    // good reload does not wipe a take's failure.
    EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", kMine) == reads + 1 && !page->loading(); }));
    // Neither the route question nor a request appears, so the failure falls between the
    // confirmation and the question.
    EXPECT_FALSE(dialogShown(QStringLiteral("pickup-route-dialog")));
    EXPECT_EQ(service.requestCount("POST", kTake), 0);
    EXPECT_EQ(page->error(), QStringLiteral("Completa las empresas y direcciones de carga y descarga."));
    EXPECT_FALSE(page->errorLine()->isHidden());

    // A refusal naming a roadside text shows that text, and stays after the reload.
    service.script("POST", kTake,
                   FakeReply::error(409, QStringLiteral("Acércate al remolque para confirmar la recogida por GPS.")));
    reads = service.requestCount("GET", kMine);
    launch(page->take(itemOf(page, "R-4104-LGZ")));
    answer(QStringLiteral("pickup-confirm-dialog"), 1);
    EXPECT_TRUE(spinUntil([&] { return service.requestCount("GET", kMine) == reads + 1 && !page->loading(); }));
    // Compared with the label and not the literal, which ties the service's wording to the known
    // roadside text.
    EXPECT_EQ(page->error(), fleet::roadsideLabel(fleet::Roadside::ComeCloser));
    EXPECT_EQ(taken, 0);

    // A failed load keeps the cards and shows its failure; a good one clears it.
    service.script("GET", kMine, FakeReply::error(500, QStringLiteral("Error interno")));
    const std::size_t shown = page->cards().size();
    runTask(page->load());
    EXPECT_EQ(page->cards().size(), shown);
    EXPECT_TRUE(page->error().has_value());
    // The scripted failure served one request only, so this load gets the service's normal answer.
    // Unlike the reload after a failed take, a direct load that succeeds removes the error.
    runTask(page->load());
    EXPECT_FALSE(page->error().has_value());
}

TEST_F(TrailerHandover, WithoutAWorkingDayNothingCanBeTaken) {
    KorvelanApi& api = driver("m-drv1");
    // Scripted before the page opens, since its first load must already see this record, and for
    // every read, since a later one would otherwise bring the working day back. The item says
    // can_take, yet the missing working day outweighs it.
    service.script("GET", kMine, FakeReply::json(Json::parse(R"({"shift_active": false, "parking": null, "items": [
                       {"source": "loaded", "id": 1, "trailer_plate": "R-1", "can_take": true}]})")),
                   FakeKorvelanService::kAlways);
    TrailerPickupPage* page = pickup(api);
    EXPECT_EQ(page->error(), QStringLiteral("Inicia la jornada para recoger el remolque."));
    EXPECT_EQ(page->parkingLabel()->text(), QStringLiteral("Espera a que el GPS confirme el parking actual."));
    ASSERT_EQ(page->cards().size(), 1u);
    EXPECT_FALSE(page->cards().front()->isEnabled());
    // The disabled card cannot start a take, so it is called directly. runTask() coming back shows
    // that take() ended without waiting for a dialog.
    runTask(page->take(page->shownItems().front()));
    EXPECT_FALSE(dialogShown(QStringLiteral("pickup-confirm-dialog")));
    EXPECT_FALSE(page->taking());
}

// --- Hand-over actions -------------------------------------------------------------------

TEST_F(TrailerHandover, TakeOpensThePickupAndCallsBackOnlyAfterATake) {
    KorvelanApi& api = driver("m-drv1");
    // He has left the trailer he pulled: a driver takes one at a time.
    runTask(api.post(QStringLiteral("/me/trailers/drop"),
                     {{"dock", nullptr}, {"expected_plate", "R-1001-BBC"}, {"location_pin_id", "pin-7"}}));
    TrailerHandoverActions* buttons = actions(api);
    launch(buttons->take());
    // take() has pushed the page by the time launch() returns, so no wait is needed before looking
    // at the top.
    auto* page = topOf<TrailerPickupPage>(navigator);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(buttons->busy());
    EXPECT_FALSE(buttons->dropButton()->isEnabled());
    // The busy flag covers the open page: a drop does not start.
    const int reads = service.requestCount("GET", kMine);
    // Returns at once without reading the record. Had it gone further, the GET count would have
    // risen.
    runTask(buttons->drop());
    EXPECT_EQ(service.requestCount("GET", kMine), reads);
    // Leaving the page without taking anything must still end take(), or the buttons would stay
    // busy for good.
    navigator.pop();
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    EXPECT_EQ(changes, 0);

    launch(buttons->take());
    page = topOf<TrailerPickupPage>(navigator);
    ASSERT_NE(page, nullptr);
    // itemOf() dereferences the record, so the first load has to be in before it is called.
    spinUntil([&] { return page->record().has_value() && !page->loading(); });
    launch(page->take(itemOf(page, "R-4111-VAC")));
    answer(QStringLiteral("pickup-confirm-dialog"), 1);
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    // One change in all: the visit that was left without a take added none.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(buttons->error().has_value());
}

TEST_F(TrailerHandover, DropAtAParkingSendsThePinAndNoDock) {
    TrailerHandoverActions* buttons = actions(driver("m-drv1"));
    launch(buttons->drop());
    auto* dialog = qobject_cast<DropTrailerDialog*>(shownDialog(QStringLiteral("drop-trailer-dialog")));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->dockField(), nullptr);
    // Enter drops it, as the program presses the focused button.
    EnterPressesButtons::install();
    // The macro stops this test if the helper fails fatally; a plain call would let it run on into
    // the wait below.
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, true));
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    // The body names the dock as null instead of leaving it out, and carries the plate and the pin
    // from the driver's record.
    EXPECT_EQ(*service.lastRequest("POST", kDrop)->json,
              Json::parse(R"({"dock": null, "expected_plate": "R-1001-BBC", "location_pin_id": "pin-7"})"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(buttons->pendingRoadsideDrop().has_value());
    EXPECT_EQ(snack(buttons), QStringLiteral("Remolque almacenado en Parking Legazpi"));
    // Nothing coupled any more.
    runTask(buttons->drop());
    // The second drop reads the record again, finds no trailer coupled and stops before a request,
    // so the POST count stays at 1.
    EXPECT_EQ(buttons->error(), QStringLiteral("No tienes un remolque asignado para soltar."));
    EXPECT_EQ(service.requestCount("POST", kDrop), 1);
}

TEST_F(TrailerHandover, DropAtACustomersDockNeedsTheDock) {
    TrailerHandoverActions* buttons = actions(driver("m-ctr"));
    launch(buttons->drop());
    auto* dialog = qobject_cast<DropTrailerDialog*>(shownDialog(QStringLiteral("drop-trailer-dialog")));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->dockField(), nullptr);
    // Spaces alone count as no dock: the confirm button keeps the dialog open and marks the dock
    // as missing.
    dialog->dockField()->setText(QStringLiteral("   "));
    dialog->findChild<QPushButton*>(QStringLiteral("drop-confirm"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->dockMissing());
    EXPECT_FALSE(dialog->dockError()->isHidden());
    dialog->dockField()->setText(QStringLiteral("  12 "));
    // The error stays until the dialog closes.
    EXPECT_FALSE(dialog->dockError()->isHidden());
    // Enter in the dock field drops it.
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog->dockField(), true));
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    // The typed "  12 " arrives as "12", so the spaces are cut before sending.
    EXPECT_EQ(*service.lastRequest("POST", kDrop)->json,
              Json::parse(R"({"dock": "12", "expected_plate": "R-9012-FGH", "location_pin_id": "pin-8"})"));

    // Cancelling sends nothing and frees the buttons.
    const int drops = service.requestCount("POST", kDrop);
    // The real trailer was just dropped, so a single scripted read supplies one for the dialog to
    // ask about. It has no shift_active, which counts as a working day.
    service.script("GET", kMine,
                   FakeReply::json(Json::parse(R"({"parking": {"parking_name": "P", "parking_pin_id": "p"},
                                                   "current": {"trailer_plate": "R-1"}})")));
    launch(buttons->drop());
    auto* again = shownDialog(QStringLiteral("drop-trailer-dialog"));
    ASSERT_NE(again, nullptr);
    again->findChild<QPushButton*>(QStringLiteral("drop-cancel"))->click();
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    EXPECT_EQ(service.requestCount("POST", kDrop), drops);
    EXPECT_FALSE(buttons->error().has_value());
}

TEST_F(TrailerHandover, DropFailsEarlyWithoutAWorkingDayOrAPosition) {
    TrailerHandoverActions* buttons = actions(driver("m-drv1"));
    // Each record stops the drop at a different check. The first has neither a working day nor a
    // trailer and reports the day; the second has a trailer but no parking; the third has a
    // parking but no trailer.
    const std::pair<const char*, QString> cases[] = {
        // The working day is checked before the plate.
        {R"({"shift_active": false, "parking": {"parking_name": "P"}})",
         QStringLiteral("Inicia la jornada para dejar el remolque.")},
        {R"({"current": {"trailer_plate": "R-1"}})", fleet::roadsideLabel(fleet::Roadside::WaitForGps)},
        {R"({"parking": {"parking_name": "P", "parking_pin_id": 1}, "current": null})",
         QStringLiteral("No tienes un remolque asignado para soltar.")},
    };
    for (const auto& [record, shown] : cases) {
        // Serves one read, which is what each drop in this loop makes, so no record is left over
        // for the next case.
        service.script("GET", kMine, FakeReply::json(Json::parse(record)));
        runTask(buttons->drop());
        EXPECT_EQ(buttons->error(), shown) << record;
        EXPECT_FALSE(buttons->busy());
        EXPECT_FALSE(dialogShown(QStringLiteral("drop-trailer-dialog")));
        EXPECT_FALSE(dialogShown(QStringLiteral("roadside-drop-dialog")));
    }
    EXPECT_EQ(service.requestCount("POST", kDrop), 0);
}

TEST_F(TrailerHandover, RoadsideDropIsResentUnchangedAfterATimeOut) {
    TrailerHandoverActions* buttons = actions(driver("m-drv2"));
    launch(buttons->drop());
    QDialog* question = shownDialog(QStringLiteral("roadside-drop-dialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("roadside-accuracy"))->text(),
              fleet::roadsideLabel(fleet::Roadside::GpsAccuracy) + QStringLiteral(": ±8 m"));
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("roadside-plate"))->text(), QStringLiteral("R-3003-FGH"));

    service.script("POST", kDrop, FakeReply::stall());
    answer(QStringLiteral("roadside-drop-dialog"), 1);
    // The request must have reached the service before its body is read and before the clock
    // moves.
    ASSERT_TRUE(service.waitForStalled(1));
    // A copy, since the resend later becomes the last request and is compared with this one.
    const Json sent = *service.lastRequest("POST", kDrop)->json;
    EXPECT_EQ(sent.value("roadside_confirmed", false), true);
    EXPECT_EQ(sent.value("expected_plate", ""), "R-3003-FGH");
    EXPECT_EQ(sent.value("request_id", "").size(), 32u);
    // A roadside drop is tied to the confirmed position, so it carries neither a pin nor a dock.
    EXPECT_FALSE(sent.contains("location_pin_id"));
    EXPECT_FALSE(sent.contains("dock"));
    // Lets the client's write time-out expire without real waiting.
    clock.advance(KorvelanApi::kWriteWait);
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    EXPECT_TRUE(buttons->error().has_value());
    // After a time-out the outcome is unknown, so the exact body is kept, request_id included. A
    // fresh id would make the next attempt look like a different drop.
    ASSERT_TRUE(buttons->pendingRoadsideDrop().has_value());
    EXPECT_EQ(*buttons->pendingRoadsideDrop(), sent);
    // The stalled write does reach the service meanwhile.
    service.releaseStalled();
    drainEvents();

    const int reads = service.requestCount("GET", kMine);
    runTask(buttons->drop());
    // With a drop pending, drop() neither reads the record nor asks again; it goes straight to the
    // resend.
    EXPECT_EQ(service.requestCount("GET", kMine), reads);
    EXPECT_FALSE(dialogShown(QStringLiteral("roadside-drop-dialog")));
    // The stalled request and the resend make two.
    EXPECT_EQ(service.requestCount("POST", kDrop), 2);
    EXPECT_EQ(*service.lastRequest("POST", kDrop)->json, sent);
    EXPECT_FALSE(buttons->pendingRoadsideDrop().has_value());
    EXPECT_FALSE(buttons->error().has_value());
    // Only the resend reports a change; the attempt that timed out did not.
    EXPECT_EQ(changes, 1);
    // A resend ends without a notice.
    EXPECT_TRUE(snack(buttons).isEmpty());
}

TEST_F(TrailerHandover, RoadsideRefusalForgetsTheDrop) {
    TrailerHandoverActions* buttons = actions(driver("m-drv2"));
    // "No" sends nothing.
    launch(buttons->drop());
    answer(QStringLiteral("roadside-drop-dialog"), 0);
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    EXPECT_EQ(service.requestCount("POST", kDrop), 0);

    service.script("POST", kDrop, FakeReply::error(500, QStringLiteral("Error interno")));
    launch(buttons->drop());
    answer(QStringLiteral("roadside-drop-dialog"), 1);
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    // A 500 leaves the drop pending just as a time-out does, whereas the 409 below clears it.
    ASSERT_TRUE(buttons->pendingRoadsideDrop().has_value());
    const std::string first = buttons->pendingRoadsideDrop()->value("request_id", "");

    service.script("POST", kDrop,
                   FakeReply::error(409, QStringLiteral("La posición ha cambiado. Actualiza y confirma de nuevo.")));
    // No question has to be answered here, because the pending drop is sent again as it is.
    // runTask() can therefore wait for the end.
    runTask(buttons->drop());
    EXPECT_FALSE(buttons->pendingRoadsideDrop().has_value());
    EXPECT_EQ(buttons->error(), fleet::roadsideLabel(fleet::Roadside::PositionChanged));

    const int reads = service.requestCount("GET", kMine);
    launch(buttons->drop());
    answer(QStringLiteral("roadside-drop-dialog"), 1);
    EXPECT_TRUE(spinUntil([&] { return !buttons->busy(); }));
    // With nothing pending, the drop starts over: one new read, a new question and a new id.
    EXPECT_EQ(service.requestCount("GET", kMine), reads + 1);
    const std::string second = service.lastRequest("POST", kDrop)->json->value("request_id", "");
    EXPECT_NE(second, first);
    EXPECT_FALSE(buttons->error().has_value());
    // Of the four attempts (declined, failed with 500, refused with 409, accepted) only the last
    // reports a change.
    EXPECT_EQ(changes, 1);
}

}  // namespace
