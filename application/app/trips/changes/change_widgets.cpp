/*
 * Builds the small pieces the change dialogs and buttons share, so that they look and behave
 * alike. The icon functions hand lineIcon a painting lambda and a colour; the lambdas draw shapes
 * alone and leave the pen to lineIcon. The style functions overwrite a button's font, icon size,
 * minimum height and style sheet. The remaining functions return widgets without a parent, which
 * the caller has to place in a layout or otherwise own.
 */
#include "application/app/trips/changes/change_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "application/app/trips/changes/change_rules.h"
#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"

namespace korvelan::changes {

QIcon driverChangeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
            QPainterPath body;
            body.moveTo(2.5, 20);
            body.cubicTo(2.5, 15, 5.5, 13.5, 9, 13.5);
            body.cubicTo(11, 13.5, 12.5, 14, 13.5, 15);
            p.drawPath(body);
            p.drawEllipse(QPointF(18, 17), 2.2, 2.2);
            // Six teeth at 60 degree steps make the small circle a cog: each runs from 3.4 to 4.4
            // units off its centre, clear of the 2.2 radius.
            for (int i = 0; i < 6; ++i) {
                // Without save and restore the shift to (18, 17) and the turn would add up from
                // one tooth to the next.
                p.save();
                p.translate(18, 17);
                p.rotate(60.0 * i);
                p.drawLine(QPointF(0, -3.4), QPointF(0, -4.4));
                p.restore();
            }
        },
        colour);
}

QIcon playIcon(const QColor& colour) {
    return lineIcon([](QPainter& p) { p.drawPolygon(QPolygonF({{8, 5}, {19, 12}, {8, 19}})); }, colour);
}

QIcon pauseIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(9, 5), QPointF(9, 19));
            p.drawLine(QPointF(15, 5), QPointF(15, 19));
        },
        colour);
}

QIcon returnIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({{9, 5}, {4, 10}, {9, 15}}));
            QPainterPath back;
            back.moveTo(4, 10);
            back.lineTo(14, 10);
            back.cubicTo(18, 10, 20, 12.5, 20, 15);
            back.cubicTo(20, 17.5, 18, 20, 14, 20);
            back.lineTo(11, 20);
            p.drawPath(back);
        },
        colour);
}

void styleOutlined(QPushButton* button) {
    button->setFont(theme::font(15, QFont::DemiBold));
    button->setIconSize(QSize(18, 18));
    button->setMinimumHeight(44);
    button->setStyleSheet(theme::withColours(QStringLiteral(
        "QPushButton { color: {primary}; background: {surface}; border: 1px solid {primary}; border-radius: 12px;"
        " padding: 8px 14px; }"
        "QPushButton:hover { background: {primaryTint}; }"
        "QPushButton:focus { background: {primaryTintFocus}; border-width: 2px; }"
        "QPushButton:disabled { color: {inkDisabled}; border-color: {inputBorder}; }")));
}

void styleFilled(QPushButton* button) {
    button->setFont(theme::font(15, QFont::DemiBold));
    button->setIconSize(QSize(18, 18));
    button->setMinimumHeight(44);
    button->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { color: {onAccent}; background: {primary}; border: none; border-radius: 12px;"
                       " padding: 8px 16px; }"
                       "QPushButton:hover { background: {primaryHover}; }"
                       "QPushButton:pressed { background: {primaryPressed}; }"
                       "QPushButton:disabled { color: {busyInk}; background: {busyFill}; }")));
}

QPlainTextEdit* reasonField(const QString& objectName, int lines) {
    auto* field = new QPlainTextEdit;
    field->setObjectName(objectName);
    // Tab leaves the field instead of typing a tab character; a dialog's tab order depends on
    // this.
    field->setTabChangesFocus(true);
    // The height follows the font set at this moment: with a line spacing of 18, four lines give 4
    // * 18 + 16 = 88 pixels. A later font change does not adjust it.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 16);
    // Longer input is cut where it was typed.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
        QString text = field->toPlainText();
        if (text.size() <= kMaxReasonLength) return;
        // Keeps the first kMaxReasonLength code units: a text of 2005 loses its last five.
        text.truncate(kMaxReasonLength);
        // setPlainText emits textChanged too; blocking it keeps this handler from calling itself.
        // Other listeners on the field miss that second change as well.
        const QSignalBlocker block(field);
        field->setPlainText(text);
        field->moveCursor(QTextCursor::End);
    });
    return field;
}

QLabel* dialogText(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    label->setWordWrap(true);
    // Reasons come from records and typed input, so markup in them is shown as characters rather
    // than rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* errorLine(const QString& objectName) {
    auto* label = dialogText(QString(), objectName);
    label->setFont(theme::font(13));
    label->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    // Starts hidden so that an empty line takes no room in the layout; the dialog sets the text
    // and then shows it.
    label->hide();
    return label;
}

}  // namespace korvelan::changes
