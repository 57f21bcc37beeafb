/*
 * Turns one loosely typed place record into typed values, and typed values back into JSON and
 * endpoint paths. The functions keep no state, so they can be called in whatever order suits. Some
 * rest on others: the parking test reads the kind, and an area is a place with a usable facility
 * id. The paths are layered in the same way, photo over action over single place, so the id is
 * encoded in one spot.
 */
#include "application/app/places/place_record.h"

#include "application/api/api_path.h"

namespace korvelan::places {

namespace {

QString text(const Json& pin, std::string_view key) { return qText(readText(pin, key)); }

}  // namespace

namespace pin {

std::string id(const Json& pin) { return readId(pin, "id"); }
QString title(const Json& pin) { return text(pin, "title"); }
QString address(const Json& pin) { return text(pin, "address"); }
QString notes(const Json& pin) { return text(pin, "notes"); }
std::optional<records::Coordinate> position(const Json& pin) { return records::coordinate(pin); }
std::string kind(const Json& pin) {
    const Json* value = jsonMember(pin, "kind");
    // Copied out as a new string, so the result stays valid after the record is gone.
    return value && value->is_string() ? value->get<std::string>() : std::string();
}
bool isParking(const Json& pin) { return kind(pin) == "parking"; }

AutomationStage automationStage(const Json& pin) {
    const Json* value = jsonMember(pin, "automation_role");
    if (!value || !value->is_string()) return AutomationStage::Simple;
    const std::string& stage = value->get_ref<const std::string&>();
    // The comparison is exact, also in letter case: "dock" gives Dock, while "Dock" falls through
    // to Simple.
    if (stage == "facility") return AutomationStage::Facility;
    if (stage == "waiting") return AutomationStage::Waiting;
    if (stage == "dock") return AutomationStage::Dock;
    if (stage == "exit") return AutomationStage::Exit;
    return AutomationStage::Simple;
}

std::optional<std::string> facilityId(const Json& pin) {
    const Json* value = jsonMember(pin, "facility_pin_id");
    if (!value || value->is_null()) return std::nullopt;
    std::string facility = jsonId(*value);
    // An id that comes out as empty text counts as no facility, so isArea() is false and the place
    // is treated as standing on its own.
    if (facility.empty()) return std::nullopt;
    return facility;
}
bool isArea(const Json& pin) { return facilityId(pin).has_value(); }

std::optional<std::vector<records::Coordinate>> zone(const Json& pin) {
    const Json* value = jsonMember(pin, "zone");
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<records::Coordinate> vertices;
    for (const Json& vertex : *value) {
        // [40.4, -3.7, 12] gives lat 40.4 and lng -3.7, the third element being ignored; [40.4]
        // and ["40.4", -3.7] are dropped while the other vertices stay. An empty array therefore
        // gives an empty list, which differs from no zone.
        if (!vertex.is_array() || vertex.size() < 2 || !vertex[0].is_number() || !vertex[1].is_number()) continue;
        vertices.push_back({vertex[0].get<double>(), vertex[1].get<double>()});
    }
    return vertices;
}

QStringList alternateNames(const Json& pin) {
    QStringList names;
    const Json* value = jsonMember(pin, "alternate_names");
    if (!value || !value->is_array()) return names;
    for (const Json& name : *value) {
        if (name.is_string()) names << qText(name.get<std::string>());
    }
    return names;
}

bool hasPhoto(const Json& pin) { return records::isTrue(pin, "has_photo"); }
std::optional<std::string> photoVersion(const Json& pin) { return records::readOptionalText(pin, "photo_version"); }
std::optional<bool> canEdit(const Json& pin) { return records::readOptionalBool(pin, "can_edit"); }
bool canEditDetails(const Json& pin) { return records::isTrue(pin, "can_edit_details"); }
bool canAutomate(const Json& pin) { return records::isTrue(pin, "can_automate"); }
std::optional<bool> visited(const Json& pin) { return records::readOptionalBool(pin, "visited"); }

}  // namespace pin

Json stageValue(AutomationStage stage) {
    switch (stage) {
    case AutomationStage::Simple:
        return nullptr;
    case AutomationStage::Facility:
        return "facility";
    case AutomationStage::Waiting:
        return "waiting";
    case AutomationStage::Dock:
        return "dock";
    case AutomationStage::Exit:
        return "exit";
    }
    // Reached only by a value outside the enumerators, which is then written like the plain zone.
    return nullptr;
}

Json zoneValue(const std::vector<records::Coordinate>& vertices) {
    Json zone = Json::array();
    // Latitude goes first, the order in which zone() reads the pair back.
    for (const records::Coordinate& vertex : vertices) zone.push_back(Json::array({vertex.lat, vertex.lng}));
    return zone;
}

QString pinsPath() { return QStringLiteral("/pins"); }
QString pinsSearchPath(const QString& text) { return QStringLiteral("/pins?search=") + queryComponent(text); }
QString pinPath(const std::string& id) { return QStringLiteral("/pins/") + pathSegment(id); }
// The action is appended as it stands, without encoding, so it has to be text that is already fit
// for a path.
QString pinActionPath(const std::string& id, const QString& action) { return pinPath(id) + u'/' + action; }
QString pinPhotoPath(const std::string& id, bool thumbnail) {
    // For id 7 this gives "/pins/7/photo?thumbnail=true", or "/pins/7/photo" for the full picture.
    return pinActionPath(id, QStringLiteral("photo")) + (thumbnail ? QStringLiteral("?thumbnail=true") : QString());
}

}  // namespace korvelan::places
