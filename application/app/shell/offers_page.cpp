/*
 * Draws the page of extra work offers and carries out what its buttons ask for. Accepting, giving
 * back and repricing each send a request and then reload the offers through the shell state, while
 * publishing leaves the sending to its own form. The page holds copies of what it last drew and
 * rebuilds its cards when the state or the running requests differ from them. Work that outlasts a
 * click runs in coroutines, which look again at whether the shell is shown before they report an
 * error or change section, because it may have gone while they waited.
 */
#include "application/app/shell/offers_page.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/documents/contractor_documents.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/shell_support.h"
#include "application/app/trips/extra_work_labels.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/page_waits.h"
#include "application/components/same_ui_data.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

QString idOf(const Json& offer) { return qText(readId(offer, "id")); }

// Text that Qt cannot read as an ISO date gives none, so callers leave the line or button out. A
// time with an offset is turned into the member's zone: 2025-03-03T07:30:00Z becomes 08:30 in
// Madrid. A time without an offset is already taken as local and stays as it is.
std::optional<QDateTime> moment(const Json& offer, std::string_view key) {
    const QDateTime parsed = QDateTime::fromString(qText(readText(offer, key)), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
}

// "Lunes, 3 de marzo de 2025 · 08:30" in the UI locale.
std::optional<QString> dateLine(const Json& offer) {
    const std::optional<QDateTime> when = moment(offer, "scheduled_at");
    if (!when) return std::nullopt;
    const QLocale locale(UiStrings::currentLanguage());
    // Only the date follows the language; the clock is a fixed 24-hour pattern, so half past eight
    // in the evening reads 20:30 in every language.
    return locale.toString(when->date(), QLocale::LongFormat) + QStringLiteral(" · ") +
           when->time().toString(QStringLiteral("HH:mm"));
}

// The text of the cards and of the price dialog goes through here, so font and colour are set in
// one place. The colour reaches the style sheet as #rrggbb, which drops any transparency it had.
QLabel* line(const QString& text, QWidget* parent, qreal size = 14, QFont::Weight weight = QFont::Normal,
             const QColor& colour = theme::kInk) {
    auto* label = new WrapAnywhereLabel(text, parent);
    label->setFont(theme::font(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

}  // namespace

ShellOffers::ShellOffers(AuthenticatedShellState& state, Navigator* navigator, QWidget* host,
                         std::function<void(const QString&)> showError, QObject* parent)
    : QObject(parent), _state(state), _navigator(navigator), _host(host), _showError(std::move(showError)) {}

// Zero is a valid price and passes; only negative amounts and text that the planner's reader
// refuses give none. The save button and the error note both decide by this result, so they cannot
// disagree.
std::optional<std::int64_t> ShellOffers::readPriceCents(const QString& typed) {
    const std::optional<std::int64_t> cents = planner::priceCents(typed);
    if (!cents || *cents < 0) return std::nullopt;
    return cents;
}

// The field is found by its object name, which must stay the one that buildPriceDialog gives it.
// Once the dialog is deleted the guarded pointer is null and so is the result.
QLineEdit* ShellOffers::priceInput() const {
    return _priceDialog ? _priceDialog->findChild<QLineEdit*>(QStringLiteral("offer-price-input")) : nullptr;
}

QCoro::Task<> ShellOffers::accept(Json offer) { return run(std::move(offer), QStringLiteral("accept"), true); }

QCoro::Task<> ShellOffers::giveBack(Json offer) { return run(std::move(offer), QStringLiteral("return"), false); }

// The shared course of accepting and giving back, which differ in the last part of the path and in
// whether a contractor is taken to the profile afterwards. The offer comes by value because the
// card it was drawn from may be rebuilt while the request runs.
QCoro::Task<> ShellOffers::run(Json offer, QString action, bool toProfile) {
    const QString id = idOf(offer);
    // A second click while the request runs does nothing.
    if (_inProgress.contains(id)) co_return;
    // The id goes in before the signal, so the rebuild that the signal causes already finds it and
    // draws the button with its running label.
    _inProgress.insert(id);
    emit changed();
    try {
        QCoro::Task<Json> writing =
            _scope(_state.api().post(QStringLiteral("/offers/") + pathSegment(id) + QLatin1Char('/') + action));
        co_await std::move(writing);
        // The id stays in the set during both reloads, so the button keeps its running label until
        // they have ended and does not offer the action again on old data.
        QCoro::Task<> loading = _scope(_state.loadOffers(false));
        co_await std::move(loading);
        QCoro::Task<> refreshing = _scope(_state.refresh());
        co_await std::move(refreshing);
        // Reached only when the request and both reloads succeeded; an exception from any of them
        // skips the change of section.
        if (toProfile && _state.contractor() && _state.shown()) _state.goSection(shell_section::kProfile);
    } catch (const std::exception& error) {
        if (_state.shown()) _showError(shellErrorText(error));
    }
    // Runs after success and after a caught error alike, since otherwise the offer could not be
    // clicked again. The removal comes before the signal so that the page draws the normal label.
    _inProgress.remove(id);
    if (_state.shown()) emit changed();
}

// Builds the dialog without showing it; changeOfferPrice opens it. It deletes itself on closing,
// so whatever outlives it has to hold it through a QPointer.
QDialog* ShellOffers::buildPriceDialog(const Json& offer) {
    const QString id = idOf(offer);
    auto* dialog = new QDialog(_host ? _host->window() : nullptr);
    dialog->setObjectName(QStringLiteral("offer-price-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Editar precio"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(line(korvelan::tr("Editar precio"), dialog, 18, QFont::DemiBold));
    auto* caption = line(korvelan::tr("Precio (€)"), dialog, 13, QFont::Normal, theme::kFieldLabel);
    column->addWidget(caption);
    // A price that does not read is not offered as 0 to be saved.
    const std::optional<std::int64_t> current = records::readCents(offer, "price_cents");
    // With no readable price the field starts empty, and saving it untouched is refused like any
    // other unreadable text.
    auto* input = new QLineEdit(current ? records::euroText(*current) : QString(), dialog);
    input->setObjectName(QStringLiteral("offer-price-input"));
    input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    caption->setBuddy(input);
    column->addWidget(input);
    // A price that does not read is said at the field; the note keeps its
    // room while hidden so that the buttons never move under the pointer.
    auto* note = new FieldNote(korvelan::tr("Introduce un precio válido."), FieldNote::Kind::Error, dialog);
    note->setObjectName(QStringLiteral("offer-price-error"));
    QSizePolicy notePolicy = note->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    note->setSizePolicy(notePolicy);
    note->hide();
    column->addWidget(note);
    // Typing can only take the note away, never bring it up: the error appears on a click on save
    // and goes as soon as the text reads as a price. A half-typed amount is therefore not marked
    // as wrong.
    connect(input, &QLineEdit::textEdited, note, [note](const QString& typed) {
        if (!note->isHidden() && readPriceCents(typed)) note->hide();
    });
    // The box's own accepted signal is left unconnected on purpose of the flow below: a click on
    // save starts the request, and the dialog closes only once the service has taken the price.
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(korvelan::tr("Cancelar"), QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(korvelan::tr("Guardar precio"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("offer-price-cancel"));
    save->setObjectName(QStringLiteral("offer-price-save"));
    save->setDefault(true);
    column->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The flag is shared by the click handler and the coroutine, because the dialog and its
    // handler may be deleted while the request still runs and the coroutine writes the flag at its
    // end.
    auto saving = std::make_shared<bool>(false);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, input, note, id, saving] {
        const std::optional<std::int64_t> cents = readPriceCents(input->text());
        // An unreadable or negative price is not sent; the dialog stays open.
        note->setVisible(!cents);
        // The note is updated before this test, so it is right even while a save is running. A
        // second click during that save sends nothing.
        if (!cents || *saving) return;
        *saving = true;
        launch(savePrice(QPointer<QDialog>(dialog), id, *cents, saving));
    });
    input->setFocus();
    // With the whole text selected, the first key typed replaces the old price.
    input->selectAll();
    return dialog;
}

// Sends the price in whole cents, so 12.50 € goes out as 1250. If the member cancels in the
// meantime the request is not called back: the guarded pointer is null, the closing is skipped and
// the offers are still reloaded.
QCoro::Task<> ShellOffers::savePrice(QPointer<QDialog> dialog, QString id, std::int64_t cents,
                                     std::shared_ptr<bool> saving) {
    try {
        QCoro::Task<Json> sending = _scope(_state.api().patch(
            QStringLiteral("/offers/") + pathSegment(id) + QStringLiteral("/price"), Json{{"price_cents", cents}}));
        co_await std::move(sending);
        // Closing comes before the reload, so a reload that fails shows its error without leaving
        // a dialog open for a price that is already saved.
        if (dialog) dialog->accept();
        QCoro::Task<> loading = _scope(_state.loadOffers(false));
        co_await std::move(loading);
    } catch (const std::exception& error) {
        // The dialog stays open with what was typed.
        if (_state.shown()) _showError(shellErrorText(error));
    }
    *saving = false;
}

// One price dialog at a time: while one exists, a further call ends at once. The pointer clears
// itself when the dialog is deleted, which lets the next call through.
QCoro::Task<> ShellOffers::changeOfferPrice(Json offer) {
    if (_priceDialog) co_return;
    QDialog* dialog = buildPriceDialog(offer);
    _priceDialog = dialog;
    if (_navigator) _navigator->pushOverlay(dialog);
    dialog->open();
    // QDialog::open returns immediately, so the task waits here for the dialog to finish. Saving
    // runs in a task of its own and is not awaited.
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    co_await std::move(closing);
}

QCoro::Task<> ShellOffers::publishOffer() {
    if (!_navigator) co_return;
    auto* form = new ExtraOfferForm(_state.api(), _navigator);
    // The form reports publishing through a signal and the flag is read after it has closed, so a
    // form closed without publishing reloads nothing. The lambda shares ownership of the flag and
    // does not depend on this coroutine's frame.
    auto created = std::make_shared<bool>(false);
    connect(form, &ExtraOfferForm::published, this, [created](const Json&) { *created = true; });
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, form));
    co_await std::move(closing);
    if (!*created || !_state.shown()) co_return;
    QCoro::Task<> loading = _scope(_state.loadOffers(false));
    co_await std::move(loading);
    QCoro::Task<> refreshing = _scope(_state.refresh());
    co_await std::move(refreshing);
}

// Waits until the documents page is closed and then refreshes the shell, so that changes made
// there can show. Without a navigator there is nowhere to open the page and nothing happens.
QCoro::Task<> ShellOffers::openCarrierDocuments(QString memberId, QString name) {
    if (!_navigator) co_return;
    ContractorDocumentsArgs args;
    // Traffic reviews the member's documents; a contractor sees their own.
    if (_state.traffic()) args.memberUnderReview = memberId;
    args.fullName = name;
    QPointer<QWidget> page = openContractorDocuments(*_navigator, _state.api(), std::move(args));
    QCoro::Task<> closing = _scope(untilClosed(page));
    co_await std::move(closing);
    if (_state.shown()) {
        QCoro::Task<> refreshing = _scope(_state.refresh());
        co_await std::move(refreshing);
    }
}

// --- The page ---------------------------------------------------------------

OffersPage::OffersPage(AuthenticatedShellState& state, ShellOffers& offers, QWidget* parent)
    : QWidget(parent), _state(state), _offers(offers) {
    setObjectName(QStringLiteral("offers-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("offers-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("offers-body"));
    _list = new QVBoxLayout(body);
    _list->setContentsMargins(16, 16, 16, 16);
    _list->setSpacing(12);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    // Both sources lead to the same comparison: the state for the lists, ShellOffers for the
    // running requests. A signal that changes neither costs no rebuild.
    connect(&_state, &AuthenticatedShellState::changed, this, [this] { rebuild(false); });
    connect(&_offers, &ShellOffers::changed, this, [this] { rebuild(false); });
    // Forced, because a new language changes the texts while the compared data stays equal.
    UiStrings::localized(this, [this] { rebuild(true); });
}

// Skips the work when both lists and the set of running ids equal what is on screen, which also
// leaves the existing widgets alone. Anything further that a card is drawn from has to join this
// test, or its change will not appear until something else triggers a build.
void OffersPage::rebuild(bool force) {
    if (!force && _content && sameUiData(_shownOffers, _state.offers()) && sameUiData(_shownMine, _state.myOffers()) &&
        _shownInProgress == _offers.inProgress()) {
        return;
    }
    _shownOffers = _state.offers();
    _shownMine = _state.myOffers();
    _shownInProgress = _offers.inProgress();
    ++_builds;

    // The old cards must not be deleted on the spot. A click on accept emits the change signal
    // before its request is awaited, so this can run inside the click handler of a button that
    // belongs to the old content.
    if (_content) {
        _list->removeWidget(_content);
        _content->deleteLater();
    }
    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const bool carrier = _state.contractor();
    const bool traffic = _state.traffic();

    auto* title =
        line(carrier ? korvelan::tr("Viajes para autónomos") : KorvelanI18n::get(QStringLiteral("extra_trips")),
             _content, 22, QFont::Bold);
    title->setObjectName(QStringLiteral("page-title"));
    column->addWidget(title);
    if (carrier) {
        column->addWidget(
            line(korvelan::tr(
                     "Ofertas disponibles para los autónomos de tu empresa. Al aceptar, el viaje pasa a tu perfil."),
                 _content, 14, QFont::Normal, theme::kInkMuted));
    }
    if (traffic) {
        auto* publish = new GradientButton(
            korvelan::tr("Publicar viaje extra"), [this] { launch(_offers.publishOffer()); }, {}, true, _content);
        publish->setObjectName(QStringLiteral("publish-offer"));
        column->addWidget(publish);
    }
    for (const Json& offer : _shownOffers) {
        if (offer.is_object()) column->addWidget(offerCard(offer));
    }
    // Accepted work is for those who drive it, so traffic gets no such part, and an empty list
    // gets no heading.
    if (!traffic && _shownMine.is_array() && !_shownMine.empty()) {
        auto* heading = line(korvelan::tr("Viajes aceptados"), _content, 17, QFont::DemiBold);
        heading->setObjectName(QStringLiteral("accepted-heading"));
        column->addWidget(heading);
        for (const Json& offer : _shownMine) {
            if (offer.is_object()) column->addWidget(acceptedCard(offer));
        }
    }
    // A value that is not a list counts as empty, so the page says there are no offers and is not
    // left blank.
    if (!_shownOffers.is_array() || _shownOffers.empty()) {
        auto* empty = new SoftCard(line(korvelan::tr("No hay ofertas disponibles ahora."), nullptr), _content);
        empty->setObjectName(QStringLiteral("offers-empty"));
        column->addWidget(empty);
    }
    auto* reload = new TextButton(14, QFont::DemiBold, _content);
    reload->setObjectName(QStringLiteral("offers-reload"));
    reload->setLabel(korvelan::tr("Actualizar ofertas"));
    connect(reload, &QPushButton::clicked, this, [this] { launch(_state.loadOffers(false)); });
    column->addWidget(reload, 0, Qt::AlignHCenter);
    // The stretch takes the spare height, which keeps the cards at the top when they do not fill
    // the page.
    column->addStretch(1);
    // The filled widget goes into the layout last, which moves it from the page to the scrolled
    // body.
    _list->addWidget(_content);
}

// Builds one available offer. Lines whose value may be missing are left out when it is, whereas
// the price line is always there. Traffic gets the button for the price, everybody else the one
// for accepting or the reason why there is none.
QWidget* OffersPage::offerCard(const Json& offer) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QString role = _state.role();
    column->addWidget(line(extraRouteLabel(offer), inner, 16, QFont::DemiBold));
    if (const auto cargo = extraCargoLabel(offer)) column->addWidget(line(*cargo, inner));
    if (const auto delivery = extraDeliveryLabel(offer)) column->addWidget(line(*delivery, inner));
    if (const auto date = dateLine(offer)) column->addWidget(line(*date, inner, 14, QFont::Normal, theme::kInkMuted));
    if (role != QLatin1String("contractor")) {
        column->addWidget(line(extraDescription(offer), inner, 14, QFont::DemiBold));
        column->addWidget(line(extraHours(offer), inner));
    }
    const QString description = qText(readText(offer, "description"));
    if (!description.isEmpty()) column->addWidget(line(description, inner, 14, QFont::Normal, theme::kInkMuted));
    const std::optional<std::int64_t> cents = records::readCents(offer, "price_cents");
    auto* price = line(records::dashWithoutUnit(korvelan::tr("Precio total: {0} €", {records::priceText(cents)})),
                       inner, 20, QFont::Bold);
    price->setObjectName(QStringLiteral("offer-price"));
    column->addWidget(price);
    // Distance belongs to offers without a work type; a missing member and a null are treated
    // alike, and any other value drops both kilometre lines.
    const Json* workType = jsonMember(offer, "work_type");
    if (!workType || workType->is_null()) {
        // Kilometres are read on their digits, as the price is: one that
        // does not read is pending, and divides nothing.
        const std::optional<planner::Decimal> distance = planner::serviceDecimal(jsonMember(offer, "distance_km"));
        column->addWidget(line(
            korvelan::tr("Distancia: {0} km", {distance ? planner::decimalText(*distance) : korvelan::tr("Pendiente")}),
            inner));
        // Needs a readable price and a readable distance: 45000 cents over 300 km comes to 1.5 €
        // per km. The helper can also give none, and then the line is left out.
        const std::optional<QString> perKm = cents && distance ? planner::euroPerKm(*cents, *distance) : std::nullopt;
        if (perKm) column->addWidget(line(korvelan::tr("€/km: {0}", {*perKm}), inner));
    }

    const QString id = idOf(offer);
    if (_state.traffic()) {
        auto* edit = new TextButton(14, QFont::DemiBold, inner);
        edit->setObjectName(QStringLiteral("offer-edit-price-") + id);
        edit->setLabel(korvelan::tr("Editar precio"));
        // The handler keeps its own copy of the offer, since the reference points into the page's
        // list, which the next rebuild replaces.
        connect(edit, &QPushButton::clicked, this, [this, offer] { launch(_offers.changeOfferPrice(offer)); });
        column->addWidget(edit, 0, Qt::AlignLeft);
    } else {
        const Json* canAccept = jsonMember(offer, "can_accept");
        // Only an explicit false withholds the button. When the member is missing or is not a
        // boolean the offer stays acceptable, and the service has the last word.
        if (canAccept && canAccept->is_boolean() && !canAccept->get<bool>()) {
            column->addWidget(line(korvelan::tr("Contacta con tráfico para habilitar la aceptación de viajes."), inner,
                                   14, QFont::Normal, theme::kBlueGrey));
        } else {
            // A running request changes just the label. The button keeps its handler, and a second
            // click ends at the check in ShellOffers::run.
            const bool running = _shownInProgress.contains(id);
            const QString label =
                running ? korvelan::tr("Aceptando…")
                        : (_state.contractor() ? korvelan::tr("Aceptar viaje") : korvelan::tr("Aceptar extra"));
            auto* accept = new GradientButton(
                label, [this, offer] { launch(_offers.accept(offer)); }, {}, true, inner);
            accept->setObjectName(QStringLiteral("offer-accept-") + id);
            column->addWidget(accept);
        }
    }
    auto* card = new SoftCard(inner);
    card->setObjectName(QStringLiteral("offer-") + id);
    return card;
}

// Builds one accepted offer with the agreed price on top. A contractor gets route, date, reference
// and a way to the profile; others get the same labels as on the offer card.
QWidget* OffersPage::acceptedCard(const Json& offer) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(line(
        records::dashWithoutUnit(korvelan::tr("Precio acordado: {0} €", {records::priceText(offer, "price_cents")})),
        inner, 17, QFont::Bold));
    if (_state.contractor()) {
        column->addWidget(
            line(qText(readText(offer, "origin")) + QStringLiteral(" → ") + qText(readText(offer, "destination")),
                 inner, 15, QFont::DemiBold));
        if (const auto date = dateLine(offer))
            column->addWidget(line(*date, inner, 14, QFont::Normal, theme::kInkMuted));
        column->addWidget(line(korvelan::tr("Referencia · {0}", {qText(readText(offer, "reference"))}), inner));
        auto* toProfile = new TextButton(14, QFont::DemiBold, inner);
        toProfile->setObjectName(QStringLiteral("offer-to-profile"));
        toProfile->setLabel(korvelan::tr("Ver en mi perfil"));
        connect(toProfile, &QPushButton::clicked, this, [this] { _state.goSection(shell_section::kProfile); });
        column->addWidget(toProfile, 0, Qt::AlignLeft);
    } else {
        column->addWidget(line(extraRouteLabel(offer), inner, 15, QFont::DemiBold));
        if (const auto cargo = extraCargoLabel(offer)) column->addWidget(line(*cargo, inner));
        if (const auto delivery = extraDeliveryLabel(offer)) column->addWidget(line(*delivery, inner));
    }
    // The window is the service's; the page only hides the button once it
    // has passed, at a rebuild.
    const Json* canReturn = jsonMember(offer, "can_return");
    const bool refused = canReturn && canReturn->is_boolean() && !canReturn->get<bool>();
    const std::optional<QDateTime> until = moment(offer, "return_before");
    const QString id = idOf(offer);
    // The button needs a readable deadline still ahead on this device's clock and no explicit
    // refusal. With a deadline of 10:05, a build at 10:04 shows it and one at 10:05 sharp does
    // not; without a deadline it never shows.
    if (!refused && until && *until > QDateTime::currentDateTime()) {
        column->addWidget(line(korvelan::tr("Puedes devolverlo durante los primeros 5 minutos."), inner, 13,
                               QFont::Normal, theme::kInkMuted));
        const bool running = _shownInProgress.contains(id);
        auto* giveBack = new GradientButton(
            running ? korvelan::tr("Devolviendo…") : korvelan::tr("Devolver viaje (5 min)"),
            [this, offer] { launch(_offers.giveBack(offer)); }, {}, true, inner);
        giveBack->setObjectName(QStringLiteral("offer-return-") + id);
        column->addWidget(giveBack);
    }
    auto* card = new SoftCard(inner);
    card->setObjectName(QStringLiteral("accepted-") + id);
    return card;
}

}  // namespace korvelan
