/*
 * Offers the buttons that pause, cancel or resume a trip, and carries the choice through to the
 * server. The constructor builds what cancellationView allows for this trip and role; a click
 * launches run(), which picks the action, asks in a dialog, posts it and then awaits onChanged.
 * _busy spans that whole path and blocks a second run. The row may be destroyed while run() is
 * suspended, so what is needed after the dialog is copied out beforehand.
 */
#include "application/app/trips/changes/cargo_cancellation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/components/floating_snack.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// Holds untranslated source texts; run() passes them through tr() when it builds the dialog. The
// pointers refer to string literals, so they stay valid for the whole program.
struct DialogText {
    const char* title;
    const char* content;  // nullptr: the trip's cancellation reason
    const char* confirm;
};

DialogText dialogTextOf(changes::CancellationAction action) {
    switch (action) {
    case changes::CancellationAction::Request:
        return {"Cancelar carga", "El viaje quedará en pausa hasta que tráfico lo reanude o confirme la cancelación.",
                "Poner en pausa"};
    case changes::CancellationAction::Cancel:
        return {"Confirmar cancelación", "El viaje se cancelará y su historial se conservará.",
                "Confirmar cancelación"};
    case changes::CancellationAction::Confirm:
        return {"Confirmar cancelación", nullptr, "Confirmar cancelación"};
    case changes::CancellationAction::Resume:
        return {"Reanudar viaje", "El viaje volverá a estar activo y conservará sus horas e historial.",
                "Reanudar viaje"};
    }
    // Reached only for a value outside the enumerators. With no default case above, a compiler can
    // warn when a new action lacks its texts.
    return {"", "", ""};
}

}  // namespace

// _view is computed from the member _trip because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so _trip has to be declared before
// _view.
CargoCancellationButton::CargoCancellationButton(KorvelanApi& api, Json trip, bool traffic, bool showTrailerButton,
                                                 AsyncAction onChanged, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _trip(std::move(trip)),
      _traffic(traffic),
      _onChanged(std::move(onChanged)),
      _view(changes::cancellationView(_trip, traffic)) {
    setObjectName(QStringLiteral("cargo-cancellation"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (_view.buttons) {
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        if (_view.pausedNotice) {
            _notice = new QLabel(korvelan::tr("En pausa · Pendiente de confirmación"));
            _notice->setObjectName(QStringLiteral("cargo-paused-notice"));
            _notice->setWordWrap(true);
            _notice->setFont(theme::font(14, QFont::DemiBold));
            _notice->setStyleSheet(QStringLiteral("color: %1;").arg(kPausedInk.name()));
            column->addWidget(_notice);
        }
        if (_view.resume) {
            _resume = new QPushButton;
            _resume->setObjectName(QStringLiteral("cargo-resume"));
            changes::styleFilled(_resume);
            // Drawn once: trip lists show these buttons on many cards.
            static const QIcon play = changes::playIcon(theme::kOnAccent);
            _resume->setIcon(play);
            setShownText(_resume, korvelan::tr("Reanudar viaje"));
            // The flag is all that tells the two buttons apart; run() derives the action from it
            // together with the trip and the role.
            connect(_resume, &QPushButton::clicked, this, [this] { launch(run(true)); });
            column->addWidget(_resume);
        }
        if (!_view.cancelSource.isEmpty()) {
            _cancel = new QPushButton;
            _cancel->setObjectName(QStringLiteral("cargo-cancel"));
            changes::styleOutlined(_cancel);
            static const QIcon pause = changes::pauseIcon(theme::kPrimary);
            _cancel->setIcon(pause);
            setShownText(_cancel, korvelan::tr(_view.cancelSource));
            connect(_cancel, &QPushButton::clicked, this, [this] { launch(run(false)); });
            column->addWidget(_cancel);
        }
        row->addLayout(column, 1);
    }
    if (showTrailerButton) {
        _trailer = new TripTrailerButton(api, _trip, traffic, _onChanged, this);
        // Beside the other buttons the trailer button shares the width equally with them. On its
        // own it gets no stretch, and the spacer after it keeps it at the left at its natural
        // width.
        row->addWidget(_trailer, _view.buttons ? 1 : 0);
        if (!_view.buttons) row->addStretch(1);
    }
    // With nothing to offer, the widget takes no room in the layout of its card.
    if (!_view.buttons && !showTrailerButton) {
        setFixedSize(0, 0);
        hide();
    }
}

CargoCancellationButton::~CargoCancellationButton() = default;

// _resume and _cancel are null when the view does not offer them. The trailer button is not
// disabled here.
void CargoCancellationButton::setBusy(bool busy) {
    _busy = busy;
    if (_resume) _resume->setEnabled(!busy);
    if (_cancel) _cancel->setEnabled(!busy);
}

// Texts, path and the need for a reason all follow from the one action chosen at the start, so the
// dialog describes what is sent. Members may be used freely up to the first co_await; after it
// only the local copies, and the row itself through self.
QCoro::Task<> CargoCancellationButton::run(bool resume) {
    if (_busy) co_return;
    const changes::CancellationAction action = changes::cancellationAction(_trip, _traffic, resume);
    const bool needsReason = changes::cancellationNeedsReason(action);
    const DialogText text = dialogTextOf(action);
    // Busy from the click: the buttons stay disabled while the dialog is open.
    setBusy(true);

    // Parented to the window rather than to this row, so that destroying the row leaves the open
    // dialog and its answer intact.
    auto* dialog = new GuardedDialog(window());
    dialog->setObjectName(QStringLiteral("cargo-dialog"));
    dialog->setWindowTitle(korvelan::tr(text.title));
    dialog->setMinimumWidth(400);
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(10);
    auto* title = new QLabel(korvelan::tr(text.title));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(
        changes::dialogText(text.content ? korvelan::tr(text.content) : qText(records::trip::cancellationReason(_trip)),
                            QStringLiteral("cargo-dialog-content")));
    QPlainTextEdit* field = nullptr;
    if (needsReason) {
        auto* label = new QLabel(korvelan::tr("Motivo"));
        column->addWidget(label);
        field = changes::reasonField(QStringLiteral("cargo-reason"), 3);
        label->setBuddy(field);
        column->addWidget(field);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(korvelan::tr("Cancelar"));
    cancel->setObjectName(QStringLiteral("cargo-dialog-cancel"));
    auto* confirm = new QPushButton(korvelan::tr(text.confirm));
    confirm->setObjectName(QStringLiteral("cargo-dialog-confirm"));
    confirm->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    // Shared between the confirming slot and this coroutine because the text has to outlive the
    // field, which goes with the dialog. It is copied on accepting, already trimmed: "  avería "
    // becomes "avería". Without a field it stays empty.
    auto reason = std::make_shared<QString>();
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [dialog, field, reason] {
        if (field) *reason = field->toPlainText().trimmed();
        dialog->accept();
    });
    if (field) {
        // Enter in the reason breaks the line: Tab leads on to the
        // confirming button, not to "Cancelar".
        QWidget::setTabOrder(field, confirm);
        QWidget::setTabOrder(confirm, cancel);
    }
    _dialog = dialog;
    dialog->open();
    if (field) field->setFocus();

    // Both pointers turn null when their widget is destroyed, hence the tests after each wait. The
    // api is held by reference and has to outlive the request.
    const QPointer<CargoCancellationButton> self(this);
    const QPointer<QWidget> host(window());
    KorvelanApi& api = _api;
    const AsyncAction onChanged = _onChanged;
    // Built before the wait, while _trip is certain to exist. For a trip with id 42 it begins
    // "/trips/42/cancellation/", followed by the word for the action.
    const QString path = QStringLiteral("/trips/") + pathSegment(records::trip::id(_trip)) +
                         QStringLiteral("/cancellation/") + QLatin1String(changes::cancellationPathAction(action));
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    if (answer != QDialog::Accepted) {
        if (self) self->setBusy(false);
        co_return;
    }
    // The dialog has closed by now, so a refused reason ends the attempt: nothing is sent, and the
    // user has to press the button and type it again.
    if (needsReason && !changes::reasonAccepted(*reason)) {
        showFloatingSnack(host, korvelan::tr("Indica un motivo"));
        if (self) self->setBusy(false);
        co_return;
    }
    // What the user confirmed is sent even when the page rebuilt this row
    // while the dialog was open (its periodic rebuild does).
    try {
        // An action with a reason sends {"note": "avería"}; the others send an empty object.
        const Json body = needsReason ? Json{{"note", stdText(*reason)}} : Json::object();
        QCoro::Task<Json> sending = api.post(path, body);
        co_await std::move(sending);
        // Awaited inside the same try, so a failure while following up is reported just like a
        // failed request, although the server has already accepted the change.
        if (onChanged) {
            QCoro::Task<> following = onChanged();
            co_await std::move(following);
        }
    } catch (const std::exception& error) {
        if (host) showFloatingSnack(host, shownFailure(error));
    }
    // The buttons come back only after onChanged has finished, and on failure too, so the user can
    // try again.
    if (self) self->setBusy(false);
}

}  // namespace korvelan
