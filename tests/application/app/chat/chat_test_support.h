#pragma once
// What the chat tests share: clients of demo members against the fake
// service, the manual clock and lifecycle the pages poll by, a navigator,
// and the chat pages opened on top of it at a readable size.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>

#include "application/app/chat/chat_inbox_page.h"
#include "application/app/chat/conversation_page.h"
#include "application/app/chat/message_list_view.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

class ChatFixture : public ServiceFixture {
public:
    ~ChatFixture() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    KorvelanApi& clientOf(const QString& memberId) { return *ServiceFixture::clientOf(memberId); }

    ChatEnvironment environment() { return {&navigator, &lifecycle, &clock, nullptr}; }

    ConversationPage* openConversation(const QString& memberId, ConversationArgs args, QSize size = QSize(480, 800)) {
        args.ownMemberId = memberId;
        auto* page = new ConversationPage(clientOf(memberId), std::move(args), environment());
        page->resize(size);
        navigator.push(page);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return page->loadedOnce() && !page->loading() && !page->following(); }));
        drainEvents();
        return page;
    }

    ConversationPage* openConversation(const QString& memberId, const QString& conversationId) {
        ConversationArgs args;
        args.conversationId = conversationId;
        args.title = QStringLiteral("Chat");
        return openConversation(memberId, std::move(args));
    }

    int reads(const QString& conversationId) {
        return service.requestCount("GET", QStringLiteral("/chat/with/") + conversationId);
    }

    // The conversation's messages on the fake, as `memberId` names it.
    std::vector<Json>& thread(const QString& memberId, const QString& conversationId) {
        return *FakeChat::of(service).thread(memberId, conversationId);
    }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
};

}  // namespace korvelan::testing
