/*
 * Follows a bundle description from its paths beside the program, through the engine, to a visible
 * host window. A window takes its description when constructed; open() creates the view controller
 * with its engine and view but leaves the window hidden until the event loop has run and a first
 * frame is drawn. Closing the window drops the controller, so pointers taken from it hold only
 * until then. The remaining tests cover the two pure helpers, for arguments and for window size.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QScreen>
#include <QTest>

#include "platform/engine/host_window.h"
#include "platform/engine/native_plugins.h"

using namespace korvelan::engine;

namespace {
BundleDescription testBundle(QStringList args = {}) {
    BundleDescription b;
    b.applicationPath = QStringLiteral(TEST_MODULE_PATH);
    b.arguments = std::move(args);
    return b;
}
}  // namespace

TEST(Engine, BundleLiesInDataBesideTheProgram) {
    const auto b = bundleBeside("/opt/korvelan", {"a"});
    EXPECT_EQ(b.applicationPath.toStdString(), "/opt/korvelan/data/libapp.so");
    EXPECT_TRUE(b.assetsPath.startsWith("/opt/korvelan/data/"));
    EXPECT_TRUE(b.entryPoint.isEmpty());
    EXPECT_EQ(b.arguments, QStringList{"a"});
}

TEST(Engine, MissingModuleOrSizeGivesNoView) {
    BundleDescription missing;
    missing.applicationPath = "/nonexistent/libapp.so";
    QString error;
    EXPECT_EQ(Engine::create(missing, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    // Without an engine the controller itself still exists, so callers must check its engine and
    // view for null.
    auto noEngine = ViewController::create(100, 100, nullptr);
    EXPECT_EQ(noEngine->engine(), nullptr);
    EXPECT_EQ(noEngine->view(), nullptr);

    HostWindow window(missing);
    EXPECT_FALSE(window.open("Korvelan", {10, 10}, {1280, 720}));
    EXPECT_FALSE(window.isVisible());
}

TEST(HostWindow, HiddenUntilTheFirstFrameThenCoveredByTheView) {
    HostWindow window(testBundle({"x", ""}));
    ASSERT_TRUE(window.open("Korvelan", {10, 10}, {1280, 720}));
    EXPECT_FALSE(window.isVisible());
    // As asked, within the screen's work area (the offscreen screen is small).
    const QSize fitted = frameWithinArea({1280, 720}, {10, 10}, QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(window.geometry(), QRect(QPoint(10, 10), fitted));
    Engine* engine = window.viewController()->engine();
    EXPECT_EQ(engine->attachedPlugins(), nativePluginNames());
    EXPECT_FALSE(engine->registrarFor("korvelan.cloud_core")->available());
    EXPECT_FALSE(engine->registrarFor("korvelan.local_auth")->available());

    // Spins the event loop while it waits; the window can't become visible without that, as the
    // check right after open() shows.
    QTRY_VERIFY(window.isVisible());
    EXPECT_GE(engine->framesDrawn(), 1);
    EXPECT_NE(window.findChild<QLabel*>("moduleLabel"), nullptr);

    QLibrary module(QStringLiteral(TEST_MODULE_PATH));
    // Loading the same module path again gives the copy the engine already runs, so this reads the
    // arguments that copy received. The empty one must survive.
    auto* received = reinterpret_cast<QStringList*>(module.resolve("g_receivedArguments"));
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(*received, (QStringList{"x", ""}));

    window.resize(900, 500);
    QApplication::processEvents();
    EXPECT_EQ(window.viewController()->view()->geometry(), QRect(0, 0, 900, 500));

    // The engine pointer taken above dangles after this call.
    window.close();
    EXPECT_EQ(window.viewController(), nullptr);  // view and engine gone with the window
}

TEST(HostWindow, ArgumentsThatAreNotUtf8ArriveEmpty) {
    char prog[] = "korvelan";
    char good[] = "Jos\xc3\xa9";
    char bad[] = "\xff\xfe";
    char empty[] = "";
    char* argv[] = {prog, good, bad, empty};
    // The program name is dropped, and an invalid argument becomes empty instead of vanishing, so
    // four entries give three and later ones keep their positions.
    EXPECT_EQ(argumentsUtf8(4, argv), (QStringList{QString::fromUtf8("José"), "", ""}));
    EXPECT_TRUE(argumentsUtf8(1, argv).isEmpty());
}

TEST(HostWindow, TheWindowFitsTheScreensWorkArea) {
    using korvelan::engine::frameWithinArea;
    const QSize asked(1280, 720);
    const QPoint origin(10, 10);
    // A full HD screen holds it as asked; a laptop screen with a panel at the
    // bottom, or one with a panel at the top, gets what lies below and beside
    // the origin.
    EXPECT_EQ(frameWithinArea(asked, origin, QRect(0, 0, 1920, 1080)), asked);
    // Height is cut to 728 - 10 = 718; the width fits.
    EXPECT_EQ(frameWithinArea(asked, origin, QRect(0, 0, 1366, 728)), QSize(1280, 718));
    // Width is cut to 1024 - 10 = 1014; the 720 rows fit below the panel.
    EXPECT_EQ(frameWithinArea(asked, origin, QRect(0, 32, 1024, 736)), QSize(1014, 720));
    // An empty area sets no limit, so the size stays as asked.
    EXPECT_EQ(frameWithinArea(asked, origin, QRect()), asked);
}
