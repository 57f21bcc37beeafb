// The choice of ids the conversation reports and asks about: the report
// limits, the one-pixel visibility, the receipts' order and the rotating
// sweep window, and the rows a reply may bring.
#include <gtest/gtest.h>

#include "application/app/chat/chat_receipts.h"

using namespace korvelan;
using namespace korvelan::chat_receipts;

namespace {

// Tests the functions that choose message ids and apply receipt replies, using plain Json lists
// without a page or a service. Messages run oldest first, and the visible vector runs parallel to
// them with one flag per message. What was reported before and where the last sweep ended are
// passed in as arguments, so the tests carry that state from one call to the next as a caller has
// to.
const QString kMe = QStringLiteral("m-me");

// `count` messages "<prefix>0", "<prefix>1" … of `sender`, oldest first.
std::vector<Json> messages(int count, const char* sender, const char* prefix = "x", const char* status = "sent") {
    std::vector<Json> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(
            Json{{"id", std::string(prefix) + std::to_string(i)}, {"sender_id", sender}, {"delivery_status", status}});
    }
    return list;
}

// The end is exclusive: range("x", 0, 500) gives x0 to x499.
QStringList range(const char* prefix, int from, int to) {
    QStringList ids;
    for (int i = from; i < to; ++i) ids << QString::fromLatin1(prefix) + QString::number(i);
    return ids;
}

}  // namespace

TEST(ChatReceipts, DeliveredReportsTheOldest500AndNeverOwnMessages) {
    std::vector<Json> list = messages(600, "m-other");
    // Numeric ids of another sender on the member's side count too; the own
    // id never does, whether sent as a number or as text.
    list.push_back(Json{{"id", 9001}, {"sender_id", "m-me"}});
    QSet<QString> reported;
    const QStringList first = deliveredIds(list, kMe, reported);
    EXPECT_EQ(first, range("x", 0, 500));
    // Reporting is recorded by the caller. With the first 500 ids in the set, the same list of 601
    // messages yields just x500 to x599, as the last one is the member's own.
    for (const QString& id : first) reported.insert(id);
    EXPECT_EQ(deliveredIds(list, kMe, reported), range("x", 500, 600));
    std::vector<Json> numeric{Json{{"id", 7}, {"sender_id", 12}}, Json{{"id", 8}, {"sender_id", "12"}}};
    EXPECT_TRUE(deliveredIds(numeric, QStringLiteral("12"), {}).isEmpty());
}

TEST(ChatReceipts, ReadAsksOnlyVisibleUnreportedMessagesOfOthers) {
    std::vector<Json> list = messages(4, "m-other");
    list[1]["sender_id"] = "m-me";
    // x0 is off screen, x1 is the member's own and x3 was already reported, which leaves x2 alone.
    const std::vector<bool> visible{false, true, true, true};
    EXPECT_EQ(readIds(list, visible, kMe, {QStringLiteral("x3")}), QStringList{QStringLiteral("x2")});
    EXPECT_EQ(readIds(messages(700, "m-other"), std::vector<bool>(700, true), kMe, {}).size(), kReportLimit);
}

TEST(ChatReceipts, ReceiptsAskVisibleOwnFirstThenTheNewestUnreadUpTo100) {
    // 150 own unread, the 5 of them at 10..14 on screen, and read ones that
    // only count when visible.
    std::vector<Json> list = messages(150, "m-me");
    for (Json& read : messages(3, "m-me", "r", "read")) list.push_back(read);
    std::vector<bool> visible(list.size(), false);
    for (int i = 10; i < 15; ++i) visible[static_cast<std::size_t>(i)] = true;
    // Index 150 is r0, the first of the read messages appended after the 150 unread ones. r1 and
    // r2 stay off screen and so must not be asked about.
    visible[150] = true;
    const QStringList ids = receiptIds(list, visible, kMe);
    ASSERT_EQ(ids.size(), kAskLimit);
    QStringList expected = range("x", 10, 15) << QStringLiteral("r0");
    // The six visible ids come first, in list order. The remaining 94 places of the 100 are filled
    // from the newest unread downwards, x149 to x56.
    for (int i = 149; expected.size() < kAskLimit; --i) {
        if (i < 10 || i >= 15) expected << QStringLiteral("x") + QString::number(i);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(receiptIds(messages(5, "m-other"), std::vector<bool>(5, true), kMe).isEmpty());
}

TEST(ChatReceipts, TheSweepWindowRotatesBy100) {
    const std::vector<Json> list = messages(250, "m-other");
    const std::vector<bool> none(list.size(), false);
    // With 250 messages the cursor goes 0, 100, 200 and then 50: the third window takes the last
    // 50 ids, wraps round for x0 to x49, and the fourth starts after those.
    const QStringList expected[] = {range("x", 0, 100), range("x", 100, 200), range("x", 200, 250) + range("x", 0, 50),
                                    range("x", 50, 150)};
    int cursor = 0;
    for (const QStringList& window : expected) {
        const SweepWindow chosen = sweepIds(list, none, cursor);
        EXPECT_EQ(chosen.ids, window);
        cursor = chosen.nextCursor;
    }
    // The list is shorter than one window, so wrapping has to stop after a full round. The set has
    // the same size as the list only if no id is asked twice.
    const std::vector<Json> short40 = messages(40, "m-other");
    cursor = 0;
    for (int sweep = 0; sweep < 3; ++sweep) {
        const SweepWindow chosen = sweepIds(short40, std::vector<bool>(40, false), cursor);
        EXPECT_EQ(chosen.ids.size(), 40);
        EXPECT_EQ(QSet<QString>(chosen.ids.begin(), chosen.ids.end()).size(), 40);
        cursor = chosen.nextCursor;
    }
    // Visible rows come first and are not asked twice.
    std::vector<bool> visible = none;
    visible[120] = visible[121] = true;
    // The visible x120 and x121 lie inside the window that starts at 100. They move to the front,
    // are skipped when the window reaches them, and the total still comes to kAskLimit.
    const SweepWindow withVisible = sweepIds(list, visible, 100);
    EXPECT_EQ(withVisible.ids.mid(0, 3), (QStringList{"x120", "x121", "x100"}));
    EXPECT_EQ(withVisible.ids.size(), kAskLimit);
    EXPECT_EQ(withVisible.ids.count(QStringLiteral("x120")), 1);
    // An empty list has no valid cursor, and wrapping by its size would divide by zero, so any
    // cursor must simply give an empty window.
    EXPECT_TRUE(sweepIds({}, {}, 7).ids.isEmpty());
}

TEST(ChatReceipts, RepliesKeepOnlyRowsThatMayApply) {
    const Json reply = Json::array({Json{{"id", "a"}, {"delivery_status", "read"}, {"read_by", Json::array()}},
                                    Json{{"id", "b"}, {"delivery_status", "seen"}},
                                    Json{{"id", "z"}, {"delivery_status", "delivered"}}, Json("a"),
                                    Json{{"id", 3}, {"delivery_status", "delivered"}}});
    // Ids are compared as text: the reply's number 3 matches the asked "3".
    const auto rows = receiptRows(reply, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("3")});
    ASSERT_EQ(rows.size(), 2u) << "an unknown status, an id not asked and a non-map are ignored";
    EXPECT_TRUE(rows.count(QStringLiteral("a")) && rows.count(QStringLiteral("3")));
    // The reply's row is laid over the message: its status replaces the old one, read_by is added,
    // and the body stays because the row has none.
    const Json message = merged(Json{{"id", "a"}, {"body", "hola"}, {"delivery_status", "sent"}}, rows.at("a"));
    EXPECT_EQ(message["delivery_status"], "read");
    EXPECT_EQ(message["body"], "hola");
    EXPECT_TRUE(message.contains("read_by"));

    // m1 says deleted is false and gets no entry, while both m2 rows fall on the same key.
    const auto deleted = deletedRows({Json{{"id", "m1"}, {"deleted", false}}, Json{{"id", "m2"}, {"deleted", true}},
                                      Json{{"id", "m2"}, {"deleted", true}, {"deleted_attachment", {{"id", "f9"}}}}});
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted.at(QStringLiteral("m2")).contains("deleted_attachment")) << "a later row wins";
}

TEST(ChatReceipts, AttachmentsToEraseComeFromTheRowOrTheMessageOnce) {
    const std::vector<Json> list{Json{{"id", "m1"}, {"attachment", {{"id", "f1"}}}},
                                 Json{{"id", "m2"}, {"attachment", {{"id", "f2"}}}}, Json{{"id", "m3"}}};
    // For m1 the row names no attachment, so f1 is taken from the message. For m2 the row's f7
    // takes precedence over the message's f2. m3 has none in either place and adds nothing.
    std::map<QString, Json> deleted{{QStringLiteral("m1"), Json{{"id", "m1"}, {"deleted", true}}},
                                    {QStringLiteral("m2"), Json{{"id", "m2"}, {"deleted_attachment", {{"id", "f7"}}}}},
                                    {QStringLiteral("m3"), Json{{"id", "m3"}, {"deleted", true}}}};
    std::vector<Json> erase = attachmentsToErase(deleted, list, {});
    ASSERT_EQ(erase.size(), 2u);
    EXPECT_EQ(erase[0]["id"], "f1");
    EXPECT_EQ(erase[1]["id"], "f7");
    // Attachments passed in as already erased are not returned again.
    EXPECT_EQ(attachmentsToErase(deleted, list, {QStringLiteral("f1"), QStringLiteral("f7")}).size(), 0u);
    // The ids are joined with a comma and the whole is percent-encoded, so an "&" inside an id
    // cannot end the query parameter.
    EXPECT_EQ(idQuery({QStringLiteral("a b"), QStringLiteral("c&d")}), QStringLiteral("a%20b%2Cc%26d"));
}
