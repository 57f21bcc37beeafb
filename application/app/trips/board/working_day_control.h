#pragma once
// ShiftControl: the start/finish button of a working day, on a dark bar with
// the GPS state beside it. On the desktop a working day runs only on the
// truck's phone, so the button there reads "Jornada desde el móvil" and
// cannot be pressed.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/async/page_scope.h"

class QDialog;
class QLabel;
class QPushButton;

namespace korvelan {

class ShiftControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumButtonHeight = 50;

    struct Inputs {
        bool active = false;      // a working day runs; the button ends it
        bool fromMobile = false;  // the day is run from the phone
        bool gpsProblem = false;  // positions wait to be synchronised
        bool busy = false;        // the owner starts or ends a day
        // Starts or ends the day; none leaves the button disabled.
        std::function<QCoro::Task<>()> onToggle;
    };

    explicit ShiftControl(Inputs inputs, QWidget* parent = nullptr);
    ~ShiftControl() override;

    QPushButton* button() const { return _button; }
    QLabel* warning() const { return _warning; }
    // Whether the GPS mark shows a located position (else it is crossed out).
    bool gpsLocated() const { return _inputs.active; }
    QDialog* dialog() const { return _dialog; }
    bool ownBusy() const { return _busy; }

    // The button's action: asks, then starts or ends the day.
    QCoro::Task<> confirm();

private:
    void refresh();
    QCoro::Task<bool> ask(bool starting);

    Inputs _inputs;
    bool _busy = false;
    QLabel* _warning;
    QPushButton* _button;
    QLabel* _gps;
    QWidget* _bar;
    QPointer<QDialog> _dialog;
    PageScope _scope;  // last: it ends first
};

// The shell's part of the working day on the desktop: starting one only
// tells where it is started.
QString startShiftMessage();

}  // namespace korvelan
