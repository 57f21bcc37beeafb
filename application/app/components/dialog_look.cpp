#include "application/app/components/dialog_look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTimer>

#include "application/app/components/form_layout.h"
#include "application/app/components/ui_theme.h"

namespace korvelan {

namespace {

constexpr const char* kStyledProperty = "korvelanDialogLook";

// The system's own file, colour and font choosers keep the system's look.
bool isSystemChooser(const QObject* object) {
    return qobject_cast<const QFileDialog*>(object) || qobject_cast<const QColorDialog*>(object) ||
           qobject_cast<const QFontDialog*>(object);
}

// The window a dialog opens over: its parent's, when it has one.
const QWidget* ownerWindow(const QWidget* dialog) {
    const QWidget* parent = dialog->parentWidget();
    return parent ? parent->window() : nullptr;
}

// A dialog without a title of its own takes its heading's text, never the
// program's name that the system would show instead.
void giveTitle(QDialog* dialog) {
    if (!dialog->windowTitle().trimmed().isEmpty()) return;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        const QString name = label->objectName();
        const bool heading = name.endsWith(QLatin1String("title")) || name.endsWith(QLatin1String("heading"));
        if (heading && !label->text().trimmed().isEmpty()) {
            dialog->setWindowTitle(label->text().trimmed());
            return;
        }
    }
}

}  // namespace

void DialogLook::install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<DialogLook*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app->installEventFilter(new DialogLook(app));
}

QString DialogLook::styleSheet() {
    static const QString sheet =
        FormLayout::formStyleSheet() +
        theme::withColours(QStringLiteral(
            "QDialog { background: {surface}; }"
            "QLabel { color: {ink}; }"
            "QComboBox { background: {surface}; color: {ink}; border: 1px solid {inputBorder}; border-radius: 12px;"
            " padding: 8px 12px; font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: 15px; }"
            "QComboBox:hover { border-color: {borderHover}; }"
            "QComboBox:focus { border: 2px solid {primary}; padding: 7px 11px; }"
            // Time and number fields keep the system's arrows; the form's
            // rule for text fields must not frame their text a second time.
            "QAbstractSpinBox { font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: 15px; min-height: 34px; }"
            "QAbstractSpinBox QLineEdit, QAbstractSpinBox QLineEdit:focus, QAbstractSpinBox QLineEdit:hover {"
            " border: none; padding: 0px; background: transparent; }"
            "QComboBox QAbstractItemView { background: {surface}; color: {ink}; border: 1px solid {inputBorder};"
            " selection-background-color: {chosenFill}; selection-color: {ink}; outline: 0; }"
            // The calendar of the day pickers: a light bar with the month and
            // the year, the days on the surface, the chosen day in the brand blue.
            "QCalendarWidget QWidget#qt_calendar_navigationbar { background: {surface}; }"
            "QCalendarWidget QToolButton { color: {ink}; background: transparent; border: none;"
            " border-radius: 8px; padding: 4px 8px; font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: 15px;"
            " font-weight: 600; }"
            "QCalendarWidget QToolButton:hover { background: {primaryTint}; }"
            "QCalendarWidget QAbstractItemView { background: {surface}; color: {ink}; outline: 0;"
            " font-family: \"Noto Sans\", \"DejaVu Sans\"; font-size: 14px;"
            " selection-background-color: {primary}; selection-color: {onAccent}; }"
            "QCalendarWidget QAbstractItemView:disabled { color: {inkDisabled}; }")) +
        theme::scrollBarStyleSheet();
    return sheet;
}

void DialogLook::style(QDialog* dialog) {
    if (!dialog || dialog->property(kStyledProperty).toBool()) return;
    dialog->setProperty(kStyledProperty, true);
    // The answers that step back stand outlined beside the one filled button.
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) {
            const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
            if (role == QDialogButtonBox::RejectRole || role == QDialogButtonBox::NoRole) {
                button->setProperty("outlined", true);
            }
            button->setCursor(Qt::PointingHandCursor);
            // The system's button symbols do not belong to the program's look.
            button->setIcon(QIcon());
        }
    }
    dialog->setStyleSheet(styleSheet() + dialog->styleSheet());
    if (!dialog->testAttribute(Qt::WA_SetFont)) dialog->setFont(theme::font(15));
    QPalette ground = theme::palette(dialog->palette());
    ground.setColor(QPalette::Window, theme::kSurface);
    dialog->setPalette(ground);
    dialog->setAutoFillBackground(true);
}

void DialogLook::fitInside(QWidget* dialog, const QWidget* window) {
    if (!dialog || !window || dialog == window) return;
    // What the system draws round the dialog (its title bar) counts too.
    const QRect frame = dialog->frameGeometry();
    const QRect inner = dialog->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QRect room = window->geometry().marginsRemoved(margins);
    if (room.width() <= 0 || room.height() <= 0) return;
    QRect placed = inner;
    const QSize most = room.size();
    if (placed.width() > most.width() || placed.height() > most.height()) {
        placed.setSize(placed.size().boundedTo(most));
        // A layout's minimum would keep it larger: the window's room wins.
        dialog->setMinimumSize(dialog->minimumSize().boundedTo(most));
    }
    if (!dialog->testAttribute(Qt::WA_Moved)) placed.moveCenter(room.center());
    if (placed.right() > room.right()) placed.moveRight(room.right());
    if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
    if (placed.left() < room.left()) placed.moveLeft(room.left());
    if (placed.top() < room.top()) placed.moveTop(room.top());
    if (placed != inner) dialog->setGeometry(placed);
}

bool DialogLook::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || isSystemChooser(dialog)) return false;
    if (type == QEvent::Polish) {
        style(dialog);
        return false;
    }
    giveTitle(dialog);
    fitInside(dialog, ownerWindow(dialog));
    // The system's frame is known only once the window is up: fit again then.
    QTimer::singleShot(0, dialog, [guard = QPointer<QDialog>(dialog)] {
        if (guard && guard->isVisible()) fitInside(guard, ownerWindow(guard));
    });
    return false;
}

}  // namespace korvelan
