// A chat attachment's page that does not decode is refused where it is
// shown and where the attachment is saved for offline use, and it is never
// kept: asking again fetches it anew.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "application/app/chat/chat_attachments.h"
#include "application/files/local_library.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

QCoro::Task<QByteArray> bytesOf(QByteArray bytes) { co_return bytes; }

class EveryPageBounded : public ::testing::Test, public DocumentsFixture {
public:
    EveryPageBounded() {
        api = clientOf(QStringLiteral("m-drv1"));
        environment.store = &store;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
    }
    ~EveryPageBounded() override {
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    std::optional<QByteArray> stored(const QString& path) {
        return runTask(store.readLocalMedia(api->localMediaScope(), path));
    }

    std::shared_ptr<KorvelanApi> api;
    ManualClock clock;
    Lifecycle lifecycle;
    ChatFileEnvironment environment;
};

TEST_F(EveryPageBounded, AChatPageThatDoesNotDecodeIsRefusedAndNeverKept) {
    const QString second = QStringLiteral("/chat/attachments/adj-albaran-3p/pages/2");
    service.script("GET", second, FakeReply::raw(200, "\x89PNG\r\n\x1A\n cut short", "image/png"),
                   FakeKorvelanService::kAlways);
    // A page kept before pages were checked.
    const QString third = QStringLiteral("/chat/attachments/adj-albaran-3p/pages/3");
    runTask(store.downloadLocalMedia(api->localMediaScope(), third, [] { return bytesOf("not an image"); }));
    auto* page =
        new ChatFilePage(*api, &navigator, chatAttachmentRecord(service, QLatin1String(kDemoChatPdf)), environment);
    navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    ASSERT_FALSE(page->loadError().has_value());

    page->setPage(2);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(page->loadError(), QStringLiteral("No se pudo mostrar el archivo."));
    EXPECT_FALSE(stored(second).has_value());

    launch(page->saveOffline());
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    EXPECT_EQ(shownTexts(page, QStringLiteral("floating-snack")),
              QStringList{QStringLiteral("No se pudo completar la descarga. Puedes reintentar.")});
    EXPECT_TRUE(runTask(store.readLocalLibrary(api->localMediaScope())).empty());
    EXPECT_FALSE(stored(second).has_value());

    // Once the service sends the page whole, it is shown and kept.
    service.clearScripts();
    page->setPage(1);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    page->setPage(2);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_FALSE(page->loadError().has_value());
    EXPECT_TRUE(stored(second).has_value());

    // The page kept earlier goes as soon as it is read.
    page->setPage(3);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(page->loadError().has_value());
    EXPECT_FALSE(stored(third).has_value());
}

}  // namespace
