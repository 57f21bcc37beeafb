#pragma once
// The rest of a double click stays with the control it began on. A quick
// answer to the first click can rebuild a card, close a page or move a form
// before the second click of the same double click arrives; that click would
// then press whatever has just come under the pointer (the next step of a
// stop, a button of the page below). A press within the double-click time and
// distance of the one before goes through only when it lands on the same
// control, unchanged since: same place and size on the screen, still shown,
// and not disabled or enabled in between. Otherwise it is swallowed with the
// moves and the release that follow it. A double click on a control that
// stays put (a word selected, a list entry opened) works as ever, and each
// page keeps its own busy states: this rule only keeps a click from landing
// where the user did not aim.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <optional>

class QMouseEvent;
class QWidget;
class QWindow;

namespace korvelan {

class DoubleClickGuard : public QObject {
    Q_OBJECT
public:
    // Watches the presses of every window of the application; once per
    // application, later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;

    // The control a press went to, as it was then.
    struct Pressed {
        QPointer<QWidget> control;
        QRect area;
        bool enabled = true;
        // Shown, hidden, disabled or enabled since the press.
        bool changed = false;
        quint64 at = 0;
        QPoint where;
        Qt::MouseButton button = Qt::NoButton;
    };

    // Whether the press `mouse` on `window` is swallowed.
    bool swallowsPress(QWindow* window, const QMouseEvent& mouse);

    std::optional<Pressed> _last;
    Qt::MouseButtons _swallowing;
};

}  // namespace korvelan
