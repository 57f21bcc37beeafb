#pragma once
// Nothing moves under the pointer on its own. When a reload grows or shrinks
// what lies above the control the user aims at (a red line shown above the
// cards, a trip that left the list), the scroll area scrolls by the same
// height, so the control stays where the pointer is and a press lands where
// it was aimed. With the pointer off the view, the top row in view stays.
//
// A page that builds its content anew at each change is held too: what
// stood under the pointer is found again in the new content by its row's
// identity and, inside the row, by its place among controls of its name.
//
// Where the area cannot scroll that far (the content fits, or it would have
// to scroll above its top), the content is lent blank space below or above
// it. Space above is lent for the aim of the moment: while the pointer rests
// there it is paid back only unseen (by a later change that needs it no
// more, or with the view below it), and a further change does not add to
// it. The user's own scroll (wheel, bar, keys) or the pointer leaving the
// view pays it back at once; the next change after the pointer has moved on
// does too.
//
//     {
//         ScrollAnchor::Keep keep(scrollArea);  // or any widget inside it
//         ... change the content ...
//     }  // laid out now, and scrolled by as much as the aimed control moved
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <vector>

class QScrollArea;
class QWidget;

namespace korvelan {

class ScrollAnchor : public QObject {
    Q_OBJECT
public:
    // Holds what the user aims at in the scroll area of `within` (areaOf)
    // while it lives. Nested keeps of one area act once, at the outermost.
    // Outside any scroll area it does nothing.
    class Keep {
    public:
        explicit Keep(QWidget* within);
        ~Keep();
        Keep(const Keep&) = delete;
        Keep& operator=(const Keep&) = delete;

    private:
        QPointer<ScrollAnchor> _anchor;
    };

    // The anchor of `area`, made on its first use; it lives as long as the area.
    static ScrollAnchor* of(QScrollArea* area);
    // The scroll area `widget` is, or lies in; nullptr when none.
    static QScrollArea* areaOf(QWidget* widget);

    // Before a change: notes what stands under the pointer (else the top of
    // the view) and where it stands in the view.
    void hold();
    // After it: lays the content out and scrolls by as much as that moved.
    void restore();

    // Blank space lent above the content, and whether the content is held
    // taller than it is, so that the view reaches far enough down.
    int lentAbove() const { return _above; }
    bool lendsBelow() const { return _floor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScrollAnchor(QScrollArea* area);
    // Pays back all that is lent, when the user scrolls or the pointer has
    // left: what is in view may move.
    void giveBack();
    // Lays the content out and lets the area take its new size now.
    void settle();
    void lendAbove(int above);
    // Scrolls to `value`, holding the content tall enough for it.
    void reach(int value);
    QWidget* content() const;

    QScrollArea* _area;
    QPointer<QWidget> _content;
    int _depth = 0;
    // One step down from the content to a held widget: its row identity, else
    // its object name, and its place among its shown siblings of that key.
    struct Step {
        QString key;
        bool identity = false;
        int index = 0;
    };
    // From the widget aimed at up to the content's child that holds it, with
    // where each stood; the first still shown is followed.
    struct Held {
        QPointer<QWidget> widget;
        int y = 0;
        // How to find it again in content made anew; empty when its row
        // cannot be told from the others.
        std::vector<Step> path;
    };
    Held held(QWidget* widget, QWidget* content) const;
    // The shown widget standing for `held` now, or nullptr.
    QWidget* standIn(const Held& held, QWidget* content) const;
    // Where `widget` stands: in the window when the pointer aims at it (a
    // line shown above the area moves the area too), else in the view.
    int place(QWidget* widget) const;
    std::vector<Held> _held;
    // Whether the pointer was on the view (else the top row is held).
    bool _aimed = false;
    // Where the pointer stood when the change began.
    QPoint _pointer;
    int _above = 0;
    // Where the pointer rested when space above was first lent for it, and
    // how much: the loan holds that aim, never grows past it, and ends once
    // the pointer has moved on (0: no loan).
    QPoint _lentAt;
    int _lentFor = 0;
    bool _floor = false;
    int _baseMinimum = 0;
};

}  // namespace korvelan
