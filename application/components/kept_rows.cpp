#include "application/components/kept_rows.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <map>

#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {

// A row first shown is measured; until then it counts as this high when no
// row has been measured yet.
constexpr int kFirstGuess = 60;
// The rows shown reach this far past the view on either side, at least, so
// that a small scroll or a Tab to the next row finds it made and laid out.
constexpr int kLeastReach = 300;
// A focused row this many rows out of the view still stands shown (the rows
// between it and the view with it); further out it gives the focus up, so
// hiding it does not send the focus on and scroll the view back to it.
constexpr int kFocusReach = 40;
// A reflow measures the rows it shows; rows far from their estimate move the
// others, so it looks again, a few times at most.
constexpr int kRounds = 3;
// A pass, a scroll or a resize makes the rows meeting the view at once; the
// rows near it follow on the next turns, each making them while it has taken
// less than this. A first load of a long list shows its first screen at once
// and never holds the interface thread for a frame.
constexpr qint64 kTurnBudgetMs = 4;

// The kept columns with rows near their view still to make, in the order
// they asked, and the zero timer of the later turn that serves them.
std::vector<KeptRows*>& waitingColumns() {
    static std::vector<KeptRows*> waiting;
    return waiting;
}
QPointer<QTimer>& laterTimer() {
    static QPointer<QTimer> timer;
    return timer;
}

int clampedInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, std::numeric_limits<int>::max() / 2));
}

}  // namespace

// Follows the column, the scroll area around it and the area's scroll bar,
// and reflows the rows when any of them moves or changes size.
class KeptRows::Watch : public QObject {
public:
    explicit Watch(KeptRows& rows) : _rows(rows) {}

    // The scroll area whose view holds `box`, nullptr when there is none.
    QAbstractScrollArea* follow(QWidget* box) {
        if (box != _box) {
            if (_box) _box->removeEventFilter(this);
            _box = box;
            if (box) box->installEventFilter(this);
        }
        QAbstractScrollArea* area = nullptr;
        for (QWidget* up = box ? box->parentWidget() : nullptr; up; up = up->parentWidget()) {
            auto* found = qobject_cast<QAbstractScrollArea*>(up);
            if (found && found->viewport()->isAncestorOf(box)) {
                area = found;
                break;
            }
        }
        if (area != _area) {
            if (_area) _area->viewport()->removeEventFilter(this);
            disconnect(_scrolled);
            _area = area;
            if (area) {
                area->viewport()->installEventFilter(this);
                _scrolled =
                    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _rows.reflow(); });
            }
        }
        return area;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // The box's layout has run before its filters see a layout request,
        // so the column's place is known by then.
        if (type == QEvent::Resize || type == QEvent::Show ||
            (watched == _box && (type == QEvent::Move || type == QEvent::LayoutRequest)))
            _rows.reflow();
        return false;
    }

private:
    KeptRows& _rows;
    QPointer<QWidget> _box;
    QPointer<QAbstractScrollArea> _area;
    QMetaObject::Connection _scrolled;
};

KeptRows::KeptRows(QBoxLayout* layout, Making making)
    : _layout(layout), _making(making), _margins(layout->contentsMargins()), _watch(std::make_unique<Watch>(*this)) {}

KeptRows::~KeptRows() { setMaking(false); }

bool KeptRows::anyMaking() { return !waitingColumns().empty(); }

void KeptRows::setMaking(bool making) {
    _moreToMake = making;
    std::vector<KeptRows*>& waiting = waitingColumns();
    const auto found = std::find(waiting.begin(), waiting.end(), this);
    if (!making) {
        if (found != waiting.end()) waiting.erase(found);
        return;
    }
    if (found == waiting.end()) waiting.push_back(this);
    QPointer<QTimer>& timer = laterTimer();
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, &KeptRows::laterTurn);
    }
    timer->start();
}

void KeptRows::laterTurn() {
    // One turn for every column: the columns are served in the order they
    // asked until the turn has taken its time; the others wait for the next.
    QElapsedTimer turn;
    turn.start();
    const std::vector<KeptRows*> asked = waitingColumns();
    for (KeptRows* rows : asked) {
        if (turn.elapsed() >= kTurnBudgetMs) break;
        // A column gone meanwhile (a row's maker may close a page) has left.
        const std::vector<KeptRows*>& waiting = waitingColumns();
        if (std::find(waiting.begin(), waiting.end(), rows) == waiting.end()) continue;
        rows->_slice = true;
        rows->_turn = turn;
        rows->reflow();
        rows->_slice = false;
    }
    if (!waitingColumns().empty() && laterTimer()) laterTimer()->start();
}

bool KeptRows::rowFits() const {
    // At least one row a turn, then each while it fits in the turn's time.
    return _slice && (_sliceMade == 0 || _turn.nsecsElapsed() + _makeCost < kTurnBudgetMs * 1'000'000);
}

QWidget* KeptRows::placeDrawn(const QString& given, const std::function<bool(const Held*)>& same,
                              const std::function<std::shared_ptr<const Held>()>& hold, const Make& make) {
    if (!_inPass) {
        // The rows move between the maps during a pass: nothing reflows
        // until it is finished.
        _inPass = true;
        _rows.clear();
    }
    // A key met twice in one pass (a record without an id, say) gets a
    // numbered one, the same at every pass.
    QString key = given;
    for (int n = 2; _placed.count(key); ++n) key = given + QLatin1Char('#') + QString::number(n);
    _pass.push_back(key);
    const auto found = _drawn.find(key);
    if (found != _drawn.end() && (found->second.widget || found->second.make) && same(found->second.inputs.get())) {
        Drawn& drawn = found->second;
        // A row still to be made takes this pass's maker: the last one may
        // point at records that are gone.
        if (!drawn.widget) drawn.make = make;
        QWidget* kept = drawn.widget;
        _placed[key] = std::move(drawn);
        _drawn.erase(found);
        return kept;
    }
    if (_making == Making::InView) {
        Drawn& drawn = _placed[key];
        drawn.inputs = hold();
        drawn.make = make;
        drawn.key = key;
        return nullptr;
    }
    QWidget* widget = make();
    // A row made anew stands in for the old one under the pointer.
    setRowIdentity(widget, key);
    // Hidden until it comes into view; a widget not hidden on purpose would
    // be shown by the column as soon as it joins it.
    widget->hide();
    ++_passMade;
    _placed[key] = Drawn{hold(), widget};
    return widget;
}

void KeptRows::drop(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    _layout->removeWidget(widget);
    // Out of the page's tree at once, so nothing finds it any more.
    widget->setParent(nullptr);
    widget->deleteLater();
}

void KeptRows::finish(const Keep& keep) {
    // Rows that come, go or change above the one under the pointer move it not.
    ScrollAnchor::Keep anchored(_layout->parentWidget());
    // What was not placed: kept hidden or dropped. A kept row whose widget
    // changed in this pass is the old one, so it always goes.
    // A row made anew under the focus (its button was just used) hands the
    // focus to its successor. Hiding the focused row would pass the focus on
    // to the next control instead, and a scroll area would scroll that into
    // view: the list would jump to another row.
    std::map<QString, QString> refocus;
    QWidget* focused = QApplication::focusWidget();
    // Showing a row lays out its column at once, over every row: a pass that
    // shows, hides or moves many rows would lay the column out once for each.
    // The column waits for the end of the pass and is laid out once.
    const bool laidOut = _layout->isEnabled();
    _layout->setEnabled(false);
    for (auto& [key, drawn] : _drawn) {
        if (keep && drawn.widget && !_placed.count(key) && keep(key)) {
            if (!drawn.widget->isHidden()) drawn.widget->hide();
            drawn.at = -1;
            _placed[key] = std::move(drawn);
            continue;
        }
        if (focused && drawn.widget && (focused == drawn.widget || drawn.widget->isAncestorOf(focused))) {
            refocus[key] = focused->objectName();
            focused->clearFocus();
            focused = nullptr;
        }
        drop(drawn.widget);
    }
    _drawn = std::move(_placed);
    _placed.clear();
    // The placed rows stand first, in the pass's order; only rows out of
    // place move, so a kept column stays untouched. Hidden rows follow in
    // any order.
    _rows.clear();
    _rows.reserve(_pass.size());
    int slot = 0;
    for (int i = 0; i < static_cast<int>(_pass.size()); ++i) {
        Drawn& drawn = _drawn[_pass[static_cast<std::size_t>(i)]];
        drawn.at = i;
        _rows.push_back(&drawn);
        QWidget* widget = drawn.widget;
        if (!widget) continue;
        QLayoutItem* item = _layout->itemAt(slot);
        if (!item || item->widget() != widget) {
            _layout->removeWidget(widget);
            _layout->insertWidget(slot, widget);
        }
        ++slot;
    }
    _order = std::move(_pass);
    _pass.clear();
    _inPass = false;
    _layout->setEnabled(laidOut);
    _finishing = true;
    reflow();
    _finishing = false;
    _made = _passMade;
    _passMade = 0;
    for (const auto& [key, name] : refocus) {
        QWidget* successor = row(key);
        if (!successor || successor->isHidden()) continue;
        QWidget* same = name.isEmpty() ? nullptr : successor->findChild<QWidget*>(name);
        QWidget* target = same && same->isVisibleTo(successor) && same->isEnabled() ? same : successor;
        if (target->focusPolicy() != Qt::NoFocus) target->setFocus(Qt::OtherFocusReason);
    }
}

void KeptRows::reflow() {
    if (_inPass || _reflowing) return;
    _reflowing = true;
    _leftUnmade = false;
    _sliceMade = 0;
    int round = 0;
    while (round < kRounds && showWindow()) ++round;
    setMaking(_leftUnmade);
    _reflowing = false;
}

bool KeptRows::showWindow() {
    QWidget* box = _layout->parentWidget();
    QAbstractScrollArea* area = box ? _watch->follow(box) : nullptr;
    const int count = static_cast<int>(_rows.size());
    const int spacing = std::max(0, _layout->spacing());
    // The column may be a layout within the box's own: its place is the
    // layout's geometry, which its margins do not move.
    const QRect place = _layout->geometry();
    const int width = place.width() - _margins.left() - _margins.right();
    const int guess = _measured > 0 ? static_cast<int>(_measuredSum / _measured) : kFirstGuess;

    // The rows whose place meets the view, widened by the reach; without a
    // scroll area every row.
    long long lo = std::numeric_limits<long long>::min() / 4;
    long long hi = std::numeric_limits<long long>::max() / 4;
    long long viewLo = lo;
    long long viewHi = hi;
    if (area) {
        QWidget* view = area->viewport();
        const int top = box->mapFrom(view, QPoint(0, 0)).y();
        const int reach = std::max(view->height(), kLeastReach);
        viewLo = top;
        viewHi = static_cast<long long>(top) + view->height();
        lo = viewLo - reach;
        hi = viewHi + reach;
    }
    std::vector<int> heights(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Drawn& drawn = *_rows[static_cast<std::size_t>(i)];
        heights[static_cast<std::size_t>(i)] = drawn.height >= 0 ? drawn.height : guess;
    }
    // Rows made, shown and hidden lay the column out once, at the end.
    const bool laidOut = _layout->isEnabled();
    _layout->setEnabled(false);
    // Before any row of the column was measured, the view takes one row and
    // measures it first (when the column has its width): a guess far from
    // the rows' height would make many more rows than the view shows.
    const bool unmeasured = _measured == 0 && width > 0;
    int madeHere = 0;
    const auto makeAt = [&](int i) {
        Drawn& drawn = *_rows[static_cast<std::size_t>(i)];
        if (drawn.widget || !drawn.make) return;
        int slot = 0;
        for (int k = 0; k < i; ++k) {
            if (_rows[static_cast<std::size_t>(k)]->widget) ++slot;
        }
        QElapsedTimer took;
        took.start();
        makeWaiting(drawn, slot);
        if (_finishing) ++_passMade;
        ++madeHere;
        ++_sliceMade;
        // What making a row takes, on average over the last few.
        const qint64 cost = took.nsecsElapsed();
        _makeCost = _makeCost == 0 ? cost : (3 * _makeCost + cost) / 4;
    };
    // Whether row `i` waits to be made and this turn has no time for it.
    const auto waits = [&](int i) {
        const Drawn& drawn = *_rows[static_cast<std::size_t>(i)];
        return !drawn.widget && drawn.make && !rowFits();
    };
    long long y = static_cast<long long>(place.top()) + _margins.top();
    int next = 0;
    for (; next < count && y + heights[static_cast<std::size_t>(next)] <= viewLo; ++next)
        y += heights[static_cast<std::size_t>(next)] + spacing;
    const int viewFirst = next;
    const long long viewTop = y;
    // The rows meeting the view are made now, whatever the turn has taken.
    bool measureFirst = false;
    for (; next < count && y < viewHi; ++next) {
        if (unmeasured && madeHere > 0 && !_rows[static_cast<std::size_t>(next)]->widget) {
            measureFirst = true;
            break;
        }
        makeAt(next);
        y += heights[static_cast<std::size_t>(next)] + spacing;
    }
    // The reach below and above the view, as far as the turn allows.
    bool unmade = false;
    for (; !measureFirst && next < count && y < hi; ++next) {
        if (waits(next)) {
            unmade = true;
            break;
        }
        makeAt(next);
        y += heights[static_cast<std::size_t>(next)] + spacing;
    }
    int last = next - 1;
    int up = viewFirst - 1;
    for (long long top = viewTop; !measureFirst && up >= 0 && top - spacing > lo; --up) {
        if (waits(up)) {
            unmade = true;
            break;
        }
        makeAt(up);
        top -= heights[static_cast<std::size_t>(up)] + spacing;
    }
    int first = up + 1;
    if (first > last) first = last = -1;
    _leftUnmade = unmade;

    // A focused row stands shown, with the rows between it and the view, when
    // it is near; further out it gives the focus up.
    QWidget* focus = QApplication::focusWidget();
    QWidget* focusedRow = focus;
    while (focusedRow && focusedRow->parentWidget() != box) focusedRow = focusedRow->parentWidget();
    if (focusedRow && !focusedRow->isHidden()) {
        const auto at = std::find_if(_rows.begin(), _rows.end(),
                                     [focusedRow](const Drawn* drawn) { return drawn->widget == focusedRow; });
        if (at != _rows.end()) {
            const int index = static_cast<int>(at - _rows.begin());
            const bool inside = first >= 0 && index >= first && index <= last;
            if (!inside && first >= 0 && index >= first - kFocusReach && index <= last + kFocusReach) {
                first = std::min(first, index);
                last = std::max(last, index);
            } else if (!inside && first < 0 && count > 0) {
                first = last = index;
            } else if (!inside) {
                focus->clearFocus();
            }
        }
    }

    long long above = 0;
    long long below = 0;
    for (int i = 0; i < count; ++i) {
        const long long step = heights[static_cast<std::size_t>(i)] + spacing;
        if (first < 0 || i < first) above += step;
        else if (i > last) below += step;
    }

    // The rows in view, made when they have no widget yet, each with its
    // place in the layout (the rows made stand first, in order).
    std::vector<QPointer<QWidget>> shown;
    std::vector<std::pair<int, int>> inLayout;
    if (first >= 0) {
        int slot = 0;
        for (int i = 0; i < first; ++i) {
            if (_rows[static_cast<std::size_t>(i)]->widget) ++slot;
        }
        for (int i = first; i <= last; ++i) {
            Drawn& drawn = *_rows[static_cast<std::size_t>(i)];
            if (!drawn.widget && drawn.make) {
                makeWaiting(drawn, slot);
                if (_finishing) ++_passMade;
            }
            if (!drawn.widget) continue;
            shown.emplace_back(drawn.widget);
            inLayout.emplace_back(i, slot);
            ++slot;
        }
    }
    for (const QPointer<QWidget>& widget : _onScreen) {
        if (widget && !widget->isHidden() && std::find(shown.begin(), shown.end(), widget) == shown.end())
            widget->hide();
    }
    for (const QPointer<QWidget>& widget : shown) {
        if (widget->isHidden()) widget->show();
    }
    _onScreen = std::move(shown);
    _layout->setContentsMargins(_margins.left(), _margins.top() + clampedInt(above), _margins.right(),
                                _margins.bottom() + clampedInt(below));
    _layout->setEnabled(laidOut);
    if (!laidOut) return false;
    _layout->activate();

    // The rows shown are measured at the column's width; a row that is not
    // as high as it was counted moves the rows after it.
    if (width <= 0 || first < 0) return false;
    // Measured, the first row shows how many more the view takes.
    bool moved = measureFirst;
    for (const auto& [i, slot] : inLayout) {
        Drawn& drawn = *_rows[static_cast<std::size_t>(i)];
        if (!drawn.widget) continue;
        QLayoutItem* item = _layout->itemAt(slot);
        if (!item || item->widget() != drawn.widget) {
            const int index = _layout->indexOf(drawn.widget);
            item = index >= 0 ? _layout->itemAt(index) : nullptr;
        }
        if (!item || item->isEmpty()) continue;
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        if (drawn.height < 0) {
            _measuredSum += height;
            ++_measured;
        } else {
            _measuredSum += height - drawn.height;
        }
        if (height != heights[static_cast<std::size_t>(i)]) moved = true;
        drawn.height = height;
        drawn.width = width;
    }
    return moved;
}

void KeptRows::clear() {
    for (auto& [key, drawn] : _drawn) drop(drawn.widget);
    _drawn.clear();
    _order.clear();
    _rows.clear();
    _onScreen.clear();
    _layout->setContentsMargins(_margins);
    setMaking(false);
}

QWidget* KeptRows::row(const QString& key) const {
    const auto found = _drawn.find(key);
    return found == _drawn.end() ? nullptr : found->second.widget.data();
}

QWidget* KeptRows::rowMade(const QString& key) {
    const auto found = _drawn.find(key);
    if (found == _drawn.end()) return nullptr;
    Drawn& drawn = found->second;
    if (drawn.widget || !drawn.make || drawn.at < 0 || _inPass) return drawn.widget;
    int slot = 0;
    for (int i = 0; i < drawn.at; ++i) {
        if (_rows[static_cast<std::size_t>(i)]->widget) ++slot;
    }
    return makeWaiting(drawn, slot);
}

QWidget* KeptRows::makeWaiting(Drawn& drawn, int slot) {
    const Make make = std::move(drawn.make);
    drawn.make = nullptr;
    QWidget* made = make();
    setRowIdentity(made, drawn.key);
    made->hide();
    drawn.widget = made;
    _layout->insertWidget(slot, made);
    return made;
}

bool KeptRows::shows(const QString& key) const {
    const auto found = _drawn.find(key);
    return found != _drawn.end() && found->second.at >= 0;
}

}  // namespace korvelan
