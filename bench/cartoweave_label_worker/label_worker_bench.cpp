// Mirroring a dense tile of 2,000 label candidates to the label worker, on
// the interface thread: the flat copy and the hand-over, with the worker
// running. A new list object each time, so every list goes across whole; as
// between two frames, the worker has handed back the previous copy.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cartoweave/src/render/label_worker.h"

namespace {

using namespace cartoweave;

constexpr int kInstances = 2000;

// Runs posted tasks when the benchmark pumps it; the worker's handshake is
// the only one that matters.
class QueueLoop final : public EventLoop {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    void pump() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(_mutex);
            tasks.swap(_tasks);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex _mutex;
    std::deque<std::function<void()>> _tasks;
};

std::shared_ptr<const Theme> theme() {
    auto names = std::make_shared<SymbolThemeLayer>();
    names->id = "names";
    return std::make_shared<const Theme>("t", std::vector<std::shared_ptr<const ThemeLayer>>{names});
}

// Street names along 200 streets of 8 points (5 labels each) and 1,000
// points of interest with icons, each of its own feature of 4 properties.
SymbolList denseTile(const std::shared_ptr<const Theme>& t) {
    auto layer = std::static_pointer_cast<const SymbolThemeLayer>(t->layers()[0]);
    SymbolList list;
    list.reserve(kInstances);
    std::shared_ptr<const SymbolPath> street;
    Value streetProps;
    for (int i = 0; i < kInstances; ++i) {
        SymbolInstance s;
        s.layer = layer;
        s.anchor = {static_cast<double>(i % 256), static_cast<double>((i * 7) % 256)};
        s.tileKey = TileKey(14, 8000, 5000);
        s.featureIndex = i;
        if (i < 1000) {
            if (i % 5 == 0) {
                std::vector<float> points, distances;
                for (int p = 0; p < 8; ++p) {
                    points.push_back(static_cast<float>(p * 30));
                    points.push_back(static_cast<float>(i % 256));
                    distances.push_back(static_cast<float>(p * 30));
                }
                street = std::make_shared<const SymbolPath>(std::move(points), std::move(distances));
                streetProps = ObjectValue::make({{"name", Value::fromString("Calle " + std::to_string(i))},
                                                 {"class", Value::fromString("residential")},
                                                 {"oneway", Value::fromBool(i % 2 == 0)},
                                                 {"lanes", Value::fromInt(2)}});
            }
            s.alongLine = true;
            s.path = street;
            s.pathDistance = (i % 5) * 40.0;
            s.text = "Calle " + std::to_string(i - i % 5);
            s.properties = streetProps;
            s.geometryType = "LineString";
            s.featureId = Value::fromInt(i - i % 5);
        } else {
            s.text = "Taller " + std::to_string(i);
            s.icon = "garage";
            s.properties = ObjectValue::make({{"name", Value::fromString(s.text)},
                                              {"class", Value::fromString("repair")},
                                              {"rank", Value::fromInt(i % 9)},
                                              {"open", Value::fromBool(true)}});
            s.geometryType = "Point";
            s.featureId = Value::fromInt(i);
        }
        list.push_back(std::move(s));
    }
    return list;
}

void BM_MirrorA2kInstanceTile(benchmark::State& state) {
    auto loop = std::make_shared<QueueLoop>();
    LabelWorker worker(loop);
    const auto t = theme();
    worker.install(*t);
    while (!worker.mayMirror()) loop->pump();
    const SymbolList tile = denseTile(t);
    // The tiles of a view stay while new ones come: every list's instances
    // are at addresses of their own.
    std::deque<std::shared_ptr<const SymbolList>> view;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_shared<const SymbolList>(tile);
        while (!first && worker.link().spares() == 0) loop->pump();
        first = false;
        state.ResumeTiming();
        benchmark::DoNotOptimize(worker.mirror(list));
        state.PauseTiming();
        view.push_back(std::move(list));
        if (view.size() > 24) view.pop_front();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MirrorA2kInstanceTile)->Unit(benchmark::kMicrosecond);

// The flat copy alone, without the worker.
void BM_CopyA2kInstanceTile(benchmark::State& state) {
    const SymbolList tile = denseTile(theme());
    for (auto _ : state) benchmark::DoNotOptimize(labelMirrorOf(tile, {}));
}
BENCHMARK(BM_CopyA2kInstanceTile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
