#pragma once
// SelectedDriverProfilePage: one member's profile. The same page serves a
// traffic user looking at a driver or contractor, the own profile of every
// role, and a coordinator's profile wrapped by StaffProfilePage; what it
// shows and does follows only from its inputs, never from the signed-in
// role. Outside coordinator mode it loads the member's trips and their stops
// and refreshes them every 5 seconds while it is on top; its first tab is
// the day of trips with their cards and the moving of trips.
#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/people/profile_trips.h"
#include "application/app/workdays/driver_journey_cards.h"
#include "application/components/kept_rows.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class ActivityBadge;
class Clock;
class ForegroundPoller;
class KorvelanApi;
class Lifecycle;
class MemberPhotoSource;
class Navigator;
class TimerSource;

using ProfileTripAction = std::function<QCoro::Task<>(Json trip)>;

struct DriverProfileInputs {
    bool openExtrasOnStart = false;
    // Unseen incidents by trip id.
    std::map<QString, int> unseenIncidentsByTrip;
    int notificationCount = 0;
    int chatUnreadCount = 0;
    bool contractor = false;
    // Coordinator mode: the member is an owner or a dispatcher.
    bool trafficProfile = false;
    // Made once by the page, shown fixed at its foot.
    std::function<QWidget*()> bottomPanel;
    // What the third tab does instead of listing the trips' documents.
    std::function<QCoro::Task<>()> onDocuments;
    bool own = false;
    std::optional<QByteArray> photoBytes;
    std::function<void()> onChangePhoto;
    std::function<void()> onBack;
    std::function<void()> onNotifications;
    std::function<void()> onSummary;
    std::function<QCoro::Task<>()> onOwnSettings;
    // Made once by the page, placed last in its title bar.
    std::function<QWidget*()> menu;
    std::function<void()> onWorkDay;
    KorvelanApi* api = nullptr;
    Json member = Json::object();
    ProfileTripAction openTrip;
    std::function<void()> onChat;
    std::function<void()> onCall;
    ProfileTripAction openDocuments;
    ProfileTripAction editTrip;
    ProfileTripAction tripIncidents;
    std::function<QCoro::Task<>()> addTrip;
    std::function<void(const Json&)> onProfileChanged;

    // What the page runs on.
    Navigator* navigator = nullptr;
    MemberPhotoSource* photos = nullptr;
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    Clock* clock = nullptr;          // systemClock() when none
};

class SelectedDriverProfilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollSeconds = 5;

    explicit SelectedDriverProfilePage(DriverProfileInputs inputs, QWidget* parent = nullptr);
    ~SelectedDriverProfilePage() override;

    // The member shown: the last edit made here, else the one opened.
    const Json& person() const;
    QString personId() const;
    bool isToday(const Json& trip) const;
    QCoro::Task<> reload(bool silent = false);
    QCoro::Task<> tripAction(Json trip, ProfileTripAction action);
    QCoro::Task<> moveProfileTrip(QString tripId, int position);
    void openDriverSummary();
    void selectSegment(int segment);

    const DriverProfileInputs& inputs() const { return _inputs; }
    const std::vector<Json>& trips() const { return _trips; }
    const profile_trips::StopsByTrip& stopsByTrip() const { return _stops; }
    bool loading() const { return _loading; }
    bool reloading() const { return _reloading; }
    bool moving() const { return _moving; }
    int selectedTab() const { return _selectedTab; }
    const std::optional<QString>& errorText() const { return _error; }
    bool polling() const;
    QWidget* content() const { return _content; }
    // The blocks of the first tab by key ("trip-<id>", "upcoming-<id>",
    // "movement-<id>", "finished-<id>", ...); none on the other tabs.
    const KeptRows* tripCards() const { return _cards.get(); }
    // The first tab's block under `key`, made at once when it waits to come
    // into view; none when the tab has no such block.
    QWidget* tripCard(const QString& key) { return _cards ? _cards->rowMade(key) : nullptr; }
    QDialog* summarySheet() const { return _summary; }
    // Replaces the shown member as an edit made here does.
    void setUpdatedMember(const Json& member);
    // A newer member from the opener's poll: the header and the member's
    // data follow it, the chosen tab and its panels stay.
    void setMember(const Json& member);
    // The own profile's opener hands on what changed meanwhile: the member,
    // the counts and the photo. Redraws only on a change; loads nothing.
    void setOwnState(const Json& member, int notifications, int chatUnread, std::map<QString, int> unseenIncidents,
                     std::optional<QByteArray> photo);

    // The day's trips and their stops, applied as one load applies them
    // (for measuring the rebuild).
    void applyLoad(std::vector<Json> trips, profile_trips::StopsByTrip stops);
    // Draws everything anew, every card included, as a language change does.
    void redrawAll();
    // Widgets made for the first tab's blocks by the last redraw of it.
    int cardsMade() const { return _cards ? _cards->made() : 0; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Everything: the header and tabs, the load's state and the tab shown.
    void render();
    // What a load changes: its state and the tab's content.
    void renderLoad();
    void renderTop();
    void renderStatus();
    void renderTab();
    void renderTrips();
    void dropTripsTab();
    // Takes a finished load; redraws only when something shown changed.
    void applyLoaded(std::vector<Json> trips, profile_trips::StopsByTrip stops, bool failed);
    QWidget* header();
    QWidget* tabBar();
    dayboard::CardInputs cardInputs(const Json& trip, int number, const profile_trips::TripLists& lists) const;
    // A trip's place in the working order (1-based, of `count`); none at 0.
    struct CardOrder {
        int position = 0;
        int count = 0;
    };
    QWidget* journeyRow(const Json& trip, int number, CardOrder order);
    QWidget* documentsTab();
    QWidget* dataTab();
    QCoro::Task<> editPlate();
    QCoro::Task<> editSettings();
    QDate today() const;
    bool onTop() const;
    void openPage(QWidget* page);

    DriverProfileInputs _inputs;
    QPointer<Navigator> _navigator;
    std::optional<Json> _updatedMember;
    std::vector<Json> _trips;
    profile_trips::StopsByTrip _stops;
    bool _loading = true;
    bool _reloading = false;
    bool _moving = false;
    std::optional<QString> _error;
    int _selectedTab = 0;
    bool _shownOnce = false;

    QLabel* _title = nullptr;
    ActivityBadge* _bell = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _topBox = nullptr;
    QVBoxLayout* _statusBox = nullptr;
    QVBoxLayout* _tabBox = nullptr;
    QWidget* _top = nullptr;
    QWidget* _progress = nullptr;
    QLabel* _errorLine = nullptr;
    // The other tabs' content, made anew at each redraw.
    QWidget* _tab = nullptr;
    // The first tab stays while it is shown; its cards are kept by trip.
    QWidget* _tripsTab = nullptr;
    QLabel* _tripsDate = nullptr;
    std::unique_ptr<KeptRows> _cards;
    QDate _shownDay;
    QPointer<QDialog> _summary;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
