#pragma once
// TrafficAssignmentsPanel: the trips one traffic member assigned on one day,
// with who took each and how far it got, embedded in a member's profile. It
// follows today's date, polls every 20 s while its page is on top and the
// application is in the foreground, and opens a trip or its schedule report.
// One request runs at a time; a reply for a day no longer chosen is dropped
// and the chosen day loads next.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/workdays/assigned_trips.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "platform/async/page_scope.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvelan {

struct AssignmentsPanelEnvironment {
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    Clock* clock = nullptr;          // systemClock() when none
    DayPicker pickDay;               // the calendar when none
    fleet::RouteBaseMapFactory routeBaseMap;
};

class TrafficAssignmentsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(20);

    // `memberId` none: the signed-in member's own assignments.
    TrafficAssignmentsPanel(std::optional<QString> memberId, KorvelanApi& api, TripOpener openTrip,
                            Navigator* navigator, AssignmentsPanelEnvironment environment = {},
                            QWidget* parent = nullptr);
    ~TrafficAssignmentsPanel() override;

    QCoro::Task<> load();
    // The poll: back to today when following it, then a load.
    void refreshDay();
    // The date button: a day from the picker, then its load.
    QCoro::Task<> chooseDay();
    // Pushes the trip's schedule report.
    void openSchedule(const QString& tripId);

    QString requestPath(QDate day) const;
    QDate selectedDay() const { return _selectedDay; }
    bool followToday() const { return _followToday; }
    bool inFlight() const { return _inFlight; }
    const std::vector<Json>& items() const { return _items; }
    const std::optional<QString>& errorText() const { return _error; }
    QPushButton* dayButton() const { return _dayButton; }
    QList<QWidget*> cards() const;

private:
    void render();
    QWidget* card(const Json& item);
    bool onTop() const;

    std::optional<QString> _memberId;
    KorvelanApi& _api;
    TripOpener _openTrip;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    Clock& _clock;
    DayPicker _pickDay;
    fleet::RouteBaseMapFactory _routeBaseMap;

    QDate _selectedDay;
    std::vector<Json> _items;
    bool _inFlight = false;
    bool _followToday = true;
    std::optional<QString> _error;
    std::unique_ptr<ForegroundPoller> _poller;

    QLabel* _title;
    QPushButton* _dayButton;
    QLabel* _errorLabel;
    QLabel* _empty;
    QVBoxLayout* _list;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
