// The composer end to end against the fake service: what each send puts on
// the wire (retries, edits, attachments with and without text, content
// types), the keys that send, the file checks and the mentions.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <deque>

#include "application/app/chat/chat_composer.h"
#include "application/app/chat/chat_sheet.h"
#include "application/files/file_dialogs.h"
#include "application/files/file_selection.h"
#include "platform/async/launch.h"
#include "tests/application/app/chat/queued_files.h"
#include "tests/application/root/root_test_support.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The size and the bytes agree, so a check on either sees the same file. The bytes are all one
// letter and say nothing about the type.
DialogFile fileOf(const QString& name, qint64 size) {
    DialogFile file;
    file.name = name;
    file.size = size;
    file.bytes = QByteArray(static_cast<int>(size), 'j');
    return file;
}

class Composer : public ::testing::Test, public ServiceFixture {
protected:
    // The first call is made for its effect on the service and its result is dropped; later calls
    // with the same service reach the same stored messages.
    Composer() {
        FakeChatSend::of(service);
        setFileDialogs(dialogs);
    }
    // The window goes first, while the dialogs its composer may use are still installed. The
    // dialogs are set outside this object, so they are taken back for the tests that follow.
    ~Composer() override {
        window.reset();
        setFileDialogs(nullptr);
    }

    // May be called again within a test. The old window, and the composer in it, must be gone
    // before api is replaced, because the composer was built on a reference to that client.
    ChatComposer& open(const QString& conversationId) {
        window.reset();
        api = makeApi();
        runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                           QString::fromLatin1(FakeKorvelanService::kDemoPassword), QStringLiteral("conductor1")));
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        ComposerHooks hooks;
        // The hooks write into the fixture: error holds the latest text, or nothing once the
        // composer clears it, and the reload is only counted.
        hooks.setError = [this](std::optional<QString> text) { error = text; };
        hooks.reloadAfterSend = [this]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        };
        composer = new ChatComposer(*api, conversationId, std::move(hooks), window.get());
        column->addWidget(composer);
        window->resize(600, 200);
        // Shown for real: a child widget reports isVisible only when its window is visible, and
        // the tests ask that of the sheet and the attachment row.
        window->show();
        return *composer;
    }
    std::vector<RecordedRequest> sends() { return service.requestsTo("POST", QStringLiteral("/chat/messages")); }
    std::vector<RecordedRequest> uploads() { return service.requestsTo("POST", QStringLiteral("/chat/attachments")); }
    // Returns when sending is over, whatever the outcome; a send that is refused at once ends the
    // wait at once. The callers check what came of it.
    void sendAndWait() {
        launch(composer->send());
        spinUntil([&] { return !composer->sending(); });
    }
    // Chooses the photo (0) or PDF (1) entry and waits until the file is taken.
    void attach(int entry, const DialogFile& file) {
        // Queued before the sheet opens, because the fake dialog hands out its file as soon as the
        // entry is clicked.
        dialogs->files.push_back(file);
        launch(composer->attach());
        ASSERT_TRUE(spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible(); }));
        composer->sheet()->entry(entry)->click();
        // An empty queue means the dialog has given the file away, not that the composer has dealt
        // with it; draining the events afterwards lets it accept or refuse the file.
        ASSERT_TRUE(spinUntil([&] { return dialogs->files.empty(); }));
        drainEvents();
    }

    // Shared with the installed dialogs, so a test can queue files and read back what was asked of
    // the dialog.
    std::shared_ptr<QueuedFiles> dialogs = std::make_shared<QueuedFiles>();
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> window;
    // Owned by the window and replaced at each open; a pointer kept from before that is no longer
    // valid.
    ChatComposer* composer = nullptr;
    std::optional<QString> error;
    int reloads = 0;
};

}  // namespace

TEST_F(Composer, ATextSendCarriesItsClientIdUntilSentAndAnEditMakesANewOne) {
    open(QStringLiteral("private-m-owner"));
    composer->field()->setPlainText(QStringLiteral("   \n  "));
    sendAndWait();
    EXPECT_TRUE(sends().empty()) << "spaces alone send nothing";

    composer->field()->setPlainText(QStringLiteral("  Llego en 10 min  "));
    // Two failures: one for the first send and one for its retry. The third send, with the edited
    // text, gets through.
    service.script("POST", "/chat/messages", FakeReply::error(409, QStringLiteral("Fallo.")), 2);
    sendAndWait();
    EXPECT_EQ(error, UiStrings::serverError(QStringLiteral("Fallo.")));
    EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral("  Llego en 10 min  ")) << "kept for a retry";
    sendAndWait();
    composer->field()->setPlainText(QStringLiteral("Llego en 15 min"));
    sendAndWait();
    ASSERT_EQ(sends().size(), 3u);
    const Json first = *sends()[0].json;
    // The client_id is compared with itself, so this checks that there are no other fields and
    // that the body was trimmed; its length is checked next.
    EXPECT_EQ(
        first,
        (Json{{"receiver_id", "private-m-owner"}, {"body", "Llego en 10 min"}, {"client_id", first["client_id"]}}));
    EXPECT_EQ(first["client_id"].get<std::string>().size(), 48u);
    EXPECT_EQ(sends()[1].json->at("client_id"), first["client_id"]) << "a retry repeats it";
    EXPECT_NE(sends()[2].json->at("client_id"), first["client_id"]) << "an edit makes a new one";
    // Three sends, one reload: the failed ones must not reload the conversation.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());
    EXPECT_TRUE(composer->clientId().isEmpty());
    EXPECT_EQ(FakeChatSend::of(service).stored().size(), 1u);
}

TEST_F(Composer, AttachmentsGoInOneUploadWithTheirKeyAndType) {
    open(QStringLiteral("traffic"));
    struct Case {
        const char* label;
        int entry;  // 0 photo, 1 PDF
        const char* name;
        const char* text;
        const char* type;
    };
    // The contents of all these files are the same letter, so the type sent can come only from the
    // name and the chosen entry.
    const Case cases[] = {
        {"a photo with text", 0, "FOTO.PNG", " Muelle 4 ", "image/png"},
        {"a photo without text", 0, "foto.jpeg", "", "image/jpeg"},
        {"a photo without extension", 0, "camara", "", "image/jpeg"},
        {"a webp", 0, "x.webp", "", "image/webp"},
        {"a PDF", 1, "albaran.pdf", "firmado", "application/pdf"},
    };
    // All the cases go through one composer, so each send must leave it without an attachment for
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        attach(c.entry, fileOf(QString::fromLatin1(c.name), 2048));
        ASSERT_TRUE(composer->attachment().has_value());
        EXPECT_TRUE(composer->attachmentRow()->isVisible());
        composer->field()->setPlainText(QString::fromLatin1(c.text));
        const std::size_t before = uploads().size();
        sendAndWait();
        ASSERT_EQ(uploads().size(), before + 1);
        const RecordedRequest upload = uploads().back();
        EXPECT_EQ(upload.part("file")->filename, c.name);
        EXPECT_EQ(upload.part("file")->contentType, c.type);
        EXPECT_EQ(upload.part("file")->body.size(), 2048);
        EXPECT_EQ(upload.part("receiver_id")->body, "traffic");
        // The text travels trimmed in the upload itself, and the part is there, empty, when
        // nothing was written.
        EXPECT_EQ(upload.part("body")->body, QByteArray(c.text).trimmed());
        EXPECT_EQ(upload.part("request_key")->body.size(), 48);
        EXPECT_FALSE(composer->attachment().has_value());
    }
    EXPECT_TRUE(sends().empty()) << "text goes with the attachment";
    // The last case went through the PDF entry, which must limit the dialog to that extension.
    EXPECT_EQ(dialogs->lastExtensions, QStringList{QStringLiteral("pdf")});
}

TEST_F(Composer, ARetryRepeatsTheRequestKeyAndAChoiceAgainRenewsIt) {
    open(QStringLiteral("traffic"));
    attach(0, fileOf(QStringLiteral("a.jpg"), 100));
    // A copy of the key, needed because the attachment it came from is removed further down.
    const QString key = composer->attachment()->requestKey;
    // Scripted once: the first upload fails and keeps its attachment, the second one goes through.
    service.script("POST", "/chat/attachments", FakeReply::error(409, QStringLiteral("Fallo.")));
    sendAndWait();
    ASSERT_TRUE(composer->attachment().has_value());
    EXPECT_EQ(composer->attachment()->requestKey, key);
    composer->removeAttachment();
    attach(0, fileOf(QStringLiteral("a.jpg"), 100));
    EXPECT_NE(composer->attachment()->requestKey, key) << "the same file chosen again is a new attachment";
    sendAndWait();
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(uploads()[0].part("request_key")->body, key.toLatin1());
    EXPECT_NE(uploads()[1].part("request_key")->body, key.toLatin1());
}

TEST_F(Composer, RefusedFilesLeaveTheEarlierAttachment) {
    open(QStringLiteral("traffic"));
    attach(1, fileOf(QStringLiteral("bueno.pdf"), 10));
    attach(1, fileOf(QStringLiteral("vacio.pdf"), 0));
    // The selection refuses an empty file itself, with its own text.
    EXPECT_EQ(error, QStringLiteral("Archivo vacío o superior al tamaño permitido."));
    // One byte over the limit. The wording is left open here; only that there is some message
    // matters.
    attach(0, fileOf(QStringLiteral("grande.jpg"), kMaxPickedFileBytes + 1));
    EXPECT_TRUE(error.has_value() && !error->isEmpty());
    ASSERT_TRUE(composer->attachment().has_value());
    EXPECT_EQ(composer->attachment()->fileName, QStringLiteral("bueno.pdf"));
    // Closing the sheet without a choice changes nothing.
    launch(composer->attach());
    ASSERT_TRUE(spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible(); }));
    // Rejected with no file queued, so the earlier attachment has to survive a choice that never
    // happened.
    composer->sheet()->reject();
    drainEvents();
    EXPECT_EQ(composer->attachment()->fileName, QStringLiteral("bueno.pdf"));
}

TEST_F(Composer, OnlyTheMainEnterSends) {
    open(QStringLiteral("traffic"));
    composer->field()->setFocus();
    QTest::keyClicks(composer->field(), QStringLiteral("uno"));
    // Shift with Enter and the keypad's Enter each put in a line break, which makes the two
    // between the words; neither may send.
    QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(composer->field(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClicks(composer->field(), QStringLiteral("dos"));
    EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral("uno\n\ndos"));
    EXPECT_TRUE(sends().empty());
    QTest::keyClick(composer->field(), Qt::Key_Return);
    // The request is recorded before its reply has been handled, so the end of sending is awaited
    // as well; the field is emptied only after success.
    ASSERT_TRUE(spinUntil([&] { return sends().size() == 1u && !composer->sending(); }));
    EXPECT_EQ(sends()[0].json->at("body"), "uno\n\ndos");
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());
}

TEST_F(Composer, ATypedAtOpensTheMentionsOnlyInTheCompanyGroup) {
    open(QStringLiteral("private-m-owner"));
    EXPECT_EQ(composer->mentionButton(), nullptr);
    composer->field()->setFocus();
    QTest::keyClicks(composer->field(), QStringLiteral("hola @"));
    drainEvents();
    // In a private conversation the @ is plain text: there is no button, and the list of
    // participants is not even asked for.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/chat/participants")), 0);

    open(QStringLiteral("company-traffic"));
    ASSERT_NE(composer->mentionButton(), nullptr);
    composer->field()->setFocus();
    QTest::keyClicks(composer->field(), QStringLiteral("hola @"));
    ASSERT_TRUE(spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible(); }));
    EXPECT_TRUE(composer->mentionOpen());
    ChatSheet* sheet = composer->sheet();
    ASSERT_EQ(sheet->entryCount(), static_cast<int>(service.memberIds().size()));
    // The sheet stands inside the window, never past its bottom edge.
    const QRect window = composer->window()->geometry();
    EXPECT_TRUE(window.contains(sheet->geometry())) << sheet->geometry().bottom() << " > " << window.bottom();
    EXPECT_EQ(sheet->geometry().bottom(), window.bottom());
    // The order of the entries is not taken for granted: the row is searched by its handle, and -1
    // is left standing if no row has it.
    int trafico = -1;
    for (int i = 0; i < sheet->entryCount(); ++i) {
        if (sheet->entry(i)->accessibleName().endsWith(QLatin1String("@trafico"))) trafico = i;
    }
    ASSERT_GE(trafico, 0);
    sheet->entry(trafico)->click();
    ASSERT_TRUE(spinUntil([&] { return !composer->mentionOpen(); }));
    // The typed @ at position 5 is replaced by the nine characters of "@trafico ", so there is a
    // single @ and the caret stands at 5 plus 9, 14.
    EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral("hola @trafico "));
    EXPECT_EQ(composer->field()->textCursor().position(), 14);
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/chat/participants")), 1);
}
