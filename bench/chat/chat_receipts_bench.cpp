// The conversation's per-poll choice of the receipts, sweep and delivered ids
// over a long conversation; the budget is 1 ms each. The per-frame read check
// goes through the page itself (BM_ReadCheck in the chat benchmark).
#include <benchmark/benchmark.h>

#include "application/app/chat/chat_receipts.h"

using namespace korvelan;
using namespace korvelan::chat_receipts;

namespace {

constexpr int kRows = 5000;
const QString kMe = QStringLiteral("m-me");

// Every third message the member's own, all unread.
std::vector<Json> conversation() {
    std::vector<Json> list;
    list.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        list.push_back(Json{{"id", "msg-" + std::to_string(100000 + i)},
                            {"sender_id", i % 3 == 0 ? "m-me" : "m-other"},
                            {"delivery_status", "delivered"},
                            {"body", "Llego al muelle 4 en diez minutos"}});
    }
    return list;
}

// The last rows on screen, as the page's read check finds them at the end of
// the conversation.
std::vector<bool> lastOnScreen() {
    std::vector<bool> visible(kRows, false);
    for (int i = kRows - 11; i < kRows; ++i) visible[static_cast<std::size_t>(i)] = true;
    return visible;
}

void BM_ReceiptsAndSweepIds(benchmark::State& state) {
    const std::vector<Json> list = conversation();
    const std::vector<bool> visible = lastOnScreen();
    int cursor = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiptIds(list, visible, kMe));
        const SweepWindow window = sweepIds(list, visible, cursor);
        cursor = window.nextCursor;
        benchmark::DoNotOptimize(window);
    }
}
BENCHMARK(BM_ReceiptsAndSweepIds)->Unit(benchmark::kMicrosecond);

void BM_DeliveredIds(benchmark::State& state) {
    const std::vector<Json> list = conversation();
    for (auto _ : state) benchmark::DoNotOptimize(deliveredIds(list, kMe, {}));
}
BENCHMARK(BM_DeliveredIds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
