// The demo company's places: about thirty around Madrid (warehouses and
// customers, parkings, two areas of a facility), read as the fleet map reads
// them: within a box of the map's area, by a search text, all at once, or one
// by its id.
#include <QStringList>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

struct DemoPin {
    const char* title;
    const char* address;
    double lat;
    double lng;
    const char* kind;
    int visited;  // 1 true, 0 false, -1 not sent
};

const DemoPin kDemoPins[] = {
    {"Almacén Central Coslada", "Calle Rumanía 1, 28821 Coslada", 40.4280, -3.5510, "warehouse", 1},
    {"Mercamadrid Nave 14", "Avenida de Madrid s/n, 28053 Madrid", 40.3660, -3.6590, "warehouse", 1},
    {"Logística Las Mercedes", "Calle Campezo 1, 28022 Madrid", 40.4405, -3.5850, "warehouse", 1},
    {"Frutas Vallecas", "Calle de Embajadores 320, 28053 Madrid", 40.3839, -3.6960, "warehouse", 0},
    {"Distribuciones Castellana", "Paseo de la Castellana 259, 28046 Madrid", 40.4771, -3.6880, "warehouse", -1},
    {"Cobo Calleja Bloque 7", "Calle Ferrocarril 7, 28947 Fuenlabrada", 40.2600, -3.7650, "warehouse", 1},
    {"Papelera Alcobendas", "Avenida de Europa 2, 28108 Alcobendas", 40.5350, -3.6380, "warehouse", 0},
    {"Bebidas Getafe", "Calle Diesel 4, 28906 Getafe", 40.3150, -3.7090, "warehouse", 1},
    {"Frío Leganés", "Calle Charles Darwin 12, 28914 Leganés", 40.3350, -3.7760, "warehouse", 0},
    {"Cementos San Fernando", "Avenida de Castilla 22, 28830 San Fernando de Henares", 40.4390, -3.5260, "warehouse",
     1},
    {"Muebles Alcorcón", "Calle Industrias 30, 28923 Alcorcón", 40.3420, -3.8170, "warehouse", -1},
    {"Plataforma Torrejón", "Calle Brújula 5, 28850 Torrejón de Ardoz", 40.4620, -3.4550, "warehouse", 1},
    {"Textil Móstoles", "Calle Puerto Cotos 3, 28938 Móstoles", 40.3190, -3.8640, "warehouse", 0},
    {"Carnes Pinto", "Calle Ebro 8, 28320 Pinto", 40.2420, -3.6960, "warehouse", 1},
    {"Envases Arganda", "Avenida de Valencia 40, 28500 Arganda del Rey", 40.3080, -3.4370, "warehouse", 0},
    {"Electrónica Tres Cantos", "Ronda de Valdecarrizo 41, 28760 Tres Cantos", 40.6020, -3.7010, "warehouse", 1},
    {"Farmacéutica Alcalá", "Calle Bari 10, 28806 Alcalá de Henares", 40.5010, -3.3390, "warehouse", -1},
    {"Vidrios Parla", "Calle Río Tajo 6, 28981 Parla", 40.2380, -3.7540, "warehouse", 0},
    {"Hospital Gregorio Marañón (muelle)", "Calle del Doctor Esquerdo 46, 28007 Madrid", 40.4185, -3.6720, "warehouse",
     1},
    {"Supermercados Aluche", "Calle de Illescas 100, 28024 Madrid", 40.3860, -3.7590, "warehouse", 0},
    {"Parking Coslada Norte", "Avenida de la Cañada 64, 28823 Coslada", 40.4330, -3.5420, "parking", 0},
    {"Parking Mercamadrid", "Calle Eje 6, 28053 Madrid", 40.3620, -3.6530, "parking", 1},
    {"Parking Getafe Sur", "Autovía A-4 km 14, 28906 Getafe", 40.2950, -3.6950, "parking", -1},
    {"Parking Alcobendas", "Calle de la Granja 3, 28108 Alcobendas", 40.5300, -3.6460, "parking", 1},
    {"Parking Fuenlabrada", "Calle Alcotán 2, 28947 Fuenlabrada", 40.2680, -3.7730, "parking", 0},
    {"Parking Torrejón", "Calle Hierro 9, 28850 Torrejón de Ardoz", 40.4570, -3.4650, "parking", 1},
    {"Parking San Sebastián de los Reyes", "Avenida Matapiñonera 20, 28703 San Sebastián de los Reyes", 40.5520,
     -3.6170, "parking", -1},
    {"Parking Villaverde", "Calle San Norberto 50, 28021 Madrid", 40.3470, -3.6990, "parking", 1},
};

Json demoPins() {
    Json pins = Json::array();
    int number = 1;
    for (const DemoPin& demo : kDemoPins) {
        Json pin = {{"id", "pin-" + std::to_string(number++)},
                    {"title", demo.title},
                    {"address", demo.address},
                    {"lat", demo.lat},
                    {"lng", demo.lng},
                    {"notes", ""},
                    {"kind", demo.kind},
                    {"automation_role", nullptr},
                    {"facility_pin_id", nullptr},
                    {"zone", nullptr},
                    {"has_photo", false},
                    {"can_edit", true},
                    {"can_edit_details", true},
                    {"can_automate", true}};
        if (demo.visited >= 0) pin["visited"] = demo.visited == 1;
        pins.push_back(pin);
    }
    // The central warehouse is a facility with a zone and two areas of its own.
    Json& facility = pins[0];
    facility["automation_role"] = "facility";
    facility["zone"] = Json::array({Json::array({40.4295, -3.5530}), Json::array({40.4295, -3.5490}),
                                    Json::array({40.4265, -3.5490}), Json::array({40.4265, -3.5530})});
    const Json facilityId = facility["id"];
    pins.push_back({{"id", "pin-dock-1"},
                    {"title", "Almacén Central Coslada · Zona de muelles"},
                    {"address", "Calle Rumanía 1, 28821 Coslada"},
                    {"lat", 40.4283},
                    {"lng", -3.5502},
                    {"kind", "warehouse"},
                    {"automation_role", "dock"},
                    {"facility_pin_id", facilityId},
                    {"zone", Json::array({Json::array({40.4287, -3.5507}), Json::array({40.4287, -3.5497}),
                                          Json::array({40.4279, -3.5497})})}});
    pins.push_back({{"id", "pin-wait-1"},
                    {"title", "Almacén Central Coslada · Parking"},
                    {"address", "Calle Rumanía 1, 28821 Coslada"},
                    {"lat", 40.4270},
                    {"lng", -3.5525},
                    {"kind", "warehouse"},
                    {"automation_role", "waiting"},
                    {"facility_pin_id", facilityId}});
    return pins;
}

std::optional<double> number(const RecordedRequest& request, const char* key) {
    const std::optional<QString> value = request.queryValue(QString::fromLatin1(key));
    if (!value) return std::nullopt;
    bool ok = false;
    const double parsed = value->toDouble(&ok);
    return ok ? std::optional<double>(parsed) : std::nullopt;
}

}  // namespace

void FakeKorvelanService::installPinRoutes() {
    auto pins = std::make_shared<Json>(demoPins());
    addSessionRoute("GET", "/pins", [pins](const RecordedRequest& request, const RouteCaptures&, const QString&) {
        Json found = Json::array();
        const auto minLat = number(request, "min_lat");
        const auto maxLat = number(request, "max_lat");
        const auto minLng = number(request, "min_lng");
        const auto maxLng = number(request, "max_lng");
        const std::optional<QString> search = request.queryValue(QStringLiteral("search"));
        for (const Json& pin : *pins) {
            const double lat = pin["lat"].get<double>();
            const double lng = pin["lng"].get<double>();
            if ((minLat && lat < *minLat) || (maxLat && lat > *maxLat) || (minLng && lng < *minLng) ||
                (maxLng && lng > *maxLng)) {
                continue;
            }
            if (search && !QString::fromStdString(pin["title"].get<std::string>())
                               .contains(search->trimmed(), Qt::CaseInsensitive)) {
                continue;
            }
            found.push_back(pin);
        }
        return FakeReply::json(found);
    });
    addSessionRoute("GET", "/pins/{id}", [pins](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
        for (const Json& pin : *pins) {
            if (pin["id"] == captures.value(QStringLiteral("id")).toStdString()) {
                return FakeReply::json(pin);
            }
        }
        return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
    });
}

}  // namespace korvelan::testing
