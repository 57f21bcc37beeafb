// The start page without the service and the offline files it leads to, as a
// user sees them: shown in real windows on a private Xvfb, read back from the
// X server and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "application/app/documents/local_library_page.h"
#include "application/files/local_library.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/screens_child.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Pictures the way from the start page into the offline files and checks on both pages that no
// text is cut off. The parent test starts the child test on the private display and hands it the
// marker by which the two tell their roles apart. The child fills the index through the store,
// stops the service, and then goes from the start page to the library by a click on the button, as
// a user would. The index has to be filled before the stop, because some entries are built from
// the service's records.
constexpr const char* kChildVariable = "KORVELAN_LOCAL_LIBRARY_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("offline_start"), QStringLiteral("offline_library")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

void show(QWidget* page) { showOnScreen(page, QSize(520, 900)); }

// No label or button of `page` shows less than its text needs.
void expectNothingClipped(QWidget* page) {
    // A label that wraps can be narrower than its size hint and still show all its text, so it is
    // left out, as are hidden and empty ones.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    }
    // Buttons are compared by size hint too, which also covers the room around their text.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
    }
}

}  // namespace

TEST(LocalLibraryScreens, PagesUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("LocalLibraryScreensChild.*"), paths, QSize(1200, 1000));
}

TEST(LocalLibraryScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    DocumentsFixture fixture;
    auto driver = fixture.clientOf(QStringLiteral("m-drv1"));
    const QString scope = driver->localMediaScope();
    ChatFileEnvironment environment;
    environment.store = &fixture.store;

    // A few copies of each kind, newest first as the index keeps them.
    const auto list = [&](const QString& original, const Json& entry) {
        runTask(fixture.store.updateLocalLibrary(scope, original, entry));
    };
    // Written from oldest to newest: the entry listed last, deca-101-p2, becomes the first row.
    // The files themselves are not stored, since the rows are shown and not opened.
    list(QStringLiteral("/trips/t-101/documents/doc-3"), local_library::exportEntry(std::nullopt));
    // A long name, so that the clipping check and the picture have a title that is hard to fit.
    list(QStringLiteral("/trips/t-101/documents/doc-2"),
         local_library::exportEntry(QStringLiteral("Albarán T-101 firmado por el destinatario en el muelle 4.pdf")));
    for (const char* id : {kDemoChatLongPdf, kDemoChatPdf}) {
        // Each entry is built from the fake service's own record of the attachment, and the path
        // is made from the same id.
        list(QStringLiteral("/chat/attachments/%1/file").arg(QLatin1String(id)),
             local_library::chatEntry(chatAttachmentRecord(fixture.service, QLatin1String(id))));
    }
    for (const char* id : {kDemoChatPng, kDemoChatPhoto}) {
        list(QStringLiteral("/chat/attachments/%1/file").arg(QLatin1String(id)),
             local_library::chatEntry(chatAttachmentRecord(fixture.service, QLatin1String(id))));
    }
    list(QStringLiteral("/trips/t-102/deca/deca-102"),
         local_library::cartaEntry(QStringLiteral("t-102"), QStringLiteral("deca-102"), 1));
    list(QStringLiteral("/trips/t-101/deca/deca-101-p2"),
         local_library::cartaEntry(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"), 2));
    fixture.service.stop();

    // The session is still held: the way into the offline files shows.
    OfflineStartupPage start(
        *driver, &fixture.navigator, QStringLiteral("No se pudo conectar con Korvelan. Tu sesión se conserva."), [] {},
        environment);
    // Shown before the check and the grab, since isVisible is true for a widget only when its
    // window is shown as well.
    show(&start);
    auto* files = start.findChild<QPushButton*>(QStringLiteral("offline-files"));
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->isVisible());
    expectNothingClipped(&start);
    EXPECT_TRUE(grabScreen(start.frameGeometry()).save(shotPath(kShots[0])));

    files->click();
    auto* page = qobject_cast<LocalLibraryPage*>(fixture.navigator.widgetOf(fixture.navigator.top()));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !page->reading(); }));
    // The start page has a window of its own and would otherwise still be on the screen beside or
    // over the library.
    start.hide();
    show(page);
    // Two exports, two PDFs, two images and two consignment notes make the eight rows.
    ASSERT_EQ(page->model()->rowCount(), 8);
    EXPECT_TRUE(page->list()->isVisible());
    // The keyboard's place shows on the first row.
    page->activateWindow();
    // Keyboard focus takes effect in the active window, so the activation is awaited before the
    // list gets the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(page));
    page->list()->setFocus();
    // Focus alone need not select a row, so the first one is made current explicitly.
    page->list()->setCurrentIndex(page->model()->index(0));
    settle();
    QTest::qWait(100);
    expectNothingClipped(page);
    EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(kShots[1])));
    // The client and the start page are local to this test and are destroyed before the fixture,
    // so the library is popped while they still exist.
    fixture.navigator.pop();
}
