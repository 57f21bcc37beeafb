/*
 * Fills a scrolling column with fixed rows and builds the items between them on demand. setContent
 * places the given rows and then calls ensureVisibleItemsBuilt, as do scrolling, range changes,
 * resizing and showing. That method adds rows through buildItem until their summed heights pass
 * the lower edge of the view plus a margin. The next index to build is the length of _items, so
 * items come in order and without gaps. Rows are held by guarded pointers, which turn null if a
 * widget is deleted elsewhere.
 */
#include "application/components/lazy_section_list.h"

#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "application/components/ui_theme.h"

namespace korvelan {

LazySectionList::LazySectionList(const QList<QWidget*>& leading, int itemCount, ItemBuilder itemBuilder,
                                 const QList<QWidget*>& trailing, QWidget* parent)
    : QScrollArea(parent), _content(new QWidget), _rows(new QVBoxLayout(_content)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On the scroll bar alone: a style sheet on the list would reach every row.
    verticalScrollBar()->setStyleSheet(theme::scrollBarStyleSheet());
    viewport()->setAutoFillBackground(false);
    _rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    _rows->setSpacing(0);
    // The stretch stays the last layout entry; setContent relies on this when it inserts trailing
    // rows at count() - 1.
    _rows->addStretch(1);
    setWidget(_content);
    // The page shows through (setWidget turns the fill on).
    _content->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ensureVisibleItemsBuilt(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { ensureVisibleItemsBuilt(); });
    setContent(leading, itemCount, std::move(itemBuilder), trailing);
}

void LazySectionList::dropRow(QWidget* row) {
    if (!row) return;
    _rows->removeWidget(row);
    // Deletion waits for the event loop, and until then a visible row would still be painted at
    // its old place.
    row->hide();
    // Later: the row may be the one whose signal asked for the new content.
    row->deleteLater();
}

void LazySectionList::setContent(const QList<QWidget*>& leading, int itemCount, ItemBuilder itemBuilder,
                                 const QList<QWidget*>& trailing) {
    auto keeps = [&](QWidget* row) { return leading.contains(row) || trailing.contains(row); };
    for (const auto& row : std::as_const(_leading)) {
        if (!keeps(row)) dropRow(row);
    }
    for (const auto& row : std::as_const(_trailing)) {
        if (!keeps(row)) dropRow(row);
    }
    for (const auto& row : std::as_const(_items)) {
        if (!keeps(row)) dropRow(row);
    }
    // Rows that are kept leave the layout as well, so that the insertions below can put them in
    // their new order.
    for (const auto& row : std::as_const(_leading)) _rows->removeWidget(row);
    for (const auto& row : std::as_const(_trailing)) _rows->removeWidget(row);
    // Must be read before _items is cleared. With 12 items built and a new count of 5 this gives
    // 5; a negative count gives 0.
    const int rebuild = std::min(static_cast<int>(_items.size()), std::max(0, itemCount));
    _items.clear();
    _leading.clear();
    _trailing.clear();
    _itemCount = std::max(0, itemCount);
    _builder = std::move(itemBuilder);

    // Layout order: leading, built items, trailing, then the stretch that
    // keeps a short list at the top.
    int at = 0;
    for (QWidget* row : leading) {
        _leading.append(row);
        if (row) _rows->insertWidget(at++, row);
    }
    for (QWidget* row : trailing) {
        _trailing.append(row);
        if (row) _rows->insertWidget(_rows->count() - 1, row);
    }
    for (int i = 0; i < rebuild; ++i) buildItem();
    ensureVisibleItemsBuilt();
}

QWidget* LazySectionList::itemWidget(int index) const {
    if (index < 0 || index >= _items.size()) return nullptr;
    return _items[index];
}

QWidget* LazySectionList::rowWidget(int row) const {
    const int leading = static_cast<int>(_leading.size());
    if (row < 0) return nullptr;
    if (row < leading) return _leading[row];
    // Unbuilt items count too, so row numbers do not shift as items are built: with 2 leading rows
    // and 10 items, row 12 is the first trailing row from the start.
    if (row < leading + _itemCount) return itemWidget(row - leading);
    const int trailing = row - leading - _itemCount;
    return trailing < _trailing.size() ? _trailing[trailing].data() : nullptr;
}

void LazySectionList::buildItem() {
    const int index = static_cast<int>(_items.size());
    QWidget* row = _builder ? _builder(this, index) : nullptr;
    // A null row is recorded too; otherwise the index would not advance and the same item would be
    // asked for again.
    _items.append(row);
    if (!row) return;
    // Null entries take no place in the layout, so they are not counted: 2 leading rows and 3
    // earlier items give position 5, ahead of the trailing rows.
    int at = 0;
    for (const auto& leading : std::as_const(_leading)) at += leading ? 1 : 0;
    for (const auto& built : std::as_const(_items)) at += (built && built != row) ? 1 : 0;
    _rows->insertWidget(at, row);
}

int LazySectionList::rowHeight(QWidget* row, int width) const {
    // A row not yet shown counts; one that its page hid does not.
    if (!row || (row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide))) return 0;
    // Hints are used because a row just built has not been laid out yet; a negative answer moves
    // on to the next hint.
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    if (height < 0) height = row->sizeHint().height();
    if (height < 0) height = row->minimumSizeHint().height();
    // std::clamp requires its lower bound not to exceed the upper one, hence the inner max.
    return std::clamp(height, row->minimumHeight(), std::max(row->minimumHeight(), row->maximumHeight()));
}

int LazySectionList::builtExtent(int width) const {
    // Trailing rows are left out, so the sum is where the next item would start. The layout's
    // spacing is 0, so heights simply add up.
    int extent = kPadding;
    for (const auto& row : _leading) extent += rowHeight(row, width);
    for (const auto& row : _items) extent += rowHeight(row, width);
    return extent;
}

void LazySectionList::ensureVisibleItemsBuilt() {
    // Building moves the scroll bar's range, which calls back here.
    if (_building || _items.size() >= _itemCount) return;
    _building = true;
    const int width = std::max(0, viewport()->width() - 2 * kPadding);
    // With the scroll bar at 0 and a view 600 high, 850 is wanted. From an extent of 116 and rows
    // of 80, ten are built: nine reach 836, the tenth 916.
    const int wanted = verticalScrollBar()->value() + viewport()->height() + kBuildAhead;
    int extent = builtExtent(width);
    while (_items.size() < _itemCount && extent < wanted) {
        buildItem();
        extent += rowHeight(_items.back(), width);
    }
    _building = false;
}

void LazySectionList::resizeEvent(QResizeEvent* event) {
    // A taller view can need more items although the scroll value has not moved.
    QScrollArea::resizeEvent(event);
    ensureVisibleItemsBuilt();
}

void LazySectionList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    ensureVisibleItemsBuilt();
}

}  // namespace korvelan
