// What the working-day pages read: a trip's schedule report with its PDF,
// and the trips a traffic member assigned, by day or on all dates. Built from
// the demo trips, relative to the machine's today, in UTC with "Z".
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_print.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Answers the schedule report, its PDF, the assigned-trip lists and the archive trips' stops and
// traces for a fake service. Both report routes go through scheduleReport, which the GET returns
// as JSON and the POST passes on to scheduleDocument and printPdf, so page and PDF show the same
// data. The lists grow in layers: today builds the demo items and history adds the archive to
// them. Moments are chosen in local time, sent in UTC and turned back to local time for printing
// and for filtering by day. The read counter is the state the two report routes share, and it
// decides when t-104's route is ready.
std::string zulu(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

// A local time `days` from today, written in UTC.
std::string localZ(int days, int hour, int minute = 0) {
    // The hour is fixed in local time and only then converted, so a page that shows local time
    // prints the same hour on a machine in any zone. The UTC text can carry another date:
    // localZ(0, 0, 25) at UTC+1 gives yesterday's date with 23:25:00Z. Compare days only after
    // converting back.
    return zulu(QDateTime(QDate::currentDate().addDays(days), QTime(hour, minute), Qt::LocalTime));
}

// Gives an empty text for a member without a vehicle here, the empty id included, so callers can
// use the result without a check. Several reports below spell these plates out by hand, so a plate
// changed here has to be changed there too.
std::string plateOf(const std::string& memberId) {
    if (memberId == "m-drv1") return "1234 KLM";
    if (memberId == "m-drv2") return "5678 BCD";
    if (memberId == "m-ctr") return "9012 FGH";
    return "";
}

// A road between two points with `count` points and a gentle bend.
Json road(double lat0, double lng0, double lat1, double lng1, int count, const std::string& start, bool timed) {
    // Point i lies at the fraction f = i / (count - 1) of the way, so f runs from 0 to 1. The bend
    // adds 0.05 * sin(9f) to the latitude alone: nothing at the start, but about 0.02 degrees at
    // the end, so the last point does not fall exactly on lat1. `start` affects the result only
    // when `timed` is set.
    Json points = Json::array();
    const QDateTime first = QDateTime::fromString(QString::fromStdString(start), Qt::ISODate);
    for (int i = 0; i < count; ++i) {
        // A single point would make the divisor zero, so it gets f = 0 and lands on the start.
        const double f = count > 1 ? double(i) / double(count - 1) : 0.0;
        Json p{{"lat", lat0 + (lat1 - lat0) * f + 0.05 * std::sin(f * 9)}, {"lng", lng0 + (lng1 - lng0) * f}};
        // Points are 30 seconds apart, so the count also sets how long the drive lasts: 420 points
        // from 06:20 end 419 * 30 = 12570 seconds later, at 09:49:30.
        if (timed) p["at"] = zulu(first.addSecs(i * 30));
        points.push_back(p);
    }
    return points;
}

// Held by a shared_ptr that the route handlers copy, so the counts outlive installWorkdayRoutes
// and the report and PDF handlers see the same ones.
struct WorkdayData {
    // Reads of each trip's report so far (the road route is pending at first).
    std::map<std::string, int> reads;
};

// The schedule report of a demo trip as the service builds it.
Json scheduleReport(const Json& trip, const std::string& driverName, int read) {
    // Builds a plain report that suits any trip, then lets the branch for a known id overwrite
    // parts of it; a trip without a branch returns the plain form. `read` is the number of earlier
    // reads, 0 for the first, and only t-104 looks at it.
    const std::string id = memberText(trip, "id");
    const std::string status = memberText(trip, "status");
    const std::string driver = memberText(trip, "assigned_member_id");
    // Decides the wording in statusText as well: a status outside these three that has no text of
    // its own there is worded as finished.
    const bool active = status == "in_progress" || status == "scheduled" || status == "paused";
    Json segment{{"reference", memberText(trip, "reference")},
                 {"driver_name", driverName},
                 {"plate", plateOf(driver)},
                 {"trailer_plate", memberText(trip, "trailer_plate")},
                 {"status", status},
                 {"origin", memberText(trip, "origin")},
                 {"destination", memberText(trip, "destination")},
                 {"scheduled_at", trip.value("scheduled_at", Json(nullptr))},
                 {"cancellation_reason", memberText(trip, "cancellation_reason")},
                 {"stops", trip.value("stops", Json::array())}};
    // The lists and the route are present even when empty, so a reader finds the same keys for
    // each trip. Keys that belong to one case, such as transport or trailer_location, are left out
    // here and added only in their branch.
    Json report{{"report_hash", "h-" + id + "-1"},
                {"reference", memberText(trip, "reference")},
                {"status", status},
                {"active", active},
                {"activity_kind", memberText(trip, "activity_kind")},
                {"segments", Json::array({segment})},
                {"deposits", Json::array()},
                {"site_visits", Json::array()},
                {"events", Json::array()},
                {"route",
                 {{"points", Json::array()},
                  {"black_stops", Json::array()},
                  {"road_points", Json::array()},
                  {"pending", false}}},
                {"map_vehicle",
                 {{"driver_name", driverName},
                  {"plate", plateOf(driver)},
                  {"trailer_plate", memberText(trip, "trailer_plate")}}}};

    if (id == "t-101") {
        // Under way: a long road route, two black stops, six records and a
        // visit of an hour and a half.
        report["route"]["points"] = road(41.65, -0.88, 39.47, -0.38, 420, localZ(0, 6, 20), true);
        // The same line drawn with more points and no times: only `points` says when the vehicle
        // was where.
        report["route"]["road_points"] = road(41.65, -0.88, 39.47, -0.38, 900, localZ(0, 6, 20), false);
        report["route"]["black_stops"] = Json::array(
            {{{"lat", 41.2}, {"lng", -0.78}, {"minutes", 35}}, {{"lat", 40.4}, {"lng", -0.6}, {"minutes", 48}}});
        // duration_seconds is written by hand and has to agree with the two times: 06:15 to 07:45
        // is 90 minutes, or 5400 seconds. The site_enter and site_exit events below repeat the
        // same two moments, so move them together.
        report["site_visits"] = Json::array({{{"company_name", "Harinas del Ebro"},
                                              {"entered_at", localZ(0, 6, 15)},
                                              {"exited_at", localZ(0, 7, 45)},
                                              {"duration_seconds", 5400}}});
        report["events"] = Json::array({
            {{"kind", "site_enter"}, {"title", "Harinas del Ebro"}, {"source", "gps_zone"}, {"at", localZ(0, 6, 15)}},
            {{"kind", "arrived_load"}, {"title", "Harinas del Ebro"}, {"source", "gps_zone"}, {"at", localZ(0, 6, 20)}},
            {{"kind", "dock_enter"}, {"title", "Muelle 4"}, {"source", "manual"}, {"at", localZ(0, 6, 40)}},
            {{"kind", "finish_load"}, {"title", "Harinas del Ebro"}, {"source", "manual"}, {"at", localZ(0, 7, 35)}},
            {{"kind", "site_exit"}, {"title", "Harinas del Ebro"}, {"source", "gps_zone"}, {"at", localZ(0, 7, 45)}},
            {{"kind", "departure"}, {"title", ""}, {"source", "gps_zone"}, {"at", localZ(0, 7, 50)}},
        });
    } else if (id == "t-106") {
        // Closed with two drivers, the trailer stored between them.
        Json first = segment;
        // Both parts start as copies of the common segment, so reference, status and trailer stay
        // equal and only stops, driver and plate differ. The first part keeps the assigned driver,
        // as does map_vehicle.
        Json second = segment;
        Json stops = trip.value("stops", Json::array());
        // at() throws when the index is missing, so this demo trip needs at least two stops: the
        // first goes to the first driver and the second to the other.
        first["stops"] = Json::array({stops.at(0)});
        second["stops"] = Json::array({stops.at(1)});
        second["driver_name"] = "Irina Popescu";
        second["plate"] = "5678 BCD";
        report["segments"] = Json::array({first, second});
        // The trailer waits from 09:30 to 11:10 yesterday, which falls between the arrival to load
        // at 07:55 and the completion at 13:00. Keep that order when changing any of these times.
        report["deposits"] = Json::array({{{"plate", memberText(trip, "trailer_plate")},
                                           {"parking_name", "Parking Norte"},
                                           {"stored_at", localZ(-1, 9, 30)},
                                           {"collected_at", localZ(-1, 11, 10)}}});
        report["events"] = Json::array({{{"kind", "arrived_load"},
                                         {"title", "Cereales Alto Aragón"},
                                         {"source", "gps_zone"},
                                         {"at", localZ(-1, 7, 55)}},
                                        {{"kind", "traffic_completed"},
                                         {"title", "Albarán entregado"},
                                         {"source", "manual"},
                                         {"at", localZ(-1, 13)}}});
        report["route"]["points"] = road(42.14, -0.41, 41.62, 0.62, 120, localZ(-1, 7, 50), true);
        report["route"]["road_points"] = road(42.14, -0.41, 41.62, 0.62, 240, localZ(-1, 7, 50), false);
    } else if (id == "t-203") {
        // A transport: its stages instead of the drivers' segments.
        report["transport"] = {{"reference", memberText(trip, "reference")},
                               {"stages", Json::array({
                                              {{"stage_kind", "load"},
                                               {"kind", "load"},
                                               {"business_name", "Aceites Sur"},
                                               {"place", "Getafe"},
                                               {"arrived_at", localZ(0, 5, 55)},
                                               {"started_at", localZ(0, 6, 10)},
                                               {"finished_at", localZ(0, 6, 50)},
                                               {"driver_name", driverName},
                                               {"plate", "5678 BCD"}},
                                              {{"stage_kind", "storage"},
                                               {"parking_name", "Parking Henares"},
                                               {"place", "Alcalá de Henares"},
                                               {"stored_at", localZ(0, 8)},
                                               {"collected_at", localZ(0, 10)}},
                                              {{"stage_kind", "unload"},
                                               {"kind", "unload"},
                                               {"business_name", "Puerto de Sevilla"},
                                               {"place", "Sevilla"},
                                               {"driver_name", "Andrés Molina Ruiz"},
                                               {"plate", "1234 KLM"}},
                                          })}};
        report["deposits"] = Json::array({{{"plate", "R-3004-JKL"}, {"parking_name", "Parking Henares"}}});
    } else if (id == "t-104") {
        // The road-matched route is prepared during the first two reads.
        const bool pending = read < 2;
        // Reads 0 and 1 are pending and the third request, read 2, brings road_points. The hash
        // changes from h-t-104-1 to h-t-104-2 at the same step, so a client that compares hashes
        // notices the new content.
        report["route"]["pending"] = pending;
        report["report_hash"] = "h-" + id + (pending ? "-1" : "-2");
        report["route"]["points"] = road(40.34, -1.11, 41.65, -0.88, 80, localZ(0, 0, 25), true);
        if (!pending) report["route"]["road_points"] = road(40.34, -1.11, 41.65, -0.88, 200, localZ(0, 0, 25), false);
    } else if (id == "t-105") {
        report["trailer_location"] = {{"plate", memberText(trip, "trailer_plate")},
                                      {"parking_name", "Harinas del Ebro"},
                                      {"parking_address", "Pol. Malpica, Zaragoza"},
                                      {"stored_at", localZ(0, 5, 50)},
                                      {"last_position", {{"lat", 41.66}, {"lng", -0.82}}}};
        report["events"] = Json::array(
            {{{"kind", "site_exit"}, {"title", "Parking Norte"}, {"source", "gps_zone"}, {"at", localZ(0, 5, 10)}}});
    }
    return report;
}

// "16/12/2026 07:35" in local time; empty for no time.
std::string localText(const Json& value) {
    // Null arrives here often, since callers pass an empty Json for a missing key. Both null and
    // text that is no valid date give an empty result, which scheduleDocument uses to leave out a
    // stop's time.
    if (!value.is_string()) return {};
    const QDateTime at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")).toStdString() : std::string();
}

// Other kinds pass through unchanged, so a new kind appears in the PDF under its raw name instead
// of vanishing.
std::string kindText(const std::string& kind) {
    if (kind == "load") return "Carga";
    if (kind == "unload") return "Descarga";
    return kind;
}

// The report's status as its page words it.
std::string statusText(const Json& report) {
    const std::string status = memberText(report, "status");
    const bool active = report.value("active", false) == true;
    // Has to come before the general cases, or a finished empty trailer movement would read
    // "Finalizado". A cancelled one is excluded and goes on to "Cancelado", and one still active
    // gets the usual wording.
    if (memberText(report, "activity_kind") == "empty_trailer_movement" && !active && status != "cancelled")
        return "Registrado en la jornada";
    if (status == "paused") return "En pausa";
    if (status == "cancelled") return "Cancelado";
    // A scheduled trip also counts as active, so this test must precede the last line, which would
    // call it "En curso". What is left depends on the flag alone: in_progress is active and gives
    // "En curso", closed is not and gives "Finalizado".
    if (status == "scheduled") return "Asignado";
    return active ? "En curso" : "Finalizado";
}

// The schedule report as its PDF prints it: the trip, each driver's part
// with its stops, then the records, deposits and visits on a page of their own.
PrintedDocument scheduleDocument(const Json& report) {
    PrintedDocument printed;
    printed.title = "Horario del viaje";
    printed.reference = memberText(report, "reference");
    const Json segments = report.value("segments", Json::array());
    // Origin, destination and scheduled time exist only inside the segments, so the trip's heading
    // takes them from the first one. The empty object stands in when there are no segments,
    // because front() must not be called on an empty array.
    const Json first = segments.empty() ? Json::object() : segments.front();
    printed.heading("Viaje")
        .line("Referencia", memberText(report, "reference"))
        .line("Estado", statusText(report))
        .line("Origen", memberText(first, "origin"))
        .line("Destino", memberText(first, "destination"))
        .line("Programado", localText(first.value("scheduled_at", Json())));
    int number = 1;
    for (const Json& segment : segments) {
        printed.heading("Tramo " + std::to_string(number++) + " · " + memberText(segment, "driver_name"))
            .line("Matrícula", memberText(segment, "plate"))
            .line("Remolque", memberText(segment, "trailer_plate"));
        for (const Json& stop : segment.value("stops", Json::array())) {
            std::string value = memberText(stop, "business_name");
            if (!memberText(stop, "place").empty()) value += " · " + memberText(stop, "place");
            // Appends the times in the order of the visit and skips those the stop lacks. A stop
            // with just an appointment prints as "name · place · cita 16/12/2026 07:35".
            for (const auto& [key, caption] :
                 {std::pair{"appointment_at", "cita"}, std::pair{"arrived_at", "llegada"},
                  std::pair{"started_at", "entrada"}, std::pair{"finished_at", "salida"}}) {
                const std::string at = localText(stop.value(key, Json()));
                if (!at.empty()) value += std::string(" · ") + caption + " " + at;
            }
            printed.line(kindText(memberText(stop, "kind")), value);
        }
    }
    printed.newPage().heading("Registros");
    const Json events = report.value("events", Json::array());
    if (events.empty()) printed.text("Sin registros.");
    // The local time serves as the line's label and the raw kind follows the title in brackets, so
    // a record with an empty title, such as t-101's departure, can still be told apart.
    for (const Json& event : events)
        printed.line(localText(event.value("at", Json())),
                     memberText(event, "title") + " (" + memberText(event, "kind") + ")");
    printed.heading("Depósitos");
    const Json deposits = report.value("deposits", Json::array());
    if (deposits.empty()) printed.text("Sin depósitos.");
    for (const Json& deposit : deposits) {
        printed.line(memberText(deposit, "plate"), memberText(deposit, "parking_name") + " · " +
                                                       localText(deposit.value("stored_at", Json())) + " → " +
                                                       localText(deposit.value("collected_at", Json())));
    }
    printed.heading("Visitas");
    const Json visits = report.value("site_visits", Json::array());
    if (visits.empty()) printed.text("Sin visitas registradas.");
    for (const Json& visit : visits) {
        printed.line(memberText(visit, "company_name"), localText(visit.value("entered_at", Json())) + " → " +
                                                            localText(visit.value("exited_at", Json())));
    }
    return printed;
}

// An assigned trip of the archive that is not one of today's demo trips.
Json pastTrip(int n, const std::string& memberId, const std::string& status, std::string scheduled) {
    char id[16];
    // The "h-" prefix marks archive trips: installWorkdayRoutes picks them out by it to add their
    // stops and trace. Numbers are padded to three digits, so 7 becomes h-007.
    std::snprintf(id, sizeof id, "h-%03d", n);
    static const char* const kPlaces[][2] = {{"Zaragoza", "Valencia"}, {"Huesca", "Lleida"},  {"Madrid", "Toledo"},
                                             {"Teruel", "Castellón"},  {"Reus", "Tarragona"}, {"Murcia", "Alicante"}};
    // The remainder picks one of the six pairs, so n must not be negative: 7 gives index 1, Huesca
    // to Lleida. history picks statuses with the same remainder, so changing the size of either
    // table changes which places and statuses meet.
    const auto& places = kPlaces[n % 6];
    return Json{{"id", id},
                {"reference", "ARC-" + std::to_string(1000 + n)},
                {"status", status},
                {"scheduled_at", scheduled.empty() ? Json(nullptr) : Json(scheduled)},
                {"origin", places[0]},
                {"destination", places[1]},
                {"loading_at", scheduled.empty() ? Json(nullptr) : Json(scheduled)},
                {"unloading_at", nullptr},
                {"assigned_member_id", memberId.empty() ? Json(nullptr) : Json(memberId)},
                {"assignment_source", n % 5 == 0 ? "offer_accepted" : "direct"},
                {"assigned_driver_name", ""}};
}

}  // namespace

void FakeKorvelanService::installWorkdayRoutes() {
    auto data = std::make_shared<WorkdayData>();
    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    // Turns a failed lookup into an empty name, so a trip whose member is not found can still be
    // reported and listed.
    const auto nameOf = [this](const std::string& memberId) {
        try {
            return memberText(member(QString::fromStdString(memberId)), "full_name");
        } catch (const std::out_of_range&) {
            return std::string();
        }
    };
    // The pointer refers to an element of the service's own trips, so use it within the request
    // and do not keep it. Null means that no trip has this id.
    const auto findTrip = [this](const QString& id) -> const Json* {
        for (const Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };

    addSessionRoute(
        "GET", "/trips/{id}/horario",
        [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
            const Json* t = findTrip(captures.value(QStringLiteral("id")));
            // A member who is neither traffic nor the assigned driver gets the same 404 as for a
            // trip that does not exist, so the answer does not reveal which it was.
            if (!t || !(isTraffic(memberId) || memberText(*t, "assigned_member_id") == memberId.toStdString())) {
                return refusal(404, "Viaje no encontrado.");
            }
            const std::string id = memberText(*t, "id");
            // The old value is passed on and then raised by one, so the first read counts as 0. It
            // comes after the refusal, so refused requests do not bring t-104's route any nearer.
            const int read = data->reads[id]++;
            return FakeReply::json(scheduleReport(*t, nameOf(memberText(*t, "assigned_member_id")), read));
        });
    addSessionRoute("POST", "/trips/{id}/horario/pdf",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        const Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t) return refusal(404, "Viaje no encontrado.");
                        const MultipartPart* hash = request.part("report_hash");
                        if (!hash || hash->body.isEmpty()) return refusal(422, "Revisa los datos del formulario.");
                        const std::string id = memberText(*t, "id");
                        // At least 2 is passed as the read number, so t-104 is built in its
                        // finished form even if its page was never opened. Printing does not raise
                        // the counter, so the page still goes through its pending reads
                        // afterwards.
                        const Json report = scheduleReport(*t, nameOf(memberText(*t, "assigned_member_id")),
                                                           std::max(2, data->reads[id]));
                        return FakeReply::raw(200, printPdf(scheduleDocument(report)), "application/pdf");
                    });

    // The traffic member's assignments: today's demo trips with every taker
    // and state, the trips the member planned, and a history of about forty
    // trips over sixty days.
    const auto today = [=, this](const QString& me) {
        Json items = Json::array();
        // Adds a copy of a demo trip without its stops, so the changes never reach the service's
        // own record. An id that is not found is skipped, and pending_parking exists only where a
        // parking is given.
        const auto add = [&](const char* id, const char* source, const char* parking = nullptr) {
            const Json* t = findTrip(QString::fromLatin1(id));
            if (!t) return;
            Json item = *t;
            item.erase("stops");
            item["assignment_source"] = source;
            item["assigned_driver_name"] = nameOf(memberText(*t, "assigned_member_id"));
            if (parking) item["pending_parking"] = parking;
            items.push_back(item);
        };
        add("t-101", "direct");
        add("t-102", "direct");
        add("t-103", "direct");
        add("t-104", "direct");
        add("t-202", "direct");
        add("t-204", "direct", "Parking Henares");
        add("t-301", "offer_accepted");
        add("t-302", "offer_returned");
        // Copies the second item, which is t-102 when the first two trips are found. The list then
        // holds that id twice, the second time under another reference and with no
        // assigned_driver_name key at all, which differs from an empty name.
        Json unnamed = items.empty() ? Json::object() : items.at(1);
        if (!items.empty()) {
            unnamed["id"] = "t-102";
            unnamed.erase("assigned_driver_name");
            unnamed["reference"] = "PED-1002-B";
            items.push_back(unnamed);
        }
        for (const Json& t : trips()) {
            if (memberText(t, "planned_by") != me.toStdString()) continue;
            Json item = t;
            item.erase("stops");
            item["assignment_source"] = "direct";
            item["assigned_driver_name"] = nameOf(memberText(t, "assigned_member_id"));
            items.push_back(item);
        }
        return items;
    };
    const auto history = [=](const QString& me) {
        Json items = today(me);
        const char* const kStatuses[] = {"closed", "closed", "open", "cancelled", "closed", "transferred"};
        const char* const kMembers[] = {"m-drv1", "m-drv2", "m-ctr"};
        for (int n = 1; n <= 32; ++n) {
            // Multiplying before dividing spreads the 32 trips over the whole span: n = 1 gives 60
            // / 32 = 1 day ago, n = 8 gives 15 and n = 32 gives 60. Dividing first would give 1
            // each time and end at 32 days. The hour runs from 6 to 15.
            const int days = -(n * 60 / 32);
            items.push_back(pastTrip(n, kMembers[n % 3], kStatuses[n % 6], localZ(days, 6 + n % 10)));
        }
        // Special cases follow the regular ones: a trip tomorrow with nobody assigned, one in the
        // depot, and one with no scheduled time.
        items.push_back(pastTrip(33, "", "scheduled", localZ(1, 9)));
        items.push_back(pastTrip(34, "m-drv2", "in_depot", localZ(-2, 8)));
        items.push_back(pastTrip(35, "m-drv1", "closed", ""));
        // Fixed at 23:30 in UTC, unlike the others, so that its local day can differ from the day
        // in its text: at UTC+1 it is 00:30 on the following day.
        Json late = pastTrip(36, "m-drv1", "closed",
                             zulu(QDateTime(QDate::currentDate().addDays(-3), QTime(23, 30), QTimeZone::utc())));
        items.push_back(late);
        items.push_back(pastTrip(37, "m-drv1", "closed", localZ(-4, 7)));
        return items;
    };
    addSessionRoute("GET", "/traffic/my-assigned-trips",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        if (!isTraffic(memberId)) return refusal(403, "No tienes permiso para esta acción.");
                        // Only the exact text "true" selects the full history; otherwise the day
                        // filter applies, and it works on today's list alone, so archive trips are
                        // not found by day.
                        if (request.queryValue(QStringLiteral("all_dates")) == QLatin1String("true")) {
                            return FakeReply::json({{"items", history(memberId)}});
                        }
                        const QString day = request.queryValue(QStringLiteral("day")).value_or(QString());
                        Json items = Json::array();
                        for (const Json& item : today(memberId)) {
                            const QDateTime at = QDateTime::fromString(
                                QString::fromStdString(memberText(item, "scheduled_at")), Qt::ISODate);
                            // Compares local dates, since a trip at 00:25 local time may carry the
                            // previous date in UTC. Items without a valid time are left out, and a
                            // request without `day` gets an empty list because no date equals an
                            // empty text.
                            if (at.isValid() && at.toLocalTime().date().toString(Qt::ISODate) == day) {
                                items.push_back(item);
                            }
                        }
                        return FakeReply::json({{"items", items}});
                    });

    // The archive's past trips: their stops, and the recorded vehicle of the
    // finished ones (h-037's names another driver than the assigned one).
    for (const Json& item : history(QString())) {
        const std::string id = memberText(item, "id");
        if (id.rfind("h-", 0) != 0) continue;
        const QString base = QStringLiteral("/trips/") + QString::fromStdString(id);
        // The second stop lacks the dock, arrival and finish keys, while the first has finished_at
        // as null, so readers meet both forms of a missing value. h-037 has a dock made only of
        // spaces.
        const Json stops = Json::array({{{"id", id + "-1"},
                                         {"order", 1},
                                         {"kind", "load"},
                                         {"place", memberText(item, "origin")},
                                         {"business_name", "Cargas " + memberText(item, "origin")},
                                         {"dock", id == "h-037" ? "  " : "2"},
                                         {"appointment_at", item.value("scheduled_at", Json(nullptr))},
                                         {"arrived_at", item.value("scheduled_at", Json(nullptr))},
                                         {"finished_at", nullptr}},
                                        {{"id", id + "-2"},
                                         {"order", 2},
                                         {"kind", "unload"},
                                         {"place", memberText(item, "destination")},
                                         {"business_name", ""},
                                         {"appointment_at", nullptr}}});
        addSessionRoute(
            "GET", base + QStringLiteral("/stops"),
            [stops](const RecordedRequest&, const RouteCaptures&, const QString&) { return FakeReply::json(stops); });
        const std::string driver = memberText(item, "assigned_member_id");
        // Each handler holds its own copy of these values, so a trace keeps naming this driver
        // whatever happens to the trip later. The trace has a vehicle but no points.
        const Json vehicle = id == "h-037" ? Json{{"driver_name", "Irina Popescu"}, {"plate", "5678 BCD"}}
                                           : Json{{"driver_name", nameOf(driver)}, {"plate", plateOf(driver)}};
        addSessionRoute("GET", base + QStringLiteral("/gps-trace"),
                        [vehicle](const RecordedRequest&, const RouteCaptures&, const QString&) {
                            return FakeReply::json({{"points", Json::array()}, {"vehicle", vehicle}});
                        });
    }
}

}  // namespace korvelan::testing
