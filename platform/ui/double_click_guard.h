#pragma once
// The rest of a double click stays with the control it began on. A quick
// answer to the first click can rebuild a card, close a page or move a form
// before the second click of the same double click arrives; that click would
// then press whatever has just come under the pointer (the next step of a
// stop, a button of the page below). A press within the double-click time and
// distance of the one before goes through when it lands on the same control
// as that press: the same widget unchanged since (not hidden, shown, disabled
// or enabled in between), or one rebuilt in its stead that looks the same
// (same kind, name, text and icon, under parents of the same kinds and
// names, in the same row of its list) once the first is gone; either within
// a few pixels of where it stood. A "Borrar" rebuilt in the next row is
// another control, however alike: rows are told apart by their row identity
// (platform/ui/row_identity.h). In a list or table the entry under the
// pointer is the control, wherever the view itself went. Otherwise the press
// is swallowed with the moves and the release that follow it.
//
// A control that steps through values or pages (a spin box, a date or time
// editor, a slider or scroll bar, a calendar's month arrows, and what a page
// marks with markStepper(): its page and month arrows, a guide's forward and
// back) is pressed again on purpose: each press counts, whatever its text
// shows after the last one and though it was busy in between.
//
// Only the press that would make a double click with the one before is
// judged, each against the press just before it, taken or swallowed: a quick
// series of presses on a control rebuilt at every click (a month arrow, a
// "+") counts every press. A double click on a control that stays put (a word
// selected, a list entry opened) works as ever, and each page keeps its own
// busy states: this rule only keeps a click from landing where the user did
// not aim.
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <optional>

class QMouseEvent;
class QWidget;
class QWindow;

namespace korvelan {

// Marks `control` as one that steps through values or pages, which every
// press moves on: see above.
void markStepper(QWidget* control);
// Whether a press on `control` steps: marked so, or a stepper by its kind.
bool isStepper(const QWidget* control);

class DoubleClickGuard : public QObject {
    Q_OBJECT
public:
    // Watches the presses of every window of the application; once per
    // application, later calls do nothing.
    static void install();

    // How far (in pixels, on each edge) a control may have moved and still be
    // the one the user aimed at: a label beside it that grew, a row that
    // gained a line.
    static constexpr int kShiftAllowed = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;

    // The control a press went to, as it was then.
    struct Pressed {
        QPointer<QWidget> control;
        // Kind, name, text and icon of the control, the kinds and names of
        // its parents and the rows it lies in: what a control rebuilt in its
        // stead shares. A stepper's face leaves out its text and whether it
        // takes presses.
        QString face;
        bool stepper = false;
        QRect area;
        // In an item view, the entry under the pointer and what it shows.
        QPersistentModelIndex item;
        QString itemText;
        bool inView = false;
        // Shown, hidden, disabled or enabled since the press.
        bool changed = false;
        quint64 at = 0;
        QPoint where;
        Qt::MouseButton button = Qt::NoButton;
    };

    // Whether the press `mouse` on `window` is swallowed.
    bool swallowsPress(QWindow* window, const QMouseEvent& mouse);
    static Pressed pressed(QWidget* control, QPoint where);
    static bool sameControl(const Pressed& before, const Pressed& now);

    std::optional<Pressed> _last;
    Qt::MouseButtons _swallowing;
};

}  // namespace korvelan
