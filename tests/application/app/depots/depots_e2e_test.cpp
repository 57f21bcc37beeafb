// The depots page and a trip's deposit against the fake service over HTTPS:
// the directory and a parking's inventory with the refresh by the manual
// clock, and a driver's start, store, collect and cancel from the trip
// detail page with the bodies the service receives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "application/app/depots/deposits_page.h"
#include "application/app/trailers/deposit_start_page.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_deposit_card.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/components/gradient_button.h"
#include "application/components/kept_rows.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_layer.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/double_press.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Takes the route map's base layer in the trip page and leaves it blank. The factory in openTrip
// drops the callbacks it receives, so this layer never calls back into the page.
class SilentBaseMap final : public MapLayer {
public:
    void paint(QPainter&, const MapFrame&) override {}
};

// isVisibleTo(root) asks whether a label would show if root were shown, so this also works on
// pages that are only pushed and never shown. The texts come in the order of the widget tree,
// which the tests rely on when they compare lists or use one list's index in another.
QStringList visibleTexts(QWidget* root, const QString& name) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(root)) texts << label->text();
    }
    return texts;
}

// The rows near the view come on the turns after a pass.
void settleRows() {
    // KeptRows::anyMaking() covers the rows of every page, not one of them. The limit of 100 turns
    // ends the wait even if rows keep being made, and the assertion that follows then fails
    // instead of the test hanging.
    for (int turn = 0; turn < 100 && KeptRows::anyMaking(); ++turn) drainEvents();
}

// Does for the section chips what visibleTexts does for labels. The chips are push buttons, which
// a search for QLabel would not find.
QStringList chipTexts(QWidget* root) {
    QStringList texts;
    for (QPushButton* chip : root->findChildren<QPushButton*>(QStringLiteral("deposit-chip"))) {
        if (chip->isVisibleTo(root)) texts << chip->text();
    }
    return texts;
}

// Finds the first widget of that name that is not hidden, since a hidden one may carry the same
// object name. The result is null when none qualifies, which the driver view test uses as proof
// that no row buttons are offered.
template <typename W>
W* visible(QWidget* root, const QString& name) {
    for (W* widget : root->findChildren<W*>(name)) {
        if (widget->isVisibleTo(root)) return widget;
    }
    return nullptr;
}

// Each test gets its own service, clock, lifecycle and navigator. The pages take the lifecycle and
// the clock by pointer, so a test drives their refresh through these members and no real time has
// to pass.
class Depots : public ::testing::Test, public ServiceFixture {
protected:
    // Dialogs are top-level widgets outside the navigator, so they are sought separately. They are
    // deleted later rather than at once because deleting one could also destroy a child dialog
    // that is still in the list being walked.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        // deleteLater only queues the deletion, so events are turned here while the navigator,
        // lifecycle and clock still exist.
        drainEvents();
    }

    // Returns with the first load over and the rows near the view made, so a test can read texts
    // at once and count requests from a known start of one read. The size is set before the push
    // because the height decides how many rows are near the view.
    DepositsPage* openDirectory(KorvelanApi& api, bool driverView = false) {
        DepositsPageOptions options;
        options.driverView = driverView;
        options.openTrip = [](Json) -> QCoro::Task<> { co_return; };
        auto* page = new DepositsPage(api, &navigator, std::move(options), {&lifecycle, &clock});
        page->resize(520, 900);
        navigator.push(page);
        // A timeout records a failure but does not stop the test, and the page is returned all the
        // same.
        EXPECT_TRUE(spinUntil([&] { return !page->firstLoad() && !page->busy(); }));
        settleRows();
        return page;
    }

    // Counts the reads of the directory and of a single parking together: both go to the same path
    // and differ only in their query. Tests that open a parking must therefore compare
    // differences, not totals.
    int directoryReads() { return service.requestCount("GET", QStringLiteral("/deposits")); }

    // The manual clock serves both as the time and as the source of timers, so the two cannot
    // drift apart. The page is returned once its controller holds a trip and has stopped loading.
    TripStopsPage* openTrip(KorvelanApi& api, const QString& tripId) {
        TripStopsArgs args;
        args.tripId = tripId;
        TripStopsEnvironment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks) { return new SilentBaseMap; };
        auto* page = new TripStopsPage(api, &navigator, std::move(args), environment);
        page->resize(480, 900);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return page->controller().trip() && !page->controller().loading(); }));
        return page;
    }

    // The card may not exist yet when the page is returned, so it is looked up again on each turn.
    // After a timeout the result is null, which the caller has to assert.
    TrailerDepositCard* card(QWidget* page) {
        TrailerDepositCard* found = nullptr;
        spinUntil([&] {
            found = page->findChild<TrailerDepositCard*>(QStringLiteral("trailer-deposit-card"));
            return found != nullptr;
        });
        return found;
    }

    // Answers the card's confirmation.
    void answer(bool yes) {
        QDialog* dialog = shownDialog(QStringLiteral("deposit-confirmation"));
        // A failed ASSERT leaves only this helper, not the test that called it. The test then goes
        // on and fails at its next expectation about the request or the record.
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton*>(yes ? QStringLiteral("dialog-yes") : QStringLiteral("dialog-no"))->click();
        drainEvents();
    }

    // Fills the start page as the driver would, picking `placeTitle` in the
    // chooser when given.
    DepositStartPage* startPage(TrailerDepositCard* shownCard) {
        // The button is present only in states that allow a new move, such as no deposit or a
        // collected one. Calling this in another state records a failure and returns null.
        QPushButton* go = visible<QPushButton>(shownCard, QStringLiteral("deposit-start"));
        EXPECT_NE(go, nullptr);
        if (!go) return nullptr;
        go->click();
        DepositStartPage* page = nullptr;
        // Until the new page is on top the cast yields null, so the loop covers both the push and
        // the loading of the places. Without the second condition the chooser could be opened
        // before it has any choices.
        spinUntil([&] {
            page = qobject_cast<DepositStartPage*>(navigator.widgetOf(navigator.top()));
            return page && page->placesLoaded();
        });
        return page;
    }

    // By a click on its row, or by Enter on the row made current.
    void pick(DepositStartPage* page, const QString& title, bool byEnter = false) {
        QTest::mouseClick(page->picker(), Qt::LeftButton);
        QDialog* chooser = shownDialog(QStringLiteral("storage-chooser"));
        ASSERT_NE(chooser, nullptr);
        auto* list = chooser->findChild<QListWidget*>(QStringLiteral("storage-chooser-list"));
        for (int i = 0; i < list->count(); ++i) {
            // The title must equal the item's accessible text exactly, so whatever else the row
            // displays plays no part in the match.
            if (list->item(i)->data(Qt::AccessibleTextRole).toString() == title) {
                if (byEnter) {
                    // Enter acts on the current item of the focused list, so both are set before
                    // the key is sent. The wrapper around answerDialog ends this helper if the
                    // dialog could not be answered.
                    list->setCurrentItem(list->item(i));
                    list->setFocus();
                    ASSERT_NO_FATAL_FAILURE(answerDialog(list, true));
                } else {
                    // The signal is emitted directly instead of clicking at a position, so the row
                    // need not be scrolled into view.
                    emit list->itemClicked(list->item(i));
                }
                drainEvents();
                // The choice can close the chooser and take its list with it, so the loop must not
                // touch the list again.
                return;
            }
        }
        FAIL() << "no choice " << title.toStdString();
    }

    // Members are destroyed in reverse order: the navigator goes first, before the lifecycle and
    // the clock that its pages point to.
    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

TEST_F(Depots, DirectoryGroupsParkingsAndRefreshesOnlyOnTopInTheForeground) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    DepositsPage* page = openDirectory(*traffic);
    // The first load is exactly one read. The totals of 2, 3 and 4 further down all build on it,
    // so an extra read anywhere shows up in the next check.
    ASSERT_EQ(directoryReads(), 1);
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/deposits"))->rawQuery,
              QByteArray("directory=true&include_assigned=true"));
    const QStringList parkings = visibleTexts(page, QStringLiteral("deposit-group-title"));
    // Only the order of the first four parkings is fixed here; the ones after them are looked up
    // by name.
    EXPECT_EQ(parkings.mid(0, 4),
              (QStringList{"Parking Legazpi", "Parking Ventas", "Parking Camiones Vallecas", "Parking Aluche"}));
    EXPECT_TRUE(parkings.contains(QStringLiteral("Muelles Cliente Arganzuela")));
    const int fuencarral = static_cast<int>(parkings.indexOf(QStringLiteral("Parking Fuencarral")));
    // indexOf gives -1 for a missing title, which must not reach the index below. One index serves
    // both lists because each visible group shows one title and one subtitle.
    ASSERT_GE(fuencarral, 0);
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposit-group-subtitle"))[fuencarral],
              QStringLiteral("Calle de Isla de Java 33, Madrid\n0 cargados · 0 vacíos disponibles"));

    // A search keeps the parkings with a matching trailer and counts only those.
    page->setSearch(QStringLiteral("4102 lgz"));
    // The query is in lower case with a space, yet it finds the parking that holds R-4102-LGZ, so
    // neither case nor the hyphen matters. The counts shrink with it, to 1 loaded and 0 empty.
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposit-group-title")), QStringList{"Parking Legazpi"});
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposit-group-subtitle")),
              QStringList{"Paseo de la Chopera 2, Madrid\n1 cargados · 0 vacíos disponibles"});
    page->setSearch(QStringLiteral("zzz"));
    EXPECT_TRUE(visibleTexts(page, QStringLiteral("deposits-empty")).size() == 1);
    page->setSearch(QString());

    clock.advance(DepositsPage::kRefreshPeriod);
    // Waiting for the page to be idle matters as much as the count: a tick that falls within a
    // running read is dropped and would upset the later totals.
    ASSERT_TRUE(spinUntil([&] { return directoryReads() == 2 && !page->busy(); }));

    // Covered by another page: ticks read nothing.
    auto* above = new QWidget;
    navigator.push(above);
    // Two periods pass, so a refresh is certainly due while the page is covered.
    clock.advance(DepositsPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(directoryReads(), 2);
    // Uncovering the page asks for no read by itself, as the total is still 2 in the next check.
    // This differs from coming back from a parking opened with openParking, which does reload.
    navigator.pop();
    drainEvents();

    // In the background nothing either; a resume reads at once.
    lifecycle.setState(LifecycleState::Hidden);
    clock.advance(DepositsPage::kRefreshPeriod * 2);
    drainEvents();
    EXPECT_EQ(directoryReads(), 2);
    // The clock does not move here, so the third read can come only from the change of state.
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return directoryReads() == 3 && !page->busy(); }));

    // One read at a time: one asked for meanwhile is dropped.
    service.script("GET", QStringLiteral("/deposits"), FakeReply::stall());
    launch(page->load());
    // The request must have reached the service before the second load is asked for; otherwise the
    // two could not be known to overlap.
    ASSERT_TRUE(service.waitForStalled(1));
    launch(page->load());
    clock.advance(DepositsPage::kRefreshPeriod);
    drainEvents();
    // Three earlier reads and the stalled one make 4. Neither the second load nor the tick added
    // to it.
    EXPECT_EQ(directoryReads(), 4);
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    EXPECT_FALSE(page->error());
}

TEST_F(Depots, ParkingViewKeepsItsRowsAndChipCountsIgnoreTheSearch) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    DepositsPage* directory = openDirectory(*traffic);
    // The index refers to the groups as the directory shows them, and the first is Parking
    // Legazpi. Its key, pin-7, then appears in the query of the parking's own read.
    directory->openParking(0);
    auto* parking = qobject_cast<DepositsPage*>(navigator.widgetOf(navigator.top()));
    ASSERT_NE(parking, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !parking->firstLoad() && !parking->busy(); }));
    EXPECT_EQ(parking->title(), QStringLiteral("Parking Legazpi"));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/deposits"))->rawQuery,
              QByteArray("directory=true&include_assigned=true&parking_key=pin-7"));
    // The four sections add up to 3 + 3 + 2 + 2 = 10, so the 12 of the first chip is not their
    // sum.
    const QStringList chips = {"Todos (12)", "Disponibles · vacíos (3)", "Cargados (3)", "Asignados (2)",
                               "En traslado (2)"};
    EXPECT_EQ(chipTexts(parking), chips);
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposits-address-text")),
              QStringList{"Paseo de la Chopera 2, Madrid"});

    parking->setSection(DepositSection::Assigned);
    settleRows();
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposit-row-plate")), (QStringList{"R-4102-LGZ", "R-4103-LGZ"}));
    EXPECT_FALSE(visibleTexts(parking, QStringLiteral("deposits-assigned-note")).isEmpty());
    // The pickup assigned without a named driver has no "Asignado a" line.
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposit-row-assigned")),
              QStringList{"Asignado a: Andrés Molina Ruiz · pendiente de recogida"});

    parking->setSearch(QStringLiteral("4103"));
    settleRows();
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposit-row-plate")), QStringList{"R-4103-LGZ"});
    // The search has cut the rows from two to one, while the chips still equal the list taken
    // before it.
    EXPECT_EQ(chipTexts(parking), chips);

    parking->setSection(DepositSection::Available);
    parking->setSearch(QString());
    settleRows();
    // The estimated trailer shows no status word, but its last confirmed state.
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposit-row-confirmed")),
              QStringList{"Último estado confirmado: vacío"});
    // Two rows with a status word and one with a last confirmed state make up the 3 that the chip
    // for available trailers counts.
    EXPECT_EQ(visibleTexts(parking, QStringLiteral("deposit-row-status")), (QStringList{"Vacío", "Vacío"}));

    // Closing the parking reloads the directory.
    const int before = directoryReads();
    // The count was taken just before this because both pages have already read the same path. One
    // more read than that must be the directory's.
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return directoryReads() == before + 1 && !directory->busy(); }));
}

// The second press of a double click on a save button that closed its page
// lands on the card beneath: it opens nothing; a click does.
TEST_F(Depots, TheSecondPressOfADoubleClickOpensNoParking) {
    DoubleClickGuard::install();
    auto traffic = clientOf(QStringLiteral("m-disp"));
    DepositsPage* page = openDirectory(*traffic);
    // The presses go to a point on the screen, so the page has to be a real, exposed window before
    // its positions are mapped.
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    QWidget* group = visible<QWidget>(page, QStringLiteral("deposit-group"));
    ASSERT_NE(group, nullptr);
    // The point is kept in screen coordinates, so it stays put while the form above it comes and
    // goes. First it lies on the save button, then on this group.
    const QPoint at = group->mapToGlobal(group->rect().center());
    // A form over the directory whose "Guardar", under the pointer, closes it.
    QDialog form(page);
    auto* column = new QVBoxLayout(&form);
    auto* save = new QPushButton(QStringLiteral("Guardar"));
    column->addWidget(save);
    QObject::connect(save, &QPushButton::clicked, &form, &QDialog::accept);
    form.resize(200, 100);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Moves the form by the gap between the target point and the button's centre. With the target
    // at (260, 450) and the centre at (300, 200), the form shifts by (-40, 250) and the button
    // ends up under the point.
    form.move(form.pos() + at - save->mapToGlobal(save->rect().center()));
    drainEvents();
    // A window system may place the form elsewhere than asked. Without this check the press could
    // miss the button, and the test would prove nothing.
    ASSERT_TRUE(save->rect().contains(save->mapFromGlobal(at)));

    // The callback requires the form to be closed already, since only then is the parking's card
    // what lies under the second press.
    doublePress(at, [&] { ASSERT_FALSE(form.isVisible()); });
    drainEvents();
    EXPECT_EQ(navigator.widgetOf(navigator.top()), page);
    // The same point pressed once does open a parking. This shows that the double press was held
    // back and had not merely missed its target.
    singlePress(at);
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) != page; }));
    EXPECT_NE(qobject_cast<DepositsPage*>(navigator.widgetOf(navigator.top())), nullptr);
}

TEST_F(Depots, AFailedLoadKeepsTheRowsAndTheNextGoodOneClearsIt) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    DepositsPage* page = openDirectory(*traffic);
    const QStringList parkings = visibleTexts(page, QStringLiteral("deposit-group-title"));
    ASSERT_FALSE(parkings.isEmpty());
    service.script("GET", QStringLiteral("/deposits"), FakeReply::error(500, QStringLiteral("Error interno")));
    // The scripted error answers one request only: the second load further down succeeds without a
    // new script.
    runTask(page->load());
    settleRows();
    ASSERT_TRUE(page->error().has_value());
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposits-error")).size(), 1);
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposit-group-title")), parkings);
    // A failure must not look like an empty directory, so the error text stands beside the old
    // rows and the empty note stays hidden.
    EXPECT_TRUE(visibleTexts(page, QStringLiteral("deposits-empty")).isEmpty());
    runTask(page->load());
    EXPECT_FALSE(page->error().has_value());
    EXPECT_TRUE(visibleTexts(page, QStringLiteral("deposits-error")).isEmpty());
}

TEST_F(Depots, TheDriverViewOpensParkingsButOffersNoAction) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    int tripsOpened = 0;
    DepositsPageOptions options;
    options.driverView = true;
    // Built here rather than through openDirectory because the test needs its own openTrip, one
    // that counts its calls.
    options.openTrip = [&tripsOpened](Json) -> QCoro::Task<> {
        ++tripsOpened;
        co_return;
    };
    auto* directory = new DepositsPage(*driver, &navigator, std::move(options), {&lifecycle, &clock});
    directory->resize(520, 900);
    navigator.push(directory);
    ASSERT_TRUE(spinUntil([&] { return !directory->firstLoad() && !directory->busy(); }));
    // The add buttons exist in the driver's view too and are only hidden, so they are looked up by
    // name and then checked for visibility.
    EXPECT_FALSE(directory->findChild<QWidget*>(QStringLiteral("deposits-add-buttons"))->isVisibleTo(directory));
    ASSERT_FALSE(visibleTexts(directory, QStringLiteral("deposit-group-title")).isEmpty());

    directory->openParking(0);
    auto* parking = qobject_cast<DepositsPage*>(navigator.widgetOf(navigator.top()));
    ASSERT_NE(parking, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !parking->firstLoad() && !parking->busy(); }));
    EXPECT_FALSE(parking->findChild<QWidget*>(QStringLiteral("deposits-add-buttons"))->isVisibleTo(parking));
    EXPECT_EQ(visible<QWidget>(parking, QStringLiteral("deposit-row-buttons")), nullptr);
    QWidget* loaded = visible<QWidget>(parking, QStringLiteral("deposit-loaded-card"));
    ASSERT_NE(loaded, nullptr);
    parking->show();
    QTest::mouseClick(loaded, Qt::LeftButton);
    drainEvents();
    // A click could lead away in two ways, by opening the trip or by pushing a page, so both the
    // counter and the top of the navigator are checked.
    EXPECT_EQ(tripsOpened, 0);
    EXPECT_EQ(navigator.widgetOf(navigator.top()), parking);
}

TEST_F(Depots, ParkingSiteAloneShowsEmptySections) {
    auto traffic = clientOf(QStringLiteral("m-disp"));
    DepositsPageOptions options;
    // With a parking key set from the start, the page shows that parking directly and no directory
    // lies beneath it.
    options.parkingKey = QStringLiteral("pin-19");
    auto* page = new DepositsPage(*traffic, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->firstLoad(); }));
    // Sections without trailers keep their chips and count 0 instead of disappearing.
    EXPECT_EQ(chipTexts(page), (QStringList{"Todos (0)", "Disponibles · vacíos (0)", "Cargados (0)", "Asignados (0)",
                                            "En traslado (0)"}));
    EXPECT_EQ(visibleTexts(page, QStringLiteral("deposits-section-empty")),
              QStringList{"No hay remolques en esta sección."});
}

TEST_F(Depots, DriverStartsStoresCollectsAndCancelsFromTheTripPage) {
    auto driver = clientOf(QStringLiteral("m-drv1"));
    TripStopsPage* trip = openTrip(*driver, QStringLiteral("t-101"));
    TrailerDepositCard* deposit = card(trip);
    ASSERT_NE(deposit, nullptr);
    EXPECT_FALSE(deposit->record());

    // A picked parking sends its place id.
    DepositStartPage* start = startPage(deposit);
    ASSERT_NE(start, nullptr);
    pick(start, QStringLiteral("Parking Legazpi"));
    EXPECT_EQ(start->nameField()->text(), QStringLiteral("Parking Legazpi"));
    EXPECT_EQ(start->addressField()->toPlainText(), QStringLiteral("Paseo de la Chopera 2, Madrid"));
    EXPECT_EQ(start->picker()->shownText(), QStringLiteral("Parking Legazpi"));
    start->reasonField()->setPlainText(QStringLiteral("  ok  "));
    start->findChild<GradientButton*>(QStringLiteral("deposit-start-save"))->click();
    drainEvents();
    // The save is refused here with the loaded box still unchecked. One message covers all the
    // requirements together, so it does not tell which of them is missing.
    EXPECT_EQ(start->error(),
              QStringLiteral("Completa matrícula, parking, dirección y motivo, y confirma que la mercancía sigue "
                             "cargada."));
    start->reasonField()->setPlainText(QStringLiteral("Cita de descarga mañana"));
    start->loadedBox()->setChecked(true);
    // A hand edit after the choice forgets the place.
    QTest::keyClicks(start->nameField(), QStringLiteral(" B"));
    // The name now reads "Parking Legazpi B". Keeping pin-7 would send an id that belongs to
    // another name than the one typed.
    EXPECT_FALSE(start->chosenPlaceId());
    // The picker no longer shows the parking that the request will not name.
    EXPECT_NE(start->picker()->shownText(), QStringLiteral("Parking Legazpi"));
    // This time the choice is made with Enter, so both ways of choosing are covered. It fills the
    // fields again and brings the place id back.
    pick(start, QStringLiteral("Parking Legazpi"), true);
    ASSERT_EQ(start->chosenPlaceId(), QStringLiteral("pin-7"));
    // So does a hand edit of the two-line address; the picker's fill keeps it.
    QTest::keyClicks(start->addressField(), QStringLiteral(" 3"));
    EXPECT_FALSE(start->chosenPlaceId());
    EXPECT_NE(start->picker()->shownText(), QStringLiteral("Parking Legazpi"));
    pick(start, QStringLiteral("Parking Legazpi"));
    ASSERT_EQ(start->chosenPlaceId(), QStringLiteral("pin-7"));
    // The typed " 3" is gone: a new choice replaces the whole address rather than adding to it.
    EXPECT_EQ(start->addressField()->toPlainText(), QStringLiteral("Paseo de la Chopera 2, Madrid"));
    start->findChild<GradientButton*>(QStringLiteral("deposit-start-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return deposit->record().has_value(); }));
    const RecordedRequest* sent = service.lastRequest("POST", QStringLiteral("/trips/t-101/deposit/start"));
    ASSERT_NE(sent, nullptr);
    // The whole body is compared, so an extra or a missing field fails too. The test never types
    // the plate, so the page has filled it in from the trip.
    EXPECT_EQ(*sent->json, (Json{{"trailer_plate", "R-1001-BBC"},
                                 {"parking_name", "Parking Legazpi"},
                                 {"parking_address", "Paseo de la Chopera 2, Madrid"},
                                 {"parking_pin_id", "pin-7"},
                                 {"reason", "Cita de descarga mañana"},
                                 {"cargo_loaded", true}}));
    // The record appears before the trip has finished reloading. The next step waits for the
    // reload so that it does not press a button on a card about to be updated.
    ASSERT_TRUE(spinUntil([&] { return !trip->controller().loading(); }));
    EXPECT_EQ(visibleTexts(deposit, QStringLiteral("deposit-headline")), QStringList{"Traslado a depósito"});

    // A dismissed confirmation sends nothing and leaves the card idle.
    visible<QPushButton>(deposit, QStringLiteral("deposit-store"))->click();
    answer(false);
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/trips/t-101/deposit/store")), 0);
    EXPECT_FALSE(deposit->busy());

    visible<QPushButton>(deposit, QStringLiteral("deposit-store"))->click();
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return deposit->record() && (*deposit->record())["state"] == "stored"; }));
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/trips/t-101/deposit/store"))->json,
              (Json{{"parked", true}}));
    // Both waits are needed: the card has its own request to finish and the page has its reload.
    // Only then is the collect button looked up, afresh, on the updated card.
    ASSERT_TRUE(spinUntil([&] { return !deposit->busy() && !trip->controller().loading(); }));

    visible<QPushButton>(deposit, QStringLiteral("deposit-collect"))->click();
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return deposit->record() && (*deposit->record())["state"] == "collected"; }));
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/trips/t-101/deposit/collect"))->json,
              (Json{{"collected", true}}));
    ASSERT_TRUE(spinUntil([&] { return !deposit->busy() && !trip->controller().loading(); }));
    EXPECT_EQ(visibleTexts(deposit, QStringLiteral("deposit-collected-driver")),
              QStringList{"Conductor · Andrés Molina Ruiz"});

    // A new move typed by hand, then cancelled: no place id, an empty body.
    start = startPage(deposit);
    ASSERT_NE(start, nullptr);
    // Typing adds to what a field holds, so the exact texts depend on the new start page opening
    // with an empty name and address.
    QTest::keyClicks(start->nameField(), QStringLiteral("Nave Norte"));
    QTest::keyClicks(start->addressField(), QStringLiteral("Calle Uno 1"));
    start->reasonField()->setPlainText(QStringLiteral("Muelle cerrado"));
    start->loadedBox()->setChecked(true);
    start->findChild<GradientButton*>(QStringLiteral("deposit-start-save"))->click();
    ASSERT_TRUE(spinUntil([&] { return deposit->record() && (*deposit->record())["state"] == "en_route"; }));
    // The id is sent as an explicit null and not left out, since at() would throw on a missing
    // key.
    EXPECT_TRUE(service.lastRequest("POST", QStringLiteral("/trips/t-101/deposit/start"))
                    ->json->at("parking_pin_id")
                    .is_null());
    ASSERT_TRUE(spinUntil([&] { return !trip->controller().loading(); }));
    visible<QPushButton>(deposit, QStringLiteral("deposit-cancel"))->click();
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return deposit->record() && (*deposit->record())["state"] == "cancelled"; }));
    // The body is an empty JSON object, which is not the same as null.
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/trips/t-101/deposit/cancel"))->json, Json::object());
    ASSERT_TRUE(spinUntil([&] { return !deposit->busy(); }));
    EXPECT_EQ(visibleTexts(deposit, QStringLiteral("deposit-headline")), QStringList{"Traslado cancelado"});
}

TEST_F(Depots, CardKeepsItsRecordOnlyWhileTheInputsAgree) {
    auto driver = clientOf(QStringLiteral("m-drv2"));
    Json trip;
    for (const Json& t : service.trips()) {
        if (t["id"] == "t-206") trip = t;
    }
    int changes = 0;
    // The card stands alone here, without a trip page. Its callback only counts and does not
    // reload, so the test alone decides when setTrip is called and with what.
    auto* shown = new TrailerDepositCard(
        *driver, &navigator, trip,
        [&changes]() -> QCoro::Task<> {
            ++changes;
            co_return;
        },
        true);
    shown->resize(460, 500);
    shown->show();
    visible<QPushButton>(shown, QStringLiteral("deposit-store"))->click();
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return changes == 1 && !shown->busy(); }));
    EXPECT_EQ((*shown->record())["state"], "stored");
    // The host's rebuild with the same deposit id and state keeps the own record.
    shown->setTrip(trip);
    // The trip passed in is the copy from before the store, so its state is the older one. Taking
    // it over would make the card offer the store step again.
    EXPECT_EQ((*shown->record())["state"], "stored");
    // Its reload, whose deposit is now stored, drops it for the trip's own.
    Json reloaded = trip;
    reloaded["deposit"]["state"] = "stored";
    // Both records now say "stored", so the state cannot tell them apart. The changed reason marks
    // the trip's own record.
    reloaded["deposit"]["reason"] = "reloaded";
    shown->setTrip(reloaded);
    EXPECT_EQ((*shown->record())["reason"], "reloaded");
    // The card has no parent and was never pushed to the navigator, so the test owns it and has to
    // delete it.
    delete shown;
}

TEST_F(Depots, CardViewPerStateAndRole) {
    auto api = clientOf(QStringLiteral("m-drv1"));
    const Json deposit{{"trip_id", "t"}, {"trailer_plate", "R-1"}, {"parking_name", "P"}};
    // A null state leaves the deposit out of the trip altogether. Any other state gets a stored_at
    // time as well, even one such as en_route that comes before storing.
    const auto with = [&](const char* status, const char* state) {
        Json trip{{"id", "t"}, {"status", status}, {"reference", "PED-1"}};
        if (state) {
            Json d = deposit;
            d["state"] = state;
            d["stored_at"] = "2025-03-07T08:05:00Z";
            trip["deposit"] = d;
        }
        return trip;
    };
    // A card that shows nothing and a card without buttons are different results: traffic sees a
    // deposit en route but gets no action on it. Buttons are compared in the order of the widget
    // tree.
    struct Case {
        const char* name;
        Json trip;
        bool driver;
        bool nothing;
        QStringList buttons;
    } cases[] = {
        {"under way, no deposit, traffic", with("in_progress", nullptr), false, true, {}},
        {"under way, no deposit, driver", with("in_progress", nullptr), true, false, {"deposit-start"}},
        {"scheduled, no deposit, driver", with("scheduled", nullptr), true, true, {}},
        {"en route, driver", with("in_progress", "en_route"), true, false, {"deposit-store", "deposit-cancel"}},
        {"en route, traffic", with("in_progress", "en_route"), false, false, {}},
        {"stored, driver", with("in_progress", "stored"), true, false, {"deposit-collect"}},
        {"collected, driver", with("in_progress", "collected"), true, false, {"deposit-start"}},
        {"transferred stored leg, driver", with("transferred", "stored"), true, false, {}},
        {"registered empty, driver", with("scheduled", "inventory_empty"), true, false, {}},
    };
    for (const Case& c : cases) {
        TrailerDepositCard shown(*api, &navigator, c.trip, {}, c.driver);
        EXPECT_EQ(shown.showsNothing(), c.nothing) << c.name;
        QStringList buttons;
        // No name is given, so every kind of button counts and an unexpected one fails the case as
        // well.
        for (QPushButton* button : shown.findChildren<QPushButton*>()) {
            if (button->isVisibleTo(&shown)) buttons << button->objectName();
        }
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
    // The deposited leg: the pickup line, no destination, no pending unload.
    Json leg = with("transferred", "stored");
    TrailerDepositCard transferred(*api, &navigator, leg, {}, true);
    EXPECT_EQ(visibleTexts(&transferred, QStringLiteral("deposit-pickup")), QStringList{"Recogida sin asignar"});
    EXPECT_TRUE(visibleTexts(&transferred, QStringLiteral("deposit-destination")).isEmpty());
    EXPECT_TRUE(visibleTexts(&transferred, QStringLiteral("deposit-pending-unload")).isEmpty());
    TrailerDepositCard running(*api, &navigator, with("in_progress", "en_route"), {}, true);
    EXPECT_EQ(visibleTexts(&running, QStringLiteral("deposit-pending-unload")).size(), 1);
    // The record has a stored_at time but no start time, and the line reads as pending: the one
    // does not stand in for the other.
    EXPECT_EQ(visibleTexts(&running, QStringLiteral("deposit-started")),
              QStringList{"Salida hacia depósito: Pendiente"});
    EXPECT_TRUE(visibleTexts(&running, QStringLiteral("deposit-dock")).isEmpty());

    // Traffic's correction reads in blue-grey, as painted, not in the normal ink.
    Json corrected = with("in_progress", "stored");
    corrected["deposit"]["inventory_correction"] = {{"reason", "Descargado en el parking"}};
    TrailerDepositCard correction(*api, &navigator, corrected, {}, false);
    correction.resize(460, 600);
    correction.show();
    auto* line = correction.findChild<QLabel*>(QStringLiteral("deposit-correction"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("Corrección de tráfico: Descargado en el parking"));
    const QImage painted = line->grab().toImage();
    int blueGrey = 0;
    int ink = 0;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QColor pixel = painted.pixelColor(x, y);
            // Adds up the differences of the three channels and accepts a sum below 24.
            // Differences of 10, 8 and 5 make 23 and count as the colour; 8, 8 and 8 make 24 and
            // do not.
            const auto near = [&pixel](const QColor& colour) {
                return std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                           std::abs(pixel.blue() - colour.blue()) <
                       24;
            };
            blueGrey += near(theme::kBlueGrey) ? 1 : 0;
            ink += near(theme::kInk) ? 1 : 0;
        }
    }
    // The smoothed edges of letters blend into the background and match neither colour, so a
    // modest number of solid pixels is enough. For the normal ink a single matching pixel is a
    // failure.
    EXPECT_GT(blueGrey, 20);
    EXPECT_EQ(ink, 0);
}

TEST_F(Depots, CardLinesOfOneEndlessWordBreakWithinTheCardAndAreCut) {
    auto api = clientOf(QStringLiteral("m-drv1"));
    // Every measure of a line lays out all it holds: the card keeps only what
    // shows, and no word widens it.
    const std::string word(50'000, 'W');
    Json trip{{"id", "t"}, {"status", "in_progress"}, {"reference", word}, {"origin", word}, {"destination", word}};
    trip["deposit"] = {{"state", "stored"},       {"stored_at", "2025-03-07T08:05:00Z"},
                       {"trailer_plate", word},   {"parking_name", word},
                       {"parking_address", word}, {"reason", word}};
    TrailerDepositCard shown(*api, &navigator, trip, {}, true);
    shown.resize(400, 600);
    shown.show();
    // Each of these labels shows the long word, so each is checked by itself and its name is
    // printed on failure.
    for (const char* name : {"deposit-plate", "deposit-trip", "deposit-origin", "deposit-destination",
                             "deposit-parking", "deposit-address", "deposit-reason"}) {
        auto* line = shown.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(line, nullptr) << name;
        EXPECT_LE(line->text().size(), WrapAnywhereLabel::kMostShownCharacters + 1) << name;
        // A layout cannot shrink a label below its minimum hint, so a single wider line would push
        // the whole card past 400.
        EXPECT_LE(line->minimumSizeHint().width(), 400) << name;
    }
    EXPECT_LE(shown.minimumSizeHint().width(), 400);
}
