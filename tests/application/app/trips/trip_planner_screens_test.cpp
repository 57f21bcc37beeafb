// The trip planner as a user sees it, in real windows on a private Xvfb, saved
// under build/screenshots/: a new trip, the edit of a running trip, the terms
// of an offer to carriers and a refused weight. The test starts the display
// and runs this program again on it (the child part below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/text_button.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The parent passes this name to runScreensChild() and isChild() looks for it, so both sides have
// to share the one constant.
constexpr const char* kChildVariable = "KORVELAN_PLANNER_SCREENS_CHILD";
// The order matters: SavesTheScreens picks names by index, while the parent turns the whole list
// into paths. A new name therefore needs its own shoot() call.
const QStringList kShots = {QStringLiteral("planner_create"), QStringLiteral("planner_edit_running"),
                            QStringLiteral("planner_autonomous_terms"), QStringLiteral("planner_weight_error"),
                            QStringLiteral("planner_three_errors")};

// The directory is joined to "/" by the preprocessor, so the build has to define it as a string
// literal.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

class PlannerScreensChild : public ::testing::Test, public ServiceFixture {
protected:
    // Runs before the test body, and so before its skip as well. The session is saved first so
    // that restore() can find it.
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // Shows the page, lets `prepare` put it in its state and saves the shot.
    void shoot(const QString& name, TripPlannerArgs args, const std::function<void(TripPlannerPage&)>& prepare) {
        // Every shot gets a new page, so no state carries over. The page is local and gone before
        // the api it was built on.
        TripPlannerPage page(*api, std::move(args));
        // From (20, 20) the page ends at x 580 and y 1000, inside the 1200 x 1100 display asked
        // for below.
        page.resize(560, 980);
        page.move(20, 20);
        page.show();
        // A failed ASSERT leaves shoot() only; the test goes on with the next shot.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ASSERT_TRUE(spinUntil([&] { return !page.controller().loadingDrivers && !page.controller().loadingPlan; }));
        prepare(page);
        settle();
        // Window 0 is the whole screen, cropped to the page's frame, so the picture shows what the
        // display really holds.
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, page.frameGeometry().x(), page.frameGeometry().y(),
                                             page.frameGeometry().width(), page.frameGeometry().height())
                                .toImage();
        EXPECT_TRUE(shot.save(shotPath(name))) << name.toStdString();
    }

    std::shared_ptr<KorvelanApi> api;
};

}  // namespace

TEST(PlannerScreens, TheStatesUnderXvfb) {
    // Without this skip, a child that ran this test would start a child of its own.
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter spells out the fixture's name, so renaming the class means changing this text
    // too.
    runScreensChild(kChildVariable, QStringLiteral("PlannerScreensChild.*"), paths, QSize(1200, 1100));
}

TEST_F(PlannerScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    shoot(kShots[0], {.assignedMemberId = QStringLiteral("m-drv1")}, [](TripPlannerPage& page) {
        // setText() does not emit textEdited, so the controller is given the same text directly
        // before addReference().
        page.findChild<QLineEdit*>(QStringLiteral("planner-reference"))->setText(QStringLiteral("PED-2040"));
        page.controller().reference = QStringLiteral("PED-2040");
        page.controller().addReference();
        settle();
        // The way back sits before the title, whole.
        TextButton* back = page.backButton();
        EXPECT_TRUE(back->isVisible());
        EXPECT_EQ(back->label(), QStringLiteral("Volver"));
        EXPECT_EQ(back->labelLineCount(back->width()), 1);
        EXPECT_GE(back->width(), back->sizeHint().width());
        // right() is x + width - 1: a button at 0 that is 80 wide ends at 79, and a title at 80
        // passes.
        EXPECT_LT(back->geometry().right(), page.findChild<QLabel*>(QStringLiteral("planner-title"))->x());
    });

    Json running;
    for (const Json& t : service.trips()) {
        if (t["id"] == "t-101") running = t;
    }
    // This is a copy, so the service's own trip keeps its stops.
    running.erase("stops");
    shoot(kShots[1], {.trip = running}, [](TripPlannerPage&) {});

    shoot(kShots[2], {.autonomous = true}, [](TripPlannerPage& page) {
        auto* price = page.findChild<QLineEdit*>(QStringLiteral("planner-price"));
        auto* distance = page.findChild<QLineEdit*>(QStringLiteral("planner-distance"));
        // 150 euros over 300 km makes 0.50 per kilometre.
        QTest::keyClicks(price, QStringLiteral("150"));
        QTest::keyClicks(distance, QStringLiteral("300"));
        page.controller().schedulePublication = true;
        page.controller().changed();
        // The layout has to catch up first, or maximum() would still be that of the shorter form.
        settle();
        QScrollBar* bar = page.scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
    });

    shoot(kShots[3], {}, [](TripPlannerPage& page) {
        page.activateWindow();
        QTest::keyClicks(page.weightInput(), QStringLiteral("12kg"));
        page.mainButton()->click();
        // The slide of the form to the field is part of the picture.
        ASSERT_TRUE(spinUntil([&] { return page.findChildren<QPropertyAnimation*>().isEmpty(); }));
    });

    shoot(kShots[4], {}, [](TripPlannerPage& page) {
        page.activateWindow();
        TripPlannerController& c = page.controller();
        // Relies on a new trip opening with at least two stops.
        c.stops[0]->address = QStringLiteral("Plataforma Logística PLAZA, Zaragoza");
        c.stops[1]->address = QStringLiteral("Gran Vía 28, Madrid");
        c.stops[0]->kind = QStringLiteral("other");
        c.changed();
        QTest::keyClicks(page.weightInput(), QStringLiteral("doce"));
        page.mainButton()->click();
        // Waits for the animations to be deleted, not just stopped. A failure here leaves the
        // lambda only, and the shot is still saved.
        ASSERT_TRUE(spinUntil([&] { return page.findChildren<QPropertyAnimation*>().isEmpty(); }));
        settle();
        // Each error under its own input, whole, with the input outlined.
        int notes = 0;
        for (FieldNote* note : page.findChildren<FieldNote*>()) {
            // A note scrolled out of view still counts as visible; only hidden ones are passed
            // over.
            if (!note->isVisible()) continue;
            ++notes;
            EXPECT_LE(note->lineCount(note->width()), 2) << note->text().toStdString();
            EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();
        }
        EXPECT_EQ(notes, 3);
        int outlines = 0;
        for (QWidget* w : page.findChildren<QWidget*>(QStringLiteral("field-error-outline")))
            outlines += w->isVisible();
        EXPECT_EQ(outlines, 3);
        // focusWidget() is null unless a window of the program is active, hence activateWindow()
        // above. The focus is expected on the reference although the last keys went to the weight.
        EXPECT_EQ(QApplication::focusWidget(), page.findChild<QLineEdit*>(QStringLiteral("planner-reference")));
    });
}
