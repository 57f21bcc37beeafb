// The inline view's thumbnail of the demo's 4000×3000 photo of about 10 MB
// (the budget is 40 ms), against decoding the whole photo and scaling it
// down afterwards; and the longest the interface thread stops while a view
// restores that photo, its decoding running on a worker.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "application/app/chat/chat_attachments.h"
#include "application/components/offline_client.h"
#include "application/files/local_media.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

const QSize kThumbnail(ChatAttachmentView::kThumbnailWidth, ChatAttachmentView::kThumbnailHeight);

// The photo fetched once from the fake service and kept on a device.
struct Device {
    Device() : store(folder.path()) {
        fixture.saveSession(QStringLiteral("m-drv1"));
        api = fixture.makeApi();
        runTask(api->restore());
        photo = runTask(localDocument(
            offlineDocumentClient(*api, store),
            QStringLiteral("/chat/attachments/") + QLatin1String(kDemoChatPhoto) + QStringLiteral("/file")));
        record = chatAttachmentRecord(fixture.service, QLatin1String(kDemoChatPhoto));
    }
    ServiceFixture fixture;
    QTemporaryDir folder;
    LocalMedia store;
    std::shared_ptr<KorvelanApi> api;
    QByteArray photo;
    Json record;
};

Device& device() {
    static Device kept;
    return kept;
}

void ThumbnailOfTheLargePhoto(benchmark::State& state) {
    const QByteArray& bytes = device().photo;
    for (auto _ : state) {
        QImage image = chatThumbnail(bytes, kThumbnail);
        benchmark::DoNotOptimize(image);
    }
    state.counters["MB"] = bytes.size() / 1e6;
}
BENCHMARK(ThumbnailOfTheLargePhoto)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void FullDecodeThenScale(benchmark::State& state) {
    const QByteArray& bytes = device().photo;
    for (auto _ : state) {
        QImage image =
            QImage::fromData(bytes).scaled(kThumbnail, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(FullDecodeThenScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The figure is the longest single turn of the event loop while the view
// reads the photo from the device and makes its thumbnail.
void InterfaceThreadPauseWhileRestoring(benchmark::State& state) {
    Device& kept = device();
    ChatFileEnvironment environment;
    environment.store = &kept.store;
    for (auto _ : state) {
        ChatAttachmentView view(*kept.api, nullptr, kept.record, {}, environment);
        bool ended = false;
        QObject::connect(&view, &ChatAttachmentView::restored, &view, [&] { ended = true; });
        launch(view.restore());
        qint64 longest = 0;
        QElapsedTimer turn;
        while (!ended) {
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, turn.nsecsElapsed());
        }
        state.SetIterationTime(double(longest) / 1e9);
        if (view.thumbnail().isNull()) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
}
BENCHMARK(InterfaceThreadPauseWhileRestoring)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
