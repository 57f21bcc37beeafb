#pragma once
// Every dialog and sheet of the program in the pages' look and under its own
// title, placed inside the main window by the platform's one rule. Dialogs are
// made in many places (the platform's pickers among them), so the look is
// given once, as each one is first shown, rather than by every caller.
#include <QObject>
#include <QString>

class QDialog;

namespace korvelan {

class DialogLook : public QObject {
    Q_OBJECT
public:
    // Watches every dialog of the application, and places every dialog and
    // menu (WindowPlacement); once per application, later calls do nothing.
    static void install();

    // The pages' form style on the surface colour, for a whole dialog.
    static QString styleSheet();
    // Gives `dialog` the look, once; a style of its own is kept after it.
    static void style(QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace korvelan
