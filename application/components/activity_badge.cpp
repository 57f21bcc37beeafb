/*
 * Lays a small count label over the corner of a child widget. Changes of count or label go through
 * rebuild(), which sets the text, visibility and accessible name and then places the badge; a
 * resize repeats only the placing. The widget asks for more room than its child needs, and that
 * margin is where the badge stands out.
 */
#include "application/components/activity_badge.h"

#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

#include "application/components/ui_theme.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

// The badge stands out of the icon's top-right corner by this much.
constexpr int kOverhangTop = 5;
constexpr int kOverhangRight = 8;
constexpr int kBadgeHeight = 16;

}  // namespace

ActivityBadge::ActivityBadge(int count, QWidget* child, const QString& label, QWidget* parent)
    : QWidget(parent), _count(count), _child(child), _label(label), _badge(new QLabel(this)) {
    if (child) child->setParent(this);
    _badge->setAlignment(Qt::AlignCenter);
    // Clicks on the badge fall through to the icon beneath it.
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _badge->setFont(theme::font(11, QFont::Bold));
    // A radius of half the height gives round ends: 16 / 2 is 8 pixels.
    _badge->setStyleSheet(theme::withColours(QStringLiteral("QLabel { background: {badge}; color: {onAccent};"
                                                            " border-radius: %1px; padding: 0px 4px; }")
                                                 .arg(kBadgeHeight / 2)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuild();
}

QString ActivityBadge::badgeText(int count) {
    if (count <= 0) return {};
    // 99 is shown as "99" and 100 as "99+", which bounds the badge's width.
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

void ActivityBadge::setCount(int count) {
    if (count == _count) return;
    _count = count;
    rebuild();
}

void ActivityBadge::setLabel(const QString& label) {
    if (label == _label) return;
    _label = label;
    rebuild();
}

// isHidden() reports the badge's own setting; isVisible() would also be false whenever the window
// is not on screen.
bool ActivityBadge::isBadgeShown() const { return !_badge->isHidden(); }

QString ActivityBadge::badgeShownText() const { return isBadgeShown() ? _badge->text() : QString(); }

QRect ActivityBadge::badgeGeometry() const { return _badge->geometry(); }

QString ActivityBadge::spokenCount() const {
    if (_count <= 0) return {};
    // Uses the full count, not the shortened text: 150 is read as 150 although the badge shows
    // "99+".
    return QString::number(_count) + QLatin1Char(' ') + UiStrings::owned(_label);
}

void ActivityBadge::rebuild() {
    UiStrings::localized(this, [this] {
        const QString text = badgeText(_count);
        _badge->setText(text);
        _badge->setVisible(!text.isEmpty());
        setAccessibleName(spokenCount());
        // Must follow setText(), since the badge's width is measured from its text.
        placeBadge();
        return 0;
    });
}

QSize ActivityBadge::sizeHint() const {
    // Without a child a 24 by 24 icon is assumed, which gives a hint of 32 by 29.
    const QSize child = _child ? _child->sizeHint().expandedTo(_child->minimumSize()) : QSize(24, 24);
    return {child.width() + kOverhangRight, child.height() + kOverhangTop};
}

QSize ActivityBadge::minimumSizeHint() const { return sizeHint(); }

void ActivityBadge::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBadge();
}

void ActivityBadge::placeBadge() {
    if (_child) {
        _child->setGeometry(0, kOverhangTop, std::max(0, width() - kOverhangRight),
                            std::max(0, height() - kOverhangTop));
    }
    const int textWidth = _badge->fontMetrics().horizontalAdvance(_badge->text());
    // A digit 7 pixels wide would give 15, so the minimum of 16 applies and the badge is a circle;
    // longer texts widen it leftwards, as its right edge is fixed.
    const int badgeWidth = std::max(kBadgeHeight, textWidth + 8);
    _badge->setGeometry(width() - badgeWidth, 0, badgeWidth, kBadgeHeight);
    // The child was given this parent after the label was created and would otherwise cover it.
    _badge->raise();
}

}  // namespace korvelan
