// The daily board's digest of a reply and its order by stage, for 500 driver
// rows of 5 trips each (the budget is 5 ms), beside a plain copy of the same
// reply as the floor any digest pays.
#include <benchmark/benchmark.h>

#include <string>

#include "application/app/workdays/daily_board_rules.h"
#include "bench/support/large_lists.h"

using namespace korvelan;

namespace {

void DigestAndStageOrder(benchmark::State& state) {
    const Json reply = bench::dailyBoardReply(true);
    for (auto _ : state) {
        std::optional<daily_board::Digest> rows = daily_board::digest(reply);
        std::size_t shown = 0;
        for (int stage = 0; stage < 3; ++stage) shown += daily_board::inStage(rows->drivers, stage).size();
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(DigestAndStageOrder)->Unit(benchmark::kMillisecond);

void CopyOfTheReply(benchmark::State& state) {
    const Json reply = bench::dailyBoardReply(true);
    for (auto _ : state) {
        Json copy = reply;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(CopyOfTheReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
