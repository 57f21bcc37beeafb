/*
 * Builds the labels, busy bar and box that pages are put together from, and asks a yes/no question
 * as a coroutine. The error line is an ordinary text line with a colour added and hidden at first,
 * and the question shows its text through the same text line. The builders return plain widgets
 * whose lifetime belongs to the parent or layout that takes them, while the question's dialog
 * deletes itself on closing.
 */
#include "application/app/people/incident_page_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "application/components/ui_theme.h"

namespace korvelan::incidents {

QLabel* textLine(const QString& text, qreal size, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Without this Qt guesses the format, and a text holding "<b>" would be drawn as markup
    // instead of as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    return label;
}

QLabel* errorLine(const QString& objectName, QWidget* parent) {
    QLabel* label = textLine(QString(), 14, QFont::Normal, parent);
    label->setObjectName(objectName);
    label->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    label->hide();
    return label;
}

QProgressBar* busyBar(const QString& objectName, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    // An equal minimum and maximum of 0 makes Qt draw a running bar with no progress value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QWidget* statusBox(const QList<QWidget*>& parts) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The layout makes each part a child of the box; the box itself has no parent yet, so the
    // caller must place it.
    for (QWidget* part : parts) column->addWidget(part);
    return box;
}

void setMuted(QLabel* label) { label->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};"))); }

}  // namespace korvelan::incidents

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "application/components/page_waits.h"

#include "application/app/people/people_dialog.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan::incidents {

QCoro::Task<bool> ask(QWidget* parent, QPointer<Navigator> navigator, QString title, QString text, QString no,
                      QString yes, QString objectName, QPointer<QWidget>* shown) {
    auto* dialog = new PeopleDialog(title, objectName, 420, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->content()->addWidget(textLine(text, 15, QFont::Normal, dialog));
    QPushButton* noButton = dialog->addAction(no, QStringLiteral("dialog-cancel"), false);
    QPushButton* yesButton = dialog->addAction(yes, QStringLiteral("dialog-confirm"), true);
    QObject::connect(noButton, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
    QObject::connect(yesButton, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    // Written before the coroutine first suspends, so the raw `shown` pointer is not used after
    // the wait begins.
    if (shown) *shown = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    // Only the yes button's 1 counts as agreement; any other result gives false. The answer comes
    // from the awaited value, because the dialog deletes itself once closed.
    co_return co_await std::move(answering) == 1;
}

}  // namespace korvelan::incidents
