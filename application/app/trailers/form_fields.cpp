/*
 * Builds the small widgets trailer forms are put together from, and sets height and length rules
 * for multi-line input. The builders return widgets without a parent, so the caller must place
 * them in a layout or under a parent that will own them. Captions and error lines come back empty,
 * and the caller sets their text later.
 */
#include "application/app/trailers/form_fields.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "application/components/form_layout.h"
#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

// Forwards a click on the text to its box.
class CheckText : public QObject {
public:
    // The label is the filter's parent, so the filter is deleted with it and wrappedCheckRow need
    // not keep a pointer.
    CheckText(QCheckBox* box, QLabel* text) : QObject(text), _box(box) { text->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && _box->isEnabled() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // toggle() emits toggled but not clicked, so code that reacts to the box has to listen
            // to toggled.
            _box->toggle();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* _box;
};

}  // namespace

QLabel* fieldCaption(QWidget* field, const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setFont(theme::font(13, QFont::DemiBold));
    label->setStyleSheet(theme::withColours(QStringLiteral("color: {fieldLabel};")));
    label->setBuddy(field);
    return label;
}

QWidget* captionedField(QLabel* caption, QWidget* field) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(caption);
    column->addWidget(field);
    return box;
}

int linesHeight(const QWidget* field, int lines) {
    // With a line spacing of 20 pixels, 2 lines give 40 plus the vertical padding twice, once
    // above and once below the text.
    return field->fontMetrics().lineSpacing() * lines + 2 * FormLayout::kInputPaddingVertical;
}

void limitPlainText(QPlainTextEdit* field, int limit) {
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit] {
        const QString written = field->toPlainText();
        // size() counts UTF-16 units, so a character outside the basic plane counts as two. With a
        // limit of 2000, a text of 2005 units loses its last 5, even if the paste went into the
        // middle.
        if (written.size() <= limit) return;
        // Keeps setPlainText from firing textChanged and entering this handler again.
        QSignalBlocker quiet(field);
        field->setPlainText(written.left(limit));
        field->moveCursor(QTextCursor::End);
    });
}

QWidget* wrappedCheckRow(QCheckBox* box, QLabel* text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setCursor(Qt::PointingHandCursor);
    text->setBuddy(box);
    new CheckText(box, text);
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

QLabel* formErrorLine(const QString& name) {
    auto* line = new QLabel;
    line->setObjectName(name);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setFont(theme::font(14));
    QPalette red = line->palette();
    red.setColor(QPalette::WindowText, theme::kError);
    line->setPalette(red);
    return line;
}

}  // namespace korvelan
