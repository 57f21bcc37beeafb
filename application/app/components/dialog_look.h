#pragma once
// Every dialog and sheet of the program in the pages' look, inside the main
// window and under its own title. Dialogs are made in many places (the
// platform's pickers among them), so the look is given once, as each one is
// first shown, rather than by every caller.
#include <QObject>
#include <QString>

class QDialog;
class QWidget;

namespace korvelan {

class DialogLook : public QObject {
    Q_OBJECT
public:
    // Watches every dialog of the application; once per application, later
    // calls do nothing.
    static void install();

    // The pages' form style on the surface colour, for a whole dialog.
    static QString styleSheet();
    // Gives `dialog` the look, once; a style of its own is kept after it.
    static void style(QDialog* dialog);
    // Keeps `dialog`'s frame inside `window`'s area: a dialog that was not
    // placed opens centred on it, and one larger than it is made to fit.
    static void fitInside(QWidget* dialog, const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace korvelan
