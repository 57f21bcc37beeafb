/*
 * Draws a board of trips one section at a time and keeps it current by polling. load() reads the
 * chosen section into _trips and rebuild() turns those records into cards, reusing a card whose
 * record is unchanged. A click on a card or on the add button starts edit() or withdraw(), and
 * both end in reloadAfterWrite() once the planner closes or the service accepts the withdrawal.
 * The coroutines share _scope_, _generation, _inFlight and _reloadPending: one load runs at a
 * time, and a reply overtaken by a write or by another section is dropped and followed by a new
 * load.
 */
#include "application/app/trips/autonomous/autonomous_trips_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/app/trips/trip_time.h"
#include "application/components/api_error_text.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// The names serve as the scope value in the request, as the end of the chip object names and as
// the value of _scope_. Their order here is the order of the chips on screen.
const char* const kSections[] = {"available", "scheduled", "accepted"};

// Short lines do not wrap: a wrapping label costs a text layout on every
// height query, and a board holds hundreds of lines.
QLabel* line(const QString& text, qreal size = 14, QFont::Weight weight = QFont::Normal, bool wrap = false) {
    auto* label = new QLabel(text);
    label->setWordWrap(wrap);
    // Never wider than the card gives it.
    if (!wrap) label->setMinimumWidth(1);
    // Texts from the service are shown here too, so markup inside them has to appear as typed
    // instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    return label;
}

// A decimal value with `digits` decimals, read from its decimal form so that
// no binary fraction shifts the last digit.
std::optional<QString> fixed(const Json& value, int digits) {
    // A value that is neither number nor string, null included, gives nothing, and the caller then
    // picks its own wording or leaves the line out.
    if (!value.is_number() && !value.is_string()) return std::nullopt;
    const std::string text = value.is_number() ? numberText(value) : jsonText(value);
    const std::optional<std::int64_t> scaled = records::scaledDecimal(text, digits);
    if (!scaled) return std::nullopt;
    std::int64_t unit = 1;
    for (int i = 0; i < digits; ++i) unit *= 10;
    // The sign is split off before dividing, because -5 with two digits would otherwise give a
    // whole part of 0 and lose its minus. Negating in unsigned arithmetic also covers the lowest
    // 64-bit value, which has no positive counterpart in the signed type.
    const std::uint64_t magnitude = *scaled < 0 ? 0 - static_cast<std::uint64_t>(*scaled) : std::uint64_t(*scaled);
    // For a scaled value of 1205 and two digits the unit is 100, so the parts are 12 and 5. The
    // second is padded with zeros to the number of digits, which gives "12.05" and not "12.5".
    return QStringLiteral("%1%2.%3")
        .arg(*scaled < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / std::uint64_t(unit))
        .arg(magnitude % std::uint64_t(unit), digits, 10, QLatin1Char('0'));
}

QIcon addIcon() { return planner::plusIcon(theme::kSurface); }

QIcon editIcon() {
    return lineIcon(
        [](QPainter& p) {
            // The polygon is a pencil lying diagonally with its tip at (4, 20), and the short line
            // across it marks off the upper end.
            p.drawPolygon(QPolygonF({QPointF(4, 20), QPointF(5, 15), QPointF(16, 4), QPointF(20, 8), QPointF(9, 19)}));
            p.drawLine(QPointF(13, 7), QPointF(17, 11));
        },
        theme::kPrimary);
}

QString chipLabel(const QString& section) {
    if (section == QLatin1String("scheduled")) return korvelan::tr("Viajes programados");
    if (section == QLatin1String("accepted")) return korvelan::tr("Aceptados");
    // "available" arrives here, as does a section name that matches neither case above.
    return korvelan::tr("Publicados");
}

}  // namespace

QString autonomousDate(const Json& record, std::string_view key) {
    const std::optional<ServiceTime> time = parseServiceTime(qText(readText(record, key)));
    // A missing key and a text that does not parse end in the same word, so a card keeps its line
    // in both cases.
    if (!time) return korvelan::tr("Pendiente");
    // The pattern contains nothing but numbers, so the result does not change with the interface
    // language.
    return localDateTime(*time).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString autonomousPrice(const Json& record) {
    return records::euroPriceText(record, "price_cents", records::MissingAmount::Zero);
}

QString autonomousDistance(const Json& record) {
    const Json* distance = jsonMember(record, "distance_km");
    const std::optional<QString> km = distance ? fixed(*distance, 1) : std::nullopt;
    if (!km) return korvelan::tr("Kilómetros pendientes");
    // Anything other than the one routed source, a missing field included, is labelled as a manual
    // distance. A distance of 12 with that source reads "12.0 km · estimación por carretera".
    const QString source = readText(record, "distance_source") == "osrm_driving"
                               ? korvelan::tr("estimación por carretera")
                               : korvelan::tr("distancia manual");
    return korvelan::tr("{0} km · {1}", {*km, source});
}

std::optional<QString> autonomousPerKm(const Json& record) {
    const Json* perKm = jsonMember(record, "eur_per_km");
    const std::optional<QString> value = perKm ? fixed(*perKm, 2) : std::nullopt;
    // Unlike the distance there is no placeholder text: buildCard() leaves the line out when
    // nothing comes back.
    if (!value) return std::nullopt;
    return korvelan::tr("{0} €/km", {*value});
}

// The status decides first, and the loading day counts only without it. With today at 10 May, a
// trip loading at 00:30 local time on 11 May is scheduled, while one loading at 23:00 on 10 May is
// not unless its status says so.
bool savedAsScheduled(const Json& saved, QDate today) {
    if (!saved.is_object()) return false;
    if (readText(saved, "status") == "scheduled") return true;
    const std::optional<ServiceTime> loading = parseServiceTime(qText(readText(saved, "scheduled_at")));
    return loading && localDate(*loading) > today;
}

AutonomousTripsPage::AutonomousTripsPage(KorvelanApi& api, Navigator* navigator, QWidget* parent, Lifecycle* lifecycle,
                                         TimerSource& timers, Clock& clock)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _lifecycle(lifecycle ? *lifecycle : Lifecycle::instance()),
      _timers(timers),
      _clock(clock) {
    theme::setUpPage(this, QStringLiteral("autonomous-trips-page"));
    // The default opener holds the navigator through a QPointer, so a navigator that has gone by
    // the time of the call yields an empty result, which edit() handles like a planner closed
    // without saving.
    _openPlanner = bindCoroutine(
        [](QPointer<Navigator> navigator, KorvelanApi& api, TripPlannerArgs args) -> QCoro::Task<std::optional<Json>> {
            if (!navigator) co_return std::nullopt;
            QCoro::Task<std::optional<Json>> planning = openTripPlanner(*navigator, api, std::move(args));
            co_return co_await std::move(planning);
        },
        QPointer<Navigator>(_navigator), std::ref(_api));
    _confirmWithdraw = [this] { return askWithdraw(); };

    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(theme::kFormSpacing);
    _title = line(QString(), 22, QFont::Bold);
    _title->setObjectName(QStringLiteral("autonomous-title"));
    _intro = line(QString(), 14, QFont::Normal, true);
    planner::tint(_intro, theme::kInkMuted);
    _add = new GradientButton(
        QString(), [this] { launch(edit(std::nullopt)); }, addIcon());
    _add->setObjectName(QStringLiteral("autonomous-add"));
    auto* chips = new QWidget;
    auto* chipsLayout = new QHBoxLayout(chips);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(8);
    for (const char* section : kSections) {
        auto* chip = new QPushButton;
        chip->setObjectName(QStringLiteral("autonomous-chip-") + QLatin1String(section));
        // A checkable button toggles itself on a click. chooseScope() runs rebuild() right away,
        // which sets the chips from _scope_ again, so clicking the chosen chip leaves it checked.
        chip->setCheckable(true);
        const QString name = QLatin1String(section);
        connect(chip, &QPushButton::clicked, this, [this, name] { chooseScope(name); });
        chipsLayout->addWidget(chip);
        _chips.emplace_back(name, chip);
    }
    chipsLayout->addStretch(1);
    _progress = new QProgressBar;
    // An empty range makes Qt show a moving busy bar, since the length of a request is unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _error = line(QString(), 14, QFont::Normal, true);
    _error->setObjectName(QStringLiteral("autonomous-error"));
    planner::tint(_error, theme::kError);
    _empty = line(QString(), 14, QFont::Normal, true);
    _emptyCard = new SoftCard(_empty);
    _emptyCard->setObjectName(QStringLiteral("autonomous-empty"));
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(12);
    // The list sits in the same column as the title and the chips, so the whole page scrolls as
    // one.
    for (QWidget* w : {static_cast<QWidget*>(_title), static_cast<QWidget*>(_intro), static_cast<QWidget*>(_add), chips,
                       static_cast<QWidget*>(_progress), static_cast<QWidget*>(_error), _emptyCard, _list}) {
        headerLayout->addWidget(w);
    }

    auto* form = new FormLayout({header}, QMargins(16, 16, 16, 24));
    _scroll = form;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    // The order matters: rebuild() keeps a card whose record is unchanged, so without
    // forgetCards() before it the old cards would stay in the previous language.
    UiStrings::localized(this, [this] {
        retranslate();
        forgetCards();
        rebuild();
    });
    _foreground = _lifecycle.isForeground();
    _observer = _lifecycle.addObserver([this](LifecycleState state) {
        // An unknown state counts as foreground, so polling goes on where the platform reports no
        // clear state. Coming back reloads at once instead of waiting up to 5 s for the next tick.
        _foreground = state == LifecycleState::Resumed || state == LifecycleState::Unknown;
        if (_foreground) launch(load());
    });
    launch(load());
    _pollTimer = _timers.periodic(kPollPeriod, [this] { tick(); });
}

AutonomousTripsPage::~AutonomousTripsPage() {
    // The observer and the timer call back into this object, so both are detached before its
    // members go. The lifecycle is held by reference and has to outlive the page.
    _lifecycle.removeObserver(_observer);
    if (_pollTimer) _pollTimer->cancel();
}

// Without a navigator, or after it has been destroyed, the board counts as being on top and
// polling continues.
bool AutonomousTripsPage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

void AutonomousTripsPage::tick() {
    // Just the timer asks whether the board is on top: F5, a chip and a return to the foreground
    // load regardless.
    if (_foreground && onTop()) launch(load());
}

void AutonomousTripsPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Reads the section chosen at the start and then checks whether the answer is still wanted.
// Callers may start it at any time: a second call during a request returns at once, and the
// running one follows up by itself if the section changed or a write asked for it.
QCoro::Task<> AutonomousTripsPage::load() {
    if (_inFlight) co_return;
    _inFlight = true;
    _reloadPending = false;
    // The section is copied because chooseScope() or edit() can change _scope_ while the request
    // is waiting. The copy tells afterwards which section the reply belongs to.
    const QString section = _scope_;
    const std::uint64_t generation = ++_generation;
    try {
        QCoro::Task<Json> reading = _api.getList(QStringLiteral("/autonomous-trips?scope=") +
                                                 QString::fromUtf8(QUrl::toPercentEncoding(section)));
        const Json reply = co_await _scope(std::move(reading));
        // Both tests are needed: the generation moves on when a write happens, the section when
        // the user picks another chip. Going to another chip and back during the request leaves
        // both equal, so that reply is still used.
        if (generation == _generation && section == _scope_) {
            std::vector<Json> records;
            records.reserve(reply.size());
            for (const Json& entry : reply) {
                // Entries that are not objects are dropped here, so the drawing code works on
                // objects alone.
                if (entry.is_object()) records.push_back(entry);
            }
            _trips = std::move(records);
            _errorText.reset();
        }
    } catch (const std::exception& error) {
        // An overtaken request does not report its failure either, because its follow-up will give
        // the result that counts. On a failure that does count, _trips is left alone and the last
        // list stays visible under the message.
        if (generation == _generation && section == _scope_) {
            const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error);
            _errorText = apiError ? apiErrorText(*apiError) : QString::fromUtf8(error.what());
        }
    }
    // This has to be cleared before the follow-up below, which would otherwise return at the guard
    // on entry and leave the new section unread.
    _inFlight = false;
    // _loading ends only when the reply matches what is asked for now. Otherwise the progress bar
    // of a newly chosen section stays on through the follow-up.
    if (section == _scope_ && !_reloadPending) {
        _loading = false;
        rebuild();
        co_return;
    }
    rebuild();
    // The follow-up is awaited, so a caller waiting on this load resumes after the later one has
    // ended too.
    QCoro::Task<> followUp = load();
    co_await std::move(followUp);
}

// Suppose a load started as generation 7. A write raises the counter to 8, the reply of 7 no
// longer matches and is dropped, and the pending flag makes that load start another, which becomes
// generation 9. In that case this coroutine returns before the new list has arrived.
QCoro::Task<> AutonomousTripsPage::reloadAfterWrite() {
    // A load that started before the write may answer with the old list.
    ++_generation;
    if (_inFlight) {
        _reloadPending = true;
        co_return;
    }
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

void AutonomousTripsPage::chooseScope(const QString& section) {
    _scope_ = section;
    // Together with the cleared list this shows the progress bar and neither the old section's
    // cards nor the empty notice. If a load is already running, the launch below does nothing and
    // the running load reads the new section afterwards.
    _loading = true;
    _trips.clear();
    rebuild();
    launch(load());
}

// The record is taken by value because it must outlive the card it came from: a poll may replace
// that card while the dialog or the request is waiting. Declining the dialog leaves everything as
// it was.
QCoro::Task<> AutonomousTripsPage::withdraw(Json record) {
    QCoro::Task<bool> asking = _confirmWithdraw();
    const bool yes = co_await _scope(std::move(asking));
    if (!yes) co_return;
    Json body = Json::object();
    try {
        // The version sent is the one on the card the user clicked, so the service can compare it
        // with the one it holds. The pointer refers into `record`.
        const Json* version = jsonMember(record, "version");
        if (!version || version->is_null()) {
            // The service refuses a withdrawal against an unknown version:
            // the record is read again for the one it holds now.
            QCoro::Task<Json> reading = _api.getList(QStringLiteral("/autonomous-trips?scope=") + _scope_);
            const Json fresh = co_await _scope(std::move(reading));
            const Json* current = nullptr;
            for (const Json& entry : fresh) {
                // The search runs to the end, so with a repeated id the last entry wins. The
                // pointer refers into `fresh`, which lives until this block ends.
                if (entry.is_object() && readId(entry, "id") == readId(record, "id")) current = &entry;
            }
            // A trip that is not in the list just read has nothing to withdraw from here, so the
            // board is only brought up to date.
            if (!current) {
                QCoro::Task<> reloading = reloadAfterWrite();
                co_await std::move(reloading);
                co_return;
            }
            record = *current;
            // The assignment above replaced the object the old pointer referred into, so the
            // version has to be looked up again.
            version = jsonMember(record, "version");
        }
        // If the record read again has no version either, the field is sent as null rather than
        // left out.
        body["expected_version"] = version ? *version : Json();
        QCoro::Task<Json> sending =
            _api.post(QStringLiteral("/autonomous-trips/") + pathSegment(qText(readId(record, "id"))) +
                          QStringLiteral("/withdraw"),
                      std::move(body));
        co_await _scope(std::move(sending));
    } catch (const std::exception& error) {
        const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error);
        // The message stays on the board until a later load() succeeds and clears it.
        _errorText = apiError ? apiErrorText(*apiError) : QString::fromUtf8(error.what());
        rebuild();
        co_return;
    }
    QCoro::Task<> reloading = reloadAfterWrite();
    co_await std::move(reloading);
}

QCoro::Task<> AutonomousTripsPage::edit(std::optional<Json> record) {
    TripPlannerArgs args;
    args.autonomous = true;
    // The planner gets the whole board record, and apart from it the nested trip when the record
    // has one. Without a record both keep their defaults, which means a new trip.
    args.autonomousTrip = record;
    if (record) {
        if (const Json* trip = jsonMember(*record, "trip"); trip && trip->is_object()) args.trip = *trip;
    }
    QCoro::Task<std::optional<Json>> planning = _openPlanner(std::move(args));
    const std::optional<Json> saved = co_await _scope(std::move(planning));
    // The clock is read after the planner has closed, so an edit that runs past midnight is judged
    // by the new day. The date is in local time, like the loading day it is compared with.
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count())
            .date();
    // The board moves to the section where the saved trip belongs, so the user sees it there. A
    // trip that is not scheduled leaves the current section as it is.
    if (saved && savedAsScheduled(*saved, today)) _scope_ = QStringLiteral("scheduled");
    rebuild();
    // This also runs when nothing was saved.
    QCoro::Task<> reloading = reloadAfterWrite();
    co_await std::move(reloading);
}

QCoro::Task<bool> AutonomousTripsPage::askWithdraw() {
    auto* dialog = new QDialog(this);
    // The dialog deletes itself on closing, and _dialog, a QPointer, then turns null by itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("autonomous-withdraw-dialog"));
    dialog->setWindowTitle(korvelan::tr("Eliminar viaje"));
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = line(korvelan::tr("Eliminar viaje"), 18, QFont::Bold);
    layout->addWidget(heading);
    QLabel* text = line(korvelan::tr("¿Quieres retirar este viaje autónomo? Ya no estará disponible para aceptar."), 14,
                        QFont::Normal, true);
    // A wrapping label can shrink to a narrow column, so the width is given a floor to keep the
    // question readable.
    text->setMinimumWidth(320);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(escapeMnemonics(korvelan::tr("Cancelar")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("autonomous-withdraw-cancel"));
    QPushButton* remove = buttons->addButton(escapeMnemonics(korvelan::tr("Eliminar")), QDialogButtonBox::AcceptRole);
    remove->setObjectName(QStringLiteral("autonomous-withdraw-confirm"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    _dialog = dialog;
    // The dialog is announced to the same navigator that onTop() asks, and tick() polls or pauses
    // according to that answer.
    if (_navigator) _navigator->pushOverlay(dialog, RouteKind::Dialog);

    dialog->open();
    // open() returns at once, so the answer is awaited here. Escape or closing the window counts
    // as a rejection and gives false.
    QCoro::Task<int> answering = dialogFinished(dialog);
    co_return co_await std::move(answering) == QDialog::Accepted;
}

// Sets just the fixed texts. Those on the cards are written when buildCard() runs, which is why a
// language change also discards the cards.
void AutonomousTripsPage::retranslate() {
    _title->setText(korvelan::tr("Viajes autónomos"));
    _intro->setText(korvelan::tr(
        "Solo para los autónomos vinculados y autorizados de tu empresa. No se comparte con otras empresas."));
    _add->setLabel(escapeMnemonics(korvelan::tr("Añadir viaje")));
    for (auto& [section, chip] : _chips) chip->setText(escapeMnemonics(chipLabel(section)));
    _empty->setText(korvelan::tr("No hay viajes en esta sección."));
}

// Reads the layout rather than _drawn, so the result follows the order on screen.
QList<QWidget*> AutonomousTripsPage::cards() const {
    QList<QWidget*> out;
    for (int i = 0; i < _listLayout->count(); ++i) {
        if (QWidget* w = _listLayout->itemAt(i)->widget()) out << w;
    }
    return out;
}

QPushButton* AutonomousTripsPage::chip(const QString& section) const {
    for (const auto& [name, chip] : _chips) {
        if (name == section) return chip;
    }
    return nullptr;
}

void AutonomousTripsPage::rebuild() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    // The list is rebuilt under the reader's eyes every 5 s: it stays where
    // it was scrolled to.
    const int scrolled = _scroll->verticalScrollBar()->value();
    // Painting is held back until the list is complete, so the emptied layout is never seen.
    _list->setUpdatesEnabled(false);
    for (auto& [section, chip] : _chips) {
        const bool chosen = section == _scope_;
        chip->setChecked(chosen);
        chip->setProperty("outlined", !chosen);
        // Qt does not reapply style sheet rules when a dynamic property changes. Unpolishing and
        // polishing makes the "outlined" rule take effect.
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
    }
    _progress->setVisible(_loading);
    _error->setVisible(_errorText.has_value());
    if (_errorText) _error->setText(UiStrings::serverError(*_errorText));
    // The notice waits for a finished load without an error, so a failed request is not presented
    // as an empty section.
    _emptyCard->setVisible(!_loading && _trips.empty() && !_errorText);

    // A card whose record did not change since it was drawn is kept: a poll
    // that brings the same list rebuilds nothing.
    std::map<std::string, std::pair<Json, QPointer<QWidget>>> previous;
    // After the swap _drawn is empty and is filled again below. Taking the layout items away does
    // not delete the cards, which remain children of _list and can be added back.
    previous.swap(_drawn);
    while (QLayoutItem* item = _listLayout->takeAt(0)) delete item;
    for (const Json& record : _trips) {
        const std::string id = readId(record, "id");
        QWidget* card = nullptr;
        auto found = previous.find(id);
        // The whole record is compared, not only what the card shows. The buttons hold a copy of
        // the record with its version, so a card kept for a changed record would send an old
        // version.
        if (found != previous.end() && found->second.second && found->second.first == record) {
            card = found->second.second;
            previous.erase(found);
        } else {
            card = buildCard(record);
        }
        _listLayout->addWidget(card);
        if (!id.empty() && !_drawn.contains(id)) _drawn[id] = {record, card};
    }
    for (auto& [id, entry] : previous) {
        // What remains belongs to records that are gone or were redrawn. Such a card is hidden at
        // once because deleteLater() acts only when the event loop runs again.
        if (QWidget* w = entry.second; w && _listLayout->indexOf(w) < 0) {
            w->hide();
            w->deleteLater();
        }
    }
    _list->setUpdatesEnabled(true);
    // The scroll bar limits a value to its current range, so the content takes its new height
    // before the old position is restored.
    _scroll->widget()->adjustSize();
    _scroll->verticalScrollBar()->setValue(scrolled);
}

void AutonomousTripsPage::forgetCards() {
    // Their texts are in the previous language.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The map must not keep entries for cards about to be deleted. _trips stays, so rebuild() can
    // draw the section again without a request.
    _drawn.clear();
}

QWidget* AutonomousTripsPage::buildCard(const Json& record) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const std::string reference = readText(record, "reference");
    // The reference and the places come from the service and may be of any
    // length: the reference shows as one line cut to a bound, the places
    // wrap anywhere.
    layout->addWidget(line(reference.empty() ? korvelan::tr("Viaje autónomo")
                                             : outsideLine(theme::font(17, QFont::Bold), qText(reference)),
                           17, QFont::Bold));
    auto* places = new WrapAnywhereLabel(qText(readText(record, "origin")) + QStringLiteral(" → ") +
                                         qText(readText(record, "destination")));
    places->setFont(theme::font(14));
    layout->addWidget(places);
    layout->addWidget(line(korvelan::tr("Carga: {0}", {autonomousDate(record, "scheduled_at")})));
    const std::string status = readText(record, "status");
    // The publication time is shown only while the trip is still waiting to be published.
    if (status == "scheduled") {
        QLabel* publication = line(korvelan::tr("Publicación: {0}", {autonomousDate(record, "publish_at")}));
        planner::tint(publication, theme::kPrimary);
        layout->addWidget(publication);
    }
    layout->addWidget(line(autonomousPrice(record), 18, QFont::Bold));
    layout->addWidget(line(autonomousDistance(record)));
    if (const std::optional<QString> perKm = autonomousPerKm(record)) {
        QLabel* label = line(*perKm, 14, QFont::Bold);
        planner::tint(label, theme::kPrimary);
        layout->addWidget(label);
    }
    // Only a trip that has not been accepted can be changed or withdrawn. A status outside the
    // three known ones gets neither the buttons nor the accepted line.
    if (status == "available" || status == "scheduled") {
        auto* actions = new QWidget;
        auto* actionsLayout = new QHBoxLayout(actions);
        actionsLayout->setContentsMargins(0, 4, 0, 0);
        auto* editButton = new QPushButton(editIcon(), escapeMnemonics(korvelan::tr("Editar viaje")));
        editButton->setObjectName(QStringLiteral("autonomous-edit"));
        editButton->setFlat(true);
        // The record is captured by value: the reference points into _trips, which the next load
        // replaces while the button is still on screen.
        connect(editButton, &QPushButton::clicked, this, [this, record] { launch(edit(record)); });
        auto* removeButton = new QToolButton;
        removeButton->setObjectName(QStringLiteral("autonomous-withdraw"));
        removeButton->setIcon(planner::deleteIcon());
        removeButton->setToolTip(korvelan::tr("Eliminar viaje"));
        removeButton->setAccessibleName(korvelan::tr("Eliminar viaje"));
        removeButton->setAutoRaise(true);
        connect(removeButton, &QToolButton::clicked, this, [this, record] { launch(withdraw(record)); });
        actionsLayout->addWidget(editButton);
        actionsLayout->addStretch(1);
        actionsLayout->addWidget(removeButton);
        layout->addWidget(actions);
    } else if (status == "accepted") {
        QLabel* accepted = line(korvelan::tr("Aceptado · condiciones acordadas"), 14, QFont::DemiBold);
        planner::tint(accepted, theme::kShiftIdle);
        layout->addWidget(accepted);
    }
    auto* card = new SoftCard(column);
    card->setObjectName(QStringLiteral("autonomous-card"));
    card->setProperty("recordId", qText(readId(record, "id")));
    // Every card has the same buttons: the trip tells them apart.
    setRowIdentity(card, QStringLiteral("trip-") + qText(readId(record, "id")));
    return card;
}

}  // namespace korvelan
