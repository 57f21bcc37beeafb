#pragma once
// TrafficCompleteButton: lets an owner or dispatcher close a driver's trip
// that its driver cannot finish. It asks for a reason, sends it, and then
// awaits the caller's follow-up (which reloads the trip and the shell). It
// shows nothing unless the viewer is traffic, the trip is a driver's, and its
// status still allows it.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

#include <QDialog>
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class ProgressRing;

class TrafficCompleteButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxReasonLength = 2000;
    static constexpr int kMinReasonLength = 3;
    static constexpr int kDialogWidth = 450;

    using AsyncAction = std::function<QCoro::Task<>()>;

    // `showError` puts a text in the caller's snack bar.
    TrafficCompleteButton(KorvelanApi& api, Json trip, bool traffic, AsyncAction onDone,
                          std::function<void(const QString&)> showError, QWidget* parent = nullptr);
    ~TrafficCompleteButton() override;

    // Whether the button is shown for `trip` to a viewer.
    static bool shows(const Json& trip, bool traffic);

    bool busy() const { return _busy; }
    // The reason dialog is open, or its answer not yet taken.
    bool asking() const { return _asking; }
    QPushButton* button() const { return _button; }
    // The reason dialog while it is open.
    QDialog* dialog() const { return _dialog; }

    // Asks for the reason and completes the trip; a second call while one
    // runs does nothing.
    QCoro::Task<> complete();

private:
    void retranslate();
    void setBusy(bool busy);
    // The dialog's answer: the reason, or none when cancelled.
    QCoro::Task<std::optional<QString>> askReason();

    KorvelanApi& _api;
    Json _trip;
    bool _traffic;
    AsyncAction _onDone;
    std::function<void(const QString&)> _showError;
    QPushButton* _button = nullptr;
    ProgressRing* _ring = nullptr;
    QPointer<QDialog> _dialog;
    bool _busy = false;
    // The reason dialog is open.
    bool _asking = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
