// The company chat at its largest: the company's traffic conversation with
// 5,000 messages (200 of them with a picture, shown as thumbnails from the
// device, against the same without device copies) scrolled at 60 Hz, a page of 500
// new rows merged into 5,000, and a 300-row conversation list given a poll
// that changed nothing. The limits they are held to: 95 % of frames within
// 16.7 ms, 3 ms for the merge and 8 ms for the unchanged poll.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <ctime>

#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_attachments.h"
#include "application/app/chat/chat_inbox_page.h"
#include "application/app/chat/chat_receipts.h"
#include "application/app/chat/conversation_page.h"
#include "application/app/chat/message_list_view.h"
#include "application/components/offline_client.h"
#include "application/configuration/app_configuration.h"
#include "application/files/local_media.h"
#include "platform/storage/secure_storage.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

struct Service : ServiceFixture {
    // The demo's "company-traffic" conversation as `memberId` sees it, every
    // page of it loaded.
    ConversationPage* openCompanyTraffic(KorvelanApi& api, const QString& memberId) {
        ConversationArgs args;
        args.conversationId = QStringLiteral("company-traffic");
        args.ownMemberId = memberId;
        auto* page = new ConversationPage(api, args, {&navigator, &lifecycle, &clock, nullptr});
        page->resize(480, 900);
        navigator.push(page);
        page->show();
        spinUntil([&] { return page->loadedOnce() && !page->loading(); });
        while (page->hasOlder()) runTask(page->older());
        return page;
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double shareWithin(const std::vector<double>& frames, double limitMs) {
    const auto within = std::count_if(frames.begin(), frames.end(), [limitMs](double ms) { return ms <= limitMs; });
    return 100.0 * static_cast<double>(within) / static_cast<double>(std::max<std::size_t>(1, frames.size()));
}

Json message(int i) {
    return {{"id", "ct-" + std::to_string(i)},
            {"sender_id", i % 3 ? "m-drv1" : "m-disp"},
            {"sender_name", "Andrés Molina Ruiz"},
            {"sender_role", "driver"},
            {"sender_plate", "1234 KLM"},
            {"body", "Descarga terminada en el muelle 4, vuelvo vacío hacia la base."},
            {"sent_at", "2026-12-01T08:00:00Z"},
            {"delivery_status", "read"},
            {"deleted", false}};
}

// Arg 1: the 200 pictures of the demo conversation are on the device and
// show as thumbnails; arg 0, the baseline of the same run: none is, and
// they show as a row with the file's name.
void BM_Scroll5000At60Hz(benchmark::State& state) {
    const bool thumbnails = state.range(0) == 1;
    Service service;
    auto api = service.clientOf(QStringLiteral("m-drv1"));
    if (thumbnails) {
        runTask(localDocument(
            offlineDocumentClient(*api, LocalMedia::shared()),
            QStringLiteral("/chat/attachments/") + QLatin1String(kDemoChatPng) + QStringLiteral("/file")));
    }
    ConversationPage* page = service.openCompanyTraffic(*api, QStringLiteral("m-drv1"));
    state.counters["messages"] = static_cast<double>(page->messages().size());

    MessageListView* list = page->list();
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    int direction = -1;
    int thumbnailFrames = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        const double cpuStart = threadCpuMs();
        // 30 px a frame: 1,800 px a second, a brisk flick.
        int next = list->offset() + direction * 30;
        if (next <= 0 || next >= list->extentEnd()) direction = -direction;
        list->jumpTo(next);
        list->viewport()->repaint();
        QApplication::processEvents();
        const double ms = frame.nsecsElapsed() / 1e6;
        frames.push_back(ms);
        cpuFrames.push_back(threadCpuMs() - cpuStart);
        state.SetIterationTime(ms / 1000.0);
        // Outside the frame's time: whether a picture was on screen.
        for (ChatAttachmentView* view : list->viewport()->findChildren<ChatAttachmentView*>()) {
            if (view->isVisible() && !view->thumbnail().isNull()) {
                ++thumbnailFrames;
                break;
            }
        }
    }
    // Wall time suffers from whatever else the machine runs; the thread's
    // own time is what the frame cost.
    state.counters["frames_within_16.7ms_pct"] = shareWithin(frames, 16.7);
    state.counters["cpu_frames_within_16.7ms_pct"] = shareWithin(cpuFrames, 16.7);
    state.counters["rows_built"] = static_cast<double>(list->builtRows().size());
    state.counters["frames_with_a_thumbnail"] = thumbnailFrames;
    service.navigator.pop();
    drainEvents();
}
BENCHMARK(BM_Scroll5000At60Hz)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1200)->Unit(benchmark::kMillisecond);

// A wheel scroll through the same 5,000 messages, one notch (120 eighths of
// a degree, three lines) at a time as a mouse wheel sends them: each notch's
// frame is the wheel event, the list's move and the painted viewport. Up to
// the oldest message and back down (the time reported is the whole way);
// every frame is to stay within 16.7 ms,
// so the slowest one and the 95th percentile are reported.
void BM_WheelNotches5000(benchmark::State& state) {
    Service service;
    auto api = service.clientOf(QStringLiteral("m-drv1"));
    ConversationPage* page = service.openCompanyTraffic(*api, QStringLiteral("m-drv1"));
    state.counters["messages"] = static_cast<double>(page->messages().size());
    MessageListView* list = page->list();
    QWidget* viewport = list->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    const auto notch = [&](int direction) {
        QElapsedTimer frame;
        frame.start();
        const double cpuStart = threadCpuMs();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        viewport->repaint();
        QApplication::processEvents();
        frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
        cpuFrames.push_back(threadCpuMs() - cpuStart);
    };
    for (auto _ : state) {
        // Up to the oldest message, then back down to the newest: the list
        // stops moving at either end.
        for (const int direction : {1, -1}) {
            for (int before = -1; list->offset() != before;) {
                before = list->offset();
                notch(direction);
            }
        }
    }
    state.counters["notches"] = static_cast<double>(frames.size());
    // Wall time suffers from whatever else the machine runs; the thread's
    // own time is what the frame cost.
    for (auto* times : {&frames, &cpuFrames}) std::sort(times->begin(), times->end());
    const auto p95 = [](const std::vector<double>& t) {
        return t.empty() ? 0 : t[std::min(t.size() - 1, t.size() * 95 / 100)];
    };
    state.counters["p95_ms"] = p95(frames);
    state.counters["max_ms"] = frames.empty() ? 0 : frames.back();
    state.counters["cpu_p95_ms"] = p95(cpuFrames);
    state.counters["cpu_max_ms"] = cpuFrames.empty() ? 0 : cpuFrames.back();
    state.counters["frames_within_16.7ms_pct"] = shareWithin(frames, 16.7);
    state.counters["rows_built"] = static_cast<double>(list->builtRows().size());
    service.navigator.pop();
    drainEvents();
}
BENCHMARK(BM_WheelNotches5000)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

// The read check of one frame over 5,000 messages, as the page runs it:
// which built rows overlap the list area, then the ids of others' messages
// not yet reported read.
void BM_ReadCheck(benchmark::State& state) {
    Service service;
    auto api = service.clientOf(QStringLiteral("m-drv1"));
    ConversationPage* page = service.openCompanyTraffic(*api, QStringLiteral("m-drv1"));
    page->list()->jumpTo(page->list()->extentEnd() / 2);
    QApplication::processEvents();
    const QString me = QStringLiteral("m-drv1");
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat_receipts::readIds(page->messages(), page->visibleFlags(), me, {}));
    }
    state.counters["messages"] = static_cast<double>(page->messages().size());
    state.counters["visible"] = static_cast<double>(page->visibleMessageIds().size());
    service.navigator.pop();
    drainEvents();
}
BENCHMARK(BM_ReadCheck)->Unit(benchmark::kMicrosecond);

void BM_MergePage500Into5000(benchmark::State& state) {
    std::vector<Json> base;
    for (int i = 1; i <= 5000; ++i) base.push_back(message(i));
    std::vector<Json> page;
    // 480 new rows and 20 sent again.
    for (int i = 4981; i <= 5480; ++i) page.push_back(message(i));
    // Copies and their freeing stay outside the timing: the page merges into
    // rows it owns and hands the old ones on.
    std::vector<Json> messages;
    std::vector<Json> incoming;
    for (auto _ : state) {
        state.PauseTiming();
        messages = base;
        incoming = page;
        state.ResumeTiming();
        ConversationPage::mergePage(messages, std::move(incoming));
        benchmark::DoNotOptimize(messages.data());
        incoming.clear();
    }
}
BENCHMARK(BM_MergePage500Into5000)->Unit(benchmark::kMillisecond);

void BM_UnchangedPoll300Rows(benchmark::State& state) {
    Service service;
    auto api = service.clientOf(QStringLiteral("m-disp"));
    auto* inbox = new ChatInboxPage(*api, [](Json) -> QCoro::Task<> { co_return; }, {}, false,
                                    {&service.navigator, &service.lifecycle, &service.clock, nullptr});
    inbox->resize(480, 900);
    service.navigator.push(inbox);
    inbox->show();
    spinUntil([&] { return inbox->loaded(); });
    Json reply = Json::array();
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        reply.push_back({{"id", "private-m-" + n},
                         {"member_id", "m-" + n},
                         {"full_name", "Conductor número " + n},
                         {"role", "driver"},
                         {"plate", std::to_string(1000 + i) + " KLM"},
                         {"last_message", "Descarga terminada, vuelvo vacío."},
                         {"last_at", "2026-12-01T08:00:00Z"},
                         {"unread_count", i % 4}});
    }
    inbox->applyReply(reply);
    QApplication::processEvents();
    for (auto _ : state) {
        inbox->applyReply(reply);
        QApplication::processEvents();
    }
    service.navigator.pop();
    drainEvents();
}
BENCHMARK(BM_UnchangedPoll300Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The device's copies of attachments go to a folder of this run.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
