// The trip change dialogs and rows as a user sees them, with the fake
// service's demo trips: shown in real windows on a private Xvfb, read back
// from the X server and saved under build/screenshots/. The test starts the
// display and runs this program again on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/delivery_refusal.h"
#include "application/app/trips/changes/trip_driver_button.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Tells the two runs of this program apart. The parent hands the name to runScreensChild and both
// tests ask isScreensChild about it, so they have to share this constant.
constexpr const char* kChildVariable = "KORVELAN_TRIP_CHANGES_SCREENS_CHILD";
// The position matters: the child saves by index, kShots[0] to kShots[4], while the parent derives
// the expected paths from the same list. Reordering the names would save pictures under the wrong
// titles without failing a test.
const QStringList kShots = {
    QStringLiteral("trip_change_driver_dialog"),   QStringLiteral("trip_change_trailer_error"),
    QStringLiteral("trip_cancellation_driver"),    QStringLiteral("trip_cancellation_traffic"),
    QStringLiteral("trip_delivery_refusal_boxes"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class Screens : public ServiceFixture {
public:
    // Expects a window that has already been shown. It waits until the window is exposed and
    // settled, then copies that part of the screen, so whatever covers the window would be in the
    // picture too. The ASSERT leaves only this helper, and the calling test goes on.
    void grab(QWidget* window, const QString& name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        const QImage image = grabScreen(window->frameGeometry());
        EXPECT_TRUE(image.save(shotPath(name))) << name.toStdString();
    }

    // A window of a card's width holding `widgets`, top to bottom.
    QWidget* card(const QList<QWidget*>& widgets) {
        // The window has no parent, so the caller must delete it. Its layout makes the given
        // widgets children of the window, and they are deleted along with it.
        auto* window = new QWidget;
        window->setObjectName(QStringLiteral("screens-card"));
        // The selector names this one window, so the white background is not inherited by the
        // buttons and boxes under test.
        window->setStyleSheet(QStringLiteral("QWidget#screens-card { background: white; }"));
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        for (QWidget* widget : widgets) column->addWidget(widget);
        column->addStretch(1);
        window->resize(460, 420);
        window->move(20, 20);
        window->show();
        return window;
    }

    // Polls the top-level widgets, because a click may open its dialog only after a reply has
    // arrived. Hidden dialogs of the same name are passed over. The result is null when none
    // appears in time, so callers check it before use.
    QDialog* dialog(const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(widget);
                if (d && d->objectName() == name && d->isVisible()) found = d;
            }
            return found != nullptr;
        });
        return found;
    }
};

// Stands in for the callback the components take. It finishes at once, as these tests look only at
// the pictures.
QCoro::Task<> nothing() { co_return; }

}  // namespace

TEST(TripChangesScreens, DialogsAndRowsUnderXvfb) {
    // Without this check, a child run that included this test would start yet another child.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("TripChangesScreensChild.*"), paths, QSize(1200, 900), 180000);
}

TEST(TripChangesScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are read back from the X server, so another Qt platform plugin would leave
    // nothing there to grab. The test stops before it builds any window.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto traffic = screens.clientOf(QStringLiteral("m-disp"));
    auto driver = screens.clientOf(QStringLiteral("m-drv1"));
    // Fetched once and passed to the first three blocks. It is a local copy, so what a block does
    // to its own JSON never reaches the service.
    const Json t102 = runTask(traffic->get(QStringLiteral("/trips/t-102")));

    {
        auto* button = new TripDriverButton(*traffic, t102, nothing);
        QWidget* window = screens.card({button});
        button->click();
        QDialog* dialog = screens.dialog(QStringLiteral("driver-change-dialog"));
        ASSERT_NE(dialog, nullptr);
        auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("driver-change-choice"));
        // The drivers are loaded after the dialog opens. Choosing index 0 in a combo box that is
        // still empty would select nothing, and the picture would show no driver.
        ASSERT_TRUE(spinUntil([&] { return choice->count() > 0; }));
        choice->setCurrentIndex(0);
        dialog->adjustSize();
        dialog->move(60, 60);
        screens.grab(dialog, kShots[0]);
        // The dialog is closed before the window that opened it is deleted, and the queued events
        // are then run so that nothing from this block is left over for the next one.
        dialog->reject();
        delete window;
        drainEvents();
    }
    {
        auto* button = new TripTrailerButton(*traffic, t102, true, nothing);
        QWidget* window = screens.card({button});
        button->click();
        QDialog* dialog = screens.dialog(QStringLiteral("trailer-change-dialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("trailer-change-plate"))->setText(QStringLiteral("R-7002-PRK"));
        dialog->findChild<QPushButton*>(QStringLiteral("trailer-change-save"))->click();
        QDialog* confirm = screens.dialog(QStringLiteral("trailer-assignment-confirm"));
        ASSERT_NE(confirm, nullptr);
        // Turning down the confirmation leaves the trailer dialog open underneath. The picture
        // waits for that dialog's error label, so it is taken only once the message can be seen.
        confirm->reject();
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("trailer-change-error"));
        ASSERT_TRUE(spinUntil([&] { return error->isVisible(); }));
        dialog->adjustSize();
        dialog->move(60, 60);
        screens.grab(dialog, kShots[1]);
        dialog->reject();
        delete window;
        drainEvents();
    }
    {
        QWidget* window = screens.card({new CargoCancellationButton(*driver, t102, false, true, nothing)});
        screens.grab(window, kShots[2]);
        delete window;
        // Pauses a copy rather than the trip in the service, which gives the traffic view of a
        // paused trip without sending any request and leaves t102 as it was.
        Json paused = t102;
        paused["status"] = "paused";
        window = screens.card({new CargoCancellationButton(*traffic, paused, true, true, nothing)});
        screens.grab(window, kShots[3]);
        delete window;
    }
    {
        // Both refusals are handed to the controls as ready data, so no refusal has to be sent
        // first. One is still active and the other resumed, and a single picture shows the two
        // states together.
        const Json active{{"active", true}, {"reason", "Palés dañados en la descarga"}, {"stop_id", "s-1012"}};
        const Json resumed{{"active", false}, {"reason", "Faltaba el albarán firmado"}, {"stop_id", "s-1022"}};
        QWidget* window =
            screens.card({new DeliveryRefusalControl(*traffic, "t-101", "s-1012", true, true, active, nothing),
                          new DeliveryRefusalControl(*traffic, "t-102", "s-1022", true, true, resumed, nothing)});
        screens.grab(window, kShots[4]);
        delete window;
    }
}
