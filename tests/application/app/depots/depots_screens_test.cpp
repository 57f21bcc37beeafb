// The depots page, a trip's deposit card and the deposit start page as a user
// sees them, with the fake service's demo inventory: shown in real windows on
// a private Xvfb, read back from the X server and saved under
// build/screenshots/. The test starts the display and runs this program again
// on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "application/app/components/ui_theme.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/trailers/deposit_start_page.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_deposit_card.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_DEPOTS_SCREENS_CHILD";
const QStringList kShots = {
    QStringLiteral("depots_directory"),        QStringLiteral("depots_parking_all"),
    QStringLiteral("depots_parking_assigned"), QStringLiteral("depots_driver_view"),
    QStringLiteral("deposit_card_en_route"),   QStringLiteral("deposit_card_stored"),
    QStringLiteral("deposit_start_chooser"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

class Screens : public ServiceFixture {
public:
    std::shared_ptr<KorvelanApi> clientOf(const QString& memberId) {
        auto device = std::make_shared<MemorySecureStorage>();
        const TokenPair tokens = service.issueTokens(memberId);
        runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
        runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
        auto client = std::make_shared<KorvelanApi>(device);
        runTask(client->restore());
        return client;
    }

    void shoot(QWidget* window, const QString& name, QSize size = QSize(520, 1000)) {
        window->resize(size);
        window->move(20, 20);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        QTest::qWait(100);
        settle();
        const QRect rect = window->frameGeometry();
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }

    DepositsPage* open(KorvelanApi& api, bool driverView, std::optional<QString> key = std::nullopt,
                       std::optional<QString> title = std::nullopt) {
        DepositsPageOptions options;
        options.driverView = driverView;
        options.openTrip = [](Json) -> QCoro::Task<> { co_return; };
        options.parkingKey = std::move(key);
        options.title = std::move(title);
        auto* page = new DepositsPage(api, &navigator, std::move(options), {&lifecycle, &clock});
        navigator.push(page);
        spinUntil([&] { return !page->firstLoad() && !page->busy(); });
        return page;
    }

    Json trip(const QString& id) {
        for (const Json& t : service.trips()) {
            if (t.value("id", "") == id.toStdString()) return t;
        }
        return {};
    }

    void card(KorvelanApi& api, Json shownTrip, const QString& name) {
        QWidget window;
        theme::setUpPage(&window, QStringLiteral("deposit-card-host"));
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new TrailerDepositCard(api, &navigator, std::move(shownTrip), {}, true));
        column->addStretch(1);
        shoot(&window, name, QSize(480, 560));
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace

TEST(DepotsScreens, PagesUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("DepotsScreensChild.*"), paths, QSize(1400, 1200), 180000);
}

TEST(DepotsScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto traffic = screens.clientOf(QStringLiteral("m-disp"));
    auto driver = screens.clientOf(QStringLiteral("m-drv1"));

    DepositsPage* directory = screens.open(*traffic, false);
    screens.shoot(directory, kShots[0]);
    screens.navigator.pop();

    DepositsPage* parking = screens.open(*traffic, false, QStringLiteral("pin-7"), QStringLiteral("Parking Legazpi"));
    screens.shoot(parking, kShots[1]);
    parking->setSection(DepositSection::Assigned);
    screens.shoot(parking, kShots[2]);
    screens.navigator.pop();

    DepositsPage* driverView = screens.open(*driver, true);
    screens.shoot(driverView, kShots[3]);
    screens.navigator.pop();

    screens.card(*driver, screens.trip(QStringLiteral("t-206")), kShots[4]);
    screens.card(*driver, screens.trip(QStringLiteral("t-204")), kShots[5]);

    auto* start = new DepositStartPage(*driver, screens.trip(QStringLiteral("t-101")), {});
    screens.navigator.push(start);
    spinUntil([&] { return start->placesLoaded(); });
    start->resize(720, 900);
    start->move(20, 20);
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start));
    launch(start->picker()->choose());
    spinUntil([&] { return start->picker()->chooser() && start->picker()->chooser()->isVisible(); });
    settle();
    QTest::qWait(150);
    settle();
    EXPECT_TRUE(grabScreen(QRect(0, 0, 900, 1000)).save(shotPath(kShots[6])));
    start->picker()->chooser()->reject();
    settle();
    screens.navigator.pop();
    drainEvents();
}
