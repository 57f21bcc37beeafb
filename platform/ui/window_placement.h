#pragma once
// Where every dialog, sheet and menu of the program opens: inside the main
// window, whoever made it, and always inside the available area of the
// screen under it. A dialog is centred on the window, a sheet stands on the
// bottom edge of the page that opened it, a menu or other popup stays beside
// its opener. Dialogs, sheets and lists, which scroll, are shrunk to the
// window when they are larger; a menu is only moved, since it cannot show
// entries it has no room for. A dialog the user moved or resized stays as
// the user left it, only kept on the screen. Tooltips are left alone. The
// rule watches the whole application, so a new dialog cannot forget it.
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

    // Places `window` now (what the rule does as it is shown, resized, or
    // framed by the system).
    static void place(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace korvelan
