// The chat's sending and message screens and the urgent dialog, drawn in
// real windows on a private Xvfb and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/chat/chat_composer.h"
#include "application/app/chat/chat_sheet.h"
#include "application/app/chat/message_actions.h"
#include "application/app/chat/urgent_staff_messages.h"
#include "application/components/ui_theme.h"
#include "application/files/file_dialogs.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/fake_service/fake_urgent.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Draws five pictures of the chat in a child process and checks that they were made. The plain
// test passes the picture paths, the child's test filter and a display size to runScreensChild;
// the fixture test does the drawing, and isScreensChild lets just one of the two run in a given
// process. The drawing is one long sequence in which each stage leaves its windows to the next:
// the urgent dialog over the shell, the composer in a frame of its own, then the message sheets
// over that same frame.
constexpr const char* kChildVariable = "KORVELAN_CHAT_SCREENS_CHILD";
// The position is the index given to shoot(), and the parent expects a file for each name, so a
// new name needs its own shoot() call.
const QStringList kShots = {QStringLiteral("urgent_dialog"), QStringLiteral("composer_attachment"),
                            QStringLiteral("mention_sheet"), QStringLiteral("message_actions"),
                            QStringLiteral("message_info")};

// The directory macro must be a string literal, as it is joined to the slash at compile time.
// Parent and child both build their paths here, so they agree on where a picture lies.
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// Stands in for the file picker, so that attaching needs no native dialog. It ignores the filters
// and the multiple choice flag and hands back one made-up file.
class OnePdf final : public FileDialogs {
public:
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        DialogFile file;
        file.name = QStringLiteral("albaran_firmado_muelle_4_valencia.pdf");
        file.bytes = QByteArray(4096, 'p');
        // Stated separately from the bytes, so it has to change together with the array above.
        file.size = 4096;
        co_return QList<DialogFile>{file};
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

class ChatScreensChild : public ::testing::Test, public ShellFixture {
protected:
    // The inbox flag and the fake's urgent and sending parts are set here, ahead of the open() in
    // the test body.
    ChatScreensChild() {
        urgentInbox = true;
        addUrgentDemo(service);
        FakeChatSend::of(service);
    }
    // Grabs an area of the screen instead of rendering one widget, so sheets and dialogs lying
    // over the window are in the picture. A failed save is an EXPECT, which lets the later
    // pictures still be taken.
    void shoot(int index, const QRect& area) {
        settle();
        QTest::qWait(150);
        settle();
        EXPECT_TRUE(grabScreen(area).save(shotPath(kShots[index])));
    }
    // A conversation's bottom: a blank message area over the composer.
    ChatComposer* openComposer(const QString& conversationId) {
        // Replacing the frame deletes the previous one with its composer, so a pointer returned
        // earlier is dead after a second call.
        frame = std::make_unique<QWidget>();
        theme::setUpPage(frame.get(), QStringLiteral("conversation-frame"));
        auto* column = new QVBoxLayout(frame.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        ComposerHooks hooks;
        auto* composer = new ChatComposer(*api, conversationId, std::move(hooks), frame.get());
        column->addWidget(composer);
        frame->resize(720, 560);
        frame->move(40, 40);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        return composer;
    }
    // Owns the composer and the message actions as their parent. As a member of the derived class
    // it is destroyed before the base fixture, so both go before the api they were given.
    std::unique_ptr<QWidget> frame;
};

}  // namespace

TEST(ChatScreens, UrgentDialogComposerSheetsAndInformationUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    // The filter names the fixture below as text; renaming the class without this string would
    // leave the child with nothing to draw.
    runScreensChild(kChildVariable, QStringLiteral("ChatScreensChild.*"), paths, QSize(1400, 900));
}

TEST_F(ChatScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Replaces the dialogs for the whole process, which is why the test puts back null at its end.
    setFileDialogs(std::make_shared<OnePdf>());

    open(QStringLiteral("m-drv1"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(spinUntil([&] { return shell->urgentInbox() && shell->urgentInbox()->dialog(); }));
    UrgentMessageDialog* urgent = shell->urgentInbox()->dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(urgent));
    EXPECT_TRUE(urgent->okButton()->isEnabled());
    shoot(0, window->frameGeometry());
    // The dialog must be gone before the next stage, or it could cover the composer's frame on the
    // same display.
    urgent->okButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !shell->urgentInbox()->dialog(); }));

    ChatComposer* composer = openComposer(QStringLiteral("company-traffic"));
    // Launched and not awaited: attach() goes on only after an entry of its sheet is chosen, which
    // happens two lines further down.
    launch(composer->attach());
    ASSERT_TRUE(spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible(); }));
    composer->sheet()->entry(1)->click();
    ASSERT_TRUE(spinUntil([&] { return composer->attachment().has_value(); }));
    composer->field()->setPlainText(QStringLiteral("Albarán firmado, descargado en el muelle 4."));
    EXPECT_TRUE(composer->removeButton()->isVisible());
    shoot(1, frame->frameGeometry());

    launch(composer->mention());
    // mentionOpen() is part of the condition because sheet() alone could still be the one that
    // attach() showed.
    ASSERT_TRUE(
        spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible() && composer->mentionOpen(); }));
    shoot(2, frame->frameGeometry());
    composer->sheet()->reject();
    ASSERT_TRUE(spinUntil([&] { return !composer->mentionOpen(); }));

    MessageActionHooks hooks;
    hooks.stamp = [](const Json& value) {
        // Converts to local time, so the picture depends on the machine's zone: 09:41Z reads 10:41
        // one hour east of UTC.
        return QDateTime::fromString(qText(jsonText(value)), Qt::ISODate).toLocalTime().toString("dd/MM HH:mm");
    };
    hooks.current = [](const QString&) -> std::optional<Json> { return std::nullopt; };
    auto* actions = new MessageActions(*api, QStringLiteral("m-drv1"), std::move(hooks), frame.get());
    // The sender equals the member id given to MessageActions, which makes this an own message,
    // and two readers fill the information dialog.
    const Json own{{"id", "m1"},
                   {"sender_id", "m-drv1"},
                   {"body", "Te dejo el albarán"},
                   {"attachment", {{"id", "f1"}, {"file_name", "albaran.pdf"}}},
                   {"delivery_status", "read"},
                   {"receipt_rule", "all"},
                   {"read_by", Json::array({Json{{"name", "Lucía Prado Ferrer"}, {"read_at", "2026-03-01T09:41:00Z"}},
                                            Json{{"name", "Tomás Vidal"}, {"read_at", "2026-03-01T09:52:00Z"}}})}};
    launch(actions->messageActions(own));
    ASSERT_TRUE(spinUntil([&] { return actions->sheet() && actions->sheet()->isVisible(); }));
    EXPECT_EQ(actions->sheet()->entryCount(), 3);
    shoot(3, frame->frameGeometry());
    actions->sheet()->reject();
    // Draining events on each pass lets the closed sheet be deleted; the information dialog is
    // opened only once sheet() is null.
    ASSERT_TRUE(spinUntil([&] {
        drainEvents();
        return !actions->sheet();
    }));

    launch(actions->showMessageInfo(own));
    ASSERT_TRUE(spinUntil([&] { return actions->dialog() && actions->dialog()->isVisible(); }));
    shoot(4, frame->frameGeometry());
    actions->dialog()->accept();
    setFileDialogs(nullptr);
}
