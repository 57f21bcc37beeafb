// A conversation against the fake service: the first page and "Mensajes
// anteriores", older pages that keep the reader's rows in place, following
// the end or counting newcomers on "Nuevos mensajes", opening at a message,
// the merge and the deleted state, and the 3 s polling by the manual clock.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <set>

#include "application/app/chat/chat_receipts.h"
#include "application/app/chat/message_delivery_indicator.h"
#include "platform/async/launch.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/app/chat/chat_test_support.h"
#include "tests/fake_service/fake_chat_send.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Drives a real ConversationPage against the fake service and compares what it holds, shows and
// requests. A test typically changes the fake's thread or scripts a reply, runs a load, and then
// reads the page's messages, counted ids, built rows or the last query. Rows exist only around the
// visible part, so looking up a row depends on the scroll position, and a test first waits for the
// page to settle before it moves the list or measures. The ConversationRules tests need no page:
// they check the static rules for sides, stamps and merging directly.
class Conversation : public ::testing::Test, public ChatFixture {
protected:
    // The demo group "team-norte" holding `count` messages of the demo members.
    void fillTeam(int count) {
        // A reference into the fake's own storage, so clearing it drops the demo messages. Even
        // numbers come from m-drv2 and odd ones from m-drv1, so for a page opened as m-disp none
        // of them is an own message.
        std::vector<Json>& messages = thread(QStringLiteral("m-disp"), QStringLiteral("team-norte"));
        messages.clear();
        for (int i = 0; i < count; ++i) {
            FakeChat::of(service).addMessage(QStringLiteral("team-norte"),
                                             i % 2 ? QStringLiteral("m-drv1") : QStringLiteral("m-drv2"),
                                             QStringLiteral("Mensaje ") + QString::number(i));
        }
    }

    // Asks for both conditions, because the offset can equal the end for a moment while the page
    // is still following and about to move again.
    bool settledAtEnd(ConversationPage* page) {
        return spinUntil([&] { return !page->following() && page->list()->offset() == page->list()->extentEnd(); });
    }

    // False also when row 0 is not built, so the list has to be at the top before a false answer
    // says anything about older messages.
    bool olderRowShown(ConversationPage* page) {
        QWidget* first = page->list()->builtRow(0);
        return first && first->findChild<QPushButton*>(QStringLiteral("older-messages"));
    }

    // Where a message's row stands in the page's window now.
    int rowTop(ConversationPage* page, const QString& id) {
        QWidget* row = page->rowWidgetOf(id);
        // Minus one stands for a row that is not built. A row partly above the window is negative
        // too, so callers assert a value of at least 0 before they compare positions.
        return row ? row->mapTo(page, QPoint(0, 0)).y() : -1;
    }
};

TEST_F(Conversation, OnlyAFullFirstPageOffersOlderMessages) {
    struct Case {
        int count;
        bool older;
    };
    // The two counts sit on either side of the page size: 499 messages cannot fill a page of 500,
    // so nothing older can exist, while exactly 500 leave it open.
    for (const Case c : {Case{499, false}, Case{500, true}}) {
        SCOPED_TRACE(c.count);
        fillTeam(c.count);
        ConversationPage* page = openConversation(QStringLiteral("m-disp"), QStringLiteral("team-norte"));
        EXPECT_EQ(page->messages().size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(page->hasOlder(), c.older);
        EXPECT_LT(page->list()->builtRows().size(), 40u) << "rows are built only in view";
        page->list()->jumpTo(0);
        EXPECT_EQ(olderRowShown(page), c.older);
        // Takes this page off the navigator before the thread is refilled, so that it does not
        // keep working during the next case.
        navigator.pop();
        drainEvents();
    }
}

TEST_F(Conversation, OlderPagesKeepTheRowsBeingReadInPlace) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("company-traffic"));
    ASSERT_TRUE(settledAtEnd(page));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/company-traffic"))->rawQuery, QByteArray())
        << "the first load asks for the newest page";
    ASSERT_EQ(page->messages().size(), 500u);
    // The thread ends at ct-5000, so the newest 500 messages start at 5000 - 500 + 1 = 4501.
    EXPECT_EQ(page->messages().front().value("id", ""), "ct-4501");
    ASSERT_TRUE(page->hasOlder());

    page->list()->jumpTo(0);
    const QString reading = QStringLiteral("ct-4502");
    // Measured before the older page arrives. The same row is measured again afterwards, and 500
    // rows inserted above it may shift it by no more than 2 px.
    const int before = rowTop(page, reading);
    ASSERT_GE(before, 0);
    runTask(page->older());
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/company-traffic"))->rawQuery,
              QByteArray("before=ct-4501"));
    EXPECT_EQ(page->messages().size(), 1000u);
    EXPECT_EQ(page->messages().front().value("id", ""), "ct-4001");
    EXPECT_TRUE(page->hasOlder()) << "an older page of 500 keeps the row";
    drainEvents();
    EXPECT_NEAR(rowTop(page, reading), before, 2);

    // The last full page keeps it; the empty one after it removes it.
    for (int i = 0; i < 8; ++i) runTask(page->older());
    // 1000 messages after the first older page plus 8 pages of 500 make 5000, the whole thread.
    EXPECT_EQ(page->messages().size(), 5000u);
    // A full page cannot tell whether more lies behind it. The offer therefore stays until a
    // request comes back short, here with nothing at all.
    EXPECT_TRUE(page->hasOlder());
    runTask(page->older());
    EXPECT_EQ(page->messages().size(), 5000u);
    EXPECT_FALSE(page->hasOlder());
}

TEST_F(Conversation, NewMessagesFollowNearTheEndAndAreCountedFurtherUp) {
    ConversationPage* page = openConversation(QStringLiteral("m-disp"), QStringLiteral("company-traffic"));
    ASSERT_TRUE(settledAtEnd(page));

    // 150 px above the end: the list stays, the newcomer is counted.
    page->list()->jumpTo(page->list()->extentEnd() - 150);
    drainEvents();
    // What the user reads stays where it is, give or take the pixel or two
    // a row measured again meanwhile (a receipt read in the background) may
    // move it, as when older messages come in above.
    const auto inList = [&](const QString& id) {
        QWidget* row = page->rowWidgetOf(id);
        return row ? row->mapTo(page->list(), QPoint(0, 0)).y() : -1;
    };
    const QString shownRow = QStringLiteral("ct-5000");
    const int reading = inList(shownRow);
    // Rules out the -1 of an unbuilt row, which would otherwise compare equal before and after and
    // prove nothing.
    ASSERT_GE(reading, 0);
    FakeChat::of(service).addMessage(QStringLiteral("company-traffic"), QStringLiteral("m-drv2"),
                                     QStringLiteral("Llegando"));
    // Awaited, so the query, the merge and the count can be checked directly afterwards. The query
    // asks only for what follows the last message held.
    runTask(page->load());
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/company-traffic"))->rawQuery,
              QByteArray("after=ct-5000"));
    drainEvents();
    EXPECT_NEAR(inList(shownRow), reading, 2);
    EXPECT_EQ(page->newMessageIds().size(), 1);
    EXPECT_TRUE(page->newMessagesButton()->isVisibleTo(page));
    EXPECT_EQ(page->newMessagesButton()->text(), QStringLiteral("Nuevos mensajes (1)"));

    // The own id from another device is never counted.
    FakeChat::of(service).addMessage(QStringLiteral("company-traffic"), QStringLiteral("m-disp"),
                                     QStringLiteral("Desde el móvil"));
    runTask(page->load());
    // Still the one from m-drv2: the message from m-disp arrived in this load as well, but it has
    // the id of the member reading.
    EXPECT_EQ(page->newMessageIds().size(), 1);

    // 99 px from the end: the list follows.
    page->list()->jumpTo(page->list()->extentEnd() - 99);
    const Json followed = FakeChat::of(service).addMessage(QStringLiteral("company-traffic"), QStringLiteral("m-drv1"),
                                                           QStringLiteral("Descargado"));
    // Together with the 150 px above, this brackets the distance at which the page stops
    // following: it follows at 99 and stays at 150.
    runTask(page->load());
    ASSERT_TRUE(settledAtEnd(page));
    EXPECT_FALSE(page->newMessageIds().contains(QString::fromStdString(followed.value("id", ""))));
    EXPECT_EQ(page->messages().back().value("body", ""), "Descargado");
    // What came into view, the counted newcomer too, is reported read and
    // leaves the count.
    const QString followedId = QString::fromStdString(followed.value("id", ""));
    // Reading is reported in the background, so this waits for both effects: the fake has the id
    // as read by m-disp, and the count is empty, including the earlier newcomer that scrolled into
    // view.
    EXPECT_TRUE(spinUntil([&] {
        return FakeChatSend::of(service).read(QStringLiteral("m-disp")).contains(followedId) &&
               page->newMessageIds().isEmpty();
    }));
    EXPECT_FALSE(page->newMessagesButton()->isVisibleTo(page));

    // The button goes to the end.
    page->list()->jumpTo(0);
    // Called from the very top, far outside the following distance, so reaching the end is due to
    // this call alone.
    page->showNewMessages();
    ASSERT_TRUE(settledAtEnd(page));
}

TEST_F(Conversation, OnTheTrafficSideAnotherCoordinatorsMessageIsCounted) {
    ConversationArgs args;
    args.conversationId = QStringLiteral("team-norte");
    args.trafficSide = true;
    // Forty rows give the list enough height to stand 300 px above its end, where newcomers are
    // counted and not followed.
    fillTeam(40);
    ConversationPage* page = openConversation(QStringLiteral("m-disp"), args);
    ASSERT_TRUE(settledAtEnd(page));
    page->list()->jumpTo(page->list()->extentEnd() - 300);
    const Json owners = FakeChat::of(service).addMessage(QStringLiteral("team-norte"), QStringLiteral("m-owner"),
                                                         QStringLiteral("Revisad las horas"));
    runTask(page->load());
    // Side and count are separate rules. On the traffic side the message from m-owner is drawn on
    // the own side, yet it is counted as new because its sender is not m-disp.
    EXPECT_TRUE(page->newMessageIds().contains(QString::fromStdString(owners.value("id", ""))));
    EXPECT_TRUE(ConversationPage::ownSide(owners, QStringLiteral("m-disp"), true));
    EXPECT_FALSE(ConversationPage::ownSide(owners, QStringLiteral("m-disp"), false));
}

TEST(ConversationRules, TheSideAndTheReceiptsShareOneRuleOfOwnMessages) {
    struct Case {
        const char* label;
        Json message;
        const char* ownId;
        bool own;
    };
    // An id may arrive as a number, so 12 has to match "12". An absent or empty sender must not
    // match an empty own id, or every message without a sender would look like one's own.
    const Case cases[] = {
        {"the own id", {{"sender_id", "m-drv1"}}, "m-drv1", true},
        {"the own id as a number", {{"sender_id", 12}}, "12", true},
        {"another sender", {{"sender_id", "m-disp"}}, "m-drv1", false},
        {"no sender and no own id", {{"body", "x"}}, "", false},
        {"an empty sender and no own id", {{"sender_id", ""}}, "", false},
        {"no sender", {{"body", "x"}}, "m-drv1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString ownId = QString::fromUtf8(c.ownId);
        // The bubble's side and the receipts are worked out by two functions. Running both over
        // the same cases keeps them from drifting apart, which would put ticks on someone else's
        // message.
        EXPECT_EQ(ConversationPage::ownSide(c.message, ownId, false), c.own);
        EXPECT_EQ(chat_receipts::isOwn(c.message, ownId), c.own);
    }
}

TEST_F(Conversation, TheReadCheckCountsOnePixelInsideButNotAnEdgeThatTouches) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("company-traffic"));
    ASSERT_TRUE(settledAtEnd(page));
    MessageListView* list = page->list();
    // The middle of the list leaves room to scroll both ways, so the row can be brought to either
    // edge of the area.
    list->jumpTo(list->extentEnd() / 2);
    drainEvents();
    const std::vector<QString> shown = page->visibleMessageIds();
    ASSERT_GE(shown.size(), 3u);
    const QString id = shown[shown.size() / 2];
    QWidget* area = list->viewport();
    // Relative to the viewport and not to the page, because the edges being tested are those of
    // the list area. The row must be built when this is called.
    const auto topOf = [&] { return page->rowWidgetOf(id)->mapTo(area, QPoint(0, 0)).y(); };
    const int height = page->rowWidgetOf(id)->height();
    // Looks the message up in both answers of the page: the list of visible ids and the flags,
    // which are indexed like messages(). It fails if they disagree and returns what the ids say.
    const auto counted = [&] {
        const std::vector<QString> ids = page->visibleMessageIds();
        const std::vector<bool> flags = page->visibleFlags();
        const auto at = std::find(ids.begin(), ids.end(), id);
        std::size_t index = 0;
        while (index < page->messages().size() && page->messages()[index].value("id", "") != id.toStdString()) ++index;
        EXPECT_EQ(at != ids.end(), index < flags.size() && flags[index]) << "the ids and the flags agree";
        return at != ids.end();
    };
    struct Case {
        const char* label;
        int top;  // of the row in the list area
        bool visible;
    };
    // With a row 60 px high in an area of 700 px, a top of -60 puts the row's lower edge exactly
    // on the border and shows nothing, while -59 shows one line. At the bottom, 699 shows one line
    // and 700 none.
    const Case cases[] = {
        {"touching the top", -height, false},
        {"one pixel inside the top", 1 - height, true},
        {"one pixel inside the bottom", area->height() - 1, true},
        {"touching the bottom", area->height(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rows measured on the way may move the row: aim again until it stands.
        for (int tries = 0; tries < 4 && (!page->rowWidgetOf(id) || topOf() != c.top); ++tries) {
            // Scrolls by the remaining error: a row at 200 that should stand at -60 needs 260 px
            // more offset.
            list->jumpTo(list->offset() + topOf() - c.top);
            drainEvents();
        }
        ASSERT_NE(page->rowWidgetOf(id), nullptr);
        // Fatal, since a row that never reached its target would make the visibility check below
        // meaningless.
        ASSERT_EQ(topOf(), c.top);
        EXPECT_EQ(counted(), c.visible);
    }
}

TEST_F(Conversation, BubblesWrapAnewWhenTheWindowIsResized) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("company-traffic"));
    ASSERT_TRUE(settledAtEnd(page));
    // Collects the distinct limits of the built bubbles. A result with a single value shows that
    // the bubbles found share it and that none kept the limit of an earlier width.
    const auto limits = [&] {
        std::set<int> widths;
        for (int index : page->list()->builtRows()) {
            QWidget* row = page->list()->builtRow(index);
            if (auto* bubble = row ? row->findChild<QWidget*>(QStringLiteral("message-bubble")) : nullptr)
                widths.insert(bubble->maximumWidth());
        }
        return widths;
    };
    // Four fifths of the window's width: 480 gives 384 here, and 900 gives 720 after the resize.
    EXPECT_EQ(limits(), std::set<int>{384});
    page->resize(900, 800);
    drainEvents();
    EXPECT_EQ(limits(), std::set<int>{720});
    for (int index : page->list()->builtRows()) {
        QWidget* row = page->list()->builtRow(index);
        QWidget* bubble = row ? row->findChild<QWidget*>(QStringLiteral("message-bubble")) : nullptr;
        // The limit alone does not show that the layout was redone, so the real width is checked
        // too, for visible bubbles only because a hidden one may not have been laid out yet.
        if (bubble && bubble->isVisible()) {
            EXPECT_LE(bubble->width(), 720);
        }
    }
}

TEST_F(Conversation, OpeningAtAMessageAsksAroundItMarksItAndFollowsOnlyOnce) {
    ConversationArgs args;
    args.conversationId = QStringLiteral("private-m-disp");
    args.title = QStringLiteral("Tomás Herrero Gil");
    args.messageId = QStringLiteral("msg-7");
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), args, QSize(480, 300));
    // Opening at a message replaces the plain first request with one centred on it.
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/private-m-disp"))->rawQuery,
              QByteArray("around=msg-7"));
    ASSERT_TRUE(settledAtEnd(page));
    QWidget* marked = page->rowWidgetOf(QStringLiteral("msg-7"));
    ASSERT_NE(marked, nullptr);
    // The mark is a property on the bubble. Checking msg-9 as well shows that it belongs to the
    // requested message and is not set on each row.
    EXPECT_TRUE(marked->findChild<QWidget*>(QStringLiteral("message-bubble"))->property("openedAt").toBool());
    EXPECT_FALSE(page->rowWidgetOf(QStringLiteral("msg-9"))
                     ->findChild<QWidget*>(QStringLiteral("message-bubble"))
                     ->property("openedAt")
                     .toBool());

    // Afterwards a newcomer is counted even at the end.
    const Json fresh = FakeChat::of(service).addMessage(QStringLiteral("private-m-drv1"), QStringLiteral("m-disp"),
                                                        QStringLiteral("¿Todo bien?"));
    // A private conversation is named after the other member: m-disp wrote to private-m-drv1, and
    // m-drv1 loads the same thread as private-m-disp.
    runTask(page->load());
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/private-m-disp"))->rawQuery,
              QByteArray("after=msg-9"));
    // The list stands at its end, where a page opened normally would follow. After opening at a
    // message the newcomer is counted instead.
    EXPECT_TRUE(page->newMessageIds().contains(QString::fromStdString(fresh.value("id", ""))));

    // A reload after a send follows whatever the position.
    page->list()->jumpTo(0);
    FakeChat::of(service).addMessage(QStringLiteral("private-m-disp"), QStringLiteral("m-drv1"), QStringLiteral("Sí"));
    // The argument makes this load follow even from the top of the list, where a plain load would
    // leave the position alone.
    runTask(page->load(true));
    ASSERT_TRUE(settledAtEnd(page));
}

TEST_F(Conversation, OwnMessagesCarryTicksAndOthersTheirSender) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    struct Case {
        const char* id;
        bool ticks;
        bool sender;
    };
    // Ticks and sender name exclude each other: msg-5 and msg-9 were sent by m-drv1 and carry
    // ticks, msg-7 came from the other member and shows a name.
    for (const Case c : {Case{"msg-5", true, false}, Case{"msg-7", false, true}, Case{"msg-9", true, false}}) {
        SCOPED_TRACE(c.id);
        QWidget* row = page->rowWidgetOf(QString::fromUtf8(c.id));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->findChild<MessageDeliveryIndicator*>() != nullptr, c.ticks);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("message-sender")) != nullptr, c.sender);
    }
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Chat"));
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("conversation-avatar")), nullptr);
    const std::vector<QString> visible = page->visibleMessageIds();
    EXPECT_FALSE(visible.empty());
    // The visible ids come in list order, so with the page at its end the last one is the newest
    // message.
    EXPECT_EQ(visible.back(), QStringLiteral("msg-9"));
}

TEST_F(Conversation, AnyLengthOfTextShowsItsStartInsideTheBubble) {
    // A member's text, name and plate may each be one word of any length.
    const QString word(50'000, QLatin1Char('W'));
    struct Case {
        const char* label;
        QString text;
        bool cut;
    };
    const Case cases[] = {{"a short text", QStringLiteral("Salgo de Burgos"), false}, {"one long word", word, true}};
    std::vector<Json>& messages = thread(QStringLiteral("m-disp"), QStringLiteral("team-norte"));
    messages.clear();
    for (const Case& c : cases) {
        FakeChat::of(service).addMessage(QStringLiteral("team-norte"), QStringLiteral("m-drv2"), c.text);
        // Fetched anew on each pass, since adding a message may move the stored elements. Name,
        // role and plate are written straight into the stored message because addMessage() takes
        // just the text.
        Json& stored = thread(QStringLiteral("m-disp"), QStringLiteral("team-norte")).back();
        stored["sender_name"] = c.text.toStdString();
        stored["sender_role"] = "driver";
        stored["sender_plate"] = c.text.toStdString();
    }
    ConversationArgs args;
    args.conversationId = QStringLiteral("team-norte");
    args.title = QStringLiteral("Norte");
    // Tall enough to hold both rows.
    ConversationPage* page = openConversation(QStringLiteral("m-disp"), args, QSize(480, 3000));
    ASSERT_EQ(page->messages().size(), 2u);
    for (std::size_t at = 0; at < 2; ++at) {
        const Case& c = cases[at];
        SCOPED_TRACE(c.label);
        const QString id = QString::fromStdString(page->messages()[at].value("id", ""));
        QWidget* row = page->rowWidgetOf(id);
        ASSERT_NE(row, nullptr);
        auto* body = row->findChild<QLabel*>(QStringLiteral("message-body"));
        ASSERT_NE(body, nullptr);
        // The expected text comes from the label's own capping function, so the test does not
        // depend on the exact length it allows. The short text has to arrive unchanged.
        EXPECT_EQ(body->text(), c.cut ? WrapAnywhereLabel::capped(c.text) : c.text);
        EXPECT_TRUE(body->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
        for (const char* name : {"message-sender", "message-plate"}) {
            SCOPED_TRACE(name);
            auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            const QString shown = label->text();
            if (c.cut) {
                // Name and plate keep their beginning and end in an ellipsis, the character
                // 0x2026. The bound below leaves some slack over the constant but is far under the
                // 50,000 characters put in.
                EXPECT_TRUE(shown.startsWith(QStringLiteral("WWW")) && shown.endsWith(QChar(0x2026))) << shown.size();
                EXPECT_LT(shown.size(), 2 * kOutsideLineCharacters);
            } else {
                EXPECT_EQ(shown, c.text);
            }
        }
        auto* bubble = row->findChild<QWidget*>(QStringLiteral("message-bubble"));
        // Checked from the outside in: the bubble fits in the page and the text fits in the
        // bubble, so a long word cannot push either one out.
        EXPECT_LE(bubble->width(), page->width());
        EXPECT_LE(body->width(), bubble->width());
    }
}

TEST_F(Conversation, ARowSentAgainMovesToTheEndAndOnceDeletedStaysDeleted) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    const QString path = QStringLiteral("/chat/with/private-m-disp");
    // A copy, so editing it leaves the page's own row alone. The thread holds msg-5 to msg-9,
    // which puts msg-8 at index 3.
    Json msg8 = page->messages()[3];
    ASSERT_EQ(msg8.value("id", ""), "msg-8");
    msg8["deleted"] = true;
    // The script is tied to the exact query. The page asks after its last row, so this reply is
    // used only while msg-9 is still last.
    service.script("GET", path + QStringLiteral("?after=msg-9"), FakeReply::json(Json::array({msg8})));
    runTask(page->load());
    // Still five: the row that was sent again replaced the old one and was not added beside it.
    ASSERT_EQ(page->messages().size(), 5u);
    EXPECT_EQ(page->messages().back().value("id", ""), "msg-8");
    EXPECT_TRUE(page->deletedIds().contains(QStringLiteral("msg-8")));

    // Shown again as not deleted, with an attachment: still deleted, emptied.
    msg8["deleted"] = false;
    msg8["body"] = "De vuelta";
    msg8["attachment"] = {{"id", "att-1"}};
    // The moved msg-8 is now the last row, so the next request asks after it and no longer after
    // msg-9.
    service.script("GET", path + QStringLiteral("?after=msg-8"), FakeReply::json(Json::array({msg8})));
    runTask(page->load());
    const Json& shown = page->messages().back();
    // The deletion seen earlier wins over the newer reply, which said false and brought a body and
    // an attachment.
    EXPECT_TRUE(shown.value("deleted", false));
    // The default "x" tells an emptied body from a missing one, which would fail here.
    EXPECT_EQ(shown.value("body", "x"), "");
    EXPECT_FALSE(shown.contains("attachment"));
    drainEvents();
    QWidget* row = page->rowWidgetOf(QStringLiteral("msg-8"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("message-body"))->text(), QStringLiteral("Mensaje eliminado"));
    EXPECT_EQ(row->findChild<MessageDeliveryIndicator*>(), nullptr);
}

TEST_F(Conversation, LoadsNeverOverlapAndFailuresKeepTheRows) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    const QString path = QStringLiteral("/chat/with/private-m-disp");
    service.script("GET", path + QStringLiteral("?after=msg-9"), FakeReply::stall());
    // Launched, because awaiting a load whose reply is held back would never return.
    // waitForStalled then makes sure the request has reached the service before the others try.
    launch(page->load());
    ASSERT_TRUE(service.waitForStalled(1));
    const int asked = reads(QStringLiteral("private-m-disp"));
    runTask(page->load());  // a pull during the load: done at once
    // Older pages share the guard with load(): while one request is open this returns without
    // asking, so the number of reads stays as it was.
    runTask(page->older());
    EXPECT_EQ(reads(QStringLiteral("private-m-disp")), asked);
    service.releaseStalled(FakeReply::error(410, QStringLiteral("Ya no existe.")));
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    ASSERT_TRUE(page->error());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("conversation-error"))->isVisibleTo(page));
    // The failure is shown next to the conversation; the five rows already loaded remain.
    EXPECT_EQ(page->messages().size(), 5u);
    runTask(page->load());
    EXPECT_FALSE(page->error()) << "the next load clears it";
}

TEST_F(Conversation, PollsEveryThreeSecondsOnlyOnTopAndInTheForeground) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    const QString id = QStringLiteral("private-m-disp");
    const int first = reads(id);
    // A QPointer turns null when its widget is deleted, so a rebuilt row is noticed even if the
    // new one were to get the same address.
    const QPointer<QWidget> shownRow = page->rowWidgetOf(QStringLiteral("msg-9"));
    clock.advance(3s);
    ASSERT_TRUE(spinUntil([&] { return reads(id) == first + 1 && !page->loading(); }));
    drainEvents();
    EXPECT_EQ(page->rowWidgetOf(QStringLiteral("msg-9")), shownRow.data()) << "nothing new, nothing rebuilt";

    lifecycle.setState(LifecycleState::Hidden);
    // Three polling periods pass while hidden, so a timer left running would show up as extra
    // reads.
    clock.advance(9s);
    drainEvents();
    EXPECT_EQ(reads(id), first + 1) << "nothing in the background";
    lifecycle.setState(LifecycleState::Resumed);
    // No time is added to the clock here: coming back to the foreground loads at once, without
    // waiting for the next period.
    ASSERT_TRUE(spinUntil([&] { return reads(id) == first + 2 && !page->loading(); }));

    auto* cover = new QWidget;
    navigator.push(cover);
    // Again three periods, this time in the foreground but under another page, which shows that
    // being on top is a condition of its own.
    clock.advance(9s);
    drainEvents();
    EXPECT_EQ(reads(id), first + 2) << "covered: no loads";
    navigator.pop();
    clock.advance(3s);
    // Polling takes up again once the page is uncovered, with one more read than before the cover
    // was pushed.
    ASSERT_TRUE(spinUntil([&] { return reads(id) == first + 3; }));
}

TEST(ConversationRules, StampShowsDayMonthAndTimeOrNothing) {
    struct Case {
        Json value;
        const char* shown;
    };
    // A fixed local time, written below once as local and once in UTC with milliseconds. Both must
    // give 07/03 09:05 whatever the machine's zone, with the 30 seconds dropped. Text that is no
    // date, null and a number give an empty stamp.
    const QDateTime local(QDate(2026, 3, 7), QTime(9, 5, 30));
    const Case cases[] = {
        {Json(local.toString(Qt::ISODate).toStdString()), "07/03 09:05"},
        {Json(local.toUTC().toString(Qt::ISODateWithMs).toStdString()), "07/03 09:05"},
        {Json("ayer por la tarde"), ""},
        {Json(nullptr), ""},
        {Json(12), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConversationPage::stamp(c.value), QString::fromUtf8(c.shown)) << c.value;
}

TEST(ConversationRules, MergeMovesRowsSentAgainToTheEndAndSortsNothing) {
    std::vector<Json> messages{{{"id", "a"}, {"body", "1"}}, {{"id", "b"}, {"body", "2"}}, {{"id", 3}, {"body", "3"}}};
    // Starting from a, b, 3, the page 9, b, "3" removes the old b and 3 and appends its rows as
    // they came: a, 9, b, 3. The number 3 and the text "3" count as the same id, and 9 stays ahead
    // of b because nothing is sorted.
    ConversationPage::mergePage(messages, {{{"id", "9"}}, {{"id", "b"}, {"body", "nuevo"}}, {{"id", "3"}}});
    QStringList order;
    for (const Json& m : messages) order << QString::fromStdString(readId(m, "id"));
    EXPECT_EQ(order, QStringList({"a", "9", "b", "3"}));
    // Index 2 is b in its new place. Its body is the later one, so the row was replaced and not
    // merely moved.
    EXPECT_EQ(messages[2].value("body", ""), "nuevo");
}

}  // namespace
