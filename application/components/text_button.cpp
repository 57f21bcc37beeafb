/*
 * Measures and paints a button whose label wraps between words. The size hints and the painting
 * share the same helpers for text width and bounds, so the height reported for a width matches the
 * lines drawn at it. A new label asks the layout for a new size as well as a repaint, while a new
 * ink needs the repaint alone.
 */
#include "application/components/text_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

// Qt's own text drawing, so that a doubled "&" shows as one.
constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

}  // namespace

TextButton::TextButton(qreal pixelSize, QFont::Weight weight, QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFont(theme::font(pixelSize, weight));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextButton::setLabel(const QString& label) {
    if (label == _label && !text().isEmpty()) return;
    _label = label;
    setShownText(this, label);
    updateGeometry();
    update();
}

int TextButton::iconPart() const { return icon().isNull() ? 0 : iconSize().width() + kIconGap; }

// A button 100 wide without an icon leaves 100 - 24 = 76 for the text; the floor of 1 keeps the
// width positive on very narrow buttons.
int TextButton::textWidthFor(int width) const { return std::max(1, width - 2 * kHorizontalPadding - iconPart()); }

QRect TextButton::textBounds(int textWidth) const {
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), kTextFlags, text());
}

int TextButton::labelLineCount(int width) const {
    const int lineHeight = fontMetrics().height();
    // Half a line is added so that the division rounds to the nearest: with a line height of 20, a
    // block 38 high gives 48 / 20 = 2.
    return std::max(1, (textBounds(textWidthFor(width)).height() + lineHeight / 2) / lineHeight);
}

int TextButton::heightForWidth(int width) const {
    const int content = std::max(textBounds(textWidthFor(width)).height(), icon().isNull() ? 0 : iconSize().height());
    return content + 2 * kVerticalPadding;
}

QSize TextButton::sizeHint() const {
    // One line: the whole label, with a pixel to spare for rounding.
    const int width = fontMetrics().horizontalAdvance(_label) + 1 + iconPart() + 2 * kHorizontalPadding;
    return {width, heightForWidth(width)};
}

QSize TextButton::minimumSizeHint() const {
    int widest = 0;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Wrapping breaks between words, not inside them, so the widest word sets the limit; an empty
    // label leaves just padding and icon.
    for (const QString& word : _label.split(space, Qt::SkipEmptyParts)) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(word) + 1);
    }
    const int width = widest + iconPart() + 2 * kHorizontalPadding;
    return {width, heightForWidth(width)};
}

void TextButton::setInk(const QColor& ink) {
    _ink = ink;
    update();
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the focus ring, 2 wide and centred on this edge, stays inside the widget.
    const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(face, kCornerRadius, kCornerRadius);
    if (isEnabled()) {
        if (isDown()) {
            painter.fillPath(shape, theme::kPrimaryTintPressed);
        } else if (underMouse()) {
            painter.fillPath(shape, theme::kPrimaryTint);
        }
        if (hasFocus()) {
            painter.setPen(QPen(_ink.isValid() ? _ink : theme::kPrimary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(face, kCornerRadius, kCornerRadius);
        }
    }

    const QColor ink = !isEnabled() ? theme::kInkDisabled : _ink.isValid() ? _ink : theme::kPrimary;
    const int textWidth = textWidthFor(width());
    const QRect bounds = textBounds(textWidth);
    // For a button 200 wide with an icon 16 wide and text 60 wide, iconPart is 22, textWidth 154,
    // the block 82 and left 59. textLeft becomes 59 + 22 - 47 = 34, and text centred in 154 then
    // starts at 34 + 47 = 81, right after the icon and its gap.
    const int blockWidth = iconPart() + std::min(bounds.width(), textWidth);
    const int left = std::max(kHorizontalPadding, (width() - blockWidth) / 2);
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QRect iconRect(left, (height() - size.height()) / 2, size.width(), size.height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    // The text is laid out centred in its full width; shift it so that icon
    // and text are centred as one block.
    const int textLeft = left + iconPart() - (textWidth - std::min(bounds.width(), textWidth)) / 2;
    const QRect textRect(textLeft, kVerticalPadding, textWidth, height() - 2 * kVerticalPadding);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(textRect, kTextFlags, text());
}

}  // namespace korvelan
