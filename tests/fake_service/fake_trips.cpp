// The demo company's trips as the service answers them: today's trips of the
// demo drivers and the contractor in every status (times relative to the
// machine's today, in its local time), with their stops in order, the trip
// list with its queries, a trip, its stops, and each member's day order with
// its revision.
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <algorithm>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

constexpr const char* kStaleOrder = "La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo.";

QString dayKey(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

// A local time `days` from today, in the service's UTC form.
std::string localAt(const QDate& today, int days, int hour, int minute) {
    // The conversion to UTC has to come before formatting, because the Z is a fixed letter in the
    // pattern: 06:00 in a UTC+2 zone becomes 04:00:00Z, and localDay turns it back into the same
    // local day. The fixed width also lets orderedIds compare these texts as times.
    const QDateTime local(today.addDays(days), QTime(hour, minute), Qt::LocalTime);
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

using trip_views::active;
using trip_views::finished;
using trip_views::localDay;
using trip_views::onBoard;

// Settles ties in work_order: the trip under way first, then scheduled, then paused. A status not
// named here or in finished, such as in_depot, also gets 1. orderedIds passes active trips alone,
// so 3 does not come up there.
int rank(const std::string& status) {
    if (status == "in_progress") return 0;
    if (status == "paused") return 2;
    return finished(status) ? 3 : 1;
}

// Builds a stop nobody has reached yet: the three progress times are null, which trip_views reads
// as not happened, until progress fills them in. The views follow the position in the stops array
// and not the order number, so stops must be listed in the order they are worked.
Json stop(const char* id, const char* kind, int order, const char* place, const char* business, std::string appointment,
          const char* reference = "") {
    return Json{
        {"id", id},
        {"kind", kind},
        {"order", order},
        {"place", place},
        {"business_name", business},
        {"appointment_at", std::move(appointment)},
        {"reference", reference},
        {"dock", nullptr},
        {"notes", ""},
        {"arrived_at", nullptr},
        {"started_at", nullptr},
        {"finished_at", nullptr},
    };
}

// Empty times are skipped and stay null, so a stop can be arrived at without being started or
// finished. The stop is changed in place and Json::array copies it, so this has to run before the
// stop goes into the trip.
void progress(Json& stop, const std::string& arrived, const std::string& started = {}, const std::string& done = {}) {
    stop["arrived_at"] = arrived;
    if (!started.empty()) stop["started_at"] = started;
    if (!done.empty()) stop["finished_at"] = done;
}

// The status is taken as given and not worked out from stops, so the blocks below must keep stops,
// activity_dates and closed_at in step with it. No stops member is made here, and the null
// work_order puts a trip behind numbered ones in the day order. The scheduled time is copied, not
// moved, because it serves as loading_at too.
Json trip(const char* id, const char* reference, const char* status, std::string scheduled, const char* origin,
          const char* destination, const char* member, const char* role, const char* trailer) {
    return Json{
        {"id", id},
        {"reference", reference},
        {"references", Json::array({reference})},
        {"status", status},
        {"scheduled_at", scheduled},
        {"origin", origin},
        {"destination", destination},
        {"loading_at", scheduled},
        {"unloading_at", nullptr},
        {"assigned_member_id", member},
        {"assigned_member_role", role},
        {"trailer_plate", trailer},
        {"cargo_weight_kg", 18000},
        {"work_order", nullptr},
        {"activity_kind", "cargo_transport"},
        {"counts_as_freight", true},
        {"activity_dates", Json::array()},
        {"closed_at", nullptr},
        {"closing_note", ""},
        {"cancellation_reason", ""},
        {"extra_time_pending", false},
    };
}

// What a trip carries, as its load order gave it.
void goods(Json& trip, const char* description, int pallets) {
    trip["cargo_description"] = description;
    trip["cargo_package_count"] = pallets;
    trip["cargo_package_unit"] = "palés";
}

// The demo trips for `today`.
Json demoTrips(const QDate& today) {
    // Times hang on the day alone and not on the current hour: at(0, 11, 30) is 11:30 today and
    // at(-1, 8) is 08:00 yesterday. A run at 03:00 and one at 20:00 on the same day give the same
    // trips, with t-101 under way in both.
    const auto at = [&](int days, int hour, int minute = 0) { return localAt(today, days, hour, minute); };
    const std::string todayKey = dayKey(today).toStdString();
    const std::string yesterdayKey = dayKey(today.addDays(-1)).toStdString();
    Json trips = Json::array();

    // Andrés (m-drv1): a trip under way, two more for today in his order, one
    // done and waiting for its delivery note, an empty trailer movement, one
    // finished yesterday and one planned for tomorrow.
    {
        // The load is finished and the unload has no arrival, so the truck is between stops:
        // stopAt gives none, while cargoOf gives the goods bound for s-1012, with that stop's own
        // place as the destination.
        Json t = trip("t-101", "PED-1001", "in_progress", at(0, 6), "Zaragoza", "Valencia", "m-drv1", "driver",
                      "R-1001-BBC");
        t["work_order"] = 1;
        t["unloading_at"] = at(0, 11, 30);
        goods(t, "Harina de trigo en sacos", 26);
        Json load = stop("s-1011", "load", 1, "Pol. Malpica, Zaragoza", "Harinas del Ebro", at(0, 6, 30));
        progress(load, at(0, 6, 20), at(0, 6, 40), at(0, 7, 35));
        load["dock"] = "4";
        Json unload = stop("s-1012", "unload", 2, "Mercavalencia, Valencia", "Distribuciones Turia", at(0, 11, 30));
        t["stops"] = Json::array({load, unload});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-102", "PED-1002", "scheduled", at(0, 13), "Valencia", "Murcia", "m-drv1", "driver", "R-1001-BBC");
        t["work_order"] = 2;
        goods(t, "Conservas vegetales", 24);
        t["stops"] = Json::array({stop("s-1021", "load", 1, "Puerto de Valencia", "Naviera Levante", at(0, 13)),
                                  stop("s-1022", "unload", 2, "Pol. Oeste, Murcia", "Conservas Segura", at(0, 17))});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-103", "PED-1003", "paused", at(0, 15), "Murcia", "Cartagena", "m-drv1", "driver", "R-1001-BBC");
        t["work_order"] = 3;
        t["stops"] = Json::array({stop("s-1031", "load", 1, "Pol. Oeste, Murcia", "Frutas Segura", at(0, 15)),
                                  stop("s-1032", "unload", 2, "Puerto de Cartagena", "Terminal Sur", at(0, 18))});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-104", "PED-1004", "open", at(0, 0, 30), "Teruel", "Zaragoza", "m-drv1", "driver", "R-1004-CCD");
        goods(t, "Jamones curados", 18);
        Json load = stop("s-1041", "load", 1, "Teruel", "Jamones Teruel", at(0, 0, 30));
        // The work is set in the first hours after midnight so that its recorded times fall on
        // today. A load arrival before midnight would add yesterday to activityDays and put the
        // trip on yesterday's board as well.
        progress(load, at(0, 0, 25), at(0, 0, 40), at(0, 1, 10));
        Json unload = stop("s-1042", "unload", 2, "Plaza, Zaragoza", "Almacenes Plaza", at(0, 4));
        progress(unload, at(0, 3, 50), at(0, 4, 5), at(0, 4, 45));
        t["activity_dates"] = Json::array({todayKey});
        t["stops"] = Json::array({load, unload});
        trips.push_back(t);
    }
    {
        Json t = trip("t-105", "MOV-1005", "closed", at(0, 5), "Parking Norte", "", "m-drv1", "driver", "R-2002-DDF");
        // Either of these two marks is enough for emptyMovement. With them countsOf leaves the
        // trip out, though it is closed today and onBoard still shows it.
        t["activity_kind"] = "empty_trailer_movement";
        t["counts_as_freight"] = false;
        Json pickup =
            stop("s-1051", "other", 1, "Parking Norte, Zaragoza", "Parking Norte", at(0, 5), "RECOGIDA_REMOLQUE");
        progress(pickup, at(0, 5, 0), at(0, 5, 5), at(0, 5, 10));
        Json arrival =
            stop("s-1052", "other", 2, "Pol. Malpica, Zaragoza", "Harinas del Ebro", at(0, 5, 45), "EMPTY_AT_LOAD");
        // The arrival alone is recorded, and the trip is closed five minutes later. stopAt looks
        // at stops and not at the status, so for this trip it returns s-1052.
        progress(arrival, at(0, 5, 50));
        t["activity_dates"] = Json::array({todayKey});
        t["closed_at"] = at(0, 5, 55);
        t["stops"] = Json::array({pickup, arrival});
        trips.push_back(t);
    }
    {
        Json t = trip("t-106", "PED-1006", "closed", at(-1, 8), "Huesca", "Lleida", "m-drv1", "driver", "R-1001-BBC");
        goods(t, "Cebada en sacos", 30);
        Json load = stop("s-1061", "load", 1, "Huesca", "Cereales Alto Aragón", at(-1, 8));
        progress(load, at(-1, 7, 55), at(-1, 8, 10), at(-1, 9));
        Json unload = stop("s-1062", "unload", 2, "Lleida", "Piensos Segrià", at(-1, 12));
        progress(unload, at(-1, 11, 50), at(-1, 12, 5), at(-1, 12, 50));
        // Every day recorded for this trip is yesterday: one activity date, the closing and six
        // stop times, eight entries in activityDays. A finished trip keeps to its activity days,
        // so today's board leaves it out.
        t["activity_dates"] = Json::array({yesterdayKey});
        t["closed_at"] = at(-1, 13);
        t["closing_note"] = "Albarán entregado en mano.";
        t["stops"] = Json::array({load, unload});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-107", "PED-1007", "scheduled", at(1, 7), "Zaragoza", "Bilbao", "m-drv1", "driver", "R-1001-BBC");
        t["stops"] = Json::array({stop("s-1071", "load", 1, "Pol. Plaza, Zaragoza", "Almacenes Plaza", at(1, 7)),
                                  stop("s-1072", "unload", 2, "Puerto de Bilbao", "Bilbao Cargo", at(1, 13))});
        trips.push_back(t);
    }

    // Irina (m-drv2): planned, cancelled, handed over to another leg, waiting
    // in a depot, and a cancelled empty movement.
    {
        Json t =
            trip("t-201", "PED-2001", "scheduled", at(0, 10), "Madrid", "Toledo", "m-drv2", "driver", "R-3003-FGH");
        t["stops"] = Json::array({stop("s-2011", "load", 1, "Mercamadrid", "Frutas Castilla", at(0, 10)),
                                  stop("s-2012", "unload", 2, "Pol. Santa María, Toledo", "Super Tajo", at(0, 12))});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-202", "PED-2002", "cancelled", at(0, 8), "Madrid", "Guadalajara", "m-drv2", "driver", "R-3003-FGH");
        t["cancellation_reason"] = "El cliente anuló el pedido.";
        t["stops"] = Json::array({stop("s-2021", "load", 1, "Coslada", "Logística Henares", at(0, 8)),
                                  stop("s-2022", "unload", 2, "Guadalajara", "Papeleras Alcarria", at(0, 10))});
        trips.push_back(t);
    }
    {
        Json t =
            trip("t-203", "PED-2003", "transferred", at(0, 6), "Getafe", "Sevilla", "m-drv2", "driver", "R-3004-JKL");
        Json load = stop("s-2031", "load", 1, "Getafe", "Aceites Sur", at(0, 6));
        progress(load, at(0, 5, 55), at(0, 6, 10), at(0, 6, 50));
        t["activity_dates"] = Json::array({todayKey});
        t["stops"] = Json::array({load, stop("s-2032", "unload", 2, "Sevilla", "Puerto de Sevilla", at(0, 16))});
        // Her leg ended by leaving the trailer in a parking for the next one.
        t["deposit"] = {{"id", "dep-203"},
                        {"trip_id", "t-203"},
                        {"state", "stored"},
                        {"load_state", "loaded"},
                        {"trailer_plate", "R-3004-JKL"},
                        {"started_at", at(0, 7, 10)},
                        {"stored_at", at(0, 7, 40)},
                        {"parking_name", "Parking Legazpi"},
                        {"parking_address", "Paseo de la Chopera 2, Madrid"},
                        {"parking_pin_id", "pin-7"},
                        {"reason", "Relevo de conductor en Madrid."}};
        trips.push_back(t);
    }
    {
        Json t = trip("t-204", "PED-2004", "in_depot", at(0, 7), "Alcalá de Henares", "Barcelona", "m-drv2", "driver",
                      "R-3005-MNP");
        // The status in_depot keeps the trip on boards from its planned day on, but out of the day
        // order and the counts. activity_dates is left empty; activityOn is still true for today
        // through the times of the finished load.
        t["deposit"] = {{"id", "dep-204"},
                        {"trip_id", "t-204"},
                        {"state", "stored"},
                        {"load_state", "loaded"},
                        {"trailer_plate", "R-3005-MNP"},
                        {"started_at", at(0, 8, 20)},
                        {"stored_at", at(0, 9)},
                        {"parking_name", "Parking Henares"},
                        {"parking_address", "Calle de la Fundición 5, Alcalá de Henares"},
                        {"reason", "Cierre del muelle de destino hasta mañana."}};
        Json load = stop("s-2041", "load", 1, "Alcalá de Henares", "Vidrios Complutense", at(0, 7));
        progress(load, at(0, 6, 50), at(0, 7, 5), at(0, 8));
        t["stops"] = Json::array({load, stop("s-2042", "unload", 2, "Barcelona", "Port de Barcelona", at(1, 9))});
        trips.push_back(t);
    }
    {
        Json t = trip("t-205", "MOV-2005", "cancelled", at(0, 14), "Parking Henares", "Coslada", "m-drv2", "driver",
                      "R-3005-MNP");
        t["activity_kind"] = "empty_trailer_movement";
        t["counts_as_freight"] = false;
        t["cancellation_reason"] = "Remolque averiado.";
        t["stops"] = Json::array(
            {stop("s-2051", "other", 1, "Parking Henares", "Parking Henares", at(0, 14), "RECOGIDA_REMOLQUE")});
        trips.push_back(t);
    }

    // Marc (m-ctr), the contractor: one done and waiting for his delivery
    // notes, one planned for this afternoon.
    {
        Json t = trip("t-301", "PED-3001", "open", at(0, 6, 30), "Tarragona", "Castellón", "m-ctr", "contractor",
                      "R-9012-FGH");
        goods(t, "Productos químicos envasados", 20);
        Json load = stop("s-3011", "load", 1, "Puerto de Tarragona", "Químicas del Camp", at(0, 6, 30));
        progress(load, at(0, 6, 20), at(0, 6, 35), at(0, 7, 20));
        Json unload = stop("s-3012", "unload", 2, "Pol. El Serrallo, Castellón", "Cerámicas Plana", at(0, 9, 30));
        progress(unload, at(0, 9, 25), at(0, 9, 40), at(0, 10, 15));
        t["activity_dates"] = Json::array({todayKey});
        t["stops"] = Json::array({load, unload});
        trips.push_back(t);
    }
    {
        Json t = trip("t-302", "PED-3002", "scheduled", at(0, 16), "Castellón", "Teruel", "m-ctr", "contractor",
                      "R-9012-FGH");
        // With t-304 this makes two active trips for m-ctr today. Neither has a work_order, so
        // rank decides and orderedIds gives t-304, which is under way, before t-302.
        t["stops"] = Json::array({stop("s-3021", "load", 1, "Castellón", "Cerámicas Plana", at(0, 16)),
                                  stop("s-3022", "unload", 2, "Teruel", "Obras Turia", at(0, 19))});
        trips.push_back(t);
    }
    {
        // Closed yesterday with its delivery note: his invoice is still to attach.
        Json t = trip("t-303", "PED-3003", "closed", at(-1, 7), "Reus", "Vinaròs", "m-ctr", "contractor", "R-9012-FGH");
        Json load = stop("s-3031", "load", 1, "Pol. Agro-Reus, Reus", "Avellanas del Camp", at(-1, 7));
        progress(load, at(-1, 6, 50), at(-1, 7, 5), at(-1, 7, 45));
        Json unload = stop("s-3032", "unload", 2, "Pol. Capsades, Vinaròs", "Cítricos Maestrat", at(-1, 10));
        progress(unload, at(-1, 9, 55), at(-1, 10, 10), at(-1, 10, 40));
        t["activity_dates"] = Json::array({yesterdayKey});
        t["closed_at"] = at(-1, 11);
        t["stops"] = Json::array({load, unload});
        trips.push_back(t);
    }

    // Trips booked without stops, which open on the action sheet: Marc's
    // unloaded one waiting for its delivery notes and one under way, and one
    // of Irina's under way.
    {
        Json t = trip("t-305", "PED-3005", "open", at(0, 5), "Reus", "Lleida", "m-ctr", "contractor", "R-9012-FGH");
        // With no stops, this entry is the trip's one sign of activity. Without it activityOn
        // would be false for today, and onBoard would go by the planned day.
        t["activity_dates"] = Json::array({todayKey});
        trips.push_back(t);
    }
    {
        // Collected again from the parking, and under way once more.
        Json t = trip("t-304", "PED-3004", "in_progress", at(0, 11), "Lleida", "Huesca", "m-ctr", "contractor",
                      "R-9012-FGH");
        // The deposit's members follow its state: en_route in t-206 has started_at alone, stored
        // in t-203 and t-204 adds stored_at, and collected here adds collected_at. A time not
        // reached is absent rather than null. None of them count as activity, since activityDays
        // does not look at the deposit.
        t["deposit"] = {{"id", "dep-304"},
                        {"trip_id", "t-304"},
                        {"state", "collected"},
                        {"load_state", "loaded"},
                        {"trailer_plate", "R-9012-FGH"},
                        {"started_at", at(0, 11, 30)},
                        {"stored_at", at(0, 12)},
                        {"collected_at", at(0, 13, 15)},
                        {"collected_driver_name", "Marc Vidal Soler"},
                        {"collected_truck_plate", "9012 FGH"},
                        {"parking_name", "Parking Ventas"},
                        {"parking_address", "Calle de Alcalá 237, Madrid"},
                        {"parking_pin_id", "pin-16"},
                        {"reason", "Espera de cita de descarga."}};
        trips.push_back(t);
    }
    {
        // On its way to a parking.
        Json t = trip("t-206", "PED-2006", "in_progress", at(0, 9), "Toledo", "Ciudad Real", "m-drv2", "driver",
                      "R-3003-FGH");
        t["deposit"] = {{"id", "dep-206"},
                        {"trip_id", "t-206"},
                        {"state", "en_route"},
                        {"load_state", "loaded"},
                        {"trailer_plate", "R-3003-FGH"},
                        {"started_at", at(0, 9, 40)},
                        {"parking_name", "Parking Legazpi"},
                        {"parking_address", "Paseo de la Chopera 2, Madrid"},
                        {"parking_pin_id", "pin-7"},
                        {"dock", ""},
                        {"reason", "El almacén no puede descargar por una cita incorrecta."}};
        trips.push_back(t);
    }
    return trips;
}

// The trip comes in by value, so the erase touches a copy and the store keeps its stops. A trip
// that has none passes through unchanged.
Json withoutStops(Json trip) {
    trip.erase("stops");
    return trip;
}

}  // namespace

// Hands out the stored array itself, so changes made through it show in later answers. A refresh
// for a new day replaces the store, and references or pointers taken before that must not be used
// after it.
Json& FakeKorvelanService::trips() { return _tripStore["trips"]; }

// Registers the trip routes over one shared store, _tripStore, which holds the day, the trips and
// the order revisions. The handlers outlive this method, so they take the helper lambdas by copy;
// the helpers keep this, so the service must outlive its routes. Handlers call refresh first,
// because it may swap the whole store and leave an earlier pointer dangling.
void FakeKorvelanService::installTripRoutes() {
    // Made for today; a development service still running after midnight
    // makes them afresh for the new day.
    const auto refresh = [this] {
        // On the same day nothing changes, so a saved order survives from request to request. When
        // the day differs, trips and orders are replaced together, which drops work_order changes
        // and starts revisions again at 1.
        const std::string today = dayKey(QDate::currentDate()).toStdString();
        if (memberText(_tripStore, "day") == today) return;
        _tripStore = Json{{"day", today}, {"trips", demoTrips(QDate::currentDate())}, {"orders", Json::object()}};
    };
    refresh();

    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    // A member sees the trips assigned to them; traffic sees the company's.
    const auto visible = [isTraffic](const Json& t, const QString& memberId) {
        return isTraffic(memberId) || memberText(t, "assigned_member_id") == memberId.toStdString();
    };
    // Gives a pointer into the store, so the PATCH route can write through it; null when no trip
    // has the id. It holds until the trips array is resized or replaced.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    // The member's active trips of the day, in their day order.
    const auto orderedIds = [this](const std::string& memberId, const QDate& day) {
        // Pointers are sorted, so the stored trips keep their own sequence. Being on the board is
        // not enough: the status must also be active, which leaves out t-104, done today, and
        // t-204, in a depot.
        std::vector<const Json*> list;
        for (const Json& t : trips()) {
            if (memberText(t, "assigned_member_id") == memberId && active(memberText(t, "status")) && onBoard(t, day)) {
                list.push_back(&t);
            }
        }
        const auto place = [](const Json* t) {
            const auto found = t->find("work_order");
            return found != t->end() && found->is_number() ? found->get<double>() : 1e12;
        };
        // Compares by position, then rank, then planned time, then id. Trips without a work_order
        // tie at 1e12, behind the positions the PATCH route hands out, and go on to rank. The id
        // makes the result independent of the sequence in the store.
        std::stable_sort(list.begin(), list.end(), [&](const Json* a, const Json* b) {
            if (place(a) != place(b)) return place(a) < place(b);
            if (rank(memberText(*a, "status")) != rank(memberText(*b, "status")))
                return rank(memberText(*a, "status")) < rank(memberText(*b, "status"));
            if (memberText(*a, "scheduled_at") != memberText(*b, "scheduled_at"))
                return memberText(*a, "scheduled_at") < memberText(*b, "scheduled_at");
            return memberText(*a, "id") < memberText(*b, "id");
        });
        Json ids = Json::array();
        for (const Json* t : list) ids.push_back(memberText(*t, "id"));
        return ids;
    };
    const auto revisionOf = [this](const std::string& memberId, const std::string& day) -> Json& {
        Json& orders = _tripStore["orders"];
        const std::string key = memberId + "|" + day;
        // The first question about a member and day creates revision 1, so a GET can write here
        // too. The result refers to the stored number, which lets the PATCH route raise it in
        // place.
        if (!orders.contains(key)) orders[key] = 1;
        return orders[key];
    };

    addSessionRoute(
        "GET", "/trips", [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
            refresh();
            const auto memberFilter = request.queryValue(QStringLiteral("member_id"));
            // Naming another member is refused outright, but leaving member_id out is not an
            // error: visible then narrows the list to the caller's own trips, or leaves traffic
            // the whole company.
            if (memberFilter && *memberFilter != memberId && !isTraffic(memberId)) {
                return FakeReply::error(403, QStringLiteral("No puedes ver los viajes de otro miembro."));
            }
            std::optional<QDate> day;
            std::optional<QDate> after;
            // An absent parameter leaves its optional empty, which turns that filter off;
            // unreadable text gives an invalid QDate and a 422. The optional has a value after the
            // assignment either way, so isValid is the deciding test. When both are given, a trip
            // must pass both.
            for (const auto& [key, target] : {std::pair{"day", &day}, std::pair{"upcoming_after", &after}}) {
                if (const auto value = request.queryValue(QString::fromLatin1(key))) {
                    *target = QDate::fromString(*value, Qt::ISODate);
                    if (!target->has_value() || !(*target)->isValid()) {
                        return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                    }
                }
            }
            const bool includeStops = request.queryValue(QStringLiteral("include_stops")) == QStringLiteral("true");
            Json list = Json::array();
            for (const Json& t : trips()) {
                if (!visible(t, memberId)) continue;
                if (memberFilter && memberText(t, "assigned_member_id") != memberFilter->toStdString()) continue;
                if (day && !onBoard(t, *day)) continue;
                if (after) {
                    const std::string status = memberText(t, "status");
                    const auto scheduled = localDay(t, "scheduled_at");
                    // Strictly later than the given day: with today given, t-107 tomorrow passes
                    // and t-102 today does not. A trip without a readable planned time is left
                    // out.
                    if (!scheduled || *scheduled <= *after || (status != "scheduled" && status != "paused")) continue;
                }
                list.push_back(includeStops ? t : withoutStops(t));
            }
            return FakeReply::json(list);
        });

    addSessionRoute("GET", "/trips/{id}",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        refresh();
                        const Json* t = findTrip(captures.value(QStringLiteral("id")));
                        // An unknown id and another member's trip get the same 404, so the answer
                        // does not tell a caller that the trip exists.
                        if (!t || !visible(*t, memberId))
                            return FakeReply::error(404, QStringLiteral("Viaje no encontrado."));
                        return FakeReply::json(withoutStops(*t));
                    });

    addSessionRoute("GET", "/trips/{id}/stops",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        refresh();
                        const Json* t = findTrip(captures.value(QStringLiteral("id")));
                        if (!t || !visible(*t, memberId))
                            return FakeReply::error(404, QStringLiteral("Viaje no encontrado."));
                        return FakeReply::json(t->value("stops", Json::array()));
                    });

    addSessionRoute(
        "GET", "/trip-work-order", [=](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
            refresh();
            const auto owner = request.queryValue(QStringLiteral("member_id"));
            const auto dayText = request.queryValue(QStringLiteral("day"));
            // A missing day becomes a null QDate, which is invalid too, so one check covers
            // missing and unreadable text.
            const QDate day = dayText ? QDate::fromString(*dayText, Qt::ISODate) : QDate();
            if (!owner || !day.isValid()) {
                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
            }
            if (*owner != memberId && !isTraffic(memberId)) {
                return FakeReply::error(403, QStringLiteral("No puedes ordenar los viajes de otro miembro."));
            }
            // The ids and the revision belong together: a client sends the revision back with its
            // new sequence. For m-drv1 today, the first answer is t-101, t-102, t-103 with
            // revision 1.
            return FakeReply::json(Json{
                {"member_id", owner->toStdString()},
                {"day", dayText->toStdString()},
                {"trip_ids", orderedIds(owner->toStdString(), day)},
                {"revision", revisionOf(owner->toStdString(), dayText->toStdString())},
            });
        });

    // Checks run from the form of the body (422) through permission (403) to staleness (409), and
    // positions are written after the last of them, so a refused request leaves the order as it
    // was.
    addSessionRoute("PATCH", "/trip-work-order",
                    [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        refresh();
                        const Json body = request.json.value_or(Json());
                        // The contains tests must come before the lookups, since body is const and
                        // reading a missing key with [] is undefined there. A request without a
                        // JSON value gives null here and fails is_object. The revision's type is
                        // not checked: text in its place differs from the stored number and ends
                        // in the 409 below.
                        if (!body.is_object() || !body.contains("member_id") || !body["member_id"].is_string() ||
                            !body.contains("day") || !body["day"].is_string() || !body.contains("revision") ||
                            !body.contains("trip_ids") || !body["trip_ids"].is_array()) {
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        }
                        const std::string owner = body["member_id"];
                        const std::string dayText = body["day"];
                        const QDate day = QDate::fromString(QString::fromStdString(dayText), Qt::ISODate);
                        if (!day.isValid())
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        if (owner != memberId.toStdString() && !isTraffic(memberId)) {
                            return FakeReply::error(403,
                                                    QStringLiteral("No puedes ordenar los viajes de otro miembro."));
                        }
                        Json& revision = revisionOf(owner, dayText);
                        // An accepted save raises the number, so a client still holding 1 after
                        // another save made it 2 is turned away before it overwrites that order.
                        if (body["revision"] != revision) return FakeReply::error(409, QString::fromUtf8(kStaleOrder));
                        // The new order must hold exactly the member's active trips of the day.
                        Json current = orderedIds(owner, day);
                        // Sorted copies are compared, while sent keeps the client's sequence for
                        // the writing below. With t-101, t-102, t-103 current, sending t-103,
                        // t-101, t-102 matches; a missing, extra or repeated id makes the sorted
                        // lists differ and gives 409.
                        std::vector<std::string> have, sent;
                        for (const Json& id : current) have.push_back(id);
                        for (const Json& id : body["trip_ids"]) {
                            if (!id.is_string())
                                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                            sent.push_back(id);
                        }
                        std::vector<std::string> sortedSent = sent;
                        std::sort(have.begin(), have.end());
                        std::sort(sortedSent.begin(), sortedSent.end());
                        if (have != sortedSent) return FakeReply::error(409, QString::fromUtf8(kStaleOrder));
                        // Positions start at 1: after sending t-103, t-101, t-102 these trips hold
                        // 1, 2 and 3, and orderedIds then returns that sequence because position
                        // is its first key.
                        for (std::size_t i = 0; i < sent.size(); ++i) {
                            if (Json* t = findTrip(QString::fromStdString(sent[i])))
                                (*t)["work_order"] = static_cast<int>(i + 1);
                        }
                        // The answer is an empty object, so a client learns the new revision from
                        // the next GET. An empty list for a member with no active trips that day
                        // is accepted as well and raises the number too.
                        revision = revision.get<int>() + 1;
                        return FakeReply::json(Json::object());
                    });
}

}  // namespace korvelan::testing
