#pragma once
// Urgent staff messages: a short text from the staff directory to one member,
// who must acknowledge it before working on. UrgentStaffInbox polls for the
// pending ones and shows one at a time in a dialog that only "De acuerdo"
// closes; a pending item may instead ask the member for a recovery e-mail
// address. composeUrgentStaffMessage is the sending side.
#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class Navigator;

// One element of the pending list, read by the rules of its record.
namespace urgent_message {
QString id(const Json& message);
QString senderName(const Json& message);
QString body(const Json& message);
QString action(const Json& message);
inline const QString kRecoveryEmailAction = QStringLiteral("setup_recovery_email");
}  // namespace urgent_message

// The dialog of one pending message. Tapping outside, Escape and the
// window's close button leave it open: only an acknowledgement closes it.
class UrgentMessageDialog : public QDialog {
    Q_OBJECT
public:
    UrgentMessageDialog(KorvelanApi& api, Json message, QWidget* parent = nullptr);

    const Json& message() const { return _message; }
    bool acknowledging() const { return _acknowledging; }
    const std::optional<QString>& error() const { return _error; }
    QPushButton* okButton() const { return _ok; }
    QLabel* errorLabel() const { return _errorLabel; }

    // "De acuerdo": closes the dialog once the service took it.
    QCoro::Task<> acknowledge();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void render();

    KorvelanApi& _api;
    Json _message;
    bool _acknowledging = false;
    bool _closing = false;
    std::optional<QString> _error;
    QPushButton* _ok;
    QLabel* _errorLabel;
    PageScope _scope;  // last: it ends first
};

struct UrgentInboxInputs {
    KorvelanApi* api = nullptr;
    // The shell: dialogs open over it.
    std::function<QWidget*()> context;
    // The shell is still part of the screen.
    std::function<bool()> shown;
    // No page, dialog or sheet covers the shell.
    std::function<bool()> onTop;
    Navigator* navigator = nullptr;
    // The recovery e-mail notice with its text; true when the address was set up.
    std::function<QCoro::Task<bool>(QString text)> recoveryNotice;
    std::function<void(const QString&)> snackBar;
    Lifecycle* lifecycle = &Lifecycle::instance();
    TimerSource* timers = &systemTimers();
};

class UrgentStaffInbox : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kPeriod = std::chrono::seconds(5);
    // Shown as written whatever the UI language.
    static const QString kRecoverySnackBar;

    explicit UrgentStaffInbox(UrgentInboxInputs inputs, QObject* parent = nullptr);
    ~UrgentStaffInbox() override;

    // Polls every 5 s while in the foreground and at once on start and resume.
    void start();
    void dispose();
    // One pending message handled; waits while its dialog or notice is open.
    QCoro::Task<> check();

    bool running() const { return _running; }
    bool disposed() const { return _disposed; }
    // Recovery e-mail requests the member put off; asked again by a new shell.
    const QSet<QString>& deferred() const { return _deferred; }
    UrgentMessageDialog* dialog() const { return _dialog; }

private:
    bool shown() const { return _inputs.shown ? _inputs.shown() : true; }
    QCoro::Task<> handleOne();

    UrgentInboxInputs _inputs;
    std::unique_ptr<ForegroundPoller> _poller;
    bool _running = false;
    bool _disposed = false;
    QSet<QString> _deferred;
    QPointer<UrgentMessageDialog> _dialog;
    PageScope _scope;  // last: it ends first
};

// The composing dialog of the directory's "Mensaje urgente".
class UrgentComposeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 4000;

    UrgentComposeDialog(KorvelanApi& api, Json member, QWidget* parent = nullptr);

    // Made once for the dialog: every attempt from it sends the same one.
    const QString& clientId() const { return _clientId; }
    bool sending() const { return _sending; }
    const std::optional<QString>& error() const { return _error; }
    QPlainTextEdit* field() const { return _field; }
    QLabel* counter() const { return _counter; }
    QLabel* errorLabel() const { return _errorLabel; }
    QPushButton* sendButton() const { return _send; }
    QPushButton* cancelButton() const { return _cancel; }

    // "Enviar".
    QCoro::Task<> send();

protected:
    void reject() override;

private:
    void render();

    KorvelanApi& _api;
    Json _member;
    QString _clientId;
    bool _sending = false;
    std::optional<QString> _error;
    QPlainTextEdit* _field;
    QLabel* _counter;
    QLabel* _errorLabel;
    QPushButton* _cancel;
    QPushButton* _send;
    PageScope _scope;  // last: it ends first
};

// Opens the composing dialog for `member` (its `id` and `full_name`) over
// `context` and completes when it has closed.
QCoro::Task<> composeUrgentStaffMessage(QWidget* context, KorvelanApi& api, Json member,
                                        Navigator* navigator = nullptr);

}  // namespace korvelan
