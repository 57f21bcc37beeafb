// The shell's doors into the chat, end to end: a driver's own profile opens
// the traffic "Chats" page, whose rows open a conversation ready to answer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "application/app/chat/chat_composer.h"
#include "application/app/chat/chat_inbox_page.h"
#include "application/app/chat/conversation_page.h"
#include "application/app/shell/shell_state.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Drives the shell from a driver's profile section through the chat list into one conversation and
// back again. Pages appear and load asynchronously on the navigator's stack, so the steps wait
// with spinUntil and then look up widgets on whichever page topPage finds on top.
class ChatEntries : public ::testing::Test, public ShellFixture {
protected:
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
};

TEST_F(ChatEntries, TheOwnProfilesChatOpensTheTrafficChatsAndItsConversations) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kProfile);
    QPushButton* chat = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The section page may not be there yet after goSection, so the lambda yields null and
        // runs again until the button is found.
        chat = shell->sectionPage() ? shell->sectionPage()->findChild<QPushButton*>(QStringLiteral("profile-chat"))
                                    : nullptr;
        return chat != nullptr;
    }));
    chat->click();
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("traffic-chats"); }));
    QWidget* chats = topPage();
    EXPECT_EQ(chats->findChild<QLabel*>(QStringLiteral("traffic-chats-title"))->text(), QStringLiteral("Chats"));
    auto* inbox = chats->findChild<ChatInboxPage*>();
    ASSERT_NE(inbox, nullptr);
    ASSERT_TRUE(spinUntil([&] { return inbox->loaded(); }));
    // isVisibleTo asks whether the label would show if the page were shown, so the result does not
    // depend on the window being up.
    EXPECT_FALSE(inbox->findChild<QLabel*>(QStringLiteral("chat-inbox-title"))->isVisibleTo(chats))
        << "one title: the page's";
    EXPECT_NE(inbox->findChild<QPushButton*>(QStringLiteral("chat-received-pins")), nullptr)
        << "drivers reach their received addresses here";

    // Stays null when no row has the id, and the is_object check then ends the test before open
    // gets a null row.
    Json traffic;
    for (const Json& row : inbox->shownRows()) {
        if (row.value("id", "") == "traffic") traffic = row;
    }
    ASSERT_TRUE(traffic.is_object());
    launch(inbox->open(traffic));
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<ConversationPage*>(topPage()) != nullptr; }));
    auto* conversation = qobject_cast<ConversationPage*>(topPage());
    EXPECT_EQ(conversation->args().conversationId, QStringLiteral("traffic"));
    EXPECT_EQ(conversation->args().ownMemberId, QStringLiteral("m-drv1"));
    EXPECT_NE(conversation->findChild<ChatComposer*>(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return conversation->loadedOnce(); }));
    navigator->pop();
    // Compares pointers: popping must bring back the same list page, not a newly built one.
    ASSERT_TRUE(spinUntil([&] { return topPage() == chats; }));
}

}  // namespace
