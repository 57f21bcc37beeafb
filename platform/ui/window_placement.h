#pragma once
// Where every dialog, sheet and menu of the program opens: inside the main
// window, whoever made it, and always inside the available area of the
// screen under it. A dialog is centred on the window, a sheet stands on the
// bottom edge of the page that opened it, a menu or other popup stays beside
// its opener, on the opener's screen when the window spans two. A menu that
// has no room below its button opens above it, never shifted over the button
// or the ones beside it, where it would look like another's. Dialogs, sheets
// and lists, which scroll, are shrunk to the window when they are larger; a
// menu is only moved, since it cannot show entries it has no room for. A dialog the user moved or resized stays as
// the user left it, only kept on the screen. Tooltips are left alone. The
// rule watches the whole application, so a new dialog cannot forget it.
#include <QList>
#include <QObject>
#include <QRect>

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

    // Makes `opener` the control that opened `popup` (a menu popped up by
    // hand). Without it the opener is the button that holds the menu or is
    // its parent, or the choice whose list it is.
    static void setOpenerOf(QWidget* popup, QWidget* opener);

    // Where a popup opens that Qt put at `popup`, all in screen coordinates:
    // `opener` is its opener's area (empty when unknown), `main` the main
    // window's, `screens` the available areas of the screens. It stays on the
    // screen of its opener (else of its own centre), inside the part of the
    // main window on that screen where it fits; a list is shrunk to that
    // part, a menu beside its opener goes below it, else above it.
    static QRect popupArea(QRect popup, const QRect& opener, bool scrolls, const QRect& main,
                           const QList<QRect>& screens);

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
