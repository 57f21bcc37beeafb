/*
 * Turns the JSON of one offer into short display texts, reading it through the record accessors
 * and keeping no state between calls. Route names come first and the offer's own origin and
 * destination stand in for absent ones. A function that returns an optional leaves it to the
 * caller to drop the whole line when there is nothing to say.
 */
#include "application/app/trips/extra_work_labels.h"

#include <QDate>

#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/offer.h"

namespace korvelan {

namespace offer_record = records::offer;

namespace {

// An absent text becomes a null string, which QDate parses to an invalid date, so
// extraDeliveryLabel handles missing and unreadable days with one test.
QString shown(const std::optional<std::string>& text) { return text ? qText(*text) : QString(); }

}  // namespace

const Json& extraRoute(const Json& offer) { return offer_record::routeData(offer); }

QString extraRouteLabel(const Json& offer) {
    const std::optional<std::string> origin = offer_record::routeOriginName(offer);
    // A parking takes the place of the destination as the visible end. Origin "Madrid", parking
    // "Burgos" and destination "Lugo" give "Madrid → Burgos"; without the parking it is "Madrid →
    // Lugo".
    std::optional<std::string> end = offer_record::routeParkingName(offer);
    if (!end) end = offer_record::routeDestinationName(offer);
    const QString from = origin ? qText(*origin) : qText(offer_record::origin(offer));
    const QString to = end ? qText(*end) : qText(offer_record::destination(offer));
    return from + QStringLiteral(" → ") + to;
}

std::optional<QString> extraCargoLabel(const Json& offer) {
    const std::optional<std::string> destination = offer_record::routeDestinationName(offer);
    // Only a route with a parking needs this line, because extraRouteLabel then ends at the
    // parking and leaves the final destination out.
    if (!offer_record::routeParkingName(offer) || !destination) return std::nullopt;
    return korvelan::tr("Cargada para {0}", {qText(*destination)});
}

std::optional<QString> extraDeliveryLabel(const Json& offer) {
    const QDate day = QDate::fromString(shown(offer_record::deliveryDate(offer)), Qt::ISODate);
    if (!day.isValid()) return std::nullopt;
    QString label = korvelan::tr("Fecha de descarga: {0}", {UiStrings::fullDate(day)});
    // The time is read only after the day has proved valid, so a time without a day gives no
    // label.
    if (const std::optional<std::string> time = offer_record::deliveryTime(offer)) {
        label += QStringLiteral(" · ") + qText(*time);
    }
    return label;
}

QString extraDescription(const Json& offer) {
    const std::string type = offer_record::workType(offer);
    if (type == "viajes") {
        const auto runs = static_cast<long long>(offer_record::runCount(offer));
        return UiStrings::format(QStringLiteral("{0} viajes"), {TrArg(runs)});
    }
    if (type == "jornada") return korvelan::tr("Jornada extra");
    return korvelan::tr("Viaje extra");
}

QString extraHours(const Json& offer) {
    const std::optional<std::string> start = offer_record::startTime(offer);
    if (!start) return korvelan::tr("Horario por confirmar");
    // The form sends both hours or neither; an end missing all the same is
    // left out rather than shown as an open dash.
    const std::optional<std::string> end = offer_record::endTime(offer);
    if (!end) return qText(*start);
    return qText(*start) + QStringLiteral(" – ") + qText(*end);
}

}  // namespace korvelan
