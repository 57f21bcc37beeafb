// The rules of the working-day pages without the service: the schedule
// report's texts and sections, the assignments panel's lines, and the
// archive's order, date filter, driver and fallback stops.
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>
#include <limits>

#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/transport_schedule_card.h"
#include "application/app/workdays/assigned_trips.h"
#include "application/app/workdays/schedule_report_body.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/i18n/ui_strings.h"
#include "tests/application/app/fleet/stand_in_base_maps.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Sets the interface language to Spanish before each test, because the expected texts are Spanish
// literals compared in full. The aliases below all name this one fixture, so the tests share its
// SetUp and still report under separate suite names. There is no TearDown, so the language stays
// set when a test ends.
class Spanish : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

using ScheduleTexts = Spanish;
using ScheduleBody = Spanish;
using AssignmentLines = Spanish;
using ArchiveRules = Spanish;

ScheduleBodyEnvironment plainMap() {
    ScheduleBodyEnvironment environment;
    environment.baseMap = [](PaleMapLayer::Callbacks callbacks) { return new PlainBaseMap(std::move(callbacks)); };
    return environment;
}

// Takes the report by value and returns the changed copy, so a caller that passes a variable keeps
// it untouched. The map test depends on this: it derives several variants from one report and
// later goes back to the original. The hash and the pending flag are the two inputs that decide
// whether the map is made anew, while the two points stay the same.
Json routed(Json report, const char* hash, bool pending) {
    report["report_hash"] = hash;
    report["route"] = {{"points", Json::array({{{"lat", 41.6}, {"lng", -0.9}}, {{"lat", 41.7}, {"lng", -0.8}}})},
                       {"pending", pending}};
    return report;
}

}  // namespace

TEST_F(ScheduleTexts, StatusLinesEventsAndDurations) {
    // The same status reads differently by kind of activity: "closed" is "Registrado en la
    // jornada" for an empty trailer movement and "Finalizado" for any other report. For an open
    // report the active flag must be a real boolean: the text "true" does not count, so that row
    // reads "Finalizado" and not "En curso".
    const std::pair<Json, const char*> statuses[] = {
        {{{"activity_kind", "empty_trailer_movement"}, {"status", "closed"}, {"active", false}},
         "Registrado en la jornada"},
        {{{"activity_kind", "empty_trailer_movement"}, {"status", "cancelled"}}, "Cancelado"},
        {{{"activity_kind", "empty_trailer_movement"}, {"status", "in_progress"}, {"active", true}}, "En curso"},
        {{{"status", "paused"}, {"active", true}}, "En pausa"},
        {{{"status", "scheduled"}}, "Asignado"},
        {{{"status", "open"}, {"active", true}}, "En curso"},
        {{{"status", "open"}, {"active", "true"}}, "Finalizado"},
        {{{"status", "closed"}}, "Finalizado"},
    };
    for (const auto& [report, line] : statuses) EXPECT_EQ(schedule::statusLine(report), QString::fromUtf8(line));

    // An event's line is the label of its kind, a separator and its title. A number as title is
    // written out as text, an unknown kind falls back to "Registro", and a missing title leaves
    // the separator with nothing after it.
    EXPECT_EQ(schedule::eventLabel({{"kind", "finish_unload"}, {"title", "Muelle 3"}}),
              QStringLiteral("Salida descarga · Muelle 3"));
    EXPECT_EQ(schedule::eventLabel({{"kind", "stop_removed"}, {"title", 7}}),
              QStringLiteral("Parada eliminada por tráfico · 7"));
    EXPECT_EQ(schedule::eventLabel({{"kind", "teleport"}}), QStringLiteral("Registro · "));

    // A stop with an arrival but no end has no duration to compute, so the text comes from the
    // status of the report around it. In a closed or cancelled report the end counts as not
    // recorded, and in one that still runs the stop is under way.
    const Json open = {{"arrived_at", "2026-03-02T08:00:00Z"}};
    EXPECT_EQ(schedule::stopDuration(open, {{"status", "closed"}}), QStringLiteral("Sin registro"));
    EXPECT_EQ(schedule::stopDuration(open, {{"status", "cancelled"}}), QStringLiteral("Sin registro"));
    EXPECT_EQ(schedule::stopDuration(open, {{"status", "in_progress"}}), QStringLiteral("En curso"));
    EXPECT_EQ(schedule::stopDuration(open, {{"status", "paused"}}), QStringLiteral("Pendiente"));
    // With both times present the status no longer decides: 08:00 to 09:25 is 85 minutes, shown as
    // 1 h 25 min although the report is closed.
    EXPECT_EQ(schedule::stopDuration({{"arrived_at", "2026-03-02T08:00:00Z"}, {"finished_at", "2026-03-02T09:25:00Z"}},
                                     {{"status", "closed"}}),
              QStringLiteral("1 h 25 min"));

    // Broken seconds are held like the other durations, never a crash.
    const std::pair<Json, const char*> visits[] = {
        {5400, "1 h 30 min"},
        {5459.9, "1 h 30 min"},
        {-20, "0 h 0 min"},
        {1e300, "16666 h 40 min"},
        {std::numeric_limits<double>::infinity(), "16666 h 40 min"},
        {std::nan(""), "0 h 0 min"},
    };
    // Seconds are cut down to whole minutes: 5459.9 s is just under 91 minutes and shows as 90,
    // which is 1 h 30 min. Negative values and NaN become zero. Huge values and infinity stop at
    // 16666 h 40 min, which is exactly 1,000,000 minutes, so no oversized number reaches an
    // integer conversion.
    for (const auto& [seconds, text] : visits) EXPECT_EQ(schedule::visitDuration(seconds), QString::fromUtf8(text));
    // Only numbers count as seconds. A text gives an empty result even when it holds digits, and
    // so does null. Empty differs from "0 h 0 min": it lets the caller leave the line out.
    EXPECT_TRUE(schedule::visitDuration("5400").isEmpty());
    EXPECT_TRUE(schedule::visitDuration(nullptr).isEmpty());
}

TEST_F(ScheduleBody, SegmentsStopsDepositsVisitsAndNotes) {
    ScheduleReportBody body(plainMap());
    // Good and malformed entries are mixed on purpose: a text among the stops and the number 7
    // among the segments. The body has to pass over both and still draw their neighbours.
    const Json report = {
        {"reference", "PED-9"},
        {"status", "in_progress"},
        {"active", true},
        {"segments", Json::array({{{"reference", "PED-9"},
                                   {"status", "in_progress"},
                                   {"stops", Json::array({{{"kind", "other"},
                                                           {"place", "Calle Mayor 1"},
                                                           {"arrived_at", "2026-03-02T08:00:00Z"},
                                                           {"started_at", "2026-03-02T08:10:00Z"},
                                                           {"finished_at", "2026-03-02T08:40:00Z"}},
                                                          "not a stop"})}},
                                  7})},
        {"deposits",
         Json::array({{{"plate", "R-1"}, {"parking_name", "Norte"}, {"stored_at", "2026-03-02T10:00:00Z"}}})},
        {"site_visits", Json::array({{{"company_name", "Harinas"}, {"duration_seconds", "90"}}})},
        {"events", Json::array({{{"kind", "arrival"}, {"source", "gps_zone"}, {"at", "2026-03-02T08:00:00Z"}}})},
    };
    body.setReport(report, QStringLiteral("t-9"));
    const QStringList texts = body.texts();
    // Compares whole texts, not parts of them, so each expected string below is the complete
    // content of one label, line breaks included. An extra line in a label makes the check fail.
    const auto has = [&](const char* text) { return texts.contains(QString::fromUtf8(text)); };
    EXPECT_TRUE(has("PED-9 · Sin conductor asignado"));
    EXPECT_TRUE(has("Camión: Sin matrícula\nRemolque: Sin matrícula"));
    // The kind "other" is titled as an unloading. The times of this stop give the three durations
    // checked next: arrival 09:00, start 09:10 and end 09:40 make 40 minutes in all, 10 of waiting
    // and 30 of work.
    EXPECT_TRUE(has("Descarga · Calle Mayor 1"));
    // Madrid is an hour ahead of UTC in March.
    EXPECT_TRUE(
        has("Llegada: 02/03 09:00\nEntrada: 02/03 09:10\nSalida: 02/03 09:40\nTiempo total en parada: 0 h 40 "
            "min\nEspera: 0 h 10 min\nDuración de la operación: 0 h 30 min"));
    // The deposit has a storing time but no leaving time, so the second line keeps its caption and
    // shows a dash.
    EXPECT_TRUE(has("Entrada: 02/03 11:00\nSalida: —"));
    EXPECT_TRUE(has("Entrada recinto · Harinas"));
    // The visit's duration is the text "90", for which visitDuration gives nothing, so the whole
    // line must be absent instead of showing a caption without a value.
    EXPECT_FALSE(
        std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("Tiempo en recinto"); }));
    EXPECT_TRUE(has("Llegada · \n02/03 09:00"));
    // The report has no route at all, which reads as "no points". The text about preparing the
    // route belongs to a route whose pending flag is set.
    EXPECT_TRUE(has("No hay puntos GPS registrados."));
    EXPECT_FALSE(has("Preparando la ruta por carretera…"));
    // Two entries went in and one segment came out: the number 7 leaves no empty card behind.
    EXPECT_EQ(body.findChildren<QWidget*>(QStringLiteral("schedule-segment")).size(), 1);
}

TEST_F(ScheduleBody, ATransportShowsItsStagesOnlyAndAMovementItsCard) {
    ScheduleReportBody body(plainMap());
    const Json segments = Json::array({{{"reference", "PED-1"}, {"stops", Json::array()}}});
    const Json deposits = Json::array({{{"plate", "R-1"}, {"parking_name", "Norte"}}});
    // Segments and deposits are both filled here, so their absence below shows that the transport
    // takes their place, and not that there was nothing to draw.
    body.setReport({{"transport", {{"reference", "PED-1"}, {"stages", Json::array()}}},
                    {"segments", segments},
                    {"deposits", deposits}},
                   QStringLiteral("t-1"));
    EXPECT_EQ(body.findChildren<TransportScheduleCard*>().size(), 1);
    EXPECT_TRUE(body.findChildren<QWidget*>(QStringLiteral("schedule-segment")).isEmpty());
    EXPECT_TRUE(body.findChildren<QWidget*>(QStringLiteral("schedule-deposit")).isEmpty());

    // A movement shows its card and, without a transport, its deposits.
    body.setReport({{"activity_kind", "empty_trailer_movement"},
                    {"status", "closed"},
                    {"segments", Json::array({{{"trailer_plate", "R-7"}, {"origin", "Parking Norte"}}})},
                    {"deposits", deposits}},
                   QStringLiteral("t-2"));
    // The same body now shows a second report. Counts are read straight after setReport, without
    // running the event loop, so old widgets must have left the body by then: a card merely queued
    // for deletion but still its child would be counted.
    ASSERT_EQ(body.findChildren<EmptyMovementCard*>().size(), 1);
    EXPECT_EQ(body.findChildren<QWidget*>(QStringLiteral("schedule-deposit")).size(), 1);
    EXPECT_TRUE(body.texts().contains(QStringLiteral("Remolque: R-7")));

    // A movement whose report has no segment: the card of its id and status.
    for (const Json& segmentList : {Json::array(), Json(nullptr), Json::array({1, "x"})}) {
        // An empty list, null and a list without a single object must all lead to the same card.
        // Each round also replaces the card of the round before, so a count of one proves that
        // they do not pile up.
        body.setReport(
            {{"activity_kind", "empty_trailer_movement"}, {"status", "cancelled"}, {"segments", segmentList}},
            QStringLiteral("t-3"));
        ASSERT_EQ(body.findChildren<EmptyMovementCard*>().size(), 1);
        EXPECT_TRUE(body.texts().contains(QStringLiteral("Cancelado")));
    }
}

TEST_F(ScheduleBody, TheMapStaysWhileTheHashAndThePendingFlagDo) {
    ScheduleReportBody body(plainMap());
    Json report = routed({{"reference", "PED-1"}, {"status", "in_progress"}, {"active", true}}, "h1", true);
    body.setReport(report, QStringLiteral("t-1"));
    // Kept only to compare addresses: once the body has replaced its map, this pointer must not be
    // followed.
    fleet::RecordedRouteMap* first = body.routeMap();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->height(), ScheduleReportBody::kMapHeight);
    EXPECT_TRUE(body.texts().contains(QStringLiteral("Preparando la ruta por carretera…")));

    // The report changes but its hash and pending flag do not, so the body must keep the very same
    // map object. The counter confirms that no other map was made and dropped in between.
    report["events"] = Json::array({{{"kind", "arrival"}}});
    body.setReport(report, QStringLiteral("t-1"));
    EXPECT_EQ(body.routeMap(), first);
    EXPECT_EQ(body.mapsMade(), 1);

    // The hash is still "h1" and only the pending flag turns false, which is enough for a new map.
    // The next call changes only the hash, which is enough as well.
    body.setReport(routed(report, "h1", false), QStringLiteral("t-1"));
    EXPECT_NE(body.routeMap(), first);
    EXPECT_EQ(body.mapsMade(), 2);
    body.setReport(routed(report, "h2", false), QStringLiteral("t-1"));
    EXPECT_EQ(body.mapsMade(), 3);

    // This is still the report with "h1", as the calls above worked on copies. Without a route the
    // map must go, even though the hash is one the body has seen before.
    report.erase("route");
    body.setReport(report, QStringLiteral("t-1"));
    EXPECT_EQ(body.routeMap(), nullptr);
    EXPECT_TRUE(body.texts().contains(QStringLiteral("No hay puntos GPS registrados.")));
}

TEST_F(AssignmentLines, TakerAndState) {
    // A parking place where the load waits outranks the status: the cancelled trip reads as
    // waiting to be unloaded there, while a null place counts as none. The words also differ from
    // those of the schedule report: "in_progress" is "Pendiente" here, not "En curso". Without a
    // driver's name the line starts with the separator.
    const std::pair<Json, const char*> lines[] = {
        {{{"assignment_source", "offer_accepted"}, {"assigned_driver_name", "Marc"}, {"status", "closed"}},
         "Oferta aceptada por Marc · Completado"},
        {{{"assignment_source", "offer_returned"}, {"assigned_driver_name", "Marc"}, {"status", "scheduled"}},
         "Oferta devuelta por Marc · Pendiente"},
        {{{"assigned_driver_name", "Irina"}, {"status", "cancelled"}, {"pending_parking", "Parking Henares"}},
         "Irina · Pendiente de descarga en Parking Henares"},
        {{{"assigned_driver_name", "Andrés"}, {"status", "in_progress"}}, "Andrés · Pendiente"},
        {{{"assigned_driver_name", "Andrés"}, {"status", "open"}}, "Andrés · Completado"},
        {{{"assigned_driver_name", "Andrés"}, {"status", "paused"}, {"pending_parking", nullptr}}, "Andrés · En pausa"},
        {{{"status", "cancelled"}}, " · Cancelado"},
    };
    for (const auto& [item, line] : lines) EXPECT_EQ(assignmentLine(item), QString::fromUtf8(line));
    EXPECT_EQ(assignedDayKey(QDate(2026, 3, 7)), QStringLiteral("2026-03-07"));
}

TEST_F(ArchiveRules, OrderFilterLabelsDriverAndFallbackStops) {
    const std::vector<Json> trips = {
        {{"id", "a"}, {"scheduled_at", "2026-03-01T08:00:00Z"}},
        {{"id", "b"}, {"scheduled_at", nullptr}},
        {{"id", "c"}, {"scheduled_at", "2026-03-03T23:30:00Z"}},
        {{"id", "d"}, {"scheduled_at", "2026-03-04T07:00:00Z"}},
        {{"id", "e"}, {"scheduled_at", "mañana"}},
    };
    // The shown list holds pointers to trips and not copies, so the trips must outlive it. The ids
    // are read in list order, which lets one comparison check both choice and order.
    const auto ids = [](const std::vector<const Json*>& shown) {
        QStringList out;
        for (const Json* trip : shown) out << qText(readId(*trip, "id"));
        return out;
    };
    // Newest first, with the missing time last. The unreadable "mañana" comes before every date,
    // as it does when the raw texts are compared in descending order, since "m" sorts after "2".
    EXPECT_EQ(ids(archiveShown(trips, std::nullopt)), QStringList({"e", "d", "c", "a", "b"}));
    // 23:30 UTC is half past midnight of the next day in Madrid.
    EXPECT_EQ(ids(archiveShown(trips, QDate(2026, 3, 4))), QStringList({"d", "c"}));
    // Trip c carries 2026-03-03 in its text but belongs to the 4th in local time, so the 3rd is
    // empty. Trips b and e have no readable date and turn up under neither day.
    EXPECT_TRUE(archiveShown(trips, QDate(2026, 3, 3)).empty());

    // An empty status reads like "in_depot", as "Pendiente". Note that "open" is "Completado"
    // while "closed" is "Cerrado", so the two must not be merged.
    const std::pair<const char*, const char*> labels[] = {
        {"scheduled", "Asignado"}, {"in_progress", "En curso"},
        {"open", "Completado"},    {"paused", "En pausa"},
        {"closed", "Cerrado"},     {"cancelled", "Cancelado"},
        {"in_depot", "Pendiente"}, {"transferred", "Transporte continuado"},
        {"", "Pendiente"},
    };
    for (const auto& [status, label] : labels) EXPECT_EQ(archiveStatusSource(status), QString::fromUtf8(label));

    const Json member = {{"id", "m1"}, {"full_name", "Andrés"}, {"plate", "1234"}};
    const Json assigned = {{"assigned_member_id", "m1"}};
    EXPECT_EQ(archiveDriverView(assigned, member, std::nullopt), member);
    const Json recorded = {{"driver_name", "Irina"}, {"plate", nullptr}};
    // The recorded driver wins field by field: the name comes from the record, while its null
    // plate leaves the member's 1234 in place.
    const Json view = archiveDriverView(assigned, member, recorded);
    EXPECT_EQ(readText(view, "full_name"), "Irina");
    EXPECT_EQ(readText(view, "plate"), "1234");
    // A trip without an assigned member gets an empty view, even though a member and a record are
    // both at hand.
    EXPECT_EQ(archiveDriverView(Json::object(), member, recorded), Json::object());

    // A trip without stops of its own gets two, made from its origin and destination. Its single
    // time goes to the first, and the second carries an explicit null instead of repeating a time
    // that nobody set for it.
    const Json stops = archiveFallbackStops(
        {{"origin", "Zaragoza"}, {"destination", "Valencia"}, {"scheduled_at", "2026-03-01T08:00:00Z"}});
    ASSERT_EQ(stops.size(), 2U);
    EXPECT_EQ(readText(stops[0], "kind"), "load");
    EXPECT_EQ(readText(stops[0], "appointment_at"), "2026-03-01T08:00:00Z");
    EXPECT_EQ(readText(stops[1], "place"), "Valencia");
    EXPECT_TRUE(stops[1]["appointment_at"].is_null());
}
