#pragma once
// AuthenticatedShellState: everything the signed-in shell knows beyond its
// construction inputs: the section and its back stack, the day's data, the
// activity counts, the own profile, and the timers that keep them fresh while
// the application is in the foreground and the shell is on top. It holds no
// widgets: the shell page composes the screen from it and rebuilds on
// changed(). Pages reach it only through the operations it hands them.
#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "application/app/fleet/fleet_state.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class MembersModel;
class ServiceActivity;

// What the shell is built with, fixed for the life of one shell.
struct ShellInputs {
    KorvelanApi* api = nullptr;  // owned by the root, outlives the shell
    Json membership = Json::object();
    // The root passes {"name": "Korvelan"} when it has no company.
    Json company = Json::object();
    std::function<void()> onLogout;
    std::function<void(const QString&)> onLanguageChanged;
    // Makes the account security page (a page of the sign-in layer); the
    // settings stand-in offers it while there is one.
    std::function<QWidget*()> makeAccountSecurityPage;
};

// Where the shell reads time and the foreground from; tests give a manual
// clock and a lifecycle of their own.
struct ShellEnvironment {
    Clock* clock = &systemClock();
    TimerSource* timers = &systemTimers();
    Lifecycle* lifecycle = &Lifecycle::instance();
    // The factor the platform's text scaling applies to text; the desktop
    // scales the whole window instead, so it stays 1 there.
    qreal textScale = 1.0;
    // Where the fleet map starts: the device's position source (read only,
    // never asked for permission) and the view its country suggests.
    fleet::DeviceLocation* location = &fleet::noDeviceLocation();
    std::optional<fleet::DispatcherMapView> fleetStartView;
    // Whether the quick-start tour may start by itself after the first
    // frame. The root turns it on; shells made elsewhere (tests, previews)
    // leave it off unless they are about the tour.
    bool automaticQuickStart = false;
    // Whether the fleet map draws the pale base map and offers satellite
    // imagery. The root turns it on; tests of the page's own logic leave it off.
    bool fleetBackdrop = false;
    // Whether the urgent staff messages are polled after the first frame.
    // The root turns it on; other shells leave it off unless about them.
    bool urgentInbox = false;
};

namespace shell_section {
inline const QString kHome = QStringLiteral("home");
inline const QString kJourneys = QStringLiteral("journeys");
inline const QString kMembers = QStringLiteral("members");
inline const QString kOffers = QStringLiteral("offers");
inline const QString kNotifications = QStringLiteral("notifications");
inline const QString kChat = QStringLiteral("chat");
inline const QString kProfile = QStringLiteral("profile");
}  // namespace shell_section

// Which of the three layouts a role gets.
enum class ShellLayout { Traffic, Contractor, Driver };

class AuthenticatedShellState : public QObject {
    Q_OBJECT
public:
    static constexpr Duration kOffersPeriod = std::chrono::seconds(5);
    static constexpr Duration kBadgePeriod = std::chrono::seconds(5);
    static constexpr Duration kFleetPeriod = std::chrono::seconds(1);
    static constexpr std::chrono::seconds kRosterSpacing{60};

    // `shown`: the shell is still part of the screen; `onTop`: no page,
    // dialog or sheet covers it.
    AuthenticatedShellState(ShellInputs inputs, ShellEnvironment environment, std::function<bool()> shown,
                            std::function<bool()> onTop, QObject* parent = nullptr);
    ~AuthenticatedShellState() override;

    // The start step: heartbeat, first loads and the timers chosen by role.
    void start();
    // The end step: every timer and observer goes; later results are dropped.
    void dispose();
    bool disposed() const { return _disposed; }
    bool started() const { return _started; }

    // --- Inputs, read afresh at every use ---------------------------------
    KorvelanApi& api() const { return *_inputs.api; }
    const ShellInputs& inputs() const { return _inputs; }
    const Json& membership() const { return _inputs.membership; }
    const Json& company() const { return _inputs.company; }
    // A new membership or company map with the same ids.
    void setInputs(const Json& membership, const Json& company);
    // `ownProfile` when set, else the membership.
    const Json& profile() const { return _ownProfile ? *_ownProfile : _inputs.membership; }

    // --- Getters ------------------------------------------------------------
    QString myId() const;
    QString role() const;
    bool traffic() const;
    bool contractor() const;
    ShellLayout layout() const;
    QString name() const;
    QString plate() const;
    QString companyName() const;

    // --- Fields the pages show ---------------------------------------------
    const QString& section() const { return _section; }
    const QStringList& sectionHistory() const { return _sectionHistory; }
    QDate selectedDay() const { return _selectedDay; }
    const Json& dayTrips() const { return _dayTrips; }
    const Json& members() const;
    // The members list every page observes (traffic roles).
    MembersModel& membersModel() const { return *_membersModel; }
    const Json& fleetVehicles() const { return _fleet->fleetRows(); }
    // The one fleet state of the traffic roles: rows, live cache, catalogue,
    // selection, camera and search.
    fleet::FleetState& fleet() const { return *_fleet; }
    const Json& offers() const { return _offers; }
    const Json& myOffers() const { return _myOffers; }
    const std::optional<QString>& loadError() const { return _loadError; }
    bool refreshing() const { return _refreshing; }
    qint64 refreshGeneration() const { return _refreshGeneration; }
    const std::map<QString, int>& incidentsByTrip() const { return _incidentsByTrip; }
    int unreadChat() const { return _unreadChat; }
    int unreadNotifications() const { return _unreadNotifications; }
    int openIncidents() const { return _openIncidents; }
    const std::optional<Json>& ownProfile() const { return _ownProfile; }
    const std::optional<QByteArray>& ownPhoto() const { return _ownPhoto; }
    bool resumed() const { return _resumed; }
    bool fleetFramed() const { return _fleet->fleetFramed(); }
    int driverBoardGeneration() const { return _driverBoardGeneration; }
    int directoryGeneration() const { return _directoryGeneration; }
    bool workingDayActive() const { return false; }  // a working day runs only on the phone
    qint64 fleetTicks() const { return _fleetTicks; }
    // A fleet read is on its way; ticks meanwhile send none.
    bool fleetLoading() const { return _fleet->fleetLoading(); }
    bool rosterLoading() const { return _rosterLoading; }
    // How often the screen was told to rebuild; a poll that brings nothing
    // new does not add to it.
    qint64 rebuilds() const { return _rebuilds; }
    bool hasHeartbeat() const { return static_cast<bool>(_serviceActivity); }
    bool hasFleetTimer() const { return static_cast<bool>(_fleetTimer); }
    ServiceActivity* serviceActivity() const { return _serviceActivity.get(); }

    // --- Operations ---------------------------------------------------------
    void goSection(const QString& target);
    void backSection();
    // A back request for the shell's own page: true when it may close (on
    // "home"); otherwise it goes back one section and reloads.
    bool handleBackRequest();
    // Reloads the day's data for the role; never fails.
    QCoro::Task<> refresh();
    // Reloads the activity counts; never fails.
    QCoro::Task<> refreshIncidentBadge();
    // The open offers (and a non-traffic member's own); `silent` keeps the
    // error line as it is.
    QCoro::Task<> loadOffers(bool silent = true);
    QCoro::Task<> loadPhoto();
    // The heavier half of the fleet tick: the fleet rows, read only on the
    // traffic home section while the shell is on top in the foreground.
    QCoro::Task<> updateFleet() { return _fleet->updateFleet(); }
    // The members list on the members section, at most once a minute.
    QCoro::Task<> updateRosterAbsences();
    // One tick of the fleet timer.
    void fleetTick();
    // Takes a fresh read of the fleet rows; an equal list changes nothing
    // and rebuilds nothing. True when the rows were replaced.
    bool acceptFleetRows(Json&& rows) { return _fleet->acceptFleetRows(std::move(rows)); }
    // The same for a read the client hands over shared and never changes: the
    // very read shown already (an unchanged reply) is settled by identity,
    // with nothing compared, copied or rebuilt.
    bool acceptFleetRead(std::shared_ptr<const Json> read) { return _fleet->acceptFleetRead(std::move(read)); }
    void clearFleetFramed() { _fleet->clearFleetFramed(); }
    void setSelectedDay(QDate day);
    void setOwnProfile(Json profile);
    void setUnreadNotifications(int count);
    void rebuildDriverBoard();
    // The staff directory is built afresh at the next rebuild.
    void rebuildDirectory();

    // The day key: year, "-", two-digit month, "-", two-digit day.
    static QString formattedDay(QDate date);
    // Reads /activity-counts; none when a count is of the wrong kind.
    struct ActivityCounts {
        int incidents = 0;
        int notifications = 0;
        int chat = 0;
        std::map<QString, int> incidentsByTrip;
    };
    static std::optional<ActivityCounts> readActivityCounts(const Json& reply);

    // Drivers and contractors: run first by every activity-count poll (the
    // truck-assignment check).
    std::function<void()> assignmentCheck;

    bool shown() const { return !_disposed && _shown && _shown(); }
    bool onTop() const { return _onTop ? _onTop() : true; }
    const PageScope& scope() const { return _scope; }

signals:
    // A passing message for the shell's snack bar.
    void errorToShow(const QString& text);
    // A field that the screen shows changed: rebuild.
    void changed();

private:
    void rebuild();
    void onLifecycle(LifecycleState state);
    bool fleetMayRun() const;
    QCoro::Task<> loadList(QString path, qint64 generation, std::function<void(Json&&)> store);

    ShellInputs _inputs;
    ShellEnvironment _environment;
    std::function<bool()> _shown;
    std::function<bool()> _onTop;

    QString _section = shell_section::kHome;
    QStringList _sectionHistory;
    QDate _selectedDay;
    Json _dayTrips = Json::array();
    MembersModel* _membersModel;
    Json _offers = Json::array();
    Json _myOffers = Json::array();
    bool _offersLoading = false;
    std::optional<QString> _loadError;
    bool _refreshing = false;
    qint64 _refreshGeneration = 0;
    std::map<QString, int> _incidentsByTrip;
    int _unreadChat = 0;
    int _unreadNotifications = 0;
    int _openIncidents = 0;
    bool _badgeLoading = false;
    std::optional<Json> _ownProfile;
    std::optional<QByteArray> _ownPhoto;
    bool _resumed = true;
    bool _rosterLoading = false;
    std::optional<SteadyTime> _rosterLoadedAt;
    int _driverBoardGeneration = 0;
    int _directoryGeneration = 0;
    qint64 _fleetTicks = 0;
    qint64 _rebuilds = 0;
    bool _started = false;
    bool _disposed = false;
    int _lifecycleObserver = 0;

    std::unique_ptr<ServiceActivity> _serviceActivity;
    std::unique_ptr<ForegroundPoller> _offersTimer;
    std::unique_ptr<ForegroundPoller> _badgeTimer;
    std::unique_ptr<Timer> _fleetTimer;
    std::unique_ptr<fleet::FleetState> _fleet;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
