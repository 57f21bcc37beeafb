// The incident icon's pulse: running while incidents are unseen and the icon
// can be seen, full and still otherwise, whatever point of the breath it was
// at; paused while covered or in the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QBackingStore>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "application/components/incident_pulse_icon.h"
#include "application/i18n/ui_strings.h"
#include "platform/time/clock.h"
#include "platform/ui/frame_clock.h"
#include "platform/ui/lifecycle.h"

using namespace korvelan;
using namespace std::chrono_literals;

TEST(IncidentPulseIcon, StoppedMidPulseEndsFullAndStill) {
    IncidentPulseIcon icon(true, 24);
    icon.show();
    ASSERT_TRUE(icon.pulsing());

    // A quarter of the way up, then the top, then on the way down.
    icon.setPulseTime(IncidentPulseIcon::kHalfPeriodMs / 2);
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);
    EXPECT_NEAR(icon.opacity(), 0.35 + 0.65 * 0.5, 0.01);
    EXPECT_NEAR(icon.scale(), 0.95, 0.01);
    icon.setPulseTime(IncidentPulseIcon::kHalfPeriodMs);
    EXPECT_NEAR(icon.pulseValue(), 1.0, 0.01);
    icon.setPulseTime(IncidentPulseIcon::kHalfPeriodMs * 3 / 2);
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);

    icon.setUnseen(false);
    EXPECT_FALSE(icon.pulsing());
    EXPECT_DOUBLE_EQ(icon.opacity(), 1.0);
    EXPECT_DOUBLE_EQ(icon.scale(), 1.0);

    // Seen again: the pulse starts over from faded.
    icon.setUnseen(true);
    EXPECT_TRUE(icon.pulsing());
    EXPECT_NEAR(icon.opacity(), 0.35, 0.01);
}

namespace {

class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TEST(IncidentPulseIcon, BreathesAtEachFrameOfTheDisplay) {
    IncidentPulseIcon icon(true, 24);
    icon.show();
    const double rate = icon.screen()->refreshRate();
    ASSERT_GE(rate, 50);
    EXPECT_EQ(icon.stepsPerHalf(), qRound(IncidentPulseIcon::kHalfPeriodMs * rate / 1000));
    // Faded at the start, full at the top: every step of the display in between.
    icon.setPulseTime(1000 / int(rate));
    EXPECT_NEAR(icon.pulseValue(), 1.0 / icon.stepsPerHalf(), 0.2 / icon.stepsPerHalf());
}

TEST(IncidentPulseIcon, ABreathIsPaintedInItsStepsNotInEveryFrame) {
    // Each repaint of the icon repaints what lies under it too (the fleet
    // map, a translucent panel): a whole breath is painted once a step each
    // way, however often the animation ticks.
    Lifecycle lifecycle;
    IncidentPulseIcon icon(true, 24, nullptr, &lifecycle);
    icon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icon));
    // The ticks wait; the breath is moved by hand.
    lifecycle.setState(LifecycleState::Paused);
    PaintCount count;
    icon.installEventFilter(&count);
    for (int ms = 0; ms <= 2 * IncidentPulseIcon::kHalfPeriodMs; ms += 4) {
        icon.setPulseTime(ms);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(count.paints, icon.stepsPerHalf());
    EXPECT_LE(count.paints, 2 * icon.stepsPerHalf() + 2);
}

namespace {

// Counts the timer events of timers (the program's wakes for them).
class TimerWakes : public QObject {
public:
    int wakes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer && qobject_cast<QTimer*>(watched)) ++wakes;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TEST(IncidentPulseIcon, BreathsShareOneWakeAFrameAndEachWakeShowsTheNextStep) {
    // At rest, a wake of the program costs far more than a step: two icons
    // breathing wake it once a frame, and no wake draws nothing.
    Lifecycle lifecycle;
    QWidget window;
    window.resize(120, 60);
    auto* first = new IncidentPulseIcon(true, 24, &window, &lifecycle);
    first->move(10, 10);
    auto* second = new IncidentPulseIcon(true, 24, &window, &lifecycle);
    second->move(60, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->groundKept() && second->groundKept(); }));
    // The second breathes again later than the first, from a point of its
    // breath between two steps.
    second->hide();
    second->setPulseTime(IncidentPulseIcon::kHalfPeriodMs / 3 + 7);
    QTest::qWait(40);
    second->show();
    ASSERT_TRUE(first->pulsing() && second->pulsing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->groundKept(); }));

    TimerWakes timers;
    const int firstBefore = first->stepsShown();
    const int secondBefore = second->stepsShown();
    const auto framesBefore = FrameClock::program().framesRun();
    qApp->installEventFilter(&timers);
    QTest::qWait(IncidentPulseIcon::kHalfPeriodMs / 2);
    qApp->removeEventFilter(&timers);
    const int frames = int(FrameClock::program().framesRun() - framesBefore);
    const int firstSteps = first->stepsShown() - firstBefore;
    const int secondSteps = second->stepsShown() - secondBefore;
    EXPECT_GE(frames, 5);
    // Another timer of the program may wake it once meanwhile.
    EXPECT_LE(timers.wakes, frames + 1);
    // A wake late by a frame that crosses the top or the bottom of a breath
    // lands on the step already shown; in half a breath that happens at most
    // once for each icon, whatever the load of the machine.
    for (const int steps : {firstSteps, secondSteps}) {
        EXPECT_LE(steps, frames);
        EXPECT_GE(steps, frames - 1);
    }
}

namespace {

// A translucent panel of one colour, as the icon's ground.
class Ground : public QWidget {
public:
    QColor colour = Qt::blue;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

}  // namespace

TEST(IncidentPulseIcon, AStepIsCopiedOverItsGroundWhichFollowsWhatIsBeneath) {
    Lifecycle lifecycle;
    QWidget window;
    window.resize(120, 120);
    auto* ground = new Ground;
    ground->setParent(&window);
    ground->setGeometry(10, 10, 80, 80);
    auto* icon = new IncidentPulseIcon(true, 24, ground, &lifecycle);
    icon->move(20, 20);
    PaintCount iconPaints;
    icon->installEventFilter(&iconPaints);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->groundKept(); }));
    // What the window shows, not a fresh rendering of its widgets.
    const auto shownAt = [&](QPoint point) {
        return window.screen()->grabWindow(window.winId()).toImage().pixelColor(point);
    };
    const QPoint corner = icon->mapTo(&window, QPoint(0, 0));
    const QPoint middle = corner + QPoint(12, 16);
    EXPECT_EQ(shownAt(corner), QColor(Qt::blue));

    // A breath's steps: neither the panel beneath nor the icon is repainted.
    QCoreApplication::processEvents();
    ground->paints = 0;
    iconPaints.paints = 0;
    const QColor faded = shownAt(middle);
    icon->setPulseTime(IncidentPulseIcon::kHalfPeriodMs);
    EXPECT_NE(shownAt(middle), faded);
    for (int ms = 0; ms <= IncidentPulseIcon::kHalfPeriodMs; ms += 10) {
        icon->setPulseTime(ms);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(iconPaints.paints, 0);
    EXPECT_EQ(ground->paints, 0);

    // The panel changes beneath: the icon is repainted with it, and its
    // steps go on over the new ground.
    ground->colour = Qt::red;
    ground->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ground->paints > 0 && icon->groundKept(); }));
    EXPECT_GT(iconPaints.paints, 0);
    icon->setPulseTime(IncidentPulseIcon::kHalfPeriodMs / 2);
    EXPECT_EQ(shownAt(corner), QColor(Qt::red));

    // Still again, the icon is painted over what lies beneath as any widget.
    icon->setUnseen(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(icon->groundKept());
    EXPECT_EQ(shownAt(corner), QColor(Qt::red));
}

TEST(IncidentPulseIcon, NewSizeOnlyRedrawsAndLabelFollowsUnseen) {
    IncidentPulseIcon icon(true, 24);
    icon.setPulseTime(IncidentPulseIcon::kHalfPeriodMs / 2);
    icon.setIconSize(44);
    EXPECT_EQ(icon.size(), QSize(44, 44));
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);  // not restarted
    EXPECT_EQ(icon.accessibleName(), QStringLiteral("Incidencias nuevas sin ver"));

    IncidentPulseIcon still(false, 26);
    EXPECT_FALSE(still.pulsing());
    EXPECT_EQ(still.accessibleName(), QStringLiteral("Incidencias"));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_NE(still.accessibleName(), QStringLiteral("Incidencias"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

TEST(IncidentPulseIcon, PausesWhileCoveredOrInTheBackground) {
    Lifecycle lifecycle;
    QWidget page;
    auto* icon = new IncidentPulseIcon(true, 24, &page, &lifecycle);
    EXPECT_FALSE(icon->pulsing());  // not shown yet
    page.show();
    ASSERT_TRUE(icon->pulsing());
    icon->setPulseTime(IncidentPulseIcon::kHalfPeriodMs / 2);

    // A page pushed over it hides its own: the breath waits where it was.
    page.hide();
    EXPECT_FALSE(icon->pulsing());
    page.show();
    EXPECT_TRUE(icon->pulsing());
    EXPECT_NEAR(icon->pulseValue(), 0.5, 0.05);

    lifecycle.setState(LifecycleState::Paused);
    EXPECT_FALSE(icon->pulsing());
    lifecycle.setState(LifecycleState::Resumed);
    EXPECT_TRUE(icon->pulsing());

    // Seen while covered: it stays still, and breathes from the start once shown.
    page.hide();
    icon->setUnseen(false);
    icon->setUnseen(true);
    EXPECT_FALSE(icon->pulsing());
    page.show();
    EXPECT_TRUE(icon->pulsing());
    EXPECT_NEAR(icon->opacity(), 0.35, 0.05);
}

TEST(IncidentPulseIcon, BreathesOnlyWhileSomeOfItIsInView) {
    // In a list taller than its view: scrolled out, the icon is still
    // "visible" to its widgets, and would wake the program to draw nothing.
    Lifecycle lifecycle;
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.resize(200, 100);
    auto* list = new QWidget;
    list->resize(180, 600);
    auto* icon = new IncidentPulseIcon(true, 24, list, &lifecycle);
    icon->move(20, 300);
    area.setWidget(list);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    struct Case {
        int scroll;
        bool breathes;
    };
    for (const Case& c :
         {Case{0, false}, Case{210, true}, Case{250, true}, Case{320, true}, Case{330, false}, Case{230, true}}) {
        SCOPED_TRACE(c.scroll);
        area.verticalScrollBar()->setValue(c.scroll);
        QCoreApplication::processEvents();
        EXPECT_EQ(icon->pulsing(), c.breathes);
    }
    // Out of view, nothing is drawn.
    area.verticalScrollBar()->setValue(0);
    const int shown = icon->stepsShown();
    QTest::qWait(IncidentPulseIcon::kHalfPeriodMs / 4);
    EXPECT_EQ(icon->stepsShown(), shown);
}

namespace {

// What the window shows (its own pixels, not a fresh rendering of its widgets).
QImage shownPixels(QWidget& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A full repaint of `widgets` as the window `like` would paint them, into
// an image of the window's own format: blending onto another rounds otherwise.
QImage repainted(QWidget& widgets, QWidget& like) {
    const auto* pixels = dynamic_cast<const QImage*>(like.backingStore()->paintDevice());
    QImage painted(widgets.size(), pixels != nullptr ? pixels->format() : QImage::Format_RGB32);
    widgets.render(&painted);
    return painted.convertToFormat(QImage::Format_RGB32);
}
QImage repainted(QWidget& window) { return repainted(window, window); }

// Delivers every timer event itself, counting the paints of the watched
// widgets and the changes of what the window shows where the icon is.
class StepsWithinTicks : public QObject {
public:
    QWidget* window = nullptr;
    QRect iconArea;
    std::vector<QObject*> watched;
    int paints = 0;
    int shownChanges = 0;
    QImage lastShown;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && std::find(watched.begin(), watched.end(), object) != watched.end())
            ++paints;
        if (event->type() != QEvent::Timer || !qobject_cast<QTimer*>(object)) return false;
        object->event(event);
        const QImage shown = shownPixels(*window).copy(iconArea);
        if (shown != lastShown) ++shownChanges;
        lastShown = shown;
        return true;
    }
};

struct IconOnGround {
    QWidget window;
    Ground* ground = new Ground;
    IncidentPulseIcon* icon;

    IconOnGround(Lifecycle& lifecycle, QRect groundArea, QPoint iconAt) {
        window.resize(120, 120);
        ground->setParent(&window);
        ground->setGeometry(groundArea);
        icon = new IncidentPulseIcon(true, 24, ground, &lifecycle);
        icon->move(iconAt);
    }
    bool shown() {
        window.show();
        return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&] { return icon->groundKept(); });
    }
};

}  // namespace

TEST(IncidentPulseIcon, AStepIsShownWithinItsOwnTickWithoutRepaintingAnyWidget) {
    // A repaint, or an update that wakes the program a second time, cost far
    // more than the step.
    Lifecycle lifecycle;
    IconOnGround scene(lifecycle, QRect(10, 10, 80, 80), QPoint(20, 20));
    ASSERT_TRUE(scene.shown());
    QCoreApplication::processEvents();

    StepsWithinTicks steps;
    steps.window = &scene.window;
    steps.iconArea = QRect(scene.icon->mapTo(&scene.window, QPoint(0, 0)), scene.icon->size());
    steps.watched = {scene.icon, scene.ground, &scene.window};
    steps.lastShown = shownPixels(scene.window).copy(steps.iconArea);
    qApp->installEventFilter(&steps);
    QTest::qWait(IncidentPulseIcon::kHalfPeriodMs / 2);
    qApp->removeEventFilter(&steps);
    EXPECT_GE(steps.shownChanges, 2);
    EXPECT_EQ(steps.paints, 0);

    // What is shown is what a repaint of the window paints at that step.
    EXPECT_EQ(shownPixels(scene.window).copy(steps.iconArea), repainted(scene.window).copy(steps.iconArea));
}

TEST(IncidentPulseIcon, AStepLeavesAloneWhatLiesOverTheIconAndWhatItsParentCutsOff) {
    // The window behind is green; the icon sits on a blue ground.
    struct Case {
        const char* name;
        QRect ground;
        QPoint icon;
        // In window pixels: where green must stay.
        QRect green;
        enum { None, Cover, CoverShownWhileBreathing } cover;
    };
    const Case cases[] = {
        {"a widget over the icon", QRect(10, 10, 80, 80), QPoint(20, 20), QRect(36, 36, 8, 8), Case::Cover},
        {"a widget shown over the icon while it breathes", QRect(10, 10, 80, 80), QPoint(20, 20), QRect(36, 36, 8, 8),
         Case::CoverShownWhileBreathing},
        {"the parent's edge through the icon", QRect(10, 10, 24, 24), QPoint(12, 12), QRect(34, 22, 12, 24),
         Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lifecycle lifecycle;
        QWidget window;
        window.resize(120, 120);
        auto* backdrop = new Ground;
        backdrop->colour = Qt::green;
        backdrop->setParent(&window);
        backdrop->setGeometry(window.rect());
        auto* ground = new Ground;
        ground->setParent(&window);
        ground->setGeometry(c.ground);
        auto* icon = new IncidentPulseIcon(true, 24, ground, &lifecycle);
        icon->move(c.icon);
        // Opaque: showing it repaints nothing beneath, so the icon's ground stays.
        auto* cover = new Ground;
        cover->colour = Qt::green;
        cover->setAttribute(Qt::WA_OpaquePaintEvent);
        cover->setParent(&window);
        cover->setGeometry(c.green);
        cover->setVisible(c.cover == Case::Cover);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Under its cover from the start, the icon's ground is never all shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return icon->groundKept() || c.cover == Case::Cover; }));
        if (c.cover == Case::CoverShownWhileBreathing) {
            QTest::qWait(IncidentPulseIcon::kHalfPeriodMs / 4);
            ground->paints = 0;
            cover->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(ground->paints, 0);
        }
        for (int wait = 0; wait < 4; ++wait) {
            QTest::qWait(IncidentPulseIcon::kHalfPeriodMs / 4);
            const QImage shown = shownPixels(window);
            int wrong = 0;
            for (int y = c.green.top(); y <= c.green.bottom(); ++y) {
                for (int x = c.green.left(); x <= c.green.right(); ++x) wrong += shown.pixelColor(x, y) != Qt::green;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

namespace {

// The fleet map's corner as the dispatcher has it: the map, a truck card
// on it, and over both the translucent toolbar whose incidents button holds
// the breathing icon.
struct ToolbarOverCard {
    QWidget window;
    Ground* map = new Ground;
    QLabel* card = new QLabel(QStringLiteral("1234 KLM"));
    Ground* toolbar = new Ground;
    QWidget* button = new QWidget;
    IncidentPulseIcon* icon;

    ToolbarOverCard(Lifecycle& lifecycle, FrameClock* frames) {
        window.resize(200, 140);
        map->colour = QColor(40, 140, 60);
        map->setParent(&window);
        map->setGeometry(window.rect());
        card->setParent(&window);
        card->setAutoFillBackground(true);
        card->setGeometry(-120, 30, 110, 40);
        toolbar->colour = QColor(20, 30, 70, 190);
        toolbar->setParent(&window);
        toolbar->setGeometry(40, 20, 120, 40);
        button->setParent(toolbar);
        button->setGeometry(60, 4, 32, 32);
        icon = new IncidentPulseIcon(true, 24, button, &lifecycle, frames);
        icon->move(4, 4);
    }
};

}  // namespace

TEST(WhereTheUserAims, AWidgetSlidingBeneathABreathingIconLeavesTheWindowAsAFullRepaintWouldAtEveryStep) {
    // A square of old pixels stayed behind the icon while the card slid
    // under the toolbar: its kept ground followed only its ancestors.
    ManualClock manual;
    FrameClock frames(manual, manual);
    Lifecycle lifecycle;
    ToolbarOverCard scene(lifecycle, &frames);
    scene.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scene.icon->groundKept(); }));
    ASSERT_TRUE(scene.icon->pulsing());
    // The same corner never shown, its icon still at the same point of the
    // breath: grabbed, it is a full repaint of every widget.
    Lifecycle away;
    away.setState(LifecycleState::Paused);
    ToolbarOverCard full(away, nullptr);
    const auto compare = [&](const char* what, int step) {
        full.icon->setPulseTime(scene.icon->pulseTime());
        const QImage expected = repainted(full.window, scene.window);
        const QImage shown = shownPixels(scene.window);
        ASSERT_EQ(shown.size(), expected.size());
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) wrong += shown.pixel(x, y) != expected.pixel(x, y);
        }
        EXPECT_EQ(wrong, 0) << what << ", step " << step;
    };

    // The card slides in under the toolbar and the icon, a step a frame;
    // each frame shows the breath's next step straight in the window.
    const int stepsBefore = scene.icon->stepsShown();
    for (int step = 0; step < 40; ++step) {
        for (ToolbarOverCard* corner : {&scene, &full}) corner->card->move(-120 + step * 6, 30 + step % 3);
        manual.advance(17ms);
        QCoreApplication::processEvents();
        compare("sliding", step);
    }
    EXPECT_GE(scene.icon->stepsShown() - stepsBefore, 30);
    // Its text changes under the icon; then the map beneath repaints whole
    // (a zoom), between two steps and at a step.
    for (int step = 0; step < 6; ++step) {
        for (ToolbarOverCard* corner : {&scene, &full}) {
            if (step % 2 == 0) {
                corner->card->setText(step == 0 ? QStringLiteral("9876 XYZ") : QStringLiteral("1234 KLM"));
            } else {
                corner->map->colour = QColor(40 + 30 * step, 140, 60);
                corner->map->update();
            }
        }
        if (step < 3) QCoreApplication::processEvents();
        manual.advance(17ms);
        QCoreApplication::processEvents();
        compare("repainted beneath", step);
    }
}
