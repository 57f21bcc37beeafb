#include "platform/ui/scroll_anchor.h"

#include "platform/ui/row_identity.h"

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace korvelan {

namespace {

int topIn(QWidget* widget, QWidget* view) { return widget->mapTo(view, QPoint(0, 0)).y(); }

}  // namespace

QWidget* ScrollAnchor::standIn(const Held& held, QWidget* content) const {
    if (held.widget && held.widget->isVisible() && content->isAncestorOf(held.widget)) return held.widget;
    if (held.row.isEmpty()) return nullptr;
    for (QWidget* row : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!row->isVisible() || rowIdentity(row) != held.row) continue;
        if (held.isRow) return row;
        if (held.name.isEmpty()) return nullptr;
        for (QWidget* same : row->findChildren<QWidget*>(held.name)) {
            if (same->isVisible()) return same;
        }
        return nullptr;
    }
    return nullptr;
}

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
    // A page around its list.
    return widget ? widget->findChild<QScrollArea*>() : nullptr;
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
    // What the screen shows: a change not laid out yet has not moved anything.
    QWidget* view = _area->viewport();
    const QPoint pointer = QCursor::pos();
    QWidget* aimed = nullptr;
    if (view->rect().contains(view->mapFromGlobal(pointer))) {
        // Not when another window stands over the view.
        QWidget* under = QApplication::widgetAt(pointer);
        _aimed = under && (under == view || view->isAncestorOf(under));
        if (under && now->isAncestorOf(under)) aimed = under;
    }
    const auto held = [&](QWidget* widget) {
        QWidget* row = widget;
        while (row->parentWidget() != now) row = row->parentWidget();
        return Held{widget, topIn(widget, view), rowIdentity(row), widget->objectName(), row == widget};
    };
    for (QWidget* at = aimed; at && at != now; at = at->parentWidget()) _held.push_back(held(at));
    // Then the rows in view, nearest the pointer first, else from the top:
    // one made anew by the change hands over to the next.
    const int viewTop = now->mapFrom(view, QPoint(0, 0)).y();
    const int viewBottom = viewTop + view->height();
    std::vector<QWidget*> rows;
    for (QWidget* child : now->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isHidden() || child->geometry().bottom() < viewTop || child->y() >= viewBottom) continue;
        rows.push_back(child);
    }
    const int pointed = _aimed ? now->mapFromGlobal(pointer).y() : viewTop;
    const auto distance = [pointed](QWidget* row) {
        return row->geometry().contains(QPoint(row->x(), pointed)) ? 0 : std::abs(row->y() - pointed);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) { return distance(a) < distance(b); });
    for (QWidget* row : rows) _held.push_back(held(row));
}

void ScrollAnchor::restore() {
    if (_depth == 0 || --_depth > 0) return;
    QWidget* now = content();
    if (!now || now != _content) {
        _held.clear();
        return;
    }
    QWidget* view = _area->viewport();
    QScrollBar* bar = _area->verticalScrollBar();
    // Scrolling may make rows that were waiting out of view, which then take
    // their true height: a few rounds, each measured anew, settle it.
    for (int round = 0; round < 3; ++round) {
        settle();
        std::optional<int> shift;
        for (const Held& held : _held) {
            if (QWidget* standing = standIn(held, now)) {
                shift = topIn(standing, view) - held.y;
                break;
            }
        }
        const bool release = round == 0 && !_aimed && _above > 0;
        if ((!shift || *shift == 0) && !release) break;
        int target = bar->value() + shift.value_or(0);
        int above = _above;
        if (release) {
            // Nothing aimed at: the space lent above goes back, and what is
            // in view may move with it.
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
    _held.clear();
}

}  // namespace korvelan
