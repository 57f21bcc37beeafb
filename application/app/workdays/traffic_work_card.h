#pragma once
// TrafficWorkCard: the working day of an owner or a dispatcher, running or
// the last one, with its length. On the signed-in member's own card it also
// starts and finishes the shift; another member's card only shows it. The
// service records the times; a 15 s tick keeps the length moving.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class Lifecycle;
class Navigator;

struct TrafficWorkCardEnvironment {
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    const Clock* clock = nullptr;    // systemClock() when none
};

class TrafficWorkCard : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(15);

    // No member: the signed-in member's own card, the only one with actions.
    TrafficWorkCard(KorvelanApi& api, std::optional<QString> memberId, Navigator* navigator,
                    TrafficWorkCardEnvironment environment = {}, QWidget* parent = nullptr);
    ~TrafficWorkCard() override;

    QCoro::Task<> load();
    // Starts a shift, or finishes the running one after asking.
    QCoro::Task<> act();

    // Whole minutes from the start to now (running) or to the end, within
    // 0 … 1,000,000; 0 when a time is missing or does not parse.
    static qint64 shiftMinutes(const Json& shift, WallTime now);
    // "0 h 45 min", "8 h".
    static QString shiftDuration(qint64 minutes);

    const Json& shift() const { return _shift; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool inFlight() const { return _inFlight; }
    const std::optional<QString>& errorText() const { return _error; }
    QLabel* statusLine() const { return _status; }
    // None on another member's card.
    QPushButton* actionButton() const { return _action; }

private:
    bool onTop() const;
    bool active() const;
    void render();

    KorvelanApi& _api;
    std::optional<QString> _memberId;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    const Clock& _clock;

    Json _shift = Json::object();
    bool _loading = true;
    bool _busy = false;
    bool _inFlight = false;
    bool _foreground = true;
    std::optional<QString> _error;
    int _generation = 0;
    std::unique_ptr<Timer> _refreshTimer;
    int _observerId = 0;

    QProgressBar* _progress;
    QLabel* _status;
    QLabel* _errorLabel;
    QPushButton* _retry;
    QPushButton* _action = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
