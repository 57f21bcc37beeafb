// The incident icon's pulse: running while incidents are unseen and the icon
// can be seen, full and still otherwise, whatever point of the breath it was
// at; paused while covered or in the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "application/components/incident_pulse_icon.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/lifecycle.h"

using namespace korvelan;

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

TEST(IncidentPulseIcon, AStepRepaintsTheIconAloneOverItsGroundWhichFollowsWhatIsBeneath) {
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
    const auto shownAt = [&](QPoint point) { return window.grab().toImage().pixelColor(point); };
    const QPoint corner = icon->mapTo(&window, QPoint(0, 0));
    EXPECT_EQ(shownAt(corner), QColor(Qt::blue));

    // A breath's steps: the panel beneath is never repainted.
    QCoreApplication::processEvents();
    ground->paints = 0;
    iconPaints.paints = 0;
    for (int ms = 0; ms <= IncidentPulseIcon::kHalfPeriodMs; ms += 10) {
        icon->setPulseTime(ms);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(iconPaints.paints, icon->stepsPerHalf());
    EXPECT_EQ(ground->paints, 0);

    // The panel changes beneath: the icon's ground follows.
    ground->colour = Qt::red;
    ground->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ground->paints > 0 && icon->groundKept(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownAt(corner), QColor(Qt::red));

    // Still again, the icon is painted over what lies beneath as any widget.
    icon->setUnseen(false);
    EXPECT_FALSE(icon->groundKept());
    EXPECT_FALSE(icon->testAttribute(Qt::WA_OpaquePaintEvent));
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

    // What is shown is what the icon paints at that step.
    const QImage painted = scene.icon->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shownPixels(scene.window).copy(steps.iconArea), painted);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return icon->groundKept(); }));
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
