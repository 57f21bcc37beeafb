/*
 * castShadow gives the target a ShadowCaster child, or changes the one it already has. The caster
 * watches its target's events and registers with the CanvasShadows object of the ancestor that
 * shadowCanvasOf picks. Target events do not paint anything: they mark areas of the canvas for
 * repainting and keep the registration current. When the canvas receives its paint event,
 * CanvasShadows lets it paint as usual and then has the registered casters draw on top. Both
 * helpers are QObject children, so they are deleted with the widget they serve.
 */
#include "application/components/widget_shadow.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <cmath>

#include "application/components/form_layout.h"
#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

const char* const kCanvasShadowsName = "korvelan-canvas-shadows";

// A container that paints nothing of its own, so a shadow may pass over it.
bool isPlainContainer(const QWidget* widget) {
    if (widget->isWindow() || widget->autoFillBackground() || widget->testAttribute(Qt::WA_StyledBackground)) {
        return false;
    }
    // A scroll area's viewport clips what scrolls inside it.
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget())) {
        if (area->viewport() == widget) return false;
    }
    // The exact class is compared, since a subclass with its own meta-object may paint something,
    // and so ends the climb.
    const QMetaObject* type = widget->metaObject();
    return type == &QWidget::staticMetaObject || type == &FormColumn::staticMetaObject ||
           type == &FixedBox::staticMetaObject;
}

class ShadowCaster;

// Lives on a canvas and paints the shadows of the casters that chose it.
// One object per canvas, so that it paints them all in one pass.
class CanvasShadows : public QObject {
public:
    explicit CanvasShadows(QWidget* canvas) : QObject(canvas), _canvas(canvas) {
        setObjectName(QLatin1String(kCanvasShadowsName));
        canvas->installEventFilter(this);
    }

    // With `create` false a missing object gives nullptr, so a caster that is leaving does not
    // bring a new one into being.
    static CanvasShadows* of(QWidget* canvas, bool create) {
        // Entries are null while the canvas deletes its children.
        for (QObject* child : canvas->children()) {
            if (child && child->objectName() == QLatin1String(kCanvasShadowsName)) {
                // These classes have no Q_OBJECT macro, so qobject_cast cannot tell them apart;
                // the name is a first sieve before the cast.
                if (auto* shadows = dynamic_cast<CanvasShadows*>(child)) return shadows;
            }
        }
        return create ? new CanvasShadows(canvas) : nullptr;
    }

    void add(ShadowCaster* caster) {
        // A caster listed twice would paint twice and darken its shadow.
        if (!_casters.contains(caster)) _casters.append(caster);
    }
    void remove(ShadowCaster* caster) { _casters.removeAll(caster); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _canvas;
    QList<QPointer<ShadowCaster>> _casters;
    // True while the paint event is being sent again, so that the filter lets it through instead
    // of recursing.
    bool _dispatching = false;
};

class ShadowCaster : public QObject {
public:
    ShadowCaster(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur)
        : QObject(target), _target(target), _cornerRadius(cornerRadius), _color(color), _blur(blur) {
        target->installEventFilter(this);
        attach();
    }
    ~ShadowCaster() override { detach(); }

    QWidget* canvas() const { return _canvas; }

    void paint(QPainter& painter, const QRegion& region) const {
        // A container in between can be moved elsewhere without any event at the target, so the
        // ancestry that mapTo depends on is checked at each painting.
        if (!_canvas || !_target->isVisible() || !_canvas->isAncestorOf(_target)) return;
        const QRect face(_target->mapTo(_canvas.data(), QPoint(0, 0)), _target->size());
        if (!region.intersects(reach(face))) return;
        theme::paintSoftShadow(painter, QRectF(face), _cornerRadius, _color, _blur);
    }

    // The area is marked both before and after the change because its size depends on the blur:
    // going from a wide blur to a narrow one would otherwise leave the old outer rim on the
    // canvas.
    void set(qreal cornerRadius, const QColor& color, qreal blur) {
        invalidate(_target->geometry());
        _cornerRadius = cornerRadius;
        _color = color;
        _blur = blur;
        invalidate(_target->geometry());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _target) return false;
        switch (event->type()) {
        // Handled while the old parent is still in place, since the old position can be mapped to
        // the old canvas only now.
        case QEvent::ParentAboutToChange:
            invalidate(_target->geometry());
            detach();
            break;
        // No repaint is asked for here: setParent hides the widget, and the Show that follows
        // marks the area.
        case QEvent::ParentChange:
            attach();
            break;
        case QEvent::Show:
            // The page around the widget may have been put together
            // since: look for the canvas again.
            detach();
            attach();
            invalidate(_target->geometry());
            break;
        case QEvent::Hide:
            invalidate(_target->geometry());
            break;
        case QEvent::Move:
            // The event comes after the move, so the old place is taken from it; without this the
            // old shadow would stay on the canvas.
            invalidate(QRect(static_cast<QMoveEvent*>(event)->oldPos(), _target->size()));
            invalidate(_target->geometry());
            break;
        case QEvent::Resize:
            invalidate(QRect(_target->pos(), static_cast<QResizeEvent*>(event)->oldSize()));
            invalidate(_target->geometry());
            break;
        default:
            break;
        }
        // The target still receives each event; the caster only listens.
        return false;
    }

private:
    // The area that a shadow may touch: if shadowReach gives 11.2, the margin is 12 + 1 = 13, and
    // a 100 by 40 face grows to 126 by 66.
    QRect reach(const QRect& face) const {
        const int margin = static_cast<int>(std::ceil(theme::shadowReach(_blur))) + 1;
        return face.adjusted(-margin, -margin, margin, margin);
    }
    // A window has no canvas; `_canvas` then stays null, and paint and invalidate do nothing.
    void attach() {
        _canvas = shadowCanvasOf(_target);
        if (_canvas) CanvasShadows::of(_canvas, true)->add(this);
    }
    void detach() {
        if (_canvas) {
            if (CanvasShadows* shadows = CanvasShadows::of(_canvas, false)) shadows->remove(this);
        }
        _canvas = nullptr;
    }
    // `rect` is in the target's parent's coordinates.
    void invalidate(const QRect& rect) const {
        QWidget* parent = _target->parentWidget();
        if (!_canvas || !parent || (parent != _canvas && !_canvas->isAncestorOf(parent))) return;
        _canvas->update(reach(QRect(parent->mapTo(_canvas.data(), rect.topLeft()), rect.size())));
    }

    QWidget* _target;
    QPointer<QWidget> _canvas;
    qreal _cornerRadius;
    QColor _color;
    qreal _blur;
};

bool CanvasShadows::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _canvas || event->type() != QEvent::Paint || _dispatching) return false;
    _casters.removeAll(nullptr);
    if (_casters.isEmpty()) return false;
    // The canvas paints itself first, through the whole usual dispatch
    // (a scroll area hears about its viewport's painting); then the shadows
    // go on top, beneath every child.
    _dispatching = true;
    // This passes through the same filter again, where `_dispatching` makes it return false at
    // once.
    QCoreApplication::sendEvent(_canvas, event);
    _dispatching = false;
    const QRegion region = static_cast<QPaintEvent*>(event)->region();
    QPainter painter(_canvas);
    // Shadows are held to the area the canvas has just repainted; blending over older pixels would
    // darken them.
    painter.setClipRegion(region);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& caster : std::as_const(_casters)) {
        if (caster) caster->paint(painter, region);
    }
    // Stops the delivery under way, which would paint the canvas a second time, over the shadows.
    return true;
}

}  // namespace

// Climbs from the parent past plain containers and stops at the first widget that is not one, or
// at the topmost when there is no parent left. The result depends on the present hierarchy, which
// is why casters ask again on Show and ParentChange.
QWidget* shadowCanvasOf(const QWidget* target) {
    if (!target || target->isWindow()) return nullptr;
    QWidget* canvas = target->parentWidget();
    while (canvas && isPlainContainer(canvas) && canvas->parentWidget()) canvas = canvas->parentWidget();
    return canvas;
}

void castShadow(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur) {
    if (!target) return;
    for (QObject* child : target->children()) {
        if (auto* caster = dynamic_cast<ShadowCaster*>(child)) {
            caster->set(cornerRadius, color, blur);
            return;
        }
    }
    new ShadowCaster(target, cornerRadius, color, blur);
}

}  // namespace korvelan
