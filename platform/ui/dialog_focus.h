#pragma once
// Every dialog the program opens takes the keyboard: it comes up as the
// active window, so that Enter and Escape answer it at once. While a modal
// dialog is open, the window it blocks never keeps the keyboard either: a
// click on that window (the second click of the double click that opened the
// dialog, say) makes some systems activate it, and the dialog would wait,
// unanswerable by keys, until clicked. The dialog takes the keyboard back.
// The rule watches the whole application, so a new dialog cannot forget it.
#include <QObject>

class QWindow;

namespace korvelan {

class DialogFocus : public QObject {
    Q_OBJECT
public:
    // Watches every dialog and window of the application; once per
    // application, later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    void focusMoved(QWindow* window);
};

}  // namespace korvelan
