// The inline view's thumbnail of the demo's 4000×3000 photo of about 10 MB
// (the budget is 40 ms on the interface thread), against decoding the whole
// photo and scaling it down afterwards.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "application/app/chat/chat_attachments.h"
#include "application/app/components/offline_client.h"
#include "application/files/local_media.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

const QSize kThumbnail(ChatAttachmentView::kThumbnailWidth, ChatAttachmentView::kThumbnailHeight);

const QByteArray& photo() {
    static const QByteArray bytes = [] {
        ServiceFixture fixture;
        fixture.saveSession(QStringLiteral("m-drv1"));
        auto api = fixture.makeApi();
        runTask(api->restore());
        QTemporaryDir folder;
        LocalMedia store(folder.path());
        return runTask(localDocument(
            offlineDocumentClient(*api, store),
            QStringLiteral("/chat/attachments/") + QLatin1String(kDemoChatPhoto) + QStringLiteral("/file")));
    }();
    return bytes;
}

void ThumbnailOfTheLargePhoto(benchmark::State& state) {
    const QByteArray& bytes = photo();
    for (auto _ : state) {
        QImage image = chatThumbnail(bytes, kThumbnail);
        benchmark::DoNotOptimize(image);
    }
    state.counters["MB"] = bytes.size() / 1e6;
}
BENCHMARK(ThumbnailOfTheLargePhoto)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void FullDecodeThenScale(benchmark::State& state) {
    const QByteArray& bytes = photo();
    for (auto _ : state) {
        QImage image =
            QImage::fromData(bytes).scaled(kThumbnail, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(FullDecodeThenScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
