#pragma once
// Lists at the sizes their users reach, as the service sends them: shared by
// the benchmarks of the list pages and of the filters behind them, so both
// measure the same rows.
#include <string>
#include <vector>

#include "application/core/json_value.h"

namespace korvelan::bench {

// `count` incidents of every kind and state, three in four with a priority.
// The page's rows also show the route and the details; the filters read
// neither.
inline std::vector<Json> incidentRecords(int count, bool withRoute) {
    static const char* kinds[] = {"gps", "unloading", "late_arrival", "incorrect_appointment", "other", "unpaid"};
    std::vector<Json> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Json incident{
            {"id", "inc-" + std::to_string(i)},
            {"trip_id", i % 300},
            {"kind", kinds[i % 6]},
            {"status", i % 5 == 0 ? "resolved" : (i % 7 == 0 ? "pending_confirmation" : "open")},
            {"unseen", i % 3 == 0},
            {"created_at", "2024-03-" + std::to_string(10 + i % 18) + "T0" + std::to_string(i % 10) + ":15:00Z"},
            {"driver_name", "Conductor " + std::to_string(i % 150) + " Pérez"},
            {"plate", std::to_string(1000 + i % 400) + " KLM"},
            {"trip_reference", "PED-" + std::to_string(i)}};
        if (withRoute) {
            incident["origin"] = "Zaragoza";
            incident["destination"] = "Valencia";
            incident["details"] = "Retraso en la descarga";
        }
        if (i % 4 != 0) incident["priority"] = i % 3;
        list.push_back(std::move(incident));
    }
    return list;
}

// The daily board's reply: 500 drivers of 5 trips each in every state; with
// `withDispatchers`, every tenth member is a dispatcher, whom the board
// leaves out.
inline Json dailyBoardReply(bool withDispatchers) {
    Json drivers = Json::array();
    const char* statuses[] = {"closed", "in_progress", "pending", "paused", "cancelled"};
    for (int d = 0; d < 500; ++d) {
        Json trips = Json::array();
        for (int t = 0; t < 5; ++t) {
            trips.push_back({{"id", "t-" + std::to_string(d) + "-" + std::to_string(t)},
                             {"status", statuses[(d + t) % 5]},
                             {"origin", "Zaragoza"},
                             {"destination", "Valencia"},
                             {"stops", Json::array({{{"reference", "CARGA"}}, {{"reference", "DESCARGA"}}})}});
        }
        const char* role = d % 3 ? "driver" : "contractor";
        if (withDispatchers && d % 10 == 0) role = "dispatcher";
        drivers.push_back({{"id", "m-" + std::to_string(d)},
                           {"full_name", "Conductor " + std::to_string((d * 7919) % 500)},
                           {"role", role},
                           {"plate", "1234 KLM"},
                           {"completed", d % 5},
                           {"in_progress", d % 2},
                           {"pending", d % 3},
                           {"shift_state", d % 4 ? "active" : "finished"},
                           {"trips", trips}});
    }
    return {{"drivers", drivers}};
}

}  // namespace korvelan::bench
