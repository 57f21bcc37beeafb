/*
 * Shows a driver's trips for the day and those to come, and keeps the list current through
 * polling, returning to the foreground and the driver's own actions. Reads fill the trips,
 * upcoming trips and stops held by the page, and a single rebuild step turns them into cards,
 * reusing those whose inputs did not change. Recording progress on a stop and saving a new order
 * both mark a running read as outdated, so that its older reply cannot overwrite what they show.
 * At most one reload reads at a time: a poll gives way to it, while an explicit request waits for
 * it and then reads again.
 */
#include "application/app/workdays/driver_journeys.h"

#include <QCursor>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trips/board/working_day_control.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/scheduled_trip_label.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_work_order.h"
#include "application/app/workdays/reload_button.h"
#include "application/components/activity_badge.h"
#include "application/components/api_error_text.h"
#include "application/components/day_board_colours.h"
#include "application/components/floating_snack.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/same_ui_data.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/bring_into_view.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {

using dayboard::BoardEntry;
using dayboard::CardInputs;
using dayboard::DayBoardCard;

namespace trip = records::trip;

QString idOf(const Json& t) { return QString::fromStdString(trip::id(t)); }

// A list read leniently: a failure is no list.
QCoro::Task<std::optional<Json>> listOrNone(KorvelanApi& api, QString path) {
    try {
        QCoro::Task<Json> reading = api.getList(std::move(path));
        co_return co_await std::move(reading);
    } catch (const std::exception&) {
        // No value means that the read failed, which runReload tells apart from an empty list:
        // after a failure it keeps the rows it already had, after an empty list it drops them.
        co_return std::nullopt;
    }
}

// Entries that are not objects are left out, and a reply that is not an array gives an empty list,
// so callers can read members without checking the type again.
std::vector<Json> mapItems(const Json& list) {
    std::vector<Json> out;
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (entry.is_object()) out.push_back(entry);
    }
    return out;
}

// The sort works on pointers into `trips`, and the rows are copied once, in their final order. The
// argument itself keeps its order.
std::vector<Json> sortedProfile(const std::vector<Json>& trips) {
    std::vector<const Json*> pointers;
    pointers.reserve(trips.size());
    for (const Json& t : trips) pointers.push_back(&t);
    sortProfileTrips(pointers);
    std::vector<Json> out;
    out.reserve(trips.size());
    for (const Json* t : pointers) out.push_back(*t);
    return out;
}

QStringList idsOf(const std::vector<Json>& trips) {
    QStringList out;
    for (const Json& t : trips) out << idOf(t);
    return out;
}

// Puts the finished trips of `trips` behind the active ones, in the order they had. With active
// [B, A] and trips [A, B, F], where only F is finished, the result is [B, A, F]. The result is a
// separate list, so a caller may assign it to the very list passed as `trips`.
std::vector<Json> withFinished(std::vector<Json> active, const std::vector<Json>& trips) {
    for (const Json& t : trips) {
        if (isFinishedBoardTrip(t)) active.push_back(t);
    }
    return active;
}

// A stop runs from its arrival until it is finished, so waiting counts as well as working. A stop
// with arrived_at set and finished_at null or absent gives true; one with both set, or with
// neither, does not.
bool stopRunning(const std::vector<Json>& trips, const dayboard::StopsByTrip& stops) {
    for (const Json& t : trips) {
        const Json& list = dayboard::stopsOf(stops, t);
        for (const Json& s : list) {
            if (!s.is_object()) continue;
            const Json* arrived = jsonMember(s, "arrived_at");
            const Json* finished = jsonMember(s, "finished_at");
            // A null member counts the same as an absent one, for both times.
            if (arrived && !arrived->is_null() && (!finished || finished->is_null())) return true;
        }
    }
    return false;
}

QIcon historyIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 10), 3, 3);
            QPainterPath pin;
            pin.moveTo(12, 21);
            pin.cubicTo(6, 15, 5, 12, 5, 10);
            pin.cubicTo(5, 2, 19, 2, 19, 10);
            pin.cubicTo(19, 12, 18, 15, 12, 21);
            p.drawPath(pin);
        },
        colour);
}

}  // namespace

void DriverJourneysPage::ReloadDone::complete() {
    done = true;
    // The list is taken out before anything is resumed, so a reload that starts waiting later
    // never joins the handles already on their way.
    std::vector<std::coroutine_handle<>> resumed = std::move(waiters);
    waiters.clear();
    // Resumed on a later turn: the finishing reload still unwinds now.
    for (std::coroutine_handle<> handle : resumed) QTimer::singleShot(0, [handle] { handle.resume(); });
}

DriverJourneysPage::DriverJourneysPage(DriverJourneysArgs args, QWidget* parent)
    : QWidget(parent),
      _args(std::move(args)),
      _lifecycle(_args.lifecycle ? *_args.lifecycle : Lifecycle::instance()),
      _timers(_args.timers ? *_args.timers : systemTimers()),
      _clock(_args.clock ? *_args.clock : systemClock()) {
    theme::setUpPage(this, QStringLiteral("driver-day-board"));
    // The day is fixed before the first reload, which builds its paths from it and drops its
    // results when it has changed meanwhile.
    _day = now().date();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    buildHeader();
    layout->addWidget(_header);
    if (_args.handoverActions) {
        // The handover area is given a way to reload the board and may answer with no widget, in
        // which case nothing is added to the layout.
        if (QWidget* handover = _args.handoverActions([this]() { return reload(); })) layout->addWidget(handover);
    }

    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = cardText(QString(), 26, QFont::Bold, theme::kInk, QStringLiteral("day-board-title"));
    _caption = cardText(QString(), 14, QFont::Normal, theme::kInkMuted, QStringLiteral("day-board-caption"));
    titles->addWidget(_title);
    titles->addWidget(_caption);
    titleRow->addLayout(titles, 1);
    _reload = reloadButton(this, QStringLiteral("day-board-reload"), theme::kPrimary, [this] { launch(reload()); });
    titleRow->addWidget(_reload, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(2, 2, 2, 12);
    column->setSpacing(12);
    _zoneEvents = new QPushButton;
    _zoneEvents->setObjectName(QStringLiteral("day-board-zone-events"));
    _zoneEvents->setProperty("outlined", true);
    _zoneEvents->setIcon(historyIcon(theme::kPrimary));
    connect(_zoneEvents, &QPushButton::clicked, this, [this] {
        if (!_args.openZoneEvents) return;
        // The path is put together at the click, not when the button is made, so after midnight it
        // carries the new day.
        const QString path = QStringLiteral("/members/") +
                             pathSegment(QString::fromStdString(readId(_args.profile, "id"))) +
                             QStringLiteral("/zone-events?day=") + dayKey();
        _args.openZoneEvents(path, korvelan::tr("Llegadas y salidas automáticas"));
    });
    column->addWidget(_zoneEvents);
    _progress = new QProgressBar;
    // An empty range makes Qt draw a bar that moves without showing a percentage; rebuild shows it
    // only while a reload with visible loading is under way.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLine = cardText(QString(), 14, QFont::DemiBold, theme::kError, QStringLiteral("day-board-error"));
    column->addWidget(_errorLine);
    _emptyText = cardText(QString(), 15, QFont::Normal, theme::kInkMuted);
    _emptyCard = new SoftCard(_emptyText);
    _emptyCard->setObjectName(QStringLiteral("day-board-empty"));
    column->addWidget(_emptyCard);
    _blocks = new QVBoxLayout;
    _blocks->setSpacing(12);
    column->addLayout(_blocks);
    // A long day makes its first screen of cards at once, the rest as they
    // come near the view.
    _cards = std::make_unique<KeptRows>(_blocks, KeptRows::Making::InView);
    // The stretch takes up the spare height, so a short day's cards stay at the top instead of
    // spreading out.
    column->addStretch(1);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("day-board-list"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(list);
    layout->addWidget(_scroll, 1);

    _gpsNote = cardText(QString(), 12, QFont::Normal, theme::dayboard::gpsUnsynced(), QStringLiteral("day-board-gps"));
    _gpsNote->setVisible(_args.gpsUnsynced);
    layout->addWidget(_gpsNote);
    _shift = new ShiftControl({_args.shiftActive, _args.shiftFromMobile, false, false, _args.onToggleShift});
    _shift->setObjectName(QStringLiteral("day-board-shift"));
    layout->addWidget(_shift);

    // The language is not among the inputs a card is compared by, so kept cards would go on
    // showing the old texts. They are all cleared before the rebuild.
    UiStrings::localized(this, [this] {
        retranslate();
        _cards->clear();
        rebuild();
    });

    // Polls are skipped in the background, so the board may be old on return, even by a day. The
    // day is checked first; if it changed, the reload below queues behind the one checkToday
    // started.
    _observer = _lifecycle.addObserver([this](LifecycleState state) {
        if (state != LifecycleState::Resumed) return;
        checkToday();
        launch(reload());
    });
    launch(reload());
    _ticker = _timers.periodic(kPollPeriod, [this] { tick(); });
}

// The observer and the ticker both call into this page and belong to objects that can outlive it,
// so they have to be stopped here.
DriverJourneysPage::~DriverJourneysPage() {
    _lifecycle.removeObserver(_observer);
    if (_ticker) _ticker->cancel();
}

// Converts the injected clock to a local date and time, in whole milliseconds. The board's day
// therefore changes at local midnight.
QDateTime DriverJourneysPage::now() const {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count());
}

QString DriverJourneysPage::dayKey() const { return workDay(_day); }

// Without a navigator there is nothing that could cover the page, so it counts as being on top and
// keeps polling.
bool DriverJourneysPage::onTop() const { return !_args.navigator || _args.navigator->isOnTop(this); }

void DriverJourneysPage::tick() {
    if (!_lifecycle.isForeground() || !onTop()) return;
    ++_tickReloads;
    // A new day starts its own visible reload here, and the silent one below then returns at once
    // because a reload is already running.
    checkToday();
    launch(reload(true));
    // The running times on the cards move on.
    if (stopRunning(_trips, _stops)) rebuild();
}

// The caption shows the date, so the texts are set again before the reload. A read still running
// for the old day is dropped by the day it remembered when it began.
void DriverJourneysPage::checkToday() {
    const QDate today = now().date();
    if (today == _day) return;
    _day = today;
    retranslate();
    launch(reload());
}

void DriverJourneysPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHeaderButtons();
}

bool DriverJourneysPage::eventFilter(QObject* watched, QEvent* event) {
    // The driver's name is cut with an ellipsis to the width it gets.
    if (watched == _name && event->type() == QEvent::Resize) elideName();
    return QWidget::eventFilter(watched, event);
}

// Always cuts from the full name, never from the text on show, so a label that becomes wider gets
// its letters back. The tooltip holds the full name only while the label is cut, and setting the
// text only on a difference avoids needless layout work.
void DriverJourneysPage::elideName() {
    const QString elided = _name->fontMetrics().elidedText(_fullName, Qt::ElideRight, _name->width());
    if (elided != _name->text()) _name->setText(elided);
    _name->setToolTip(elided == _fullName ? QString() : _fullName);
}

// Unread counts and extra offers appear only in the header. Incidents are an input of the cards,
// so only a change in them needs a rebuild.
void DriverJourneysPage::setCounts(const DriverJourneysCounts& counts) {
    if (counts == _counts) return;
    const bool incidentsChanged = counts.incidentsByTrip != _counts.incidentsByTrip;
    _counts = counts;
    applyCounts();
    if (incidentsChanged) rebuild();
}

// While an order is being saved nothing is read, since a reply could bring back the order from
// before the move. A silent call also gives way to a running reload; an explicit one does not,
// because its caller expects data read after the call.
QCoro::Task<> DriverJourneysPage::reload(bool silent) {
    if (_savingOrder || (_reloading && silent)) return finished();
    if (!_reloading) return runReload(silent);
    // The running reload drops its results; this one follows it.
    ++_generation;
    return reloadAfter(QPointer<DriverJourneysPage>(this), _reloadDone);
}

// An already completed task, so callers of reload can await the result even when there is nothing
// to do.
QCoro::Task<> DriverJourneysPage::finished() { co_return; }

// Takes the page as a guarded pointer and the completion as a shared one, because both must be
// usable after a wait during which the page may have been destroyed.
QCoro::Task<> DriverJourneysPage::reloadAfter(QPointer<DriverJourneysPage> page, std::shared_ptr<ReloadDone> done) {
    // A named awaiter holding a plain pointer: `done` keeps the completion.
    Awaiting waiting{done.get()};
    co_await waiting;
    if (!page) co_return;
    // Goes through reload again rather than straight to runReload. When several callers waited,
    // the first one starts reading and the next finds it running and queues behind it.
    QCoro::Task<> again = page->reload();
    co_await std::move(again);
}

// Applies its data in two passes: the day's trips as soon as they arrive, then the upcoming trips
// and the stops that need reads of their own. Before each pass it checks that its result is still
// wanted and that something really changed, so an unchanged poll redraws nothing.
QCoro::Task<> DriverJourneysPage::runReload(bool silent) {
    _reloading = true;
    _reloadDone = std::make_shared<ReloadDone>();
    // Whatever happens to this reload, those waiting for it go on.
    struct Finish {
        QPointer<DriverJourneysPage> page;
        std::shared_ptr<ReloadDone> done;
        bool armed = true;
        // Covers an end that skips the last lines, such as the coroutine being destroyed while it
        // waits. Otherwise the page would stay marked as reloading and each later poll would be
        // skipped.
        ~Finish() {
            if (!armed) return;
            if (page) page->_reloading = false;
            done->complete();
        }
    } finish{this, _reloadDone};

    // Generation and day are remembered at the start; current() compares them later to tell
    // whether a newer action or a new day has made this read outdated.
    const std::uint64_t g = _generation;
    const QDate d = _day;
    // A refused step stays readable through the polls within its period. If it was refused halfway
    // between two polls, the next poll comes half a period later and leaves it; the one after
    // comes at one and a half periods and clears it.
    const bool refusalStands = silent && !_refusedTrip.empty() && _clock.now() < _refusalUntil;
    // A silent poll with no error to clear changes nothing here, so the board does not flicker. An
    // explicit reload clears even a refusal that still stands and shows the progress bar.
    if (!silent || (_error && !refusalStands)) {
        if (!silent) _loading = true;
        _error.reset();
        _refusedTrip.clear();
        rebuild();
    }
    const QString key = workDay(d);
    const bool isToday = d == now().date();
    const QString memberId = QString::fromStdString(readId(_args.profile, "id"));
    // This read is started before the day's read is awaited, so the two run side by side. It is
    // awaited only after the day's trips are on show, and its failure does not fail the reload.
    QCoro::Task<std::optional<Json>> upcomingRead = listOrNone(
        *_args.api, QStringLiteral("/trips?member_id=") + QString::fromUtf8(QUrl::toPercentEncoding(memberId)) +
                        QStringLiteral("&upcoming_after=") + key + QStringLiteral("&include_stops=true"));
    const auto current = [this, g, d] { return g == _generation && d == _day; };
    try {
        QCoro::Task<Json> dayRead = _args.api->getList(QStringLiteral("/trips?day=") + key +
                                                       QStringLiteral("&include_stops=true&daily_board=") +
                                                       (isToday ? QStringLiteral("true") : QStringLiteral("false")));
        const Json reply = co_await _scope(std::move(dayRead));
        std::vector<Json> dayTrips;
        for (Json& t : mapItems(reply)) {
            // Only today's reply is filtered further; for another day the service's answer is
            // taken as it is.
            if (!isToday || belongsToDailyBoard(t, d)) dayTrips.push_back(std::move(t));
        }
        std::vector<Json> sorted = sortedProfile(dayTrips);
        // Starts from the stops already known, so a trip whose reply carries none keeps its list
        // on the card until the second pass has read it.
        dayboard::StopsByTrip first = _stops;
        for (const Json& t : dayTrips) {
            const Json* embedded = jsonMember(t, "stops");
            if (embedded && embedded->is_array()) {
                Json stops = Json::array();
                for (Json& s : mapItems(*embedded)) stops.push_back(std::move(s));
                first[trip::id(t)] = std::move(stops);
            }
        }
        // While loading is shown the pass is applied even when nothing changed, because the
        // rebuild is what takes the progress bar away.
        if (current() && (_loading || !dayboard::sameTrips(sorted, _trips) || !dayboard::sameStops(first, _stops))) {
            _trips = sorted;
            _stops = std::move(first);
            _loading = false;
            rebuild();
        }

        QSet<QString> dayIds;
        for (const Json& t : dayTrips) dayIds.insert(idOf(t));
        // A trip already in the day's list is left out, so it does not get a second card among the
        // upcoming ones.
        const auto keep = [&](const Json& t) { return isUpcomingAssignedTrip(t, d) && !dayIds.contains(idOf(t)); };
        const std::optional<Json> upcomingReply = co_await _scope(std::move(upcomingRead));
        std::vector<Json> upcoming;
        if (upcomingReply) {
            for (Json& t : mapItems(*upcomingReply)) {
                if (keep(t)) upcoming.push_back(std::move(t));
            }
            // Trips that compare equal keep the order of the reply, so they do not swap places
            // from one poll to the next.
            std::stable_sort(upcoming.begin(), upcoming.end(),
                             [](const Json& a, const Json& b) { return compareScheduledTrips(a, b) < 0; });
        } else {
            // After a failed read the known upcoming trips stay, but they are tested again: one
            // that has since entered the day's list must not remain here as well.
            for (const Json& t : _upcoming) {
                if (keep(t)) upcoming.push_back(t);
            }
        }

        // Every trip's stops, read at once where the reply carried none.
        struct Pending {
            std::string id;
            std::optional<Json> carried;
            std::optional<QCoro::Task<std::optional<Json>>> read;
        };
        // The first loop starts the reads of all missing lists and the second awaits them, so the
        // total wait is near that of the slowest read rather than the sum of them all.
        std::vector<Pending> pending;
        for (const std::vector<Json>* group : {&dayTrips, &upcoming}) {
            for (const Json& t : *group) {
                const std::string id = trip::id(t);
                // Without an id there is neither a path to read from nor a key to store the stops
                // under.
                if (id.empty()) continue;
                Pending entry{id, std::nullopt, std::nullopt};
                const Json* embedded = jsonMember(t, "stops");
                if (embedded && embedded->is_array()) entry.carried = *embedded;
                else
                    entry.read =
                        listOrNone(*_args.api, QStringLiteral("/trips/") + pathSegment(id) + QStringLiteral("/stops"));
                pending.push_back(std::move(entry));
            }
        }
        // Built from nothing, unlike the first pass, so stops of trips that have left the board
        // are forgotten here.
        dayboard::StopsByTrip second;
        for (Pending& entry : pending) {
            std::optional<Json> list = entry.carried;
            if (entry.read) list = co_await _scope(std::move(*entry.read));
            if (list) {
                Json stops = Json::array();
                for (Json& s : mapItems(*list)) stops.push_back(std::move(s));
                second[entry.id] = std::move(stops);
            } else if (const auto known = _stops.find(entry.id); known != _stops.end()) {
                second[entry.id] = known->second;
            }
        }
        if (current() && (!dayboard::sameTrips(sorted, _trips) || !dayboard::sameTrips(upcoming, _upcoming) ||
                          !dayboard::sameStops(second, _stops))) {
            _trips = std::move(sorted);
            _upcoming = std::move(upcoming);
            _stops = std::move(second);
            rebuild();
        }
    } catch (const std::exception& error) {
        // The failure of an outdated read says nothing about what is now on show, so it is
        // ignored.
        if (current()) {
            // The board's failure, no longer the refused step's.
            _error = shownFailure(error);
            _refusedTrip.clear();
            rebuild();
        }
    }
    // The flag is cleared and the waiters released before a new reload may start below; with the
    // flag still set, that reload would wait for this one. Disarming `finish` keeps its destructor
    // from clearing the flag of the reload that follows.
    _reloading = false;
    finish.armed = false;
    finish.done->complete();
    // The day changed during the read, so its results were dropped and the new day is read
    // instead.
    if (d != _day) {
        launch(reload());
    } else if (_loading) {
        // Loading is still set when the first pass was not applied, because the read failed or
        // became outdated. The bar must go in these cases too.
        _loading = false;
        rebuild();
    }
}

// Sends the action of the trip's current stop, then reloads. The trip is taken by value because
// the card that passed it may be replaced while the request is under way.
QCoro::Task<> DriverJourneysPage::recordProgress(Json t) {
    if (_progressBusy) co_return;
    // The step is worked out again from the stops held now, not from those the card was drawn
    // with, so a press on an outdated card sends the step that is due or nothing.
    const std::optional<dayboard::StopStep> step = dayboard::currentStep(dayboard::stopsOf(_stops, t));
    if (!step || !dayboard::offersProgress(t, *step)) co_return;
    // `step->stop` may point into the held stops, which a reload replaces, so path and body are
    // complete before the first wait.
    const QString path = QStringLiteral("/trips/") + pathSegment(trip::id(t)) + QStringLiteral("/stops/") +
                         pathSegment(readId(*step->stop, "id")) + QStringLiteral("/progress");
    Json body = Json::object();
    body["action"] = step->action.toStdString();
    // A reload already running may have read the stop as it was before this step, so its results
    // are dropped.
    ++_generation;
    _progressBusy = true;
    rebuild();
    try {
        QCoro::Task<Json> sending = _args.api->post(path, std::move(body));
        co_await _scope(std::move(sending));
        QCoro::Task<> reloading = reload();
        co_await _scope(std::move(reloading));
    } catch (const std::exception& error) {
        // The trip stays as it was shown; only the failure is added. It
        // stands a whole poll period at least, so that it can be read: the
        // polls before then leave it. The same refusal again, while it
        // stands, is the line already read.
        const QString refusal = shownFailure(error);
        // Repeating the same refusal does not extend its time: refused at 0 and again at half a
        // period, it still ends at one period. Another text, another trip or an expired period
        // starts a new one.
        const bool standing = _error == refusal && _refusedTrip == trip::id(t) && _clock.now() < _refusalUntil;
        _error = refusal;
        _refusedTrip = trip::id(t);
        if (!standing) _refusalUntil = _clock.now() + kPollPeriod;
    }
    _progressBusy = false;
    rebuild();
    // Runs after the rebuild, which puts the line on the card. If the step was accepted but the
    // reload after it failed, `_refusedTrip` is empty and only the line above the cards shows the
    // error.
    if (_error && !_refusedTrip.empty()) showRefusal();
}

void DriverJourneysPage::showRefusal() {
    // Once the card has made room for the line.
    QTimer::singleShot(0, this, [this] {
        for (QLabel* line : _scroll->widget()->findChildren<QLabel*>(QStringLiteral("stop-refusal"))) {
            if (!line->isVisible()) continue;
            // Pressed with the pointer, the button stays under it: the line
            // stands just below it, where the driver looks.
            const QWidget* card = line->parentWidget();
            if (card && card->rect().contains(card->mapFromGlobal(QCursor::pos()))) return;
            bringIntoView(line, 12);
            return;
        }
    });
}

// `position` counts from 1. The order before the move is kept as well, both to return to if saving
// fails and to tell the service what changed.
QCoro::Task<> DriverJourneysPage::moveNumberedTrip(QString tripId, int position) {
    const std::optional<std::vector<Json>> next = dayboard::movedOrder(_trips, _stops, tripId, position);
    if (!next) co_return;
    std::vector<Json> previous;
    for (const Json* t : dayboard::activeTrips(_trips)) previous.push_back(*t);
    QCoro::Task<> saving = saveOrder(std::move(previous), *next);
    co_await std::move(saving);
}

// Shows the new order at once and takes it back if the service refuses it. No reload changes the
// trips in between: new ones return early while `_savingOrder` is set, and the raised generation
// drops one already running.
QCoro::Task<> DriverJourneysPage::saveOrder(std::vector<Json> previous, std::vector<Json> next) {
    if (_savingOrder) co_return;
    ++_generation;
    _savingOrder = true;
    // `next` holds only the active trips, so the finished ones are added back from the current
    // list; without that their cards would vanish during the save.
    _trips = withFinished(next, _trips);
    rebuild();
    try {
        QCoro::Task<> writing = persistTripOrder(*_args.api, QString::fromStdString(readId(_args.profile, "id")), _day,
                                                 idsOf(previous), idsOf(next));
        co_await _scope(std::move(writing));
    } catch (const std::exception& error) {
        _trips = withFinished(previous, _trips);
        showSnack(shownFailure(error));
    }
    // Must be cleared before the reload below, which would otherwise return without reading
    // anything.
    _savingOrder = false;
    rebuild();
    QCoro::Task<> reloading = reload(true);
    co_await _scope(std::move(reloading));
}

void DriverJourneysPage::showSnack(const QString& text) { showFloatingSnack(this, text); }

// The actions may be called from cards and tasks that run on after the page is gone, so they hold
// it through a guarded pointer and check it before use.
dayboard::CardActions DriverJourneysPage::cardActions() {
    dayboard::CardActions actions;
    actions.api = _args.api;
    actions.navigator = _args.navigator;
    QPointer<DriverJourneysPage> self(this);
    // Every action that opens the trip reloads the board once it is closed.
    const auto thenReload = [self](const TripCallback& callback) {
        return [self, callback](const Json& t) {
            if (!callback) return;
            // The reload is chained to the end of the callback's task, so it runs once the opened
            // view is done and shows what was changed there.
            launch(callback(t).then([self] {
                if (self) launch(self->reload());
            }));
        };
    };
    actions.openTrip = thenReload(_args.openTrip);
    actions.openDeCA = thenReload(_args.openDeCA);
    actions.tripIncidents = thenReload(_args.tripIncidents);
    actions.openSchedule = [self](const QString& tripId) {
        if (self && self->_args.openSchedule) launch(self->_args.openSchedule(tripId));
    };
    actions.progress = [self](const Json& t) {
        if (self) launch(self->recordProgress(t));
    };
    // The page is a parameter and not a capture: parameters are kept in the coroutine's own frame,
    // while captures would be gone once the lambda object is destroyed. The same holds for
    // `reload` below.
    actions.move = bindCoroutine(
        [](QPointer<DriverJourneysPage> page, QString tripId, int position) -> QCoro::Task<> {
            if (!page) co_return;
            QCoro::Task<> moving = page->moveNumberedTrip(std::move(tripId), position);
            co_await std::move(moving);
        },
        self);
    actions.reload = bindCoroutine(
        [](QPointer<DriverJourneysPage> page) -> QCoro::Task<> {
            if (!page) co_return;
            QCoro::Task<> reloading = page->reload();
            co_await std::move(reloading);
        },
        self);
    actions.depositCard = _args.depositCard;
    return actions;
}

// Draws the whole board from the page's fields and is called after each change to them. It is
// cheap enough for each tick because a card with the same inputs stays as it is.
void DriverJourneysPage::rebuild() {
    ++_rebuilds;
    // A line shown or gone above the cards, or a card that left, moves
    // nothing under the pointer.
    ScrollAnchor::Keep keep(_scroll);
    _progress->setVisible(_loading);
    _errorLine->setVisible(_error.has_value());
    if (_error) _errorLine->setText(UiStrings::serverError(*_error));
    _emptyCard->setVisible(_trips.empty() && _upcoming.empty() && !_loading);

    // The entries and the numbered list point into the page's trips, so they are used only within
    // this call; what a maker needs later is copied.
    const std::vector<BoardEntry> entries = dayboard::boardEntries(_trips, _upcoming, _stops);
    const std::vector<const Json*> numbered = dayboard::numberedTrips(_trips, _stops);
    const bool reorder = dayboard::canReorder(numbered);
    // A card is made when it comes near the view, maybe on a later turn: its
    // maker holds what it needs.
    const auto actions = std::make_shared<const dayboard::CardActions>(cardActions());
    const WallTime at = _clock.now();

    const auto place = [&](const QString& key, std::optional<CardInputs> inputs, std::function<QWidget*()> make) {
        const bool flags = inputs.has_value();
        const bool progressBusy = flags && inputs->progressBusy;
        const bool orderEnabled = flags && inputs->orderEnabled;
        const QString refusal = flags ? inputs->refusal : QString();
        QWidget* widget = _cards->place(key, inputs, [key, make = std::move(make)] {
            QWidget* made = make();
            made->setProperty("dayBoardKey", key);
            return made;
        });
        // A kept card is not drawn again, so its running time is moved on here. Blocks of another
        // kind, or a place with no card made yet, are passed over by the cast.
        if (auto* card = qobject_cast<DayBoardCard*>(widget)) card->updateClock(at);
        // A progress being written, an order being saved or a refused step
        // reaches only the buttons.
        if (flags) dayboard::setCardFlags(widget, progressBusy, orderEnabled, refusal);
    };

    for (const BoardEntry& entry : entries) {
        if (entry.kind == BoardEntry::Kind::UpcomingHeading) {
            place(entry.key, std::nullopt, [] {
                auto* box = new QWidget;
                auto* column = new QVBoxLayout(box);
                column->setContentsMargins(0, 8, 0, 0);
                auto* line = new QFrame;
                line->setFrameShape(QFrame::HLine);
                column->addWidget(line);
                column->addWidget(cardText(korvelan::tr("Viajes programados"), 18, QFont::Bold, theme::kInk,
                                           QStringLiteral("upcoming-heading")));
                return box;
            });
            continue;
        }
        // All kinds other than the heading are expected to carry a trip; the pointer is not
        // checked.
        const Json& t = *entry.trip;
        CardInputs inputs;
        inputs.trip = t;
        inputs.stops = dayboard::stopsOf(_stops, t);
        inputs.number = entry.number;
        inputs.completed = entry.completed;
        inputs.progressBusy = _progressBusy;
        // With no refused trip the error belongs to the board as a whole and stands only in the
        // line above the cards.
        if (_error && !_refusedTrip.empty() && trip::id(t) == _refusedTrip) {
            inputs.refusal = UiStrings::serverError(*_error);
        }
        const auto incidents = _counts.incidentsByTrip.find(idOf(t));
        inputs.incidents = incidents == _counts.incidentsByTrip.end() ? 0 : incidents->second;
        // Positions are given only where the order can be changed: the second of three numbered
        // trips gets position 2 of 3. Other cards keep 0 of 0, which means no order button.
        if (entry.kind == BoardEntry::Kind::Numbered && reorder && activeWorkTrip(t)) {
            for (std::size_t i = 0; i < numbered.size(); ++i) {
                if (idOf(*numbered[i]) == idOf(t)) {
                    inputs.orderPosition = static_cast<int>(i) + 1;
                    inputs.orderCount = static_cast<int>(numbered.size());
                    inputs.orderEnabled = !_savingOrder;
                }
            }
        }
        if (entry.kind == BoardEntry::Kind::Upcoming) {
            // The label is placed just before its trip's card, under a key of its own. Its inputs
            // hold only the trip, so a change in stops or incidents does not make a new label.
            place(QStringLiteral("upcoming-label-") + idOf(t), CardInputs{t},
                  [trip = t] { return new ScheduledTripLabel(trip); });
        }
        // The inputs are shared with the maker, which may run after this loop has ended. The time
        // is read when the card is made, so a card that comes into view late starts with the right
        // running time.
        const auto held = std::make_shared<const CardInputs>(std::move(inputs));
        place(entry.key, *held,
              [this, held, actions] { return dayboard::boardCard(*held, _stops, *actions, _clock.now()); });
    }

    _cards->finish();
}

QStringList DriverJourneysPage::shownKeys() const {
    QStringList out;
    for (const QString& key : _cards->keys()) out << key;
    return out;
}

QWidget* DriverJourneysPage::shownCard(const QString& key) const { return _cards->rowMade(key); }

QToolButton* DriverJourneysPage::headerButton(const QString& name) const {
    const auto found = _headerButtons.find(name);
    return found == _headerButtons.end() ? nullptr : found->second;
}

// Has to run before anything that sets counts, texts or widths, since those work on the labels,
// badges and buttons made here.
void DriverJourneysPage::buildHeader() {
    _header = new QFrame;
    _header->setObjectName(QStringLiteral("day-board-header"));
    _header->setStyleSheet(QStringLiteral("QFrame#day-board-header { background: %1; border-radius: 18px; }")
                               .arg(theme::dayboard::header().name()));
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(6);
    const QString memberId = QString::fromStdString(readId(_args.profile, "id"));
    QString driverName = QString::fromStdString(readText(_args.profile, "full_name"));
    if (_args.photos) {
        MemberAvatar::Fields fields;
        fields.api = _args.photos;
        fields.memberId = memberId;
        fields.fullName = driverName;
        fields.radius = 20;
        row->addWidget(new MemberAvatar(fields));
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    _name = cardText(QString(), 16, QFont::Bold, theme::kOnAccent, QStringLiteral("day-board-driver"));
    _name->setWordWrap(false);
    // With a minimum width of 1 a long name can be squeezed and then cut, instead of widening the
    // whole page.
    _name->setMinimumWidth(1);
    _name->installEventFilter(this);
    _company =
        cardText(QString(), 12, QFont::Normal, theme::dayboard::headerCaption(), QStringLiteral("day-board-company"));
    _company->setWordWrap(false);
    _company->setMinimumWidth(1);
    names->addWidget(_name);
    names->addWidget(_company);
    row->addLayout(names, 1);

    // Each button is registered under its short name, by which the code for widths, colours and
    // texts finds it later. The object name gets the "day-board-" prefix.
    const auto button = [&](const QString& name, const QIcon& icon, std::function<void()> onClick) {
        auto* b = new QToolButton;
        b->setObjectName(QStringLiteral("day-board-") + name);
        b->setIcon(icon);
        b->setIconSize(QSize(20, 20));
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(40);
        connect(b, &QToolButton::clicked, this, std::move(onClick));
        _headerButtons[name] = b;
        return b;
    };
    QToolButton* chat = button(QStringLiteral("chat"), chatBubbleIcon(theme::kOnAccent), [this] {
        if (_args.openChat) _args.openChat();
    });
    _chatBadge = new ActivityBadge(0, chat, QStringLiteral("sin leer"));
    row->addWidget(_chatBadge);
    row->addWidget(button(QStringLiteral("extras"), truckIcon(theme::kOnAccent), [this] {
        if (_args.openExtras) _args.openExtras();
    }));
    row->addWidget(button(QStringLiteral("deposits"), trailerIcon(theme::kOnAccent), [this] {
        if (_args.openDeposits) _args.openDeposits();
    }));
    QToolButton* notices = button(QStringLiteral("notifications"), bellIcon(theme::kOnAccent), [this] {
        if (_args.openNotifications) _args.openNotifications();
    });
    _noticeBadge = new ActivityBadge(0, notices, QStringLiteral("sin leer"));
    row->addWidget(_noticeBadge);
    row->addWidget(button(QStringLiteral("profile"), personIcon(theme::kOnAccent), [this] {
        // The callback may close this page before it returns, so a guarded pointer is taken first
        // and checked before the reload.
        QPointer<DriverJourneysPage> self(this);
        if (_args.openProfile) _args.openProfile();
        if (self) launch(self->reload());
    }));
    applyCounts();
    placeHeaderButtons();
}

// Below the narrow width the chat, extras and notifications buttons shrink from 38 to 32 pixels,
// which leaves 18 pixels more for the name. Deposits and profile stay at 38.
void DriverJourneysPage::placeHeaderButtons() {
    const int wide = width() >= kNarrowWidth ? 38 : 32;
    for (auto& [name, b] : _headerButtons) {
        b->setFixedWidth(name == QLatin1String("chat") || name == QLatin1String("extras") ||
                                 name == QLatin1String("notifications")
                             ? wide
                             : 38);
    }
}

// Sets the badges and repaints all header buttons; only the extras button changes its fill, while
// extra offers are available.
void DriverJourneysPage::applyCounts() {
    _chatBadge->setCount(_counts.unreadChat);
    _noticeBadge->setCount(_counts.unreadNotifications);
    const QColor extrasFill =
        _counts.extraOffersAvailable ? theme::dayboard::extrasOffered() : theme::dayboard::headerButton();
    for (auto& [name, b] : _headerButtons) {
        const QColor fill = name == QLatin1String("extras") ? extrasFill : theme::dayboard::headerButton();
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }"
                                        " QToolButton:focus { border: 2px solid %2; }")
                             .arg(fill.name(), theme::kAccentFocusRing.name(QColor::HexArgb)));
    }
}

// Sets the texts that depend on the language or the day, so it runs after a change of either. Card
// texts are not touched here.
void DriverJourneysPage::retranslate() {
    QString driverName = QString::fromStdString(readText(_args.profile, "full_name"));
    if (driverName.isEmpty()) driverName = korvelan::tr("Conductor");
    _fullName = driverName;
    elideName();
    _company->setText(_args.displayName);
    // Each name must be one that buildHeader registered, because the button found under it is used
    // without a check.
    const std::pair<const char*, const char*> tips[] = {{"chat", "Chat"},
                                                        {"extras", "Viajes extra"},
                                                        {"deposits", "Depósitos"},
                                                        {"notifications", "Notificaciones"},
                                                        {"profile", "Perfil"}};
    for (const auto& [name, tip] : tips) {
        QToolButton* b = _headerButtons[QLatin1String(name)];
        b->setToolTip(korvelan::tr(tip));
        b->setAccessibleName(korvelan::tr(tip));
    }
    _title->setText(korvelan::tr("Mis viajes"));
    _caption->setText(UiStrings::fullDate(_day, false));
    setShownText(_zoneEvents, korvelan::tr("Llegadas y salidas automáticas"));
    _emptyText->setText(korvelan::tr("No hay viajes asignados para el día seleccionado."));
    _gpsNote->setText(korvelan::tr("Sin sincronización: el GPS se guarda localmente si hay señal de ubicación."));
}

}  // namespace korvelan
