/*
 * Shows a driver's assigned trailer and, where editing is allowed, changes it in steps. The card
 * loads the current plate when it is built. An edit asks for a plate, has the service preview the
 * consequences, shows them for confirmation, sends the confirmation and then loads the plate
 * afresh. The confirmation step is a free function that needs only a widget to open over, so it
 * does not depend on the card. An empty optional means that the user backed out or the asking
 * widget went away; failed requests travel as exceptions, which the card turns into its error
 * line.
 */
#include "application/app/trailers/driver_trailer_assignment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/line_icons.h"
#include "application/components/progress_ring.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Missing and null both give nothing, but an empty string that is present comes back as an empty
// text, not as nothing.
std::optional<QString> presentText(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return qText(jsonText(*value));
}

// The plate dialog of the card; answers the typed text, or nothing.
QCoro::Task<std::optional<QString>> askPlate(QWidget* over, KorvelanApi& api, QString current) {
    auto* dialog = new GuardedDialog(over->window());
    dialog->setObjectName(QStringLiteral("assignment-plate-dialog"));
    dialog->setWindowTitle(korvelan::tr("Matrícula del remolque"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("Matrícula del remolque"));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    SavedPlateField::Settings settings;
    settings.label = korvelan::tr("Matrícula del remolque");
    settings.kind = QStringLiteral("trailer");
    settings.inputName = QStringLiteral("assignment-plate-input");
    auto* field = new SavedPlateField(api, settings);
    field->setMinimumWidth(320);
    field->selectPlate(current);
    column->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(korvelan::tr("Cancelar"));
    cancel->setObjectName(QStringLiteral("assignment-plate-cancel"));
    auto* next = new QPushButton(korvelan::tr("Continuar"));
    next->setObjectName(QStringLiteral("assignment-plate-continue"));
    next->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(next);
    column->addLayout(actions);
    // Kept outside the dialog, so that the answer can be read after the dialog has closed without
    // touching its field.
    auto typed = std::make_shared<QString>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(next, &QPushButton::clicked, dialog, [dialog, field, typed] {
        *typed = field->text();
        dialog->accept();
    });
    // open returns at once, unlike exec, which would run a nested event loop; the coroutine waits
    // for the answer below instead.
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    // Returned exactly as typed, possibly empty; assignmentPlate tidies it later.
    co_return *typed;
}

}  // namespace

// Only the ends are trimmed: " r-12 34 " becomes "R-12 34", with the inner hyphen and space kept.
QString assignmentPlate(const QString& typed) { return typed.trimmed().toUpper(); }

// The lines flagged true, drawn in the error colour, tell that the trailer is now with someone or
// parked somewhere. The target line is always present; the others appear only when the preview
// carries their key.
QList<AssignmentLine> assignmentPreviewLines(const Json& preview, const QString& plate) {
    QList<AssignmentLine> lines;
    if (const auto source = presentText(preview, "source_name"))
        lines.append({korvelan::tr("Asignado actualmente a {0}.", {*source}), true});
    if (const auto parking = presentText(preview, "parking"))
        lines.append({korvelan::tr("Posicionado en {0}.", {*parking}), true});
    lines.append(
        {korvelan::tr("Se asignará a {0}.", {presentText(preview, "target_name").value_or(QString())}), false});
    // An exact comparison, so the plate must already have been through assignmentPlate. With
    // "1234ABC" on both sides there is no line, whereas "1234abc" would announce that the trailer
    // replaces itself.
    if (const auto previous = presentText(preview, "previous_plate"); previous && *previous != plate)
        lines.append({korvelan::tr("Sustituirá al remolque {0}.", {*previous}), false});
    if (readBool(preview, "remaining_delivery"))
        lines.append(
            {korvelan::tr("Se transferirán las descargas pendientes. El historial anterior se conservará."), false});
    return lines;
}

// The texts are taken by value because the coroutine outlives the call that starts it; the API
// object is a reference and must last until the end. Nothing is changed at the service before the
// second request, so cancelling needs no undoing.
QCoro::Task<std::optional<Json>> confirmTrailerAssignment(QWidget* over, KorvelanApi& api, QString memberId,
                                                          QString typed) {
    // The asking widget may be destroyed while the preview is being fetched, so it is held through
    // a guarded pointer and tested again after the wait.
    const QPointer<QWidget> asker(over);
    const QString plate = assignmentPlate(typed);
    const Json request{{"member_id", stdText(memberId)}, {"trailer_plate", stdText(plate)}};
    QCoro::Task<Json> previewing = api.post(QStringLiteral("/trailer-assignments/preview"), request);
    const Json preview = co_await std::move(previewing);
    // A user who has left the page should not get a dialog about it, so a hidden widget counts
    // like a destroyed one.
    if (!asker || !asker->isVisible()) co_return std::nullopt;

    auto* dialog = new GuardedDialog(asker->window());
    dialog->setObjectName(QStringLiteral("trailer-assignment-confirm"));
    dialog->setWindowTitle(korvelan::tr("Confirmar cambio de remolque"));
    auto* outer = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("Confirmar cambio de remolque"));
    title->setFont(theme::font(18, QFont::DemiBold));
    outer->addWidget(title);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* plateLabel = new QLabel(plate);
    plateLabel->setObjectName(QStringLiteral("trailer-assignment-plate"));
    plateLabel->setFont(theme::font(22, QFont::Bold));
    column->addWidget(plateLabel);
    for (const AssignmentLine& line : assignmentPreviewLines(preview, plate)) {
        auto* label = new QLabel(line.text);
        label->setObjectName(QStringLiteral("trailer-assignment-line"));
        label->setWordWrap(true);
        // Names and parkings come from the service; as plain text, a "<" in them is shown and not
        // read as markup.
        label->setTextFormat(Qt::PlainText);
        if (line.warning) label->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
        column->addWidget(label);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(korvelan::tr("Cancelar"));
    cancel->setObjectName(QStringLiteral("trailer-assignment-cancel"));
    auto* confirm = new QPushButton(korvelan::tr("Confirmar"));
    confirm->setObjectName(QStringLiteral("trailer-assignment-confirm-button"));
    confirm->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    outer->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog takes the height it asks for up to 480: a hint of 300 stays 300, while 620
    // becomes 480 and the lines scroll.
    dialog->resize(420, std::min(dialog->sizeHint().height(), 480));
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    // Starts from the previewed request, so the member and plate confirmed are exactly those the
    // user was shown.
    Json confirmation = request;
    // Sent back as received, so the service can refuse a changed situation.
    confirmation["expected_state"] =
        preview.is_object() && preview.contains("expected_state") ? preview.at("expected_state") : Json(nullptr);
    confirmation["confirmed"] = true;
    QCoro::Task<Json> confirming = api.post(QStringLiteral("/trailer-assignments/confirm"), confirmation);
    Json reply = co_await std::move(confirming);
    // A reply that is not an object becomes an empty one, so that a completed confirmation still
    // differs from a cancelled one, which returns nothing.
    co_return reply.is_object() ? reply : Json::object();
}

DriverTrailerAssignmentCard::DriverTrailerAssignmentCard(KorvelanApi& api, QString memberId, bool editable,
                                                         QWidget* parent)
    : QWidget(parent), _api(api), _memberId(std::move(memberId)), _editable(editable) {
    setObjectName(QStringLiteral("driver-trailer-assignment"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new TrailerIcon(22, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("driver-trailer-title"));
    title->setFont(theme::font(15, QFont::DemiBold));
    texts->addWidget(title);
    _plateLabel = new QLabel;
    _plateLabel->setObjectName(QStringLiteral("driver-trailer-plate"));
    _plateLabel->setFont(theme::font(14));
    _plateLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    texts->addWidget(_plateLabel);
    row->addLayout(texts, 1);
    _ring = new ProgressRing(this);
    _ring->setFixedSize(20, 20);
    row->addWidget(_ring);
    _action = new QToolButton(this);
    _action->setObjectName(QStringLiteral("driver-trailer-action"));
    _action->setAutoRaise(true);
    _action->setIconSize(QSize(20, 20));
    _action->setIcon(_editable ? pencilIcon() : refreshIcon());
    // The same button edits on an editable card and reloads on a read-only one; its icon and
    // tooltip follow the same flag.
    connect(_action, &QToolButton::clicked, this, [this] { launch(_editable ? edit() : load()); });
    row->addWidget(_action);
    column->addLayout(row);
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("driver-trailer-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    column->addWidget(_errorLabel);
    // The title label is captured because it is not a member; it belongs to the card through the
    // layout and lives as long as the card does. The refresh renews the "Sin remolque" text in the
    // current language.
    UiStrings::localized(this, [this, title] {
        title->setText(korvelan::tr("Matrícula del remolque"));
        _action->setToolTip(_editable ? korvelan::tr("Editar remolque") : korvelan::tr("Actualizar"));
        refresh();
    });
    launch(load());
}

// No plate and an empty plate both read "Sin remolque", which is therefore also what shows until
// the first load ends. The ring and the button take turns, so no edit can be started from the
// button while one is being confirmed.
void DriverTrailerAssignmentCard::refresh() {
    _plateLabel->setText(_plate && !_plate->isEmpty() ? WrapAnywhereLabel::capped(*_plate)
                                                      : korvelan::tr("Sin remolque"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _ring->setVisible(_busy);
    _action->setVisible(!_busy);
}

// A failed read keeps the last known plate and adds the error below it; a successful one clears
// the error. The loaded signal is emitted in both cases, so it means finished, not succeeded.
QCoro::Task<> DriverTrailerAssignmentCard::load() {
    try {
        QCoro::Task<Json> reading =
            _scope(_api.get(QStringLiteral("/members/") + pathSegment(_memberId) + "/trailer-assignment"));
        const Json reply = co_await std::move(reading);
        _plate = presentText(reply, "trailer_plate");
        _error.reset();
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    refresh();
    emit loaded();
}

QCoro::Task<> DriverTrailerAssignmentCard::edit() {
    if (_busy) co_return;
    // The dialog starts from the current plate, or from an empty text when there is none.
    QCoro::Task<std::optional<QString>> asking = _scope(askPlate(this, _api, _plate.value_or(QString())));
    const std::optional<QString> typed = co_await std::move(asking);
    if (!typed) co_return;
    // Set only once a plate has been entered, so cancelling the first dialog leaves the card
    // untouched. It then stays set through the preview, the confirmation and the reload.
    _busy = true;
    refresh();
    try {
        QCoro::Task<std::optional<Json>> confirming = _scope(confirmTrailerAssignment(this, _api, _memberId, *typed));
        const std::optional<Json> done = co_await std::move(confirming);
        // The plate is read again instead of being taken from the typed text, so the card shows
        // what the service now holds. If the user cancelled, the plate and any earlier error stay
        // as they are.
        if (done) {
            QCoro::Task<> reloading = load();
            co_await std::move(reloading);
        }
    } catch (const std::exception& error) {
        // Covers a failed preview or confirmation; load catches its own failures and sets the
        // error itself.
        _error = shownFailure(error);
    }
    // Reached after success, cancellation and a caught failure alike, so the button comes back
    // each time.
    _busy = false;
    refresh();
}

}  // namespace korvelan
