// The consignment note's page preview with its three 1240×1754 pages kept on
// the device: a page turn until the new page is painted (the budget is
// 50 ms on the interface thread), against a bare decode of one page's PNG.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "application/api/file_transfers.h"
#include "application/app/documents/carta_preview.h"
#include "application/files/local_media.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The page is given a pointer to the store and a reference to the client, so it is declared last
// and destroyed first. The folder stands before the store because the store is built from its
// path.
struct Preview {
    Preview() : store(folder.path()) {
        fixture.saveSession(QStringLiteral("m-drv1"));
        api = fixture.makeApi();
        runTask(api->restore());
        CartaPreviewArgs args;
        args.tripId = QStringLiteral("t-101");
        args.documentId = QStringLiteral("deca-101-p2");
        args.store = &store;
        page = std::make_unique<CartaPreviewPage>(*api, nullptr, std::move(args));
        page->resize(520, 900);
        page->show();
        // The first page has to be shown before the pages are saved; the save then puts them on
        // the device for both benchmarks.
        spinUntil([&] { return page->shownPage() == 1; });
        runTask(page->save());
        // Paints once here, so the cost of a first paint stays out of the measured turns.
        page->grab();
    }
    ServiceFixture fixture;
    QTemporaryDir folder;
    LocalMedia store;
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<CartaPreviewPage> page;
};

void TurnToAStoredPage(benchmark::State& state) {
    Preview preview;
    int page = 1;
    for (auto _ : state) {
        // Goes 3, 2, 3, 2 and so on. The target always differs from the page shown, otherwise the
        // wait below would end at once and nothing would be turned.
        page = page == 3 ? 2 : 3;
        preview.page->setPage(page);
        spinUntil([&] { return preview.page->shownPage() == page; });
        preview.page->grab();  // painted once
    }
    // Read once after the loop with nothing subtracted, so the requests of the set-up are
    // included. A figure that grows with the number of rounds means that turns reach the service.
    state.counters["requests"] = static_cast<double>(preview.fixture.service.requests().size());
}
BENCHMARK(TurnToAStoredPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void DecodeOnePagePng(benchmark::State& state) {
    Preview preview;
    // Relies on the save in Preview having stored page 2 under this path, as the result is
    // dereferenced directly.
    const QByteArray bytes = *runTask(preview.store.readLocalMedia(
        preview.api->localMediaScope(), QStringLiteral("/trips/t-101/deca/deca-101-p2/preview/2.png")));
    for (auto _ : state) {
        QImage image = QImage::fromData(bytes, "PNG");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(DecodeOnePagePng)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
