#include "platform/ui/scroll_anchor.h"

#include "platform/ui/row_identity.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace korvelan {

namespace {

// The children of `parent` laid out with it, in their order.
std::vector<QWidget*> shownChildren(const QWidget* parent) {
    std::vector<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isHidden() && !widget->isWindow()) shown.push_back(widget);
    }
    return shown;
}

bool isKeyed(const QWidget* widget, const QString& key, bool identity) {
    const QString own = rowIdentity(widget);
    return identity ? own == key : own.isEmpty() && widget->objectName() == key;
}

}  // namespace

int ScrollAnchor::place(QWidget* widget) const {
    QWidget* frame = _aimed ? _area->window() : _area->viewport();
    return widget->mapTo(frame, QPoint(0, 0)).y();
}

ScrollAnchor::Held ScrollAnchor::held(QWidget* widget, QWidget* content) const {
    Held kept{widget, place(widget), {}};
    std::vector<Step> path;
    std::vector<bool> shared;
    for (QWidget* at = widget; at != content; at = at->parentWidget()) {
        Step step{rowIdentity(at), false, 0};
        step.identity = !step.key.isEmpty();
        if (!step.identity) step.key = at->objectName();
        bool after = false;
        bool alike = false;
        for (QWidget* sibling : shownChildren(at->parentWidget())) {
            if (sibling == at) {
                after = true;
            } else if (isKeyed(sibling, step.key, step.identity)) {
                alike = true;
                if (!after) ++step.index;
            }
        }
        path.push_back(step);
        shared.push_back(alike);
    }
    // A widget is told from its like by its row's identity or a name of its
    // own; inside a named row, by its place among controls of the same name
    // (a row made anew for the same record is made alike). Where a list has
    // neither, a place would name whatever slid into it: not followed.
    bool inRow = false;
    for (std::size_t i = path.size(); i-- > 0;) {
        if (shared[i] && !path[i].identity && !inRow) return kept;
        inRow = inRow || path[i].identity;
    }
    kept.path.assign(path.rbegin(), path.rend());
    return kept;
}

QWidget* ScrollAnchor::standIn(const Held& held, QWidget* content) const {
    if (held.widget && held.widget->isVisible() && content->isAncestorOf(held.widget)) return held.widget;
    if (held.path.empty()) return nullptr;
    QWidget* at = content;
    for (const Step& step : held.path) {
        QWidget* next = nullptr;
        int index = step.index;
        for (QWidget* child : shownChildren(at)) {
            if (isKeyed(child, step.key, step.identity) && index-- == 0) {
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        at = next;
    }
    return at->isVisible() ? at : nullptr;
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

ScrollAnchor::ScrollAnchor(QScrollArea* area) : QObject(area), _area(area) {
    // Every scroll of the user's own (wheel, bar, keys) is an action of the
    // bar; the anchor's own scrolls are not.
    connect(area->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        if (_depth == 0) giveBack();
    });
    area->viewport()->installEventFilter(this);
}

bool ScrollAnchor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Leave && watched == _area->viewport() && _depth == 0) {
        // A popup or dialog over the view takes the pointer without it
        // leaving: that waits for the next change.
        QWidget* view = _area->viewport();
        if (!view->rect().contains(view->mapFromGlobal(QCursor::pos()))) giveBack();
    }
    return QObject::eventFilter(watched, event);
}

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
    // Layouts nested in the rows ask in turn, and a line shown above the area
    // reaches the page's layout later still.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (round == 0) {
            if (QWidget* now = _area->widget(); now && now->layout()) now->layout()->activate();
        }
    }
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

void ScrollAnchor::giveBack() {
    QWidget* now = _area->widget();
    if (now != _content) {
        // Another content: what was lent went with the old one.
        _content = now;
        _above = 0;
        _floor = false;
    }
    // Whatever was aimed at, the loan for it ends.
    _lentFor = 0;
    if (!now || (_above == 0 && !_floor)) return;
    QScrollBar* bar = _area->verticalScrollBar();
    // Where the scroll was going, less the blank that goes.
    const int wanted = std::max(0, bar->sliderPosition() - _above);
    lendAbove(0);
    if (_floor) {
        now->setMinimumHeight(_baseMinimum);
        _floor = false;
        settle();
    }
    // Inside the bar's own action the position set here is where it goes.
    bar->setSliderPosition(wanted);
    bar->setValue(bar->sliderPosition());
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
    _pointer = pointer;
    const auto aim = [&] {
        _aimed = false;
        if (!view->rect().contains(view->mapFromGlobal(pointer))) return static_cast<QWidget*>(nullptr);
        // Not when another window stands over the view.
        QWidget* under = QApplication::widgetAt(pointer);
        _aimed = under && (under == view || view->isAncestorOf(under));
        return under && now->isAncestorOf(under) ? under : nullptr;
    };
    QWidget* aimed = aim();
    if (_aimed && _lentFor > 0 && (pointer - _lentAt).manhattanLength() >= QApplication::startDragDistance()) {
        // The aim the space above was lent for is over: it goes before the
        // change, and what then stands under the pointer is held.
        giveBack();
        aimed = aim();
    }
    for (QWidget* at = aimed; at && at != now; at = at->parentWidget()) _held.push_back(held(at, now));
    // Then the rows in view, nearest the pointer first, else from the top:
    // one made anew by the change hands over to the next.
    const int viewTop = now->mapFrom(view, QPoint(0, 0)).y();
    const int viewBottom = viewTop + view->height();
    std::vector<QWidget*> rows;
    for (QWidget* child : shownChildren(now)) {
        if (child->geometry().bottom() < viewTop || child->y() >= viewBottom) continue;
        rows.push_back(child);
    }
    const int pointed = _aimed ? now->mapFromGlobal(pointer).y() : viewTop;
    const auto distance = [pointed](QWidget* row) {
        return row->geometry().contains(QPoint(row->x(), pointed)) ? 0 : std::abs(row->y() - pointed);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) { return distance(a) < distance(b); });
    for (QWidget* row : rows) _held.push_back(held(row, now));
}

void ScrollAnchor::restore() {
    if (_depth == 0 || --_depth > 0) return;
    QWidget* now = content();
    if (!now) {
        _held.clear();
        return;
    }
    if (now != _content) {
        // Content made anew: what was lent went with the old one, and what
        // was held is found in the new one.
        _content = now;
        _above = 0;
        _floor = false;
    }
    if (!_aimed) _lentFor = 0;
    // A row put into the shown list is shown by Qt on the next turn, and
    // laid out only then: shown now, it is measured with the rest.
    if (QLayout* column = now->layout()) {
        for (QObject* child : now->children()) {
            auto* row = qobject_cast<QWidget*>(child);
            if (row && row->isHidden() && !row->testAttribute(Qt::WA_WState_ExplicitShowHide) && !row->isWindow() &&
                column->indexOf(row) >= 0)
                row->show();
        }
    }
    QScrollBar* bar = _area->verticalScrollBar();
    // Space is lent above for what the pointer aims at, and for one change:
    // a further change while the pointer rests moves the aim rather than
    // widen the blank past what was lent first.
    const int most = !_aimed ? 0 : _lentFor > 0 ? _lentFor : std::numeric_limits<int>::max();
    // Scrolling may make rows that were waiting out of view, which then take
    // their true height: a few rounds, each measured anew, settle it.
    for (int round = 0; round < 3; ++round) {
        settle();
        std::optional<int> shift;
        for (const Held& held : _held) {
            if (QWidget* standing = standIn(held, now)) {
                shift = place(standing) - held.y;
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
            _lentFor = 0;
        }
        // Space lent above that now lies above the view is taken back unseen.
        const int back = std::clamp(target, 0, above);
        above -= back;
        target -= back;
        if (target < 0) {
            above = std::max(above, static_cast<int>(std::min<qint64>(most, qint64(above) - target)));
            target = 0;
        }
        if (_lentFor == 0 && above > 0) {
            _lentFor = above;
            _lentAt = _pointer;
        }
        lendAbove(above);
        reach(target);
    }
    _held.clear();
}

}  // namespace korvelan
