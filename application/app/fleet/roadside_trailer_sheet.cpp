/*
 * Shows one trailer's details in a dialog with buttons for directions, sharing and copying. The
 * constructor builds everything once from its own copy of the record, so a later poll or language
 * change does not alter an open sheet. The buttons build their links at the click and report
 * through one notice strip, which a timer hides again. showRoadsideTrailer() is the way in for the
 * map layer and sets the sheet's lifetime and modality.
 */
#include "application/app/fleet/roadside_trailer_sheet.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "application/app/fleet/roadside_labels.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::fleet {

namespace {

// How long a notice stays; a new one starts the time again.
constexpr int kNoticeMs = 4000;

// Plates, loads, names and places come from outside and may be one word of
// any length.
QLabel* line(const QString& text, qreal size, QFont::Weight weight, const QColor& colour, const QString& name) {
    // Made without a parent; the content widget takes ownership when the constructor adds the
    // label to its column.
    auto* label = new WrapAnywhereLabel;
    label->setObjectName(name);
    setShownText(label, text);
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A diamond around the centre (12, 12) with an arrow that goes up and turns right.
QIcon directionsIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(12, 2), QPointF(22, 12), QPointF(12, 22), QPointF(2, 12)}));
            p.drawPolyline(QPolygonF({QPointF(8, 15), QPointF(8, 11), QPointF(15, 11)}));
            p.drawPolyline(QPolygonF({QPointF(13, 8.5), QPointF(15.5, 11), QPointF(13, 13.5)}));
        },
        colour);
}

// Three hollow circles joined by two lines. The lines stop at the rims so that they do not run
// into the circles: from (6, 12) to (8.2, 10.8) is about 2.5, the radius.
QIcon shareIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(18, 5), 2.5, 2.5);
            p.drawEllipse(QPointF(6, 12), 2.5, 2.5);
            p.drawEllipse(QPointF(18, 19), 2.5, 2.5);
            p.drawLine(QPointF(8.2, 10.8), QPointF(15.8, 6.2));
            p.drawLine(QPointF(8.2, 13.2), QPointF(15.8, 17.8));
        },
        colour);
}

}  // namespace

// The parameter is already moved from when the body runs, so everything below has to read _record.
RoadsideTrailerSheet::RoadsideTrailerSheet(Json record, QWidget* parent) : QDialog(parent), _record(std::move(record)) {
    setObjectName(QStringLiteral("roadside-trailer-sheet"));
    setWindowTitle(roadside::plate(_record));
    setFont(theme::font(14));
    setMinimumWidth(420);
    // The directions are the sheet's main action: filled; sharing outlined;
    // copying a plain link-coloured text.
    setStyleSheet(theme::withColours(QStringLiteral(
        "QPushButton { border-radius: 10px; padding: 8px 14px; font-weight: 600; }"
        "QPushButton#roadside-sheet-directions { background: {primary}; color: {surface};"
        " border: 2px solid transparent; }"
        "QPushButton#roadside-sheet-directions:hover { background: {primaryHover}; }"
        "QPushButton#roadside-sheet-directions:focus { border-color: {ink}; }"
        "QPushButton#roadside-sheet-share { background: {surface}; color: {primary}; border: 1px solid {primary}; }"
        "QPushButton#roadside-sheet-share:focus { border: 2px solid {primary}; }"
        "QPushButton#roadside-sheet-copy { background: transparent; color: {primary}; border: 2px solid transparent; }"
        "QPushButton#roadside-sheet-copy:focus { border-color: {primary}; }")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    auto* handle = new QWidget;
    handle->setObjectName(QStringLiteral("sheet-handle"));
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(theme::withColours(QStringLiteral("background: {scrollHandle}; border-radius: 2px;")));
    outer->addWidget(handle, 0, Qt::AlignHCenter);

    // Long plates and names may wrap to any height, so the details and buttons scroll. The handle
    // and the notice sit outside the scroll area and stay in view.
    auto* scroll = new QScrollArea;
    // Keeps the content as wide as the view, so that long lines wrap instead of running off to the
    // side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 16);
    column->setSpacing(8);

    const QString load = roadside::loadText(_record);
    // _lines keeps the labels in the order shown, and lines() reads them back. The date and
    // accuracy are optional, so a place in the list is not fixed: the position is at index 4 with
    // a date and at 3 without one.
    _lines << line(roadside::plate(_record), 22, QFont::Bold, theme::kInk, QStringLiteral("roadside-sheet-plate"));
    _lines << line(roadsideLabel(Roadside::Title) + QStringLiteral(" · ") + load, 14, QFont::DemiBold, theme::kInk,
                   QStringLiteral("roadside-sheet-load"));
    _lines << line(labelledText(roadsideLabel(Roadside::LeftBy), roadside::driverName(_record)), 14, QFont::Normal,
                   theme::kInk, QStringLiteral("roadside-sheet-driver"));
    // Without a readable drop time the line is left out, not shown empty.
    if (const std::optional<QDateTime> at = roadside::droppedAt(_record)) {
        _lines << line(UiStrings::fullDate(*at) + QStringLiteral(" · ") + at->time().toString(QStringLiteral("HH:mm")),
                       14, QFont::Normal, theme::kInkMuted, QStringLiteral("roadside-sheet-date"));
    }
    QLabel* position = line(roadside::positionText(_record), 14, QFont::Normal, theme::kInkMuted,
                            QStringLiteral("roadside-sheet-position"));
    // Lets the user select and copy the bare coordinates, which the copy button does not offer on
    // their own.
    position->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _lines << position;
    if (const std::optional<double> metres = roadside::accuracy(_record)) {
        // Rounds to whole metres, halves upwards: 12.5 shows as 13 and 4.4 as 4. accuracy() has
        // already turned away values that are not finite, for which this rounding has no defined
        // result.
        _lines << line(roadsideLabel(Roadside::GpsAccuracy) + QStringLiteral(": ±") +
                           QString::number(static_cast<qint64>(std::llround(*metres))) + QStringLiteral(" m"),
                       14, QFont::Normal, theme::kInkMuted, QStringLiteral("roadside-sheet-accuracy"));
    }
    for (QLabel* label : _lines) column->addWidget(label);
    column->addSpacing(6);

    _directions = new QPushButton;
    _directions->setObjectName(QStringLiteral("roadside-sheet-directions"));
    _directions->setIcon(directionsIcon(theme::kOnAccent));
    setShownText(_directions, roadsideLabel(Roadside::Directions));
    _directions->setMinimumHeight(42);
    // Enter goes to the directions while no other button has the focus.
    _directions->setDefault(true);
    _share = new QPushButton;
    _share->setObjectName(QStringLiteral("roadside-sheet-share"));
    _share->setProperty("outlined", true);
    _share->setIcon(shareIcon(theme::kPrimary));
    setShownText(_share, roadsideLabel(Roadside::Share) + QStringLiteral(" · WhatsApp"));
    _share->setMinimumHeight(42);
    _copy = new QPushButton;
    _copy->setObjectName(QStringLiteral("roadside-sheet-copy"));
    _copy->setFlat(true);
    _copy->setIcon(copyIcon(theme::kPrimary));
    setShownText(_copy, roadsideLabel(Roadside::CopyLink));
    for (QPushButton* button : {_directions, _share, _copy}) {
        button->setCursor(Qt::PointingHandCursor);
        column->addWidget(button);
    }
    // Takes up the spare height, so the rows stay together at the top of a tall sheet.
    column->addStretch(1);
    // The content has its layout and rows by now; the scroll area becomes its owner.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    _notice = new QLabel;
    _notice->setObjectName(QStringLiteral("roadside-sheet-notice"));
    _notice->setWordWrap(true);
    _notice->setContentsMargins(16, 10, 16, 10);
    _notice->setStyleSheet(theme::withColours(QStringLiteral("background: {ink}; color: {surface};")));
    // Hidden explicitly, because notice() goes by this flag to tell that nothing is being
    // reported.
    _notice->hide();
    outer->addWidget(_notice);
    // Belongs to the sheet and ends with it, so it cannot fire on a notice that is gone.
    _noticeTimer = new QTimer(this);
    _noticeTimer->setSingleShot(true);
    connect(_noticeTimer, &QTimer::timeout, _notice, &QLabel::hide);

    // The sheet stays open after the click. A notice appears if the link could not be opened;
    // success is silent.
    connect(_directions, &QPushButton::clicked, this, [this] {
        if (!openExternalUrl(roadside::mapLink(_record, true))) {
            showNotice(korvelan::tr("No se pudo abrir Google Maps."));
        }
    });
    connect(_share, &QPushButton::clicked, this, [this] {
        if (!openExternalUrl(roadside::shareLink(_record))) showNotice(korvelan::tr("No se pudo abrir WhatsApp."));
    });
    connect(_copy, &QPushButton::clicked, this, [this] {
        // Copies the whole share text, with the plate above the link, the same text that the share
        // button sends.
        copyToClipboard(roadside::shareText(_record));
        showNotice(roadsideLabel(Roadside::LinkCopied));
    });
}

// isHidden() tells whether the strip itself was hidden, so the answer also holds while the sheet
// is not on screen; isVisible() would be false then.
QString RoadsideTrailerSheet::notice() const { return _notice->isHidden() ? QString() : _notice->text(); }

QStringList RoadsideTrailerSheet::lines() const {
    QStringList out;
    for (const QLabel* label : _lines) out << label->text();
    return out;
}

// Starting a running timer restarts it, so a second notice gets its full time and is not hidden by
// the first one's timeout.
void RoadsideTrailerSheet::showNotice(const QString& text) {
    setShownText(_notice, text);
    _notice->show();
    _noticeTimer->start(kNoticeMs);
}

// The parent may be a widget deep in a page, such as the map; its window becomes the sheet's
// parent, and that window is blocked while the sheet is open. The sheet deletes itself on closing,
// so a caller who keeps the returned pointer needs a guarded one.
RoadsideTrailerSheet* showRoadsideTrailer(QWidget* parent, const Json& record, Navigator* navigator) {
    auto* sheet = new RoadsideTrailerSheet(record, parent ? parent->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Has to come before show(), as a new modality does not take effect on a window already
    // visible.
    sheet->setWindowModality(Qt::WindowModal);
    // Without a navigator the sheet opens as a plain dialog that no navigator is told about.
    if (navigator) navigator->pushOverlay(sheet, RouteKind::Sheet);
    sheet->show();
    return sheet;
}

}  // namespace korvelan::fleet
