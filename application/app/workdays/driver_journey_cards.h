#pragma once
// The cards of the driver's day board and the rules they are drawn by: which
// card each trip gets and with which number, the current stop and its next
// step, the board's own status labels, and the order of the day's trips.
// The cards hold no state of their own; the board rebuilds them from its
// records and keeps a card whose inputs did not change.
#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/components/soft_card.h"
#include "application/core/json_value.h"
#include "application/core/service_time.h"
#include "platform/time/clock.h"

class QLabel;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Navigator;
class TripOrderButton;

namespace dayboard {

using StopsByTrip = std::map<std::string, Json>;

// The board's label of a trip status ("Asignado" for "scheduled") and the
// colour of its chip.
QString statusLabel(const QString& status);
QColor statusColour(const QString& status);
// Hour:minute in local time, "--:--" when absent or unreadable.
QString timeOf(const Json* value);
// "1 h 05 min".
QString durationText(std::int64_t minutes);

// The stop the driver works on now and what its button records.
struct StopStep {
    const Json* stop = nullptr;
    QString action;  // "arrived", "start" or "finish"
    bool load = false;
    // Since when the driver waits ("start") or works ("finish").
    std::optional<ServiceTime> since;
};
std::optional<StopStep> currentStep(const Json& stops);
// Whether the card offers the progress button for `step`.
bool offersProgress(const Json& trip, const StopStep& step);
// The running-time line at `now`, or none when nothing is running or the
// trip is paused.
std::optional<QString> runningLine(const Json& trip, const std::optional<StopStep>& step, WallTime now);

// What a poll compares before it redraws anything (sameUiData, in order).
bool sameTrips(const std::vector<Json>& a, const std::vector<Json>& b);
bool sameStops(const StopsByTrip& a, const StopsByTrip& b);

// The trip's stops as the board holds them, an empty list when none.
const Json& stopsOf(const StopsByTrip& stops, const Json& trip);
bool isFreight(const Json& trip, const StopsByTrip& stops);

// The day's unfinished freight trips, in board order: they carry the numbers.
std::vector<const Json*> numberedTrips(const std::vector<Json>& trips, const StopsByTrip& stops);
// The day's unfinished trips, empty movements included.
std::vector<const Json*> activeTrips(const std::vector<Json>& trips);
bool canReorder(const std::vector<const Json*>& numbered);
// The active order after moving the numbered trip `tripId` to the 1-based
// `position`: movements keep their places. None when the move is not one.
std::optional<std::vector<Json>> movedOrder(const std::vector<Json>& trips, const StopsByTrip& stops,
                                            const QString& tripId, int position);

// One block of the board's list, top to bottom.
struct BoardEntry {
    enum class Kind { Numbered, Movement, UpcomingHeading, Upcoming, Finished };
    Kind kind = Kind::Numbered;
    const Json* trip = nullptr;
    int number = 0;
    // Finished trips: the short card of a closed, cancelled or handed-over
    // trip instead of the full one.
    bool completed = false;
    QString key;
};
std::vector<BoardEntry> boardEntries(const std::vector<Json>& trips, const std::vector<Json>& upcoming,
                                     const StopsByTrip& stops);

// What a card does; the board gives its own actions.
struct CardActions {
    KorvelanApi* api = nullptr;
    QPointer<Navigator> navigator;
    std::function<void(const Json& trip)> openTrip;
    std::function<void(const Json& trip)> openDeCA;
    std::function<void(const Json& trip)> tripIncidents;
    std::function<void(const QString& tripId)> openSchedule;
    std::function<void(const Json& trip)> progress;
    std::function<QCoro::Task<>(QString tripId, int position)> move;
    std::function<QCoro::Task<>()> reload;
    // The trip's trailer-deposit card; none while that area has none.
    std::function<QWidget*(const Json& trip, std::function<QCoro::Task<>()> onChanged)> depositCard;
};

// What a card is drawn from; a card is kept while these stay the same, but
// for the flags that only enable or relabel its buttons and the refusal of
// its step (setFlags).
struct CardInputs {
    Json trip;
    Json stops = Json::array();
    int number = 0;
    bool completed = false;
    bool progressBusy = false;
    int incidents = 0;
    // The order button: 1-based place among `orderCount` (0: none).
    int orderPosition = 0;
    int orderCount = 0;
    bool orderEnabled = true;
    // The board's error line, repeated under the step the service refused,
    // where the driver pressed; empty on every other card.
    QString refusal;
    bool sameAs(const CardInputs& other) const;
    bool operator==(const CardInputs& other) const { return sameAs(other); }
};

// A trip's card: the full one (journeyCard) or the short one of a finished
// trip (completedCard); empty movements get their own card.
class DayBoardCard : public SoftCard {
    Q_OBJECT
public:
    DayBoardCard(CardInputs inputs, const CardActions& actions, WallTime now, QWidget* parent = nullptr);
    const CardInputs& inputs() const { return _inputs; }
    // Moves the running time on; the rest of the card stays.
    void updateClock(WallTime now);
    QLabel* runningLabel() const { return _running; }
    // A progress being written or the order being saved: only the buttons
    // they concern change; a refused step reads under its button.
    void setFlags(bool progressBusy, bool orderEnabled, const QString& refusal);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildFull(const CardActions& actions);
    void buildCompleted();

    CardInputs _inputs;
    std::optional<StopStep> _step;
    std::function<void(const Json&)> _open;
    QLabel* _running = nullptr;
    GradientButton* _progress = nullptr;
    QLabel* _refusal = nullptr;
    TripOrderButton* _order = nullptr;
};

// Passes the flags on to the DayBoardCard of `block`, if it has one.
void setCardFlags(QWidget* block, bool progressBusy, bool orderEnabled, const QString& refusal);

// The card of an entry: a DayBoardCard, or the movement card.
QWidget* boardCard(CardInputs inputs, const StopsByTrip& stops, const CardActions& actions, WallTime now);

}  // namespace dayboard
}  // namespace korvelan
