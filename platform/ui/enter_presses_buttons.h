#pragma once
// Enter on a focused button presses it, as Space does: keyboard users reach a
// button with Tab and expect Enter to act. Text fields keep their own Enter
// (a form submits from its last field).
#include <QObject>

namespace korvelan {

class EnterPressesButtons : public QObject {
    Q_OBJECT
public:
    // Watches every key press of the application; once per application, later
    // calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace korvelan
