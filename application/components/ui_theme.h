#pragma once
// The common look of the client: colours, type and the soft shadow that cards
// and action buttons cast. Sizes are logical pixels, so they follow the
// screen's scale.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>

class QWidget;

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
inline const QColor kSignInBackground{0xF4, 0xF6, 0xF9};
inline const QColor kFieldFill{0xF7, 0xF9, 0xFC};
inline const QColor kFieldLabel{0x3A, 0x45, 0x57};
inline const QColor kBorderHover{0x9A, 0xA7, 0xBA};
inline const QColor kInkFaint{0x8A, 0x94, 0xA6};
inline const QColor kInkDisabled{0xA3, 0xAE, 0xBF};
inline const QColor kBusyFill{0xB7, 0xC4, 0xD8};
inline const QColor kBusyInk{0xF3, 0xF6, 0xFA};
inline const QColor kChosenFill{0xE7, 0xF0, 0xFD};
inline const QColor kHoverFill{0xEE, 0xF4, 0xFE};
inline const QColor kNoticeFill{0xFF, 0xF4, 0xE0};
inline const QColor kNoticeInk{0x7A, 0x4B, 0x00};
inline const QColor kNoticeBorder{0xF3, 0xD9, 0xA6};
inline const QColor kScrollHandle{0xC3, 0xCB, 0xD8};
inline const QColor kScrollHandleHover{0xA3, 0xAE, 0xBF};
inline const QColor kProgressTrack{0xD6, 0xE6, 0xFB};
// The dark brand panel and what is drawn on it.
inline const QColor kBrandDarkStart{0x13, 0x22, 0x3B};
inline const QColor kBrandDarkEnd{0x1E, 0x33, 0x5A};
inline const QColor kBrandTagline{0xA9, 0xBC, 0xD6};
// Trip progress and the trip cards: a reached stop, the marker and connector
// of one not reached yet, the heading of an upcoming trip, secondary lines.
inline const QColor kStopReached{0x2E, 0x9C, 0xF8};
inline const QColor kStopMarkerPending{0xBF, 0xC7, 0xD3};
inline const QColor kStopConnectorPending{0xBE, 0xC7, 0xD2};
inline const QColor kScheduledTripAccent{0xA6, 0x53, 0x59};
inline const QColor kBlueGrey{0x60, 0x7D, 0x8B};
// Filled buttons: the primary fill's hover and pressed shades, the disabled
// field, and what is drawn on the primary colour, the gradient or a badge.
inline const QColor kPrimaryHover{0x3D, 0x89, 0xF2};
inline const QColor kPrimaryPressed{0x1F, 0x66, 0xCC};
inline const QColor kFieldDisabledFill{0xF5, 0xF7, 0xFA};
inline const QColor kOnAccent{0xFF, 0xFF, 0xFF};
// Translucent primary behind flat and outlined buttons: hover, focus, pressed.
inline const QColor kPrimaryTint{0x28, 0x7A, 0xEF, 20};
inline const QColor kPrimaryTintFocus{0x28, 0x7A, 0xEF, 28};
inline const QColor kPrimaryTintPressed{0x28, 0x7A, 0xEF, 44};
// Over the gradient button: the pressed shade, the hover sheen, the focus ring.
inline const QColor kAccentPressedShade{0x00, 0x00, 0x00, 36};
inline const QColor kAccentSheen{0xFF, 0xFF, 0xFF, 28};
inline const QColor kAccentFocusRing{0xFF, 0xFF, 0xFF, 200};
// The working-day control: its dark bar, the button while a day runs and
// while none does, the located-GPS mark and the dimmed one.
inline const QColor kShiftBar{0x1E, 0x26, 0x33};
inline const QColor kShiftActive{0xC4, 0x3B, 0x50};
inline const QColor kShiftIdle{0x19, 0x8A, 0x56};
inline const QColor kGpsLocated{0x9B, 0xE8, 0xB8};
// The traffic archive's status chips: running, closed, any other state.
inline const QColor kArchiveRunning{0x2E, 0x9C, 0xF8};
inline const QColor kArchiveClosed{0x2E, 0x7D, 0x32};
inline const QColor kArchiveOther{0x62, 0x50, 0xCC};
inline const QColor kOnAccentDim{0xFF, 0xFF, 0xFF, 140};
// The faint shadow of cards.
inline const QColor kCardShadow{0x00, 0x00, 0x00, 8};

// Spacing shared by forms and lists.
inline constexpr int kFormSpacing = 14;

// Debian's Noto Sans, with DejaVu Sans behind it, covers the eight UI
// languages (Latin with its diacritics and Cyrillic).
QStringList fontFamilies();
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// Slim, rounded scroll bars for the client's scrolling areas.
QString scrollBarStyleSheet();

// A style sheet with each {name} of the theme's colours replaced by the
// colour (translucent ones as rgba()).
QString withColours(QString sheet);

// The one style sheet of the pages, made of the colours above. A page sets
// it on itself and styles its parts by object names and properties.
QString styleSheet();

// The frame's palette: the light scheme of the brand blue.
QPalette palette(QPalette base);

// A full page: its object name, the page font and the page background.
void setUpPage(QWidget* page, const QString& objectName);

// Paints a blurred, unshifted shadow of a rounded rectangle. `blur` is the
// blur radius (twice the Gaussian deviation).
void paintSoftShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blur);

// How far beyond its rectangle such a shadow can be seen.
inline qreal shadowReach(qreal blur) { return 1.5 * blur; }

// The quick-start tour's shade over the screen.
inline const QColor kTourShade{0x00, 0x00, 0x00, 178};

// Trailers: the parking icon and the load estimate's badge.
inline const QColor kParkingIconFill{0x26, 0x79, 0xFF};
inline const QColor kLoadBadgeFill{0xFF, 0xF3, 0xDC};
// An empty trailer available in a parking.
inline const QColor kTrailerAvailable{0x2E, 0x7D, 0x32};
inline const QColor kLoadBadgeInk{0x80, 0x55, 0x00};

// Trip changes: the paused cancellation and the delivery refusal boxes.
inline const QColor kCancellationPausedInk{0x9B, 0x68, 0x1C};
inline const QColor kRefusalActiveFill{0xFF, 0xEC, 0xEC};
inline const QColor kRefusalResumedFill{0xF0, 0xF4, 0xFA};
inline const QColor kRefusalActiveInk{0xC6, 0x28, 0x28};

// People: a member's silenced messages and the medical leave badge.
inline const QColor kMutedWarning{0xE6, 0x7E, 0x00};
inline const QColor kMedicalLeave{0x2E, 0x7D, 0x32};
// Incidents: the warning triangle and a priority incident's ground.
inline const QColor kIncidentAmber{0xF5, 0x9E, 0x0B};
inline const QColor kIncidentPriorityFill{0xFF, 0xF6, 0xE0};

// The work calendar's days: absences, a worked day's dot, the chosen day.
inline const QColor kCalendarApproved{0xB9, 0xE6, 0xBE};
inline const QColor kCalendarPending{0xFF, 0xE5, 0x8A};
inline const QColor kCalendarWorked{0x19, 0x21, 0x2D};
inline const QColor kCalendarChosen{0x2E, 0x9C, 0xF8};
// The traffic shift's button: finish and start.
inline const QColor kTrafficShiftFinish{0xC8, 0x4A, 0x4A};
inline const QColor kTrafficShiftStart{0x28, 0x79, 0x4E};
// The daily board's three stages: accent and background.
inline const QColor kBoardRunningAccent{0xA6, 0x57, 0x57};
inline const QColor kBoardRunningFill{0xF7, 0xE9, 0xE9};
inline const QColor kBoardPlanAccent{0xA5, 0x73, 0x2C};
inline const QColor kBoardPlanFill{0xFB, 0xF0, 0xE0};
inline const QColor kBoardDoneAccent{0x3E, 0x7C, 0x58};
inline const QColor kBoardDoneFill{0xE8, 0xF2, 0xEB};

}  // namespace korvelan::theme
