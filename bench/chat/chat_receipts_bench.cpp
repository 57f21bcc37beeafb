// The conversation's per-frame read check and its per-poll choice of the
// receipts and sweep ids over a long conversation; the budget is 1 ms each.
#include <benchmark/benchmark.h>

#include "application/app/chat/chat_receipts.h"

using namespace korvelan;
using namespace korvelan::chat_receipts;

namespace {

constexpr int kRows = 5000;
const QString kMe = QStringLiteral("m-me");

// Every third message the member's own, all unread, in rows of 64 pixels.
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

std::vector<std::optional<RowSpan>> layout(int scrolledTo) {
    std::vector<std::optional<RowSpan>> rows(kRows);
    for (int i = 0; i < kRows; ++i) rows[static_cast<std::size_t>(i)] = RowSpan{i * 64 - scrolledTo, 64};
    return rows;
}

// The read check of one frame: which rows are on screen, then the ids.
void BM_ReadCheck(benchmark::State& state) {
    const std::vector<Json> list = conversation();
    const auto rows = layout(kRows * 64 - 700);
    QSet<QString> reported;
    for (int i = 0; i < kRows - 20; ++i) reported.insert(QStringLiteral("msg-%1").arg(100000 + i));
    for (auto _ : state) {
        const std::vector<bool> visible = visibleRows(rows, 700);
        benchmark::DoNotOptimize(readIds(list, visible, kMe, reported));
    }
}
BENCHMARK(BM_ReadCheck)->Unit(benchmark::kMicrosecond);

void BM_ReceiptsAndSweepIds(benchmark::State& state) {
    const std::vector<Json> list = conversation();
    const std::vector<bool> visible = visibleRows(layout(kRows * 64 - 700), 700);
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
