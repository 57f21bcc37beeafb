#pragma once
// DriverJourneysPage: the driver's day board ("Mis viajes"), the driver's
// home. It shows the day's trips in the driver's order, the trips planned for
// later days and the stops of each; from its cards the driver records the
// progress of the current stop and changes the order of the day's trips.
//
// It reloads every 5 s while the program is in the foreground and the board
// is on top, follows the change of day, and redraws only when a reload
// brought something new (or a running stop time moved on). Reloads never
// overlap: `generation` drops the results of one overtaken by a newer reload,
// a progress write or an order write, and no reload runs while the order is
// being saved.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/workdays/driver_journey_cards.h"
#include "application/components/kept_rows.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class ActivityBadge;
class KorvelanApi;
class Lifecycle;
class MemberPhotoSource;
class Navigator;
class ShiftControl;

using TripCallback = std::function<QCoro::Task<>(Json trip)>;

struct DriverJourneysArgs {
    KorvelanApi* api = nullptr;
    // The signed-in driver: `id` and `full_name` are read.
    Json profile = Json::object();
    // The company's name, under the driver's.
    QString displayName;
    TripCallback openTrip;
    // Switches the shell to its sections.
    std::function<void()> openProfile;
    std::function<void()> openExtras;
    std::function<void()> openNotifications;
    std::function<void()> openChat;
    TripCallback openDeCA;
    // The incidents sheet of one's own trip.
    TripCallback tripIncidents;
    bool shiftActive = false;
    bool gpsUnsynced = false;
    bool shiftFromMobile = true;
    std::function<QCoro::Task<>()> onToggleShift;
    // Pages of other areas the board opens; each resumes when closed.
    std::function<QCoro::Task<>(QString tripId)> openSchedule;
    std::function<void()> openDeposits;
    std::function<void(QString path, QString title)> openZoneEvents;
    // The trip's trailer-deposit card and the driver's trailer hand-over
    // buttons; none leaves their place empty.
    std::function<QWidget*(const Json& trip, std::function<QCoro::Task<>()> onChanged)> depositCard;
    std::function<QWidget*(std::function<QCoro::Task<>()> onChanged)> handoverActions;
    MemberPhotoSource* photos = nullptr;
    QPointer<Navigator> navigator;
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    Clock* clock = nullptr;          // systemClock() when none
};

// The shell's counts, which change while the board stays.
struct DriverJourneysCounts {
    std::map<QString, int> incidentsByTrip;
    int unreadNotifications = 0;
    int unreadChat = 0;
    bool extraOffersAvailable = false;
    bool operator==(const DriverJourneysCounts&) const = default;
};

class DriverJourneysPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(5);
    static constexpr int kNarrowWidth = 400;

    explicit DriverJourneysPage(DriverJourneysArgs args, QWidget* parent = nullptr);
    ~DriverJourneysPage() override;

    void setCounts(const DriverJourneysCounts& counts);

    // Completes when this reload, or the one it waited for and the one it
    // then ran, is over.
    QCoro::Task<> reload(bool silent = false);
    void checkToday();
    // The progress button of a card: records the next step of its current stop.
    QCoro::Task<> recordProgress(Json trip);
    QCoro::Task<> moveNumberedTrip(QString tripId, int position);
    QCoro::Task<> saveOrder(std::vector<Json> previous, std::vector<Json> next);

    // What the board holds and shows.
    const QDate& day() const { return _day; }
    const std::vector<Json>& trips() const { return _trips; }
    const std::vector<Json>& upcomingTrips() const { return _upcoming; }
    const dayboard::StopsByTrip& stopsByTrip() const { return _stops; }
    bool loading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    bool progressBusy() const { return _progressBusy; }
    bool savingOrder() const { return _savingOrder; }
    bool reloading() const { return _reloading; }
    std::uint64_t generation() const { return _generation; }
    // How often the list was drawn, and how often a tick ran its reload.
    int rebuilds() const { return _rebuilds; }
    int tickReloads() const { return _tickReloads; }
    // The blocks of the list in order, by their keys.
    QStringList shownKeys() const;
    QWidget* shownCard(const QString& key) const;
    QLabel* errorLine() const { return _errorLine; }
    QWidget* emptyNote() const { return _emptyCard; }
    QProgressBar* progressBar() const { return _progress; }
    QWidget* header() const { return _header; }
    QToolButton* headerButton(const QString& name) const;
    ShiftControl* shiftControl() const { return _shift; }
    QLabel* gpsNote() const { return _gpsNote; }
    QScrollArea* scrollArea() const { return _scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The completion of a running reload, which a superseding reload awaits.
    struct ReloadDone {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        void complete();
        bool await_ready() const { return done; }
        void await_suspend(std::coroutine_handle<> handle) { waiters.push_back(handle); }
        void await_resume() const {}
    };
    struct Awaiting {
        ReloadDone* done;
        bool await_ready() const { return done->await_ready(); }
        void await_suspend(std::coroutine_handle<> handle) { done->await_suspend(handle); }
        void await_resume() const {}
    };

    QCoro::Task<> runReload(bool silent);
    static QCoro::Task<> finished();
    // Waits for the running reload, then reloads while the page lives.
    static QCoro::Task<> reloadAfter(QPointer<DriverJourneysPage> page, std::shared_ptr<ReloadDone> done);
    void tick();
    bool onTop() const;
    QDateTime now() const;
    QString dayKey() const;
    void buildHeader();
    void retranslate();
    void applyCounts();
    // Draws the list from the records; cards whose inputs did not change stay.
    void rebuild();
    void placeHeaderButtons();
    void elideName();
    void showSnack(const QString& text);
    // The refused step's line under its button, brought into the list's view.
    void showRefusal();
    dayboard::CardActions cardActions();

    DriverJourneysArgs _args;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    Clock& _clock;
    DriverJourneysCounts _counts;

    QDate _day;
    std::vector<Json> _trips;
    std::vector<Json> _upcoming;
    dayboard::StopsByTrip _stops;
    bool _loading = true;
    std::optional<QString> _error;
    // The trip whose step the service refused with `_error`, and until when
    // the refusal stands whatever the polls bring.
    std::string _refusedTrip;
    WallTime _refusalUntil{};
    bool _progressBusy = false;
    bool _reloading = false;
    bool _savingOrder = false;
    std::shared_ptr<ReloadDone> _reloadDone;
    std::uint64_t _generation = 0;
    int _rebuilds = 0;
    int _tickReloads = 0;
    std::unique_ptr<Timer> _ticker;
    int _observer = 0;

    QWidget* _header = nullptr;
    QLabel* _name = nullptr;
    QString _fullName;
    QLabel* _company = nullptr;
    std::map<QString, QToolButton*> _headerButtons;
    ActivityBadge* _chatBadge = nullptr;
    ActivityBadge* _noticeBadge = nullptr;
    QLabel* _title = nullptr;
    QLabel* _caption = nullptr;
    QToolButton* _reload = nullptr;
    QPushButton* _zoneEvents = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLine = nullptr;
    QWidget* _emptyCard = nullptr;
    QLabel* _emptyText = nullptr;
    QVBoxLayout* _blocks = nullptr;
    QScrollArea* _scroll = nullptr;
    QLabel* _gpsNote = nullptr;
    ShiftControl* _shift = nullptr;
    // The blocks drawn, by key, with the inputs each was drawn from.
    std::unique_ptr<KeptRows> _cards;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
