#include "platform/ui/wrap_anywhere_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>

namespace korvelan {

namespace {

constexpr QTextOption::WrapMode kWrap = QTextOption::WrapAtWordBoundaryOrAnywhere;

}  // namespace

WrapAnywhereLabel::WrapAnywhereLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // A selectable label lays its text out as a document, whose wrap mode
    // can be chosen; a plain one only wraps at words.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setText(text);
}

// QLabel sets its document's wrap mode to words alone each time it lays the
// text out anew (a new text, size, font or margins), and measures, paints and
// hit-tests with whatever mode the document holds after that. So every
// measure and paint first lets it lay out what changed, then puts the mode
// back; asking for a height is what makes it lay out.
void WrapAnywhereLabel::wrapAnywhere() const {
    ensurePolished();  // polishing changes the font, which lays out again
    auto* document = findChild<QTextDocument*>();
    if (!document) return;
    if (!_relaidOut && _laidOutText == text() && document->defaultTextOption().wrapMode() == kWrap) return;
    QLabel::heightForWidth(width());
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(kWrap);
    document->setDefaultTextOption(option);
    _relaidOut = false;
    _laidOutText = text();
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
    return QLabel::heightForWidth(width);
}

bool WrapAnywhereLabel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::Polish:
        _relaidOut = true;
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void WrapAnywhereLabel::paintEvent(QPaintEvent* event) {
    wrapAnywhere();
    QLabel::paintEvent(event);
    // A setter that lays out without an event (the alignment, the margin)
    // shows once with words alone: the next paint follows at once.
    if (auto* document = findChild<QTextDocument*>(); document && document->defaultTextOption().wrapMode() != kWrap) {
        update();
    }
}

}  // namespace korvelan
