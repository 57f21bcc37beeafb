// The chat as a user sees it, with the fake service's demo conversations:
// the list (also in drivers-only mode) and the company's traffic
// conversation, at its end and with newcomers waiting behind the button; a
// driver's traffic conversation with a shared place and a picture kept on
// the device, above the composer; the driver's list, and a private
// conversation headed by the member's whole name.
// Shown in real windows on a private Xvfb, read back from the X server and
// saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/chat/chat_attachments.h"
#include "application/app/chat/chat_composer.h"
#include "application/app/chat/chat_sheet.h"
#include "application/components/offline_client.h"
#include "application/files/local_media.h"
#include "tests/application/app/chat/chat_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_CHAT_SCREENS_CHILD";
const QStringList kShots = {
    QStringLiteral("chat_list"),
    QStringLiteral("chat_list_drivers_only"),
    QStringLiteral("conversation_company_traffic"),
    QStringLiteral("conversation_new_messages"),
    QStringLiteral("conversation_attachment"),
    QStringLiteral("chat_list_driver"),
    QStringLiteral("conversation_private"),
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

class Screens : public ChatFixture {
public:
    void shoot(QWidget* window, const QString& name) {
        showOnScreen(window, window->size());
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(name))) << name.toStdString();
    }

    ChatInboxPage* inbox(const QString& memberId, bool driversOnly) {
        auto* page = new ChatInboxPage(
            clientOf(memberId), [](Json) -> QCoro::Task<> { co_return; }, {}, driversOnly, environment());
        page->resize(480, 900);
        navigator.push(page);
        spinUntil([&] { return page->loaded(); });
        return page;
    }
};

}  // namespace

TEST(ChatScreens, PagesUnderXvfb) {
    if (isChild()) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("ChatScreensChild.*"), paths, QSize(1000, 1100), 120000);
}

TEST(ChatScreensChild, SavesTheScreens) {
    if (!isChild()) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;

    ChatInboxPage* list = screens.inbox(QStringLiteral("m-disp"), false);
    EXPECT_TRUE(list->contactButton()->isEnabled());
    screens.shoot(list, kShots[0]);
    screens.navigator.pop();
    drainEvents();

    ChatInboxPage* drivers = screens.inbox(QStringLiteral("m-disp"), true);
    screens.shoot(drivers, kShots[1]);
    screens.navigator.pop();
    drainEvents();

    ConversationPage* conversation =
        screens.openConversation(QStringLiteral("m-drv1"), QStringLiteral("company-traffic"));
    spinUntil([&] { return !conversation->following(); });
    screens.shoot(conversation, kShots[2]);

    conversation->list()->jumpTo(conversation->list()->extentEnd() - 400);
    FakeChat::of(screens.service)
        .addMessage(QStringLiteral("company-traffic"), QStringLiteral("m-disp"),
                    QStringLiteral("Atención: cierre de la A-23 por nieve en Monrepós."));
    runTask(conversation->load());
    EXPECT_TRUE(conversation->newMessagesButton()->isVisible());
    screens.shoot(conversation, kShots[3]);
    screens.navigator.pop();
    drainEvents();

    // The driver has opened traffic's sketch before: it shows as its picture.
    KorvelanApi& driver = screens.clientOf(QStringLiteral("m-drv1"));
    runTask(
        localDocument(offlineDocumentClient(driver, LocalMedia::shared()),
                      QStringLiteral("/chat/attachments/") + QLatin1String(kDemoChatPng) + QStringLiteral("/file")));
    std::vector<Json>& messages = screens.thread(QStringLiteral("m-drv1"), QStringLiteral("traffic"));
    Json sketch = messages.back();  // traffic's shared place
    sketch["id"] = "msg-45";
    sketch["body"] = "Te paso el croquis del muelle.";
    sketch["attachment"] = chatAttachmentRecord(screens.service, QLatin1String(kDemoChatPng));
    messages.push_back(sketch);
    ConversationPage* traffic = screens.openConversation(QStringLiteral("m-drv1"), QStringLiteral("traffic"));
    auto* composer = traffic->findChild<ChatComposer*>();
    ASSERT_NE(composer, nullptr);
    composer->field()->setPlainText(QStringLiteral("Voy para allá"));
    ASSERT_TRUE(spinUntil([&] {
        auto* view = traffic->findChild<ChatAttachmentView*>();
        return view && !view->thumbnail().isNull();
    }));
    screens.shoot(traffic, kShots[4]);
    screens.navigator.pop();
    drainEvents();

    // The driver's list: traffic's last message shares a place, its pin drawn
    // as the location icon (the emoji has no glyph in the program's fonts).
    messages.pop_back();  // the sketch again: the shared place is the last
    ChatInboxPage* own = screens.inbox(QStringLiteral("m-drv1"), false);
    QLabel* pin = nullptr;
    for (QLabel* label : own->findChildren<QLabel*>(QStringLiteral("chat-row-last-pin"))) {
        if (label->isVisibleTo(own)) pin = label;
    }
    EXPECT_NE(pin, nullptr);
    screens.shoot(own, kShots[5]);
    screens.navigator.pop();
    drainEvents();

    // A private conversation: the member's whole name fits beside the photo.
    ConversationArgs args;
    args.conversationId = QStringLiteral("private-m-drv1");
    args.title = QStringLiteral("Andrés Molina Ruiz");
    ConversationPage* private_ = screens.openConversation(QStringLiteral("m-disp"), std::move(args));
    screens.shoot(private_, kShots[6]);
    QLabel* title = private_->titleLabel();
    EXPECT_EQ(title->text(), QStringLiteral("Andrés Molina Ruiz"));
    EXPECT_GE(title->width(), title->sizeHint().width()) << "the name is cut";
}
