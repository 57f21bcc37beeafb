// A small widget's change shown straight in its window's pixels over a kept
// picture of its ground; repainted wherever something lies over it or the
// window is not painted into an image; what lies over it looked at again
// after an ancestor moves. Run on the offscreen platform and on an X server.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <functional>

#include "platform/ui/straight_paint.h"

using namespace korvelan;

namespace {

// A panel of one colour, counting its paints.
class Panel : public QWidget {
public:
    explicit Panel(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour(colour) {}
    QColor colour;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

// A translucent square whose centre is drawn in a colour of its choosing over its ground.
class Spot : public QWidget {
public:
    explicit Spot(QWidget* parent) : QWidget(parent), paint(new StraightPaint(this)) {
        setAttribute(Qt::WA_TranslucentBackground);
        resize(20, 20);
    }
    QColor colour = Qt::red;
    StraightPaint* paint;
    int paints = 0;

    // Its own pixels, as it paints them over its ground.
    QImage own() const {
        const double ratio = devicePixelRatioF();
        QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter(&image).fillRect(QRect(5, 5, 10, 10), colour);
        return image;
    }
    QRegion centre() const { return QRect(5, 5, 10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter painter(this);
        paint->keepGround(painter);
        painter.drawImage(QPoint(0, 0), own());
    }
};

// What the window shows: its own pixels, not a fresh rendering of its widgets.
QImage shownPixels(QWidget& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A window whose blue panel holds the spot at (30, 30) of the window.
struct Scene {
    QWidget window;
    Panel* backdrop = new Panel(Qt::green, &window);
    Panel* panel = new Panel(Qt::blue, &window);
    Spot* spot = new Spot(panel);

    Scene() {
        window.resize(160, 120);
        backdrop->setGeometry(window.rect());
        panel->setGeometry(20, 20, 100, 80);
        spot->move(10, 10);
        spot->paint->setKept(true);
    }
    bool shown() {
        window.show();
        return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&] { return spot->paint->groundKept(); });
    }
    QColor shownAt(QPoint point) { return shownPixels(window).pixelColor(point); }
    // Asks for the spot's centre to be shown in `colour`, and lets the window settle.
    bool change(QColor colour) {
        spot->colour = colour;
        spot->paints = 0;
        const bool straight = spot->paint->show(spot->own(), spot->centre());
        QCoreApplication::processEvents();
        return straight;
    }
};

}  // namespace

TEST(StraightPaint, AChangeIsCopiedIntoTheWindowWithoutAPaint) {
    Scene scene;
    ASSERT_TRUE(scene.shown());
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.shownAt({40, 40}), QColor(Qt::red));
    EXPECT_EQ(scene.shownAt({31, 31}), QColor(Qt::blue));
    scene.panel->paints = 0;

    EXPECT_TRUE(scene.change(Qt::yellow));
    EXPECT_EQ(scene.spot->paints, 0);
    EXPECT_EQ(scene.panel->paints, 0);
    EXPECT_EQ(scene.shownAt({40, 40}), QColor(Qt::yellow));
    // Its ground stays around it.
    EXPECT_EQ(scene.shownAt({31, 31}), QColor(Qt::blue));

    // The ground changes beneath: it is taken again and shown with the next change.
    scene.panel->colour = Qt::magenta;
    scene.panel->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scene.panel->paints > 0 && scene.spot->paint->groundKept(); }));
    EXPECT_TRUE(scene.change(Qt::cyan));
    EXPECT_EQ(scene.shownAt({40, 40}), QColor(Qt::cyan));
    EXPECT_EQ(scene.shownAt({31, 31}), QColor(Qt::magenta));

    // Let go, the spot is painted over what lies beneath as any widget.
    scene.spot->paint->setKept(false);
    EXPECT_FALSE(scene.spot->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(scene.change(Qt::black));
    EXPECT_GT(scene.spot->paints, 0);
}

TEST(StraightPaint, WhatLiesOverTheWidgetIsRepaintedInstead) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> cover;
        // A pixel of the window that must stay green.
        QPoint green;
    };
    const Case cases[] = {
        {"a later sibling of an ancestor",
         [](Scene& s) {
             auto* cover = new Panel(Qt::green, &s.window);
             cover->setGeometry(38, 38, 4, 4);
             cover->show();
         },
         {39, 39}},
        {"a later sibling of the widget",
         [](Scene& s) {
             auto* cover = new Panel(Qt::green, s.panel);
             cover->setGeometry(18, 18, 4, 4);
             cover->show();
         },
         {39, 39}},
        {"a child of the widget",
         [](Scene& s) {
             auto* cover = new Panel(Qt::green, s.spot);
             cover->setGeometry(8, 8, 4, 4);
             cover->show();
         },
         {39, 39}},
        {"an ancestor's effect",
         [](Scene& s) {
             auto* effect = new QGraphicsOpacityEffect;
             effect->setOpacity(0.5);
             s.panel->setGraphicsEffect(effect);
         },
         {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.shown());
        c.cover(scene);
        QTest::qWait(20);
        ASSERT_TRUE(QTest::qWaitFor([&] { return scene.spot->paint->groundKept(); }));
        for (QColor colour : {Qt::yellow, Qt::cyan}) {
            EXPECT_FALSE(scene.change(colour));
            EXPECT_GT(scene.spot->paints, 0);
            EXPECT_EQ(scene.shownAt(c.green), QColor(Qt::green));
        }
    }
}

TEST(StraightPaint, AnAncestorMovedUnderACoverIsNotCopiedIntoWhereItWas) {
    Scene scene;
    // A cover beside the panel, over where the spot will be once the panel moves.
    auto* cover = new Panel(Qt::green, &scene.window);
    cover->setGeometry(120, 20, 40, 40);
    ASSERT_TRUE(scene.shown());
    EXPECT_TRUE(scene.change(Qt::yellow));

    // Moved, and changed before the window could update: the spot now lies under the cover.
    scene.panel->move(100, 20);
    scene.spot->colour = Qt::cyan;
    EXPECT_FALSE(scene.spot->paint->show(scene.spot->own(), scene.spot->centre()));
    QCoreApplication::processEvents();
    const QImage shown = shownPixels(scene.window);
    EXPECT_EQ(shown.pixelColor(40, 40), QColor(Qt::green));
    EXPECT_EQ(shown.pixelColor(125, 40), QColor(Qt::green));
}

TEST(StraightPaint, AWindowNotPaintedIntoAnImageIsRememberedUntilItsScreenChanges) {
    Scene scene;
    ASSERT_TRUE(scene.shown());
    QWindow* handle = scene.window.windowHandle();
    ASSERT_NE(handle, nullptr);
    handle->setSurfaceType(QSurface::OpenGLSurface);
    EXPECT_FALSE(scene.change(Qt::yellow));
    EXPECT_GT(scene.spot->paints, 0);
    // Back to a raster surface, the window is not looked at again...
    handle->setSurfaceType(QSurface::RasterSurface);
    EXPECT_FALSE(scene.change(Qt::cyan));
    // ...until it is on another screen.
    emit handle->screenChanged(handle->screen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scene.spot->paint->groundKept(); }));
    EXPECT_TRUE(scene.change(Qt::yellow));
    EXPECT_EQ(scene.shownAt({40, 40}), QColor(Qt::yellow));
}

TEST(StraightPaint, InViewIsThePartItsAncestorsDoNotCutOff) {
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(100, 100);
    auto* content = new QWidget;
    content->resize(100, 400);
    auto* spot = new QWidget(content);
    spot->setGeometry(10, 150, 20, 20);
    area.setWidget(content);
    area.show();
    struct Case {
        int scroll;
        QRect inView;
    };
    for (const Case& c : {Case{0, QRect()}, Case{60, QRect(0, 0, 20, 10)}, Case{100, QRect(0, 0, 20, 20)},
                          Case{160, QRect(0, 10, 20, 10)}, Case{300, QRect()}}) {
        SCOPED_TRACE(c.scroll);
        area.verticalScrollBar()->setValue(c.scroll);
        EXPECT_EQ(StraightPaint::inView(spot), c.inView);
    }
}
