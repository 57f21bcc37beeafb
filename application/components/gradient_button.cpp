/*
 * Sizes a button from its wrapped label and paints it as a gradient shape with a centred icon and
 * text. Measuring and painting share one path: textWidthFor takes padding and icon off the
 * button's width, and layoutLabel breaks the label at what is left, so heightForWidth reserves the
 * height that paintEvent fills. Changes of content call updateGeometry so that the parent layout
 * asks again; a change of action goes through updateInteraction and leaves the size alone. The
 * hover and focus handlers record flags that paintEvent shows while there is an action.
 */
#include "application/components/gradient_button.h"

#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "application/components/ui_theme.h"
#include "application/components/widget_shadow.h"

namespace korvelan {

namespace {

struct LabelLayout {
    int lines = 0;
    qreal height = 0;
    qreal width = 0;  // the widest line
};

// Lays the label out centred within `width`, breaking between words and,
// for a word longer than a line, inside it.
LabelLayout layoutLabel(QTextLayout& layout, qreal width) {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    LabelLayout result;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width comes first: a line has no height or natural width to read until it is set.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, result.height));
        result.height += line.height();
        result.width = std::max(result.width, line.naturalTextWidth());
        ++result.lines;
    }
    layout.endLayout();
    return result;
}

}  // namespace

GradientButton::GradientButton(const QString& label, std::function<void()> onTap, const QIcon& icon, bool compact,
                               QWidget* parent)
    : QAbstractButton(parent), _label(label), _onTap(std::move(onTap)), _icon(icon), _compact(compact) {
    // Preferred lets a layout squeeze the button until the label wraps; height-for-width then
    // makes it ask heightForWidth for the matching height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(_label);
    QColor glow = theme::kButtonShadow;
    // Alpha 51 of 255 is one fifth opaque; the theme colour itself stays as it is, since glow is a
    // copy.
    glow.setAlpha(51);
    castShadow(this, kCornerRadius, glow, 12);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may replace or remove itself.
        if (auto action = _onTap) action();
    });
    // Needed here too: enabled state and cursor follow from _onTap, which may have come in empty.
    updateInteraction();
}

void GradientButton::setLabel(const QString& label) {
    if (label == _label) return;
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

// QIcon has no equality test, so there is no early return as in the other setters. Gaining or
// losing an icon changes the width by 31 (22 + 9).
void GradientButton::setButtonIcon(const QIcon& icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void GradientButton::setCompact(bool compact) {
    if (compact == _compact) return;
    _compact = compact;
    updateGeometry();
    update();
}

void GradientButton::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    updateInteraction();
}

void GradientButton::updateInteraction() {
    // Without an action the button is inert: no press, no focus, no hand.
    setEnabled(hasAction());
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QFont GradientButton::labelFont() const { return theme::font(kLabelPixelSize, QFont::Bold); }

// At width 200 the label gets 172, or 141 beside an icon. The floor of 1 keeps the line width
// positive when the button is narrower than its padding.
int GradientButton::textWidthFor(int width) const {
    const int iconPart = _icon.isNull() ? 0 : kIconSize + kIconGap;
    return std::max(1, width - 2 * kHorizontalPadding - iconPart);
}

int GradientButton::labelLineCount(int width) const {
    QTextLayout layout(_label, labelFont());
    return layoutLabel(layout, textWidthFor(width)).lines;
}

int GradientButton::heightForWidth(int width) const {
    QTextLayout layout(_label, labelFont());
    const LabelLayout text = layoutLabel(layout, textWidthFor(width));
    // Rounded up so that a fractional text height is not cut off. Two lines of 20 give 40 + 20 =
    // 60, above both minimums; an icon alone gives 42, below both.
    const int content = std::max(static_cast<int>(std::ceil(text.height)), _icon.isNull() ? 0 : kIconSize);
    return std::max(minimumButtonHeight(), content + 2 * kVerticalPadding);
}

QSize GradientButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const int iconPart = _icon.isNull() ? 0 : kIconSize + kIconGap;
    // Rounding up leaves textWidthFor at least the label's full advance, so the hinted width does
    // not wrap it by a fraction of a pixel.
    const int width =
        static_cast<int>(std::ceil(metrics.horizontalAdvance(_label))) + iconPart + 2 * kHorizontalPadding;
    return {width, heightForWidth(width)};
}

QSize GradientButton::minimumSizeHint() const {
    // Narrow enough to wrap: the widest word decides.
    const QFontMetricsF metrics(labelFont());
    qreal widest = 0;
    for (const QString& word : _label.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    const int iconPart = _icon.isNull() ? 0 : kIconSize + kIconGap;
    // A word wider than 160 may be broken inside by layoutLabel, so it stops counting there. A
    // widest word of 90.3 gives 91 + 28 = 119, or 150 with an icon.
    const int width = static_cast<int>(std::ceil(std::min<qreal>(widest, 160))) + iconPart + 2 * kHorizontalPadding;
    return {width, minimumButtonHeight()};
}

// Presses in the cut-off corners miss. The shape must match the one in paintEvent: at height 56
// the radius is 28, a full pill, and it reaches 35 from height 70 on.
bool GradientButton::hitButton(const QPoint& pos) const {
    const qreal radius = std::min<qreal>(kCornerRadius, height() / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    return shape.contains(QPointF(pos));
}

void GradientButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GradientButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void GradientButton::focusInEvent(QFocusEvent* event) {
    // The focus ring is for keyboard users; a click does not draw it.
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    update();
    QAbstractButton::focusInEvent(event);
}

void GradientButton::focusOutEvent(QFocusEvent* event) {
    // Cleared on any loss of focus, so the next focusInEvent decides afresh from its own reason.
    _keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF face = QRectF(rect());
    const qreal radius = std::min<qreal>(kCornerRadius, face.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(face, radius, radius);

    QLinearGradient gradient(face.topLeft(), face.topRight());
    gradient.setColorAt(0, theme::kGradientStart);
    gradient.setColorAt(1, theme::kGradientEnd);
    painter.fillPath(shape, gradient);
    if (hasAction()) {
        // Pressed is tested before hovered because a mouse press usually has both set, and the two
        // shades must not stack.
        if (isDown()) {
            painter.fillPath(shape, theme::kAccentPressedShade);
        } else if (_hovered) {
            painter.fillPath(shape, theme::kAccentSheen);
        }
        if (_keyboardFocus && hasFocus()) {
            // The 2-wide pen centred 3 inside the edge covers 2 to 4 from it; taking the same 3
            // off the radius keeps the ring's corners parallel to the button's.
            const QRectF ring = face.adjusted(3, 3, -3, -3);
            const qreal ringRadius = std::max<qreal>(0, radius - 3);
            painter.setPen(QPen(theme::kAccentFocusRing, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(ring, ringRadius, ringRadius);
        }
    }

    QTextLayout layout(_label, labelFont());
    const LabelLayout text = layoutLabel(layout, textWidthFor(width()));
    const bool withIcon = !_icon.isNull();
    const qreal iconPart = withIcon ? kIconSize + kIconGap : 0;
    const qreal blockWidth = iconPart + std::min<qreal>(text.width, textWidthFor(width()));
    // With width 200, an icon and text 80 wide, the block is 31 + 80 = 111 and starts at 44.5. The
    // padding is the floor once the text fills its line.
    const qreal left = std::max<qreal>(kHorizontalPadding, (face.width() - blockWidth) / 2);
    if (withIcon) {
        const qreal dpr = devicePixelRatioF();
        QPixmap source = _icon.pixmap(QSize(kIconSize, kIconSize), dpr);
        QImage tinted = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter tint(&tinted);
            // SourceIn keeps the icon's alpha and replaces its colour, so an icon of any colour
            // matches the label. The inner scope ends this painter before the image is drawn.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(tinted.rect(), theme::kOnAccent);
        }
        tinted.setDevicePixelRatio(source.devicePixelRatio());
        const QRectF iconRect(left, (face.height() - kIconSize) / 2, kIconSize, kIconSize);
        painter.drawImage(iconRect, tinted);
    }
    // The text block is laid out centred in its full line width; move it so
    // that the block of icon and text is centred as one.
    const qreal lineWidth = textWidthFor(width());
    // Continuing the example: the line is 141 wide and its text sits 30.5 in, so the layout starts
    // at 75.5 - 30.5 = 45 and the glyphs begin at 75.5, right after the icon's gap.
    const qreal textLeft = left + iconPart - (lineWidth - std::min(text.width, lineWidth)) / 2;
    const qreal textTop = (face.height() - text.height) / 2;
    // The layout draws its text in the painter's pen, which the focus ring may have changed.
    painter.setPen(theme::kOnAccent);
    layout.draw(&painter, QPointF(textLeft, textTop));
}

}  // namespace korvelan
