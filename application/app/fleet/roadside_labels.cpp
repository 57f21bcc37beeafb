/*
 * Turns a roadside trailer's JSON record, and the refusals the service gives about it, into the
 * texts, values and links that the marker layer and the detail sheet show. The readers take the
 * record as received and keep no copy; a member that is absent or null becomes an empty text or no
 * value. shownRecords() filters a reply first, so that the records the layer keeps have a
 * position. The links build on one another: shareLink() carries shareText(), which ends with
 * mapLink().
 */
#include "application/app/fleet/roadside_labels.h"

#include <array>
#include <chrono>
#include <cmath>

#include "application/api/api_path.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"

namespace korvelan::fleet {

namespace {

// The Spanish texts, by index; their rows in the text tables hold the other
// languages.
const std::array<const char*, kRoadsideLabelCount> kSpanish = {
    "Remolque en la calle",
    "¿Seguro que quieres dejar el remolque en la calle?",
    "Se guardará este punto GPS. Las descargas pendientes continuarán con quien recoja el remolque.",
    "Espera una posición GPS reciente y precisa.",
    "Remolques en el mapa",
    "Compartir ubicación",
    "Copiar enlace",
    "Enlace copiado",
    "Cargada",
    "Vacía",
    "Dejado por",
    "Cómo llegar · Google Maps",
    "Precisión GPS",
    "No hay remolques en la calle.",
    "No se pudo actualizar. Reintenta.",
    "La posición ha cambiado. Actualiza y confirma de nuevo.",
    "Acércate al remolque para confirmar la recogida por GPS.",
};

// The service's longer refusal of a drop without a good GPS fix.
const QString kWaitForGpsDrop =
    QStringLiteral("Espera una posición GPS reciente y precisa para dejar el remolque en la calle.");

// Returned by reference so that the test setter writes the same object messagingService() reads;
// no value means the built-in address.
std::optional<QUrl>& messagingOverride() {
    static std::optional<QUrl> address;
    return address;
}

// An absent key and a JSON null both give an empty text, so callers can join the result without a
// check of their own.
QString member(const Json& record, std::string_view key) {
    const Json* value = jsonMember(record, key);
    if (!value || value->is_null()) return {};
    return qText(jsonText(*value));
}

}  // namespace

// The Spanish text is itself the lookup key, so an entry reworded here must be reworded in the
// text tables too. The language is read on each call: a text kept by a caller stays in the old
// language after a switch. The range check comes before the cast, where -1 would turn into a huge
// index.
QString roadsideLabel(int index) {
    if (index < 0 || index >= kRoadsideLabelCount) return {};
    return UiStrings::lookup(UiStrings::normalize(UiStrings::currentLanguage()),
                             QString::fromUtf8(kSpanish[static_cast<std::size_t>(index)]));
}

QString roadsideLabel(Roadside index) { return roadsideLabel(static_cast<int>(index)); }

// Recognises a refusal by its Spanish wording anywhere in the message, whatever the UI language,
// and answers with the same text in the UI language.
QString roadsideError(const std::exception& error) {
    const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error);
    const QString message = apiError ? apiError->message() : QString::fromUtf8(error.what());
    for (const Roadside index : {Roadside::WaitForGps, Roadside::PositionChanged, Roadside::ComeCloser}) {
        const QString spanish = QString::fromUtf8(kSpanish[static_cast<std::size_t>(index)]);
        // The longer refusal needs its own test: it goes on with " para dejar" where the short
        // text has its full stop, so it does not contain the short one.
        if (message.contains(spanish) || (index == Roadside::WaitForGps && message.contains(kWaitForGpsDrop))) {
            return roadsideLabel(index);
        }
    }
    if (apiError) return apiErrorText(*apiError);
    return UiStrings::serverError(message);
}

namespace roadside {

QString markerKey(const Json& record) { return QStringLiteral("roadside-") + qText(readId(record, "id")); }
QString plate(const Json& record) { return member(record, "trailer_plate"); }
// Needs the exact string "loaded"; an absent, null or differently written source counts as not
// loaded, and loadText() then gives the empty label.
bool loaded(const Json& record) {
    const Json* source = jsonMember(record, "source");
    return source && source->is_string() && *source == "loaded";
}
QString loadText(const Json& record) { return roadsideLabel(loaded(record) ? Roadside::Loaded : Roadside::Empty); }
QString driverName(const Json& record) { return member(record, "driver_name"); }

std::optional<LatLng> position(const Json& record) {
    const std::optional<records::Coordinate> at = records::coordinate(record);
    if (!at) return std::nullopt;
    return LatLng{at->lat, at->lng};
}

// The result is in local time, which the sheet prints as it stands; parts below a millisecond are
// cut off.
std::optional<QDateTime> droppedAt(const Json& record) {
    const std::optional<ServiceTime> at = records::readTime(record, "dropped_at");
    if (!at) return std::nullopt;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
}

// A number sent as text gives no value, and the sheet then leaves the line out. The finite check
// matters to the sheet, which rounds the result to an integer.
std::optional<double> accuracy(const Json& record) {
    const Json* value = jsonMember(record, "accuracy_m");
    if (!value || !value->is_number()) return std::nullopt;
    const double metres = value->get<double>();
    if (!std::isfinite(metres)) return std::nullopt;
    return metres;
}

QString positionText(const Json& record) {
    return member(record, "lat") + QStringLiteral(", ") + member(record, "lng");
}

// A reply that is not an array gives an empty list, not an error. The order of the reply is kept.
Json shownRecords(const Json& reply) {
    Json shown = Json::array();
    if (!reply.is_array()) return shown;
    for (const Json& element : reply) {
        // A trailer without a position cannot be placed, listed with a
        // direction or shared; it is left out rather than put at 0, 0.
        if (element.is_object() && position(element)) shown.push_back(element);
    }
    return shown;
}

// Uses the coordinates' received text, so the link has the same digits as the sheet: lat 40.4 and
// lng -3.7 give 40.4,-3.7 before encoding. The value is already encoded when setQuery() gets it,
// hence the strict mode.
QUrl mapLink(const Json& record, bool directions) {
    const QString at = member(record, "lat") + u',' + member(record, "lng");
    QUrl url = AppConfiguration::directionsService();
    if (directions) {
        url.setPath(QStringLiteral("/maps/dir/"));
        url.setQuery(QStringLiteral("api=1&destination=") + queryComponent(at), QUrl::StrictMode);
    } else {
        url.setPath(QStringLiteral("/maps/search/"));
        url.setQuery(QStringLiteral("api=1&query=") + queryComponent(at), QUrl::StrictMode);
    }
    return url;
}

QString shareText(const Json& record) {
    return QStringLiteral("Korvelan · ") + plate(record) + u'\n' + mapLink(record).toString(QUrl::FullyEncoded);
}

// The share text is encoded as a whole, although the map link inside it is encoded already.
// Otherwise the & in that link would end the text parameter early and cut off the position.
QUrl shareLink(const Json& record) {
    QUrl url = messagingService();
    url.setPath(QStringLiteral("/"));
    url.setQuery(QStringLiteral("text=") + queryComponent(shareText(record)), QUrl::StrictMode);
    return url;
}

QUrl messagingService() {
    if (messagingOverride()) return *messagingOverride();
    return QUrl(QStringLiteral("https://wa.me"));
}

// Passing no value brings the built-in address back.
void setMessagingServiceForTesting(const std::optional<QUrl>& address) { messagingOverride() = address; }

}  // namespace roadside

}  // namespace korvelan::fleet
