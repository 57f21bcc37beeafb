// Urgent staff messages end to end against the fake service, through the
// shell that owns the inbox: one message per check, a dialog only its
// acknowledgement closes, the recovery e-mail request over the shell only,
// and the composing dialog's one `client_id`.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "application/account/recovery_email_panel.h"
#include "application/app/chat/urgent_staff_messages.h"
#include "application/components/placeholder_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_urgent.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Each check of the inbox is one GET on this path, so its request count tells how often the inbox
// has asked.
const QString kPending = QStringLiteral("/staff/urgent-messages/pending");

// Drives the inbox through a real shell with a manual clock. Tests queue messages on the fake
// service, move the clock so the inbox asks, and then compare what is on screen with the requests
// made. The inbox is switched on in the constructor, before any test opens its shell.
class UrgentMessages : public ::testing::Test, public ShellFixture {
protected:
    UrgentMessages() {
        urgentInbox = true;
        FakeUrgentMessages::of(service);
    }
    FakeUrgentMessages& urgent() { return FakeUrgentMessages::of(service); }
    // Needs open() to have been called, as it reads the shell; it then waits until the shell has
    // made its inbox.
    UrgentStaffInbox& inbox() {
        spinUntil([&] { return shell->urgentInbox() != nullptr; });
        return *shell->urgentInbox();
    }
    // Moves in steps of half a second and runs the events after each, so replies are handled and
    // timers they start can fire within the same call. 12 s makes 24 steps; a total that is no
    // multiple of 500 ms is rounded up, 700 ms to 1 s.
    void advance(std::chrono::milliseconds total) {
        for (auto done = 0ms; done < total; done += 500ms) {
            clock.advance(500ms);
            drainEvents();
        }
    }
    // The dialog of the message `id`, once it is on screen.
    UrgentMessageDialog* dialogOf(const QString& id) {
        // The id is checked again after the wait, since the wait may have run out with no dialog
        // or with another message's on screen. Either case gives null, as does a dialog that is
        // not visible.
        spinUntil([&] { return inbox().dialog() && urgent_message::id(inbox().dialog()->message()) == id; });
        UrgentMessageDialog* dialog = inbox().dialog();
        return dialog && urgent_message::id(dialog->message()) == id && dialog->isVisible() ? dialog : nullptr;
    }
    // The recovery e-mail notice while it is shown.
    QDialog* notice() {
        // Looks once, without waiting, so it also serves to check that no notice is there; callers
        // that expect one wrap it in spinUntil.
        for (QDialog* dialog : shell->findChildren<QDialog*>(QStringLiteral("recovery-email-notice"))) {
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
};

}  // namespace

// Both messages are queued before the shell opens, so the first check finds two at once and the
// order in which they are shown can be tested.
TEST_F(UrgentMessages, TwoPendingComeOneAtATimeAndOnlyTheAcknowledgementCloses) {
    const QString first = urgent().add(QStringLiteral("m-drv1"), QStringLiteral("Lucía"), QStringLiteral("Primero"));
    const QString second = urgent().add(QStringLiteral("m-drv1"), QStringLiteral("Lucía"), QStringLiteral("Segundo"));
    open(QStringLiteral("m-drv1"));
    UrgentMessageDialog* dialog = dialogOf(first);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("urgent-sender"))->text(), QStringLiteral("Lucía"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("urgent-body"))->text(), QStringLiteral("Primero"));
    EXPECT_TRUE(navigator->isOnTop(dialog));

    // Escape, the window's close and the navigator's back leave it open, and
    // the ticks meanwhile neither ask again nor stack a second dialog.
    const int asked = requests("GET", kPending);
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    EXPECT_FALSE(navigator->back());
    // More than two of the 5 s waits that bring a message elsewhere in these tests, so a check
    // that did not pause for the open dialog would show in the count.
    advance(12s);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(requests("GET", kPending), asked);
    EXPECT_EQ(shell->findChildren<UrgentMessageDialog*>().size(), 1);

    dialog->okButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !inbox().dialog(); }));
    EXPECT_EQ(requests("POST", "/staff/urgent-messages/" + first + "/acknowledge"), 1);
    // Only the first message was acknowledged; the other is still pending on the service and has
    // yet to be shown.
    EXPECT_EQ(urgent().pending(QStringLiteral("m-drv1")).size(), 1u);
    // The second comes with the next tick, not at once.
    drainEvents();
    EXPECT_EQ(inbox().dialog(), nullptr);
    advance(5s);
    ASSERT_NE(dialogOf(second), nullptr);
}

TEST_F(UrgentMessages, AMessageIsAcknowledgedByEnterAsByDeAcuerdo) {
    const QString id = urgent().add(QStringLiteral("m-drv1"), QStringLiteral("Lucía"), QStringLiteral("Llama"));
    open(QStringLiteral("m-drv1"));
    // A QPointer, because the dialog may be destroyed once it is acknowledged; the guard then
    // turns null instead of dangling.
    QPointer<UrgentMessageDialog> dialog = dialogOf(id);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, true));
    ASSERT_TRUE(spinUntil([&] { return !inbox().dialog(); }));
    EXPECT_EQ(requests("POST", "/staff/urgent-messages/" + id + "/acknowledge"), 1);
}

// 409 stands for a failure that may pass, so the dialog stays and can be pressed again. 404 and
// 410 say the message no longer exists, and keeping the dialog would leave the reader with one
// that could never be acknowledged.
TEST_F(UrgentMessages, AFailedAcknowledgementKeepsTheDialogUnlessTheMessageIsGone) {
    struct Case {
        int status;
        bool closes;
    };
    const Case cases[] = {{409, false}, {404, true}, {410, true}};
    open(QStringLiteral("m-drv1"));
    // The first check is over before any message is added, so each one below arrives by a tick of
    // the clock.
    ASSERT_TRUE(settled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const QString id = urgent().add(QStringLiteral("m-drv1"), QStringLiteral("Lucía"), QStringLiteral("Aviso"));
        advance(5s);
        QPointer<UrgentMessageDialog> dialog = dialogOf(id);
        ASSERT_NE(dialog, nullptr);
        const QString path = "/staff/urgent-messages/" + id + "/acknowledge";
        service.script("POST", path, FakeReply::error(c.status, QStringLiteral("No disponible.")));
        dialog->okButton()->click();
        // A closed dialog may already be destroyed, so its absence also counts as finished;
        // otherwise the attempt must have ended before the button and the error are looked at.
        ASSERT_TRUE(spinUntil([&] { return requests("POST", path) == 1 && (!dialog || !dialog->acknowledging()); }));
        drainEvents();
        // The scripted refusal leaves the fake's own message pending. It has to be withdrawn, or
        // the inbox would show it again in the next round in place of the new one.
        if (c.closes) {
            EXPECT_TRUE(spinUntil([&] { return !inbox().dialog(); }));
            // Gone on the service as the refusal said.
            urgent().withdraw(id);
        } else {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(dialog->okButton()->isEnabled()) << "pressed again after a failure";
            EXPECT_EQ(dialog->errorLabel()->text(), UiStrings::serverError(QStringLiteral("No disponible.")));
            // The script covered one reply, so this press reaches the fake and is accepted; the
            // dialog closes and the next round starts clean.
            dialog->okButton()->click();
            ASSERT_TRUE(spinUntil([&] { return !inbox().dialog(); }));
        }
    }
}

TEST_F(UrgentMessages, NothingIsAskedInTheBackgroundAndResumingAsksAtOnce) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(seen("GET", kPending, 1));
    // Waits for the first check to end, so that nothing still under way is mistaken for a request
    // made in the background.
    ASSERT_TRUE(spinUntil([&] { return !inbox().running(); }));
    lifecycle.setState(LifecycleState::Hidden);
    const int asked = requests("GET", kPending);
    advance(20s);
    EXPECT_EQ(requests("GET", kPending), asked);
    lifecycle.setState(LifecycleState::Resumed);
    // The clock has not moved since the state changed, so this request comes from resuming itself
    // and not from a tick.
    EXPECT_TRUE(seen("GET", kPending, asked + 1));
}

// Follows one recovery request through its whole life: held back while another page covers the
// shell, shown, postponed, left alone by that shell, shown again by a new one, and acknowledged
// when the address is saved.
TEST_F(UrgentMessages, TheRecoveryRequestWaitsForTheShellAndAPostponedOneIsNotAskedAgain) {
    open(QStringLiteral("m-drv2"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(seen("GET", kPending, 1));
    ASSERT_TRUE(spinUntil([&] { return !inbox().running(); }));
    // Covered by another page: asked, but nothing shown.
    navigator->push(new PlaceholderPage(QStringLiteral("Otra")));
    const QString id = urgent().add(QStringLiteral("m-drv2"), QStringLiteral("Lucía"),
                                    QStringLiteral("Adaugă e-mailul."), urgent_message::kRecoveryEmailAction);
    const int asked = requests("GET", kPending);
    advance(5s);
    // Seeing the request first gives the check for no notice its weight: the inbox has asked while
    // the message was pending, and still shows nothing.
    ASSERT_TRUE(seen("GET", kPending, asked + 1));
    drainEvents();
    EXPECT_EQ(notice(), nullptr);
    navigator->pop();
    advance(5s);
    // The panel loads its status on its own, after the notice appears; waiting for both avoids
    // acting on a form that is not ready.
    ASSERT_TRUE(spinUntil([&] {
        return notice() && notice()->isVisible() &&
               notice()->findChild<RecoveryEmailPanel*>()->controller().status().has_value();
    }));
    auto* text = notice()->findChild<QLabel*>(QStringLiteral("notice-message"));
    EXPECT_EQ(text->text(), QStringLiteral("Adaugă e-mailul."));

    notice()->findChild<QPushButton*>(QStringLiteral("notice-later"))->click();
    ASSERT_TRUE(spinUntil([&] { return !notice() && !inbox().running(); }));

    // Postponing is remembered by the inbox and not told to the service, where the message stays
    // pending. That is why no acknowledgement is sent below although the checks go on.
    EXPECT_TRUE(inbox().deferred().contains(id));
    const int afterLater = requests("GET", kPending);
    advance(15s);
    EXPECT_TRUE(seen("GET", kPending, afterLater + 1)) << "the inbox keeps polling";
    EXPECT_EQ(notice(), nullptr);
    EXPECT_EQ(requests("POST", "/staff/urgent-messages/" + id + "/acknowledge"), 0);

    // A new shell asks again; setting the address up acknowledges it and
    // says so in the fixed Romanian text.
    open(QStringLiteral("m-drv2"));
    // The new shell has a new inbox with nothing deferred, so the message that is still pending
    // brings the notice back.
    ASSERT_TRUE(spinUntil([&] {
        return notice() && notice()->isVisible() &&
               notice()->findChild<RecoveryEmailPanel*>()->controller().status().has_value();
    }));
    auto* panel = notice()->findChild<RecoveryEmailPanel*>();
    // Selecting everything first makes the insertion replace whatever the field already holds.
    panel->input(RecoveryEmailController::Field::Email)->selectAll();
    panel->input(RecoveryEmailController::Field::Email)->insert(QStringLiteral("david@correo.example"));
    panel->input(RecoveryEmailController::Field::Password)
        ->insert(QString::fromLatin1(FakeKorvelanService::kDemoPassword));
    panel->findChild<QPushButton*>(QStringLiteral("recovery-email-save"))->click();
    ASSERT_TRUE(seen("POST", "/staff/urgent-messages/" + id + "/acknowledge", 1));
    ASSERT_TRUE(spinUntil([&] { return shell->snackBar()->isVisible(); }));
    EXPECT_EQ(shell->snackBar()->text(), UrgentStaffInbox::kRecoverySnackBar);
    EXPECT_TRUE(urgent().pending(QStringLiteral("m-drv2")).empty());
}

TEST_F(UrgentMessages, TheComposerForAMemberWithALongNameFitsItsWindow) {
    // Changed before the shell opens, so both the member list and the composer work with the long
    // name; 50,000 letters without a space offer no place to break a line.
    service.member(QStringLiteral("m-drv1"))["full_name"] = std::string(50'000, 'N');
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    launch(shell->members().urgentMessage(service.member(QStringLiteral("m-drv1"))));
    UrgentComposeDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = shell->findChild<UrgentComposeDialog*>()) && dialog->isVisible(); }));
    drainEvents();
    EXPECT_LE(dialog->width(), shell->window()->width());
    EXPECT_EQ(widthFaults(dialog, dialog->width()), QStringList());
    // Called through QDialog, where reject() is public whatever access the derived dialog gives
    // it.
    static_cast<QDialog*>(dialog)->reject();
    drainEvents();
}

// Takes one composer through a blank text, a text that is too long, two refused sends and one that
// succeeds. The id made when the dialog opens has to stay the same through all of them.
TEST_F(UrgentMessages, TheComposerRefusesBlankTextAndResendsOneClientId) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    launch(shell->members().urgentMessage(service.member(QStringLiteral("m-drv1"))));
    UrgentComposeDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = shell->findChild<UrgentComposeDialog*>()) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("urgent-compose-member"))->text(),
              QString::fromStdString(service.member(QStringLiteral("m-drv1"))["full_name"]));
    EXPECT_EQ(dialog->clientId().size(), 48);

    // Spaces and a line break only: the text is refused in the dialog, before any request is made.
    dialog->field()->setPlainText(QStringLiteral("   \n "));
    dialog->sendButton()->click();
    drainEvents();
    EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("Escribe el mensaje urgente."));
    EXPECT_EQ(requests("POST", "/staff/urgent-messages"), 0);

    // Pasted past the limit, the text keeps its first 4000 characters.
    dialog->field()->setPlainText(QString(4100, QLatin1Char('a')));
    EXPECT_EQ(dialog->field()->toPlainText().size(), UrgentComposeDialog::kMaxLength);
    EXPECT_EQ(dialog->counter()->text(), QStringLiteral("4000/4000"));

    dialog->field()->setPlainText(QStringLiteral("  Vuelve a la base.  "));
    // Exactly two refusals are scripted, so the third press gets the fake's own answer.
    service.script("POST", "/staff/urgent-messages", FakeReply::error(409, QStringLiteral("Ocupado.")), 2);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        dialog->sendButton()->click();
        // Both conditions are needed: the request is counted before its reply has been handled,
        // and the next press must not come while the dialog is still sending.
        ASSERT_TRUE(
            spinUntil([&] { return requests("POST", "/staff/urgent-messages") == attempt && !dialog->sending(); }));
        drainEvents();
        EXPECT_FALSE(dialog->errorLabel()->text().isEmpty());
        EXPECT_TRUE(dialog->isVisible());
    }
    QPointer<UrgentComposeDialog> guard(dialog);
    dialog->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !guard || !guard->isVisible(); }))
        << requests("POST", "/staff/urgent-messages") << " " << dialog->errorLabel()->text().toStdString();
    const auto sends = service.requestsTo("POST", QStringLiteral("/staff/urgent-messages"));
    ASSERT_EQ(sends.size(), 3u);
    for (const RecordedRequest& request : sends) {
        // One id over three sends lets the service see them as the same message. The body is equal
        // too, with the spaces typed around it removed.
        EXPECT_EQ(request.json->at("client_id"), sends.front().json->at("client_id"));
        EXPECT_EQ(request.json->at("body"), "Vuelve a la base.");
        EXPECT_EQ(request.json->at("receiver_id"), "m-drv1");
    }
    // Three requests, but one message for the driver.
    EXPECT_EQ(urgent().pending(QStringLiteral("m-drv1")).size(), 1u);
}

TEST_F(UrgentMessages, TheComposerSendsThroughItsButtonAndByEnter) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through its button");
        launch(shell->members().urgentMessage(service.member(QStringLiteral("m-drv1"))));
        QPointer<UrgentComposeDialog> dialog;
        ASSERT_TRUE(
            spinUntil([&] { return (dialog = shell->findChild<UrgentComposeDialog*>()) && dialog->isVisible(); }));
        // Typed keys go to the focused field, so the window has to be active first; without that
        // the focus check below would fail.
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        ASSERT_TRUE(dialog->field()->hasFocus());
        // Enter in the message breaks its line; Tab leaves it.
        QTest::keyClicks(dialog->field(), QStringLiteral("Vuelve"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QTest::keyClicks(dialog->field(), QStringLiteral("a la base."));
        QTest::keyClick(dialog->field(), Qt::Key_Tab);
        ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, byEnter, dialog->sendButton()));
        ASSERT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }));
        const auto sends = service.requestsTo("POST", QStringLiteral("/staff/urgent-messages"));
        // The fake's record is not cleared between rounds, so the count grows from 1 to 2 and the
        // last entry is the one just sent.
        ASSERT_EQ(sends.size(), byEnter ? 2u : 1u);
        EXPECT_EQ(sends.back().json->at("body"), "Vuelve\na la base.");
    }
}
