// Chat attachments against the fake service: fetched once and kept on the
// device, shown page by page, saved, deleted from the device, and erased when
// the service deletes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "application/app/chat/chat_attachments.h"
#include "application/components/offline_client.h"
#include "application/components/page_image_view.h"
#include "application/files/local_library.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Read in two places: as the holder's snack when an inline view cannot open its file, and as a
// page's loadError. The tests compare the whole text, so both places must use the same words.
const QString kUnavailable =
    QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");

// The path serves twice: as the request path counted by the fake service and as the key under
// which the store keeps the bytes. One string therefore tells both whether the network was used
// and whether a copy is on the device.
QString filePath(const char* id) { return QStringLiteral("/chat/attachments/%1/file").arg(QLatin1String(id)); }

// Views are children of holder and pages belong to the navigator's stack, while store, service and
// navigator come from the base fixture. Every wait spins the event loop; time moves only when a
// test advances the clock, so no periodic check runs by itself.
class ChatAttachments : public ::testing::Test, public DocumentsFixture {
public:
    // The environment keeps bare pointers to the store, the clock and the lifecycle, so these must
    // outlive every view and page built with it.
    ChatAttachments() {
        api = clientOf(QStringLiteral("m-drv1"));
        environment.store = &store;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        holder.resize(400, 300);
    }
    // The pages hear this fixture's clock and lifecycle: they go first.
    ~ChatAttachments() override {
        while (navigator.depth() > 0) navigator.pop();
        // Lets whatever the pops left queued run while the clock and the lifecycle still exist;
        // the base fixture, with its navigator, is destroyed only after this class's members.
        drainEvents();
    }

    // Reads the record from the fake service afresh at each call, so a change made there between
    // two calls is seen by the second.
    Json attachment(const char* id) { return chatAttachmentRecord(service, QLatin1String(id)); }

    // Runs restore to its end before returning, so hasLocalCopy, missing and thumbnail already
    // tell what the device holds. The holder owns the view; the tests never delete it.
    ChatAttachmentView* view(const char* id) {
        auto* made = new ChatAttachmentView(*api, &navigator, attachment(id), {}, environment, &holder);
        runTask(made->restore());
        return made;
    }
    // Waits for the first load to end, not for it to succeed: a failed load returns the page too,
    // and the caller looks at loadError. The page is pushed first, so it leaves with a pop or in
    // the destructor.
    ChatFilePage* openPage(const char* id) {
        auto* page = new ChatFilePage(*api, &navigator, attachment(id), environment);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        return page;
    }
    // Gives null when the top widget is some other page, which is why the waits test the pointer
    // before they ask it for loading.
    ChatFilePage* topPage() { return qobject_cast<ChatFilePage*>(navigator.widgetOf(navigator.top())); }

    // Looks under the holder only and skips labels whose text is empty. A snack raised on a file
    // page is not found here; tests read that one with shownTexts on the page.
    QString snack() {
        for (QLabel* label : holder.findChildren<QLabel*>(QStringLiteral("floating-snack"))) {
            if (!label->text().isEmpty()) return label->text();
        }
        return {};
    }
    // Reads the store again at each call, under the scope of the fixture's own client, so it can
    // be polled inside a wait.
    std::vector<Json> library() { return runTask(store.readLocalLibrary(api->localMediaScope())); }
    // An empty optional means that no copy is kept, which differs from a copy of zero bytes.
    std::optional<QByteArray> stored(const QString& path) {
        return runTask(store.readLocalMedia(api->localMediaScope(), path));
    }

    // The order of the members matters: they are destroyed in reverse, so holder goes first and
    // takes its views along while the environment, lifecycle, clock and client they use are still
    // there.
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    ChatFileEnvironment environment;
    QWidget holder;
};

}  // namespace

TEST_F(ChatAttachments, AnImageIsFetchedOnceAndAfterItsDeletionNeverAgain) {
    ChatAttachmentView* inline_ = view(kDemoChatPng);
    // Not having a copy is not the same as missing. A file never fetched is neither; missing is
    // reached below only after a kept copy has been deleted.
    EXPECT_FALSE(inline_->hasLocalCopy());
    EXPECT_FALSE(inline_->missing());

    // Launched and not run to its end, because the page has to be examined while it is open; the
    // view's busy state is waited for only after the pop.
    launch(inline_->open());
    ASSERT_TRUE(spinUntil([&] { return topPage() && !topPage()->loading(); }));
    ChatFilePage* page = topPage();
    EXPECT_FALSE(page->view()->image().isNull());
    EXPECT_EQ(service.requestCount("GET", filePath(kDemoChatPng)), 1);
    ASSERT_EQ(library().size(), 1u);
    EXPECT_EQ(local_library::kind(library()[0]), local_library::kChat);
    EXPECT_EQ(local_library::title(library()[0]), QStringLiteral("Croquis del muelle.png"));
    // The report to the service may come after the page has finished loading, so it is waited for.
    // The condition asks for exactly one, so a report already doubled when polled does not satisfy
    // it.
    EXPECT_TRUE(spinUntil(
        [&] { return service.requestCount("POST", QStringLiteral("/chat/attachments/adj-croquis/downloaded")) == 1; }));

    // Closing the page shows the thumbnail from the device; a fresh view
    // (the conversation opened again) reads it without a request.
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return !inline_->busy(); }));
    // The thumbnail is measured in device pixels: with a ratio of 2 both sides are twice the
    // nominal size, with a ratio of 1 they are equal to it.
    EXPECT_EQ(inline_->thumbnail().size(),
              QSize(ChatAttachmentView::kThumbnailWidth, ChatAttachmentView::kThumbnailHeight) *
                  inline_->devicePixelRatioF());
    ChatAttachmentView* again = view(kDemoChatPng);
    EXPECT_TRUE(again->hasLocalCopy());
    EXPECT_EQ(service.requestCount("GET", filePath(kDemoChatPng)), 1);

    // "Eliminar del dispositivo" on its page.
    launch(again->open());
    ASSERT_TRUE(spinUntil([&] { return topPage() && !topPage()->loading(); }));
    // The page goes away as part of its own deletion. A QPointer turns null at that moment, so the
    // wait below can watch for it; a plain pointer would be left dangling.
    QPointer<ChatFilePage> second = topPage();
    // The deletion stops at its question, so it has to be launched: running it to the end here
    // would never reach the answer on the next line.
    launch(second->deleteFromDevice());
    ASSERT_TRUE(answer(QStringLiteral("chat-file-delete-dialog"), QStringLiteral("-yes")));
    // Both ends are awaited: the page destroyed, and the view's own open finished, since the view
    // takes on the missing state only when it is back from the page.
    ASSERT_TRUE(spinUntil([&] { return !second && !again->busy(); }));
    EXPECT_TRUE(again->missing());
    EXPECT_FALSE(again->hasLocalCopy());
    EXPECT_EQ(shownTexts(again, QStringLiteral("chat-attachment-state")),
              QStringList{QStringLiteral("Archivo eliminado del dispositivo")});
    EXPECT_TRUE(library().empty());

    // The service still has this file, yet a copy deleted from the device is not fetched again:
    // the view answers with the snack, pushes no page, and the GET count stays at 1 from the first
    // opening.
    launch(again->open());
    ASSERT_TRUE(spinUntil([&] { return !again->busy(); }));
    EXPECT_EQ(snack(), kUnavailable);
    EXPECT_EQ(navigator.depth(), 0u);
    EXPECT_EQ(service.requestCount("GET", filePath(kDemoChatPng)), 1);
}

TEST_F(ChatAttachments, OnResumeTheViewShowsWhatTheDeviceHoldsNow) {
    // Puts the file on the device without any view or page, so the view made next finds it in
    // restore and has a thumbnail from the start.
    runTask(localDocument(offlineDocumentClient(*api, store), filePath(kDemoChatPng)));
    ChatAttachmentView* inline_ = view(kDemoChatPng);
    ASSERT_FALSE(inline_->thumbnail().isNull());
    // Removed meanwhile by another page (the library, say).
    runTask(store.deleteLocalMedia(api->localMediaScope(), filePath(kDemoChatPng)));
    // The removal above went straight to the store and told the view nothing. Leaving and coming
    // back to the foreground is what makes it read the store again; without that reread it would
    // go on showing a picture that is gone.
    lifecycle.setState(LifecycleState::Hidden);
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return inline_->missing(); }));
    EXPECT_TRUE(inline_->thumbnail().isNull());
    EXPECT_EQ(shownTexts(inline_, QStringLiteral("chat-attachment-state")),
              QStringList{QStringLiteral("Archivo eliminado del dispositivo")});
}

TEST_F(ChatAttachments, AFileTheServiceNoLongerHasReadsAsUnavailable) {
    ChatAttachmentView* inline_ = view(kDemoChatGone);
    // The view pushes no page for a file that cannot be had: its open ends by itself, so busy can
    // be awaited without a pop.
    launch(inline_->open());
    ASSERT_TRUE(spinUntil([&] { return !inline_->busy(); }));
    EXPECT_EQ(snack(), kUnavailable);
    EXPECT_EQ(navigator.depth(), 0u);

    // Pushed directly, past the view's own handling, the page meets the same failure and keeps the
    // text as its load error instead of raising a snack.
    ChatFilePage* page = openPage(kDemoChatGone);
    EXPECT_EQ(page->loadError(), kUnavailable);
}

TEST_F(ChatAttachments, APdfTurnsPagesUpToItsCount) {
    ChatFilePage* page = openPage(kDemoChatPdf);
    auto* previous = page->findChild<QToolButton*>(QStringLiteral("chat-file-previous"));
    auto* next = page->findChild<QToolButton*>(QStringLiteral("chat-file-next"));
    EXPECT_EQ(shownTexts(page, QStringLiteral("chat-file-page-line")), QStringList{QStringLiteral("Página 1 de 3")});
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    // Two clicks with no wait between them. A click on a disabled button does nothing, so next
    // must stay enabled while page 2 is loading, and the load that counts in the end must be that
    // of page 3.
    next->click();
    next->click();
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(page->page(), 3);
    EXPECT_EQ(shownTexts(page, QStringLiteral("chat-file-page-line")), QStringList{QStringLiteral("Página 3 de 3")});
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(page->view()->image().isNull());
    // Each page viewed is kept on the device.
    EXPECT_TRUE(stored(QStringLiteral("/chat/attachments/adj-albaran-3p/pages/3")).has_value());

    // Saving has to fetch what was not viewed as well: page 2 was passed over without waiting for
    // it, and its copy is checked at the end.
    launch(page->saveOffline());
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    ASSERT_EQ(library().size(), 1u);
    // The library entry carries the whole attachment record, equal to the service's.
    EXPECT_EQ(local_library::attachment(library()[0]), attachment(kDemoChatPdf));
    EXPECT_TRUE(stored(QStringLiteral("/chat/attachments/adj-albaran-3p/pages/2")).has_value());
}

TEST_F(ChatAttachments, AManualBeyondAHundredPagesIsNotSavedButWhatWasViewedIsErased) {
    ChatFilePage* page = openPage(kDemoChatLongPdf);
    // The count stops at 100 although this manual is longer, so page 100 is the last one the page
    // view can be turned to.
    EXPECT_EQ(page->pageCount(), 100);
    launch(page->saveOffline());
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    // This snack belongs to the file page and not to the holder, so it is looked up under the
    // page.
    EXPECT_EQ(shownTexts(page, QStringLiteral("floating-snack")),
              QStringList{QStringLiteral("No se pudo completar la descarga. Puedes reintentar.")});
    EXPECT_TRUE(library().empty());
    // Page 2 was never asked for, which shows that the refusal comes before any further page is
    // downloaded and not after a partial save.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/chat/attachments/adj-manual-150p/pages/2")), 0);

    // Leaves copies with a gap, pages 1 and 100, and no library entry. The erasure below therefore
    // cannot rely on the library, nor on the kept pages being consecutive.
    page->setPage(100);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    ASSERT_TRUE(stored(QStringLiteral("/chat/attachments/adj-manual-150p/pages/100")).has_value());

    // Deleted for everyone while open: within the next check.
    deleteChatAttachment(service, QLatin1String(kDemoChatLongPdf));
    // The check hangs on the manual clock, so one full interval has to be advanced before the page
    // can learn of the deletion.
    clock.advance(std::chrono::seconds(ChatFilePage::kCheckSeconds));
    ASSERT_TRUE(spinUntil([&] { return page->deleted(); }));
    EXPECT_EQ(shownTexts(page, QStringLiteral("chat-file-deleted")), QStringList{QStringLiteral("Mensaje eliminado")});
    // isVisibleTo asks whether the button would show if the page did, so the answer does not
    // depend on the page's window being on the screen. A plain isVisible would be false for a
    // hidden window too and prove nothing.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("chat-file-remove"))->isVisibleTo(page));
    // The page turns at once; the erasure of the last page viewed follows.
    EXPECT_TRUE(spinUntil([&] { return !stored(QStringLiteral("/chat/attachments/adj-manual-150p/pages/100")); }));
    // Checked without waiting: page 100, awaited above, is the last to go, so the file and page 1
    // must be gone by now.
    for (const char* path : {"/chat/attachments/adj-manual-150p/file", "/chat/attachments/adj-manual-150p/pages/1",
                             "/chat/attachments/adj-manual-150p/pages/100"}) {
        EXPECT_FALSE(stored(QLatin1String(path)).has_value()) << path;
    }
    // A deleted page must not arm its check again, or it would go on asking the service about a
    // file that no longer exists.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Cleared so that the empty list below speaks for the later page alone: opened after the
    // deletion, it already knows of it and asks the service nothing, neither for the file nor for
    // its state.
    service.clearRequests();
    auto* later = new ChatFilePage(*api, &navigator, attachment(kDemoChatLongPdf), environment);
    navigator.push(later);
    drainEvents();
    EXPECT_TRUE(later->deleted());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ChatAttachments, APdfSavedOfflineAndDeletedForEveryoneLeavesNoFileNorEntry) {
    ChatFilePage* page = openPage(kDemoChatPdf);
    launch(page->saveOffline());
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    ASSERT_EQ(library().size(), 1u);
    // The file itself with the first and the last of the three pages. Only page 1 was viewed, so
    // page 3 is there because of the save.
    const QStringList paths = {filePath(kDemoChatPdf), QStringLiteral("/chat/attachments/adj-albaran-3p/pages/1"),
                               QStringLiteral("/chat/attachments/adj-albaran-3p/pages/3")};
    for (const QString& path : paths) ASSERT_TRUE(stored(path).has_value()) << path.toStdString();

    deleteChatAttachment(service, QLatin1String(kDemoChatPdf));
    clock.advance(std::chrono::seconds(ChatFilePage::kCheckSeconds));
    ASSERT_TRUE(spinUntil([&] { return page->deleted(); }));
    // The erasure goes on after the page has turned to deleted, so the entry is waited for. The
    // paths are then checked at once: the files must be gone by the time the library is empty.
    EXPECT_TRUE(spinUntil([&] { return library().empty(); }));
    for (const QString& path : paths) EXPECT_FALSE(stored(path).has_value()) << path.toStdString();
}

TEST_F(ChatAttachments, TheDeletionCheckRunsOnlyInTheForeground) {
    ChatFilePage* page = openPage(kDemoChatPdf);
    const QString state = QStringLiteral("/chat/attachments/adj-albaran-3p/state");
    // The first check goes out on opening, before any time passes. Waiting for it fixes the count
    // at 1, so a later rise can only come from a new check.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", state) == 1; }));
    lifecycle.setState(LifecycleState::Hidden);
    clock.advance(std::chrono::seconds(9));
    // Gives a check wrongly sent in the background the chance to show up before the count is read.
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", state), 1);

    deleteChatAttachment(service, QLatin1String(kDemoChatPdf));
    // The clock is not advanced after this line, so the second request can only come from the
    // return to the foreground, and there must be just one.
    lifecycle.setState(LifecycleState::Resumed);
    ASSERT_TRUE(spinUntil([&] { return page->deleted(); }));
    EXPECT_EQ(service.requestCount("GET", state), 2);
}

TEST_F(ChatAttachments, ADeclinedDeletionKeepsTheCopy) {
    runTask(localDocument(offlineDocumentClient(*api, store), QStringLiteral("/chat/attachments/adj-croquis/file")));
    // Starts as the opposite of what is expected, so a false at the end can only have come from
    // the call.
    bool result = true;
    bool ended = false;
    // A coroutine lambda reads its captures through the closure object, so the closure must
    // outlive it. It is a named local for that reason, and the wait for ended keeps it in place
    // until the coroutine is done; a temporary would be gone after the launch.
    auto asking = [&]() -> QCoro::Task<> {
        result = co_await deleteChatAttachmentLocally(&holder, &navigator, *api, attachment(kDemoChatPng), {}, &store);
        ended = true;
    };
    launch(asking());
    ASSERT_TRUE(answer(QStringLiteral("chat-file-delete-dialog"), QStringLiteral("-no")));
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_FALSE(result);
    EXPECT_TRUE(stored(QStringLiteral("/chat/attachments/adj-croquis/file")).has_value());
}

TEST_F(ChatAttachments, TheDeletionIsConfirmedThroughEliminarAndByEnter) {
    // A deleted file is not fetched again: each way deletes its own.
    const struct {
        bool byEnter;
        // The attachment's id; file below must be the path of the same attachment, since one is
        // deleted and the other is checked.
        const char* key;
        QString file;
    } cases[] = {
        {false, kDemoChatPng, QStringLiteral("/chat/attachments/adj-croquis/file")},
        {true, kDemoChatPdf, QStringLiteral("/chat/attachments/adj-albaran-3p/file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byEnter ? "by Enter" : "through Eliminar");
        // Puts the copy in the store and asserts it is there, so that its absence after the answer
        // is due to the deletion.
        runTask(localDocument(offlineDocumentClient(*api, store), c.file));
        ASSERT_TRUE(stored(c.file).has_value());
        bool result = false;
        bool ended = false;
        auto asking = [&]() -> QCoro::Task<> {
            result = co_await deleteChatAttachmentLocally(&holder, &navigator, *api, attachment(c.key), {}, &store);
            ended = true;
        };
        launch(asking());
        QDialog* question = dialogNamed(QStringLiteral("chat-file-delete-dialog"));
        ASSERT_NE(question, nullptr);
        // A fatal assertion inside a helper leaves only the helper. This macro makes the test stop
        // as well, instead of waiting for an answer that was never given.
        ASSERT_NO_FATAL_FAILURE(answerDialog(
            question, c.byEnter, question->findChild<QPushButton*>(QStringLiteral("chat-file-delete-dialog-yes"))));
        ASSERT_TRUE(spinUntil([&] { return ended; }));
        EXPECT_TRUE(result);
        EXPECT_FALSE(stored(c.file).has_value());
    }
}

TEST(DeletedChatFilesRegistry, KeepsTheNewestTwoThousandKeys) {
    DeletedChatFiles registry;
    int changes = 0;
    QObject::connect(&registry, &DeletedChatFiles::changed, [&] { ++changes; });
    // Fills the registry to its limit exactly, one changed signal for each key and nothing dropped
    // yet.
    for (int key = 1; key <= DeletedChatFiles::kMaxKeys; ++key) registry.add(QString::number(key));
    registry.add(QStringLiteral("7"));  // already there: no change
    EXPECT_EQ(changes, DeletedChatFiles::kMaxKeys);
    // One key beyond the limit pushes out the oldest: from 1 to 2000 the registry goes to 2 to
    // 2001, with its size unchanged. The keys stand from oldest to newest, so the new one is at
    // the back.
    registry.add(QStringLiteral("2001"));
    EXPECT_EQ(registry.keys().size(), DeletedChatFiles::kMaxKeys);
    EXPECT_FALSE(registry.contains(QStringLiteral("1")));
    EXPECT_TRUE(registry.contains(QStringLiteral("2")));
    EXPECT_EQ(registry.keys().back(), QStringLiteral("2001"));
}

// A name that hides its true ending behind a right-to-left override
// ("dni", U+202E, "fdp.exe" reads "dniexe.pdf") is shown without it, in the
// conversation and on the file's page.
TEST_F(ChatAttachments, HostileBidiControlsInANameAreNotShown) {
    Json record = attachment(kDemoChatPng);
    // Three kinds of control: an override after "dni", an isolate before ".exe" and a directional
    // mark at the very end. With them taken out the letters keep their stored order, which gives
    // "dnifdp.exe" and shows the true ending.
    record["filename"] = (QStringLiteral("dni") + QChar(0x202E) + QStringLiteral("fdp") + QChar(0x2066) +
                          QStringLiteral(".exe") + QChar(0x200F))
                             .toStdString();
    const QString shown = QStringLiteral("dnifdp.exe");
    auto* inline_ = new ChatAttachmentView(*api, &navigator, record, {}, environment, &holder);
    runTask(inline_->restore());
    EXPECT_EQ(shownTexts(inline_, QStringLiteral("chat-attachment-name")), QStringList{shown});
    // The accessible name must be cleaned too, or a screen reader would be given another name than
    // the one on the screen.
    EXPECT_EQ(inline_->accessibleName(), shown);
    auto* page = new ChatFilePage(*api, &navigator, record, environment);
    navigator.push(page);
    // Read right after the push, with no wait for the load: the title has to be clean from the
    // beginning.
    EXPECT_EQ(shownTexts(page, QStringLiteral("chat-file-title")), QStringList{shown});
}

// A name of any length from another member: the conversation's row holds no
// more than a label shows, shown or hidden behind the picture, and the file's
// page titles it on one line.
TEST_F(ChatAttachments, HostileANameOfAnyLengthIsCut) {
    // 50,004 UTF-16 units with no space to break at, ending in a normal suffix.
    const QString name = QString(50'000, QChar(0x6F22)) + QStringLiteral(".pdf");
    for (const char* file : {kDemoChatPng, kDemoChatPdf}) {
        Json record = attachment(file);
        record["filename"] = name.toStdString();
        auto* inline_ = new ChatAttachmentView(*api, &navigator, record, {}, environment, &holder);
        runTask(inline_->restore());
        const QStringList shown = shownTexts(inline_, QStringLiteral("chat-attachment-name"));
        ASSERT_EQ(shown.size(), 1) << file;
        EXPECT_EQ(shown.front(), WrapAnywhereLabel::capped(name)) << file;
        EXPECT_EQ(inline_->accessibleName(), WrapAnywhereLabel::capped(name)) << file;
        auto* page = new ChatFilePage(*api, &navigator, record, environment);
        navigator.push(page);
        const QStringList title = shownTexts(page, QStringLiteral("chat-file-title"));
        ASSERT_EQ(title.size(), 1) << file;
        // size() counts UTF-16 units, and a character outside the basic plane takes two. The bound
        // allows two for each character of the line and one for the ellipsis.
        EXPECT_LE(title.front().size(), 2 * kOutsideLineCharacters + 1) << file;
        EXPECT_TRUE(title.front().endsWith(QChar(0x2026))) << file;
    }
}

// A download that ends early without having announced its length reads as
// complete: a file shorter (or longer) than its record's size is refused,
// never kept as the offline copy, and the next try fetches it again.
TEST_F(ChatAttachments, HostileAFileCutShortIsNeverKept) {
    QByteArray pdf = "%PDF-1.4\n";
    // The header line is 9 bytes, so 320 of filler bring the body to 329, the size its record
    // states.
    pdf += QByteArray(329 - pdf.size(), 'x');
    const Json record{{"id", "adj-corto"},
                      {"filename", "albaran.pdf"},
                      {"content_type", "application/pdf"},
                      {"pages", 1},
                      {"size", 329}};
    addChatAttachment(service, record, pdf);
    const QString path = QStringLiteral("/chat/attachments/adj-corto/file");
    // One length on each side of the recorded 329: 164 is cut short and 400 runs over.
    for (const qint64 length : {qint64(164), qint64(400)}) {
        SCOPED_TRACE(length);
        // The reply below is scripted to answer always, so the one from the previous length must
        // go before the next is set.
        service.clearScripts();
        service.script("GET", path, FakeReply::streamed(length, false, "application/pdf"),
                       FakeKorvelanService::kAlways);
        auto* page = new ChatFilePage(*api, &navigator, record, environment);
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        EXPECT_TRUE(page->loadError().has_value());
        EXPECT_FALSE(stored(path).has_value());
        // Saving is a second way to the store and meets the same wrong reply; it must leave
        // neither a file nor a library entry.
        launch(page->saveOffline());
        ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
        EXPECT_FALSE(stored(path).has_value());
        EXPECT_TRUE(library().empty());
        navigator.pop();
        drainEvents();
    }
    // Whole, it is kept.
    service.clearScripts();
    // With the scripts gone the fake serves the real 329 bytes. The earlier refusals must not have
    // marked the file as deleted, or it would not be fetched again.
    ChatFilePage* page = openPage("adj-corto");
    EXPECT_FALSE(page->loadError().has_value());
    EXPECT_EQ(stored(path), std::optional<QByteArray>(pdf));
}

// Takes its bytes by value: the parameter lives in the coroutine's frame, so nothing has to
// outlive the call.
QCoro::Task<QByteArray> bytesOf(QByteArray bytes) { co_return bytes; }

// A picture that does not decode is refused: it is never kept nor listed as
// on the device, whether it comes now or was kept by an earlier version.
TEST_F(ChatAttachments, HostileAPictureThatDoesNotDecodeIsNeverKept) {
    // Eight bytes of PNG signature and 300 of filler make 308, the size in the record. The length
    // check passes, so only the decoding can refuse the file.
    const QByteArray garbage = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(300, '\x7f');
    const Json record{{"id", "adj-roto"}, {"filename", "foto.png"}, {"content_type", "image/png"}, {"size", 308}};
    addChatAttachment(service, record, garbage);
    const QString path = QStringLiteral("/chat/attachments/adj-roto/file");
    auto* page = new ChatFilePage(*api, &navigator, record, environment);
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(page->loadError().has_value());
    EXPECT_FALSE(stored(path).has_value());
    EXPECT_TRUE(library().empty());
    // The service must not be told of a download that was not kept.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/chat/attachments/adj-roto/downloaded")), 0);
    navigator.pop();
    drainEvents();

    // Kept by an earlier version: removed when read.
    runTask(store.downloadLocalMedia(api->localMediaScope(), path, [garbage] { return bytesOf(garbage); }));
    // The store takes the bytes as they are. The page's reading is what has to find them out and
    // remove them.
    ASSERT_TRUE(stored(path).has_value());
    page = new ChatFilePage(*api, &navigator, record, environment);
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(page->loadError().has_value());
    EXPECT_FALSE(stored(path).has_value());
    EXPECT_TRUE(library().empty());
}

TEST(ChatThumbnail, DecodesStraightToTheCoveredSizeAndCrops) {
    QImage wide(800, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    // To cover 220x160 the picture is scaled by the larger of 220/800 and 160/200, that is 0.8,
    // which gives 640x160; the width is then cropped to 220.
    EXPECT_EQ(chatThumbnail(bytes, QSize(220, 160)).size(), QSize(220, 160));
    // Bytes that do not decode give a null image and not an empty box of the asked size.
    EXPECT_TRUE(chatThumbnail(QByteArray("not an image"), QSize(220, 160)).isNull());

    // A JPEG is decoded at an eighth of its size or more: whatever the
    // rounding, the thumbnail is filled to its corners.
    for (const QSize size : {QSize(4000, 3000), QSize(4001, 2999), QSize(1761, 1281), QSize(300, 200), QSize(180, 120),
                             QSize(900, 4000)}) {
        SCOPED_TRACE(size.width());
        QImage photo(size, QImage::Format_RGB32);
        photo.fill(QColor(40, 160, 90));
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&out, "JPEG", 90));
        const QImage thumbnail = chatThumbnail(jpeg, QSize(220, 160));
        ASSERT_EQ(thumbnail.size(), QSize(220, 160));
        for (const QPoint corner : {QPoint(0, 0), QPoint(219, 0), QPoint(0, 159), QPoint(219, 159)}) {
            // JPEG is lossy, hence the tolerance of 12 around the filled green of 160; a corner
            // left black would read 0.
            EXPECT_NEAR(QColor(thumbnail.pixel(corner)).green(), 160, 12);
        }
    }
}
