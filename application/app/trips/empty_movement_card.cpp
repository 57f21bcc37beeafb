/*
 * Shows one trip and its stops as a single column of labels, built from two JSON values the card
 * keeps. The constructor hands rebuild to UiStrings::localized and calls it nowhere else. Each
 * rebuild makes a new widget tree, adds rows from top to bottom and gives the finished tree to
 * setChild, so no label is ever updated in place. The pickup and arrival rows prefer a stop with a
 * matching reference and fall back to the trip's own fields when there is none.
 */
#include "application/app/trips/empty_movement_card.h"
#include "application/components/line_icons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/app/trips/movement_time.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"

namespace korvelan {

namespace {

namespace trip = records::trip;
namespace stop = records::stop;

// This overload only converts text. The calls below that also pass a size, weight and colour go to
// another overload, whose result is added to a layout as a widget.
QString cardText(const std::string& value) { return QString::fromStdString(value); }

// The stop's business, else its place, else `fallback`.
QString stopName(const Json& s, const QString& fallback) {
    // The business is tried before the place. A name of spaces alone counts as missing, but a name
    // that is used comes back untrimmed: business "  " with place "Getafe" gives "Getafe".
    for (const std::string& name : {stop::businessName(s), stop::place(s)}) {
        if (!QString::fromStdString(name).trimmed().isEmpty()) return cardText(name);
    }
    return fallback;
}

// A missing key becomes a JSON null, which movementTime shows as "—", so the callers need no test
// of their own.
Json momentOf(const Json& s, const char* key) {
    const Json* value = jsonMember(s, key);
    return value ? *value : Json(nullptr);
}

}  // namespace

// Both JSON values are moved into the card, so later rebuilds don't depend on the caller's copies.
// The members are set in the initialiser list because the callback registered in the body reads
// them.
EmptyMovementCard::EmptyMovementCard(std::function<void()> onOpenSchedule, Json trip, Json stops, QWidget* parent)
    : SoftCard(nullptr, parent),
      _onOpenSchedule(std::move(onOpenSchedule)),
      _trip(std::move(trip)),
      _stops(std::move(stops)) {
    setObjectName(QStringLiteral("empty-movement-card"));
    UiStrings::localized(this, [this] { rebuild(); });
}

QString EmptyMovementCard::statusSource(const Json& t) {
    const std::string status = trip::status(t);
    if (status == "cancelled") return QStringLiteral("Cancelado");
    // Three different statuses share one text. Any status not tested here, an empty one included,
    // ends as "En curso".
    if (status == "closed" || status == "open" || status == "transferred")
        return QStringLiteral("Registrado en la jornada");
    return QStringLiteral("En curso");
}

void EmptyMovementCard::rebuild() {
    // These are pointers into _stops, not copies, so _stops must not change while a rebuild runs.
    // Entries that are not objects are left out, and a value that is not an array leaves the list
    // empty, which sends the card to the trip's origin and destination.
    std::vector<const Json*> stops;
    if (_stops.is_array()) {
        for (const Json& s : _stops) {
            if (s.is_object()) stops.push_back(&s);
        }
    }
    const QString origin = cardText(trip::origin(_trip));
    const QString destination = cardText(trip::destination(_trip));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(truckIcon().pixmap(22, 22));
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addWidget(cardText(korvelan::tr("Traslado de remolque vacío"), 16, QFont::Bold, theme::kInk,
                               QStringLiteral("empty-movement-title")),
                      1);
    column->addLayout(header);

    column->addWidget(cardText(korvelan::tr(statusSource(_trip)), 13, QFont::DemiBold, theme::kPrimary,
                               QStringLiteral("empty-movement-status")));
    const QString plate = cardText(trip::trailerPlate(_trip));
    column->addWidget(
        cardText(labelledText(korvelan::tr("Remolque"), plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate), 14,
                 QFont::Normal, theme::kInk, QStringLiteral("empty-movement-trailer")));

    // Where the trailer was picked up.
    const Json* pickup = nullptr;
    // The first matching stop wins, hence the break; the arrival search further down keeps the
    // last match instead.
    for (const Json* s : stops) {
        if (stop::reference(*s) == "RECOGIDA_REMOLQUE") {
            pickup = s;
            break;
        }
    }
    const QString pickupName = pickup ? stopName(*pickup, origin) : origin;
    // The choice depends on the stop, not on its time: a pickup stop without "finished_at" shows
    // "—" and does not fall back to the trip's "scheduled_at".
    const QString pickupTime =
        movementTime(pickup ? momentOf(*pickup, "finished_at") : momentOf(_trip, "scheduled_at"));
    column->addWidget(cardText(joinedTitle({korvelan::tr("Recogida de remolque"), pickupName}), 14, QFont::DemiBold,
                               theme::kInk, QStringLiteral("empty-movement-pickup")));
    column->addWidget(
        cardText(pickupTime, 13, QFont::Normal, theme::kInkMuted, QStringLiteral("empty-movement-pickup-time")));

    // Where it went: the last loading point it reached, else the destination.
    const Json* atLoad = nullptr;
    for (const Json* s : stops) {
        // There is no break, so a later match replaces an earlier one: with matches at positions 1
        // and 3, the stop at 3 is shown.
        if (stop::reference(*s) == "EMPTY_AT_LOAD") atLoad = s;
    }
    if (atLoad) {
        column->addWidget(
            cardText(joinedTitle({korvelan::tr("Llegada al punto de carga"), stopName(*atLoad, destination)}), 14,
                     QFont::DemiBold, theme::kInk, QStringLiteral("empty-movement-arrival")));
        column->addWidget(cardText(movementTime(momentOf(*atLoad, "arrived_at")), 13, QFont::Normal, theme::kInkMuted,
                                   QStringLiteral("empty-movement-arrival-time")));
    } else if (!destination.trimmed().isEmpty()) {
        QString name = destination;
        // Without an arrival, the last stop's business replaces the destination's name. Its place
        // is not tried, and a blank business leaves the destination as it is. This row has no time
        // under it.
        if (!stops.empty()) {
            const QString business = cardText(stop::businessName(*stops.back()));
            if (!business.trimmed().isEmpty()) name = business;
        }
        column->addWidget(cardText(joinedTitle({korvelan::tr("Destino del traslado"), name}), 14, QFont::DemiBold,
                                   theme::kInk, QStringLiteral("empty-movement-arrival")));
    }

    const QString reason = cardText(trip::cancellationReason(_trip));
    if (!reason.trimmed().isEmpty()) {
        column->addWidget(
            cardText(reason, 13, QFont::Normal, theme::kBlueGrey, QStringLiteral("empty-movement-reason")));
    }

    if (_onOpenSchedule) {
        // Qt reads a single "&" in button text as a shortcut mark, so a translation containing one
        // needs it doubled to show it.
        auto* button = new QPushButton(clockIcon(), korvelan::tr("Ver horario").replace(u'&', QStringLiteral("&&")));
        button->setObjectName(QStringLiteral("empty-movement-schedule"));
        button->setFont(theme::font(14, QFont::DemiBold));
        button->setCursor(Qt::PointingHandCursor);
        // The two-argument arg call fills %1 with the border colour and both uses of %2 with the
        // primary colour.
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; padding: 6px "
                                             "14px; color: %2; background: transparent; }"
                                             "QPushButton:focus { border: 2px solid %2; }")
                                  .arg(theme::kInputBorder.name(), theme::kPrimary.name()));
        // With the card as context object, the connection ends when the card is destroyed, so the
        // lambda can't run on a dead card.
        connect(button, &QPushButton::clicked, this, [this] {
            if (_onOpenSchedule) _onOpenSchedule();
        });
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        column->addSpacing(4);
        column->addLayout(row);
    }
    setChild(content);
}

}  // namespace korvelan
