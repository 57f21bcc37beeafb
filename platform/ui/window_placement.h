#pragma once
// Where every dialog, sheet and menu of the program opens: inside the main
// window, whoever made it. A dialog is centred on the window, a sheet stands
// on the bottom edge of the page that opened it, a menu or other popup stays
// beside its opener; each is moved, and shrunk when it is larger, until its
// frame lies inside the window. The rule watches the whole application, so a
// new dialog cannot forget it.
#include <QObject>

class QWidget;

namespace korvelan {

class WindowPlacement : public QObject {
    Q_OBJECT
public:
    // Watches every dialog and popup of the application; once per
    // application, later calls do nothing.
    static void install();

    // Makes `sheet` a sheet of `page`: it opens on the bottom edge of `page`,
    // centred on it.
    static void setSheetOf(QWidget* sheet, QWidget* page);

    // The main window `window` (a dialog, sheet or popup) belongs to: the
    // first window up its parents that is none of these; for one without a
    // parent, the active such window, else the first one shown.
    static QWidget* mainWindowOf(const QWidget* window);

    // Places `window` inside its main window now (what the rule does as it
    // is shown, resized, or framed by the system).
    static void place(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace korvelan
