#pragma once
// A small widget that changes often over other widgets (a translucent icon on
// a card or on a panel over the map): a repaint through the widgets would
// paint what lies beneath it too, and cost far more than its own pixels.
//
// While kept, StraightPaint holds a picture of the widget's ground: what the
// window paints beneath the widget, read from the window's pixels as the
// widget's paint event begins (`keepGround`), in that same pass, whatever
// painted it (its ancestors, a card slid under the panel it is on, the map
// under that panel). The widget stays transparent to the window: whatever
// repaints beneath it repaints it too, and so renews its ground. A change
// (`show`: the widget's own pixels, over the ground) is then copied straight
// into the window's pixels and shown, within the caller's own wake and
// without a paint event, where:
//  - the window is painted by the processor into an image (a raster surface
//    of one of the usual formats, at a whole pixel ratio); a window that is
//    not is remembered until the widget is in another window or the window on
//    another screen;
//  - nothing lies over the area (a later sibling of the widget or of an
//    ancestor, a child, an effect, a mask, a native window): what is uncovered
//    is remembered until the window updates, or the widget or an ancestor
//    moves, is resized or is put elsewhere.
// Anywhere else the change is painted with the window's next update, as any
// widget's. On an X server the change's pixels are sent to the window with
// the request that shows them: shown through the window's shared memory, the
// next change of the same pixels would first wait for the server to have
// read them, a round trip that wakes the program a second time for each
// change.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;
class QWindow;

namespace korvelan {

class StraightPaint : public QObject {
    Q_OBJECT
public:
    explicit StraightPaint(QWidget* widget);
    ~StraightPaint() override;

    // Keeps the ground and watches the widget's place, or lets both go.
    void setKept(bool kept);
    bool kept() const { return _kept; }
    // Whether the ground is known now, so that a change can be copied straight.
    bool groundKept() const { return _kept && !_ground.isNull() && _missing.isEmpty(); }
    // Called first in the widget's paint event, on its painter: where the
    // window paints, what lies beneath the widget has just been painted, and
    // becomes its ground where this paint repaints it.
    void keepGround(QPainter& painter);

    // The widget's pixels in `area` (its own coordinates) changed to those
    // of `image` (premultiplied, the widget's size at its pixel ratio) over
    // the ground, as its paint event draws them. Whether they were shown
    // straight in the window; if not, the widget repaints them with the
    // window's next update.
    bool show(const QImage& image, const QRegion& area);

    // The part of `widget` that its ancestors do not cut off, in its own
    // coordinates: empty when it is scrolled or moved out of their view.
    static QRect inView(const QWidget* widget);

signals:
    // While kept: the widget or one of its ancestors moved, was resized or
    // was put elsewhere, so what of it is in view may have changed.
    void placeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void unwatch();
    // The whole ground is to be read again, from a paint of the whole widget.
    void forgetGround();
    void forgetPlace();
    bool copyIntoWindow(const QImage& image, const QRegion& area);
    // `area` in window coordinates where nothing else paints over it, or none
    // when something does.
    std::optional<QRegion> uncovered(const QRegion& area) const;
    bool supported(QWindow* window);
    // A window whose pixels cannot be copied into, until it is on another screen.
    void remember(QWindow* window);

    QWidget* _widget;
    bool _kept = false;
    std::vector<QPointer<QWidget>> _ancestors;
    QImage _ground;
    // The part of the widget in view whose ground is not known yet.
    QRegion _missing;
    // What the widget's current paint event repaints.
    QRegion _painting;
    // The uncovered part of an area, the widget's place in its window and
    // that window, known until the window updates or something moves.
    struct Place {
        QRegion asked;
        std::optional<QRegion> uncovered;
        // The uncovered part in the window's device pixels.
        QRegion pixels;
        QPoint at;
        QWidget* top;
        QPointer<QWindow> handle;
        int scale;
        bool supported;
    };
    std::optional<Place> _place;
    // Sends a window's pixels to its X server, where the program has one.
    class XPut;
    std::unique_ptr<XPut> _xPut;
    QPointer<QWindow> _unsupported;
    QMetaObject::Connection _screenWatch;
};

}  // namespace korvelan
