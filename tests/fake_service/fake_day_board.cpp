// The driver's day board of the demo: conductor1's day with a stop being
// worked on, a three-stop trip with docks and extra work, an empty movement
// between them, a trip in every finished state and two later trips; all
// relative to now. Added on request (the development service, the board's
// tests), so that the other pages keep their usual demo day.
#include <QDateTime>

#include "tests/fake_service/fake_day_board.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// The time is converted to UTC before it is formatted, because the quoted Z is plain text that
// QDateTime does not check. Without the conversion a local hour would be labelled as UTC.
// Fractions of a second are dropped.
std::string boardUtc(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

// A local time `days` from today.
std::string boardAt(int days, int hour, int minute = 0) {
    // The hour is a wall-clock hour on this machine and becomes UTC in boardUtc. In a zone two
    // hours ahead, boardAt(0, 14) gives 12:00:00Z, and boardAt(0, 0, 55) falls on the previous UTC
    // date while still being today on a local board.
    return boardUtc(QDateTime(QDate::currentDate().addDays(days), QTime(hour, minute), Qt::LocalTime));
}

// Builds a stop nobody has begun: its three progress times are null until a caller fills them in.
// A missing dock becomes JSON null, while a missing reference stays an empty string. The order
// counts from 1 within the trip.
Json boardStop(const char* id, const char* kind, int order, const char* place, const char* business,
               const std::string& appointment, const char* dock = nullptr, const char* reference = "") {
    return Json{{"id", id},
                {"kind", kind},
                {"order", order},
                {"place", place},
                {"business_name", business},
                {"appointment_at", appointment},
                {"reference", reference},
                {"dock", dock ? Json(dock) : Json(nullptr)},
                {"notes", ""},
                {"arrived_at", nullptr},
                {"started_at", nullptr},
                {"finished_at", nullptr}};
}

// Builds a trip for m-drv1 with the defaults of a normal freight job, which callers then override
// key by key. It sets no "stops", so each caller has to add them. A work order of 0 or less
// becomes null, meaning the trip has no place in the driver's sequence.
Json boardTrip(const char* id, const char* reference, const char* status, const std::string& scheduled,
               const char* origin, const char* destination, int workOrder = 0) {
    return Json{{"id", id},
                {"reference", reference},
                {"references", Json::array({reference})},
                {"status", status},
                {"scheduled_at", scheduled},
                {"origin", origin},
                {"destination", destination},
                {"loading_at", scheduled},
                {"unloading_at", nullptr},
                {"assigned_member_id", "m-drv1"},
                {"assigned_member_role", "driver"},
                {"trailer_plate", "R-1001-BBC"},
                {"cargo_weight_kg", 16000},
                {"work_order", workOrder > 0 ? Json(workOrder) : Json(nullptr)},
                {"activity_kind", "cargo_transport"},
                {"counts_as_freight", true},
                {"activity_dates", Json::array()},
                {"closed_at", nullptr},
                {"closing_note", ""},
                {"cancellation_reason", ""},
                {"extra_time_pending", false}};
}

}  // namespace

// Moves the times of t-101, which the service must already hold, then appends six trips and
// finally renumbers the driver's sequence. The renumbering comes last because it also touches
// t-108, added here. A second call would append the same ids again.
void addDayBoardDemo(FakeKorvelanService& service) {
    // Read once, so that the offsets below are all measured from the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    const std::string todayKey = QDate::currentDate().toString(Qt::ISODate).toStdString();
    for (Json& t : service.trips()) {
        // The trip under way reached its unload stop 25 minutes ago, and at
        // least twenty minutes after it left its load.
        if (memberText(t, "id") != "t-101") continue;
        // Stays invalid when no load stop has a readable finish time; the arrival then simply
        // stands at 25 minutes ago.
        QDateTime loaded;
        for (Json& s : t["stops"]) {
            if (memberText(s, "kind") != "load") continue;
            loaded = QDateTime::fromString(QString::fromStdString(memberText(s, "finished_at")), Qt::ISODate);
            // Early in the day its loading is moved back, so that it was
            // done when the unload was reached.
            const qint64 late = loaded.isValid() ? now.addSecs(-45 * 60).secsTo(loaded) : 0;
            // The 45 minutes are the 25 since arrival plus 20 for the drive. At 08:00 the limit is
            // 07:15, so a loading finished at 07:30 is 900 seconds late and moves back a quarter
            // of an hour. Zero or less means it was done early enough and keeps its times.
            if (late <= 0) continue;
            for (const char* key : {"arrived_at", "started_at", "finished_at"}) {
                const QDateTime at = QDateTime::fromString(QString::fromStdString(memberText(s, key)), Qt::ISODate);
                // All three times move by the same amount, which keeps their order and the gaps
                // between them. A time that is null or unreadable is left alone.
                if (at.isValid()) s[key] = boardUtc(at.addSecs(-late));
            }
            // The moved finish has to be carried over, since the arrival below is checked against
            // it.
            loaded = loaded.addSecs(-late);
        }
        QDateTime arrived = now.addSecs(-25 * 60);
        // In the example above the moved load ends at 07:15, and twenty minutes later is 07:35,
        // the same as 25 minutes before 08:00.
        if (loaded.isValid() && arrived < loaded.addSecs(20 * 60)) arrived = loaded.addSecs(20 * 60);
        for (Json& s : t["stops"]) {
            if (memberText(s, "id") == "s-1012" && arrived <= now) s["arrived_at"] = boardUtc(arrived);
        }
    }
    {
        // The 2 given here is provisional: the movement below takes that place, and the last loop
        // sets this trip to 3.
        Json t = boardTrip("t-108", "PED-1008", "scheduled", boardAt(0, 14), "Murcia", "Alicante", 2);
        // Start and end are plain local texts, not built by boardAt, so 14:00 has to be kept equal
        // by hand to the hour of the trip and its first stop.
        t["extra_work"] = {{"work_type", "viajes"},
                           {"run_count", 2},
                           {"start_time", "14:00"},
                           {"end_time", "19:30"},
                           {"route_data",
                            {{"origin", {{"name", "Murcia"}}},
                             {"parking", {{"name", "Parking Elche"}}},
                             {"destination", {{"name", "Alicante"}}}}}};
        // The docks cover a bare number, a name with words and, at the parking, none at all. The
        // parking stop also has an empty business name.
        t["stops"] = Json::array(
            {boardStop("s-1081", "load", 1, "Pol. Oeste, Murcia", "Frutas Segura", boardAt(0, 14), "4"),
             boardStop("s-1082", "other", 2, "Parking Elche", "", boardAt(0, 16)),
             boardStop("s-1083", "unload", 3, "Puerto de Alicante", "Terminal Levante", boardAt(0, 18), "Muelle 7")});
        service.trips().push_back(t);
    }
    {
        Json t = boardTrip("t-109", "MOV-1009", "scheduled", boardAt(0, 12), "Parking Norte", "", 2);
        // Overrides the freight defaults of boardTrip, so the movement is not counted as a cargo
        // trip. It has one stop and an empty destination.
        t["activity_kind"] = "empty_trailer_movement";
        t["counts_as_freight"] = false;
        // The dock is passed as nullptr just to reach the reference argument behind it.
        t["stops"] = Json::array({boardStop("s-1091", "other", 1, "Parking Norte, Zaragoza", "Parking Norte",
                                            boardAt(0, 12), nullptr, "RECOGIDA_REMOLQUE")});
        service.trips().push_back(t);
    }
    {
        // Without a work order the cancelled trip takes no number in the sequence, and its stops
        // keep their null progress times.
        Json t = boardTrip("t-110", "PED-1010", "cancelled", boardAt(0, 9), "Calatayud", "Soria");
        t["cancellation_reason"] = "El cliente anuló la carga.";
        t["stops"] = Json::array({boardStop("s-1101", "load", 1, "Calatayud", "Vinos Calatayud", boardAt(0, 9)),
                                  boardStop("s-1102", "unload", 2, "Soria", "Bodegas Duero", boardAt(0, 11))});
        service.trips().push_back(t);
    }
    {
        // Loaded but not unloaded: the load stop has all its times, the unload none, and the
        // deposit picks up the trailer afterwards. The hours rise from 02:55 to 04:45 and must
        // stay in that order if one is changed.
        Json t = boardTrip("t-111", "PED-1011", "transferred", boardAt(0, 3), "Zaragoza", "Madrid");
        // The same plate is repeated in the deposit below, so both have to change together.
        t["trailer_plate"] = "R-2211-KLM";
        Json load = boardStop("s-1111", "load", 1, "Pol. Plaza, Zaragoza", "Almacenes Plaza", boardAt(0, 3));
        load["arrived_at"] = boardAt(0, 2, 55);
        load["started_at"] = boardAt(0, 3, 5);
        load["finished_at"] = boardAt(0, 3, 40);
        t["stops"] =
            Json::array({load, boardStop("s-1112", "unload", 2, "Coslada", "Logística Henares", boardAt(0, 9))});
        // A local calendar day, matching the local hours that boardAt starts from.
        t["activity_dates"] = Json::array({todayKey});
        t["deposit"] = {{"id", "dep-111"},
                        {"trip_id", "t-111"},
                        {"state", "stored"},
                        {"load_state", "loaded"},
                        {"trailer_plate", "R-2211-KLM"},
                        {"started_at", boardAt(0, 4, 10)},
                        {"stored_at", boardAt(0, 4, 45)},
                        {"parking_name", "Parking Norte"},
                        {"parking_address", "Pol. Malpica, Zaragoza"}};
        service.trips().push_back(t);
    }
    {
        // Every stop is finished here, and the trip closes at 03:00, ten minutes after the unload
        // ends at 02:50.
        Json t = boardTrip("t-113", "PED-1013", "closed", boardAt(0, 1), "Tudela", "Zaragoza");
        Json load = boardStop("s-1131", "load", 1, "Tudela", "Conservas Ribera", boardAt(0, 1));
        load["arrived_at"] = boardAt(0, 0, 55);
        load["started_at"] = boardAt(0, 1, 5);
        load["finished_at"] = boardAt(0, 1, 30);
        Json unload = boardStop("s-1132", "unload", 2, "Mercazaragoza", "Frutas Ebro", boardAt(0, 2, 30));
        unload["arrived_at"] = boardAt(0, 2, 25);
        unload["started_at"] = boardAt(0, 2, 35);
        unload["finished_at"] = boardAt(0, 2, 50);
        t["stops"] = Json::array({load, unload});
        t["activity_dates"] = Json::array({todayKey});
        t["closed_at"] = boardAt(0, 3);
        t["closing_note"] = "Albarán firmado.";
        service.trips().push_back(t);
    }
    {
        // Three days ahead and without a work order, so it stays out of the numbered sequence.
        Json t = boardTrip("t-112", "PED-1012", "scheduled", boardAt(3, 8), "Zaragoza", "Pamplona");
        t["stops"] =
            Json::array({boardStop("s-1121", "load", 1, "Pol. Malpica, Zaragoza", "Harinas del Ebro", boardAt(3, 8)),
                         boardStop("s-1122", "unload", 2, "Landaben, Pamplona", "Navarra Foods", boardAt(3, 11))});
        service.trips().push_back(t);
    }
    // The movement stands between the trip under way and the next one.
    for (Json& t : service.trips()) {
        // The sequence becomes t-109 at 2, t-108 at 3, t-102 at 4 and t-103 at 5. Trips are
        // matched by id, so one that the service does not hold is passed over.
        const std::string id = memberText(t, "id");
        if (id == "t-108") t["work_order"] = 3;
        if (id == "t-102") t["work_order"] = 4;
        if (id == "t-103") t["work_order"] = 5;
    }
}

// Writes fixed numbers instead of shifting the present ones, so repeating it changes nothing more.
// Run before addDayBoardDemo it would find no t-109, and the numbers set here would then be
// overwritten.
void giveEmptyMovementToFreeDriver(FakeKorvelanService& service) {
    for (Json& t : service.trips()) {
        const std::string id = memberText(t, "id");
        if (id == "t-109") {
            // Member, trailer and place change together: the movement leaves conductor1's sequence
            // and becomes number 1 in the other driver's. Its stop and times stay as they were.
            t["assigned_member_id"] = "m-dpt2";
            t["trailer_plate"] = "R-7003-LBR";
            t["work_order"] = 1;
        }
        // conductor1's order closes the gap the movement leaves.
        if (id == "t-108") t["work_order"] = 2;
        // Each remaining trip moves down by one: t-108 from 3 to 2, t-102 from 4 to 3 and t-103
        // from 5 to 4.
        if (id == "t-102") t["work_order"] = 3;
        if (id == "t-103") t["work_order"] = 4;
    }
}

}  // namespace korvelan::testing
