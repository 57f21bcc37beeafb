#pragma once
// Outside text (names, places, notes from the service or from another member)
// may hold a "word" of any length. A word-wrapped QLabel never breaks a word:
// it asks for the longest one as its least width, so one unbroken text of a
// few thousand characters widens its whole page, and everything that shares
// the page grows with it (a map's pictures by some 64 KB a character). This
// label breaks its plain text between words where it can and anywhere where
// it must, and asks for no more width than a character: it never widens its
// page. Its text can be selected with the mouse, as on any page.
#include <QLabel>

namespace korvelan {

class WrapAnywhereLabel : public QLabel {
public:
    explicit WrapAnywhereLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Gives the label's document the wrap mode; see the source.
    void wrapAnywhere() const;

    mutable bool _relaidOut = true;
    mutable QString _laidOutText;
};

}  // namespace korvelan
