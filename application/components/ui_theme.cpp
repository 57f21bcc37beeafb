/*
 * Supplies the shared look in three forms: fonts and palettes for widgets, style sheets for pages,
 * and a painted soft shadow. Style sheets are written with {name} marks that withColours swaps for
 * colour values. The shadow is drawn once as a small blurred pixmap, kept in Qt's pixmap cache and
 * stretched to the size asked for. The colour functions at the end serve the day board, profile
 * and chat headers.
 */
#include "application/components/ui_theme.h"
#include "application/components/chat_colours.h"
#include "application/components/day_board_colours.h"
#include "application/components/profile_colours.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace korvelan::theme {

// The page style sheet spells out the same two families in its font-family rules, so a change here
// has to be made there too.
QStringList fontFamilies() { return {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")}; }

QFont font(qreal pixelSize, QFont::Weight weight) {
    QFont f;
    f.setFamilies(fontFamilies());
    // Qt takes whole pixel sizes above zero, so 14.5 becomes 15 and anything that rounds below 1
    // is raised to 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

// Works on its own copy of the sheet. A mark that is not in the table stays in the text unchanged,
// so a misspelt name reaches Qt's style sheet parser as it was written.
QString withColours(QString sheet) {
    // A colour of the theme can be used as a {name} once it has a row here; declaring it in the
    // header is not enough. The rows hold pointers, so the value is read from the header's
    // constant at each call.
    const std::pair<const char*, const QColor*> colours[] = {
        {"surface", &kSurface},
        {"ink", &kInk},
        {"inkMuted", &kInkMuted},
        {"inkFaint", &kInkFaint},
        {"inkDisabled", &kInkDisabled},
        {"inputBorder", &kInputBorder},
        {"borderHover", &kBorderHover},
        {"cardBorder", &kCardBorder},
        {"primary", &kPrimary},
        {"error", &kError},
        {"signInBackground", &kSignInBackground},
        {"fieldFill", &kFieldFill},
        {"fieldLabel", &kFieldLabel},
        {"busyFill", &kBusyFill},
        {"busyInk", &kBusyInk},
        {"chosenFill", &kChosenFill},
        {"hoverFill", &kHoverFill},
        {"noticeFill", &kNoticeFill},
        {"noticeInk", &kNoticeInk},
        {"noticeBorder", &kNoticeBorder},
        {"scrollHandle", &kScrollHandle},
        {"scrollHandleHover", &kScrollHandleHover},
        {"badge", &kBadge},
        {"primaryHover", &kPrimaryHover},
        {"primaryPressed", &kPrimaryPressed},
        {"fieldDisabledFill", &kFieldDisabledFill},
        {"onAccent", &kOnAccent},
        {"primaryTint", &kPrimaryTint},
        {"primaryTintFocus", &kPrimaryTintFocus},
        {"primaryTintPressed", &kPrimaryTintPressed},
    };
    for (const auto& [name, colour] : colours) {
        // Opaque colours become hex, translucent ones keep their alpha on the 0 to 255 scale:
        // primary turns into #287aef and primaryTint into rgba(40, 122, 239, 20).
        const QString value = colour->alpha() == 255 ? colour->name(QColor::HexRgb)
                                                     : QStringLiteral("rgba(%1, %2, %3, %4)")
                                                           .arg(colour->red())
                                                           .arg(colour->green())
                                                           .arg(colour->blue())
                                                           .arg(colour->alpha());
        // The braces are part of the search text, so {ink} does not match inside {inkMuted} and
        // the order of the rows does not matter. The braces of the style rules themselves are left
        // alone.
        sheet.replace(QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), value);
    }
    return sheet;
}

// The zero-sized add-line and sub-line remove the arrow buttons, and the 32px minimum keeps the
// handle large enough to grab when the content is very long.
QString scrollBarStyleSheet() {
    return withColours(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px 2px 1px; }"
        "QScrollBar::handle:vertical { background: {scrollHandle}; border-radius: 4px; min-height: 32px; }"
        "QScrollBar::handle:vertical:hover { background: {scrollHandleHover}; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px 1px 2px; }"
        "QScrollBar::handle:horizontal { background: {scrollHandle}; border-radius: 4px; min-width: 32px; }"
        "QScrollBar::handle:horizontal:hover { background: {scrollHandleHover}; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}

// Built on the first call and kept for later ones. Where a focused or faulty field's border grows
// from 1px to 2px, its padding shrinks by 1px (13 + 1 = 12 + 2), so the text does not move.
// Buttons carry a transparent 2px border for the same reason: focus just colours it. In the
// sign-in rules, the problem rule for fields comes after the focus rule of equal weight, so a
// faulty field keeps its red border while it is being edited. Rules that move or change size must
// keep these pairs in step.
QString styleSheet() {
    // Each page's rules start with the page's object name, so that one page's
    // look never leaks into another's.
    static const QString sheet =
        withColours(QStringLiteral(
            // The sign-in page. A size in a style sheet rebuilds the font from
            // the family alone, so the pages with sized rules name the theme's.
            "#login-page { background: {signInBackground}; }"
            "#login-page QLabel, #login-page QLineEdit, #login-page QComboBox, #login-page QPushButton,"
            " #unlock-page QLabel, #unlock-page QLineEdit, #unlock-page QPushButton {"
            " font-family: \"Noto Sans\", \"DejaVu Sans\"; }"
            "#login-page QScrollArea#login-scroll, #login-page #login-content { background: transparent; }"
            "#login-page QLabel#session-expired-notice, #login-page QLabel#session-kept-notice {"
            " background: {noticeFill}; color: {noticeInk};"
            " border: 1px solid {noticeBorder}; border-radius: 12px; padding: 12px 14px; font-size: 15px;"
            " font-weight: 700; }"
            "#login-page QLabel#language-label { color: {fieldLabel}; font-size: 14px; font-weight: 600; }"
            "#login-page QLabel#login-title { color: {ink}; }"
            "#login-page QLabel#registration-placeholder { color: {inkMuted}; font-size: 14px; }"
            "#login-page QFrame#card-divider { background: {cardBorder}; }"
            "#login-page QLabel#field-label { color: {fieldLabel}; font-size: 13px; font-weight: 600; }"
            "#login-page QLineEdit { background: {fieldFill}; color: {ink}; border: 1px solid {inputBorder};"
            " border-radius: 12px; padding: 13px 13px; font-size: 15px; selection-background-color: {primary};"
            " selection-color: {surface}; lineedit-password-character: 8226; }"
            "#login-page QLineEdit:hover { border-color: {borderHover}; }"
            "#login-page QLineEdit:focus { background: {surface}; border: 2px solid {primary}; padding: 12px 12px; }"
            "#login-page QLineEdit:disabled { color: {inkMuted}; }"
            "#login-page QLineEdit[problem=\"true\"] { border: 2px solid {error}; padding: 12px 12px; }"
            "#login-page QLabel#field-error { color: {error}; font-size: 13px; }"
            "#login-page QLabel#general-problem { color: {error}; font-size: 14px; font-weight: 600; }"
            "#login-page QPushButton#processing { background: {busyFill}; color: {busyInk}; border: none;"
            " border-radius: 28px; min-height: 56px; font-size: 16px; font-weight: 700; }"
            "#login-page QComboBox { background: {surface}; color: {ink}; border: 1px solid {inputBorder};"
            " border-radius: 10px; padding: 6px 12px; font-size: 14px; min-width: 150px; }"
            "#login-page QComboBox:hover { border-color: {borderHover}; }"
            "#login-page QComboBox:focus { border: 2px solid {primary}; padding: 5px 11px; }"
            "#login-page QComboBox:disabled { color: {inkFaint}; }"
            "#login-page QComboBox::drop-down { border: none; width: 26px; }"
            "#login-page QComboBox QAbstractItemView { background: {surface}; color: {ink};"
            " border: 1px solid {inputBorder}; selection-background-color: {chosenFill}; selection-color: {ink};"
            " outline: 0; padding: 4px; }"
            // The saved-account unlock page.
            "#unlock-page QLineEdit { background: {fieldFill}; color: {ink}; border: 1px solid {inputBorder};"
            " border-radius: 12px; padding: 13px; font-size: 15px; lineedit-password-character: 8226; }"
            "#unlock-page QLineEdit:focus { background: {surface}; border: 2px solid {primary}; padding: 12px; }"
            "#unlock-page QPushButton { background: {primary}; color: {surface}; border: 2px solid transparent;"
            " border-radius: 24px; min-height: 48px; padding: 0px 22px; font-size: 15px; font-weight: 600; }"
            "#unlock-page QPushButton:disabled { background: {busyFill}; color: {busyInk}; }"
            "#unlock-page QPushButton:flat { background: transparent; color: {primary}; min-height: 0px;"
            " padding: 6px 10px; }"
            "#unlock-page QPushButton:flat:disabled { color: {inkDisabled}; }"
            "#unlock-page QPushButton:focus { border-color: {ink}; }"
            "#unlock-page QPushButton:flat:focus { border-color: {primary}; border-radius: 10px; }"
            "#unlock-page QLabel#unlock-company { color: {inkMuted}; }"
            "#unlock-page QLabel#unlock-message { color: {error}; font-weight: 600; }"
            // The show-password toggle inside a secret's field.
            "QToolButton[secretToggle=\"true\"] { border: 2px solid transparent; border-radius: 6px; padding: 0px;"
            " background: transparent; }"
            "QToolButton[secretToggle=\"true\"]:focus { border-color: {primary}; }"
            // Placeholders and the offline start page.
            "*[placeholderPage=\"true\"] #placeholder-card { background: {surface}; border: 1px solid {cardBorder};"
            " border-radius: 22px; }"
            // A size in a style sheet rebuilds the font from the family alone.
            "*[placeholderPage=\"true\"] QLabel, *[placeholderPage=\"true\"] QPushButton {"
            " font-family: \"Noto Sans\", \"DejaVu Sans\"; }"
            "*[placeholderPage=\"true\"] QLabel#placeholder-title { font-size: 22px; font-weight: 700; color: {ink}; }"
            "*[placeholderPage=\"true\"] QLabel#placeholder-notice { color: {inkMuted}; font-size: 15px; }"
            "*[placeholderPage=\"true\"] QLabel#placeholder-detail { color: {ink}; font-size: 15px; }"
            "#offline-startup-page QLabel#offline-message { color: {ink}; font-size: 16px; }"
            "*[placeholderPage=\"true\"] QPushButton, #offline-startup-page QPushButton { color: {primary}; "
            "font-weight: 600;"
            " padding: 8px 14px; border: 2px solid transparent; border-radius: 10px; }"
            "*[placeholderPage=\"true\"] QPushButton:hover, #offline-startup-page QPushButton:hover { background: "
            "{hoverFill}; }"
            "*[placeholderPage=\"true\"] QPushButton:focus, #offline-startup-page QPushButton:focus { border-color: "
            "{primary}; }")) +
        scrollBarStyleSheet();
    return sheet;
}

// The object name is what the style sheet's #name rules match, so it has to be the one written
// there. The sheet itself is not set here.
void setUpPage(QWidget* page, const QString& objectName) {
    page->setObjectName(objectName);
    // A plain child widget does not paint its own background; with this set, Qt fills it with the
    // Window colour of the palette changed below.
    page->setAutoFillBackground(true);
    page->setFont(font(15));
    QPalette shade = page->palette();
    shade.setColor(QPalette::Window, kPageBackground);
    page->setPalette(shade);
}

// Roles not set here keep the value from `base`. Setting a colour without a group covers the
// active, inactive and disabled groups alike, so disabled text drawn from this palette has the
// full ink colour.
QPalette palette(QPalette base) {
    base.setColor(QPalette::Window, kSignInBackground);
    base.setColor(QPalette::Base, kSurface);
    base.setColor(QPalette::AlternateBase, kSignInBackground);
    base.setColor(QPalette::Button, kSignInBackground);
    base.setColor(QPalette::Highlight, kGradientStart);
    base.setColor(QPalette::HighlightedText, kSurface);
    base.setColor(QPalette::Link, kPrimary);
    base.setColor(QPalette::WindowText, kInk);
    base.setColor(QPalette::Text, kInk);
    base.setColor(QPalette::ButtonText, kInk);
    return base;
}

namespace {

// One pass of a running-sum box blur along rows (or columns) of an 8-bit plane.
void boxBlurPass(std::vector<uchar>& plane, int width, int height, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    // Neighbours in a row are 1 byte apart and neighbours in a column one row apart, which holds
    // because the plane has no padding between its rows.
    const int step = horizontal ? 1 : width;
    const int window = 2 * radius + 1;
    std::vector<uchar> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        uchar* base = plane.data() + (horizontal ? static_cast<std::ptrdiff_t>(l) * width : l);
        // The sums read from this copy, since the results overwrite the plane and a later pixel
        // still needs the unblurred values of earlier ones.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = base[i * step];
        // Beyond the ends counts as fully transparent, which lets the shadow fade out towards the
        // border.
        auto at = [&](int i) -> int { return (i < 0 || i >= length) ? 0 : line[static_cast<std::size_t>(i)]; };
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += at(i);
        for (int i = 0; i < length; ++i) {
            base[i * step] = static_cast<uchar>((sum + window / 2) / window);
            // Moves the window one pixel on by adding the value that enters and taking off the one
            // that leaves, so the cost per pixel does not grow with the radius.
            sum += at(i + radius + 1) - at(i - radius);
        }
    }
}

QPixmap shadowPixmap(QSizeF size, qreal cornerRadius, const QColor& color, qreal blur, qreal dpr) {
    // The key has to name every input that shapes the picture; a new parameter left out of it
    // would bring back a pixmap made for another value. rgba() includes the alpha.
    const QString key = QStringLiteral("korvelan-shadow:%1x%2:%3:%4:%5:%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cornerRadius)
                            .arg(color.rgba())
                            .arg(blur)
                            .arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    // The picture is larger than the face by the shadow's reach on each side, giving the blur room
    // to spread. paintSoftShadow widens its target by the same margin, so both must use
    // shadowReach.
    const qreal margin = shadowReach(blur);
    const int w = static_cast<int>(std::ceil((size.width() + 2 * margin) * dpr));
    const int h = static_cast<int>(std::ceil((size.height() + 2 * margin) * dpr));
    // Only coverage is blurred, at one byte per pixel; the colour is added at the end.
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(margin, margin), size), cornerRadius, cornerRadius);
        p.fillPath(shape, Qt::black);
    }
    // Three box passes approximate a Gaussian of deviation blur / 2.
    const qreal sigma = blur / 2 * dpr;
    // Three box passes of width n have a variance of (n * n - 1) / 4. Setting that equal to sigma
    // squared gives n = sqrt(4 * sigma * sigma + 1), and the radius is (n - 1) / 2. With blur 16
    // at scale 1, sigma is 8, n about 16.03 and the radius 7.52, rounded to 8; three passes then
    // spread 24 pixels, just the margin shadowReach gives.
    const int radius = std::max(0, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    // QImage may pad its rows to a multiple of four bytes, so rows are copied one by one into a
    // packed plane, and back the same way after the blur.
    std::vector<uchar> plane(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        std::copy_n(mask.constScanLine(y), w, plane.data() + static_cast<std::ptrdiff_t>(y) * w);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(plane, w, h, radius, true);
        boxBlurPass(plane, w, h, radius, false);
    }
    for (int y = 0; y < h; ++y) std::copy_n(plane.data() + static_cast<std::ptrdiff_t>(y) * w, w, mask.scanLine(y));

    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    // Multiplies the mask into the alpha the fill already has, so a faint colour stays faint: with
    // alpha 8, the darkest part of the shadow has alpha 8.
    shadow.setAlphaChannel(mask);
    // The image is in device pixels; this makes it draw at its logical size. It comes after the
    // pixel work, which counts in device pixels.
    shadow.setDevicePixelRatio(dpr);
    QPixmap result = QPixmap::fromImage(shadow);
    QPixmapCache::insert(key, result);
    return result;
}

}  // namespace

// Takes a rect of 400 by 100 with corner radius 12 and blur 16: the margin is 24, `inner` 36 and
// the small face 76 by 76. Its pixmap is 124 wide and cut at 60 and 64, while the target is 448
// wide and cut 60 from each end. The corners keep their size and the 4-wide middle band is
// stretched to 328.
void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blur) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    // Rendering at the device's own scale keeps the shadow from being enlarged on high-density
    // screens; the scale is part of the cache key, so screens of different scales get separate
    // pixmaps.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal margin = shadowReach(blur);
    // A corner cannot be rounder than half the shorter side, so a very large radius gives a pill
    // shape.
    const qreal radius = std::clamp<qreal>(cornerRadius, 0, std::min(rect.width(), rect.height()) / 2);
    // Along a straight edge the shadow does not change, so one small
    // shadow, cut in nine and stretched in the middle, serves every size
    // (and keeps the cache small). `inner` is how far in from the face's
    // edge a corner still shapes the shadow.
    const qreal inner = radius + margin;
    const qreal slice = 4;
    // Each axis is shortened by itself: a side already at or below this length keeps its real
    // length and is not stretched.
    const QSizeF face(std::min(rect.width(), 2 * inner + slice), std::min(rect.height(), 2 * inner + slice));
    const QPixmap pixmap = shadowPixmap(face, radius, color, blur, dpr);
    const QRectF target = rect.adjusted(-margin, -margin, margin, margin);
    // Nothing was shortened, so the pixmap already has the target's size and is drawn in one
    // piece.
    if (face == rect.size()) {
        painter.drawPixmap(target.topLeft(), pixmap);
        return;
    }
    // Cuts in logical pixels of the small shadow and of the target; the
    // middle band is stretched only along the axis that was shortened.
    const qreal border = margin + inner;
    const qreal sourceW = face.width() + 2 * margin;
    const qreal sourceH = face.height() + 2 * margin;
    const bool cutX = face.width() < rect.width();
    const bool cutY = face.height() < rect.height();
    // On an axis that is not cut, the first band spans the whole length and the other two are
    // empty: a source 90 wide gives 0, 90, 90, 90. The target cuts follow the same pattern, so
    // band n of one matches band n of the other.
    const qreal sx[4] = {0, cutX ? border : sourceW, cutX ? sourceW - border : sourceW, sourceW};
    const qreal sy[4] = {0, cutY ? border : sourceH, cutY ? sourceH - border : sourceH, sourceH};
    const qreal tx[4] = {target.left(), cutX ? target.left() + border : target.right(),
                         cutX ? target.right() - border : target.right(), target.right()};
    const qreal ty[4] = {target.top(), cutY ? target.top() + border : target.bottom(),
                         cutY ? target.bottom() - border : target.bottom(), target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(tx[col], ty[row]), QPointF(tx[col + 1], ty[row + 1]));
            // The source rectangle counts in the pixmap's device pixels and the target in logical
            // ones, hence the scale on this side alone.
            const QRectF from(QPointF(sx[col] * dpr, sy[row] * dpr), QPointF(sx[col + 1] * dpr, sy[row + 1] * dpr));
            // Skips the empty bands of an uncut axis.
            if (to.isEmpty() || from.isEmpty()) continue;
            painter.drawPixmap(to, pixmap, from);
        }
    }
}

namespace dayboard {

// The colour is made on the first call and lives until the program ends, so callers may keep the
// reference. The colour functions below work the same way. None of them is in the withColours
// table, so a style sheet cannot name them.
const QColor& paused() {
    static const QColor colour{0xB1, 0x6A, 0x18};
    return colour;
}
const QColor& scheduled() {
    static const QColor colour{0x49, 0x5C, 0xCF};
    return colour;
}
const QColor& inProgress() {
    static const QColor colour{0x12, 0x79, 0xC8};
    return colour;
}
const QColor& closed() {
    static const QColor colour{0x26, 0x73, 0x4F};
    return colour;
}
const QColor& cancelled() {
    static const QColor colour{0xD3, 0x2F, 0x2F};
    return colour;
}
// The same value as kGradientStart, but held separately: changing one does not change the other.
const QColor& otherStatus() {
    static const QColor colour{0x2E, 0x9C, 0xF8};
    return colour;
}
const QColor& header() {
    static const QColor colour{0x16, 0x1E, 0x2B};
    return colour;
}
const QColor& headerButton() {
    static const QColor colour{0x25, 0x31, 0x43};
    return colour;
}
const QColor& headerCaption() {
    static const QColor colour{0x9F, 0xB3, 0xCC};
    return colour;
}
const QColor& extrasOffered() {
    static const QColor colour{0xCA, 0x34, 0x55};
    return colour;
}
const QColor& gpsUnsynced() {
    static const QColor colour{0x9C, 0x5B, 0x1D};
    return colour;
}

}  // namespace dayboard

namespace profile {

// Equal to kArchiveClosed and kMedicalLeave in value, yet independent of both.
const QColor& active() {
    static const QColor colour{0x2E, 0x7D, 0x32};
    return colour;
}

const QColor& pending() {
    static const QColor colour{0xEF, 0x6C, 0x00};
    return colour;
}

const QColor& temporaryPassword() {
    static const QColor colour{0xE6, 0x4A, 0x19};
    return colour;
}

}  // namespace profile

namespace chat {

const QColor& tickRead() {
    static const QColor colour{0x16, 0x87, 0xD9};
    return colour;
}
const QColor& tickPending() {
    static const QColor colour{0x87, 0x93, 0x9D};
    return colour;
}
const QColor& ownBubble() {
    static const QColor colour{0xDD, 0xEC, 0xFD};
    return colour;
}
const QColor& urgentBackground() {
    static const QColor colour{0xFF, 0xEB, 0xEE};
    return colour;
}
// Matches kError in value without being tied to it, so a new error colour does not reach urgent
// messages by itself.
const QColor& urgentAccent() {
    static const QColor colour{0xC6, 0x28, 0x28};
    return colour;
}

}  // namespace chat

}  // namespace korvelan::theme
