// The trip detail page and the trip invoice as a user sees them, with the
// fake service's demo trips: shown in real windows on a private Xvfb, read
// back from the X server and saved under build/screenshots/. The test starts
// the display and runs this program again on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "application/api/file_transfers.h"
#include "application/app/fleet/route_snapshot_card.h"
#include "application/app/trips/detail/trip_invoice_page.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/i18n/ui_strings.h"
#include "platform/mapview/map_layer.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_TRIP_DETAIL_SCREENS_CHILD";
const QStringList kShots = {
    QStringLiteral("trip_detail_traffic_scheduled"), QStringLiteral("trip_detail_driver_in_progress"),
    QStringLiteral("trip_detail_contractor_open"),   QStringLiteral("trip_invoice_none"),
    QStringLiteral("trip_invoice_issued"),           QStringLiteral("trip_invoice_pending_confirmation"),
    QStringLiteral("trip_invoice_payment_disputed"), QStringLiteral("trip_invoice_paid_confirmed"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

// The route card has read what it shows: the road trace of the live map, or
// the stored (or just stored) image; a trip without a trace shows none.
bool routeSettled(TripStopsPage* page, bool hasTrace) {
    if (fleet::HistoricalRoadMap* map = page->routeMap()) return map->innerMap() && !map->loading();
    if (fleet::RouteSnapshotCard* card = page->snapshotCard()) {
        return !card->restoring() && !card->saving() && (card->stored() || card->error());
    }
    return !hasTrace;
}

class Screens : public ServiceFixture {
public:
    void shoot(QWidget* page, const QString& name) {
        page->resize(500, 1100);
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        settle();
        const QRect rect = page->frameGeometry();
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
        EXPECT_TRUE(image.save(shotPath(name))) << name.toStdString();
    }

    void detail(KorvelanApi& api, const QString& tripId, bool traffic, bool contractor, const QString& name) {
        Navigator navigator;
        TripStopsArgs args;
        args.tripId = tripId;
        args.traffic = traffic;
        args.contractor = contractor;
        args.editTrip = [](Json) -> QCoro::Task<> { co_return; };
        args.showIncidents = traffic ? TripAction([]() -> QCoro::Task<> { co_return; }) : TripAction();
        args.reportIncident = traffic ? TripAction() : TripAction([]() -> QCoro::Task<> { co_return; });
        TripStopsEnvironment environment;
        environment.routeBaseMap = [](PaleMapLayer::Callbacks callbacks) {
            return new PlainBaseMap(std::move(callbacks));
        };
        auto* page = new TripStopsPage(api, &navigator, std::move(args), std::move(environment));
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] {
            const TripStopsController& c = page->controller();
            return c.trip() && !c.loading() &&
                   service.requestCount("GET", QStringLiteral("/trips/") + tripId + QStringLiteral("/gps-trace")) > 0;
        }));
        // The route image is captured once the map has been drawn on screen.
        page->resize(500, 1100);
        page->show();
        const bool hasTrace = tripId != QLatin1String("t-102");
        ASSERT_TRUE(spinUntil([&] { return routeSettled(page, hasTrace); }, 60000));
        drainEvents();
        shoot(page, name);
        navigator.pop();
        drainEvents();
    }

    void invoice(KorvelanApi& api, const QString& role, const QString& name) {
        Navigator navigator;
        const Json trip = runTask(api.get(QStringLiteral("/trips/t-303")));
        auto* page = new TripInvoicePage(api, &navigator, trip, role);
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] { return !page->controller().loading(); }));
        shoot(page, name);
        navigator.pop();
        drainEvents();
    }
};

}  // namespace

TEST(TripDetailScreens, PagesUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("TripDetailScreensChild.*"), paths, QSize(1600, 1200), 180000);
}

TEST(TripDetailScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto traffic = screens.clientOf(QStringLiteral("m-disp"));
    auto driver = screens.clientOf(QStringLiteral("m-drv1"));
    auto carrier = screens.clientOf(QStringLiteral("m-ctr"));

    // The scheduled trip has no trace yet; the trip under way shows its live
    // map while the service matches the road; the finished one's route is
    // captured once matched and drawn, and stored with the trip.
    screens.detail(*traffic, QStringLiteral("t-102"), true, false, kShots[0]);
    screens.detail(*driver, QStringLiteral("t-101"), false, false, kShots[1]);
    screens.detail(*carrier, QStringLiteral("t-301"), false, true, kShots[2]);

    screens.invoice(*carrier, QStringLiteral("contractor"), kShots[3]);
    const QString endpoint = QStringLiteral("/trips/t-303/invoice");
    runTask(carrier->transfers().upload("%PDF-1.4", endpoint, QStringLiteral("F-2024-0117.pdf"),
                                        QStringLiteral("application/pdf"),
                                        {{QStringLiteral("invoice_number"), QStringLiteral("F-2024/0117")}}));
    screens.invoice(*traffic, QStringLiteral("dispatcher"), kShots[4]);
    runTask(traffic->post(endpoint + QStringLiteral("/mark-paid")));
    screens.invoice(*carrier, QStringLiteral("contractor"), kShots[5]);
    runTask(carrier->post(endpoint + QStringLiteral("/confirm-payment?received=false")));
    screens.invoice(*traffic, QStringLiteral("dispatcher"), kShots[6]);
    runTask(traffic->post(endpoint + QStringLiteral("/mark-paid")));
    runTask(carrier->post(endpoint + QStringLiteral("/confirm-payment?received=true")));
    screens.invoice(*carrier, QStringLiteral("contractor"), kShots[7]);
}
