// The conversation's reports and sweeps end to end against the fake service,
// over a page state of the test's own: the delivered report in 500s, read
// reports only while the page can be read, the receipts' 100 ids, the sweep
// and the one erasure of a deleted message's attachment.
#include <gtest/gtest.h>

#include "application/app/chat/conversation_receipts.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Stands in for the page that owns a ConversationReceipts: the constructor signs in and passes
// hooks that read plain fields of the fixture, so a test changes the page's state by assigning
// them. What comes back is kept in readReported, receipts, deleted and erased, while the requests
// themselves are checked on the fake service. Scheduled work waits in frames until runFrames, so a
// test decides when a frame has passed. The signed-in user has to match the "m-drv1" given to
// ConversationReceipts, because that id decides which messages count as own.
class Receipts : public ::testing::Test, public ServiceFixture {
protected:
    Receipts() {
        FakeChatSend::of(service);
        api = makeApi();
        runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                           QString::fromLatin1(FakeKorvelanService::kDemoPassword), QStringLiteral("conductor1")));
        ConversationReceiptsHooks hooks;
        hooks.open = [this] { return true; };
        hooks.foreground = [this] { return foreground; };
        hooks.onTop = [this] { return onTop; };
        hooks.following = [this] { return following; };
        hooks.laidOut = [this] { return laidOut; };
        hooks.messages = [this]() -> const std::vector<Json>& { return messages; };
        hooks.visible = [this] { return visible; };
        hooks.afterFrame = [this](std::function<void()> action) { frames.push_back(std::move(action)); };
        hooks.readReported = [this](const QStringList& ids) { readReported << ids; };
        hooks.receiptsArrived = [this](const std::map<QString, Json>& rows) { receipts = rows; };
        // Counts calls, not rows, and keeps just the latest map, so a sweep that found nothing can
        // be told from one that applied the same row again.
        hooks.deletedArrived = [this](const std::map<QString, Json>& rows) { ++deletions, deleted = rows; };
        hooks.accountScope = [this] { return account; };
        receiptsOf = std::make_unique<ConversationReceipts>(*api, QStringLiteral("company-traffic"),
                                                            QStringLiteral("m-drv1"), std::move(hooks));
        // The attempt is noted before the failure is raised, so erased counts failed tries too;
        // success shows in erasedAttachmentIds(). Being a coroutine, it keeps the exception in its
        // task, and the code that awaits it receives it.
        receiptsOf->erase = [this](Json attachment) -> QCoro::Task<> {
            erased.push_back(attachment);
            if (failErase) throw std::runtime_error("not erased");
            co_return;
        };
    }
    // `count` messages of `sender` "<prefix>0" …, none visible yet.
    void fill(int count, const char* sender, const char* prefix = "x", const char* status = "sent") {
        // Numbering starts at 0 on each call, so a second fill needs another prefix to keep the
        // ids unique.
        for (int i = 0; i < count; ++i) {
            messages.push_back(Json{
                {"id", std::string(prefix) + std::to_string(i)}, {"sender_id", sender}, {"delivery_status", status}});
        }
        // Resets the flags of the whole list, not just of the new part, so a test sets its visible
        // rows after filling.
        visible.assign(messages.size(), false);
    }
    void run(QCoro::Task<> task) { runTask(std::move(task)); }
    void runFrames() {
        std::vector<std::function<void()>> due;
        // The queue is emptied before the actions run: one that schedules another frame then waits
        // for the next runFrames and can't invalidate the loop below.
        due.swap(frames);
        for (auto& action : due) action();
        drainEvents();
    }
    QStringList asked(const char* what) {
        // Looks at the latest request only, so a check has to follow its own run. No request gives
        // an empty list, but a request without ids gives one empty string, since splitting an
        // empty string yields one part.
        const RecordedRequest* last = service.lastRequest("GET", QStringLiteral("/chat/with/company-traffic/") + what);
        return last ? last->queryValue(QStringLiteral("ids")).value_or(QString()).split(QLatin1Char(','))
                    : QStringList();
    }
    int posts(const char* what) {
        // Counts from the start of the test and includes requests that were answered with an error
        // or are still stalled.
        return service.requestCount("POST", QStringLiteral("/chat/with/company-traffic/") + what);
    }

    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<ConversationReceipts> receiptsOf;
    std::vector<Json> messages;
    std::vector<bool> visible;
    // These defaults let a read be reported; turning any one of foreground, onTop, following or
    // laidOut around holds it back.
    bool foreground = true;
    bool onTop = true;
    bool following = false;
    bool laidOut = true;
    bool failErase = false;
    QString account = QStringLiteral("a1");
    std::vector<std::function<void()>> frames;
    QStringList readReported;
    std::map<QString, Json> receipts;
    std::map<QString, Json> deleted;
    int deletions = 0;
    std::vector<Json> erased;
};

}  // namespace

TEST_F(Receipts, SixHundredUnreportedGoAs500ThenTheOther100) {
    fill(600, "m-owner");
    messages.push_back(Json{{"id", "own"}, {"sender_id", "m-drv1"}});
    FakeChatSend& fake = FakeChatSend::of(service);
    // The error answers the first report alone. As that failure records nothing, the second call
    // starts again at x0 and brings the first 500 through.
    service.script("POST", "/chat/with/company-traffic/delivered", FakeReply::error(500, QStringLiteral("x")));
    run(receiptsOf->acknowledgeDelivered());
    EXPECT_TRUE(receiptsOf->deliveredIds().isEmpty()) << "a failure records nothing";
    run(receiptsOf->acknowledgeDelivered());
    ASSERT_EQ(fake.delivered(QStringLiteral("m-drv1")).size(), 500);
    EXPECT_EQ(fake.delivered(QStringLiteral("m-drv1")).front(), QStringLiteral("x0"));
    run(receiptsOf->acknowledgeDelivered());
    EXPECT_EQ(fake.delivered(QStringLiteral("m-drv1")).size(), 600);
    EXPECT_FALSE(fake.delivered(QStringLiteral("m-drv1")).contains(QStringLiteral("own")));
    run(receiptsOf->acknowledgeDelivered());
    // The three are the failed report, the 500 and the 100; the fourth call finds only the user's
    // own message left and stays silent.
    EXPECT_EQ(posts("delivered"), 3) << "nothing left, nothing sent";

    // A trigger while a report runs is dropped, not queued.
    messages.push_back(Json{{"id", "late"}, {"sender_id", "m-owner"}});
    service.script("POST", "/chat/with/company-traffic/delivered", FakeReply::stall());
    launch(receiptsOf->acknowledgeDelivered());
    // The first report must be in flight before the second trigger, otherwise the two would simply
    // follow each other and the drop would go untested.
    ASSERT_TRUE(service.waitForStalled(1));
    run(receiptsOf->acknowledgeDelivered());
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return receiptsOf->deliveredIds().contains(QStringLiteral("late")); }));
    EXPECT_EQ(posts("delivered"), 4);
}

TEST_F(Receipts, ReadIsReportedOnlyWhileThePageCanBeRead) {
    fill(4, "m-owner");
    messages[1]["sender_id"] = "m-drv1";
    visible = {false, true, true, true};
    struct Case {
        const char* label;
        bool foreground, onTop, following, laidOut;
    };
    // Each row differs from the readable state in a single flag, so a failure names the condition
    // that was not respected.
    const Case held[] = {{"in the background", false, true, false, true},
                         {"covered by another page", true, false, false, true},
                         {"during a follow to the end", true, true, true, true},
                         {"before the list is laid out", true, true, false, false}};
    for (const Case& c : held) {
        foreground = c.foreground, onTop = c.onTop, following = c.following, laidOut = c.laidOut;
        receiptsOf->scheduleRead();
        runFrames();
        // Both ways in are tried, the scheduled check and the direct call, because each has to
        // respect the page's state. The count runs on over the cases and must stay 0.
        run(receiptsOf->acknowledgeVisible());
        EXPECT_EQ(posts("read"), 0) << c.label;
    }
    foreground = onTop = laidOut = true;
    following = false;
    // However often scrolled within a frame, one check after it.
    receiptsOf->scheduleRead();
    receiptsOf->scheduleRead();
    EXPECT_EQ(frames.size(), 1u);
    runFrames();
    ASSERT_TRUE(spinUntil([&] { return !readReported.isEmpty(); }));
    // Of the four, x0 is another's but off screen and x1 is on screen but the user's own, which
    // leaves x2 and x3.
    EXPECT_EQ(FakeChatSend::of(service).read(QStringLiteral("m-drv1")), (QStringList{"x2", "x3"}));
    EXPECT_EQ(readReported, (QStringList{"x2", "x3"}));
    EXPECT_TRUE(receiptsOf->deliveredIds().contains(QStringLiteral("x3"))) << "read counts as delivered";
    receiptsOf->scheduleRead();
    runFrames();
    drainEvents();
    EXPECT_EQ(posts("read"), 1) << "reported once";
}

TEST_F(Receipts, ReceiptsAskFiveVisibleOwnThenTheNewestUnread) {
    fill(150, "m-drv1");
    for (int i = 20; i < 25; ++i) visible[static_cast<std::size_t>(i)] = true;
    FakeChatSend& fake = FakeChatSend::of(service);
    // Only these two receipts are set by the test: x149 carries fields to be passed on unchanged,
    // x148 a status the client doesn't know.
    fake.receipts()[QStringLiteral("x149")] =
        Json{{"id", "x149"}, {"delivery_status", "read"}, {"read_by", Json::array()}, {"receipt_rule", "all"}};
    fake.receipts()[QStringLiteral("x148")] = Json{{"id", "x148"}, {"delivery_status", "seen"}};
    run(receiptsOf->refreshReceipts());
    const QStringList ids = asked("receipts");
    ASSERT_EQ(ids.size(), 100);
    EXPECT_EQ(ids.mid(0, 6), (QStringList{"x20", "x21", "x22", "x23", "x24", "x149"}));
    // Counting down from x149, 95 ids end at 149 - 94 = 55. The visible five come first in list
    // order, so they are never crowded out by the limit of 100.
    EXPECT_EQ(ids.last(), QStringLiteral("x55")) << "the newest 95 unread after the visible 5";
    ASSERT_EQ(receipts.size(), 99u) << "an unknown status is ignored";
    EXPECT_EQ(receipts.at(QStringLiteral("x149"))["receipt_rule"], "all");
    EXPECT_FALSE(receipts.count(QStringLiteral("x148")));

    // Emptied first, so that an empty map afterwards shows that nothing arrived.
    receipts.clear();
    onTop = false;
    run(receiptsOf->refreshReceipts());
    EXPECT_TRUE(receipts.empty()) << "not asked while covered";
}

TEST_F(Receipts, ASweptDeletionIsAppliedAndItsAttachmentErasedOnce) {
    fill(250, "m-owner");
    // Here the attachment sits on the page's message. That of x60 below is not in the list at all
    // and comes only with the deletion.
    messages[7]["attachment"] = Json{{"id", "f7"}, {"file_name", "a.pdf"}};
    FakeChatSend::of(service).deleteElsewhere(QStringLiteral("x7"));
    run(receiptsOf->refreshDeletedMessages());
    EXPECT_EQ(asked("message-state").size(), 100);
    EXPECT_EQ(asked("message-state").front(), QStringLiteral("x0"));
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted.count(QStringLiteral("x7")));
    ASSERT_EQ(erased.size(), 1u);
    EXPECT_EQ(erased[0]["id"], "f7");
    EXPECT_EQ(receiptsOf->sweepCursor(), 100);

    // The window moves on; back at x7 the row is applied again, the copy
    // already erased is not erased twice.
    run(receiptsOf->refreshDeletedMessages());
    EXPECT_EQ(asked("message-state").front(), QStringLiteral("x100"));
    run(receiptsOf->refreshDeletedMessages());
    // The third window starts at x200, so x249 is its 50th id, at index 49, and the sweep wraps
    // round to x0 within the same request. It ends at x49 and so meets x7 again.
    EXPECT_EQ(asked("message-state").mid(49, 2), (QStringList{"x249", "x0"}));
    // Three sweeps, two calls: the middle one, x100 to x199, had no deleted row and reported
    // nothing.
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(erased.size(), 1u);

    // A failed erasure is tried again with a later row that carries it.
    failErase = true;
    FakeChatSend::of(service).deleteElsewhere(QStringLiteral("x60"), Json{{"id", "f60"}});
    // The cursor stands at 50 after the wrap, so this window reaches x60.
    run(receiptsOf->refreshDeletedMessages());
    EXPECT_EQ(erased.back()["id"], "f60");
    failErase = false;
    run(receiptsOf->applyDeleted({Json{{"id", "x60"}, {"deleted", true}, {"deleted_attachment", {{"id", "f60"}}}}}));
    EXPECT_TRUE(receiptsOf->erasedAttachmentIds().contains(QStringLiteral("f60")));

    // A reply that comes after another sign-in is dropped.
    const int before = deletions;
    service.scriptWhen(
        "GET", [](const RecordedRequest& r) { return r.path.endsWith(QLatin1String("/message-state")); },
        FakeReply::stall());
    launch(receiptsOf->refreshDeletedMessages());
    ASSERT_TRUE(service.waitForStalled(1));
    account = QStringLiteral("a2");
    service.clearScripts();
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !receiptsOf->sweeping(); }));
    EXPECT_EQ(deletions, before);
}
