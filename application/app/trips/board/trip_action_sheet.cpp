/*
 * Works out which entries a role may use on a trip, builds a scrolling sheet from them and records
 * the one picked. The list is computed first from role, traffic flag and status, and the
 * constructor then turns each entry into a button named after it. Every button leads to the same
 * choosing step, which stores the entry and accepts the dialog. The size hint is measured from the
 * content at the current width, so the width has to be set before the hint is asked for.
 */
#include "application/app/trips/board/trip_action_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/board/trip_status_text.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_edit_policy.h"
#include "application/components/gradient_button.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/records/trip.h"

namespace korvelan {

namespace {

bool oneOf(const QString& status, std::initializer_list<const char*> values) {
    for (const char* value : values) {
        if (status == QLatin1String(value)) return true;
    }
    return false;
}

// These entries get the wide gradient button, the others a plain link button. The constructor asks
// twice per entry, once to create the button and once to lay it out.
bool primary(TripSheetEntry entry) {
    return entry == TripSheetEntry::FinishUnload || entry == TripSheetEntry::CloseTrip ||
           entry == TripSheetEntry::CancelTrip;
}

// The switch has no default, so a compiler can warn when a new entry lacks a label; the empty
// string after it covers values outside the enumeration.
QString entryLabel(TripSheetEntry entry, bool traffic) {
    switch (entry) {
    case TripSheetEntry::ReportIncident:
        return korvelan::tr("Comunicar incidencia");
    case TripSheetEntry::EditTrip:
        return korvelan::tr("Editar viaje");
    case TripSheetEntry::CartaDePorte:
        return traffic ? korvelan::tr("Generar / ver carta de porte") : korvelan::tr("Ver carta de porte (PDF con QR)");
    case TripSheetEntry::Invoice:
        return korvelan::tr("Factura · Descargar tras confirmar pago");
    case TripSheetEntry::FinishUnload:
        return korvelan::tr("Fin de descarga");
    case TripSheetEntry::CloseTrip:
        return korvelan::tr("Cerrar viaje · Subir albarán");
    case TripSheetEntry::KeepOpen:
        return korvelan::tr("Más tarde · Mantener viaje abierto");
    case TripSheetEntry::CancelTrip:
        return korvelan::tr("Cancelar viaje");
    case TripSheetEntry::DeliveryNotes:
        return korvelan::tr("Consultar albaranes");
    }
    return {};
}

}  // namespace

// The order of the pushes is the order on screen. A contractor outside traffic with an "open" trip
// gets ReportIncident, CartaDePorte, CloseTrip and KeepOpen; with "in_progress" it is
// ReportIncident, CartaDePorte and FinishUnload.
std::vector<TripSheetEntry> tripSheetEntries(const QString& role, bool traffic, const QString& status) {
    std::vector<TripSheetEntry> entries;
    if (!traffic) entries.push_back(TripSheetEntry::ReportIncident);
    // Editing depends on the shared edit policy as well as on the viewer, so the status rule for
    // it is not repeated here.
    if (traffic && canEditTrafficTrip(status)) entries.push_back(TripSheetEntry::EditTrip);
    entries.push_back(TripSheetEntry::CartaDePorte);
    // Traffic gets the invoice entry at every status, others only once the trip is closed.
    if (status == QLatin1String("closed") || traffic) entries.push_back(TripSheetEntry::Invoice);
    // The exclusions list statuses that rule the entry out, so a status unknown to this code still
    // offers it. The cancel entry below works the same way, but it remains available for "open".
    if (!traffic && !oneOf(status, {"closed", "cancelled", "paused", "open"})) {
        entries.push_back(TripSheetEntry::FinishUnload);
    }
    if (role == QLatin1String("contractor") && status == QLatin1String("open")) {
        entries.push_back(TripSheetEntry::CloseTrip);
        entries.push_back(TripSheetEntry::KeepOpen);
    }
    if (traffic && !oneOf(status, {"closed", "cancelled", "paused"})) entries.push_back(TripSheetEntry::CancelTrip);
    if (traffic && status == QLatin1String("closed")) entries.push_back(TripSheetEntry::DeliveryNotes);
    return entries;
}

// These names are also lookup keys: the constructor sets them and entryButton() searches by them,
// so each must stay unique within the sheet.
QString tripSheetEntryName(TripSheetEntry entry) {
    switch (entry) {
    case TripSheetEntry::ReportIncident:
        return QStringLiteral("sheet-report-incident");
    case TripSheetEntry::EditTrip:
        return QStringLiteral("sheet-edit-trip");
    case TripSheetEntry::CartaDePorte:
        return QStringLiteral("sheet-carta-de-porte");
    case TripSheetEntry::Invoice:
        return QStringLiteral("sheet-invoice");
    case TripSheetEntry::FinishUnload:
        return QStringLiteral("sheet-finish-unload");
    case TripSheetEntry::CloseTrip:
        return QStringLiteral("sheet-close-trip");
    case TripSheetEntry::KeepOpen:
        return QStringLiteral("sheet-keep-open");
    case TripSheetEntry::CancelTrip:
        return QStringLiteral("sheet-cancel-trip");
    case TripSheetEntry::DeliveryNotes:
        return QStringLiteral("sheet-delivery-notes");
    }
    return {};
}

TripActionSheet::TripActionSheet(Json trip, QString role, bool traffic, std::vector<Part> parts, QWidget* parent)
    : QDialog(parent), _trip(std::move(trip)), _role(std::move(role)), _traffic(traffic) {
    setObjectName(QStringLiteral("trip-action-sheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFont(theme::font(15));
    // A white surface over the page, as a sheet reads.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme::kSurface);
    palette.setColor(QPalette::Base, theme::kSurface);
    setPalette(palette);
    // The fallback is applied before the entries are computed, so a trip without a status gets the
    // entries and the state text of a scheduled one.
    _status = QString::fromStdString(records::trip::status(_trip, "scheduled"));
    _entries = tripSheetEntries(_role, _traffic, _status);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 12);
    outer->setSpacing(0);
    outer->addWidget(new SheetHandle(this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sheet's width is fixed by its placement, so long texts have to wrap instead of scrolling
    // sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    // Kept for sizeHint(), because a scroll area's own hint does not report the full height of its
    // content.
    _body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(8);
    // Texts, link buttons' labels and the wide buttons start on one line.
    constexpr int kIndent = TextButton::kHorizontalPadding;
    const auto addText = [column](QLabel* label) {
        label->setContentsMargins(kIndent, 0, kIndent, 0);
        column->addWidget(label);
    };
    // The margins go on a row layout around the widget, so hosted parts and gradient buttons line
    // up with the texts without having their own margins changed.
    const auto addWide = [column](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(kIndent, 0, kIndent, 0);
        row->addWidget(widget);
        column->addLayout(row);
    };

    addText(cardText(korvelan::tr("Viaje {0}", {QString::fromStdString(records::trip::reference(_trip))}), 19,
                     QFont::Bold, theme::kInk, QStringLiteral("sheet-title")));
    addText(cardText(QString::fromStdString(records::trip::origin(_trip)) + QStringLiteral(" → ") +
                         QString::fromStdString(records::trip::destination(_trip)),
                     15, QFont::Normal, theme::kInk, QStringLiteral("sheet-route")));
    addText(cardText(korvelan::tr("Estado: {0}", {stateText(_status)}), 14, QFont::Normal, theme::kInkMuted,
                     QStringLiteral("sheet-status")));
    // A part may be an empty function or return null when it has nothing to show; both are skipped
    // and leave no gap. Parts run inside the constructor, when trip, status and entries are set
    // but no entry button exists yet.
    for (const Part& part : parts) {
        if (QWidget* widget = part ? part(this) : nullptr) addWide(widget);
    }
    const QString note = QString::fromStdString(records::trip::closingNote(_trip));
    if (!note.isEmpty()) {
        addText(cardText(note, 14, QFont::Normal, theme::kInkMuted, QStringLiteral("sheet-closing-note")));
    }
    for (TripSheetEntry entry : _entries) {
        const QString label = entryLabel(entry, _traffic);
        QWidget* button = nullptr;
        if (primary(entry)) {
            column->addSpacing(4);
            // The gradient button takes its action as a callback, the link button through its
            // clicked signal; both end in choose().
            button = new GradientButton(label, [this, entry] { choose(entry); });
        } else {
            auto* plain = new TextButton(15, QFont::DemiBold);
            plain->setLabel(label);
            connect(plain, &QPushButton::clicked, this, [this, entry] { choose(entry); });
            button = plain;
        }
        button->setObjectName(tripSheetEntryName(entry));
        // Link buttons are aligned left at their natural width, since their own padding already
        // gives the indent that wide ones get from their row.
        if (primary(entry)) addWide(button);
        else column->addWidget(button, 0, Qt::AlignLeft);
    }
    // Takes up spare height, so a sheet taller than its content keeps the entries together at the
    // top.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

// Once placeAsBottomSheet() has fixed the width, wrapped labels are measured at that width. The
// larger of minimum height and height for width is used: 300 and 260 give 300, and the 56 pixels
// of handle and margins make it 356.
QSize TripActionSheet::sizeHint() const {
    // The whole content at the sheet's width; the sheet's owner caps it to
    // the page and the rest scrolls.
    const int width = this->width() > 0 ? this->width() : QDialog::sizeHint().width();
    // The scroll area keeps the content at least at its minimum height.
    const int content =
        std::max(_body->minimumSizeHint().height(),
                 _body->hasHeightForWidth() ? _body->heightForWidth(width) : _body->sizeHint().height());
    return {width, content + kHandleAndMargins};
}

// Gives null when the entry is not on this sheet, so callers have to check the result.
QWidget* TripActionSheet::entryButton(TripSheetEntry entry) const {
    return findChild<QWidget*>(tripSheetEntryName(entry));
}

void TripActionSheet::choose(TripSheetEntry entry) {
    // A second click while the sheet closes must not run a second action.
    if (_chosen) return;
    // Stored before accepting, because accepting emits the dialog's signals and a receiver may
    // read chosen() straight away. If the sheet is dismissed instead, it stays empty.
    _chosen = entry;
    accept();
}

}  // namespace korvelan
