/*
 * Draws a centred rounded bar and sizes a dialog within its page's bounds before handing it to the
 * window placement.
 */
#include "application/app/trips/board/sheet_dialogs.h"

#include <QDialog>
#include <QPainter>
#include <algorithm>

#include "application/components/ui_theme.h"
#include "platform/ui/window_placement.h"

namespace korvelan {

SheetHandle::SheetHandle(QWidget* parent) : QWidget(parent) { setFixedHeight(14); }

void SheetHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::kInputBorder);
    painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 4, 40, 5), 2.5, 2.5);
}

void placeAsBottomSheet(QDialog* sheet, QWidget* page, int maxWidth) {
    if (!sheet || !page) return;
    // On a 1000 pixel page with a limit of 560 this gives 560, on a 400 pixel page 400, and below
    // 280 the minimum wins. It is fixed before measuring because wrapped text needs its width to
    // know its height.
    const int width = std::max(280, std::min(page->width(), maxWidth));
    sheet->setFixedWidth(width);
    sheet->adjustSize();
    // A sheet never grows past the page; its content scrolls instead.
    const int height = std::min(sheet->sizeHint().height(), std::max(200, page->height() - 24));
    sheet->resize(width, height);
    WindowPlacement::setSheetOf(sheet, page);
    WindowPlacement::place(sheet);
}

}  // namespace korvelan
