#include "application/app/trips/extra_work_labels.h"

#include <QDate>

#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

const Json* objectMember(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    return value && value->is_object() ? value : nullptr;
}

QString nameOf(const Json& place) { return qText(readText(place, "name")); }

}  // namespace

const Json& extraRoute(const Json& offer) {
    static const Json empty = Json::object();
    const Json* route = objectMember(offer, "route_data");
    return route ? *route : empty;
}

QString extraRouteLabel(const Json& offer) {
    const Json& route = extraRoute(offer);
    const Json* origin = objectMember(route, "origin");
    const Json* parking = objectMember(route, "parking");
    const Json* destination = objectMember(route, "destination");
    const QString from = origin ? nameOf(*origin) : qText(readText(offer, "origin"));
    QString to;
    if (parking) to = nameOf(*parking);
    else if (destination) to = nameOf(*destination);
    else to = qText(readText(offer, "destination"));
    return from + QStringLiteral(" → ") + to;
}

std::optional<QString> extraCargoLabel(const Json& offer) {
    const Json& route = extraRoute(offer);
    const Json* parking = objectMember(route, "parking");
    const Json* destination = objectMember(route, "destination");
    if (!parking || !destination) return std::nullopt;
    return korvelan::tr("Cargada para {0}", {nameOf(*destination)});
}

std::optional<QString> extraDeliveryLabel(const Json& offer) {
    const Json& route = extraRoute(offer);
    const QDate day = QDate::fromString(qText(readText(route, "delivery_date")), Qt::ISODate);
    if (!day.isValid()) return std::nullopt;
    QString label = korvelan::tr("Fecha de descarga: {0}", {UiStrings::fullDate(day)});
    const Json* time = jsonMember(route, "delivery_time");
    if (time && !time->is_null()) label += QStringLiteral(" · ") + qText(jsonText(*time));
    return label;
}

QString extraDescription(const Json& offer) {
    const std::string type = readText(offer, "work_type");
    if (type == "viajes") {
        const Json* count = jsonMember(offer, "run_count");
        const std::int64_t runs = count ? jsonInt(*count).value_or(1) : 1;
        return UiStrings::format(QStringLiteral("{0} viajes"), {TrArg(static_cast<long long>(runs))});
    }
    if (type == "jornada") return korvelan::tr("Jornada extra");
    return korvelan::tr("Viaje extra");
}

QString extraHours(const Json& offer) {
    const Json* start = jsonMember(offer, "start_time");
    if (!start || start->is_null()) return korvelan::tr("Horario por confirmar");
    return qText(jsonText(*start)) + QStringLiteral(" – ") + qText(readText(offer, "end_time"));
}

}  // namespace korvelan
