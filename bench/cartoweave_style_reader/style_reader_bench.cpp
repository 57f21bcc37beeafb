// How long the application's base-map style takes to become a theme: the
// document parsed, its labels rewritten for the label language, its layers
// compiled, and the whole read (asset, TileJSON, sprite sheet, providers)
// with an in-process client so that only our own work is measured.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <sstream>

#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/style/label_language.h"
#include "cartoweave/src/style/style_reader.h"
#include "cartoweave/src/style/theme_reader.h"

using namespace cartoweave;

namespace {

const std::string kStyleKey = "maps/korvelan_light.json";

std::string styleText() {
    std::ifstream in(std::string(KORVELAN_BENCH_ASSET_FOLDER) + "/" + kStyleKey);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes spritePng() {
    QImage image(64, 64, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// Answers at once: the TileJSON and a small sprite sheet of the map service.
class InstantClient final : public HttpClient {
public:
    Task<HttpResponse> get(HttpRequest request) override {
        HttpResponse r;
        r.status = 200;
        if (request.url.ends_with("/planet")) {
            r.body = bytesOf(R"({"tiles":["https://tiles.openfreemap.org/planet/v1/{z}/{x}/{y}.pbf"],"maxzoom":14})");
        } else if (request.url.ends_with("@2x.json")) {
            r.body = bytesOf(R"({"a":{"x":0,"y":0,"width":16,"height":16},"b":{"x":16,"y":0,"width":16,"height":16}})");
        } else if (request.url.ends_with("@2x.png")) {
            r.body = _png;
        } else {
            r.status = 404;
        }
        return Task<HttpResponse>::fromValue(std::move(r));
    }
    void close() override {}

private:
    Bytes _png = spritePng();
};

class NoTimers final : public TimerSource {
public:
    std::unique_ptr<Timer> singleShot(Duration, std::function<void()>) override { return nullptr; }
};

struct QuietLog {
    QuietLog() {
        setLogSink([](LogLevel, std::string_view) {});
    }
    ~QuietLog() { setLogSink({}); }
};

void BM_ParseStyleDocument(benchmark::State& state) {
    const std::string text = styleText();
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStyleDocument)->Unit(benchmark::kMillisecond);

void BM_LocalizeStyle(benchmark::State& state) {
    const Json document = Json::parse(styleText());
    for (auto _ : state) benchmark::DoNotOptimize(localizeStyle(document, "es"));
}
BENCHMARK(BM_LocalizeStyle)->Unit(benchmark::kMillisecond);

void BM_CompileTheme(benchmark::State& state) {
    const Json document = *localizeStyle(Json::parse(styleText()), "es");
    for (auto _ : state) benchmark::DoNotOptimize(ThemeReader().read(document));
    state.counters["layers"] = static_cast<double>(document["layers"].size());
}
BENCHMARK(BM_CompileTheme)->Unit(benchmark::kMillisecond);

// Everything of a read: asset file, parse, language, theme, TileJSON,
// sprite sheet decoded and repacked, providers made and disposed.
void BM_ReadApplicationStyle(benchmark::State& state) {
    const QuietLog quiet;
    NoTimers timers;
    auto client = std::make_shared<InstantClient>();
    StyleEnvironment env;
    env.assetFolder = KORVELAN_BENCH_ASSET_FOLDER;
    env.caches = nullptr;
    env.timers = &timers;
    env.tileClients = [client] { return client; };
    const StyleReader reader(StyleReader::applicationStyle, std::nullopt, {{"User-Agent", "bench"}}, {}, client, false,
                             StyleReader::defaultStyleCacheMaxAge, "es", env);
    for (auto _ : state) {
        const auto task = reader.read();
        if (!task.isReady()) {
            state.SkipWithError("the read did not complete at once");
            break;
        }
        const auto style = task.result();
        benchmark::DoNotOptimize(style->theme.get());
        style->dispose();
    }
}
BENCHMARK(BM_ReadApplicationStyle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
