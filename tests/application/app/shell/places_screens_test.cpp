// Company places in the shell as a user sees them: photo markers on the fleet
// map, the place sheet for a dispatcher and for a driver, the sheet that
// distributes a place, a facility's areas, the map of every place with its
// suggestions and as a driver sees it, the places a driver received and the
// menu of a saved business's row, against the fake service in a real window on a
// private Xvfb, saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "application/app/fleet/fleet_page.h"
#include "application/app/place_pages/facility_areas_page.h"
#include "application/app/place_pages/shared_locations_page.h"
#include "application/app/places/place_record.h"
#include "application/app/shell/place_operations.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Tells the two runs of this program apart. In the ordinary run the first test starts a child on a
// private display and the drawing test skips itself; in the child it is the other way round.
constexpr const char* kChildVariable = "KORVELAN_PLACES_SHELL_SCREENS_CHILD";
// shoot() picks a name by its index here, so inserting or reordering names shifts the pictures.
// The test takes them in the order 0, 1, 2, 3, 6, 7, 4, 5, 8, because the driver's screens are
// drawn together while that session is open.
const QStringList kShots = {QStringLiteral("places_photo_markers"),     QStringLiteral("place_sheet_dispatcher"),
                            QStringLiteral("place_distribution_sheet"), QStringLiteral("place_sheet_driver"),
                            QStringLiteral("facility_areas"),           QStringLiteral("shared_locations_search"),
                            QStringLiteral("shared_locations_driver"),  QStringLiteral("received_places"),
                            QStringLiteral("business_field_menu")};

QString shotPath(const QString& name) {
    // The directory macro must expand to a string literal, since it is joined to the slash at
    // compile time.
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class PlacesShellScreensChild : public ::testing::Test, public ShellFixture {
protected:
    // Waits for the drawing to settle, then grabs the screen area beneath the window's frame
    // instead of rendering the widget. Sheets and menus that are windows of their own therefore
    // appear in the picture too.
    void shoot(int index) {
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
    Json pin(const char* id) { return runTask(api->get(QStringLiteral("/pins/") + QLatin1String(id))); }
};

}  // namespace

TEST(PlacesShellScreens, MarkersAndSheetsUnderXvfb) {
    // Keeps a child from starting another child.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter selects only the drawing test. The 1400 by 900 screen leaves room for the 1280 by
    // 760 window placed at 20, 20, which reaches to 1300 and 780 before its frame is added.
    runScreensChild(kChildVariable, QStringLiteral("PlacesShellScreensChild.*"), paths, QSize(1400, 900));
}

TEST_F(PlacesShellScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are taken from an X display, so another Qt platform, such as offscreen, would
    // have nothing there to grab.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Set before the shell is opened, so that its texts are built in Spanish from the start.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-disp"), QSize(1280, 760));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    fleet::FleetState& fleet = shell->state().fleet();
    auto* page = shell->findChild<fleet::FleetPage*>();
    ASSERT_NE(page, nullptr);
    // The camera is moved only once the map is ready to take the move.
    ASSERT_TRUE(spinUntil([&] { return fleet.mapReady(); }));
    fleet.setShowCompanies(true);
    fleet.mapController().move(LatLng{40.375, -3.655}, 14);
    // The places of the area with their photos read, once the feed's pause
    // after the camera move has passed.
    drainEvents();
    clock.advance(std::chrono::milliseconds(200));
    // A place that says it has a photo is not enough: its bytes must have arrived as well, or the
    // picture would show markers without photos. Three are enough for the shot.
    ASSERT_TRUE(spinUntil([&] {
        int photos = 0;
        for (const Json& place : fleet.pins()) {
            if (places::pin::hasPhoto(place) && fleet.pinPhotos().bytes(places::pin::id(place))) ++photos;
        }
        return photos >= 3;
    })) << fleet.pins().size()
        << " places, " << service.requestCount("GET", QStringLiteral("/pins")) << " reads";
    shoot(0);

    ASSERT_TRUE(spinUntil([&] { return !shell->state().members().empty(); }));
    launch(shell->places().showWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    shoot(1);
    shell->places().placeSheet()->close();
    drainEvents();

    launch(shell->places().shareWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().shareSheet() != nullptr; }));
    shoot(2);
    shell->places().shareSheet()->close();
    drainEvents();

    // Opening another member's session gives a new window, so the position and the wait for
    // exposure are repeated here and again for the dispatcher further down.
    open(QStringLiteral("m-drv1"), QSize(1280, 760));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    launch(shell->places().showWarehousePin(pin("pin-4")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    shoot(3);
    shell->places().placeSheet()->close();
    drainEvents();

    // The driver's map: read-only, the places sent to them.
    launch(shell->places().openSharedLocations());
    places::SharedLocationsPage* shared = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        shared = qobject_cast<places::SharedLocationsPage*>(navigator->widgetOf(navigator->top()));
        return shared && shared->loaded() && shared->mapReady();
    }));
    EXPECT_TRUE(shared->readOnlyChip()->isVisible());
    shoot(6);
    // Takes the pushed page away, so that the next picture starts from the shell itself.
    navigator->popToFirst();
    drainEvents();

    launch(shell->places().showReceivedPins());
    ASSERT_TRUE(spinUntil([&] { return shell->places().receivedSheet() != nullptr; }));
    shoot(7);
    shell->places().receivedSheet()->close();
    drainEvents();

    // The dispatcher's: a facility's areas with its greyed neighbour, the
    // map of every place with suggestions, a saved business's row menu.
    open(QStringLiteral("m-disp"), QSize(1280, 760));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    // The page is built directly rather than through the shell's place operations, which gives the
    // test a pointer to choose an area and reach its map.
    auto* areas = new places::FacilityAreasPage(shell->state().api(), navigator, pin("pin-1"), {});
    navigator->push(areas);
    ASSERT_TRUE(spinUntil([&] { return areas->loaded() && areas->editor(); }));
    // The second of the facility's own areas is chosen. Its map has to be ready before the camera
    // is moved.
    areas->choose(areas->ownZones()[1]);
    ASSERT_TRUE(spinUntil([&] { return areas->editor()->map()->isReady(); }));
    // Out far enough to show the greyed neighbour 1,999 m east.
    MapView* zones = areas->editor()->map();
    zones->moveCamera(zones->camera().withCenter({40.3475, -3.7003}).withZoom(14.2), false, MapEventKind::Move);
    EXPECT_EQ(areas->nearby().size(), 1u);
    EXPECT_TRUE(areas->summaryLabel()->isVisible());
    shoot(4);
    navigator->popToFirst();
    drainEvents();

    launch(shell->places().openSharedLocations());
    ASSERT_TRUE(spinUntil([&] {
        shared = qobject_cast<places::SharedLocationsPage*>(navigator->widgetOf(navigator->top()));
        return shared && shared->loaded() && shared->mapReady();
    }));
    shared->searchField()->setText(QStringLiteral("parking"));
    // setText() does not send the textEdited signal that typing does, so the search is also called
    // by hand with the same text. The clock is then moved past the search's pause, after which the
    // service's results can arrive.
    shared->searchPins(QStringLiteral("parking"));
    clock.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(spinUntil([&] { return !shared->serverResults().empty(); }));
    EXPECT_TRUE(shared->suggestionCard()->isVisible());
    EXPECT_TRUE(shared->addButton()->isVisible());
    shoot(5);
    navigator->popToFirst();
    drainEvents();

    // The field stands alone on a plain page, pushed onto the navigator like any other, so that
    // its menu can be shown without the whole trip form.
    auto* form = new QWidget;
    theme::setUpPage(form, QStringLiteral("business-field-form"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(24, 24, 24, 24);
    auto* field = new SavedBusinessField(shell->state().api(), QStringLiteral("Frutas"), {}, {}, std::nullopt,
                                         QStringLiteral("Nombre de la empresa / almacén"), clock);
    field->setNavigator(navigator);
    column->addWidget(field);
    column->addStretch(1);
    navigator->push(form);
    // Run to its end so that the suggestions are there before the row's menu button is looked up.
    runTask(field->refreshOptions());
    ASSERT_FALSE(field->suggestions().empty());
    drainEvents();
    auto* options = field->findChild<QToolButton*>(QStringLiteral("business-options"));
    ASSERT_NE(options, nullptr);
    // Opened to the left of its button, inside the window.
    options->menu()->popup(
        options->mapToGlobal(QPoint(options->width() - options->menu()->sizeHint().width(), options->height())));
    ASSERT_TRUE(spinUntil([&] { return options->menu()->isVisible(); }));
    shoot(8);
    options->menu()->close();
    navigator->popToFirst();
    drainEvents();
}
