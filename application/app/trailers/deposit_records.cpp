/*
 * Turns a deposit record into display texts, grouping keys and yes-or-no answers. Nearly
 * everything goes through the two key readers, text and has, which make a missing key and a null
 * value look the same, so callers need no checks of their own. The functions keep no state; only
 * DepositQuery holds something, a search text prepared once and then tested against many rows.
 */
#include "application/app/trailers/deposit_records.h"

#include <ctime>

#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/records/record_values.h"

namespace korvelan {

namespace deposit_row {

// Absent and empty text cannot be told apart here; use has where the difference matters.
QString text(const Json& row, std::string_view key) {
    return QString::fromStdString(records::readOptionalText(row, key).value_or(std::string()));
}

bool has(const Json& row, std::string_view key) {
    const Json* value = jsonMember(row, key);
    return value && !value->is_null();
}

bool isEmptyLoad(const Json& row) { return text(row, "load_state") == QLatin1String("empty"); }

}  // namespace deposit_row

using deposit_row::has;
using deposit_row::text;

namespace {

// Pads with a leading zero: 7 becomes "07", and 12 stays "12".
QString twoDigit(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

bool storedOrOnTheWay(const QString& state) {
    return state == QLatin1String("en_route") || state == QLatin1String("stored");
}

}  // namespace

// Anything that cannot become a local time, be it a null pointer, a JSON null, unreadable text or
// a failed conversion, ends in the same "Pendiente", so the result is never empty.
QString depositTime(const Json* value) {
    const QString written = value && !value->is_null() ? QString::fromStdString(jsonText(*value)) : QString();
    const std::optional<ServiceTime> time = parseServiceTime(written);
    if (!time) return korvelan::tr("Pendiente");
    // Rounds down instead of towards zero, so fractions of a second before 1970 also fall in the
    // right second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!localtime_r(&whole, &fields)) return korvelan::tr("Pendiente");
    // tm_mon counts from 0 and tm_year from 1900: fields 4 and 124 are written as 05 and 2024.
    return twoDigit(fields.tm_mday) + QLatin1Char('/') + twoDigit(fields.tm_mon + 1) + QLatin1Char('/') +
           QString::number(fields.tm_year + 1900) + QStringLiteral(" · ") + twoDigit(fields.tm_hour) +
           QLatin1Char(':') + twoDigit(fields.tm_min);
}

// An assigned member without a driver name still gets the assigned text, with "Conductor" in place
// of the name.
std::optional<QString> depotPickupLabel(const Json& deposit) {
    if (text(deposit, "state") != QLatin1String("stored")) return std::nullopt;
    if (!has(deposit, "assigned_member_id")) return korvelan::tr("Recogida sin asignar");
    const QString name =
        has(deposit, "assigned_driver_name") ? text(deposit, "assigned_driver_name") : korvelan::tr("Conductor");
    return korvelan::tr("Asignado a: {0} · pendiente de recogida", {name});
}

bool tripInDeposit(const Json* trip) {
    if (!trip) return false;
    const Json* deposit = jsonMember(*trip, "deposit");
    return deposit && deposit->is_object() && storedOrOnTheWay(text(*deposit, "state"));
}

bool driverSegmentDeposited(const Json& trip) {
    if (text(trip, "status") != QLatin1String("transferred")) return false;
    const Json* deposit = jsonMember(trip, "deposit");
    if (!deposit || !deposit->is_object()) return false;
    // Both ids must be present before they are compared: two missing ones would both read as empty
    // text and count as equal. A deposit that names another trip does not count.
    if (!has(*deposit, "trip_id") || !has(trip, "id") || text(*deposit, "trip_id") != text(trip, "id")) return false;
    return has(*deposit, "stored_at") && !records::isTrue(*deposit, "manual_registration");
}

// Prefers the storage key, then the parking's id. Rows with neither are grouped by name and
// address regardless of case: "Norte" at "Calle 1" gives "norte|calle 1".
QString depositParkingKey(const Json& row) {
    if (has(row, "storage_key")) return text(row, "storage_key");
    if (has(row, "parking_pin_id")) return text(row, "parking_pin_id");
    return (text(row, "parking_name") + QLatin1Char('|') + text(row, "parking_address")).toLower().trimmed();
}

QString depositParkingName(const Json& row) {
    if (text(row, "storage_kind") == QLatin1String("dock")) {
        return korvelan::tr("Muelles {0}", {has(row, "dock_company_name") ? text(row, "dock_company_name")
                                                                          : text(row, "parking_name")});
    }
    return text(row, "parking_name");
}

QString depositStoredLabel(const Json& row) {
    const Json* correction = jsonMember(row, "location_correction");
    // Without a declared arrival time, all that is known is when the correction was recorded, so
    // the label says that instead of "Desde".
    if (correction && correction->is_object() && !has(*correction, "declared_stored_at")) {
        return korvelan::tr("Registrado por tráfico: {0}", {depositTime(jsonMember(*correction, "recorded_at"))});
    }
    const Json* since = has(row, "stored_at") ? jsonMember(row, "stored_at") : jsonMember(row, "started_at");
    return korvelan::tr("Desde {0}", {depositTime(since)});
}

// The loop reads the lower-cased text, so testing a-z is enough: "R 55-12" gives wanted "r 55-12"
// and compact "r5512".
DepositQuery::DepositQuery(const QString& query) : wanted(query.trimmed().toLower()) {
    for (const QChar c : wanted) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            compact += c;
    }
}

bool DepositQuery::matches(const Json& row) const {
    if (wanted.isEmpty()) return true;
    const QString plate = text(row, "trailer_plate");
    // The spaces keep the end of one field from running into the start of the next.
    const QString joined = (plate + QLatin1Char(' ') + text(row, "parking_name") + QLatin1Char(' ') +
                            text(row, "trip_reference") + QLatin1Char(' ') + text(row, "assigned_driver_name"))
                               .toLower();
    if (joined.contains(wanted)) return true;
    // A query of punctuation alone, such as "--", leaves compact empty. Every string contains an
    // empty one, so without this return each row would match.
    if (compact.isEmpty()) return false;
    QString compactPlate;
    compactPlate.reserve(plate.size());
    for (const QChar c : plate) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            compactPlate += c.toLower();
    }
    return compactPlate.contains(compact);
}

bool depositMatches(const Json& row, const QString& query) { return DepositQuery(query).matches(row); }

// Every state not named here, an unknown one included, reads as a cancelled transfer.
QString depositHeadline(const std::string& state) {
    if (state == "stored") return korvelan::tr("Remolque en depósito");
    if (state == "en_route") return korvelan::tr("Traslado a depósito");
    if (state == "collected") return korvelan::tr("Remolque retirado");
    if (state == "inventory_empty") return korvelan::tr("Remolque registrado vacío");
    if (state == "inventory_out") return korvelan::tr("Retirado del inventario");
    return korvelan::tr("Traslado cancelado");
}

// Loaded and Assigned split the stored, non-empty rows between them: a member id or a true
// "assigned" flag puts a row in the second. Only All looks at the source, so it is not simply the
// sum of the other sections.
bool depositInSection(const Json& row, DepositSection section) {
    const QString state = text(row, "state");
    const bool empty = deposit_row::isEmptyLoad(row);
    const bool assigned = has(row, "assigned_member_id") || records::isTrue(row, "assigned");
    switch (section) {
    case DepositSection::All:
        return text(row, "source") != QLatin1String("parking_site");
    case DepositSection::Available:
        return empty && state == QLatin1String("available");
    case DepositSection::Loaded:
        return !empty && state == QLatin1String("stored") && !assigned;
    case DepositSection::Assigned:
        return !empty && state == QLatin1String("stored") && assigned;
    case DepositSection::Incoming:
        return state == QLatin1String("en_route") || state == QLatin1String("in_transit");
    }
    // Reached only by a value outside the enumeration, since each case returns.
    return false;
}

QString depositSectionLabel(DepositSection section) {
    switch (section) {
    case DepositSection::All:
        return korvelan::tr("Todos");
    case DepositSection::Available:
        return korvelan::tr("Disponibles · vacíos");
    case DepositSection::Loaded:
        return korvelan::tr("Cargados");
    case DepositSection::Assigned:
        return korvelan::tr("Asignados");
    case DepositSection::Incoming:
        return korvelan::tr("En traslado");
    }
    return {};
}

}  // namespace korvelan
