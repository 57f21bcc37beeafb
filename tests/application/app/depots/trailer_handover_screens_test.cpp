// The driver's trailer hand-over as a user sees it, with the fake service's
// demo drivers: the pickup page with loaded trailers, the route question, the
// drop dialog with its dock field, the roadside confirmation and an error
// under the buttons, in real windows on a private Xvfb, saved under
// build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/depots/trailer_handover.h"
#include "application/app/depots/trailer_pickup_page.h"
#include "application/components/gradient_button.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/app/depots/depots_test_support.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tests hand this name to isScreensChild. One skips when the answer is yes, the other when it
// is no, so a given process does the work of just one of them.
constexpr const char* kChildVariable = "KORVELAN_HANDOVER_SCREENS_CHILD";
// SavesTheScreens picks these names by index, from kShots[0] to kShots[4], while PagesUnderXvfb
// turns the whole list into the paths it expects. A new name therefore goes at the end, or the
// indexes below must move with it.
const QStringList kShots = {
    QStringLiteral("trailer_pickup_loaded"),    QStringLiteral("trailer_pickup_route_question"),
    QStringLiteral("trailer_drop_dock_dialog"), QStringLiteral("trailer_drop_roadside_confirmation"),
    QStringLiteral("trailer_handover_error"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class Screens : public ServiceFixture {
public:
    void show(QWidget* window, QSize size) { showOnScreen(window, size); }

    void shoot(QWidget* window, const QString& name) {
        const QRect rect = window->frameGeometry();
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }

    void shootDialog(QWidget* page, QDialog* dialog, const QString& name) {
        // A fatal assertion leaves this helper but not the test that called it. That is why
        // callers look the dialog up again and check it for null before they click in it.
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        settle();
        QTest::qWait(150);
        settle();
        // No label of the dialog is cut.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // A word-wrapped label needs more height as it gets narrower. Being at least as tall
            // as heightForWidth says for its present width means that no line is cut off.
            if (label->isVisible() && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            }
        }
        // The dialog is a window of its own and may reach past the page, so the picture covers the
        // smallest rectangle that holds both frames.
        const QRect rect = page->frameGeometry().united(dialog->frameGeometry());
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }

    // The buttons under a board-like header, as the day board shows them.
    TrailerHandoverActions* board(KorvelanApi& api, QWidget* window) {
        theme::setUpPage(window, QStringLiteral("handover-host"));
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(12, 4, 12, 0);
        auto* buttons = new TrailerHandoverActions(api, {}, &navigator);
        column->addWidget(buttons);
        // The stretch takes the spare height, which keeps the buttons at the top of the window
        // with free room below them.
        column->addStretch(1);
        return buttons;
    }

    Navigator navigator;
};

}  // namespace

TEST(TrailerHandoverScreens, PagesUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("TrailerHandoverScreensChild.*"), paths, QSize(1200, 1100), 120000);
}

TEST(TrailerHandoverScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto conductor1 = screens.clientOf("m-drv1");
    auto conductor2 = screens.clientOf("m-drv2");
    auto dockDriver = screens.clientOf("m-ctr");

    auto* page = new TrailerPickupPage(*conductor1, &screens.navigator);
    screens.navigator.push(page);
    spinUntil([&] { return page->record() && !page->loading(); });
    screens.show(page, QSize(480, 1000));
    EXPECT_GE(page->cards().size(), 4u);
    EXPECT_TRUE(page->refreshButton()->isEnabled());
    EXPECT_TRUE(page->mapButton()->isEnabled());
    screens.shoot(page, kShots[0]);

    Json routed;
    for (const Json& item : page->shownItems()) {
        if (item.value("trailer_plate", "") == "R-4101-LGZ") routed = item;
    }
    // take() waits for the answers to its dialogs, so it is launched and left running while the
    // next lines answer them. Running it to its end here would block before the first click.
    launch(page->take(routed));
    if (QDialog* confirm = shownDialog(QStringLiteral("pickup-confirm-dialog")))
        confirm->findChild<QPushButton*>(QStringLiteral("dialog-answer-1"))->click();
    screens.shootDialog(page, shownDialog(QStringLiteral("pickup-route-dialog")), kShots[1]);
    if (QDialog* route = shownDialog(QStringLiteral("pickup-route-dialog")))
        route->findChild<QPushButton*>(QStringLiteral("dialog-answer-0"))->click();
    // The page has to be idle before it is popped, and drainEvents then handles what the pop left
    // queued before the next window opens.
    spinUntil([&] { return !page->taking() && !page->loading(); });
    screens.navigator.pop();
    drainEvents();

    QWidget dockWindow;
    TrailerHandoverActions* dockButtons = screens.board(*dockDriver, &dockWindow);
    screens.show(&dockWindow, QSize(480, 560));
    launch(dockButtons->drop());
    auto* dialog = qobject_cast<DropTrailerDialog*>(shownDialog(QStringLiteral("drop-trailer-dialog")));
    ASSERT_NE(dialog, nullptr);
    // Two spaces count as no dock at all: confirm() keeps the dialog open and shows the error
    // line, which is the state the picture needs.
    dialog->dockField()->setText(QStringLiteral("  "));
    dialog->confirm();
    EXPECT_TRUE(dialog->dockError()->isVisible());
    screens.shootDialog(&dockWindow, dialog, kShots[2]);
    // Rejecting the dialog ends the launched drop() without a dock. The wait lets it finish before
    // the next part begins.
    dialog->reject();
    spinUntil([&] { return !dockButtons->busy(); });

    QWidget roadsideWindow;
    TrailerHandoverActions* roadside = screens.board(*conductor2, &roadsideWindow);
    screens.show(&roadsideWindow, QSize(480, 560));
    launch(roadside->drop());
    screens.shootDialog(&roadsideWindow, shownDialog(QStringLiteral("roadside-drop-dialog")), kShots[3]);
    // A refused drop: its text under the buttons.
    screens.service.script(
        "POST", "/me/trailers/drop",
        FakeReply::error(409, QStringLiteral("La posición ha cambiado. Actualiza y confirma de nuevo.")));
    // The picture of the question is already taken and the 409 is scripted by now, so this click
    // sends the one drop that meets the refusal.
    if (QDialog* question = shownDialog(QStringLiteral("roadside-drop-dialog")))
        question->findChild<QPushButton*>(QStringLiteral("dialog-answer-1"))->click();
    spinUntil([&] { return !roadside->busy(); });
    settle();
    EXPECT_TRUE(roadside->errorLine()->isVisible());
    // After a refusal the driver must be able to try again, so the button has to come back along
    // with the error text.
    EXPECT_TRUE(roadside->dropButton()->isEnabled());
    screens.shoot(&roadsideWindow, kShots[4]);
}
