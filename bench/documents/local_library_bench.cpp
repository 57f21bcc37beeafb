// The offline-files library with a full index of 5,000 entries: from the
// entries read to the list painted (the budget is 150 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "application/app/documents/local_library_page.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

struct FullLibrary {
    FullLibrary() : store(folder.path()) {
        fixture.saveSession(QStringLiteral("m-drv1"));
        api = fixture.makeApi();
        runTask(api->restore());
        Json index = Json::array();
        for (int i = 0; i < LocalMedia::kLibraryLimit; ++i) {
            Json entry = i % 2 == 0 ? local_library::exportEntry(QStringLiteral("albaran-%1.pdf").arg(i))
                                    : local_library::cartaEntry(QStringLiteral("t-%1").arg(i), QStringLiteral("d"), 2);
            entry["original"] = QStringLiteral("/trips/t-%1/documents/d").arg(i).toStdString();
            index.push_back(entry);
        }
        entries = std::vector<Json>(index.begin(), index.end());
        ChatFileEnvironment environment;
        environment.store = &store;
        page = std::make_unique<LocalLibraryPage>(*api, nullptr, environment);
        page->resize(520, 900);
        page->show();
        spinUntil([&] { return !page->reading(); });
        page->grab();
    }
    ServiceFixture fixture;
    QTemporaryDir folder;
    LocalMedia store;
    std::shared_ptr<KorvelanApi> api;
    std::vector<Json> entries;
    std::unique_ptr<LocalLibraryPage> page;
};

void PaintFiveThousandEntries(benchmark::State& state) {
    FullLibrary library;
    for (auto _ : state) {
        library.page->model()->setEntries(library.entries);
        library.page->grab();
    }
    state.counters["rows"] = library.page->model()->rowCount();
}
BENCHMARK(PaintFiveThousandEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
