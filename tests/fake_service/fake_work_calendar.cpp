// The demo company's work calendars, per member and month, with the
// absence requests behind them: worked days up to today with their working
// days (a running one today), notes, trips with activity (an empty trailer
// movement, a deposit), approved and pending absences, and the permission
// flags as the viewer has them. Requests are written as the service does:
// a move or a decision is refused with 409 when the dates it expects changed.
// Also the traffic staff's own shifts (the dispatcher's running for 2 h 05 min,
// the owner's last one of 8 h) and the daily board of drivers, made from the
// members and the trips of the day.
#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

// One instance is made per installation and held by shared pointer in the route handlers, so it
// lives as long as they do and a change made by one route shows in the next reply of another.
struct CalendarData {
    std::map<std::string, Json> vacations;  // by id, in creation order of their ids
    // Keeps the order of insertion, which the map cannot give: it sorts ids as text, so "vac-100"
    // would come before "vac-2". Each id listed here must have its entry in the map.
    std::vector<std::string> order;
    // Notes written, by member and day.
    std::map<std::pair<std::string, std::string>, Json> notes;
    // Starts above the seeded ids, so a new request, first "vac-100", cannot overwrite a demo one.
    int nextVacation = 100;
    // Traffic shifts by member, in the order they started: the last is the
    // current or last one. The traffic card and the work calendar both read
    // them, so a day has one length wherever it is shown.
    std::map<std::string, std::vector<Json>> shifts;
    // Starts above the seeded "sh-1" and "sh-2" for the same reason.
    int nextShift = 10;
};

// The Z in the pattern is literal text, so the conversion to UTC must come first; without it a
// local time would be labelled as UTC.
std::string zuluAt(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

// The daily board of `date`, from the company's members and its trips: each
// driver's trips on that day's board, counted by stage as every other view
// counts them, the plate and name the member has, and the working day as the
// trips tell it (an absent member has none).
Json dailyActivity(FakeKorvelanService& service, const QDate& date) {
    Json drivers = Json::array();
    for (const QString& id : service.memberIds()) {
        const Json record = service.listedMember(id);
        const std::string role = memberText(record, "role");
        Json row{{"id", id.toStdString()},
                 {"full_name", record.value("full_name", Json())},
                 {"role", role.empty() ? "driver" : role},
                 {"plate", record.value("plate", Json())}};
        Json trips = Json::array();
        bool working = false;
        for (const Json& t : service.trips()) {
            // The trip's member is compared as text with the id, and the board's own rule for the
            // date decides the rest, so a trip of another day never reaches the row.
            if (memberText(t, "assigned_member_id") != id.toStdString() || !trip_views::onBoard(t, date)) continue;
            // Stays true once one trip is active, whatever the later ones are.
            working = working || trip_views::active(memberText(t, "status"));
            Json entry{{"id", t.value("id", Json())},
                       {"reference", t.value("reference", Json())},
                       {"status", t.value("status", Json())},
                       {"origin", t.value("origin", Json())},
                       {"destination", t.value("destination", Json())},
                       {"trailer_plate", t.value("trailer_plate", Json())},
                       {"activity_kind", t.value("activity_kind", Json())},
                       {"counts_as_freight", t.value("counts_as_freight", Json())},
                       {"stops", t.value("stops", Json::array())}};
            if (t.contains("deposit") && t["deposit"].is_object()) entry["deposit"] = t["deposit"];
            trips.push_back(std::move(entry));
        }
        // Counted from the whole store and not from the list just built, so the rule for what
        // counts stays in one place.
        const trip_views::DayCounts counts = trip_views::countsOf(service.trips(), id.toStdString(), date);
        row["completed"] = counts.completed;
        row["in_progress"] = counts.inProgress;
        row["pending"] = counts.pending;
        row["paused"] = counts.paused;
        const bool absent = record.contains("absence") && record["absence"].is_object();
        const bool today = date == QDate::currentDate();
        // Absence wins over trips, though the trips are still sent. The active state exists only
        // for today: a trip under way makes a driver "active" on today's board, but on the board
        // of another date the same trip gives "finished".
        if (absent || trips.empty()) row["shift_state"] = "none";
        else if (today && working) row["shift_state"] = "active";
        else row["shift_state"] = "finished";
        row["trips"] = trips;
        drivers.push_back(std::move(row));
    }
    return {{"drivers", drivers}};
}

// The offset is in days from the current date, read at each call: 0 is today and -1 yesterday.
// Demo dates made with it keep their distance from the day the service starts.
std::string day(int offset) { return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString(); }

// Hour and minute are local clock time. In a zone two hours ahead of UTC, 7:40 is written as
// 05:40Z, and a client there shows 7:40 again.
std::string zulu(const QDate& date, int hour, int minute) {
    return QDateTime(date, QTime(hour, minute), Qt::LocalTime)
        .toUTC()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
        .toStdString();
}

// An empty or unknown role does not count as traffic, so routes that ask this refuse such a
// member.
bool traffic(const Json& record) {
    const std::string role = memberText(record, "role");
    return role == "owner" || role == "dispatcher";
}

// The title of a notice of an absence: its own kind, and the member it is of.
std::string absenceTitle(const Json& vacation, const std::string& event) {
    // A kind other than day_off or medical gets the wording for holidays, and an event other than
    // "requested" or "approved" gets the wording of a refusal. A new event therefore needs its own
    // branch before it is passed here.
    const std::string kind = memberText(vacation, "kind");
    const char* title = nullptr;
    if (event == "requested") {
        title = kind == "day_off"   ? "Solicitud de día libre"
                : kind == "medical" ? "Solicitud de baja médica"
                                    : "Solicitud de vacaciones";
    } else if (event == "approved") {
        title = kind == "day_off"   ? "Día libre aceptado"
                : kind == "medical" ? "Baja médica aceptada"
                                    : "Vacaciones aceptadas";
    } else {
        title = kind == "day_off"   ? "Día libre no aceptado"
                : kind == "medical" ? "Baja médica no aceptada"
                                    : "Vacaciones no aceptadas";
    }
    // With a name the result reads like "Solicitud de vacaciones · Irina Popescu"; without one the
    // separator is dropped too.
    const std::string name = memberText(vacation, "driver_name");
    return name.empty() ? std::string(title) : std::string(title) + " · " + name;
}

// The one place where records enter the store, so that the map and the order stay in step. The id
// must be new: a repeated one would replace the record and be listed twice. It is read before the
// record is moved away.
void addVacation(CalendarData& data, Json record) {
    const std::string id = memberText(record, "id");
    data.order.push_back(id);
    data.vacations[id] = std::move(record);
}

// The nearest weekday on or before `offset` days from today.
int weekdayBefore(int offset) {
    while (QDate::currentDate().addDays(offset).dayOfWeek() > 5) --offset;
    // On a Wednesday, -3 is a Sunday, so the loop steps over it and the Saturday and gives -5, the
    // Friday. It takes two steps at most.
    return offset;
}

// The result depends on the date alone, so a past day shows the same history at each request. The
// 12th of a month gets all three trips, as 12 divides by both 3 and 4; the 5th gets only the
// first.
Json demoTrips(const QDate& date, const std::string& plate) {
    Json trips = Json::array();
    // The date in the ids keeps trips of different days apart, for example "wc-2024-03-12-a". Two
    // members share the ids of the same day.
    const std::string key = date.toString(Qt::ISODate).toStdString();
    trips.push_back({{"id", "wc-" + key + "-a"},
                     {"reference", "KV-" + date.toString(QStringLiteral("MMdd")).toStdString()},
                     {"origin", "Zaragoza"},
                     {"destination", "Valencia"},
                     {"trailer_plate", "R-4471-BBX"},
                     {"activity_recorded", true},
                     {"status", "closed"},
                     {"stops", Json::array()}});
    // Has no origin or destination; its activity_kind is what the calendar counts as a trailer
    // movement.
    if (date.day() % 3 == 0) {
        trips.push_back({{"id", "wc-" + key + "-e"},
                         {"reference", "MV-" + date.toString(QStringLiteral("MMdd")).toStdString()},
                         {"activity_kind", "empty_trailer_movement"},
                         {"trailer_plate", "R-2210-CKD"},
                         {"activity_recorded", true},
                         {"stops", Json::array({{{"reference", "RECOGIDA_REMOLQUE"},
                                                 {"business_name", "Parking Plaza"},
                                                 {"finished_at", zulu(date, 7, 40)}}})}});
    }
    // The deposit repeats the id of its own trip, so both must be built from the same key.
    if (date.day() % 4 == 0) {
        trips.push_back(
            {{"id", "wc-" + key + "-d"},
             {"reference", "KV-D" + date.toString(QStringLiteral("MMdd")).toStdString()},
             {"origin", "Huesca"},
             {"destination", "Lleida"},
             {"trailer_plate", "R-7788-DFG"},
             {"activity_recorded", true},
             {"deposit",
              {{"trip_id", "wc-" + key + "-d"}, {"stored_at", zulu(date, 16, 10)}, {"parking_name", "Depósito Norte"}}},
             {"stops", Json::array()}});
    }
    (void)plate;
    return trips;
}

}  // namespace

// Seeds the store, sets the absence hook and registers the routes, all around one shared
// CalendarData. The seeding order is the order in which the lists send the requests.
void FakeKorvelanService::installWorkCalendarRoutes() {
    auto data = std::make_shared<CalendarData>();
    // The request the inbox's notification names comes first.
    addVacation(*data, {{"id", "vac-1"},
                        {"member_id", "m-drv2"},
                        {"driver_name", "Irina Popescu"},
                        {"kind", "vacation"},
                        {"status", "pending"},
                        {"from_date", day(14)},
                        {"to_date", day(18)}});
    // Both ends use the same offset, so this is a single weekday in the recent past, which the
    // calendar then shows as not worked.
    addVacation(*data, {{"id", "vac-2"},
                        {"member_id", "m-drv1"},
                        {"driver_name", "Andrés Molina Ruiz"},
                        {"kind", "vacation"},
                        {"status", "approved"},
                        {"from_date", day(weekdayBefore(-3))},
                        {"to_date", day(weekdayBefore(-3))}});
    // Covers three days, both ends included. Being pending, it marks the calendar days but does
    // not make the member absent in the lists.
    addVacation(*data, {{"id", "vac-3"},
                        {"member_id", "m-drv1"},
                        {"driver_name", "Andrés Molina Ruiz"},
                        {"kind", "medical"},
                        {"status", "pending"},
                        {"from_date", day(2)},
                        {"to_date", day(4)}});
    // A rejected request is still listed, but the calendar puts no mark on its day.
    addVacation(*data, {{"id", "vac-4"},
                        {"member_id", "m-drv1"},
                        {"driver_name", "Andrés Molina Ruiz"},
                        {"kind", "day_off"},
                        {"status", "rejected"},
                        {"from_date", day(6)},
                        {"to_date", day(6)}});
    // The day off Irina was told was accepted.
    addVacation(*data, {{"id", "vac-6"},
                        {"member_id", "m-drv2"},
                        {"driver_name", "Irina Popescu"},
                        {"kind", "day_off"},
                        {"status", "approved"},
                        {"from_date", day(weekdayBefore(-8))},
                        {"to_date", day(weekdayBefore(-8))}});
    // A cancelled request is sent only with a month that its dates touch, unlike a pending one,
    // which goes with each month.
    addVacation(*data, {{"id", "vac-5"},
                        {"member_id", "m-drv1"},
                        {"driver_name", "Andrés Molina Ruiz"},
                        {"kind", "vacation"},
                        {"status", "cancelled"},
                        {"from_date", day(30)},
                        {"to_date", day(34)}});

    // An accepted absence that covers today makes the member absent in the
    // member lists, with the days it has left.
    _absenceToday = [data](const std::string& memberId) -> Json {
        // Read at each call, so an absence begins and ends as the date changes while the service
        // runs.
        const QDate today = QDate::currentDate();
        for (const std::string& id : data->order) {
            const Json& v = data->vacations[id];
            // Only approved requests count here, whereas the calendar below also marks pending
            // ones.
            if (memberText(v, "member_id") != memberId || memberText(v, "status") != "approved") continue;
            const QDate from = QDate::fromString(QString::fromStdString(memberText(v, "from_date")), Qt::ISODate);
            const QDate to = QDate::fromString(QString::fromStdString(memberText(v, "to_date")), Qt::ISODate);
            // Both ends and today are included: with today the 10th and an end on the 12th, three
            // days remain, and on the last day the result is 1. The first match in insertion order
            // is used if absences overlap.
            if (from.isValid() && to.isValid() && from <= today && today <= to)
                return Json{{"kind", memberText(v, "kind")}, {"days_remaining", today.daysTo(to) + 1}};
        }
        // Becomes JSON null, so a caller can tell a present member by the result not being an
        // object.
        return nullptr;
    };

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The start lies 7520 seconds back, which is 125 whole minutes, or 2 h 5 min. The spare 20
    // seconds are dropped by the division.
    data->shifts["m-disp"].push_back(
        {{"id", "sh-1"}, {"active", true}, {"started_at", zuluAt(now.addSecs(-(2 * 3600 + 5 * 60 + 20)))}});
    // Started 20 hours ago and finished 12 hours ago, so 480 minutes. The calendar puts it on the
    // local day it started, which is usually yesterday.
    data->shifts["m-owner"].push_back({{"id", "sh-2"},
                                       {"active", false},
                                       {"started_at", zuluAt(now.addSecs(-20 * 3600))},
                                       {"finished_at", zuluAt(now.addSecs(-12 * 3600))}});

    // An empty member_id counts as none, so the routes using this fall back to the signed-in
    // member.
    const auto ownerOf = [this](const RecordedRequest& request, const QString& me) {
        const std::optional<QString> asked = request.queryValue(QStringLiteral("member_id"));
        return asked && !asked->isEmpty() ? *asked : me;
    };

    addSessionRoute(
        "GET", "/work-calendar",
        [this, data, ownerOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const std::optional<QString> month = request.queryValue(QStringLiteral("month"));
            // The month comes as "2024-02" and the first day is added to make a full date. A
            // missing or malformed month leaves the date invalid and ends in the 400 below.
            const QDate first = month ? QDate::fromString(*month + QStringLiteral("-01"), Qt::ISODate) : QDate();
            if (!first.isValid()) return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
            const QString whose = ownerOf(request, me);
            if (!memberIds().contains(whose)) return FakeReply::error(404, QStringLiteral("Miembro no encontrado."));
            const Json& viewer = member(me);
            const Json& owner = member(whose);
            const std::string ownerId = whose.toStdString();
            const bool ownerTraffic = traffic(owner);
            const std::string plate = memberText(owner, "plate");
            const QDate today = QDate::currentDate();
            // Works for months of any length: for February 2024, 28 days are added to the 1st,
            // giving the 29th.
            const QDate last = first.addDays(first.daysInMonth() - 1);

            Json vacations = Json::array();
            // Maps a day to the status of the absence on it. If two requests share a day, the
            // later one in insertion order sets the status.
            std::map<std::string, std::string> absence;
            for (const std::string& id : data->order) {
                const Json& v = data->vacations[id];
                if (memberText(v, "member_id") != ownerId) continue;
                const QDate from = QDate::fromString(QString::fromStdString(memberText(v, "from_date")), Qt::ISODate);
                const QDate to = QDate::fromString(QString::fromStdString(memberText(v, "to_date")), Qt::ISODate);
                const std::string status = memberText(v, "status");
                // A range that only touches the month is kept. Pending requests are sent whatever
                // month is asked for, so one waiting in another month is still seen; they mark no
                // days here.
                if (to < first || from > last) {
                    if (status == "pending") vacations.push_back(v);
                    continue;
                }
                vacations.push_back(v);
                // Rejected and cancelled requests go into the list but must not mark days, or the
                // generated history would lose them as working days.
                if (status != "approved" && status != "pending") continue;
                // May run past the edges of the month. That does no harm, as the loop over the
                // days looks up only dates of this month.
                for (QDate d = from; d <= to; d = d.addDays(1)) absence[d.toString(Qt::ISODate).toStdString()] = status;
            }

            // The member's trips of the company's store on a day, as the trips
            // tell it: those with activity recorded that day; today the day
            // board's; a day to come the trips planned for it.
            const auto planned = [&](const QDate& d) {
                // Captures by reference, so the lambda must not outlive this request. Trips come
                // out in the order of the store.
                Json list = Json::array();
                for (const Json& t : trips()) {
                    if (memberText(t, "assigned_member_id") != ownerId || memberText(t, "status") == "cancelled")
                        continue;
                    // Kept apart from whether the trip is shown: a trip on today's board without
                    // activity is listed with activity_recorded false and does not count as
                    // performed.
                    const bool recorded = trip_views::activityOn(t, d);
                    const bool shown = d < today    ? recorded
                                       : d == today ? recorded || trip_views::onBoard(t, d)
                                                    : !trip_views::finished(memberText(t, "status")) &&
                                                          trip_views::localDay(t, "scheduled_at") == d;
                    if (!shown) continue;
                    Json entry = {{"id", t.value("id", Json())},
                                  {"reference", t.value("reference", Json())},
                                  {"origin", t.value("origin", Json())},
                                  {"destination", t.value("destination", Json())},
                                  {"trailer_plate", t.value("trailer_plate", Json())},
                                  {"status", t.value("status", Json())},
                                  {"activity_kind", t.value("activity_kind", Json())},
                                  {"counts_as_freight", t.value("counts_as_freight", Json())},
                                  {"activity_recorded", recorded},
                                  {"stops", t.value("stops", Json::array())}};
                    if (t.contains("deposit") && t["deposit"].is_object()) entry["deposit"] = t["deposit"];
                    list.push_back(std::move(entry));
                }
                return list;
            };
            // One reading serves the whole reply, so a running shift's start and minutes agree
            // even if the minute changes meanwhile.
            const QDateTime clock = QDateTime::currentDateTime();
            // A traffic member's shifts recorded on a day: those started that day.
            const auto recorded = [&](const QDate& d) {
                std::vector<Json> list;
                const auto found = data->shifts.find(ownerId);
                // A member outside traffic gets an empty list here, so the branch for recorded
                // shifts below is reached by traffic members only.
                if (!ownerTraffic || found == data->shifts.end()) return list;
                for (const Json& shift : found->second) {
                    // A shift that passes midnight belongs wholly to its first day: one from 22:00
                    // to 02:00 gives that day 240 minutes and the next none.
                    if (trip_views::localDay(shift, "started_at") == d) list.push_back(shift);
                }
                return list;
            };
            // The whole minutes of a shift, until now while it runs.
            const auto minutesOf = [&](const Json& shift) -> qint64 {
                // The stored text ends in Z and is read as UTC. The span is taken between
                // instants, so comparing it with the local clock is correct.
                const QDateTime start =
                    QDateTime::fromString(QString::fromStdString(memberText(shift, "started_at")), Qt::ISODate);
                const QDateTime end =
                    shift.value("active", false)
                        ? clock
                        : QDateTime::fromString(QString::fromStdString(memberText(shift, "finished_at")), Qt::ISODate);
                // Part minutes are dropped, a negative span becomes 0, and so does a shift with an
                // unreadable start or end.
                return start.isValid() && end.isValid() ? std::max<qint64>(0, start.secsTo(end) / 60) : 0;
            };

            Json days = Json::array();
            for (QDate d = first; d <= last; d = d.addDays(1)) {
                const std::string key = d.toString(Qt::ISODate).toStdString();
                Json record = {{"date", key}};
                // Includes today, despite the name; the generated case for traffic members is
                // narrowed to earlier days separately.
                const bool past = d <= today;
                // Inside the loop this vector hides the function of the same name, so a role must
                // be tested through ownerTraffic, worked out before it.
                const std::vector<Json> traffic = recorded(d);
                // Today a traffic member has worked only the shifts recorded;
                // days before keep a generated history unless shifts were recorded.
                const bool worked = !traffic.empty() ||
                                    (past && (!ownerTraffic || d < today) && d.dayOfWeek() <= 5 && !absence.count(key));
                // Recorded shifts make a day worked even on a weekend or during an absence.
                // Without them a weekday counts up to today only if no approved or pending absence
                // covers it.
                record["worked"] = worked;
                const Json stored = planned(d);
                // Recorded shifts replace the generated one entirely; they are never mixed on one
                // day.
                if (!traffic.empty()) {
                    Json shifts = Json::array();
                    qint64 minutes = 0;
                    for (const Json& shift : traffic) {
                        Json entry = {{"started_at", shift.value("started_at", Json())},
                                      {"active", shift.value("active", false)},
                                      {"source", "traffic"}};
                        // A shift still running has no finish, and the key is then left out
                        // instead of sent as null.
                        if (shift.contains("finished_at")) entry["finished_at"] = shift["finished_at"];
                        shifts.push_back(std::move(entry));
                        // Each shift is rounded down before adding, so two of 10 min 40 s give 20
                        // minutes and not 21.
                        minutes += minutesOf(shift);
                    }
                    record["shifts"] = shifts;
                    record["work_minutes"] = minutes;
                } else if (worked) {
                    // Only members outside traffic can be running here, since a traffic member
                    // without recorded shifts does not count as working today.
                    const bool running = d == today;
                    // Today's shift runs from 08:05 (or from half an hour ago
                    // before then) until now, and its minutes say so.
                    QDateTime start(d, QTime(8, 5), Qt::LocalTime);
                    // Applies until 08:35, not just before 08:05: at 08:20 the shift would be 15
                    // minutes old, so it starts at 07:50 instead. The span is thus never under 30
                    // minutes or negative.
                    if (running && start.secsTo(clock) < 30 * 60) start = clock.addSecs(-30 * 60);
                    Json shifts = Json::array();
                    Json shift = {{"started_at", zuluAt(start)},
                                  {"active", running},
                                  {"source", ownerTraffic ? "traffic" : "app"}};
                    if (!running) shift["finished_at"] = zulu(d, 16, 35);
                    if (!ownerTraffic) shift["plate"] = plate;
                    shifts.push_back(shift);
                    record["shifts"] = shifts;
                    // 510 is the length of the generated day, from 08:05 to 16:35. Change it
                    // together with those times, or the minutes will contradict the shift.
                    record["work_minutes"] = running ? start.secsTo(clock) / 60 : 510;
                    if (!ownerTraffic) {
                        // Days before today keep their generated history;
                        // from today on the trips are the store's.
                        Json trips = d < today ? demoTrips(d, plate) : Json::array();
                        // On past days the store's trips follow the generated ones, and both are
                        // counted below.
                        for (const Json& t : stored) trips.push_back(t);
                        // On a worked 12th with nothing in the store, this gives three performed
                        // trips, one of them a trailer movement: movements count in both totals.
                        int performed = 0;
                        int moves = 0;
                        for (const Json& t : trips) {
                            if (t.value("activity_recorded", false)) ++performed;
                            if (memberText(t, "activity_kind") == "empty_trailer_movement") ++moves;
                        }
                        record["performed_trip_count"] = performed;
                        // Left out when there are none, while the performed count is sent even as
                        // 0.
                        if (moves > 0) record["trailer_movement_count"] = moves;
                        record["trips"] = trips;
                    }
                } else {
                    // Weekends, absences and days to come end here. Trips from the store are still
                    // shown, but without a performed count.
                    record["work_minutes"] = 0;
                    if (!ownerTraffic && !stored.empty()) record["trips"] = stored;
                }
                Json notes = Json::array();
                // Gives worked days 5, 10, 15 and so on a sample note, the same at each request.
                if (worked && d.day() % 5 == 0) {
                    notes.push_back({{"body", "Descarga con espera de una hora en Valencia."},
                                     {"author_name", "Tomás Herrero Gil"},
                                     {"created_at", zulu(d, 17, 20)}});
                }
                // Written notes come after the generated one and appear on days not worked too.
                // Using find avoids adding an empty entry for each day read.
                const auto written = data->notes.find({ownerId, key});
                if (written != data->notes.end())
                    for (const Json& n : written->second) notes.push_back(n);
                if (!notes.empty()) record["notes"] = notes;
                const auto away = absence.find(key);
                // The value is "approved" or "pending", and the key is absent on other days. It
                // can stand beside recorded shifts on the same day.
                if (away != absence.end()) record["vacation_status"] = away->second;
                days.push_back(record);
            }
            const bool own = whose == me;
            const bool viewerTraffic = traffic(viewer);
            // Only members looking at their own calendar may request, and not contractors.
            // Managing takes a traffic role; a dispatcher sees it as false on their own calendar,
            // while the owner may manage their own as well.
            Json reply = {{"member_id", ownerId},
                          {"days", days},
                          {"vacations", vacations},
                          {"can_request_vacation", own && memberText(owner, "role") != "contractor"},
                          {"can_manage_vacations", viewerTraffic && (!own || memberText(viewer, "role") == "owner")}};
            // Notes are written by traffic about anyone, and by drivers about their own days.
            if (!viewerTraffic && !own) reply["can_add_notes"] = false;
            // can_add_notes is sent only when it is false, so a client has to read its absence as
            // permission.
            return FakeReply::json(reply);
        });

    addSessionRoute(
        "POST", "/work-calendar/notes",
        [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            // A request without JSON becomes an empty object, so it fails the check below with 400
            // instead of needing a case of its own.
            const Json body = request.json ? *request.json : Json::object();
            const std::string dayKey = memberText(body, "day");
            const std::string text = memberText(body, "body");
            if (!QDate::fromString(QString::fromStdString(dayKey), Qt::ISODate).isValid() || text.empty())
                return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
            // Without a member_id the note goes to the writer's own day.
            std::string whose = memberText(body, "member_id");
            if (whose.empty()) whose = me.toStdString();
            // The day is kept as the text that was sent, and the calendar finds it by the
            // yyyy-MM-dd text. A first note creates a null entry, which must become an array
            // before anything is appended.
            Json& list = data->notes[{whose, dayKey}];
            if (!list.is_array()) list = Json::array();
            list.push_back(
                {{"body", text},
                 {"author_name", memberText(member(me), "full_name")},
                 {"created_at",
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString()}});
            return FakeReply::json({{"ok", true}});
        });

    // Sends requests of each status in insertion order, with no filter by month. A member without
    // requests gets an empty array.
    addSessionRoute("GET", "/vacations",
                    [data, ownerOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        const std::string whose = ownerOf(request, me).toStdString();
                        Json list = Json::array();
                        for (const std::string& id : data->order)
                            if (memberText(data->vacations[id], "member_id") == whose)
                                list.push_back(data->vacations[id]);
                        return FakeReply::json(list);
                    });
    // Looks up with find, since indexing the map with an unknown id would add an empty record that
    // the order does not list.
    addSessionRoute("GET", "/vacations/{id}",
                    [data](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        const auto found = data->vacations.find(captures.value(QStringLiteral("id")).toStdString());
                        if (found == data->vacations.end())
                            return FakeReply::error(404, QStringLiteral("Solicitud no encontrada."));
                        return FakeReply::json(found->second);
                    });
    addSessionRoute(
        "POST", "/vacations", [this, data](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const Json body = request.json ? *request.json : Json::object();
            const QDate from = QDate::fromString(QString::fromStdString(memberText(body, "from_date")), Qt::ISODate);
            const QDate to = QDate::fromString(QString::fromStdString(memberText(body, "to_date")), Qt::ISODate);
            // Equal dates are accepted and mean a single day; only an end before the start is
            // refused.
            if (!from.isValid() || !to.isValid() || to < from)
                return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
            std::string kind = memberText(body, "kind");
            // An unknown or missing kind is not refused but stored as a vacation.
            if (kind != "medical" && kind != "day_off") kind = "vacation";
            const std::string id = "vac-" + std::to_string(data->nextVacation++);
            // A request belongs to the signed-in member and starts as pending; a member_id or
            // status in the body is ignored.
            Json record = {{"id", id},
                           {"member_id", me.toStdString()},
                           {"driver_name", memberText(member(me), "full_name")},
                           {"kind", kind},
                           {"status", "pending"},
                           {"from_date", memberText(body, "from_date")},
                           {"to_date", memberText(body, "to_date")}};
            // Passes a copy, because the record is still needed for the notice and the reply.
            addVacation(*data, record);
            notifyTraffic(
                {{"kind", "vacation_requested"}, {"title", absenceTitle(record, "requested")}, {"vacation_id", id}});
            return FakeReply::json(record, 201);
        });
    addSessionRoute(
        "PATCH", "/vacations/{id}",
        [this, data](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            // The role is tested before the id is looked up, so a driver gets 403 whether or not
            // the request exists.
            if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
            const auto found = data->vacations.find(captures.value(QStringLiteral("id")).toStdString());
            if (found == data->vacations.end())
                return FakeReply::error(404, QStringLiteral("Solicitud no encontrada."));
            // A reference into the store: the assignments below change the request that the other
            // routes send.
            Json& record = found->second;
            const Json body = request.json ? *request.json : Json::object();
            // Compared as text, and a missing expected date is empty, so it is refused as well. If
            // one person moves a request from the 14th-18th to the 15th-19th, another who still
            // expects the 14th gets 409 and decides nothing on old dates.
            if (memberText(body, "expected_from_date") != memberText(record, "from_date") ||
                memberText(body, "expected_to_date") != memberText(record, "to_date"))
                return FakeReply::error(
                    409, QStringLiteral("Las fechas de la solicitud han cambiado. Actualiza e inténtalo de nuevo."));
            // Checked after the dates, so a request both moved and decided reports the change of
            // dates. Once decided, a request can be neither moved nor decided again here.
            if (memberText(record, "status") != "pending")
                return FakeReply::error(409, QStringLiteral("La solicitud ya no está pendiente."));
            const std::string status = memberText(body, "status");
            // Another status, or none, is ignored without an error, which lets a body with dates
            // alone move the request and leave it pending.
            if (status == "approved" || status == "rejected") {
                record["status"] = status;
                // The requester hears of the decision.
                notify(QString::fromStdString(memberText(record, "member_id")),
                       {{"kind", "vacation_" + status},
                        {"title", absenceTitle(record, status)},
                        {"vacation_id", memberText(record, "id")}});
            }
            // Both dates are needed; one alone changes nothing. A decision and a move may come
            // together, and the next change must then expect the new dates.
            if (body.contains("from_date") && body.contains("to_date")) {
                record["from_date"] = memberText(body, "from_date");
                record["to_date"] = memberText(body, "to_date");
            }
            return FakeReply::json(record);
        });
    addSessionRoute(
        "POST", "/vacations/{id}/cancel",
        [data](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
            const auto found = data->vacations.find(captures.value(QStringLiteral("id")).toStdString());
            // Someone else's request gives the same 404 as an unknown id.
            if (found == data->vacations.end() || memberText(found->second, "member_id") != me.toStdString())
                return FakeReply::error(404, QStringLiteral("Solicitud no encontrada."));
            // An approved or rejected request cannot be cancelled, and a second cancel gets 409.
            if (memberText(found->second, "status") != "pending")
                return FakeReply::error(409, QStringLiteral("La solicitud ya no está pendiente."));
            // The record stays in the store, so it is still listed, but it no longer marks days in
            // the calendar.
            found->second["status"] = "cancelled";
            return FakeReply::json(found->second);
        });

    addSessionRoute("GET", "/traffic/shifts/current",
                    [this, data, ownerOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        // A traffic member can ask for a colleague's shift with member_id;
                        // starting and finishing below act on the caller's own shifts only.
                        const auto found = data->shifts.find(ownerOf(request, me).toStdString());
                        // No shifts gives an empty object, not 404. Otherwise the last shift is
                        // sent even when it has finished, so the reader must look at its active
                        // flag.
                        return FakeReply::json(found == data->shifts.end() || found->second.empty()
                                                   ? Json::object()
                                                   : found->second.back());
                    });
    addSessionRoute("POST", "/traffic/shifts/start",
                    [this, data](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                        if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        std::vector<Json>& shifts = data->shifts[me.toStdString()];
                        // Testing the last shift is enough: a new one is added only when the last
                        // is not active, so a member never has two running.
                        if (!shifts.empty() && shifts.back().value("active", false))
                            return FakeReply::error(409, QStringLiteral("Ya hay una jornada activa."));
                        // Appended at the end, as the current shift is always read from the back
                        // of the list.
                        shifts.push_back({{"id", "sh-" + std::to_string(data->nextShift++)},
                                          {"active", true},
                                          {"started_at", zuluAt(QDateTime::currentDateTimeUtc())}});
                        return FakeReply::json(shifts.back(), 201);
                    });
    addSessionRoute(
        "POST", "/traffic/shifts/{id}/finish",
        [data](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
            const auto found = data->shifts.find(me.toStdString());
            // Only the caller's last shift can be finished; the id of an older one gives 404, like
            // an unknown one.
            if (found == data->shifts.end() || found->second.empty() ||
                memberText(found->second.back(), "id") != captures.value(QStringLiteral("id")).toStdString())
                return FakeReply::error(404, QStringLiteral("Jornada no encontrada."));
            Json& shift = found->second.back();
            // The flag and the finish must change together: once the flag is false, the calendar
            // counts minutes up to finished_at and no longer up to now.
            shift["active"] = false;
            shift["finished_at"] = zuluAt(QDateTime::currentDateTimeUtc());
            return FakeReply::json(shift);
        });
    addSessionRoute("GET", "/fleet/daily-activity",
                    [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!traffic(member(me))) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        const std::optional<QString> day = request.queryValue(QStringLiteral("day"));
                        // A missing day is refused like a malformed one; there is no fallback to
                        // today.
                        if (!day || !QDate::fromString(*day, Qt::ISODate).isValid())
                            return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
                        // Built afresh from the members and trips at each request, so a change to
                        // a trip shows at the next call without any store to update.
                        return FakeReply::json(dailyActivity(*this, QDate::fromString(*day, Qt::ISODate)));
                    });
}

}  // namespace korvelan::testing
