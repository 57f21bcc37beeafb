#pragma once
// The common look of the client: colours, type and the soft shadow that cards
// and action buttons cast. Sizes are logical pixels, so they follow the
// screen's scale.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace korvelan::theme {

// Colours.
inline const QColor kSurface{0xFF, 0xFF, 0xFF};
inline const QColor kPageBackground{0xF3, 0xF5, 0xF9};
inline const QColor kCardBorder{0xE4, 0xE8, 0xEF};
inline const QColor kInk{0x1A, 0x23, 0x33};
inline const QColor kInkMuted{0x5B, 0x66, 0x78};
inline const QColor kInputBorder{0xC9, 0xD1, 0xDD};
inline const QColor kPrimary{0x28, 0x7A, 0xEF};
inline const QColor kGradientStart{0x2E, 0x9C, 0xF8};
inline const QColor kGradientEnd{0x63, 0x50, 0xF7};
inline const QColor kButtonShadow{0x2D, 0x81, 0xF5};
inline const QColor kBadge{0xD8, 0x32, 0x50};
inline const QColor kError{0xC6, 0x28, 0x28};

// Spacing shared by forms and lists.
inline constexpr int kFormSpacing = 14;

// Debian's Noto Sans, with DejaVu Sans behind it, covers the eight UI
// languages (Latin with its diacritics and Cyrillic).
QStringList fontFamilies();
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// Slim, rounded scroll bars for the client's scrolling areas.
QString scrollBarStyleSheet();

// Paints a blurred, unshifted shadow of a rounded rectangle. `blur` is the
// blur radius (twice the Gaussian deviation).
void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blur);

// How far beyond its rectangle such a shadow can be seen.
inline qreal shadowReach(qreal blur) { return 1.5 * blur; }

}  // namespace korvelan::theme
