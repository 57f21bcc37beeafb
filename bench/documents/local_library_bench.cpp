// The offline-files library with a full index of 5,000 entries of every
// kind: from opening to the list painted, and the read of the index alone;
// the difference is the time from the read to the paint (the budget is
// 150 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>

#include "application/app/documents/local_library_page.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Four kinds take turns by i % 4: a consignment note, a photo, a PDF of three pages and an
// exported file. Entry 5 gives 5 % 4 = 1, the photo "Foto 5.jpg" with the original
// "/chat/attachments/a-5/file".
Json entryOf(int i) {
    const QString n = QString::number(i);
    Json entry;
    QString original;
    switch (i % 4) {
    case 0:
        entry = local_library::cartaEntry(QStringLiteral("t-") + n, QStringLiteral("deca-") + n, 2);
        // One arg() call replaces both places marked %1, so entry 4 gives
        // "/trips/t-4/deca/deca-4".
        original = QStringLiteral("/trips/t-%1/deca/deca-%1").arg(n);
        break;
    case 1:
        entry = local_library::chatEntry(Json{{"id", ("a-" + n).toStdString()},
                                              {"filename", ("Foto " + n + ".jpg").toStdString()},
                                              {"content_type", "image/jpeg"}});
        original = QStringLiteral("/chat/attachments/a-%1/file").arg(n);
        break;
    case 2:
        entry = local_library::chatEntry(Json{{"id", ("a-" + n).toStdString()},
                                              {"filename", ("Albarán " + n + ".pdf").toStdString()},
                                              {"content_type", "application/pdf"},
                                              {"pages", 3}});
        original = QStringLiteral("/chat/attachments/a-%1/file").arg(n);
        break;
    default:
        entry = local_library::exportEntry(QStringLiteral("albaran-%1.pdf").arg(n));
        original = QStringLiteral("/trips/t-%1/documents/d").arg(n);
        break;
    }
    // Set here for all four kinds, in place of whatever the entry held under this key. The number
    // in the path keeps the originals of the index distinct.
    entry["original"] = original.toStdString();
    return entry;
}

// Writes the whole index in one go under the key of the library, instead of adding the entries one
// by one. The key contains the client's scope, so the session is restored first. The environment
// only points to the store, which therefore has to outlive the pages opened with it.
struct FullLibrary {
    FullLibrary() : store(folder.path()) {
        fixture.saveSession(QStringLiteral("m-drv1"));
        api = fixture.makeApi();
        runTask(api->restore());
        Json index = Json::array();
        for (int i = 0; i < LocalMedia::kLibraryLimit; ++i) index.push_back(entryOf(i));
        runTask(store.io().write(LocalMedia::mediaKey(api->localMediaScope(), LocalMedia::kLibraryPath),
                                 QByteArray::fromStdString(index.dump())));
        environment.store = &store;
    }
    ServiceFixture fixture;
    QTemporaryDir folder;
    LocalMedia store;
    std::shared_ptr<KorvelanApi> api;
    ChatFileEnvironment environment;
};

// Each round opens the page, as the own menu does, and paints it once its
// read ended: the figure includes the read, which the next benchmark times
// alone.
void OpenAndPaintFiveThousandEntries(benchmark::State& state) {
    // Built once outside the loop, so writing the index is not part of the figure.
    FullLibrary library;
    for (auto _ : state) {
        LocalLibraryPage page(*library.api, nullptr, library.environment);
        page.resize(520, 900);
        page.show();
        // The page reads while events are processed; painting before the read ended would time a
        // page without its rows.
        spinUntil([&] { return !page.reading(); });
        page.grab();
        // Guards the figure: a page that came up empty or without its list would look fast.
        // SkipWithError does not leave the loop by itself, hence the break.
        if (page.model()->rowCount() != LocalMedia::kLibraryLimit || !page.list()->isVisible()) {
            state.SkipWithError("the list is not shown");
            break;
        }
    }
    state.counters["rows"] = LocalMedia::kLibraryLimit;
}
// Wall time is used because waiting for the read would hardly show in the thread's CPU time.
BENCHMARK(OpenAndPaintFiveThousandEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void ReadFiveThousandEntries(benchmark::State& state) {
    FullLibrary library;
    const QString scope = library.api->localMediaScope();
    for (auto _ : state) {
        // The task is run to its end in each round, and freeing the entries falls within the timed
        // round too.
        std::vector<Json> entries = runTask(library.store.readLocalLibrary(scope));
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(ReadFiveThousandEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
