/*
 * Builds the small widgets that several document pages place into their own layouts, and turns
 * exceptions into the line a user reads. Apart from the question dialog, the builder functions
 * return widgets without a parent, so the caller must put them into a layout or scroll area that
 * takes ownership. A question is asked in two steps: documentQuestion opens the dialog and returns
 * at once, then documentAnswer awaits its numeric result and maps it to yes, no or no answer.
 */
#include "application/app/documents/document_widgets.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/components/api_error_text.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_selection.h"
#include "application/files/local_media.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

// Tries the known exception types in turn and falls through to the generic text, which is the one
// case that uses what(), read as UTF-8. A new exception type with its own wording needs its cast
// before that last line.
QString documentFailureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    if (const auto* picked = dynamic_cast<const FileSelectionException*>(&error)) return picked->message();
    if (dynamic_cast<const LocalMediaMissing*>(&error)) {
        return korvelan::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
    }
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

// Leaves the title empty, for the page to fill in and translate later. With an empty `back` no
// button is created and parts.back stays null, so callers must test it before relabelling. The
// title takes the stretch, which pushes widgets added to parts.row afterwards to the right edge.
DocumentTitleBar documentTitleBar(const QString& objectPrefix, std::function<void()> back) {
    DocumentTitleBar parts;
    parts.bar = new QWidget;
    parts.bar->setObjectName(objectPrefix + QStringLiteral("-title-bar"));
    parts.row = new QHBoxLayout(parts.bar);
    parts.row->setContentsMargins(12, 8, 16, 8);
    if (back) {
        parts.back =
            trip_detail::textButton(korvelan::tr("Volver"), objectPrefix + QStringLiteral("-back"), std::move(back));
        parts.row->addWidget(parts.back);
    }
    parts.title = trip_detail::label(QString(), 18, QFont::Bold, theme::kInk, objectPrefix + QStringLiteral("-title"));
    parts.title->setTextInteractionFlags(Qt::NoTextInteraction);
    parts.row->addWidget(parts.title, 1);
    return parts;
}

QProgressBar* documentProgressBar(const QString& objectName) {
    auto* bar = new QProgressBar;
    bar->setObjectName(objectName);
    // Equal minimum and maximum put a QProgressBar into its busy state, moving without a
    // percentage, since the length of a load is unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    return bar;
}

QScrollArea* documentScrollArea() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    return scroll;
}

void setScrollContent(QScrollArea* scroll, QWidget* content) {
    const int scrolled = scroll->verticalScrollBar()->value();
    // takeWidget gives up ownership, so the old content has to be deleted here. It is deleted
    // later rather than at once because the replacement may be running inside a signal of a button
    // that belongs to that content.
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll->setWidget(content);
    scroll->verticalScrollBar()->setValue(scrolled);
}

QPushButton* documentButton(const QString& text, const QString& objectName, const QIcon& icon) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    setShownText(button, text);
    button->setProperty("outlined", true);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isNull()) button->setIcon(icon);
    return button;
}

QDialog* documentQuestion(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                          const QString& no, const QString& yes, const QString& dismiss) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    // The dialog deletes itself once it is closed, so callers that outlive it should hold it in a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    dialog->setFont(theme::font(14));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(12);
    QLabel* heading = trip_detail::label(title, 18, QFont::DemiBold, theme::kInk);
    heading->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(heading);
    if (!text.isEmpty()) {
        QLabel* body = trip_detail::label(text, 14, QFont::Normal, theme::kInk);
        body->setMinimumWidth(360);
        column->addWidget(body);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (!dismiss.isEmpty()) {
        auto* away = new QPushButton;
        away->setObjectName(objectName + QStringLiteral("-dismiss"));
        setShownText(away, dismiss);
        buttons->addWidget(away);
        QObject::connect(away, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
    }
    auto* cancel = new QPushButton;
    cancel->setObjectName(objectName + QStringLiteral("-no"));
    setShownText(cancel, no);
    auto* confirm = new QPushButton;
    confirm->setObjectName(objectName + QStringLiteral("-yes"));
    setShownText(confirm, yes);
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Answers: 1 for "no", 2 for "yes"; closing the dialog otherwise is 0.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    // Read these results through finished(int), not accepted(): QDialog::Accepted is 1, the value
    // used here for "no", while 2 emits neither accepted() nor rejected().
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    dialog->open();
    return dialog;
}

// Takes a QPointer because the dialog may be deleted while the caller waits. Any result other than
// 1 or 2 becomes nullopt, so a caller can tell a refusal from a dialog that was merely closed.
QCoro::Task<std::optional<bool>> documentAnswer(QPointer<QDialog> dialog) {
    QCoro::Task<int> answering = dialogFinished(dialog);
    const int answer = co_await std::move(answering);
    if (answer == 2) co_return true;
    if (answer == 1) co_return false;
    co_return std::nullopt;
}

DocumentSnackBar::DocumentSnackBar(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setFont(theme::font(14));
    setContentsMargins(16, 12, 16, 12);
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; }")
                      .arg(theme::kInk.name(), theme::kSurface.name()));
    hide();
}

void DocumentSnackBar::showText(const QString& text) {
    setText(text);
    show();
    raise();
    // Each text stays its own four seconds; an older timer finds another text.
    QTimer::singleShot(4000, this, [this, text] {
        if (this->text() == text) hide();
    });
}

QIcon downloadIcon(const QColor& colour) { return fileDownloadIcon(colour); }

QIcon uploadIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(12, 16), QPointF(12, 4));
            p.drawPolyline(QPolygonF({QPointF(7, 9), QPointF(12, 4), QPointF(17, 9)}));
            p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        },
        colour);
}

// A pictogram only, holding no data: three 7 by 7 squares in the corners and a few strokes in the
// fourth. The coordinates run from 3 to 21 on both axes, which leaves an even margin on a 24-unit
// grid.
QIcon qrCodeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawRect(QRectF(3, 3, 7, 7));
            p.drawRect(QRectF(14, 3, 7, 7));
            p.drawRect(QRectF(3, 14, 7, 7));
            p.drawLine(QPointF(14, 14), QPointF(17, 14));
            p.drawLine(QPointF(20, 14), QPointF(21, 14));
            p.drawLine(QPointF(14, 17), QPointF(14, 21));
            p.drawLine(QPointF(17, 18), QPointF(21, 18));
            p.drawLine(QPointF(18, 21), QPointF(21, 21));
        },
        colour);
}

}  // namespace korvelan
