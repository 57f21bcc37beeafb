// A new user's first paths through the real program, on a 1920 × 1080 X
// display with a window manager, against the local development service: the
// sign-in page at the default window size, the dispatcher's welcome tour
// (Escape refused, Enter on its focused button going forward), the fleet map
// zoomed out to zoom 6 with the wheel, a driver's first screen, and a trip
// for today planned from a driver's profile and saved.
// Screenshots of each go to the build tree's screenshots folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <optional>

#include "tests/support/real_program.h"

using korvelan::testing::brandPixels;
using korvelan::testing::closeLikeWindowManager;
using korvelan::testing::findWindowByName;
using korvelan::testing::forgetDemoSession;
using korvelan::testing::freeLoopbackPort;
using korvelan::testing::grabWindow;
using korvelan::testing::installXErrorHandlers;
using korvelan::testing::kKeyringWaitMs;
using korvelan::testing::pressKey;
using korvelan::testing::PrivateXServer;
using korvelan::testing::programKeyring;
using korvelan::testing::runTaskWithin;
using korvelan::testing::steadyImage;
using korvelan::testing::typeText;
using korvelan::testing::waitFor;
using korvelan::testing::xdotool;

namespace {

// The share of dark pixels: the welcome tour shades the whole window.
double darkShare(const QImage& image) {
    int dark = 0, all = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            ++all;
            if (image.pixelColor(x, y).lightness() < 90) ++dark;
        }
    }
    return all ? double(dark) / all : 0;
}

// The share of the base map's sea colour in a column band of the picture.
double seaShare(const QImage& image, int fromX, int toX) {
    const QColor sea(0xd3, 0xe0, 0xea);
    int water = 0, all = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 3) {
        for (int x = fromX; x < toX; x += 3) {
            ++all;
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - sea.red()) <= 4 && std::abs(c.green() - sea.green()) <= 4 &&
                std::abs(c.blue() - sea.blue()) <= 4) {
                ++water;
            }
        }
    }
    return all ? double(water) / all : 0;
}

// The share of white in the middle of the window: the day board's trip cards
// are white on the page's grey, its note of an empty day a single line.
double whiteShare(const QImage& image) {
    int white = 0, all = 0;
    for (int y = image.height() * 2 / 5; y < image.height() * 4 / 5; y += 3) {
        for (int x = image.width() / 20; x < image.width() * 19 / 20; x += 3) {
            ++all;
            if (image.pixelColor(x, y) == QColor(Qt::white)) ++white;
        }
    }
    return all ? double(white) / all : 0;
}

// The share of pixels that differ between two pictures of one window.
double changedShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1;
    int changed = 0, all = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2) {
            ++all;
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
        }
    }
    return all ? double(changed) / all : 0;
}

void settle(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

class ProgramFirstUse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateXServer::available(true)) GTEST_SKIP() << "needs Xvfb and openbox";
        if (!KORVELAN_DEVELOPMENT_BUILD) GTEST_SKIP() << "needs a development build (run through scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
        ASSERT_TRUE(forgetEverything()) << "the session's keyring did not answer (run through scripts/test)";
        installXErrorHandlers();
        ASSERT_TRUE(x.start(QSize(1920, 1080), 24, true)) << x.error().toStdString();
        port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(KORVELAN_DEV_SERVICE, {QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(service.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return service.canReadLine(); }, 30000)) << "the development service did not start";
        QDir().mkpath(KORVELAN_SCREENSHOT_DIR);
    }

    void TearDown() override {
        stopProgram();
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
        forgetEverything();
    }

    // The demo session and the dispatcher's finished tour, so that every
    // run starts as a new user's first.
    static bool forgetEverything() {
        if (!forgetDemoSession()) return false;
        return runTaskWithin(programKeyring().remove(QStringLiteral("korvelan_quick_start_v1:c-1:m-disp")),
                             kKeyringWaitMs)
            .has_value();
    }

    // Starts the program and waits for its sign-in page.
    void openProgram() {
        env = korvelan::testing::programEnvironment(x.environment(), port);
        ASSERT_TRUE(korvelan::testing::startProgram(program, QStringLiteral(KORVELAN_PROGRAM), env));
        ASSERT_TRUE(waitFor(
            [&] { return (window = findWindowByName(x.display(), DefaultRootWindow(x.display()), "Korvelan")) != 0; },
            20000));
        ASSERT_TRUE(waitFor([&] { return brandPixels(grabWindow(x.display(), window)) > 2000; }, 30000))
            << "no sign-in page";
        const QString id = QString::number(window);
        xdotool(env, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        xdotool(env, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    }

    void signIn(const char* user) {
        for (const char* text : {"DEMO", user, "Demo1234"}) typeText(env, QString::fromLatin1(text), true);
        ASSERT_TRUE(waitFor(
            [&] { return brandPixels(grabWindow(x.display(), window)) < korvelan::testing::kSignInGone; }, 30000))
            << "still on the sign-in page";
    }

    void stopProgram() {
        if (program.state() == QProcess::NotRunning) return;
        if (window) closeLikeWindowManager(x.display(), window);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
        if (program.state() != QProcess::NotRunning) program.kill();
        program.waitForFinished(5000);
        window = 0;
    }

    // Today's trips as the dispatcher's own service session lists them.
    QJsonArray tripsOn(QDate day) {
        if (access.isEmpty()) {
            const QJsonObject login = {{QStringLiteral("company_code"), QStringLiteral("DEMO")},
                                       {QStringLiteral("username"), QStringLiteral("trafico")},
                                       {QStringLiteral("password"), QStringLiteral("Demo1234")}};
            access = korvelan::testing::serviceCall(network, port, "POST", QStringLiteral("/auth/login"), {}, login)
                         .object()[QStringLiteral("access_token")]
                         .toString();
        }
        const QString path = QStringLiteral("/trips?include_stops=true&day=") + day.toString(Qt::ISODate);
        return korvelan::testing::serviceCall(network, port, "GET", path, access).array();
    }

    // A window by its title, which X holds in Latin-1 when it fits.
    bool windowShown(const char* title) {
        const QByteArray latin1 = QString::fromUtf8(title).toLatin1();
        const Window root = DefaultRootWindow(x.display());
        return findWindowByName(x.display(), root, title) != 0 ||
               findWindowByName(x.display(), root, latin1.constData()) != 0;
    }

    QImage save(const char* name) {
        const QImage image = steadyImage(x.display(), window);
        EXPECT_TRUE(image.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + QString::fromLatin1(name)));
        return image;
    }

    PrivateXServer x;
    quint16 port = 0;
    QNetworkAccessManager network;
    QString access;
    QProcess service;
    QProcess program;
    QProcessEnvironment env;
    Window window = 0;
};

}  // namespace

TEST_F(ProgramFirstUse, TheDispatcherSignsInTakesTheTourAndZoomsOutToTheCountries) {
    ASSERT_NO_FATAL_FAILURE(openProgram());
    const QImage signInPage = save("first_use_sign_in.png");
    // The default window fits the screen.
    EXPECT_LE(signInPage.width(), 1920);
    EXPECT_LE(signInPage.height(), 1080);

    ASSERT_NO_FATAL_FAILURE(signIn("trafico"));
    // The welcome tour opens over the shell; it refuses Escape and stays.
    ASSERT_TRUE(waitFor([&] { return darkShare(grabWindow(x.display(), window)) > 0.5; }, 20000)) << "no tour";
    pressKey(env, QStringLiteral("Escape"));
    settle(600);
    EXPECT_GT(darkShare(grabWindow(x.display(), window)), 0.5) << "Escape closed the tour";
    save("first_use_tour.png");
    // Enter presses its focused forward button through the five steps.
    for (int step = 0; step < 5; ++step) {
        pressKey(env, QStringLiteral("Return"));
        settle(900);
    }
    EXPECT_TRUE(waitFor([&] { return darkShare(grabWindow(x.display(), window)) < 0.2; }, 10000))
        << "the tour did not end";
    // The tour ended on the staff directory: Escape goes back to the map.
    pressKey(env, QStringLiteral("Escape"));
    settle(800);

    // The wheel zooms half a level a notch: out to the map's least zoom, 3,
    // then six notches in to zoom 6.
    const QImage before = grabWindow(x.display(), window);
    const QString id = QString::number(window);
    xdotool(env, {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(before.width() / 2),
                  QString::number(before.height() * 2 / 3)});
    for (int notch = 0; notch < 30; ++notch) {
        xdotool(env, {QStringLiteral("click"), QStringLiteral("5")});
        settle(60);
    }
    settle(800);
    for (int notch = 0; notch < 6; ++notch) {
        xdotool(env, {QStringLiteral("click"), QStringLiteral("4")});
        settle(120);
    }
    settle(3000);
    const QImage map = save("first_use_map_zoom6.png");
    // The sea runs on to both edges of the picture: the Atlantic on the left,
    // the Mediterranean on the right.
    EXPECT_GT(seaShare(map, 0, map.width() / 10), 0.3) << "no sea on the left";
    EXPECT_GT(seaShare(map, map.width() * 9 / 10, map.width()), 0.2) << "no sea on the right";
}

TEST_F(ProgramFirstUse, TheDriverSignsInToTheDayBoard) {
    ASSERT_NO_FATAL_FAILURE(openProgram());
    ASSERT_NO_FATAL_FAILURE(signIn("conductor1"));
    // An urgent message from the office covers his board until he
    // acknowledges it; Enter presses its "De acuerdo".
    ASSERT_TRUE(waitFor([&] { return windowShown("Mensaje urgente"); }, 20000)) << "no urgent message";
    settle(800);
    save("first_use_driver_urgent.png");
    pressKey(env, QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return !windowShown("Mensaje urgente"); }, 10000)) << "the message stayed";
    settle(2000);
    const QImage board = save("first_use_driver.png");
    EXPECT_LT(darkShare(board), 0.2) << "drivers get no tour";
    // His day's trips, as cards.
    EXPECT_GT(whiteShare(board), 0.5) << "no trip cards on the board";

    // The wheel scrolls the list down and back up to its top.
    xdotool(env, {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                  QString::number(board.width() / 2), QString::number(board.height() * 3 / 5)});
    for (int notch = 0; notch < 40; ++notch) {
        xdotool(env, {QStringLiteral("click"), QStringLiteral("5")});
        settle(40);
    }
    settle(600);
    EXPECT_GT(changedShare(grabWindow(x.display(), window), board), 0.05) << "the wheel did not scroll the list";
    for (int notch = 0; notch < 60; ++notch) {
        xdotool(env, {QStringLiteral("click"), QStringLiteral("4")});
        settle(40);
    }
    settle(800);
    const QImage back = save("first_use_driver_wheeled_back.png");
    EXPECT_LT(changedShare(back, board), 0.02) << "the wheel did not bring the list back to its top";
}

// A trip for today planned through the real day and time pickers (answered
// by Enter: their dialogs are deleted on close, so the answer must be read
// before), then saved: the service holds it on today's list.
TEST_F(ProgramFirstUse, TheDispatcherPlansATripForToday) {
    ASSERT_NO_FATAL_FAILURE(openProgram());
    ASSERT_NO_FATAL_FAILURE(signIn("trafico"));
    ASSERT_TRUE(waitFor([&] { return darkShare(grabWindow(x.display(), window)) > 0.5; }, 20000)) << "no tour";
    for (int step = 0; step < 5; ++step) {
        pressKey(env, QStringLiteral("Return"));
        settle(900);
    }
    // The tour ends on the staff directory.
    ASSERT_TRUE(waitFor([&] { return darkShare(grabWindow(x.display(), window)) < 0.2; }, 10000));
    settle(1500);
    // Places in the window at its default size, as the screenshots show them.
    const auto click = [&](int px, int py) {
        xdotool(env, {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                      QString::number(px), QString::number(py)});
        xdotool(env, {QStringLiteral("click"), QStringLiteral("1")});
    };
    const auto shown = [&](const char* title) { return windowShown(title); };
    const QPoint firstDriver(600, 357), addTrip(631, 282), saveTrip(639, 653);
    // Where saving scrolls a stop's empty address to, and what lies below it.
    const QPoint firstSuggestion(500, 358), appointment(633, 354);

    click(firstDriver.x(), firstDriver.y());
    settle(2000);
    click(addTrip.x(), addTrip.y());
    ASSERT_TRUE(waitFor([&] { return shown("Añadir viaje"); }, 10000)) << "no sheet of trip kinds";
    settle(500);
    pressKey(env, QStringLiteral("Tab"));  // "Crear viaje manualmente"
    pressKey(env, QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return !shown("Añadir viaje"); }, 10000));
    settle(2000);
    click(633, 168);  // the reference
    typeText(env, QStringLiteral("PED-HOY-1"), false);

    for (const char* address : {"Zaragoza", "Bilbao"}) {
        SCOPED_TRACE(address);
        // Saving takes the focus to the first input still empty: this stop's address.
        click(saveTrip.x(), saveTrip.y());
        settle(1200);
        typeText(env, QString::fromLatin1(address), false);
        settle(1500);
        click(firstSuggestion.x(), firstSuggestion.y());
        settle(1000);
        // Every stop starts on tomorrow: the day before it is today.
        click(appointment.x(), appointment.y());
        ASSERT_TRUE(waitFor([&] { return shown("Elegir fecha"); }, 10000)) << "no day picker";
        settle(500);
        pressKey(env, QStringLiteral("Left"));
        pressKey(env, QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([&] { return shown("Elegir hora"); }, 10000)) << "no time picker";
        settle(500);
        pressKey(env, QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([&] { return !shown("Elegir hora"); }, 10000));
        settle(800);
        ASSERT_EQ(program.state(), QProcess::Running) << "the program ended";
    }
    save("plan_stop_for_today.png");
    click(saveTrip.x(), saveTrip.y());

    const QDate today = QDate::currentDate();
    std::optional<QJsonObject> saved;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonValue& trip : tripsOn(today)) {
                if (trip[QStringLiteral("reference")] == QStringLiteral("PED-HOY-1")) saved = trip.toObject();
            }
            return saved.has_value();
        },
        20000))
        << "no trip saved for today";
    const QJsonArray stops = (*saved)[QStringLiteral("stops")].toArray();
    ASSERT_EQ(stops.size(), 2);
    for (const QJsonValue& stop : stops) {
        const QDateTime at =
            QDateTime::fromString(stop[QStringLiteral("appointment_at")].toString(), Qt::ISODateWithMs);
        EXPECT_EQ(at.toLocalTime().date(), today) << stop[QStringLiteral("appointment_at")].toString().toStdString();
    }
    settle(1500);
    save("plan_saved.png");
}
