// The quick-start tour: its flag per company and member, the shapes it
// draws, and end to end over the owner's shell: the automatic start once,
// the rings on the real controls, the steps and the completion.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/shell/members.h"
#include "application/app/shell/tour.h"
#include "application/app/shell/traffic_header.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

TEST(QuickStartProgress, TheFlagIsPerCompanyAndMemberAndAFailedReadCountsAsNotDone) {
    EXPECT_EQ(QuickStartProgress::key(QString(), QStringLiteral("m-1")),
              QStringLiteral("korvelan_quick_start_v1::m-1"));
    MemorySecureStorage storage;
    QSet<QString> run;
    const QString key = QuickStartProgress::key(QStringLiteral("c-1"), QStringLiteral("m-1"));
    struct Case {
        const char* label;
        std::optional<QString> stored;
        bool failRead;
        bool done;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, false},
        {"done", QStringLiteral("done"), false, true},
        {"another value", QStringLiteral("yes"), false, false},
        {"an unreadable store", QStringLiteral("done"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.stored) runTask(storage.write(key, *c.stored));
        else runTask(storage.remove(key));
        if (c.failRead) storage.failNext();
        EXPECT_EQ(runTask(QuickStartProgress::completed(storage, QStringLiteral("c-1"), QStringLiteral("m-1"), &run)),
                  c.done);
    }
    // A failed write still holds for the rest of the run, for that key only.
    runTask(storage.remove(key));
    storage.failNext();
    runTask(QuickStartProgress::complete(storage, QStringLiteral("c-1"), QStringLiteral("m-1"), &run));
    EXPECT_FALSE(storage.values().contains(key));
    EXPECT_TRUE(runTask(QuickStartProgress::completed(storage, QStringLiteral("c-1"), QStringLiteral("m-1"), &run)));
    EXPECT_FALSE(runTask(QuickStartProgress::completed(storage, QStringLiteral("c-1"), QStringLiteral("m-2"), &run)));
}

TEST(QuickStartShapes, TheArrowRunsFromTheMiddleToBelowTheTarget) {
    const QSizeF screen(1000, 800);
    struct Case {
        QRectF target;
        QPointF tail;
    };
    const Case cases[] = {
        // High target: the tail sits at 52 % of the height.
        {QRectF(600, 10, 50, 40), QPointF(500, 416)},
        // Low target: 55 below the tip.
        {QRectF(100, 500, 60, 40), QPointF(500, 603)},
    };
    for (const Case& c : cases) {
        const auto arrow = guide_shape::arrow(screen, c.target);
        ASSERT_TRUE(arrow.has_value());
        EXPECT_EQ(arrow->tip, QPointF(c.target.center().x(), c.target.bottom() + 8));
        EXPECT_EQ(arrow->tail, c.tail);
        // The head's points lie 15 back along the line and 8 to either side.
        const QLineF shaft(arrow->tail, arrow->tip);
        EXPECT_NEAR(QLineF(arrow->tip, arrow->headLeft).length(), std::hypot(15.0, 8.0), 1e-9);
        EXPECT_NEAR(QLineF(arrow->headLeft, arrow->headRight).length(), 16.0, 1e-9);
        EXPECT_GT(shaft.length(), 1.0);
    }

    // The hole shows the target grown by 5 unshaded; the rest is shaded.
    const QPainterPath shade = guide_shape::shade(screen, QRectF(600, 10, 50, 40));
    EXPECT_FALSE(shade.contains(QPointF(625, 30)));
    EXPECT_FALSE(shade.contains(QPointF(625, 7)));
    EXPECT_TRUE(shade.contains(QPointF(625, 60)));
    EXPECT_TRUE(guide_shape::shade(screen, std::nullopt).contains(QPointF(625, 30)));
}

namespace {

class Tour : public ::testing::Test, public ShellFixture {
protected:
    Tour() { automaticQuickStart = true; }
    QuickStartGuide* guide() { return shell ? shell->quickStartGuide() : nullptr; }
    // Opens `memberId`'s shell and waits until its after-first-frame work ran.
    void openAndSettle(const QString& memberId) {
        open(memberId);
        ASSERT_TRUE(settled());
        ASSERT_TRUE(spinUntil([&] { return shell->firstFrameShown(); }));
        drainEvents();
        drainEvents();
    }
    QRectF onWindow(QWidget* widget) { return QRectF(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); }
};

}  // namespace

TEST_F(Tour, StartsByItselfOnceForATrafficMemberAndLeadsThroughTheRealControls) {
    QuickStartProgress::processRun().clear();
    openAndSettle(QStringLiteral("m-owner"));
    ASSERT_TRUE(spinUntil([&] { return guide() != nullptr; }));
    QuickStartGuide* tour = guide();
    EXPECT_FALSE(navigator->isOnTop(shell)) << "the tour covers the shell";
    EXPECT_EQ(tour->counter()->text(), QStringLiteral("Paso 1 de 5"));

    // Step 1 rings the header's "Conductores" button; its area goes forward.
    ASSERT_TRUE(spinUntil([&] { return tour->target().has_value(); }));
    EXPECT_EQ(*tour->target(), onWindow(shell->driversButton()));
    EXPECT_EQ(tour->tapArea()->geometry(), tour->target()->toAlignedRect());
    launch(shell->startQuickStart());
    drainEvents();
    EXPECT_EQ(window->findChildren<QuickStartGuide*>().size(), 1) << "a second start does nothing";

    QTest::mouseClick(tour->tapArea(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return tour->step() == 1; }));
    EXPECT_EQ(shell->state().section(), shell_section::kMembers);
    ASSERT_NE(shell->addDriverButton(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return tour->target() == onWindow(shell->addDriverButton()); }));

    // Step 2's area moves on without opening the creation page.
    QTest::mouseClick(tour->tapArea(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return tour->step() == 2; }));
    EXPECT_FALSE(tour->target().has_value());
    EXPECT_FALSE(tour->tapArea()->isVisible());
    EXPECT_EQ(navigator->depth(), 2u) << "the shell and the tour only";

    // Back from step 3 to step 2 keeps the directory; Escape is refused.
    QTest::mouseClick(tour->backButton(), Qt::LeftButton);
    EXPECT_EQ(tour->step(), 1);
    EXPECT_EQ(shell->state().section(), shell_section::kMembers);
    QTest::keyClick(tour, Qt::Key_Escape);
    EXPECT_EQ(guide(), tour);

    for (int step = 1; step < 4; ++step) {
        QTest::mouseClick(tour->forwardButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return tour->step() == step + 1; }));
        // Step 4 shows the company code.
        EXPECT_EQ(tour->codeLabel()->isVisibleTo(tour), tour->step() == 3);
    }
    EXPECT_EQ(tour->forwardButton()->text(), QStringLiteral("He entendido"));
    EXPECT_EQ(tour->bodyLabel()->text().contains(QStringLiteral("Iniciar jornada")), true);
    QTest::mouseClick(tour->forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return guide() == nullptr && !shell->quickStartRunning(); }));
    const QString key =
        QuickStartProgress::key(qText(jsonText(service.company().value("id", Json()))), QStringLiteral("m-owner"));
    EXPECT_EQ(stored(key), QStringLiteral("done"));

    // The same member again, on the same device: no tour. Another member gets it.
    QuickStartProgress::processRun().clear();
    openAndSettle(QStringLiteral("m-owner"));
    EXPECT_EQ(guide(), nullptr);
    openAndSettle(QStringLiteral("m-disp"));
    EXPECT_TRUE(spinUntil([&] { return guide() != nullptr; }));
}

TEST_F(Tour, NeverStartsByItselfForADriverOrAContractorOrACoveredShell) {
    QuickStartProgress::processRun().clear();
    for (const char* id : {"m-drv1", "m-ctr"}) {
        openAndSettle(QString::fromLatin1(id));
        EXPECT_EQ(window->findChildren<QuickStartGuide*>().size(), 0) << id;
        runTask(shell->startQuickStart());
        EXPECT_EQ(window->findChildren<QuickStartGuide*>().size(), 0) << id << " on request";
    }
    // An owner shell already on another section at its first frame.
    open(QStringLiteral("m-owner"));
    shell->state().goSection(shell_section::kChat);
    ASSERT_TRUE(spinUntil([&] { return shell->firstFrameShown(); }));
    ASSERT_TRUE(settled());
    drainEvents();
    EXPECT_EQ(window->findChildren<QuickStartGuide*>().size(), 0);
}
