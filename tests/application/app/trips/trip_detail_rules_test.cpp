// What the trip detail page decides from a trip and its stops: times and
// durations, the step a driver records next and where, the copied lines,
// the timeline, the status line, the GPS card and the actions by viewer.
#include <gtest/gtest.h>

#include <QDateTime>
#include <ctime>

#include "application/app/trips/detail/trip_detail_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::trip_detail;

namespace {

// Pins what the expected strings depend on: the local zone and the interface language. The samples
// are UTC instants in March, when Madrid is one hour ahead, so 13:07Z has to read 14:07 whatever
// zone the machine runs in.
class TripDetailRules : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the line below overwrites it, so that TearDown can put the machine's own
        // value back.
        _previous = qgetenv("TZ");
        qputenv("TZ", "Europe/Madrid");
        // The C library takes its zone from TZ when tzset() runs. Changing the variable alone
        // could leave local times in the zone read earlier.
        tzset();
        // The tables below compare with literal Spanish text, so the language has to be set before
        // a test body runs.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    void TearDown() override {
        // The variable goes back first and tzset() follows, so tests that run later in this
        // process get the former zone again.
        qputenv("TZ", _previous);
        tzset();
    }

    // Dereferences the parse result without a check, so pass only text that parseServiceTime
    // accepts. Rows without a time must not come through here.
    static ServiceTime at(const char* text) { return *parseServiceTime(QString::fromLatin1(text)); }

private:
    QByteArray _previous;
};

// Builds a load stop without any times and lays the given fields over it. A field given as null
// stays in the stop as null, which is how the tests tell a null value from an absent key.
Json stopWith(Json fields) {
    Json s = {{"id", "s1"}, {"kind", "load"}, {"order", 1}};
    // stopWith({}) hands over a null Json rather than an empty object, and update() throws on
    // anything that is not an object. The check lets that call mean the plain default stop.
    if (fields.is_object()) s.update(fields);
    return s;
}

}  // namespace

// Below one hour the text has minutes alone and unpadded; from one hour on the minutes take two
// digits, so 65 minutes read "1 h 05 min". The 20:00 row lies after now and still gives ten hours:
// a recorded end is not cut at now.
TEST_F(TripDetailRules, DurationsCutClampAndPadTheMinutes) {
    const ServiceTime start = at("2024-03-05T10:00:00Z");
    const ServiceTime now = at("2024-03-05T12:00:00Z");
    const struct {
        std::optional<const char*> end;
        // Matters when the end is missing: the last row sets it, has an end, and still gets its 30
        // minutes.
        bool noRecords;
        const char* expected;
    } cases[] = {
        {"2024-03-05T10:59:59Z", false, "59 min"},      // 59.98 minutes cut toward zero
        {"2024-03-05T11:05:00Z", false, "1 h 05 min"},  //
        {"2024-03-05T20:00:00Z", false, "10 h 00 min"},
        {"2024-03-05T09:00:00Z", false, "0 min"},  // an end before the start
        {std::nullopt, false, "2 h 00 min"},       // a missing end runs until now
        {std::nullopt, true, "Sin registro"},      // … unless no more records come
        {"2024-03-05T10:30:00Z", true, "30 min"},
    };
    for (const auto& c : cases) {
        // A missing end has to reach duration() as an empty optional, because at() needs real text
        // to parse.
        const std::optional<ServiceTime> end = c.end ? std::optional(at(*c.end)) : std::nullopt;
        EXPECT_EQ(duration(start, end, c.noRecords, now), QString::fromUtf8(c.expected)) << c.end.value_or("none");
    }
}

TEST_F(TripDetailRules, StopTimesReadLocalOrAsSent) {
    // One field for each form a value can arrive in: a time, text that is no time, null and a
    // number. The key "missing" is left out on purpose and read below.
    const Json stop = {{"a", "2024-03-05T13:07:00Z"}, {"b", "mañana"}, {"c", nullptr}, {"d", 17}};
    EXPECT_EQ(stopTimeOf(stop, "a", false), QStringLiteral("05/03 14:07"));
    EXPECT_EQ(stopTimeOf(stop, "b", false), QStringLiteral("mañana"));
    // The last argument chooses the words for a value that is not there: false promises one later
    // with "Pendiente", true gives "Sin registro".
    EXPECT_EQ(stopTimeOf(stop, "c", false), QStringLiteral("Pendiente"));
    EXPECT_EQ(stopTimeOf(stop, "missing", true), QStringLiteral("Sin registro"));
    EXPECT_EQ(stopTimeOf(stop, "d", false), QStringLiteral("17"));
    EXPECT_EQ(timelineHour(&stop["a"]), QStringLiteral("14:07"));
    // The timeline column has room for an hour alone, so text that does not parse becomes a
    // placeholder here, while stopTimeOf shows the same text as sent.
    EXPECT_EQ(timelineHour(&stop["b"]), QStringLiteral("--:--"));
}

// The step follows from which times the stop already has: none gives Arrived, an arrival gives
// Start, arrival and start give Finish. The button joins that step with a noun taken from the
// kind. The reference RECOGIDA_REMOLQUE replaces the noun even on a load, and a null kind falls
// back to "parada".
TEST_F(TripDetailRules, NextStepAndItsButton) {
    // The same instant fills each time field, since the rows differ in which fields are present
    // and not in their values.
    const Json arrived = "2024-03-05T10:00:00Z";
    const struct {
        Json stop;
        StopAction action;
        const char* text;
    } cases[] = {
        {stopWith({}), StopAction::Arrived, "Llegada carga"},
        {stopWith({{"arrived_at", arrived}}), StopAction::Start, "Entrada carga"},
        {stopWith({{"kind", "unload"}, {"arrived_at", arrived}, {"started_at", arrived}}), StopAction::Finish,
         "Salida descarga"},
        {stopWith({{"arrived_at", arrived}, {"started_at", arrived}}), StopAction::Finish, "Salida carga"},
        {stopWith({{"kind", "other"}, {"reference", "RECOGIDA_REMOLQUE"}}), StopAction::Arrived,
         "Llegada recogida de remolque"},
        {stopWith({{"kind", "load"}, {"reference", "RECOGIDA_REMOLQUE"}, {"arrived_at", arrived}}), StopAction::Start,
         "Entrada recogida de remolque"},
        {stopWith({{"kind", nullptr}, {"arrived_at", arrived}, {"started_at", arrived}}), StopAction::Finish,
         "Salida parada"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextAction(c.stop), c.action) << c.stop.dump();
        EXPECT_EQ(stopActionText(c.stop, c.action), QString::fromUtf8(c.text)) << c.stop.dump();
    }
    // A finish time settles the stop by itself: this one has neither arrival nor start, and still
    // no step is offered for them.
    EXPECT_EQ(nextAction(stopWith({{"finished_at", arrived}})), StopAction::None);
}

TEST_F(TripDetailRules, OnlyTheDriverOfARunningTripSeesTheFirstUnfinishedStep) {
    const Json done = "2024-03-05T10:00:00Z";
    // Index 0 is finished, 1 is the first open stop and 2 waits behind it. The checks below that
    // use index 1 therefore fail or pass because of the trip, the viewer or the refusal, not
    // because of the stop order.
    const std::vector<Json> stops = {stopWith({{"arrived_at", done}, {"started_at", done}, {"finished_at", done}}),
                                     stopWith({{"id", "s2"}, {"kind", "unload"}}), stopWith({{"id", "s3"}})};
    const Json running = {{"status", "in_progress"}};
    EXPECT_FALSE(stopActionShown(running, stops, 0, false));  // finished
    EXPECT_TRUE(stopActionShown(running, stops, 1, false));
    EXPECT_FALSE(stopActionShown(running, stops, 2, false));        // an earlier stop is open
    EXPECT_FALSE(stopActionShown(running, stops, 1, true));         // traffic never
    EXPECT_TRUE(stopActionShown(Json::object(), stops, 1, false));  // no status: scheduled

    // Index 1 would get its button on a running trip, so the status alone hides it here.
    for (const char* status : {"closed", "cancelled", "open", "paused", "transferred"}) {
        EXPECT_FALSE(stopActionShown({{"status", status}}, stops, 1, false)) << status;
    }
    // The trip still counts as in progress, but a deposit in either of these states holds the step
    // back. Once the state is "collected" the button returns, as checked after the loop.
    for (const char* state : {"en_route", "stored"}) {
        const Json deposited = {{"status", "in_progress"}, {"deposit", {{"state", state}}}};
        EXPECT_FALSE(stopActionShown(deposited, stops, 1, false)) << state;
    }
    EXPECT_TRUE(stopActionShown({{"status", "in_progress"}, {"deposit", {{"state", "collected"}}}}, stops, 1, false));

    // A copy, so that the refusal does not leak into the shared stops.
    std::vector<Json> refused = stops;
    refused[1]["delivery_refusal"] = {{"active", true}};
    EXPECT_FALSE(stopActionShown(running, refused, 1, false));
    // The flag counts when it is the boolean true; the text "true" does not block the step.
    refused[1]["delivery_refusal"] = {{"active", "true"}};
    EXPECT_TRUE(stopActionShown(running, refused, 1, false));
}

TEST_F(TripDetailRules, RefusalNeedsAReachedUnfinishedStopOfARunningTrip) {
    const Json reached = stopWith({{"kind", "unload"}, {"arrived_at", "2024-03-05T10:00:00Z"}});
    EXPECT_TRUE(refusalAllowed({{"status", "in_progress"}}, reached));
    // A scheduled trip counts as running here, just as a trip without status does for the step
    // button.
    EXPECT_TRUE(refusalAllowed({{"status", "scheduled"}}, reached));
    EXPECT_FALSE(refusalAllowed({{"status", "paused"}}, reached));
    // The stored deposit outweighs the running status, as it does for the step button.
    EXPECT_FALSE(refusalAllowed({{"status", "in_progress"}, {"deposit", {{"state", "stored"}}}}, reached));
    // The same kind of stop without arrived_at: nothing can be refused before the driver has got
    // there.
    EXPECT_FALSE(refusalAllowed({{"status", "in_progress"}}, stopWith({{"kind", "unload"}})));
}

TEST_F(TripDetailRules, CopiedLines) {
    // A stop without business name, place or detections copies four lines.
    EXPECT_EQ(copyLines(stopWith({{"arrived_at", "2024-03-05T13:07:00Z"}}), false),
              QStringList({"Cita: Pendiente", "Llegada: 05/03 14:07", "Inicio: Pendiente", "Fin: Pendiente"}));
    // Three detections in three forms. site_enter has title and time. site_exit has a null time
    // and no title, and still gets a line, with nothing after the dot. dock_enter has a title but
    // no "at" key and gets no line.
    const Json full = stopWith({{"business_name", "Harinas del Ebro"},
                                {"place", "Pol. Malpica"},
                                {"gps_automation",
                                 {{"site_enter", {{"title", "Puerta 2"}, {"at", "2024-03-05T13:00:00Z"}}},
                                  {"site_exit", {{"at", nullptr}}},
                                  {"dock_enter", {{"title", "x"}}}}}});
    // The second argument is true, so the four stop times read "Sin registro" instead of
    // "Pendiente". Name and place come first and carry no label.
    EXPECT_EQ(copyLines(full, true),
              QStringList({"Harinas del Ebro", "Pol. Malpica", "Cita: Sin registro", "Llegada: Sin registro",
                           "Inicio: Sin registro", "Fin: Sin registro", "Entrada recinto · Puerta 2: 05/03 14:00",
                           "Salida recinto · : Sin registro"}));
}

TEST_F(TripDetailRules, TimelineOfLoadsAndUnloads) {
    const ServiceTime now = at("2024-03-05T12:00:00Z");
    // Given out of order; the "other" stop takes no part, not even in the
    // chain of "Duración trayecto".
    const std::vector<Json> stops = {
        stopWith({{"id", "u"},
                  {"kind", "unload"},
                  {"order", 3},
                  {"arrived_at", "2024-03-05T10:30:00Z"},
                  {"gps_automation", {{"dock_enter", {{"at", "2024-03-05T10:40:00Z"}}}}}}),
        stopWith({{"id", "o"},
                  {"kind", "other"},
                  {"order", 2},
                  {"arrived_at", "2024-03-05T09:00:00Z"},
                  {"finished_at", "2024-03-05T09:30:00Z"}}),
        stopWith({{"id", "l"},
                  {"order", 1},
                  {"arrived_at", "2024-03-05T07:00:00Z"},
                  {"started_at", "2024-03-05T07:20:00Z"},
                  {"finished_at", "2024-03-05T08:25:00Z"},
                  {"gps_automation",
                   {{"site_enter", {{"title", "Puerta"}, {"at", "2024-03-05T07:05:00Z"}}},
                    {"dock_exit", {{"at", "2024-03-05T08:20:00Z"}}},
                    {"site_exit", {{"title", "Salida"}, {"at", "2024-03-05T08:30:00Z"}}}}}}),
    };
    // The middle argument says that no more records will come; false lets an open operation run
    // until now.
    const auto lines = timeline(stops, false, now);
    // Has to be an ASSERT: the lines below dereference the optional, which is not allowed when it
    // is empty.
    ASSERT_TRUE(lines);
    // Worked through in UTC: the load waits from 07:00 to the start at 07:20, 20 min. Its
    // operation runs to the site exit at 08:30, 1 h 10 min, and not to finished_at at 08:25, which
    // gets no line. The journey goes from that exit to the unload's arrival at 10:30, 2 h;
    // counting from the "other" stop's finish at 09:30 would give 1 h. The unload has no
    // started_at, so its dock entry at 10:40 ends the wait and opens the operation.
    const std::vector<TimelineLine> expected = {
        {"08:00  Llegada carga", true},
        {"Espera carga: 20 min", false},
        {"08:05  Entrada recinto · Puerta", false},
        {"08:20  Entrada carga · Operación: 1 h 10 min", false},
        {"09:20  Salida muelle · GPS", false},
        {"09:30  Salida recinto · Salida", false},
        {"Duración trayecto: 2 h 00 min", false},
        {"11:30  Llegada descarga", true},
        {"Espera descarga: 10 min", false},
        {"11:40  Entrada muelle · GPS · Operación: 1 h 20 min", false},  // runs until now
    };
    EXPECT_EQ(*lines, expected);

    // Closed: a missing end no longer runs.
    const auto closed = timeline(stops, true, now);
    ASSERT_TRUE(closed);
    // The dock entry is the last line in both runs, so this shows the open operation changing from
    // 1 h 20 min to no record.
    EXPECT_EQ(closed->back().text, QStringLiteral("11:40  Entrada muelle · GPS · Operación: Sin registro"));

    // Loads without times show the heading alone; no load or unload, nothing.
    EXPECT_EQ(timeline({stopWith({})}, false, now), std::vector<TimelineLine>{});
    // An empty optional means there is no timeline at all, unlike the empty list above, which
    // still stands for a heading.
    EXPECT_FALSE(timeline({stopWith({{"kind", "other"}})}, false, now));
    EXPECT_FALSE(timeline({}, false, now));
}

// An empty trip replaces the line for open, closed and transferred, but a cancelled one still
// reads "Cancelado". A status outside the known ones, such as in_depot, gets the same line as a
// missing status.
TEST_F(TripDetailRules, StatusLines) {
    const struct {
        const char* status;
        bool empty;
        const char* line;
    } cases[] = {
        {"open", false, "Viaje abierto · Pendiente de albarán"},
        {"open", true, "Registrado en la jornada"},
        {"closed", true, "Registrado en la jornada"},
        {"transferred", true, "Registrado en la jornada"},
        {"closed", false, "Cerrado"},
        {"cancelled", true, "Cancelado"},
        {"transferred", false, "Tramo archivado · El transporte continúa con otro viaje"},
        {"in_depot", false, "Programado / En curso"},
        {"", false, "Programado / En curso"},
    };
    for (const auto& c : cases) {
        // The empty text in the table stands for a trip without the status key, not for a status
        // that is an empty string.
        const Json trip = *c.status ? Json{{"status", c.status}} : Json::object();
        EXPECT_EQ(statusLine(trip, c.empty), QString::fromUtf8(c.line)) << c.status << c.empty;
    }
}

// A failed load wins over everything else. Without samples a closed trip says so, while a running
// one shows no card. One sample gives a closed trip the one-point map. From two on, an open trip
// with a hash gets the stored image; without the hash the map is drawn. Running and cancelled
// trips keep the map even with nine samples and a hash.
TEST_F(TripDetailRules, RouteCardByTripAndSamples) {
    const struct {
        bool failed;
        const char* status;
        int samples;
        bool hash;
        RouteCard card;
    } cases[] = {
        {true, "closed", 5, true, RouteCard::Failed},     {false, "closed", 0, true, RouteCard::NoData},
        {false, "in_progress", 0, true, RouteCard::None}, {false, "closed", 1, true, RouteCard::MapOnePoint},
        {false, "open", 2, true, RouteCard::Snapshot},    {false, "transferred", 2, false, RouteCard::Map},
        {false, "in_progress", 1, true, RouteCard::Map},  {false, "in_progress", 9, true, RouteCard::Map},
        {false, "cancelled", 9, true, RouteCard::Map},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routeCard(c.failed, c.status, c.samples, c.hash), c.card) << c.status << " " << c.samples;
    }
    // The first and fifth points count. Longitude 180.0 is the edge and still valid, whereas
    // latitude 86.0 is not.
    const Json points = Json::array({
        {{"lat", 41.6}, {"lng", -0.9}, {"at", "2024-03-05T10:00:00Z"}},
        {{"lat", "41.6"}, {"lng", -0.9}, {"at", "2024-03-05T10:00:00Z"}},  // text is no number
        {{"lat", 86.0}, {"lng", -0.9}, {"at", "2024-03-05T10:00:00Z"}},    // beyond the map
        {{"lat", 41.6}, {"lng", -0.9}},                                    // no time
        {{"lat", 41.6}, {"lng", 180.0}, {"at", "2024-03-05T10:01:00Z"}},
        "x",
    });
    EXPECT_EQ(usableSampleCount(points), 2);
    // Anything that is not a list, such as an object in its place, counts as no samples instead of
    // failing.
    EXPECT_EQ(usableSampleCount(Json::object()), 0);
}

TEST_F(TripDetailRules, ActionsByViewer) {
    // Keeps the last three flags true, so differences between the checks come from status, viewer
    // and emptiness alone.
    const auto actions = [](const char* status, Viewer viewer, bool empty = false) {
        const Json trip = {{"status", status}};
        return pageActions(&trip, empty, viewer, true, true, true);
    };
    // Traffic: the driver change while scheduled, edit while it runs, the
    // invoice always; never the contractor's close.
    EXPECT_TRUE(actions("scheduled", Viewer::Traffic).changeDriver);
    EXPECT_FALSE(actions("in_progress", Viewer::Traffic).changeDriver);
    EXPECT_TRUE(actions("paused", Viewer::Traffic).editTrip);
    EXPECT_FALSE(actions("closed", Viewer::Traffic).editTrip);
    EXPECT_TRUE(actions("scheduled", Viewer::Traffic).invoice);
    EXPECT_TRUE(actions("scheduled", Viewer::Traffic).tripIncidents);
    // Traffic gets the incident list through tripIncidents; reporting one belongs to the other two
    // viewers, as the loop below checks from their side.
    EXPECT_FALSE(actions("in_progress", Viewer::Traffic).reportIncident);
    EXPECT_FALSE(actions("open", Viewer::Traffic).closeTrip);
    // Drivers and contractors: the invoice once closed, incidents while it runs.
    for (Viewer viewer : {Viewer::Driver, Viewer::Contractor}) {
        EXPECT_FALSE(actions("scheduled", viewer).invoice);
        EXPECT_TRUE(actions("closed", viewer).invoice);
        EXPECT_TRUE(actions("in_progress", viewer).reportIncident);
        // Paused is not running for a report, although traffic may still edit a paused trip.
        EXPECT_FALSE(actions("paused", viewer).reportIncident);
        EXPECT_FALSE(actions("scheduled", viewer).changeDriver);
        EXPECT_FALSE(actions("scheduled", viewer).editTrip);
        EXPECT_FALSE(actions("scheduled", viewer).tripIncidents);
    }
    EXPECT_TRUE(actions("open", Viewer::Contractor).closeTrip);
    EXPECT_FALSE(actions("open", Viewer::Driver).closeTrip);

    // An empty movement: no timeline, cargo, edit, documents or invoice; the
    // incident report and the contractor's close stay.
    const PageActions empty = actions("open", Viewer::Contractor, true);
    EXPECT_FALSE(empty.timeline || empty.cargoAndCompletion || empty.editTrip || empty.controlDocument ||
                 empty.deliveryNotes || empty.invoice);
    EXPECT_TRUE(empty.closeTrip);
    // A running trip, because an open one would offer no basis for the report even with stops.
    EXPECT_TRUE(actions("in_progress", Viewer::Driver, true).reportIncident);

    // Nothing loaded yet: schedule, documents and (for traffic) incidents and invoice.
    const PageActions none = pageActions(nullptr, false, Viewer::Traffic, true, false, true);
    EXPECT_TRUE(none.controlDocument && none.deliveryNotes && none.tripIncidents && none.invoice);
    EXPECT_FALSE(none.depositCard || none.timeline || none.cargoAndCompletion || none.editTrip || none.changeDriver);
    // Before loading, a driver gets no invoice, since for drivers it depends on a closed trip, and
    // that is not known yet.
    EXPECT_FALSE(pageActions(nullptr, false, Viewer::Driver, false, true, false).invoice);
}
