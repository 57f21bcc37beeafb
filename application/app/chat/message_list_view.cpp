/*
 * Shows a long list through a small set of widgets placed by hand in the viewport. _heights holds
 * a height for every row, recount() sums them into _tops and sets the scroll range, and
 * layoutRows() builds, measures, places and drops rows from these. Scrolling, resizing, showing
 * and new content all end in layoutRows(). Whoever changes _heights or _count must call recount()
 * before the next layout, since the searches there rely on _tops being complete and ascending.
 */
#include "application/app/chat/message_list_view.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

#include "application/components/ui_theme.h"

namespace korvelan {

MessageListView::MessageListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always there because one that appeared as the content grew could narrow the
    // viewport, and a new width discards every measured height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setStyleSheet(theme::scrollBarStyleSheet());
    verticalScrollBar()->setSingleStep(48);
    viewport()->setAutoFillBackground(false);
    // Only the user's own scrolling triggers actions; jumps of the page do not.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { _userScrolled = true; });
    // updateRange() reads the last element, so _tops must not be empty even before any content is
    // set.
    _tops.assign(1, kPadding);
}

void MessageListView::setContent(int rowCount, RowKey key, RowBuilder builder) {
    for (QWidget* row : std::as_const(_built)) {
        // Hidden at once but deleted later, as this call may come from a signal of one of these
        // very rows.
        row->hide();
        row->deleteLater();
    }
    _built.clear();
    _count = std::max(0, rowCount);
    _key = std::move(key);
    _builder = std::move(builder);
    // Each row's key is looked up once per content, not on every move.
    _heights.assign(static_cast<std::size_t>(_count), kEstimatedHeight);
    if (!_measured.isEmpty()) {
        for (int i = 0; i < _count; ++i) {
            const auto found = _measured.constFind(_key ? _key(i) : QString());
            if (found != _measured.constEnd()) _heights[static_cast<std::size_t>(i)] = *found;
        }
    }
    recount();
    layoutRows();
}

int MessageListView::heightOf(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < _heights.size() ? _heights[static_cast<std::size_t>(index)]
                                                                           : kEstimatedHeight;
}

// Heights of 76 and 100 give tops of 12 and 88 and an end of 188; with the lower padding the total
// is 200.
void MessageListView::recount() {
    _tops.resize(static_cast<std::size_t>(_count) + 1);
    int top = kPadding;
    for (int i = 0; i < _count; ++i) {
        _tops[static_cast<std::size_t>(i)] = top;
        top += heightOf(i);
    }
    _tops[static_cast<std::size_t>(_count)] = top;
    updateRange();
}

void MessageListView::updateRange() {
    const int total = _tops.back() + kPadding;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Shrinking the range may move the value and so call layoutRows() through scrollContentsBy().
    // That is why recount() fills _tops before it comes here.
    bar->setRange(0, std::max(0, total - viewport()->height()));
}

int MessageListView::offset() const { return verticalScrollBar()->value(); }
int MessageListView::extentEnd() const { return verticalScrollBar()->maximum(); }

void MessageListView::jumpTo(int offset) {
    verticalScrollBar()->setValue(std::clamp(offset, 0, extentEnd()));
    // Needed because setting the value the bar already has sends no scroll event.
    layoutRows();
}

QWidget* MessageListView::builtRow(int index) const { return _built.value(index, nullptr); }

std::vector<int> MessageListView::builtRows() const {
    std::vector<int> indexes(_built.keyBegin(), _built.keyEnd());
    // QHash yields its keys in no particular order.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

int MessageListView::measure(QWidget* row, int width) const {
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    if (height < 0) height = row->sizeHint().height();
    return std::max(1, height);
}

void MessageListView::layoutRows() {
    // Moving the bar or its range below calls back into this function while _built is being
    // changed; the flag turns that inner call away.
    if (_laying) return;
    _laying = true;
    const int width = std::max(1, viewport()->width() - 2 * kPadding);
    // Heights measured now may change what lies in view: further passes
    // settle it. The first row that starts in view keeps its place on
    // screen, so that rows measured above it move nothing being read.
    for (int pass = 0; pass < 3; ++pass) {
        const int top = offset() - kBuildAhead;
        const int bottom = offset() + viewport()->height() + kBuildAhead;
        // Finds the row that covers `top`. With tops of 12, 88 and 164 and a `top` of 100, the
        // search stops at index 2, so building starts at row 1.
        const auto first = std::upper_bound(_tops.begin(), _tops.end() - 1, top);
        const int from = std::max(0, static_cast<int>(first - _tops.begin()) - 1);
        // With those tops and an offset of 100 the anchor is row 2, 64 below the upper edge. If
        // row 1 grows by 20, the anchor's top becomes 184 and the offset moves to 120, which keeps
        // the 64.
        const int anchor = static_cast<int>(std::lower_bound(_tops.begin(), _tops.end() - 1, offset()) - _tops.begin());
        const int anchorOnScreen = anchor < _count ? _tops[static_cast<std::size_t>(anchor)] - offset() : 0;
        bool changed = false;
        for (int i = from; i < _count && _tops[static_cast<std::size_t>(i)] < bottom; ++i) {
            QWidget* row = _built.value(i, nullptr);
            if (!row) {
                row = _builder ? _builder(i) : nullptr;
                if (!row) continue;
                row->setParent(viewport());
                _built.insert(i, row);
            }
            // Rows already built are measured again too, which is how a changed size is noticed.
            const int height = measure(row, width);
            if (height != heightOf(i)) {
                _measured.insert(_key ? _key(i) : QString(), height);
                _heights[static_cast<std::size_t>(i)] = height;
                changed = true;
            }
        }
        if (!changed) break;
        recount();
        if (anchor < _count) {
            verticalScrollBar()->setValue(
                std::clamp(_tops[static_cast<std::size_t>(anchor)] - anchorOnScreen, 0, extentEnd()));
        }
    }
    // Computed anew, since the passes may have moved the offset.
    const int top = offset() - kBuildAhead;
    const int bottom = offset() + viewport()->height() + kBuildAhead;
    for (auto it = _built.begin(); it != _built.end();) {
        const int i = it.key();
        const bool inRange =
            i < _count && _tops[static_cast<std::size_t>(i) + 1] > top && _tops[static_cast<std::size_t>(i)] < bottom;
        if (!inRange) {
            it.value()->hide();
            it.value()->deleteLater();
            it = _built.erase(it);
            continue;
        }
        const int rowTop = _tops[static_cast<std::size_t>(i)] - offset();
        it.value()->setGeometry(kPadding, rowTop, width, heightOf(i));
        it.value()->show();
        ++it;
    }
    _laying = false;
}

// Replaces the default handling: rows are placed from _tops and the offset, so nothing is shifted
// by the distance scrolled.
void MessageListView::scrollContentsBy(int, int) { layoutRows(); }

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width wraps texts anew: every height is measured again.
    const int width = viewport()->width();
    // A change of height alone wraps no text, so the measured heights stay valid. The stored width
    // starts at -1, so the first resize takes the full path below.
    if (width == _measuredWidth) {
        updateRange();
        layoutRows();
        return;
    }
    _measuredWidth = width;
    _measured.clear();
    std::fill(_heights.begin(), _heights.end(), kEstimatedHeight);
    for (auto it = _built.begin(); it != _built.end(); ++it) {
        it.value()->hide();
        it.value()->deleteLater();
    }
    _built.clear();
    recount();
    layoutRows();
}

void MessageListView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    layoutRows();
}

bool MessageListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Wheel) _userScrolled = true;
    // A row that changed its size after it was built (a picture restored
    // from the device) is measured again, so that rows never overlap.
    if (event->type() == QEvent::LayoutRequest) layoutRows();
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace korvelan
