#pragma once
// WorkCalendarPage: one member's month of work. The grid flags worked days,
// days with trip activity and absences; the selected day shows its recorded
// working days, its notes and its trips. The same page carries the member's
// vacation, day-off and sick-leave requests. Writes run one at a time and
// reload the month after they succeed; a 15 s tick keeps it fresh.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/workdays/assigned_trips.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QScrollArea;

namespace korvelan {

class KorvelanApi;
class Lifecycle;
class Navigator;

struct WorkCalendarOptions {
    // A contractor's calendar: no absences at all.
    bool trafficMode = false;
    std::optional<QString> memberId;
    std::optional<QString> memberName;
    // The request put first among the cards.
    std::optional<QString> focusRequestId;
    // The day selected at first; today when none.
    std::optional<QDate> fromDate;
    TripOpener onOpenTrip;
};

struct WorkCalendarEnvironment {
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    const Clock* clock = nullptr;    // systemClock() when none
    // The platform's text scaling; the grid's rows grow with it up to 1.5.
    qreal textScale = 1.0;
};

class WorkCalendarPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(15);

    WorkCalendarPage(KorvelanApi& api, WorkCalendarOptions options, Navigator* navigator,
                     WorkCalendarEnvironment environment = {}, QWidget* parent = nullptr);
    ~WorkCalendarPage() override;

    QCoro::Task<> load();
    // The month path: "/work-calendar?month=2026-03" and the member when given.
    static QString monthPath(QDate month, const std::optional<QString>& memberId);

    void selectDay(QDate day);
    void stepMonth(int delta);
    QCoro::Task<> addNote();
    // No request: a new one, after its kind is chosen.
    QCoro::Task<> chooseVacation(std::optional<Json> request);
    QCoro::Task<> decide(Json request, QString status);
    QCoro::Task<> cancelRequest(Json request);
    QCoro::Task<> showVacations();

    QDate selected() const { return _selected; }
    const std::map<QString, Json>& days() const { return _days; }
    const std::vector<Json>& vacations() const { return _vacations; }
    bool loading() const { return _loading; }
    bool loaded() const { return _loaded; }
    bool busy() const { return _busy; }
    const std::optional<QString>& errorText() const { return _error; }
    bool canRequestVacation() const { return _canRequest; }
    bool canManageVacations() const { return _canManage; }
    bool canAddNotes() const { return _canNotes; }
    const QString& calendarMemberId() const { return _calendarMemberId; }
    // A note whose save failed, offered again for its day.
    const std::map<QString, QString>& unsavedNotes() const { return _unsavedNotes; }
    QScrollArea* scrollArea() const { return _scroll; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs a write unless one already runs; after it succeeds, selects
    // `then` when given and reloads.
    QCoro::Task<bool> mutate(std::function<QCoro::Task<Json>()> action, std::optional<QDate> then = std::nullopt);
    QCoro::Task<bool> confirm(QString title, QString message);
    QCoro::Task<> openTrip(Json trip);
    bool onTop() const;
    void tick();
    void render();
    QWidget* buildContent();
    QWidget* buildGrid();
    QWidget* buildDetail();
    QWidget* requestCard(const Json& request);
    QString listMemberId() const;

    KorvelanApi& _api;
    WorkCalendarOptions _options;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    const Clock& _clock;
    int _rowHeight;

    QDate _selected;
    std::map<QString, Json> _days;
    std::vector<Json> _vacations;
    std::map<QString, QString> _unsavedNotes;
    bool _loading = true;
    bool _loaded = false;
    bool _busy = false;
    bool _canRequest = false;
    bool _canManage = false;
    bool _canNotes = true;
    bool _foreground = true;
    std::optional<QString> _error;
    QString _calendarMemberId;
    int _generation = 0;
    std::unique_ptr<Timer> _refreshTimer;
    int _observerId = 0;

    QLabel* _title = nullptr;
    QScrollArea* _scroll = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
