#pragma once
// Outside text (names, places, notes from the service or from another member)
// may hold a "word" of any length. A word-wrapped QLabel never breaks a word:
// it asks for the longest one as its least width, so one unbroken text of a
// few thousand characters widens its whole page, and everything that shares
// the page grows with it (a map's pictures by some 64 KB a character). This
// label breaks its plain text between words where it can and anywhere where
// it must, and asks for no more width than a character: it never widens its
// page: a word longer than its line breaks where it must, the other words
// keep whole. Its text can be selected with the mouse, as on any page.
#include <QLabel>
#include <QTextOption>
#include <utility>
#include <vector>

class QFont;
class QFontMetrics;

namespace korvelan {

// A widget that draws a line of outside text itself (a plate on a button)
// asks for the text's width up to this many average characters, and wraps or
// elides what goes beyond: no text makes it ask for more than a page gives.
inline constexpr int kOutsideLineCharacters = 40;
int outsideTextWidth(const QFontMetrics& metrics, const QString& text);
// How the label below breaks `text` into lines.
QTextOption::WrapMode outsideTextWrap(const QString& text);
// `text` as it shows in at most `lines` lines of `width` in `font`, broken as
// the label below breaks it; what goes beyond is cut with an ellipsis. Only
// what could show is measured, so a text of any length takes as long as a
// short one.
QString elidedToLines(const QFont& font, const QString& text, int width, int lines);

class WrapAnywhereLabel : public QLabel {
public:
    // More than anyone reads in a label: a longer text shows this many
    // characters and an ellipsis, since every measure of the label lays the
    // whole text out again.
    static constexpr qsizetype kMostShownCharacters = 10'000;
    // A run of characters without a space longer than anyone writes (a
    // link, a reference): up to it, a run breaks where it must while the
    // words around it keep whole; a text with a longer one, a hostile one,
    // breaks anywhere and is cut where the run grows past it.
    static constexpr int kLongestRun = 1'000;
    // `text` cut as the label cuts it. A rich text is cut by its maker with
    // this, before it is marked up: the label does not cut markup.
    static QString capped(const QString& text);

    explicit WrapAnywhereLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // Cuts a plain text at once, as `capped` does; given through a QLabel*,
    // the text is cut at the label's first measure instead.
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // For a label on something pressed as a whole (a card, a row): presses
    // reach what holds it, and its text is not selected.
    void passPresses();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Gives the label's document the wrap mode; see the source.
    void wrapAnywhere() const;
    // What the label holds of `text`.
    QString held(const QString& text) const;

    bool _passesPresses = false;
    mutable bool _relaidOut = true;
    // Heights already measured, by width: every measure lays the whole
    // document out twice, and a layout asks for the same widths again and
    // again. They hold for one text, font, style and frame.
    struct Measured {
        QString text;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        int format = 0;
        bool wordWrap = true;
        QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
        bool operator==(const Measured&) const = default;
    };
    mutable Measured _measured;
    mutable bool _heightsStale = true;
    mutable std::vector<std::pair<int, int>> _heights;
    mutable QString _laidOutText;
    mutable QTextOption::WrapMode _wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
};

}  // namespace korvelan
