/*
 * Keeps a plain text edit to one paragraph and sets its height from the wrapped text. The handlers
 * for keys, input methods and pasting run their edit inside byUser, which raises a flag;
 * textChangedHere enforces the limit and emits textEdited only while that flag is up. setText
 * works without the flag and cleans its text itself. Both ways end in fit.
 */
#include "application/app/trips/planner/address_input.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "application/app/trips/planner/planner_icons.h"
#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

constexpr int kIconSize = 18;
constexpr int kIconGap = 8;

}  // namespace

AddressInput::AddressInput(const QString& text, int maxLength, QWidget* parent)
    : QPlainTextEdit(parent), _maxLength(maxLength) {
    setFont(theme::font(14));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _icon = new QLabel(this);
    _icon->setPixmap(planner::searchIcon().pixmap(kIconSize, kIconSize));
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The margin of 26 pixels moves the text clear of the icon, which is a child of the edit
    // itself and not of the viewport.
    setViewportMargins(kIconSize + kIconGap, 0, 0, 0);
    connect(this, &QPlainTextEdit::textChanged, this, &AddressInput::textChangedHere);
    setText(text);
}

void AddressInput::setText(const QString& text) {
    QString single = text;
    single.replace(u'\n', u' ');
    if (single.size() > _maxLength) single.truncate(_maxLength);
    // setPlainText discards the undo history, so it is skipped when the text is already the same.
    if (toPlainText() != single) setPlainText(single);
    setCursorPosition(static_cast<int>(single.size()));
    fit();
}

int AddressInput::cursorPosition() const { return textCursor().position(); }

void AddressInput::setCursorPosition(int position) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::clamp(position, 0, static_cast<int>(toPlainText().size())));
    setTextCursor(cursor);
}

// Calls can nest: a paste by keyboard enters through keyPressEvent and reaches insertFromMimeData
// inside it. Only the outermost call lowers the flag, so the rest of the outer edit still counts
// as the user's.
template <typename Edit>
void AddressInput::byUser(Edit edit) {
    const bool outer = !_byUser;
    _byUser = true;
    edit();
    if (outer) _byUser = false;
}

void AddressInput::keyPressEvent(QKeyEvent* event) {
    // An address is one paragraph: Return is for the form, not a new line.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    byUser([&] { QPlainTextEdit::keyPressEvent(event); });
}

void AddressInput::inputMethodEvent(QInputMethodEvent* event) {
    byUser([&] { QPlainTextEdit::inputMethodEvent(event); });
}

void AddressInput::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) return;
    QString text = source->text();
    // Each character is replaced by itself, so a "\r\n" pair leaves two spaces.
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    byUser([&] { insertPlainText(text); });
}

void AddressInput::contextMenuEvent(QContextMenuEvent* event) {
    byUser([&] { QPlainTextEdit::contextMenuEvent(event); });
}

void AddressInput::textChangedHere() {
    if (_byUser) {
        const QString text = toPlainText();
        if (text.size() > _maxLength || text.contains(u'\n')) {
            // Typed beyond the limit or a line break pasted: kept out, as a
            // line edit keeps them out.
            const int position = cursorPosition();
            // Without the blocker, setPlainText would signal a change and enter this method again.
            // It ends with this block, so textEdited below is still emitted, with the corrected
            // text.
            const QSignalBlocker quiet(this);
            QString kept = text;
            kept.replace(u'\n', u' ');
            kept.truncate(_maxLength);
            setPlainText(kept);
            // setPlainText puts the cursor at the start, so its position is restored: with a limit
            // of 320, position 325 becomes 320 and position 40 stays.
            setCursorPosition(std::min(position, static_cast<int>(kept.size())));
        }
        emit textEdited(toPlainText());
    }
    fit();
}

void AddressInput::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    _icon->setGeometry(area.left() + kIconGap / 2, area.top() + (area.height() - kIconSize) / 2, kIconSize, kIconSize);
    fit();
}

void AddressInput::fit() {
    const QFontMetrics metrics(font());
    const qreal margin = document()->documentMargin();
    // Before the first layout the viewport can be narrower than its margins; the minimum of 1
    // keeps the rectangle valid.
    const int width = std::max(1, viewport()->width() - static_cast<int>(2 * margin));
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, width, 100'000), Qt::TextWordWrap | Qt::TextWrapAnywhere, toPlainText());
    // The text's height is divided into whole lines and limited, so an empty text still takes one
    // line and a text of three lines takes two.
    _lines = std::clamp(wrapped.height() / std::max(1, metrics.lineSpacing()), 1, kMaxLines);
    const int frame = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
    const int height = _lines * metrics.lineSpacing() + static_cast<int>(2 * margin) + frame + 10;
    // A new height triggers resizeEvent, which calls fit again. The comparison ends that round
    // once the height is right.
    if (this->height() != height) setFixedHeight(height);
    verticalScrollBar()->setValue(0);
}

}  // namespace korvelan
