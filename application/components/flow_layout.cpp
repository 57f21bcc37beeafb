/*
 * Places items in rows from left to right and wraps to a new row when the width runs out. One
 * routine, arrange, both measures and places, so the height promised by heightForWidth matches the
 * rows that setGeometry produces.
 */
#include "application/components/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace korvelan {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), _gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not their widgets, which stay with their parent; takeAt returns
// null once the list is empty and ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Room for the widest and the tallest item, not for all rows; the real height comes from
// heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : _items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint();
        // With a width of 200, a gap of 8 and items 90 wide, the second ends at 188 and fits,
        // while the third would end at 286 and wraps. An item wider than the row stays at the
        // row's start instead of wrapping forever. QRect::right is one less than the true edge,
        // hence the 1.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _gap;
            rowHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _gap;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace korvelan
