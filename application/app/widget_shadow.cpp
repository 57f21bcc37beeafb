/*
 * Paints soft shadows for child widgets from within their parent's paint event. castShadow() puts
 * a ShadowCaster on the target, which registers with the one ParentShadows object of the parent;
 * both work as event filters. The caster turns moves, resizes, visibility and parent changes into
 * update() calls on the parent, whose next paint event makes ParentShadows draw the parent and
 * then the registered shadows. Both helpers are QObject children of the widget they watch and are
 * deleted with it.
 */
#include "application/app/widget_shadow.h"

#include <QEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <cmath>

#include "application/app/ui_theme.h"

namespace korvelan {

namespace {

const char* const kParentShadowsName = "korvelan-parent-shadows";

class ShadowCaster;

// Lives on a parent and paints the shadows of all its children that cast
// one. One object per parent, so that every shadow is painted whichever
// child registered first.
class ParentShadows : public QObject {
public:
    explicit ParentShadows(QWidget* parent) : QObject(parent), _parent(parent) {
        setObjectName(QLatin1String(kParentShadowsName));
        parent->installEventFilter(this);
    }

    // Looks the helper up among the parent's children, so no separate registry has to be kept in
    // step. With `create` false a parent without one gives null, which detach() tests for.
    static ParentShadows* of(QWidget* parent, bool create) {
        // Entries are null while the parent deletes its children.
        for (QObject* child : parent->children()) {
            if (child && child->objectName() == QLatin1String(kParentShadowsName)) {
                if (auto* shadows = dynamic_cast<ParentShadows*>(child)) return shadows;
            }
        }
        return create ? new ParentShadows(parent) : nullptr;
    }

    void add(ShadowCaster* caster) {
        if (!_casters.contains(caster)) _casters.append(caster);
    }
    void remove(ShadowCaster* caster) { _casters.removeAll(caster); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _parent;
    QList<QPointer<ShadowCaster>> _casters;
};

class ShadowCaster : public QObject {
public:
    ShadowCaster(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur)
        : QObject(target), _target(target), _cornerRadius(cornerRadius), _color(color), _blur(blur) {
        target->installEventFilter(this);
        attach();
    }
    // Runs before ~QObject clears the QPointers, so remove() still finds this caster in the list.
    ~ShadowCaster() override { detach(); }

    QWidget* target() const { return _target; }

    void paint(QPainter& painter) const {
        if (!_target || !_target->isVisible()) return;
        theme::paintSoftShadow(painter, QRectF(_target->geometry()), _cornerRadius, _color, _blur);
    }

    void set(qreal cornerRadius, const QColor& color, qreal blur) {
        _cornerRadius = cornerRadius;
        _color = color;
        _blur = blur;
        invalidate(_target->geometry());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _target) return false;
        switch (event->type()) {
            // The old parent is still in place at this event, so its shadow area can be repainted
            // and the registration removed; ParentChange follows once the new parent is set.
            case QEvent::ParentAboutToChange:
                invalidate(_target->geometry());
                detach();
                break;
            case QEvent::ParentChange:
                attach();
                break;
            case QEvent::Move:
                // Both rectangles are repainted: a move from x 10 to x 50 has to clear the shadow
                // at 10 and draw it at 50.
                invalidate(QRect(static_cast<QMoveEvent*>(event)->oldPos(), _target->size()));
                invalidate(_target->geometry());
                break;
            case QEvent::Resize:
                invalidate(QRect(_target->pos(), static_cast<QResizeEvent*>(event)->oldSize()));
                invalidate(_target->geometry());
                break;
            case QEvent::Show:
            case QEvent::Hide:
                invalidate(_target->geometry());
                break;
            default:
                break;
        }
        return false;
    }

private:
    void attach() {
        _parent = _target->parentWidget();
        // A window is not drawn inside its parent, so it is not registered for a shadow there.
        if (_parent && !_target->isWindow()) ParentShadows::of(_parent, true)->add(this);
    }
    void detach() {
        if (_parent) {
            if (ParentShadows* shadows = ParentShadows::of(_parent, false)) shadows->remove(this);
        }
        _parent = nullptr;
    }
    void invalidate(const QRect& rect) const {
        if (!_parent) return;
        // Rounded up with one pixel to spare: a reach of 7.2 widens the rectangle by 9 on each
        // side.
        const int reach = static_cast<int>(std::ceil(theme::shadowReach(_blur))) + 1;
        _parent->update(rect.adjusted(-reach, -reach, reach, reach));
    }

    QWidget* _target;
    QPointer<QWidget> _parent;
    qreal _cornerRadius;
    QColor _color;
    qreal _blur;
};

bool ParentShadows::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _parent || event->type() != QEvent::Paint) return false;
    // Drops casters that have been deleted; with none left, the event takes its normal course.
    _casters.removeAll(nullptr);
    if (_casters.isEmpty()) return false;
    // The parent paints itself first (QObject::event is the public way in),
    // then the shadows go on top, in the children's stacking order.
    static_cast<QObject*>(_parent)->event(event);
    QPainter painter(_parent);
    painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
    painter.setRenderHint(QPainter::Antialiasing);
    // children() follows the stacking order while _casters follows registration, so the outer loop
    // decides which shadow covers which.
    for (QObject* child : _parent->children()) {
        for (const auto& caster : std::as_const(_casters)) {
            if (caster && caster->target() == child) caster->paint(painter);
        }
    }
    // True ends the delivery. The direct event() call above bypasses event filters and has already
    // painted the parent; a second delivery would paint it over the shadows.
    return true;
}

}  // namespace

void castShadow(QWidget* target, qreal cornerRadius, const QColor& color, qreal blur) {
    if (!target) return;
    // A second call on the same widget restyles its caster; two casters would paint two shadows on
    // top of each other.
    for (QObject* child : target->children()) {
        if (auto* caster = dynamic_cast<ShadowCaster*>(child)) {
            caster->set(cornerRadius, color, blur);
            return;
        }
    }
    new ShadowCaster(target, cornerRadius, color, blur);
}

}  // namespace korvelan
