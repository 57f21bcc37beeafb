// The daily board's digest of a reply and its order by stage, for 500 driver
// rows of 5 trips each (the budget is 5 ms), beside a plain copy of the same
// reply as the floor any digest pays.
#include <benchmark/benchmark.h>

#include <string>

#include "application/app/workdays/daily_billing.h"

using namespace korvelan;

namespace {

Json bigReply() {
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
        drivers.push_back({{"id", "m-" + std::to_string(d)},
                           {"full_name", "Conductor " + std::to_string((d * 7919) % 500)},
                           {"role", d % 10 == 0 ? "dispatcher" : (d % 3 ? "driver" : "contractor")},
                           {"plate", "1234 KLM"},
                           {"completed", d % 5},
                           {"in_progress", d % 2},
                           {"pending", d % 3},
                           {"shift_state", d % 4 ? "active" : "finished"},
                           {"trips", trips}});
    }
    return {{"drivers", drivers}};
}

void DigestAndStageOrder(benchmark::State& state) {
    const Json reply = bigReply();
    for (auto _ : state) {
        std::optional<daily_board::Digest> rows = daily_board::digest(reply);
        std::size_t shown = 0;
        for (int stage = 0; stage < 3; ++stage) shown += daily_board::inStage(rows->drivers, stage).size();
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(DigestAndStageOrder)->Unit(benchmark::kMillisecond);

void CopyOfTheReply(benchmark::State& state) {
    const Json reply = bigReply();
    for (auto _ : state) {
        Json copy = reply;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(CopyOfTheReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
