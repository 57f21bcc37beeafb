/*
 * Shows the trailer deposit of a trip and, for a driver, the buttons that move it along: start,
 * store, cancel and collect. The record on show is the latest one obtained by the card itself, if
 * it holds one, and otherwise the one inside the trip. State changes end in rebuild(), which
 * throws the content away and builds it anew from the members. The three confirmed steps share
 * action(), which asks, posts, shows the reply and then lets the host reload, while start() opens
 * a page and waits until it is gone.
 */
#include "application/app/trailers/trailer_deposit_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/deposit_start_page.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/stop_address_link.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// The deposit of a trip as the comparison of two inputs sees it.
struct DepositIdentity {
    std::optional<std::string> id;
    std::optional<std::string> state;
    bool operator==(const DepositIdentity&) const = default;
};

// A trip without a deposit object gives an empty identity, and a missing id or state stays empty
// too, so two trips without a deposit compare as equal. Other changes in the record, such as a new
// reason, do not alter the identity.
DepositIdentity identityOf(const Json& trip) {
    const Json* deposit = jsonMember(trip, "deposit");
    if (!deposit || !deposit->is_object()) return {};
    DepositIdentity identity;
    if (has(*deposit, "id")) identity.id = text(*deposit, "id").toStdString();
    if (has(*deposit, "state")) identity.state = text(*deposit, "state").toStdString();
    return identity;
}

// The lines hold outside text (plates, places, a reason) of any length: they
// break anywhere and are cut before they are first measured.
QLabel* cardLine(const QString& value, const QString& name, qreal size = 14, QFont::Weight weight = QFont::Normal,
                 const QColor& colour = theme::kInk) {
    auto* label = new WrapAnywhereLabel(WrapAnywhereLabel::capped(value));
    label->passPresses();
    label->setObjectName(name);
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// `filled` wins when both flags are set, and with neither the button is flat. A null icon is
// simply left out.
QPushButton* cardButton(const QString& label, const QString& name, const QIcon& icon, bool filled, bool outlined) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    setShownText(button, label);
    if (!icon.isNull()) button->setIcon(icon);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    button->setFont(theme::font(14, QFont::DemiBold));
    if (filled) {
        button->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { background: {primary}; color: {onAccent}; border: none; border-radius: 12px;"
                           " padding: 8px 16px; font-weight: 600; }"
                           "QPushButton:hover { background: {primaryHover}; }"
                           "QPushButton:disabled { background: {busyFill}; color: {busyInk}; }")));
    } else if (outlined) {
        button->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { background: {surface}; color: {primary}; border: 1px solid {primary};"
                           " border-radius: 12px; padding: 8px 16px; font-weight: 600; }"
                           "QPushButton:hover { background: {hoverFill}; }")));
    } else {
        button->setFlat(true);
        button->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { background: transparent; color: {primary}; border: none; padding: 8px 12px;"
                           " font-weight: 600; }"
                           "QPushButton:hover { background: {hoverFill}; border-radius: 10px; }"
                           "QPushButton:disabled { color: {inkDisabled}; }")));
    }
    return button;
}

}  // namespace

// Without a navigator, start() opens its page as a window of its own. With `driver` false the card
// shows a deposit but offers no buttons.
TrailerDepositCard::TrailerDepositCard(KorvelanApi& api, Navigator* navigator, Json trip, ChangeCallback onChanged,
                                       bool driver, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _trip(std::move(trip)),
      _onChanged(std::move(onChanged)),
      _driver(driver) {
    setObjectName(QStringLiteral("trailer-deposit-card"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    UiStrings::localized(this, [this] { rebuild(); });
}

void TrailerDepositCard::setTrip(Json trip) {
    // Must compare before _trip is replaced. Suppose the trip says "en_route" and the card's own
    // reply says "stored": a reload that still brings "en_route" keeps the reply on show, while
    // one that brings "stored" differs from the old trip, so the reply is dropped and the trip's
    // record takes over.
    if (!(identityOf(_trip) == identityOf(trip))) _own.reset();
    _trip = std::move(trip);
    rebuild();
}

// The card's own record goes first, so a step just confirmed is visible before the host delivers a
// fresh trip. Empty when neither source has a deposit.
std::optional<Json> TrailerDepositCard::record() const {
    if (_own) return _own;
    const Json* deposit = jsonMember(_trip, "deposit");
    if (deposit && deposit->is_object()) return *deposit;
    return std::nullopt;
}

bool TrailerDepositCard::deposited() const {
    // Works on a copy of the trip that carries the record on show. Judging _trip itself could use
    // an older deposit than the one the card displays.
    Json shown = _trip;
    const std::optional<Json> current = record();
    shown["deposit"] = current ? *current : Json(nullptr);
    return driverSegmentDeposited(shown);
}

// With no record, only the driver of a trip in progress has something to see, namely the start
// button. Any record is shown whatever the trip's status, to drivers and others alike.
bool TrailerDepositCard::showsNothing() const {
    return !record() && (text(_trip, "status") != QLatin1String("in_progress") || !_driver);
}

void TrailerDepositCard::rebuild() {
    // A click on a button inside the old content can lead here, so that content is hidden at once
    // but destroyed only later, when the event loop runs again. Deleting it directly could destroy
    // a button during its own signal.
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    const std::optional<Json> current = record();
    const QString status = text(_trip, "status");
    // Nothing to show takes no height; the card stays for the next trip.
    if (showsNothing()) {
        setMaximumHeight(0);
        return;
    }
    // Lifts the zero height that an earlier rebuild without content may have set.
    setMaximumHeight(QWIDGETSIZE_MAX);
    QPointer<TrailerDepositCard> self(this);
    // Past the showsNothing() check, a missing record means a driver on a trip in progress, so the
    // start button needs no further condition.
    if (!current) {
        auto* button =
            cardButton(korvelan::tr("Ir a depósito"), QStringLiteral("deposit-start"), parkingIcon(), false, true);
        connect(button, &QPushButton::clicked, this, [self] {
            if (self) launch(self->start());
        });
        _content = button;
        _layout->addWidget(button, 0, Qt::AlignLeft);
        button->show();
        return;
    }
    // Refers to the local copy, not to _own or _trip.
    const Json& r = *current;
    const QString state = text(r, "state");
    // Any other state, such as "collected", counts as finished, and then a new deposit may be
    // started below.
    const bool active = state == QLatin1String("en_route") || state == QLatin1String("stored");
    const bool deposited = this->deposited();

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("deposit-card-frame"));
    frame->setStyleSheet(
        theme::withColours(QStringLiteral("#deposit-card-frame { background: {surface}; border: 1px solid {cardBorder};"
                                          " border-radius: 18px; }")));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(5);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new ParkingIcon(24));
    head->addWidget(cardLine(depositHeadline(state.toStdString()), QStringLiteral("deposit-headline"), 16, QFont::Bold),
                    1);
    column->addLayout(head);
    column->addWidget(cardLine(korvelan::tr("Remolque · {0}", {text(r, "trailer_plate")}),
                               QStringLiteral("deposit-plate"), 15, QFont::Bold));
    column->addWidget(cardLine(korvelan::tr("Viaje {0}", {text(_trip, "reference")}), QStringLiteral("deposit-trip")));
    column->addWidget(cardLine(text(_trip, "origin"), QStringLiteral("deposit-origin")));
    // Once the trip counts as deposited for this driver, the destination line is left out, and the
    // pickup line further down may appear instead.
    if (!deposited) column->addWidget(cardLine(text(_trip, "destination"), QStringLiteral("deposit-destination")));
    column->addWidget(cardLine(text(r, "parking_name"), QStringLiteral("deposit-parking")));
    if (const QString dock = text(r, "dock"); !dock.isEmpty())
        column->addWidget(cardLine(korvelan::tr("Muelle {0}", {dock}), QStringLiteral("deposit-dock")));
    const QString address = text(r, "parking_address");
    column->addWidget(new StopAddressLink(
        address, cardLine(address, QStringLiteral("deposit-address"), 14, QFont::Normal, theme::kPrimary),
        [self](const QString& message) {
            // The link keeps this callback, so it checks that the card still exists before showing
            // a message over it.
            if (self) showFloatingSnack(self, message);
        }));
    column->addWidget(cardLine(korvelan::tr("Salida hacia depósito: {0}", {depositTime(jsonMember(r, "started_at"))}),
                               QStringLiteral("deposit-started"), 12, QFont::Normal, theme::kInkMuted));
    if (has(r, "stored_at")) {
        column->addWidget(cardLine(korvelan::tr("En depósito desde: {0}", {depositTime(jsonMember(r, "stored_at"))}),
                                   QStringLiteral("deposit-stored"), 12, QFont::Normal, theme::kInkMuted));
    }
    if (has(r, "collected_at")) {
        column->addWidget(cardLine(korvelan::tr("Retirado: {0}", {depositTime(jsonMember(r, "collected_at"))}),
                                   QStringLiteral("deposit-collected"), 12, QFont::Normal, theme::kInkMuted));
    }
    if (state == QLatin1String("collected")) {
        if (const QString name = text(r, "collected_driver_name"); !name.isEmpty()) {
            column->addWidget(cardLine(korvelan::tr("Conductor") + QStringLiteral(" · ") + name,
                                       QStringLiteral("deposit-collected-driver")));
        }
        if (const QString truck = text(r, "collected_truck_plate"); !truck.isEmpty()) {
            column->addWidget(cardLine(korvelan::tr("Camión {0}", {truck}), QStringLiteral("deposit-collected-truck")));
        }
    }
    column->addWidget(cardLine(text(r, "reason"), QStringLiteral("deposit-reason")));
    if (deposited) {
        if (const std::optional<QString> pickup = depotPickupLabel(r)) {
            column->addWidget(cardLine(*pickup, QStringLiteral("deposit-pickup"), 14, QFont::DemiBold));
        }
    }
    if (const Json* correction = jsonMember(r, "inventory_correction"); correction && correction->is_object()) {
        column->addWidget(cardLine(korvelan::tr("Corrección de tráfico: {0}", {text(*correction, "reason")}),
                                   QStringLiteral("deposit-correction"), 14, QFont::Normal, theme::kBlueGrey));
    }
    // Both conditions are needed: a deposit that is under way or stored still gets no such note
    // when deposited() is true for this trip.
    if (active && !deposited) {
        column->addWidget(cardLine(korvelan::tr("Mercancía pendiente de descarga. El viaje sigue sin completar."),
                                   QStringLiteral("deposit-pending-unload"), 14, QFont::DemiBold));
    }
    // Kept in a member because each rebuild discards the labels. It stays on show until the next
    // confirmed step or a newly started deposit clears it.
    if (_error) {
        column->addWidget(cardLine(*_error, QStringLiteral("deposit-error"), 14, QFont::Normal, theme::kError));
    }
    if (_driver) {
        // A transferred trip offers none of the steps on an existing deposit. Otherwise "en_route"
        // gives store and cancel, "stored" gives collect, and a finished deposit on a trip in
        // progress gives start, so start never shares the row with the others.
        const bool transferred = status == QLatin1String("transferred");
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        if (!transferred && state == QLatin1String("en_route")) {
            auto* store = cardButton(korvelan::tr("Confirmar en depósito"), QStringLiteral("deposit-store"),
                                     parkingIcon(), true, false);
            // Greyed out while a request runs. action() rebuilds once after setting _busy and
            // again after clearing it, which is what brings this line up to date.
            store->setEnabled(!_busy);
            connect(store, &QPushButton::clicked, this, [self] {
                if (self) launch(self->store());
            });
            auto* cancel =
                cardButton(korvelan::tr("Cancelar traslado"), QStringLiteral("deposit-cancel"), QIcon(), false, false);
            cancel->setEnabled(!_busy);
            connect(cancel, &QPushButton::clicked, this, [self] {
                if (self) launch(self->cancel());
            });
            buttons->addWidget(store);
            buttons->addWidget(cancel);
        }
        if (!transferred && state == QLatin1String("stored")) {
            auto* collect = cardButton(korvelan::tr("Retirar remolque y continuar"), QStringLiteral("deposit-collect"),
                                       truckIcon(theme::kOnAccent), true, false);
            collect->setEnabled(!_busy);
            connect(collect, &QPushButton::clicked, this, [self] {
                if (self) launch(self->collect());
            });
            buttons->addWidget(collect);
        }
        if (!active && status == QLatin1String("in_progress")) {
            auto* start =
                cardButton(korvelan::tr("Ir a depósito"), QStringLiteral("deposit-start"), parkingIcon(), false, true);
            connect(start, &QPushButton::clicked, this, [self] {
                if (self) launch(self->start());
            });
            buttons->addWidget(start);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    _content = frame;
    _layout->addWidget(frame);
    frame->show();
}

// Not a coroutine itself: it only builds the question and returns action()'s task. Without a
// record the plate and the parking name in the question are blank.
QCoro::Task<> TrailerDepositCard::store() {
    const std::optional<Json> current = record();
    return action(QStringLiteral("store"), korvelan::tr("¿Confirmar remolque en depósito?"),
                  korvelan::tr("Confirma que has estacionado el remolque {0} en {1}. La mercancía sigue pendiente de "
                               "descarga.",
                               {current ? text(*current, "trailer_plate") : QString(),
                                current ? text(*current, "parking_name") : QString()}));
}

// The name handed on must stay "collect", as action() uses it both for the path and to choose the
// body.
QCoro::Task<> TrailerDepositCard::collect() {
    const std::optional<Json> current = record();
    return action(QStringLiteral("collect"), korvelan::tr("¿Has retirado el remolque?"),
                  korvelan::tr("Confirma que has recogido el remolque {0} y puedes continuar el transporte. Esto no "
                               "confirma la descarga.",
                               {current ? text(*current, "trailer_plate") : QString()}));
}

// Sends an empty object, since action() adds a flag only for store and collect.
QCoro::Task<> TrailerDepositCard::cancel() {
    return action(QStringLiteral("cancel"), korvelan::tr("¿Cancelar el traslado?"),
                  korvelan::tr("El remolque todavía no figura estacionado. Se reactivarán los controles de la "
                               "descarga pendiente."));
}

// Takes its strings by value so that they live in the coroutine's frame; the temporaries of
// store(), collect() and cancel() are gone once those return. The parameter `text` hides the
// function of that name, hence the qualified call further down.
QCoro::Task<> TrailerDepositCard::action(QString name, QString title, QString text) {
    if (_busy) co_return;
    QPointer<TrailerDepositCard> self(this);
    QCoro::Task<bool> asking = askYesNo(this, title, text, korvelan::tr("Volver"), korvelan::tr("Confirmar"),
                                        QStringLiteral("deposit-confirmation"));
    const bool yes = co_await std::move(asking);
    // A refusal, or a card destroyed during the question, ends here before anything is sent.
    if (!yes || !self) co_return;
    // Set only after the answer, so a refusal has nothing to undo. The old error goes at the same
    // time, and the rebuild makes both visible.
    _busy = true;
    _error.reset();
    rebuild();
    // The request and the host's reload run to their end even when the card
    // goes meanwhile; only the card's own follow-up is skipped.
    KorvelanApi& api = _api;
    const ChangeCallback onChanged = _onChanged;
    Json body = Json::object();
    if (name == QLatin1String("store")) body["parked"] = true;
    if (name == QLatin1String("collect")) body["collected"] = true;
    // Built before the next await, while the card is known to exist. Storing on trip 42 posts
    // {"parked": true} to /trips/42/deposit/store.
    const QString path =
        QStringLiteral("/trips/") + pathSegment(deposit_row::text(_trip, "id")) + QStringLiteral("/deposit/") + name;
    std::optional<QString> failure;
    try {
        QCoro::Task<Json> sending = api.post(path, body);
        const Json reply = co_await std::move(sending);
        // The reply is shown before the host reloads, with the buttons still disabled because
        // _busy remains set until the reload is over.
        if (self) {
            self->_own = reply;
            self->rebuild();
        }
        // Runs inside the same try, so a failed reload is reported like a failed request. In that
        // case the card shows the new record together with the error.
        if (onChanged) {
            QCoro::Task<> reloading = onChanged();
            co_await std::move(reloading);
        }
    } catch (const std::exception& error) {
        // Held in a local first, because the card may be gone by now and its members must not be
        // touched before the check below.
        failure = shownFailure(error);
    }
    if (!self) co_return;
    if (failure) self->_error = failure;
    // Has to be cleared before the rebuild, or the new buttons would come out disabled.
    self->_busy = false;
    self->rebuild();
}

QCoro::Task<> TrailerDepositCard::start() {
    QPointer<TrailerDepositCard> self(this);
    // Shared between the page's callback and this coroutine, so the saved record can still be read
    // after the page has been destroyed.
    auto result = std::make_shared<std::optional<Json>>();
    auto* page = new DepositStartPage(_api, _trip, [result](const Json& record) { *result = record; });
    if (_navigator) {
        page->setNavigator(_navigator);
        _navigator->push(page);
    } else {
        // Without this attribute, closing the window would only hide it, and the page object that
        // the wait below watches would remain.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->show();
    }
    // Copied before the wait, since the member would disappear with the card.
    const ChangeCallback onChanged = _onChanged;
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    // A page closed without a saved record changes nothing, and neither the card nor the host is
    // told.
    if (!*result || !self) co_return;
    self->_own = **result;
    self->_error.reset();
    self->rebuild();
    if (onChanged) {
        // The deposit is already saved at this point, so a failed reload only adds an error line
        // and the new record stays on show. The card may have gone during the reload, hence the
        // fresh check in the handler.
        try {
            QCoro::Task<> reloading = onChanged();
            co_await std::move(reloading);
        } catch (const std::exception& error) {
            if (self) {
                self->_error = shownFailure(error);
                self->rebuild();
            }
        }
    }
}

}  // namespace korvelan
