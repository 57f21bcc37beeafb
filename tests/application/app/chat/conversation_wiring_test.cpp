// A conversation with everything in it, against the fake service: a message
// sent from the page's composer comes back with the reload, attachments show
// inline and open the message's actions on a long press, a deletion (chosen
// here or made elsewhere) erases the device copy of its attachment, the
// delivery ticks open who has read a message, and shared places show as
// their card.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/chat/chat_attachments.h"
#include "application/app/chat/chat_composer.h"
#include "application/app/chat/chat_sheet.h"
#include "application/app/chat/message_actions.h"
#include "application/app/chat/message_delivery_indicator.h"
#include "application/app/chat/shared_address_card.h"
#include "application/components/stop_address_link.h"
#include "application/files/local_media.h"
#include "platform/async/launch.h"
#include "tests/application/app/chat/chat_test_support.h"
#include "tests/application/app/chat/queued_files.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// A real PNG is needed, not arbitrary bytes, because the attachment view has to decode the file to
// show a thumbnail.
QByteArray pictureBytes() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xC0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives an empty id when the message has none.
QString idOf(const Json& message) { return QString::fromStdString(message.value("id", "")); }

// Drives a whole conversation page as its user would and checks the outcome on three sides: the
// page's widgets, the files on the device and what the fake service recorded. Files are picked
// from a queue instead of a system dialog, so a test queues a file before it starts attaching.
// Nearly every action finishes later through the event loop, which is why the helpers wait for a
// visible result before they go on.
class Wiring : public ::testing::Test, public ChatFixture {
protected:
    Wiring() { setFileDialogs(dialogs); }
    // Taken out again so that the picker of this test isn't left in place for the next one.
    ~Wiring() override { setFileDialogs(nullptr); }

    ChatComposer* composerOf(ConversationPage* page) { return page->findChild<ChatComposer*>(); }

    // Sends `text` (and a picture named `picture`, when given) from the
    // page's composer and waits for the reload that follows.
    void send(ConversationPage* page, const QString& text, const QString& picture = {}) {
        // The assertions below can only leave a function that returns void, so send hands nothing
        // back and callers take the new message from the end of page->messages().
        ChatComposer* composer = composerOf(page);
        ASSERT_NE(composer, nullptr);
        if (!picture.isEmpty()) {
            DialogFile file;
            file.name = picture;
            file.bytes = pictureBytes();
            file.size = file.bytes->size();
            dialogs->files.push_back(file);
            // Launched rather than run to its end, because attaching waits for a choice in the
            // sheet, and that choice is made by the click further down.
            launch(composer->attach());
            ASSERT_TRUE(spinUntil([&] { return composer->sheet() && composer->sheet()->isVisible(); }));
            composer->sheet()->entry(0)->click();
            // Return may only be pressed once the picture is attached; pressed earlier, the text
            // could go out without it.
            ASSERT_TRUE(spinUntil([&] { return composer->attachment().has_value(); }));
        }
        composer->field()->setPlainText(text);
        // Taken before the key press, as the reload is recognised by the list growing past this
        // number.
        const std::size_t before = page->messages().size();
        QTest::keyClick(composer->field(), Qt::Key_Return);
        // Both parts are needed: the composer being idle doesn't show that the reload has arrived,
        // and a longer list doesn't show that the composer is done.
        ASSERT_TRUE(spinUntil([&] { return !composer->sending() && page->messages().size() > before; }));
        drainEvents();
    }

    ChatAttachmentView* inlineView(ConversationPage* page, const QString& messageId) {
        // Null means either that the message has no row widget or that its row shows no
        // attachment, so a test expecting null should also check the row itself.
        QWidget* row = page->rowWidgetOf(messageId);
        return row ? row->findChild<ChatAttachmentView*>() : nullptr;
    }

    // Puts the attachment's file on the device, as opening it would.
    void keepOnDevice(KorvelanApi& client, const Json& attachment) {
        const QByteArray bytes = pictureBytes();
        // The bytes come from the loader given here, so nothing has to be fetched from the
        // service. Scope and path form the key, and onDevice must build them the same way to find
        // the file.
        runTask(LocalMedia::shared().downloadLocalMedia(client.localMediaScope(),
                                                        chat_attachment::filePath(chat_attachment::id(attachment)),
                                                        [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; }));
    }
    bool onDevice(KorvelanApi& client, const Json& attachment) {
        return runTask(LocalMedia::shared().readLocalMedia(client.localMediaScope(),
                                                           chat_attachment::filePath(chat_attachment::id(attachment))))
            .has_value();
    }

    QDialog* visibleDialog(const char* name) {
        QDialog* found = nullptr;
        // The outcome of the wait is left to the pointer: if no visible dialog of that name turns
        // up, the result is null, and callers assert on it before clicking anything.
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(name)) found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }

    std::shared_ptr<QueuedFiles> dialogs = std::make_shared<QueuedFiles>();
};

TEST_F(Wiring, ASentMessageComesWithTheReloadOnTheUsersSide) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    ASSERT_NE(composerOf(page), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("composer-stand-in")), nullptr);

    send(page, QStringLiteral("  Salgo en cinco minutos  "));
    // The reload asks only for what follows msg-9, the last message the page already had, instead
    // of loading the conversation anew. The text was typed with spaces around it, which are gone
    // from the body below.
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/chat/with/private-m-disp"))->rawQuery,
              QByteArray("after=msg-9"));
    const Json sent = page->messages().back();
    EXPECT_EQ(sent.value("body", ""), "Salgo en cinco minutos");
    EXPECT_EQ(sent.value("sender_id", ""), "m-drv1");
    EXPECT_TRUE(composerOf(page)->field()->toPlainText().isEmpty());
    QWidget* row = page->rowWidgetOf(idOf(sent));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->findChild<MessageDeliveryIndicator*>(), nullptr) << "the own message carries its ticks";
    // The offset moves while the list follows, so it is compared with the end only after the
    // follow is over.
    ASSERT_TRUE(spinUntil([&] { return !page->following(); }));
    EXPECT_EQ(page->list()->offset(), page->list()->extentEnd()) << "a send follows the end";

    // The other side reads it in the same conversation.
    ConversationPage* other = openConversation(QStringLiteral("m-disp"), QStringLiteral("private-m-drv1"));
    EXPECT_EQ(other->messages().back().value("body", ""), "Salgo en cinco minutos");

    // A picture with a text arrives with its inline view.
    navigator.pop();
    drainEvents();
    send(page, QStringLiteral("Así está el muelle"), QStringLiteral("muelle.png"));
    const Json withPicture = page->messages().back();
    EXPECT_EQ(withPicture.value("body", ""), "Así está el muelle");
    ASSERT_TRUE(withPicture.contains("attachment"));
    EXPECT_EQ(withPicture["attachment"].value("filename", ""), "muelle.png");
    EXPECT_EQ(withPicture["attachment"].value("content_type", ""), "image/png");
    EXPECT_NE(inlineView(page, idOf(withPicture)), nullptr);
    // One stored message for the text and one for the picture with its text: the file doesn't
    // become a message of its own.
    EXPECT_EQ(FakeChatSend::of(service).stored().size(), 2u);
}

TEST_F(Wiring, AnAttachmentShowsInlineAndItsLongPressOpensTheMessagesActions) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("company-traffic"));
    ASSERT_TRUE(spinUntil([&] { return !page->following(); }));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("attachment-stand-in")), nullptr);
    ChatAttachmentView* view = inlineView(page, QStringLiteral("ct-4998"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->property("attachmentKey").toString(), QString::fromLatin1(kDemoChatPdf));

    // Another's message with text and a file: copy it or delete the file here.
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QApplication::sendEvent(view, &press);
    ASSERT_TRUE(spinUntil([&] { return page->actions()->sheet() && page->actions()->sheet()->isVisible(); }));
    ChatSheet* sheet = page->actions()->sheet();
    // Deleting for everyone is missing because the message is another's; the test of deletions
    // below gets it for an own one.
    ASSERT_EQ(sheet->entryCount(), 2);
    EXPECT_EQ(sheet->entry(0)->objectName(), QStringLiteral("action-copy"));
    EXPECT_EQ(sheet->entry(1)->objectName(), QStringLiteral("action-delete-device"));
    // Chosen by Enter on the entry (a click chooses in the test below).
    sheet->entry(1)->setFocus();
    ASSERT_NO_FATAL_FAILURE(answerDialog(sheet->entry(1), true));
    QDialog* question = visibleDialog("chat-file-delete-dialog");
    ASSERT_NE(question, nullptr) << "deleting the device copy asks first";
    // Answering no must leave everything as it was, so the inline view is still expected
    // afterwards.
    question->findChild<QPushButton*>(QStringLiteral("chat-file-delete-dialog-no"))->click();
    drainEvents();
    EXPECT_NE(inlineView(page, QStringLiteral("ct-4998")), nullptr);

    // A deleted message opens nothing.
    QWidget* deleted = page->rowWidgetOf(QStringLiteral("ct-4997"));
    ASSERT_NE(deleted, nullptr);
    QContextMenuEvent onDeleted(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    // A closed sheet may be destroyed at any time, and the guarded pointer then turns null where a
    // plain one would dangle.
    const QPointer<ChatSheet> earlier = page->actions()->sheet();
    // The first sheet must be gone or hidden before the next press, or it could be taken for one
    // opened by the deleted message.
    ASSERT_TRUE(spinUntil([&] { return !earlier || !earlier->isVisible(); }));
    QApplication::sendEvent(deleted, &onDeleted);
    drainEvents();
    EXPECT_EQ(page->actions()->sheet(), earlier.data()) << "no new sheet";
}

TEST_F(Wiring, ADeletionErasesTheDeviceCopyOfItsAttachmentOnce) {
    enum class Way { ForEveryone, Elsewhere };
    // Both ways run against the same service, each with a newly sent message, so ids and request
    // counts of the first round don't mix with those of the second.
    for (const Way way : {Way::ForEveryone, Way::Elsewhere}) {
        SCOPED_TRACE(way == Way::ForEveryone ? "deleted for everyone here" : "deleted elsewhere, found by the sweep");
        ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
        // The client is taken right after the page was opened with it, since its scope decides
        // where the device copy is kept and looked for.
        KorvelanApi& client = clients.back().operator*();
        send(page, QString(), QStringLiteral("albaran.png"));
        const Json message = page->messages().back();
        const QString id = idOf(message);
        const Json attachment = message["attachment"];
        // The copy has to be there before restore() runs, because the thumbnail is made from the
        // device's file.
        keepOnDevice(client, attachment);
        ChatAttachmentView* view = inlineView(page, id);
        ASSERT_NE(view, nullptr);
        runTask(view->restore());
        EXPECT_FALSE(view->thumbnail().isNull()) << "a picture kept on the device shows as its thumbnail";
        drainEvents();
        QWidget* grown = page->rowWidgetOf(id);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(view->height(), ChatAttachmentView::kThumbnailHeight) << "the row grew with its picture";
        // The bottom edge of the view is translated into the row's coordinates: a row that kept
        // its old height would cut the picture off.
        EXPECT_LE(view->mapTo(grown, QPoint(0, view->height())).y(), grown->height());

        if (way == Way::ForEveryone) {
            page->messageActions(message);
            ASSERT_TRUE(spinUntil([&] { return page->actions()->sheet() && page->actions()->sheet()->isVisible(); }));
            ChatSheet* sheet = page->actions()->sheet();
            // Without text there is nothing to copy, so that entry is absent and the deletion for
            // everyone moves to the first place.
            ASSERT_EQ(sheet->entryCount(), 2) << "own file without text: delete for everyone, delete here";
            EXPECT_EQ(sheet->entry(0)->objectName(), QStringLiteral("action-delete-all"));
            sheet->entry(0)->click();
            QDialog* confirm = visibleDialog("delete-for-everyone");
            ASSERT_NE(confirm, nullptr);
            confirm->findChild<QPushButton*>(QStringLiteral("delete-confirm"))->click();
        } else {
            FakeChatSend::of(service).deleteElsewhere(id, attachment);
            // Nobody tells the page about this deletion; moving the test clock on by 3 seconds
            // lets its own sweep come due and find it.
            clock.advance(3s);
        }
        // Erasing runs after the deletion has been applied, so the recorded attachment id is the
        // signal to wait for before the file and the row are checked.
        ASSERT_TRUE(spinUntil(
            [&] { return page->receipts()->erasedAttachmentIds().contains(chat_attachment::id(attachment)); }));
        EXPECT_FALSE(onDevice(client, attachment));
        EXPECT_TRUE(deletedChatFiles().contains(deletedChatFileKey(client, chat_attachment::id(attachment))));
        EXPECT_TRUE(page->deletedIds().contains(id));
        EXPECT_EQ(inlineView(page, id), nullptr);
        // The row stays in the list and only its content changes to the notice, which also shows
        // that the missing inline view isn't due to a missing row.
        EXPECT_EQ(page->rowWidgetOf(id)->findChild<QLabel*>(QStringLiteral("message-body"))->text(),
                  QStringLiteral("Mensaje eliminado"));
        // A deletion chosen here is posted once; one found by the sweep must not be sent back to
        // the service.
        EXPECT_EQ(service.requestCount("POST", QStringLiteral("/chat/messages/") + id + QStringLiteral("/delete")),
                  way == Way::ForEveryone ? 1 : 0);

        // The conversation lists it deleted from now on.
        EXPECT_TRUE(thread(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp")).back().value("deleted", false));
        navigator.pop();
        drainEvents();
    }
}

TEST_F(Wiring, TheTicksOfAnOwnMessageShowWhoHasReadIt) {
    // m-disp's own message in the company group, read by everyone.
    ConversationArgs args;
    args.conversationId = QStringLiteral("company-traffic");
    ConversationPage* page = openConversation(QStringLiteral("m-disp"), args, QSize(480, 1600));
    ASSERT_TRUE(spinUntil([&] { return !page->following(); }));
    const QString id = QStringLiteral("ct-4991");
    // The ids count from 1 and the list from 0, so ct-4991 is at index 4990. Asserting the sender
    // first makes a change in the demo data fail here and not at the missing ticks.
    ASSERT_EQ(thread(QStringLiteral("m-disp"), QStringLiteral("company-traffic"))[4990].value("sender_id", ""),
              "m-disp");
    // The high window and the jump to the end bring a message several places before the last
    // within reach of the click.
    page->list()->jumpTo(page->list()->extentEnd());
    QWidget* row = page->rowWidgetOf(id);
    ASSERT_NE(row, nullptr);
    auto* ticks = row->findChild<MessageDeliveryIndicator*>();
    ASSERT_NE(ticks, nullptr);
    QTest::mouseClick(ticks, Qt::LeftButton);
    QDialog* info = visibleDialog("message-info");
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->findChild<QLabel*>(QStringLiteral("message-info-rule")), nullptr);
    QLabel* reader = info->findChild<QLabel*>(QStringLiteral("message-info-reader-0"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->text().contains(QStringLiteral(" · ")));
    // At least one, because the page may refresh receipts by itself as well as for the dialog.
    EXPECT_GE(service.requestCount("GET", QStringLiteral("/chat/with/company-traffic/receipts")), 1);
    info->findChild<QPushButton*>(QStringLiteral("message-info-close"))->click();
}

// Needs no page or service, as sharedAddress works on the message alone. The head makes two lines
// and the pin one, so "6 lines" has three in between. Six is the shortest form accepted, and
// details are expected only from the eight-line one, where all five lines between address and pin
// are returned.
TEST(SharedAddress, OnlyTheFullFormShowsAsACard) {
    const QString head = QStringLiteral("📍 Dirección compartida: Taller Ebro\nCalle E 14, Zaragoza\n");
    const QString pin = QStringLiteral("Pin Korvelan: p1");
    struct Case {
        const char* label;
        QString body;
        bool deleted;
        bool card;
        QStringList details;
    };
    // The rejected rows each break one condition: too few lines, no pin at the end, another
    // opening, or a deleted message whose text would otherwise pass.
    const Case cases[] = {
        {"6 lines", head + "a\nb\nc\n" + pin, false, true, {}},
        {"7 lines", head + "a\nb\nc\nd\n" + pin, false, true, {}},
        {"8 lines", head + "a\nb\nc\nd\ne\n" + pin, false, true, {"a", "b", "c", "d", "e"}},
        {"5 lines", head + "a\nb\n" + pin, false, false, {}},
        {"no pin line", head + "a\nb\nc\nd", false, false, {}},
        {"another start", QStringLiteral("Dirección: Taller Ebro\nCalle E 14\na\nb\nc\n") + pin, false, false, {}},
        {"deleted", head + "a\nb\nc\n" + pin, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Json message{{"body", c.body.toStdString()}, {"deleted", c.deleted}};
        const std::optional<SharedAddress> shared = sharedAddress(message);
        ASSERT_EQ(shared.has_value(), c.card);
        // A message that isn't a card has no fields to compare, and reading them from the empty
        // optional would be undefined.
        if (!shared) continue;
        EXPECT_EQ(shared->name, QStringLiteral("Taller Ebro"));
        EXPECT_EQ(shared->address, QStringLiteral("Calle E 14, Zaragoza"));
        EXPECT_EQ(shared->details, c.details);
    }
}

TEST_F(Wiring, ASharedPlaceShowsAsItsCardInTheConversation) {
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("traffic"));
    QWidget* row = page->rowWidgetOf(QStringLiteral("msg-44"));
    ASSERT_NE(row, nullptr);
    auto* card = row->findChild<StopAddressLink*>(QStringLiteral("shared-address"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isActive());
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("shared-address-name"))->text(), QStringLiteral("Taller Ebro"));
    EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("shared-address-details"))->text().startsWith("Nave 3"));
    // Asked relative to the row, so the answer depends on the label being hidden itself and not on
    // whether the window is on screen.
    EXPECT_FALSE(row->findChild<QLabel*>(QStringLiteral("message-body"))->isVisibleTo(row)) << "no raw lines";
    // Goes through the labels of the card too, since findChildren descends into nested widgets:
    // the pin line may not surface anywhere in the row.
    for (QLabel* label : row->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("Pin Korvelan"))) << label->objectName().toStdString();
}

}  // namespace

TEST_F(Wiring, APrivateMessageTurnsReadOnceTheReceiverHasItOnScreen) {
    // Traffic writes to the driver; the driver opens the conversation.
    const Json sent = FakeChat::of(service).addMessage(QStringLiteral("private-m-drv1"), QStringLiteral("m-disp"),
                                                       QStringLiteral("¿Has llegado a la descarga?"));
    const QString id = idOf(sent);
    // Asks the service anew on each call and as the sender, so it gives what the other side would
    // see and not what the driver's page believes. An empty string means that no receipt came
    // back.
    const auto statusSeenByTraffic = [&] {
        const Json rows = runTask(
            clientOf(QStringLiteral("m-disp")).getList(QStringLiteral("/chat/with/private-m-drv1/receipts?ids=") + id));
        return rows.empty() ? std::string() : rows[0].value("delivery_status", "");
    };
    // Checked before the page opens, to show that the later change comes from the message being on
    // the driver's screen.
    EXPECT_EQ(statusSeenByTraffic(), "delivered");
    ConversationPage* page = openConversation(QStringLiteral("m-drv1"), QStringLiteral("private-m-disp"));
    // The page reports reading on its own after opening; the sender's view is asked again only
    // once that report has been acknowledged.
    ASSERT_TRUE(spinUntil([&] { return page->readAcknowledgedIds().contains(id); }));
    EXPECT_EQ(statusSeenByTraffic(), "read");
}
