#include "platform/ui/wrap_anywhere_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace korvelan {

namespace {

// Qt breaks a line inside a word only once it has looked for the end of the
// word that does not fit: for each line, to the end of the word, which takes
// time as the square of the word's length. So a run up to the longest anyone
// writes breaks alone, and only a longer one makes the whole text break
// anywhere, at once.
constexpr int kLongestRun = WrapAnywhereLabel::kLongestRun;

// Lays out `text` in lines of `width` as the label does, until more than
// `most` lines are made; returns how many were made.
int linesOf(const QFont& font, const QString& text, int width, int most) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(outsideTextWrap(text));
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && count <= most; line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return count;
}

}  // namespace

QTextOption::WrapMode outsideTextWrap(const QString& text) {
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun) return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

int outsideTextWidth(const QFontMetrics& metrics, const QString& text) {
    const int most = metrics.averageCharWidth() * kOutsideLineCharacters;
    // Only the characters that could fit are measured.
    return std::min(metrics.horizontalAdvance(text.left(2 * kOutsideLineCharacters)), most);
}

QString elidedToLines(const QFont& font, const QString& text, int width, int lines) {
    // Lines are counted as the label makes them, not from a box's height: a
    // line's box is a pixel taller than the line spacing at some sizes.
    const auto fits = [&](const QString& shown) { return linesOf(font, shown, width, lines) <= lines; };
    // No more characters show than lines of the narrowest ones fill.
    const QFontMetrics metrics(font);
    const int narrowest = std::max(1, metrics.horizontalAdvance(QLatin1Char('.')) / 2);
    const qsizetype room = qsizetype(lines) * (width / narrowest + 1);
    if (text.size() <= room && fits(text)) return text;
    const QString ellipsis(QChar(0x2026));
    // The longest start that fits with the ellipsis.
    qsizetype low = 0;
    qsizetype high = std::min(text.size(), room);
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (fits(text.left(middle) + ellipsis)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate()) --low;
    return text.left(low) + ellipsis;
}

QString WrapAnywhereLabel::capped(const QString& text) {
    // A run longer than anyone writes is cut where it grows past that: each
    // measure lays out every character shown, and a hostile text is measured
    // as often as any other.
    qsizetype end = std::min(text.size(), kMostShownCharacters);
    int run = 0;
    for (qsizetype i = 0; i < end; ++i) {
        run = text.at(i).isSpace() ? 0 : run + 1;
        if (run > kLongestRun) end = i;
    }
    if (end == text.size()) return text;
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QChar(0x2026);
}

WrapAnywhereLabel::WrapAnywhereLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // A selectable label lays its text out as a document, whose wrap mode
    // can be chosen; a plain one only wraps at words.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setText(text);
}

QString WrapAnywhereLabel::held(const QString& text) const {
    // A rich text is the program's own: its maker cut and escaped the
    // outside values in it before marking them up.
    return textFormat() == Qt::RichText ? text : capped(text);
}

void WrapAnywhereLabel::setText(const QString& text) {
    // Cut now as well as at the first measure: a label on a page not shown
    // yet would otherwise keep the whole text until then.
    QLabel::setText(held(text));
}

// QLabel sets its document's wrap mode to words alone each time it lays the
// text out anew (a new text, size, font or margins), and measures, paints and
// hit-tests with whatever mode the document holds after that. So every
// measure and paint first lets it lay out what changed, then puts the mode
// back; asking for a height is what makes it lay out.
void WrapAnywhereLabel::wrapAnywhere() const {
    ensurePolished();  // polishing changes the font, which lays out again
    const bool sameText = _laidOutText == text();
    if (!sameText) {
        // A text given through a QLabel pointer is cut here.
        const_cast<WrapAnywhereLabel*>(this)->QLabel::setText(held(text()));
        _laidOutText = text();
        _wrap = outsideTextWrap(_laidOutText);
    }
    // A label whose text can't be selected keeps no document to break
    // anywhere; its text is cut all the same.
    auto* document = findChild<QTextDocument*>();
    if (!document) return;
    if (!_relaidOut && sameText && document->defaultTextOption().wrapMode() == _wrap) return;
    QLabel::heightForWidth(width());
    // Setting the option lays the whole document out again.
    if (document->defaultTextOption().wrapMode() != _wrap) {
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(_wrap);
        document->setDefaultTextOption(option);
    }
    _relaidOut = false;
}

QSize WrapAnywhereLabel::sizeHint() const {
    wrapAnywhere();
    return QLabel::sizeHint();
}

QSize WrapAnywhereLabel::minimumSizeHint() const {
    wrapAnywhere();
    QSize least = QLabel::minimumSizeHint();
    // A document narrower than a character does not wrap at all, so QLabel
    // measures the whole text on one line: a character's width is the least.
    const QMargins margins = contentsMargins();
    least.setWidth(std::min(least.width(), fontMetrics().maxWidth() + margins.left() + margins.right() + 2 * margin()));
    return least;
}

int WrapAnywhereLabel::heightForWidth(int width) const {
    wrapAnywhere();
    Measured now{text(), margin(), indent(), int(alignment()), int(textFormat()), wordWrap(), _wrap};
    if (_heightsStale || !(now == _measured)) {
        _measured = std::move(now);
        _heights.clear();
        _heightsStale = false;
    }
    for (const auto& [measuredWidth, height] : _heights) {
        if (measuredWidth == width) return height;
    }
    int height = QLabel::heightForWidth(width);
    if (auto* document = findChild<QTextDocument*>(); document && document->defaultTextOption().wrapMode() != _wrap) {
        // The label laid its text out anew, at words alone, on a change that
        // sent no event: measured again as it shows.
        _relaidOut = true;
        wrapAnywhere();
        height = QLabel::heightForWidth(width);
    }
    // A few widths are asked for in turn; older ones are seldom asked again.
    if (_heights.size() >= 8) _heights.erase(_heights.begin());
    _heights.emplace_back(width, height);
    return height;
}

bool WrapAnywhereLabel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        // The lines follow the width alone. QLabel would lay the whole text
        // out again at any resize, and a layout resizes its labels' height
        // often.
        if (const auto* resize = static_cast<QResizeEvent*>(event);
            resize->oldSize().width() == resize->size().width()) {
            return QFrame::event(event);
        }
        _relaidOut = true;
        break;
    // QLabel lays its text out anew at a change of style; one that changes
    // the font or the frame sends those changes of their own, which change
    // the heights.
    case QEvent::StyleChange:
        _relaidOut = true;
        break;
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ContentsRectChange:
        _relaidOut = true;
        _heightsStale = true;
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void WrapAnywhereLabel::passPresses() {
    _passesPresses = true;
    setFocusPolicy(Qt::NoFocus);
    unsetCursor();
}

// The document that wraps anywhere is there only while the text is
// selectable: a label that passes presses keeps it, and ignores them.
void WrapAnywhereLabel::mousePressEvent(QMouseEvent* event) {
    if (_passesPresses) return event->ignore();
    QLabel::mousePressEvent(event);
}

void WrapAnywhereLabel::mouseMoveEvent(QMouseEvent* event) {
    if (_passesPresses) return event->ignore();
    QLabel::mouseMoveEvent(event);
}

void WrapAnywhereLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (_passesPresses) return event->ignore();
    QLabel::mouseReleaseEvent(event);
}

void WrapAnywhereLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_passesPresses) return event->ignore();
    QLabel::mouseDoubleClickEvent(event);
}

void WrapAnywhereLabel::paintEvent(QPaintEvent* event) {
    wrapAnywhere();
    QLabel::paintEvent(event);
    // A setter that lays out without an event (the alignment, the margin)
    // shows once with words alone: the next paint follows at once.
    if (auto* document = findChild<QTextDocument*>(); document && document->defaultTextOption().wrapMode() != _wrap) {
        update();
    }
}

}  // namespace korvelan
