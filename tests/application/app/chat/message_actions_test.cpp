// A message's actions and information: what the sheet offers by case,
// copying, deleting for everyone once however often it is chosen, a failed
// deletion shown, and who has read a message.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "application/app/chat/chat_sheet.h"
#include "application/app/chat/message_actions.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;
using message_actions::Action;

// Checks the rule function alone, without service or widgets. Three facts decide the offer: text
// that is not blank gives Copy, being the sender gives DeleteForEveryone, and an attachment held
// as a map gives DeleteFromDevice. The deleted flag overrides all three. The lists are compared as
// vectors, so the order of the actions counts as well.
TEST(MessageActionRules, TheSheetOffersByCase) {
    const QString me = QStringLiteral("m-me");
    const Json file{{"id", "f1"}};
    struct Case {
        const char* label;
        Json message;
        bool deleted;
        std::vector<Action> offered;
    };
    // An own message with "hola" and a file meets all three conditions and gets Copy,
    // DeleteForEveryone, DeleteFromDevice in that order; the same text with the flag set gets an
    // empty list. A body of two spaces counts as no text, and an attachment that is the bare text
    // "f1" counts as no attachment.
    const Case cases[] = {
        {"another's empty text, no attachment", Json{{"sender_id", "m-x"}, {"body", "  "}}, false, {}},
        {"own empty text, no attachment", Json{{"sender_id", "m-me"}}, false, {Action::DeleteForEveryone}},
        {"another's text", Json{{"sender_id", "m-x"}, {"body", "hola"}}, false, {Action::Copy}},
        {"another's attachment", Json{{"sender_id", "m-x"}, {"attachment", file}}, false, {Action::DeleteFromDevice}},
        {"own text with attachment",
         Json{{"sender_id", "m-me"}, {"body", "hola"}, {"attachment", file}},
         false,
         {Action::Copy, Action::DeleteForEveryone, Action::DeleteFromDevice}},
        {"a deleted message", Json{{"sender_id", "m-me"}, {"body", "hola"}}, true, {}},
        {"an attachment that is not a map", Json{{"sender_id", "m-x"}, {"attachment", "f1"}}, false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(message_actions::offered(c.message, me, c.deleted), c.offered) << c.label;
}

namespace {

// Runs MessageActions against the fake service with hooks that only write down what they are
// given. A test starts an action, answers its dialog or sheet, and then reads the recorded error,
// snacks and rows next to the service's request counts.
class Actions : public ::testing::Test, public ServiceFixture {
protected:
    Actions() {
        // The result is dropped here: the call is made for its effect on the service, and
        // ownMessage() later reads the stored messages through the same accessor.
        FakeChatSend::of(service);
        api = makeApi();
        runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                           QString::fromLatin1(FakeKorvelanService::kDemoPassword), QStringLiteral("conductor1")));
        page = std::make_unique<QWidget>();
        page->resize(600, 700);
        page->show();
        MessageActionHooks hooks;
        hooks.setError = [this](const QString& text) { error = text; };
        hooks.snackBar = [this](const QString& text) { snacks << text; };
        // Rows add up over the whole test, so the size of applied tells how many deletions went
        // through, not just what the last call brought.
        hooks.applyDeleted = [this](std::vector<Json> rows) -> QCoro::Task<> {
            for (Json& row : rows) applied.push_back(std::move(row));
            co_return;
        };
        hooks.refreshReceipts = [this]() -> QCoro::Task<> {
            ++receiptRefreshes;
            co_return;
        };
        // Stands for the list's present copy of a message. Nothing is found while current is still
        // null or when its id differs, and the information then has to fall back on the message it
        // was given.
        hooks.current = [this](const QString& id) -> std::optional<Json> {
            if (current.is_object() && current.value("id", "") == id.toStdString()) return current;
            return std::nullopt;
        };
        // The brackets mark a time that passed through this hook: 2026-03-01T10:00:00Z becomes
        // [2026-03-01T10:00:00Z], so a label built without the hook would not match.
        hooks.stamp = [](const Json& value) { return QStringLiteral("[") + qText(jsonText(value)) + "]"; };
        actions = new MessageActions(*api, QStringLiteral("m-drv1"), std::move(hooks), page.get());
    }
    // A message of conductor1 stored on the fake.
    Json ownMessage() {
        // Posted through the API rather than made by hand, so that the id is one the fake knows
        // and its delete path answers. The message just posted is the last one stored.
        runTask(api->post(QStringLiteral("/chat/messages"),
                          Json{{"receiver_id", "traffic"}, {"body", "hola"}, {"client_id", std::string(48, 'a')}}));
        return FakeChatSend::of(service).stored().back();
    }
    // Waits for a visible dialog of this name under the page. Hidden ones are passed over, which
    // matters where a test opens the same dialog several times and an earlier one may still exist.
    // When the wait runs out the result is null, so callers check it before use.
    QDialog* openDialog(const char* name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            for (QDialog* dialog : page->findChildren<QDialog*>(QString::fromLatin1(name))) {
                if (dialog->isVisible()) found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }

    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> page;
    MessageActions* actions = nullptr;
    std::optional<QString> error;
    QStringList snacks;
    std::vector<Json> applied;
    int receiptRefreshes = 0;
    // Set by a test before it opens the information; only the current hook reads it.
    Json current;
};

}  // namespace

TEST_F(Actions, CopyPutsTheUntrimmedTextOnTheClipboard) {
    launch(actions->messageActions(Json{{"id", "m1"}, {"sender_id", "m-x"}, {"body", " hola "}}));
    ASSERT_TRUE(spinUntil([&] { return actions->sheet() && actions->sheet()->isVisible(); }));
    // Another's message with text and no attachment offers Copy alone, so entry 0 below is sure to
    // be that action.
    ASSERT_EQ(actions->sheet()->entryCount(), 1);
    actions->sheet()->entry(0)->click();
    // The snack bar is the sign that the copy has run; the clipboard is read only after it.
    ASSERT_TRUE(spinUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" hola "));
    EXPECT_EQ(snacks, QStringList{QStringLiteral("Copiado")});
}

// Goes through the four ends of a deletion with one message: confirmed, cancelled by click,
// cancelled by Enter, and refused by the service. The request count and the applied rows carry
// over from step to step.
TEST_F(Actions, DeletingForEveryoneTwiceSendsOneRequestAndAppliesItsRow) {
    const Json message = ownMessage();
    const QString path = QStringLiteral("/chat/messages/") + qText(jsonText(message["id"])) + "/delete";
    launch(actions->deleteForEveryone(message));
    // Chosen again while the first call still waits for its answer. The count of dialogs below
    // includes hidden ones, so 1 means the second call built none at all.
    launch(actions->deleteForEveryone(message));
    QDialog* confirm = openDialog("delete-for-everyone");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(page->findChildren<QDialog*>(QStringLiteral("delete-for-everyone")).size(), 1);
    confirm->findChild<QPushButton*>(QStringLiteral("delete-confirm"))->click();
    // The row alone is not enough to wait for: the id has to leave deletingIds() too, because the
    // loop below deletes the same message again.
    ASSERT_TRUE(spinUntil([&] { return !applied.empty() && actions->deletingIds().isEmpty(); }));
    EXPECT_EQ(service.requestCount("POST", path), 1);
    EXPECT_EQ(applied.front()["deleted"], true);

    // Cancelled, through "Cancelar" or by Enter while it has the focus,
    // nothing is sent; refused (confirmed by Enter), the failure is the page's
    // error.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "Enter on Cancelar" : "Cancelar clicked");
        launch(actions->deleteForEveryone(message));
        confirm = openDialog("delete-for-everyone");
        ASSERT_NE(confirm, nullptr);
        auto* cancel = confirm->findChild<QPushButton*>(QStringLiteral("delete-cancel"));
        if (byEnter) {
            ASSERT_NO_FATAL_FAILURE(focusInDialog(cancel));
        }
        ASSERT_NO_FATAL_FAILURE(answerDialog(cancel, byEnter, cancel));
        ASSERT_TRUE(spinUntil([&] { return actions->deletingIds().isEmpty(); }));
        // Still the one request of the confirmed deletion; a cancelled round adds none.
        EXPECT_EQ(service.requestCount("POST", path), 1);
    }
    service.script("POST", path, FakeReply::error(409, QStringLiteral("Ya no se puede eliminar.")));
    launch(actions->deleteForEveryone(message));
    ASSERT_NO_FATAL_FAILURE(answerDialog(openDialog("delete-for-everyone"), true));
    ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, UiStrings::serverError(QStringLiteral("Ya no se puede eliminar.")));
    // The refused deletion hands over no row, so the only one is still that of the first round.
    EXPECT_EQ(applied.size(), 1u);
}

// Covers both sources of the state shown: the list's current copy when the hook finds one, and
// otherwise the message passed in.
TEST_F(Actions, TheInformationShowsTheCurrentStateAndItsReaders) {
    // The second reader has no name. Its line keeps the separator with nothing before it, " ·
    // [2026-03-01T10:05:00Z]", rather than being left out.
    current = Json{{"id", "m1"},
                   {"delivery_status", "read"},
                   {"receipt_rule", "all"},
                   {"read_by", Json::array({Json{{"name", "Lucía"}, {"read_at", "2026-03-01T10:00:00Z"}},
                                            Json{{"read_at", "2026-03-01T10:05:00Z"}}})}};
    // The message passed in says "sent" while the current copy says "read"; the label "Leído"
    // below shows that the current copy wins.
    launch(actions->showMessageInfo(Json{{"id", "m1"}, {"delivery_status", "sent"}}));
    QDialog* info = openDialog("message-info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(receiptRefreshes, 1);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-state"))->text(), QStringLiteral("Leído"));
    EXPECT_NE(info->findChild<QLabel*>(QStringLiteral("message-info-rule")), nullptr);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-reader-0"))->text(),
              QStringLiteral("Lucía · [2026-03-01T10:00:00Z]"));
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-reader-1"))->text(),
              QStringLiteral(" · [2026-03-01T10:05:00Z]"));
    info->findChild<QPushButton*>(QStringLiteral("message-info-close"))->click();
    ASSERT_TRUE(spinUntil([&] {
        drainEvents();
        return !actions->dialog();
    }));

    // A message the list no longer holds shows as given.
    launch(actions->showMessageInfo(Json{{"id", "m2"}, {"delivery_status", "delivered"}}));
    info = openDialog("message-info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-state"))->text(), QStringLiteral("Entregado"));
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-rule")), nullptr);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("message-info-none"))->text(),
              QStringLiteral("Todavía no se ha leído."));
    info->accept();
}

TEST_F(Actions, TheInformationClosesThroughItsButtonAndByEnter) {
    current = Json{{"id", "m1"}, {"delivery_status", "delivered"}};
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through its button");
        launch(actions->showMessageInfo(current));
        QDialog* info = openDialog("message-info");
        ASSERT_NE(info, nullptr);
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(info, byEnter, info->findChild<QPushButton*>(QStringLiteral("message-info-close"))));
        // The dialog has to be gone before the next round, or openDialog() could pick up the one
        // just answered.
        ASSERT_TRUE(spinUntil([&] { return !actions->dialog(); }));
    }
}
