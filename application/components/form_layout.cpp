/*
 * Builds forms: children in a column with even gaps, explanatory or error notes that wrap, and a
 * scrolling page that centres the column and styles its inputs. FormColumn and FormLayout share
 * addSpaced, which asks formGapsBefore where gaps belong and ties each gap to the child after it.
 * In a scrolling form TopCentreLayout limits the column's width and gives it at least the
 * viewport's height. FieldNote paints its own text, and its measuring and painting both go through
 * layoutNote so that they agree on the lines.
 */
#include "application/components/form_layout.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QSpacerItem>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

// A box with a height is spacing chosen by the form itself, so no standard gap is added around it;
// a box of height 0 counts as an ordinary child. Null gives false.
bool isSpacingBox(const QWidget* widget) {
    const auto* box = qobject_cast<const FixedBox*>(widget);
    return box && box->boxHeight() > 0;
}

// The gap before a child goes and comes with it, so that a hidden field
// leaves no double gap in its form.
class GapWithChild : public QObject {
public:
    // Being the child's own QObject child, the follower ends with it and needs no owner elsewhere.
    // The first follow call covers a child that is already hidden.
    GapWithChild(QWidget* child, QSpacerItem* gap, QLayout* layout) : QObject(child), _gap(gap), _layout(layout) {
        child->installEventFilter(this);
        follow(child);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // These two events report the child's own showing and hiding, also while the form itself
        // is off screen, when plain Show and Hide events would not come.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            follow(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    void follow(const QWidget* child) {
        // The layout owns the gap: once it has gone, so has the gap.
        if (!_layout || _layout->indexOf(_gap) < 0) return;
        // isHidden looks at the child alone; a test of isVisible would collapse all gaps of a form
        // that is not on screen yet.
        const int height = child->isHidden() ? 0 : theme::kFormSpacing;
        if (_gap->sizeHint().height() == height) return;
        _gap->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // A spacer's new size takes effect only after the layout has been invalidated.
        _layout->invalidate();
    }

    QSpacerItem* _gap;
    QPointer<QLayout> _layout;
};

// Lays the children of a form out one under the other by the spacing rule.
void addSpaced(QVBoxLayout* layout, const QList<QWidget*>& children, Qt::Alignment alignment) {
    const QList<bool> gaps = formGapsBefore(children);
    for (qsizetype i = 0; i < children.size(); ++i) {
        QSpacerItem* gap = nullptr;
        if (gaps[i]) {
            gap = new QSpacerItem(0, theme::kFormSpacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
            layout->addSpacerItem(gap);
        }
        // A null child counts as an ordinary one for the gaps, so its gap stays and no widget
        // follows.
        if (!children[i]) continue;
        layout->addWidget(children[i], 0, alignment);
        // Made after addWidget, because the child's hidden state is settled by the parent it
        // receives there.
        if (gap) new GapWithChild(children[i], gap, layout);
    }
}

// Holds one widget at the top centre, no wider than a maximum.
class TopCentreLayout : public QLayout {
public:
    TopCentreLayout(QWidget* parent, int maxWidth) : QLayout(parent), _maxWidth(maxWidth) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~TopCentreLayout() override { delete _item; }

    // There is room for one item: a second one replaces and deletes the first.
    void addItem(QLayoutItem* item) override {
        delete _item;
        _item = item;
    }
    int count() const override { return _item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? _item : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0) return nullptr;
        // The item passes to the caller, so the pointer is cleared or the destructor would delete
        // it again.
        return std::exchange(_item, nullptr);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    bool hasHeightForWidth() const override { return _item && _item->hasHeightForWidth(); }
    // Asks for the height at the capped width, the one setGeometry will give. For a width of 1000
    // and a maximum of 600, the height at 1000 would be too small for text that wraps at 600.
    int heightForWidth(int width) const override {
        return _item ? _item->heightForWidth(std::min(width, _maxWidth)) : 0;
    }
    QSize sizeHint() const override {
        if (!_item) return {};
        const QSize hint = _item->sizeHint();
        return {std::min(hint.width(), _maxWidth), hint.height()};
    }
    QSize minimumSize() const override {
        if (!_item) return {};
        const QSize minimum = _item->minimumSize();
        // The capped minimum keeps a wide child from pushing the whole page beyond the maximum.
        return {std::min(minimum.width(), _maxWidth), minimum.height()};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!_item) return;
        const int width = std::min(rect.width(), _maxWidth);
        // A short column is stretched to the full height given, and a long one keeps the height
        // its wrapped content needs.
        const int height =
            _item->hasHeightForWidth() ? std::max(_item->heightForWidth(width), rect.height()) : rect.height();
        // With 1000 available and a maximum of 600, the item starts 200 in from the left.
        _item->setGeometry(QRect(rect.left() + (rect.width() - width) / 2, rect.top(), width, height));
    }

private:
    int _maxWidth;
    QLayoutItem* _item = nullptr;
};

}  // namespace

// A negative height becomes 0. The child, if there is one, fills the box without margins and is
// held to its fixed height.
FixedBox::FixedBox(int height, QWidget* child, QWidget* parent) : QWidget(parent), _height(std::max(0, height)) {
    setFixedHeight(_height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }
}

FixedBox::FixedBox(int width, int height, QWidget* child, QWidget* parent) : FixedBox(height, child, parent) {
    setFixedWidth(std::max(0, width));
}

// One entry per child, true where a standard gap goes before it. Three fields give false, true,
// true; a field, a box of height 20 and a field give false three times, leaving the box's 20 as
// the sole distance.
QList<bool> formGapsBefore(const QList<QWidget*>& children) {
    QList<bool> gaps;
    gaps.reserve(children.size());
    for (qsizetype i = 0; i < children.size(); ++i) {
        gaps.append(i > 0 && !isSpacingBox(children[i]) && !isSpacingBox(children[i - 1]));
    }
    return gaps;
}

FormColumn::FormColumn(const QList<QWidget*>& children, CrossAxisAlignment crossAxisAlignment, QWidget* parent)
    : QWidget(parent), _children(children), _alignment(crossAxisAlignment) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Start keeps each child at its own width on the left; the empty alignment stretches children
    // across the column.
    addSpaced(layout, children, crossAxisAlignment == CrossAxisAlignment::Start ? Qt::AlignLeft : Qt::Alignment());
    // The column takes all the height it is given, children at the top.
    layout->addStretch(1);
}

// ---------------------------------------------------------------- FieldNote

namespace {

// What a layout pass found: the lines to show, their total height, and whether text is left over
// after them.
struct NoteLines {
    int lines = 0;
    qreal height = 0;
    bool elided = false;
};

// Breaks the text into lines of the given width, at most kMaxLines. The lines stay in `layout`,
// from which paintEvent draws them afterwards.
NoteLines layoutNote(QTextLayout& layout, qreal width) {
    QTextOption option;
    // A word longer than the line is broken inside, so that it does not run out of the note.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    NoteLines result;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // One more valid line after the permitted number means that text remains. It is neither
        // counted nor added to the height.
        if (result.lines == FieldNote::kMaxLines) {
            result.elided = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, result.height));
        result.height += line.height();
        ++result.lines;
    }
    layout.endLayout();
    return result;
}

}  // namespace

FieldNote::FieldNote(const QString& text, Kind kind, QWidget* parent) : QWidget(parent), _text(text), _kind(kind) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth, and a wrapped note would get
    // the height of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(theme::font(12));
    // The text is painted, not held by a label, so assistive tools can read it only from the
    // accessible name.
    setAccessibleName(text);
}

void FieldNote::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    setAccessibleName(text);
    // A new text may wrap into a different number of lines, so the parent layout has to ask for
    // the height again.
    updateGeometry();
    update();
}

// The kind decides the colour alone, so a repaint is enough and the geometry stays.
void FieldNote::setKind(Kind kind) {
    _kind = kind;
    update();
}

int FieldNote::lineCount(int width) const {
    if (_text.isEmpty()) return 0;
    QTextLayout layout(_text, font());
    return layoutNote(layout, std::max(1, width)).lines;
}

int FieldNote::heightForWidth(int width) const {
    // QTextLayout makes one line even of an empty text, so without this check an empty note would
    // still take up a line.
    if (_text.isEmpty()) return 0;
    QTextLayout layout(_text, font());
    // Rounded up, as a fraction cut off would clip the last line.
    return static_cast<int>(std::ceil(layoutNote(layout, std::max(1, width)).height));
}

// Asks for one line up to 480 wide: a text of 300.4 asks for 301, one of 700 asks for 480 and the
// height it needs when wrapped there.
QSize FieldNote::sizeHint() const {
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(_text)));
    return {std::min(width, 480), heightForWidth(std::min(width, 480))};
}

// Lets a narrow form squeeze the note, which then wraps, instead of being held wide by it.
QSize FieldNote::minimumSizeHint() const { return {0, 0}; }

void FieldNote::paintEvent(QPaintEvent*) {
    if (_text.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(_kind == Kind::Error ? theme::kError : theme::kInkMuted);
    const QFont noteFont = font();
    painter.setFont(noteFont);
    QTextLayout layout(_text, noteFont);
    // Same font, text and width rule as in heightForWidth, so the lines drawn are those the height
    // was reserved for.
    const NoteLines lines = layoutNote(layout, std::max(1, width()));
    for (int i = 0; i < lines.lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (i == lines.lines - 1 && lines.elided) {
            // The last line shown carries the rest of the text, cut short.
            const QString rest = _text.mid(line.textStart()).simplified();
            // If the last line starts at character 80, everything from there on is joined into one
            // line and cut with an ellipsis at the widget's width.
            const QString elided = QFontMetricsF(noteFont).elidedText(rest, Qt::ElideRight, width());
            // drawText expects the baseline, hence the ascent; QTextLine::draw adds the line's own
            // position and needs just the origin.
            painter.drawText(QPointF(0, line.y() + line.ascent()), elided);
        } else {
            line.draw(&painter, QPointF(0, 0));
        }
    }
}

// --------------------------------------------------------------- FormLayout

QString FormLayout::formStyleSheet() {
    // The values fill %1 to %11 in the order of the arg calls, so a new placeholder needs its
    // argument at the matching place. The names in braces are left to withColours.
    const QString ink = theme::kInk.name();
    const QString muted = theme::kInkMuted.name();
    const QString border = theme::kInputBorder.name();
    const QString primary = theme::kPrimary.name();
    // A vertical padding of 10 gives a border of 1 and padding of 9 at rest, and 2 and 8 with the
    // focus: 10 both times. The outlined button's minimum height likewise gives up 2 for its
    // border above and below.
    const int padV = kInputPaddingVertical;
    const int padH = kInputPaddingHorizontal;
    // Padding sits inside the border; a thicker focus border takes its
    // width from the padding so that the text does not move.
    return theme::withColours(
               QStringLiteral(
                   "QLineEdit, QPlainTextEdit, QTextEdit {"
                   " background: {surface}; color: %1; border: 1px solid %3; border-radius: %5px;"
                   " padding: %6px %7px; font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: 15px; "
                   "selection-background-color: %4; selection-color: {onAccent}; }"
                   "QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover { border-color: %2; }"
                   "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                   " border: 2px solid %4; padding: %8px %9px; }"
                   "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { background: {fieldDisabledFill}; "
                   "color: %2; }"
                   "QPushButton { background: %4; color: {onAccent}; border: none; border-radius: 24px;"
                   " min-height: %10px; padding: 0px 22px; font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: "
                   "15px;"
                   " font-weight: 600; }"
                   "QPushButton:hover { background: {primaryHover}; }"
                   "QPushButton:pressed { background: {primaryPressed}; }"
                   "QPushButton:disabled { background: {busyFill}; color: {busyInk}; }"
                   "QPushButton[outlined=\"true\"] { background: transparent; color: %4; border: 1px solid %4;"
                   " border-radius: 22px; min-height: %11px; }"
                   "QPushButton[outlined=\"true\"]:hover { background: {primaryTint}; }"
                   "QPushButton[outlined=\"true\"]:pressed { background: {primaryTintPressed}; }"
                   "QPushButton[outlined=\"true\"]:disabled { background: transparent; color: %2; border-color: %3; }"
                   "QPushButton:flat { background: transparent; color: %4; border: none; min-height: 0px;"
                   " padding: 6px 10px; }"
                   "QPushButton:flat:hover { background: {primaryTint}; border-radius: 8px; }")
                   .arg(ink, muted, border, primary)
                   .arg(kInputRadius)
                   .arg(padV - 1)
                   .arg(padH - 1)
                   .arg(padV - 2)
                   .arg(padH - 2)
                   .arg(kFilledButtonMinHeight)
                   .arg(kOutlinedButtonMinHeight - 2)) +
           theme::scrollBarStyleSheet();
}

// The column is made without a parent; adding it to the centring layout puts it under `content`,
// and setWidget gives that to the scroll area, which then owns the whole tree.
FormLayout::FormLayout(const QList<QWidget*>& children, const QMargins& padding, QWidget* parent)
    : QScrollArea(parent), _children(children), _padding(padding), _column(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so text wraps to it and a horizontal bar is not
    // needed.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(formStyleSheet());
    viewport()->setAutoFillBackground(false);

    auto* columnLayout = new QVBoxLayout(_column);
    columnLayout->setContentsMargins(padding);
    columnLayout->setSpacing(0);
    addSpaced(columnLayout, children, Qt::Alignment());
    // Takes up the extra height when the column is stretched to the viewport, so the children stay
    // together at the top.
    columnLayout->addStretch(1);

    auto* content = new QWidget;
    auto* centre = new TopCentreLayout(content, kMaxContentWidth);
    centre->addWidget(_column);
    setWidget(content);
    // The page shows through (setWidget turns the fill on).
    content->setAutoFillBackground(false);
}

}  // namespace korvelan
