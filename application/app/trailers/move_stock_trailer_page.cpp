/*
 * Runs the form that moves a stock trailer, from reading the destinations to handing the reply
 * back to whoever opened the page. The state lives in a few members (destinations, chosen id,
 * error, loading and busy), and refresh() copies it into the widgets, so a change to them is
 * followed by a refresh. save() posts a preview, asks the user and posts the confirmation; one
 * particular refusal sends it to relocate() instead. Both routes end in finish(), which reports
 * the reply before closing the page. _busy locks the inputs across these waits.
 */
#include "application/app/trailers/move_stock_trailer_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/form_fields.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// A missing or non-boolean `requires_dock` counts as false, so the string "true" does not make the
// dock obligatory.
bool dockRequired(const Json& choice) {
    const auto found = choice.find("requires_dock");
    return found != choice.end() && found->is_boolean() && found->get<bool>();
}

// Answers the error's detail only when it is an object whose `code` equals `code`, otherwise null.
// The caller copies the detail inside its catch block, since the exception does not outlive it.
const Json* refusalDetail(const KorvelanApiException& error, const char* code) {
    const auto& detail = error.detail();
    if (!detail || !detail->is_object() || text(*detail, "code") != QLatin1String(code)) return nullptr;
    return &*detail;
}

}  // namespace

MoveStockTrailerPage::MoveStockTrailerPage(KorvelanApi& api, Navigator* navigator, MoveStockTrailerArgs args,
                                           std::function<void(const Json&)> onMoved, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _args(std::move(args)),
      _onMoved(std::move(onMoved)),
      _chosenId(_args.initialChoiceId) {
    theme::setUpPage(this, QStringLiteral("move-stock-trailer-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("move-stock"));
    _title = titleBar.title;
    outer->addWidget(titleBar.bar);

    _plate = new QLabel(text(_args.trailer, "trailer_plate"));
    _plate->setObjectName(QStringLiteral("move-stock-plate"));
    _plate->setTextFormat(Qt::PlainText);
    _plate->setFont(theme::font(24, QFont::Bold));
    // The callbacks below hold the page weakly, so a late call after its destruction does nothing.
    QPointer<MoveStockTrailerPage> self(this);
    _picker = new StorageLocationPicker({}, _chosenId, true, true, [self](const StorageChoice& choice) {
        if (self) self->choose(choice);
    });
    // A given initial dock wins even when it is an empty string; the trailer's own dock is used
    // only when none was given.
    _dock = new QLineEdit(_args.initialDock.value_or(text(_args.trailer, "dock")));
    _dock->setObjectName(QStringLiteral("move-stock-dock"));
    _dock->setFont(theme::font(15));
    _dock->setMaxLength(kDockLimit);
    _dockCaption = fieldCaption(_dock, QStringLiteral("move-stock-dock-caption"));
    _dockRow = captionedField(_dockCaption, _dock);
    _reason = new QPlainTextEdit;
    _reason->setObjectName(QStringLiteral("move-stock-reason"));
    _reason->setFont(theme::font(15));
    // Tab moves to the next field instead of writing a tab into the reason.
    _reason->setTabChangesFocus(true);
    _reason->setMinimumHeight(linesHeight(_reason, 2));
    _reason->setMaximumHeight(linesHeight(_reason, 4));
    limitPlainText(_reason, kReasonLimit);
    _reasonCaption = fieldCaption(_reason, QStringLiteral("move-stock-reason-caption"));
    _unhitched = new QCheckBox;
    _unhitched->setObjectName(QStringLiteral("move-stock-unhitched"));
    _unhitched->setFont(theme::font(14));
    _unhitchedText = new QLabel;
    _unhitchedText->setObjectName(QStringLiteral("move-stock-unhitched-text"));
    _unhitchedText->setFont(theme::font(14));
    _errorLabel = formErrorLine(QStringLiteral("move-stock-error"));
    _button = new GradientButton(QString(), [self] {
        if (self) launch(self->save());
    });
    _button->setObjectName(QStringLiteral("move-stock-save"));
    _button->setButtonIcon(fileMoveIcon(theme::kOnAccent));
    auto* form = new FormColumn({_plate, _picker, _dockRow, captionedField(_reasonCaption, _reason),
                                 wrappedCheckRow(_unhitched, _unhitchedText), _errorLabel, _button},
                                CrossAxisAlignment::Stretch);
    outer->addWidget(new FormLayout({new SoftCard(form)}, QMargins(16, 12, 16, 24)), 1);

    // Registered after the widgets exist, because the callback writes to them and refresh()
    // touches nearly all of them. The button's label is set in refresh(), as it depends on _busy.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Mover remolque"));
        _dockCaption->setText(korvelan::tr("Muelle (obligatorio)"));
        _reasonCaption->setText(korvelan::tr("Motivo de la corrección"));
        _unhitchedText->setText(korvelan::tr("Confirmo que el remolque ya está desenganchado en esta ubicación."));
        refresh();
    });
    launch(load());
}

// Looks the chosen id up in the loaded list, so an initial id yields nothing until load() has
// filled it, and an id the list does not contain yields nothing at all. The answer is a copy,
// which save() can keep across its waits.
std::optional<Json> MoveStockTrailerPage::target() const {
    if (!_chosenId) return std::nullopt;
    for (const Json& choice : _destinations) {
        if (text(choice, "choice_id") == *_chosenId) return choice;
    }
    return std::nullopt;
}

void MoveStockTrailerPage::choose(const Json& choice) {
    _chosenId = text(choice, "choice_id");
    // The dock typed so far belonged to the previous place. This also drops an initial dock as
    // soon as the user picks a destination.
    _dock->clear();
    _error.reset();
    refresh();
}

// Builds the request from the current form. A missing plate, or no destination, is sent as JSON
// null.
Json MoveStockTrailerPage::previewBody() const {
    const std::optional<Json> chosen = target();
    Json body = Json::object();
    body["trailer_plate"] = _args.trailer.value("trailer_plate", Json());
    body["destination_pin_id"] = chosen ? chosen->value("pin_id", Json()) : Json();
    // The dock is trimmed, so " 4B " goes out as "4B". For a destination that needs none the key
    // is left out, even if the hidden field still holds text.
    if (chosen && dockRequired(*chosen)) body["dock"] = _dock->text().trimmed().toStdString();
    return body;
}

void MoveStockTrailerPage::refresh() {
    const std::optional<Json> chosen = target();
    _picker->setChoices(_destinations);
    // An id without a matching destination shows as no selection, but _chosenId keeps it, so it
    // takes effect once the list contains it.
    _picker->setSelectedId(chosen ? _chosenId : std::nullopt);
    _picker->setState(!_busy, _loading);
    _dockRow->setVisible(chosen && dockRequired(*chosen));
    _dock->setEnabled(!_busy);
    _reason->setEnabled(!_busy);
    _unhitched->setEnabled(!_busy);
    _unhitchedText->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _button->setLabel(_busy ? korvelan::tr("Guardando…") : korvelan::tr("Mover remolque"));
    // A failed load leaves no destinations and therefore no target, so the button stays disabled
    // after loading ends.
    _button->setEnabled(!_busy && !_loading && chosen.has_value());
}

QCoro::Task<> MoveStockTrailerPage::load() {
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/trailer-stock-moves/destinations")));
        const Json reply = co_await std::move(reading);
        _destinations.clear();
        for (const Json& choice : reply) {
            // Entries that are not objects are skipped, since the lookups by key elsewhere expect
            // objects.
            if (choice.is_object()) _destinations.push_back(choice);
        }
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Reached after success and failure alike, so the picker does not stay in its loading state.
    _loading = false;
    refresh();
}

// The callback must come first: openMoveStockTrailer reads the reply once the page has gone, and a
// reply stored later would be taken for going back.
void MoveStockTrailerPage::finish(const Json& reply) {
    if (_onMoved) _onMoved(reply);
    closePushedPage(this, _navigator);
}

QCoro::Task<> MoveStockTrailerPage::save() {
    const std::optional<Json> chosen = target();
    // Guards against a second click while a move is running, and against a call before a
    // destination is known.
    if (_busy || !chosen) co_return;
    const QString reason = _reason->toPlainText().trimmed();
    // The length is taken after trimming, so " ab " counts as 2 and is refused while "abc" passes.
    if (reason.size() < 3 || !_unhitched->isChecked()) {
        _error = korvelan::tr("Selecciona el parking de destino y confirma que el remolque ya está allí.");
        refresh();
        co_return;
    }
    if (dockRequired(*chosen) && _dock->text().trimmed().isEmpty()) {
        _error = korvelan::tr("Indica el muelle para dejar el remolque en esta empresa.");
        refresh();
        co_return;
    }
    // Taken before the first wait and reused for the confirmation, so both requests name the same
    // plate, destination and dock.
    const Json preview = previewBody();
    // Set before the first request and shown by refresh(), which disables the fields; the dock and
    // reason read later are therefore still the ones checked above.
    _busy = true;
    _error.reset();
    refresh();
    QPointer<MoveStockTrailerPage> self(this);
    std::optional<Json> incident;
    try {
        QCoro::Task<Json> previewing = _scope(_api.post(QStringLiteral("/trailer-stock-moves/preview"), preview));
        const Json seen = co_await std::move(previewing);
        QString question =
            korvelan::tr("El remolque está en {0}. ¿Confirmas moverlo a {1} conservando su estado de carga?",
                         {text(seen, "parking_name"), storageChoiceTitle(*chosen)});
        if (dockRequired(*chosen))
            question += QLatin1Char('\n') + korvelan::tr("Muelle {0}", {_dock->text().trimmed()});
        // The question gains a line for the dock, if one is needed, and a last line with the
        // reason, so the user sees the values about to be sent.
        question += QLatin1Char('\n') + reason;
        QCoro::Task<bool> asking = askYesNo(this, korvelan::tr("Mover remolque"), question, korvelan::tr("Cancelar"),
                                            korvelan::tr("Confirmar"), QStringLiteral("move-stock-confirmation"));
        const bool yes = co_await std::move(asking);
        // The question is awaited outside _scope, so the page may have been destroyed meanwhile.
        // No member may be touched before this check.
        if (!self) co_return;
        if (yes) {
            // The confirmation is the preview's body plus three keys. `expected_state` is passed
            // on exactly as the preview answered it, or as null when it was absent. Answering no
            // skips all this and falls through to the unlock at the end, with nothing confirmed.
            Json confirm = preview;
            confirm["expected_state"] = seen.value("expected_state", Json());
            confirm["confirmed"] = true;
            confirm["reason"] = reason.toStdString();
            QCoro::Task<Json> confirming = _scope(_api.post(QStringLiteral("/trailer-stock-moves/confirm"), confirm));
            const Json reply = co_await std::move(confirming);
            _busy = false;
            finish(reply);
            // finish() may have closed the page, so nothing may follow it here.
            co_return;
        }
    } catch (const KorvelanApiException& error) {
        // Only noted here, because C++ allows no co_await inside a catch handler; the relocation
        // starts after the try block. The refusal may come from the preview or from the
        // confirmation.
        if (const Json* detail = refusalDetail(error, "trailer_move_incident_required")) incident = *detail;
        _error = shownFailure(error);
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    if (!self) co_return;
    if (incident) {
        // The refusal's text stays only when no incident can take the move over.
        const QString refusal = _error.value_or(QString());
        _error.reset();
        // _busy is still true at this point, so the form stays locked while relocate() works.
        QCoro::Task<> relocating = relocate(std::move(*incident), refusal);
        co_await std::move(relocating);
        co_return;
    }
    _busy = false;
    refresh();
}

// Finds the incident in three steps: the refusal's own `incident_id`, else a new incident opened
// for its `trip_id`, else none, in which case the refusal's text is shown and the form unlocked.
// With an incident it opens the relocation page and waits for its outcome.
QCoro::Task<> MoveStockTrailerPage::relocate(Json detail, QString refusal) {
    QPointer<MoveStockTrailerPage> self(this);
    std::optional<QString> incidentId;
    if (has(detail, "incident_id")) incidentId = text(detail, "incident_id");
    if (!incidentId && has(detail, "trip_id")) {
        try {
            QCoro::Task<Json> opening = _scope(_api.post(
                QStringLiteral("/incidents"), Json{{"trip_id", detail["trip_id"]},
                                                   {"kind", "gps"},
                                                   {"details", _reason->toPlainText().trimmed().toStdString()}}));
            const Json incident = co_await std::move(opening);
            if (has(incident, "id")) incidentId = text(incident, "id");
        } catch (const std::exception& error) {
            // A failure to open the incident shows its own message instead of the refusal, and the
            // user can save again.
            _error = shownFailure(error);
            _busy = false;
            refresh();
            co_return;
        }
    }
    // Also covers a reply to the opening that carries no `id`.
    if (!incidentId) {
        _error = refusal;
        _busy = false;
        refresh();
        co_return;
    }
    if (!_navigator) co_return;
    MoveTrailerArgs args;
    args.incidentId = *incidentId;
    // The place and dock already entered travel along to the relocation.
    args.initialChoiceId = _chosenId;
    args.initialDock = _dock->text().trimmed();
    QCoro::Task<std::optional<Json>> moving = openMoveTrailer(*_navigator, _api, std::move(args));
    const std::optional<Json> moved = co_await std::move(moving);
    // This wait too is outside _scope and can outlast the page.
    if (!self) co_return;
    _busy = false;
    // A relocation that went through counts as this page's own move, with its reply. Without one
    // the form unlocks with no error, as save() cleared it beforehand.
    if (moved) {
        finish(*moved);
        co_return;
    }
    refresh();
}

QCoro::Task<std::optional<Json>> openMoveStockTrailer(Navigator& navigator, KorvelanApi& api,
                                                      MoveStockTrailerArgs args) {
    // Shared between this coroutine and the page's callback, so the callback still has somewhere
    // to write if the coroutine is destroyed before the page.
    auto result = std::make_shared<std::optional<Json>>();
    auto* page =
        new MoveStockTrailerPage(api, &navigator, std::move(args), [result](const Json& reply) { *result = reply; });
    navigator.push(page);
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    // Still empty unless finish() ran.
    co_return *result;
}

}  // namespace korvelan
