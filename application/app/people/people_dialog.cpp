/*
 * Builds the labelled inputs and the dialog frame that forms about people are put together from.
 * The constructor lays out the fixed parts, and a caller then adds its fields through content()
 * and its buttons through addAction. Errors are optional strings kept in the labels themselves:
 * setting one shows the label, setting none hides it, and reading it back asks whether the label
 * is hidden. A single busy flag joins setBusy, reject and closeEvent, so it has to be cleared
 * before the user can dismiss the dialog again.
 */
#include "application/app/people/people_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"

namespace korvelan {

// The focused border is one pixel thicker and the padding one pixel smaller, so the text does not
// shift on focus: 1 + 8 equals 2 + 7 vertically, and 1 + 14 equals 2 + 13 across.
QString peopleChoiceStyle() {
    return theme::withColours(QStringLiteral(
        "QComboBox { background: {surface}; color: {ink}; border: 1px solid {inputBorder}; border-radius: 12px;"
        " padding: 8px 14px; font-size: 15px; }"
        "QComboBox:hover { border-color: {borderHover}; }"
        "QComboBox:focus { border: 2px solid {primary}; padding: 7px 13px; }"
        "QComboBox:disabled { color: {inkFaint}; }"
        "QComboBox::drop-down { border: none; width: 30px; }"
        "QComboBox::down-arrow { image: none; width: 0px; }"
        "QComboBox QAbstractItemView { background: {surface}; color: {ink}; border: 1px solid {inputBorder};"
        " selection-background-color: {chosenFill}; selection-color: {ink}; outline: 0; padding: 4px; }"));
}

PeopleField::PeopleField(const QString& label, const QString& objectName, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, this);
    caption->setFont(theme::font(14, QFont::Medium));
    caption->setWordWrap(true);
    _input = new QLineEdit(this);
    _input->setObjectName(objectName);
    _input->setMinimumHeight(40);
    caption->setBuddy(_input);
    _note = new FieldNote(QString(), FieldNote::Kind::Error, this);
    _note->setObjectName(objectName + QStringLiteral("-error"));
    _note->hide();
    column->addWidget(caption);
    column->addWidget(_input);
    column->addWidget(_note);
}

// An empty string is still an error and shows the note; only nullopt hides it.
void PeopleField::setError(const std::optional<QString>& error) {
    _note->setText(error.value_or(QString()));
    _note->setVisible(error.has_value());
}

std::optional<QString> PeopleField::error() const {
    // Asks isHidden and not isVisible: a note that has been shown inside a dialog not yet on
    // screen is not visible, but its error is already set.
    if (_note->isHidden()) return std::nullopt;
    return _note->text();
}

PeopleDialog::PeopleDialog(const QString& title, const QString& objectName, int maxWidth, QWidget* parent)
    : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(title);
    setStyleSheet(theme::styleSheet() + FormLayout::formStyleSheet() + peopleChoiceStyle());
    setFont(theme::font(15));
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme::kSurface);
    setPalette(ground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("dialog-title"));
    _title->setWordWrap(true);
    _title->setFont(theme::font(20, QFont::DemiBold));
    outer->addWidget(_title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 4, 0);
    bodyLayout->setSpacing(12);
    _content = new QVBoxLayout;
    _content->setSpacing(12);
    // The callers' fields go into this inner layout, so whatever is added later still lands above
    // the error line, which follows it in the outer one.
    bodyLayout->addLayout(_content);
    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("dialog-error"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    _error->hide();
    bodyLayout->addWidget(_error);
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    _actions = new QHBoxLayout;
    // This stretch stays at index 0 and pushes the buttons to the right; clearActions counts on it
    // being there.
    _actions->addStretch(1);
    outer->addLayout(_actions);
    setMinimumWidth(std::min(maxWidth, 360));
    // The 48 is the left and right margin of 24 each, so the limit applies to the column inside: a
    // maxWidth of 480 allows a dialog 528 wide.
    setMaximumWidth(maxWidth + 48);
    resize(maxWidth + 48, 0);
}

QPushButton* PeopleDialog::addAction(const QString& label, const QString& objectName, bool main) {
    auto* button = new QPushButton(escapeMnemonics(label), this);
    button->setObjectName(objectName);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    if (!main) button->setProperty("outlined", true);
    // The focused button answers Enter, so Enter on "Cancelar" cancels; the
    // main one answers it from anywhere else.
    button->setAutoDefault(true);
    button->setDefault(main);
    _actions->addWidget(button);
    return button;
}

void PeopleDialog::clearActions() {
    // Takes from index 1 until only the leading stretch is left, so new actions line up as the
    // first ones did.
    while (_actions->count() > 1) {
        QLayoutItem* item = _actions->takeAt(1);
        // Deleted later and not at once, since the call may come from the click of one of these
        // very buttons. The layout item does not own the widget and is deleted apart from it.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

void PeopleDialog::setTitle(const QString& title) {
    _title->setText(title);
    setWindowTitle(title);
}

// Reaches every button, line edit, combo box and plain text edit at any depth. Ending the busy
// state enables them all, so a control that is to stay disabled must be set so after this call.
void PeopleDialog::setBusy(bool busy) {
    _busy = busy;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(child) || qobject_cast<QLineEdit*>(child) || child->inherits("QComboBox") ||
            child->inherits("QPlainTextEdit")) {
            child->setEnabled(!busy);
        }
    }
}

void PeopleDialog::setError(const std::optional<QString>& error) {
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value());
}

std::optional<QString> PeopleDialog::error() const {
    if (_error->isHidden()) return std::nullopt;
    return _error->text();
}

// Escape arrives here. accept() is not held back, so a request that succeeds can still close its
// dialog while busy.
void PeopleDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

void PeopleDialog::closeEvent(QCloseEvent* event) {
    if (_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvelan
