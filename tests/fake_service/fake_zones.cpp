// The demo company's automatic arrivals and exits: the same day of GPS events
// at the central facility (site, dock and waiting area), a parking and a
// customer, read for a place, a shift, a trip or a driver's day. Every list
// holds the five kinds, an arrival at a waiting area, a kind this client does
// not know and a row without plate.
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Minutes after 06:00 today, local time, as the service's UTC text.
std::string todayAt(int minutes) {
    const QDateTime at(QDate::currentDate(), QTime(6, 0).addSecs(minutes * 60));
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

Json zoneEvents(const std::string& plate) {
    const std::string site = "Almacén Central Villaverde";
    Json events = Json::array();
    const auto add = [&](const char* kind, Json fields, int minutes, bool withPlate = true) {
        fields["kind"] = kind;
        fields["occurred_at"] = todayAt(minutes);
        if (withPlate) fields["plate"] = plate;
        events.push_back(std::move(fields));
    };
    // Newest first, as the service lists them.
    add("arrival", {{"title", "Parking Legazpi"}, {"area_role", "waiting"}}, 395);
    add("zone_crossing", {{"label", "Glorieta de Legazpi"}}, 380);
    add("departure", {{"company_name", "Bebidas Latina"}, {"title", "Cliente Bebidas Latina"}}, 300, false);
    add("arrival", {{"company_name", "Bebidas Latina"}, {"title", "Cliente Bebidas Latina"}}, 255);
    add("site_exit", {{"company_name", site}, {"title", site + " · Salida"}}, 150);
    add("dock_exit", {{"title", site + " · Zona de carga"}, {"area_role", "dock"}}, 140);
    add("dock_enter", {{"title", site + " · Zona de carga"}, {"area_role", "dock"}}, 95);
    add("arrival", {{"title", site + " · Espera"}, {"area_role", "waiting"}}, 60);
    add("site_enter", {{"company_name", site}, {"label", "Resina 21"}}, 45);
    return events;
}

}  // namespace

void FakeKorvelanService::installZoneRoutes() {
    const auto reply = [](const char* plate) {
        return [plate](const RecordedRequest&, const RouteCaptures&, const QString&) {
            return FakeReply::json(zoneEvents(plate));
        };
    };
    addSessionRoute("GET", "/pins/{id}/zone-events", reply("4821 HJK"));
    addSessionRoute("GET", "/fleet/shifts/{id}/zone-events", reply("4821 HJK"));
    addSessionRoute("GET", "/trips/{id}/zone-events", reply("1234 KLM"));
    addSessionRoute("GET", "/members/{id}/zone-events", reply("1234 KLM"));
}

}  // namespace korvelan::testing
