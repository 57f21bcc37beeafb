/*
 * Runs the completion of a trip as one coroutine started by a click: ask for a reason, post it,
 * then await the caller's follow-up. The constructor either builds the button and its ring or
 * leaves the widget empty, and the later methods tell the two apart by a null button. Two flags
 * guard consecutive phases, one while the dialog is being answered and one while the request and
 * follow-up run, so a second press starts nothing in either. The dialog hands its text back
 * through a shared string because it deletes itself on closing.
 */
#include "application/app/trips/board/traffic_complete_button.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/components/api_error_text.h"
#include "application/components/line_icons.h"
#include "application/components/progress_ring.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// Drawn once: trip lists show this button on many cards at a time.
const QIcon& completeIcon() {
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}}));
        },
        theme::kPrimary);
    return icon;
}

// API failures get their own wording by type; other exceptions have their message, read as UTF-8,
// wrapped in the general server error text.
QString failureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

}  // namespace

TrafficCompleteButton::TrafficCompleteButton(KorvelanApi& api, Json trip, bool traffic, AsyncAction onDone,
                                             std::function<void(const QString&)> showError, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _trip(std::move(trip)),
      _traffic(traffic),
      _onDone(std::move(onDone)),
      _showError(std::move(showError)) {
    setObjectName(QStringLiteral("traffic-complete"));
    // Leaving here keeps the button and ring null, so complete() ends at once and setBusy()
    // touches no child. The decision is taken once, from the trip passed in, and is not repeated
    // for this widget.
    if (!shows(_trip, _traffic)) {
        // Takes no room at all where it does not apply.
        setFixedSize(0, 0);
        hide();
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("traffic-complete-button"));
    _button->setProperty("outlined", true);
    _button->setFont(theme::font(15, QFont::DemiBold));
    _button->setIcon(completeIcon());
    _button->setIconSize(QSize(18, 18));
    _button->setMinimumHeight(44);
    _button->setStyleSheet(theme::withColours(QStringLiteral(
        "QPushButton { color: {primary}; background: {surface}; border: 1px solid {primary}; border-radius: 12px;"
        " padding: 8px 16px; }"
        "QPushButton:hover { background: {primaryTint}; }"
        "QPushButton:focus { background: {primaryTintFocus}; border-width: 2px; }"
        "QPushButton:disabled { color: {inkDisabled}; border-color: {inputBorder}; }")));
    row->addWidget(_button, 1);
    _ring = new ProgressRing(this);
    _ring->setFixedSize(18, 18);
    _ring->hide();
    row->addWidget(_ring);
    // The slot cannot await, so the coroutine is launched on its own; its flags, not the
    // connection, keep two presses from overlapping.
    connect(_button, &QPushButton::clicked, this, [this] { launch(complete()); });
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
}

TrafficCompleteButton::~TrafficCompleteButton() {
    // The dialog is a child of the top-level window, not of this widget, so it would stay open
    // after the button is gone. The guarded pointer is null if it has already deleted itself, and
    // deletion is deferred to the event loop in case one of its handlers is still running.
    if (_dialog) _dialog->deleteLater();
}

bool TrafficCompleteButton::shows(const Json& trip, bool traffic) {
    // Both conditions must hold before the status counts. A driver's "paused" trip passes for
    // traffic, while a "closed" one, or any status not listed below, does not.
    if (!traffic || records::trip::assignedMemberRole(trip) != "driver") return false;
    const std::string status = records::trip::status(trip);
    return status == "scheduled" || status == "in_progress" || status == "paused" || status == "open" ||
           status == "cancelled";
}

void TrafficCompleteButton::retranslate() {
    if (_button) setShownText(_button, korvelan::tr("Marcar viaje completado"));
}

void TrafficCompleteButton::setBusy(bool busy) {
    _busy = busy;
    // The ring is created together with the button, so this one check covers both pointers.
    if (!_button) return;
    _button->setEnabled(!busy);
    // The check mark is taken away while the ring turns, so only one of the two shows at a time.
    _button->setIcon(busy ? QIcon() : completeIcon());
    _ring->setVisible(busy);
}

QCoro::Task<std::optional<QString>> TrafficCompleteButton::askReason() {
    // Parented to the window so that window modality blocks the whole page behind it, not just
    // this small widget.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("traffic-complete-dialog"));
    // Closing destroys the dialog and its fields, so nothing after the await may read them.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Marcar viaje completado"));
    dialog->setFixedWidth(kDialogWidth);
    dialog->setFont(theme::font(14));
    auto* outer = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(korvelan::tr("Marcar viaje completado"));
    title->setFont(theme::font(18, QFont::DemiBold));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(12);
    const auto paragraph = [&](const char* text) {
        auto* label = new QLabel(korvelan::tr(text));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    };
    paragraph(
        "El viaje pasará al historial. Indica qué ocurrió, por ejemplo: descargado por otro conductor. Se conservan "
        "las horas y los registros GPS existentes.");
    column->addSpacing(12);
    paragraph("Esta acción no cambia la matrícula ni la ubicación del remolque.");
    column->addSpacing(16);
    auto* label = new QLabel(korvelan::tr("Motivo"));
    column->addWidget(label);
    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("traffic-complete-reason"));
    // Without this, Tab would insert a tab character and the focus order set further down could
    // not be reached from the field.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // Room for three lines in the field's own font plus 16 pixels for frame and margins; longer
    // text scrolls inside.
    field->setFixedHeight(line * 3 + 16);
    label->setBuddy(field);
    column->addWidget(field);
    auto* counter = new QLabel(QStringLiteral("0/%1").arg(kMaxReasonLength));
    counter->setObjectName(QStringLiteral("traffic-complete-counter"));
    counter->setAlignment(Qt::AlignRight);
    counter->setFont(theme::font(12));
    column->addWidget(counter);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("traffic-complete-error"));
    error->setFont(theme::font(13));
    error->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    error->hide();
    column->addWidget(error);
    // At most 2000 characters: longer input is cut where it was typed.
    QObject::connect(field, &QPlainTextEdit::textChanged, counter, [field, counter] {
        QString text = field->toPlainText();
        if (text.size() > kMaxReasonLength) {
            text.truncate(kMaxReasonLength);
            // Replacing the text would emit textChanged again and re-enter this handler. With the
            // signal blocked the counter is updated once, below, from the shortened text: 2005
            // characters become 2000 and it reads "2000/2000".
            const QSignalBlocker block(field);
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
        }
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxReasonLength));
    });
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("traffic-complete-cancel"));
    setShownText(cancel, korvelan::tr("Cancelar"));
    auto* confirm = new QPushButton(dialog);
    confirm->setObjectName(QStringLiteral("traffic-complete-confirm"));
    setShownText(confirm, korvelan::tr("Marcar completado"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    outer->addLayout(buttons);
    // Enter in the reason breaks the line: Tab leads on to the confirming
    // button, not to "Cancelar".
    QWidget::setTabOrder(field, confirm);
    QWidget::setTabOrder(confirm, cancel);
    // Shared between the confirm handler and this coroutine's frame, so the text is still there
    // once the dialog and its connections are gone.
    auto reason = std::make_shared<QString>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The text is stored before the dialog is accepted, since accepting is what lets the waiting
    // coroutine go on and read it. Surrounding blanks do not count towards the minimum: " ab " has
    // two characters and is refused with the dialog left open, "abc" has three and passes.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, field, error, reason] {
        const QString typed = field->toPlainText();
        // Checked only when pressed, so typing is never interrupted.
        if (typed.trimmed().size() < kMinReasonLength) {
            error->setText(korvelan::tr("Indica un motivo"));
            error->show();
            return;
        }
        *reason = typed;
        dialog->accept();
    });
    // Published before opening so that dialog() and the destructor can reach it for as long as it
    // exists.
    _dialog = dialog;
    // Opens at its natural height up to 520 pixels; beyond that the body scrolls while the
    // buttons, which sit outside the scroll area, stay in view.
    dialog->resize(kDialogWidth, std::min(dialog->sizeHint().height(), 520));
    dialog->open();
    field->setFocus();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // Cancel and Escape both reject, and every result but acceptance counts as no reason given.
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *reason;
}

QCoro::Task<> TrafficCompleteButton::complete() {
    // While the reason dialog is open a second press opens no other; the
    // spinner waits for the request.
    if (_busy || _asking || !_button) co_return;
    // Set before the first suspension, so a click handled while the dialog is opening already
    // finds it.
    _asking = true;
    // The awaited steps run through the page scope, which is declared last and therefore ends
    // before the members they use.
    QCoro::Task<std::optional<QString>> asking = _scope(askReason());
    const std::optional<QString> reason = co_await std::move(asking);
    _asking = false;
    // Nothing suspends between clearing the asking flag and setting the busy one, so no press can
    // slip in between the two phases.
    if (!reason || _busy) co_return;
    setBusy(true);
    try {
        const QString path =
            QStringLiteral("/trips/") + pathSegment(records::trip::id(_trip)) + QStringLiteral("/complete-by-traffic");
        // The dialog returns the text as typed; the blanks around it are dropped only here, so "
        // abc  " is sent as "abc".
        QCoro::Task<Json> sending = _scope(_api.post(path, Json{{"note", reason->trimmed().toStdString()}}));
        co_await std::move(sending);
        // The follow-up starts only after the post has succeeded, and the button stays busy until
        // it ends. It shares the try block, so its failure is shown in the same way as a failed
        // request.
        if (_onDone) {
            QCoro::Task<> following = _scope(_onDone());
            co_await std::move(following);
        }
    } catch (const std::exception& error) {
        if (_showError) _showError(failureText(error));
    }
    // Reached after success and after a reported failure alike, so the button can be pressed
    // again.
    setBusy(false);
}

}  // namespace korvelan
