#include "platform/ui/scroll_anchor.h"

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace korvelan {

namespace {

int topIn(QWidget* widget, QWidget* view) { return widget->mapTo(view, QPoint(0, 0)).y(); }

}  // namespace

ScrollAnchor::Keep::Keep(QWidget* within) {
    if (QScrollArea* area = areaOf(within)) {
        _anchor = of(area);
        _anchor->hold();
    }
}

ScrollAnchor::Keep::~Keep() {
    if (_anchor) _anchor->restore();
}

ScrollAnchor::ScrollAnchor(QScrollArea* area) : QObject(area), _area(area) {}

ScrollAnchor* ScrollAnchor::of(QScrollArea* area) {
    if (auto* known = area->findChild<ScrollAnchor*>(QString(), Qt::FindDirectChildrenOnly)) return known;
    return new ScrollAnchor(area);
}

QScrollArea* ScrollAnchor::areaOf(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(at)) return area;
    }
    return nullptr;
}

QWidget* ScrollAnchor::content() const {
    QWidget* now = _area->widget();
    return now && now->isVisible() ? now : nullptr;
}

void ScrollAnchor::settle() {
    // Layouts nested in the rows ask in turn: twice reaches the content's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QWidget* now = _area->widget(); now && now->layout()) now->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The area sizes its content and scroll range on this request.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(_area, &request);
}

void ScrollAnchor::lendAbove(int above) {
    QWidget* now = _area->widget();
    if (!now || above == _above) return;
    const QMargins margins = now->contentsMargins();
    now->setContentsMargins(margins.left(), margins.top() - _above + above, margins.right(), margins.bottom());
    _above = above;
    settle();
}

void ScrollAnchor::reach(int value) {
    QWidget* now = _area->widget();
    QScrollBar* bar = _area->verticalScrollBar();
    if (!now) return;
    // What was lent below is given back first: the content as it is may
    // reach far enough now.
    if (_floor) {
        now->setMinimumHeight(_baseMinimum);
        _floor = false;
        settle();
    }
    if (value > bar->maximum()) {
        _baseMinimum = now->minimumHeight();
        now->setMinimumHeight(value + _area->viewport()->height());
        _floor = true;
        settle();
    }
    bar->setValue(value);
}

void ScrollAnchor::hold() {
    if (_depth++ > 0) return;
    _held.clear();
    _aimed = false;
    QWidget* now = content();
    if (now != _content) {
        // Another content: what was lent went with the old one.
        _content = now;
        _above = 0;
        _floor = false;
    }
    if (!now) return;
    settle();
    QWidget* view = _area->viewport();
    const QPoint pointer = QCursor::pos();
    QWidget* aimed = nullptr;
    if (view->rect().contains(view->mapFromGlobal(pointer))) {
        // Not when another window stands over the view.
        QWidget* under = QApplication::widgetAt(pointer);
        _aimed = under && (under == view || view->isAncestorOf(under));
        if (under && now->isAncestorOf(under)) aimed = under;
    }
    if (!aimed) {
        // The top row in view (blank space under the pointer holds it too).
        const int viewTop = now->mapFrom(view, QPoint(0, 0)).y();
        for (QWidget* child : now->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isHidden() || child->geometry().bottom() < viewTop) continue;
            if (!aimed || child->y() < aimed->y()) aimed = child;
        }
    }
    for (QWidget* at = aimed; at && at != now; at = at->parentWidget()) _held.push_back({at, topIn(at, view)});
}

void ScrollAnchor::restore() {
    if (_depth == 0 || --_depth > 0) return;
    QWidget* now = content();
    if (!now || now != _content) return;
    settle();
    QWidget* view = _area->viewport();
    int shift = 0;
    for (const Held& held : _held) {
        if (!held.widget || !held.widget->isVisible() || !now->isAncestorOf(held.widget)) continue;
        shift = topIn(held.widget, view) - held.y;
        break;
    }
    _held.clear();

    QScrollBar* bar = _area->verticalScrollBar();
    int target = bar->value() + shift;
    int above = _above;
    if (!_aimed) {
        // Nothing aimed at: the space lent above goes back, and what is in
        // view may move with it.
        target -= above;
        above = 0;
    }
    // Space lent above that now lies above the view is taken back unseen.
    const int back = std::clamp(target, 0, above);
    above -= back;
    target -= back;
    if (target < 0) {
        if (_aimed) above -= target;
        target = 0;
    }
    lendAbove(above);
    reach(target);
}

}  // namespace korvelan
