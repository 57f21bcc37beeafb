/*
 * Keeps what the signed-in shell shows, such as the profile, section, trips, offers, counts and
 * photo, and refreshes it from the service. start() launches the first loads and the timers,
 * onLifecycle catches up on a return to the foreground, and dispose() stops it all. Refresh,
 * badge, offers and roster loads each hold a flag against overlapping runs, and a loaded result is
 * stored only while shown() holds. Changes reach the widgets through rebuild(), which emits
 * changed(), so code that alters shown data must end there.
 */
#include "application/app/shell/shell_state.h"

#include <QDateTime>
#include <exception>
#include <limits>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/shell/members_model.h"
#include "application/app/shell/service_activity.h"
#include "application/app/shell/shell_support.h"
#include "application/components/foreground_poller.h"
#include "application/components/same_ui_data.h"
#include "application/i18n/tr.h"
#include "application/records/company.h"
#include "application/records/member.h"
#include "application/records/notification.h"
#include "application/records/offer.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

namespace member = records::member;

// The text form of a failure, already in the UI language for the client's own.
QString failureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return api->message();
    return QString::fromUtf8(error.what());
}

// A count made whole within int's range, whatever number the service sent.
int wholeCount(const Json& number) {
    // When boundedWhole yields no number, the count becomes 0.
    return static_cast<int>(
        boundedWhole(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(0));
}

// A count of /activity-counts: missing or null is 0, a number is made whole,
// anything else spoils the reply.
std::optional<int> countOf(const Json& reply, const char* key) {
    const auto found = reply.find(key);
    // For example, a missing "chat" or {"chat": null} gives 0, while {"chat": "3"} gives no value
    // and makes readActivityCounts refuse the reply.
    if (found == reply.end() || found->is_null()) return 0;
    if (!found->is_number()) return std::nullopt;
    return wholeCount(*found);
}

}  // namespace

// The selected day starts as the local date of the environment's clock, so _environment must be
// initialised before it and must carry a clock. No request is sent here; loading begins with
// start().
AuthenticatedShellState::AuthenticatedShellState(ShellInputs inputs, ShellEnvironment environment,
                                                 std::function<bool()> shown, std::function<bool()> onTop,
                                                 QObject* parent)
    : QObject(parent),
      _inputs(std::move(inputs)),
      _environment(environment),
      _shown(std::move(shown)),
      _onTop(std::move(onTop)),
      _selectedDay(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      _environment.clock->now().time_since_epoch())
                                                      .count())
                       .date()),
      _membersModel(new MembersModel(this)) {
    // The fleet asks the shell through these functions at the time of need and holds no copies of
    // its state. They capture this, so the fleet must not call them once the shell state is gone.
    fleet::FleetHost host;
    host.shown = [this] { return this->shown(); };
    host.foreground = [this] { return _resumed; };
    host.onTop = [this] { return this->onTop(); };
    host.home = [this] { return _section == shell_section::kHome; };
    host.traffic = [this] { return traffic(); };
    host.refreshing = [this] { return _refreshing; };
    host.rebuild = [this] { rebuild(); };
    host.members = [this] { return members(); };
    // Location, clock and timers are passed by reference, so the environment's pointers must be
    // set and stay valid for the fleet's life. Without a start view of its own, the environment
    // gets the system's dispatcher view.
    _fleet = std::make_unique<fleet::FleetState>(
        _inputs.api, std::move(host),
        _environment.fleetStartView ? *_environment.fleetStartView : fleet::systemDispatcherMapView(),
        *_environment.location, *_environment.clock, *_environment.timers);
}

// dispose() may already have been called by the owner; its own flag makes the second call
// harmless.
AuthenticatedShellState::~AuthenticatedShellState() { dispose(); }

const Json& AuthenticatedShellState::members() const { return _membersModel->list(); }

void AuthenticatedShellState::setInputs(const Json& membership, const Json& company) {
    // Compared by value, so handing in the same records again does not redraw the shell.
    if (membership == _inputs.membership && company == _inputs.company) return;
    _inputs.membership = membership;
    _inputs.company = company;
    rebuild();
}

// The id comes from the membership, while the role is read from profile(). A new own profile can
// therefore change the role and layout but not whose shell this is.
QString AuthenticatedShellState::myId() const { return qText(member::id(_inputs.membership)); }

QString AuthenticatedShellState::role() const { return qText(member::role(profile())); }

bool AuthenticatedShellState::traffic() const { return member::isTrafficRole(role().toStdString()); }

bool AuthenticatedShellState::contractor() const { return role() == QLatin1String("contractor"); }

// Traffic is tested first; a role that is neither traffic nor contractor, an unknown one included,
// gets the driver layout.
ShellLayout AuthenticatedShellState::layout() const {
    if (traffic()) return ShellLayout::Traffic;
    return contractor() ? ShellLayout::Contractor : ShellLayout::Driver;
}

QString AuthenticatedShellState::name() const {
    const std::string full = member::fullName(profile());
    return full.empty() ? korvelan::tr("Conductor") : qText(full);
}

QString AuthenticatedShellState::plate() const {
    const std::string plate = member::plate(profile());
    return plate.empty() ? korvelan::tr("Sin matrícula") : qText(plate);
}

QString AuthenticatedShellState::companyName() const {
    return qText(records::company::name(_inputs.company, "Korvelan"));
}

// Builds the day in the form the trips request takes: day 5 of month 3 in 2031 gives 2031-03-05.
QString AuthenticatedShellState::formattedDay(QDate date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// A reply is taken whole or not at all, so the counts shown stay consistent with each other.
// {"incidents": 2, "incidents_by_trip": {"17": 1}} gives 2, 0 and 0 with one incident for trip 17;
// if that 1 were the text "1", the whole reply would be refused.
std::optional<AuthenticatedShellState::ActivityCounts> AuthenticatedShellState::readActivityCounts(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const std::optional<int> incidents = countOf(reply, "incidents");
    const std::optional<int> notifications = countOf(reply, "notifications");
    const std::optional<int> chat = countOf(reply, "chat");
    if (!incidents || !notifications || !chat) return std::nullopt;
    ActivityCounts counts{*incidents, *notifications, *chat, {}};
    const auto byTrip = reply.find("incidents_by_trip");
    if (byTrip != reply.end() && !byTrip->is_null()) {
        if (!byTrip->is_object()) return std::nullopt;
        for (const auto& [trip, count] : byTrip->items()) {
            // Stricter than the totals above: a null for a single trip spoils the reply, where a
            // null total counts as 0.
            if (!count.is_number()) return std::nullopt;
            counts.incidentsByTrip[QString::fromStdString(trip)] = wholeCount(count);
        }
    }
    return counts;
}

void AuthenticatedShellState::rebuild() {
    // Work that finishes late may still call this; after dispose() no further signal is sent.
    if (_disposed) return;
    ++_rebuilds;
    emit changed();
}

// --- Lifecycle -----------------------------------------------------------------

void AuthenticatedShellState::start() {
    // A second start would register another observer and replace the timers, so it returns at
    // once.
    if (_started || _disposed) return;
    _started = true;
    // The number returned is kept for dispose(), which takes 0 to mean that no observer was
    // registered.
    _lifecycleObserver = _environment.lifecycle->addObserver([this](LifecycleState state) { onLifecycle(state); });
    _resumed = _environment.lifecycle->isForeground();

    // Allowed while the shell is shown and in the foreground. Unlike the two polls below, it does
    // not ask onTop(), so a page covering the shell does not hold it back.
    _serviceActivity = std::make_unique<ServiceActivity>(
        *_inputs.api, [this] { return shown() && _resumed; }, *_environment.clock, *_environment.timers);
    _serviceActivity->start();

    // The first loads run side by side, since each is launched and none is awaited. The offers are
    // asked for with silent false, so a first failure is shown, while the poll passes true.
    launch(refresh());
    launch(loadPhoto());
    launch(loadOffers(false));
    // Both polls run only in the foreground and while nothing covers the
    // shell; a return to the foreground is handled by onLifecycle.
    auto coveredOrGone = [this] { return shown() && onTop(); };
    // Here coveredOrGone returns true while the shell is shown and on top, which is the condition
    // for polling.
    _offersTimer = std::make_unique<ForegroundPoller>(
        kOffersPeriod, coveredOrGone, [this] { launch(loadOffers(true)); }, [] {}, *_environment.lifecycle,
        *_environment.timers);
    _offersTimer->start();
    launch(refreshIncidentBadge());
    _badgeTimer = std::make_unique<ForegroundPoller>(
        kBadgePeriod, coveredOrGone, [this] { launch(refreshIncidentBadge()); }, [] {}, *_environment.lifecycle,
        *_environment.timers);
    _badgeTimer->start();
    // Chosen once by the role at start: a later profile with another role
    // changes the layout, not the timers.
    if (traffic()) _fleetTimer = _environment.timers->periodic(kFleetPeriod, [this] { fleetTick(); });
}

void AuthenticatedShellState::dispose() {
    if (_disposed) return;
    // Set before the teardown, so calls that arrive during it return early.
    _disposed = true;
    // The observer goes first, so no change of foreground can start new loads while the rest is
    // being taken down.
    if (_lifecycleObserver != 0) {
        _environment.lifecycle->removeObserver(_lifecycleObserver);
        _lifecycleObserver = 0;
    }
    // Absent when start() never ran.
    if (_serviceActivity) _serviceActivity->dispose();
    // The timer stops before the fleet is disposed, so no tick reaches a fleet that has ended.
    _fleetTimer.reset();
    _fleet->dispose();
    _offersTimer.reset();
    _badgeTimer.reset();
}

// Going to the background only clears _resumed. Coming back runs the catch-up work at once,
// without waiting for the next timer.
void AuthenticatedShellState::onLifecycle(LifecycleState state) {
    if (_disposed) return;
    _resumed = state == LifecycleState::Resumed;
    if (!_resumed) return;
    if (_serviceActivity) launch(_serviceActivity->pulse());
    // A covered shell polls nothing; its counts come with the next tick on top.
    if (onTop()) launch(refreshIncidentBadge());
    _fleet->refreshPins();
    if (traffic()) {
        // The same choice as in fleetTick: the open members section needs the roster, the other
        // sections the fleet.
        if (_section == shell_section::kMembers) launch(updateRosterAbsences());
        else launch(_fleet->updateFleet());
    }
}

// --- Sections ------------------------------------------------------------------

void AuthenticatedShellState::goSection(const QString& target) {
    // Choosing the current section again does nothing, so the history gains no duplicate entry.
    if (_disposed || target == _section) return;
    // Leaving the fleet map hands the camera to the user for good.
    if (_section == shell_section::kHome) _fleet->mapStart().claim();
    // Home is the root, so reaching it empties the history. Going from home to members and then to
    // notifications leaves home and members in it, and two steps back visit members and then home.
    if (target == shell_section::kHome) {
        _sectionHistory.clear();
    } else {
        _sectionHistory.append(_section);
    }
    _section = target;
    rebuild();
    if (target == shell_section::kHome) _fleet->refreshPins();
}

void AuthenticatedShellState::backSection() {
    if (_disposed || _section == shell_section::kHome) return;
    // The section being left is not added to the history, so repeated steps back move towards home
    // and do not swing between two sections. An empty history also leads home.
    _section = _sectionHistory.isEmpty() ? shell_section::kHome : _sectionHistory.takeLast();
    rebuild();
}

// True means that the shell is at home and has no step of its own to take. False means that the
// request was used up here, even when the shell is not shown and the section stays.
bool AuthenticatedShellState::handleBackRequest() {
    if (_section == shell_section::kHome) return true;
    if (shown()) {
        backSection();
        launch(refresh());
    }
    return false;
}

// Stores the day and redraws but loads nothing; the trips for it come with the next refresh().
void AuthenticatedShellState::setSelectedDay(QDate day) {
    if (!day.isValid() || day == _selectedDay) return;
    _selectedDay = day;
    rebuild();
}

// Replaces the profile whole and without comparing, so each call redraws. Callers that change one
// key start from a copy of profile().
void AuthenticatedShellState::setOwnProfile(Json profile) {
    _ownProfile = std::move(profile);
    rebuild();
}

// A local correction between polls; the next good badge reply overwrites it with the service's
// number.
void AuthenticatedShellState::setUnreadNotifications(int count) {
    if (!shown() || count == _unreadNotifications) return;
    _unreadNotifications = count;
    rebuild();
}

void AuthenticatedShellState::rebuildDirectory() {
    if (!shown()) return;
    // Raised with each request, so the directory counts as changed even when its data are the
    // same.
    ++_directoryGeneration;
    rebuild();
}

void AuthenticatedShellState::rebuildDriverBoard() {
    if (!shown()) return;
    ++_driverBoardGeneration;
    rebuild();
}

// --- Loads -----------------------------------------------------------------------

QCoro::Task<> AuthenticatedShellState::loadList(QString path, qint64 generation, std::function<void(Json&&)> store) {
    // Runs detached from refresh(), which may finish and start anew before this reply arrives. If
    // the list of refresh 4 comes in while _refreshGeneration is already 5, it is dropped, and so
    // is its failure.
    try {
        QCoro::Task<Json> reading = _scope(_inputs.api->getList(path));
        Json list = co_await std::move(reading);
        if (shown() && generation == _refreshGeneration) {
            store(std::move(list));
        }
    } catch (const std::exception& error) {
        // A failure of an older refresh must not blank out what a newer one
        // loaded, nor its error line.
        if (shown() && generation == _refreshGeneration) {
            _loadError = failureText(error);
            rebuild();
        }
    }
}

QCoro::Task<> AuthenticatedShellState::refresh() {
    // One refresh at a time; a request made during a running one is dropped and not queued.
    if (_refreshing || _disposed) co_return;
    // Raised before the lists are launched, so that they carry the new number and older ones stop
    // matching.
    const qint64 generation = ++_refreshGeneration;
    _refreshing = true;
    _loadError.reset();
    rebuild();
    // The day is fixed at the start, so choosing another one during the load does not change this
    // request.
    const QString dayPath = QStringLiteral("/trips?day=") + formattedDay(_selectedDay);
    try {
        // Traffic loads members, trips and fleet side by side but waits for the fleet alone.
        // _refreshing can therefore clear while the two lists are still loading, which is why
        // those check the generation.
        if (traffic()) {
            launch(loadList(QStringLiteral("/members"), generation, [this](Json&& list) {
                // replace() tells whether the roster really changed, which spares a redraw when it
                // did not.
                if (_membersModel->replace(std::move(list))) rebuild();
            }));
            _fleet->refreshPins();
            launch(loadList(dayPath, generation, [this](Json&& list) {
                _dayTrips = std::move(list);
                rebuild();
            }));
            QCoro::Task<> readingFleet = _scope(_fleet->refreshFleet());
            co_await std::move(readingFleet);
        } else {
            // Awaited within the refresh itself, so _refreshing already keeps a second one away
            // and no generation check is needed.
            QCoro::Task<Json> reading = _scope(_inputs.api->getList(dayPath));
            Json trips = co_await std::move(reading);
            if (shown()) {
                _dayTrips = std::move(trips);
                rebuild();
            }
        }
    } catch (const std::exception& error) {
        if (shown()) {
            _loadError = failureText(error);
            rebuild();
        }
    }
    // Reached after a failure too, so the busy state ends and the error line is drawn.
    if (shown()) {
        _refreshing = false;
        rebuild();
    }
}

QCoro::Task<> AuthenticatedShellState::refreshIncidentBadge() {
    // Runs ahead of the guard below, so drivers and contractors get their assignment check even
    // when the counts are already loading.
    if (!traffic() && assignmentCheck && !_disposed) assignmentCheck();
    if (!shown() || _badgeLoading) co_return;
    _badgeLoading = true;
    try {
        QCoro::Task<Json> reading = _scope(_inputs.api->get(QStringLiteral("/activity-counts")));
        const Json reply = co_await std::move(reading);
        const std::optional<ActivityCounts> counts = readActivityCounts(reply);
        // A refused reply leaves all four stored values as they were.
        if (counts && shown()) {
            // Comparing everything first keeps a poll without news from redrawing the shell.
            const bool same = counts->incidents == _openIncidents && counts->notifications == _unreadNotifications &&
                              counts->chat == _unreadChat && counts->incidentsByTrip == _incidentsByTrip;
            if (!same) {
                _openIncidents = counts->incidents;
                _unreadNotifications = counts->notifications;
                _unreadChat = counts->chat;
                _incidentsByTrip = counts->incidentsByTrip;
                rebuild();
            }
        }
    } catch (const std::exception&) {
        // Counts are a hint: the old ones stay until a poll succeeds.
    }
    // Cleared after success and failure alike; a flag left set would block every later poll.
    _badgeLoading = false;
}

namespace {

// The offers, and the member's own when `withMine`, asked for together; the
// first read's failure is the one reported, once both have ended.
QCoro::Task<std::pair<Json, Json>> readOffers(KorvelanApi& api, bool withMine) {
    QCoro::Task<Json> readingOffers = api.getList(QStringLiteral("/offers"));
    // The second read is started before the first is awaited, so the two requests overlap and the
    // wait is about that of the slower one.
    std::optional<QCoro::Task<Json>> readingMine;
    if (withMine) readingMine.emplace(api.getList(QStringLiteral("/offers/mine")));
    std::pair<Json, Json> lists{Json(), Json::array()};
    std::exception_ptr failure;
    // The failure is held back and not thrown here, so the second read is still awaited and not
    // abandoned midway.
    try {
        lists.first = co_await std::move(readingOffers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (readingMine) {
        try {
            lists.second = co_await std::move(*readingMine);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return lists;
}

}  // namespace

QCoro::Task<> AuthenticatedShellState::loadOffers(bool silent) {
    if (!shown() || _offersLoading) co_return;
    _offersLoading = true;
    // The role is fixed before the wait, so a profile change during the read cannot mix the two
    // ways of handling the lists.
    const bool trafficRole = traffic();
    try {
        // Both lists at once, awaited as one through the scope: a read that
        // fails while the shell lives must not hide that it has gone by the
        // time the other ends.
        QCoro::Task<std::pair<Json, Json>> reading = _scope(readOffers(*_inputs.api, !trafficRole));
        auto [offers, mine] = co_await std::move(reading);
        if (trafficRole) {
            // Offers published to the contractors are theirs to take.
            Json kept = Json::array();
            for (Json& offer : offers) {
                // The object test must come first, because forContractorsOnly is meant for an
                // offer record. An entry that is not an object is kept as it is.
                if (!offer.is_object() || !records::offer::forContractorsOnly(offer)) kept.push_back(std::move(offer));
            }
            offers = std::move(kept);
        }
        // The member's own list is compared and stored for drivers and contractors alone. For
        // traffic it was not asked for, and the empty array that stands in for it is ignored.
        if (shown() && (!sameUiData(offers, _offers) || (!trafficRole && !sameUiData(mine, _myOffers)))) {
            _offers = std::move(offers);
            if (!trafficRole) _myOffers = std::move(mine);
            rebuild();
        }
    } catch (const std::exception& error) {
        // A passing message: the lists shown stay, and a later poll that
        // succeeds leaves nothing behind.
        if (!silent && shown()) emit errorToShow(shellErrorText(error));
    }
    // Ends the overlap guard on both paths, so the next poll can run.
    _offersLoading = false;
}

// Called at the start and again after an upload. Without an id no path can be formed, so nothing
// is read. A failed read leaves the bytes already held in place.
QCoro::Task<> AuthenticatedShellState::loadPhoto() {
    const QString id = myId();
    if (id.isEmpty() || !shown()) co_return;
    try {
        QCoro::Task<QByteArray> reading = _scope(_inputs.api->transfers().getProtectedBytes(
            QStringLiteral("/members/") + pathSegment(id) + QStringLiteral("/photo")));
        QByteArray bytes = co_await std::move(reading);
        if (shown()) {
            _ownPhoto = std::move(bytes);
            rebuild();
        }
    } catch (const std::exception&) {
        // No photo (or none reachable): the avatar keeps the initial.
    }
}

// --- Fleet tick --------------------------------------------------------------------

bool AuthenticatedShellState::fleetMayRun() const { return shown() && _resumed && traffic() && onTop(); }

// Every tick updates the live fleet, and every second one also does the heavier work: ticks 1 and
// 3 stop at the parity test, ticks 2 and 4 go on to the roster or the fleet. Whether a roster read
// may run is tested in updateRosterAbsences, not here.
void AuthenticatedShellState::fleetTick() {
    if (_disposed) return;
    ++_fleetTicks;
    launch(_fleet->updateLiveFleet());
    if (_fleetTicks % 2 != 0) return;
    if (_section == shell_section::kMembers) launch(updateRosterAbsences());
    else launch(_fleet->updateFleet());
}

QCoro::Task<> AuthenticatedShellState::updateRosterAbsences() {
    // One writer of the list at a time: a running refresh loads it too.
    if (_rosterLoading || _refreshing || !fleetMayRun() || _section != shell_section::kMembers) co_return;
    // The steady clock is not moved by a change of the system time, so the spacing holds. The cast
    // drops fractions: with a spacing of 30 seconds, 29.9 counts as 29 and is still too soon.
    const SteadyTime now = _environment.clock->steadyNow();
    if (_rosterLoadedAt && std::chrono::duration_cast<std::chrono::seconds>(now - *_rosterLoadedAt) < kRosterSpacing)
        co_return;
    _rosterLoading = true;
    try {
        QCoro::Task<Json> reading = _scope(_inputs.api->getList(QStringLiteral("/members")));
        Json list = co_await std::move(reading);
        // The section is tested again after the wait. When the member has left the directory, the
        // list is dropped and the time is not noted, so this read does not delay the next one.
        if (shown() && _section == shell_section::kMembers) {
            // Noted after a successful read only, so a failed one is not held back by the spacing.
            _rosterLoadedAt = _environment.clock->steadyNow();
            if (_membersModel->replace(std::move(list))) rebuild();
        }
    } catch (const std::exception&) {
        // The directory keeps the last roster; the next tick tries again.
    }
    _rosterLoading = false;
}

}  // namespace korvelan
