// The chat as a user sees it, with the fake service's demo conversations:
// the list (also in drivers-only mode) and the company's traffic
// conversation, at its end and with newcomers waiting behind the button.
// Shown in real windows on a private Xvfb, read back from the X server and
// saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/application/app/chat/chat_test_support.h"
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
};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

bool isChild() { return isScreensChild(kChildVariable); }

class Screens : public ChatFixture {
public:
    void shoot(QWidget* window, const QString& name) {
        window->move(20, 20);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        QTest::qWait(100);
        settle();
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
}
