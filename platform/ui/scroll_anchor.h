#pragma once
// Nothing moves under the pointer on its own. When a reload grows or shrinks
// what lies above the control the user aims at (a red line shown above the
// cards, a trip that left the list), the scroll area scrolls by the same
// height, so the control stays where the pointer is and a press lands where
// it was aimed. With the pointer off the view, the top row in view stays.
//
// Where the area cannot scroll that far (the content fits, or it would have
// to scroll above its top), the content is lent blank space below or above
// it; the loan is paid back as soon as a later change or scroll makes it
// unneeded, without moving anything in view.
//
//     {
//         ScrollAnchor::Keep keep(scrollArea);  // or any widget inside it
//         ... change the content ...
//     }  // laid out now, and scrolled by as much as the aimed control moved
#include <QObject>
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

private:
    explicit ScrollAnchor(QScrollArea* area);
    // Lays the content out and lets the area take its new size now.
    void settle();
    void lendAbove(int above);
    // Scrolls to `value`, holding the content tall enough for it.
    void reach(int value);
    QWidget* content() const;

    QScrollArea* _area;
    QPointer<QWidget> _content;
    int _depth = 0;
    // From the widget aimed at up to the content's child that holds it, with
    // where each stood in the view; the first still shown is followed.
    struct Held {
        QPointer<QWidget> widget;
        int y = 0;
        // The name of the row that holds it, and its own object name.
        QString row;
        QString name;
        bool isRow = false;
    };
    // The shown widget standing for `held` now, or nullptr.
    QWidget* standIn(const Held& held, QWidget* content) const;
    std::vector<Held> _held;
    // Whether the pointer was on the view (else the top row is held).
    bool _aimed = false;
    int _above = 0;
    bool _floor = false;
    int _baseMinimum = 0;
};

}  // namespace korvelan
