// A chat attachment's page as a user sees it with the fake service's demo
// attachments: shown in real windows on a private Xvfb, read back from the X
// server and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/chat/chat_attachments.h"
#include "application/components/offline_client.h"
#include "application/components/ui_theme.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/screens_child.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Tells the two tests apart: the same program runs again as a child with this variable set, and
// only the child draws.
constexpr const char* kChildVariable = "KORVELAN_CHAT_ATTACHMENT_SCREENS_CHILD";
// The child picks its names by index, so the order matters: 0 is the page, 1 the deleted file, 2
// the inline views.
const QStringList kShots = {QStringLiteral("chat_file_pdf_page"), QStringLiteral("chat_file_deleted"),
                            QStringLiteral("chat_attachment_views")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// No label of `page` shows less than its text needs.
void expectNothingClipped(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Hidden and empty labels have nothing to clip, and a wrapping label may well be narrower
        // than its hint.
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    }
}

}  // namespace

TEST(ChatAttachmentScreens, PagesUnderXvfb) {
    // Without this the child could start a child of its own.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("ChatAttachmentScreensChild.*"), paths, QSize(1400, 1100));
}

TEST(ChatAttachmentScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // The pictures are read back from the X server, so another Qt platform would have nothing to
    // grab.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    DocumentsFixture fixture;
    auto driver = fixture.clientOf(QStringLiteral("m-drv1"));
    ManualClock clock;
    Lifecycle lifecycle;
    ChatFileEnvironment environment{&fixture.store, &clock, &lifecycle};

    // The inline views: a picture kept on the device, a PDF not fetched yet, a
    // copy deleted from the device.
    runTask(localDocument(offlineDocumentClient(*driver, fixture.store),
                          QStringLiteral("/chat/attachments/adj-croquis/file")));
    // The copy was fetched just before, so the device knows of a file that is gone, which is not
    // the same as one never fetched.
    runTask(fixture.store.deleteLocalMedia(driver->localMediaScope(),
                                           QStringLiteral("/chat/attachments/adj-manual-150p/file")));
    QWidget bubbles;
    theme::setUpPage(&bubbles, QStringLiteral("chat-bubbles"));
    auto* column = new QVBoxLayout(&bubbles);
    std::vector<ChatAttachmentView*> views;
    // The wait below goes by this order: the first view must get its thumbnail and the third must
    // report its copy missing.
    for (const char* id : {kDemoChatPng, kDemoChatGone, kDemoChatLongPdf}) {
        auto* view = new ChatAttachmentView(*driver, &fixture.navigator,
                                            chatAttachmentRecord(fixture.service, QLatin1String(id)), {}, environment);
        column->addWidget(view, 0, Qt::AlignLeft);
        views.push_back(view);
    }
    column->addStretch(1);
    showOnScreen(&bubbles, QSize(360, 420));
    ASSERT_TRUE(spinUntil([&] { return !views[0]->thumbnail().isNull() && views[2]->missing(); }));
    settle();
    // Real time for the X server to show what was painted; the manual clock has no part in it.
    QTest::qWait(100);
    for (ChatAttachmentView* view : views) EXPECT_GE(view->height(), view->sizeHint().height());
    EXPECT_TRUE(grabScreen(bubbles.frameGeometry()).save(shotPath(kShots[2])));
    // The next picture is grabbed from the same screen, where these bubbles could cover the page.
    bubbles.hide();

    auto* page = new ChatFilePage(*driver, &fixture.navigator,
                                  chatAttachmentRecord(fixture.service, QLatin1String(kDemoChatPdf)), environment);
    fixture.navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    // A page in the middle, so that both the previous and the next button have somewhere to go.
    page->setPage(2);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    showOnScreen(page, QSize(620, 900));
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("chat-file-save"))->isVisible());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("chat-file-previous"))->isEnabled());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("chat-file-next"))->isEnabled());
    expectNothingClipped(page);
    EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(kShots[0])));

    deleteChatAttachment(fixture.service, QLatin1String(kDemoChatPdf));
    // The page finds out about the deletion at its next periodic check, which runs on the manual
    // clock and so comes only when the clock is moved.
    clock.advance(std::chrono::seconds(ChatFilePage::kCheckSeconds));
    ASSERT_TRUE(spinUntil([&] { return page->deleted(); }));
    settle();
    QTest::qWait(100);
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("chat-file-download"))->isVisible());
    EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(kShots[1])));
    // The page uses the clock and the lifecycle, which are destroyed before the fixture and its
    // navigator, so it is taken off while they still exist.
    fixture.navigator.pop();
}
