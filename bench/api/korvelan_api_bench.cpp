// Cost of the service client per request against the fake service on
// loopback HTTPS. BM_RawQtGet is the same GET made with Qt Network alone:
// the difference to BM_ClientGet is the client's own cost (token check,
// keys, single flight, cool-down table, JSON decoding, coroutines).
// BM_JoinedReads starts N equal reads together; they travel as one request.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>
#include <vector>

#include "application/api/korvelan_api.h"
#include "application/configuration/app_configuration.h"
#include "tests/fake_service/fake_korvelan_service.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Points to the fake that lives in main's frame. It is set before the benchmarks run, and they use
// it without a null check.
FakeKorvelanService* service = nullptr;

// A signed-in client with its own tokens and in-memory storage. Each benchmark builds it before
// its timed loop, so signing in is not measured, and the destructor empties the fake's request log
// for the next one.
struct ClientFixture {
    ClientFixture() {
        tokens = service->issueTokens(QStringLiteral("m-disp"));
        api = std::make_unique<KorvelanApi>(std::make_shared<MemorySecureStorage>());
        api->setSession(tokens.accessToken, tokens.refreshToken);
    }
    ~ClientFixture() {
        api->close();
        service->clearRequests();
    }
    TokenPair tokens;
    std::unique_ptr<KorvelanApi> api;
};

// The fake keeps every request; forget them now and then so that memory
// stays flat over long runs.
void forgetRequests(benchmark::State& state, std::int64_t& sinceClear) {
    // Calls 1 to 999 only count; the 1000th empties the log and starts again from zero. The timer
    // is paused so that the clearing stays out of the result.
    if (++sinceClear < 1000) return;
    state.PauseTiming();
    service->clearRequests();
    sinceClear = 0;
    state.ResumeTiming();
}

void BM_RawQtGet(benchmark::State& state) {
    ClientFixture fixture;
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(service->baseUrl() + QStringLiteral("/me")));
    request.setSslConfiguration(AppConfiguration::sslConfiguration());
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + fixture.tokens.accessToken.toUtf8());
    std::int64_t sinceClear = 0;
    for (auto _ : state) {
        QNetworkReply* reply = network.get(request);
        // A fresh loop for each request blocks until the reply finishes; its set-up falls inside
        // the timed part, as does the JSON parse below.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const Json body = Json::parse(reply->readAll().toStdString());
        benchmark::DoNotOptimize(body);
        reply->deleteLater();
        forgetRequests(state, sinceClear);
    }
}
BENCHMARK(BM_RawQtGet)->Unit(benchmark::kMicrosecond);

void BM_ClientGet(benchmark::State& state) {
    ClientFixture fixture;
    std::int64_t sinceClear = 0;
    for (auto _ : state) {
        const Json me = QCoro::waitFor(fixture.api->get(QStringLiteral("/me")));
        benchmark::DoNotOptimize(me);
        forgetRequests(state, sinceClear);
    }
}
BENCHMARK(BM_ClientGet)->Unit(benchmark::kMicrosecond);

void BM_ClientPost(benchmark::State& state) {
    ClientFixture fixture;
    std::int64_t sinceClear = 0;
    // Built once outside the loop, so the timing covers sending the body and not composing it.
    const Json data{{"text", "Salida del muelle 3"}, {"trip_id", "t-1"}};
    for (auto _ : state) {
        const Json saved = QCoro::waitFor(fixture.api->post(QStringLiteral("/notes"), data));
        benchmark::DoNotOptimize(saved);
        forgetRequests(state, sinceClear);
    }
}
BENCHMARK(BM_ClientPost)->Unit(benchmark::kMicrosecond);

// QCoro tasks start running when they are created, so all the reads are under way before the first
// co_await. Awaiting each one inside the first loop would run them one after another, with nothing
// to join.
QCoro::Task<> equalReads(KorvelanApi& api, int count) {
    std::vector<QCoro::Task<Json>> reads;
    reads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) reads.push_back(api.get(QStringLiteral("/trips")));
    for (auto& read : reads) co_await read;
}

void BM_JoinedReads(benchmark::State& state) {
    ClientFixture fixture;
    const int count = static_cast<int>(state.range(0));
    // Starts from an empty log, so the first batch counts its own requests only.
    service->clearRequests();
    std::int64_t batches = 0;
    std::int64_t requests = 0;
    for (auto _ : state) {
        QCoro::waitFor(equalReads(*fixture.api, count));
        ++batches;
        state.PauseTiming();
        // Read before the log is cleared: each batch then adds just its own requests to the sum.
        requests += service->requestCount("GET", QStringLiteral("/trips"));
        service->clearRequests();
        state.ResumeTiming();
    }
    // With 100 reads a batch, 50 batches that sent 50 requests give 1; with no joining it would be
    // 100.
    state.counters["requests_per_batch"] = static_cast<double>(requests) / static_cast<double>(batches);
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(batches * count), benchmark::Counter::kIsRate);
}
// Each argument arrives as state.range(0); 1 is the baseline, with nothing to join.
BENCHMARK(BM_JoinedReads)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FakeKorvelanService fake;
    service = &fake;
    fake.addSessionRoute("GET", "/trips", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
        return FakeReply::json(Json{{"trips", Json::array({Json{{"id", "t-1"}, {"reference", "V-0001"}}})}});
    });
    fake.addSessionRoute("POST", "/notes", [](const RecordedRequest& r, const RouteCaptures&, const QString&) {
        // A request without a JSON body is answered with a null "saved".
        return FakeReply::json(Json{{"saved", r.json.value_or(Json())}});
    });
    // Address and authority are set before any benchmark makes its client, so that requests reach
    // the fake over HTTPS.
    AppConfiguration::setCompiledAddressForTesting(fake.baseUrl());
    AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());

    // Initialize takes the library's own flags out of argv; whatever is left counts as
    // unrecognised and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
