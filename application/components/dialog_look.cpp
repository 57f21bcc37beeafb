#include "application/components/dialog_look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "application/components/form_layout.h"
#include "application/components/ui_theme.h"
#include "platform/ui/window_placement.h"

namespace korvelan {

namespace {

constexpr const char* kStyledProperty = "korvelanDialogLook";

// The system's own file, colour and font choosers keep the system's look.
bool isSystemChooser(const QObject* object) {
    return qobject_cast<const QFileDialog*>(object) || qobject_cast<const QColorDialog*>(object) ||
           qobject_cast<const QFontDialog*>(object);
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
    WindowPlacement::install();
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
    return false;
}

}  // namespace korvelan
