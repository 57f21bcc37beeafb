#pragma once
// "Mis viajes": the trips of one chosen day as cards, for drivers and
// self-employed carriers, with the day's button and the working-day button.
// The page has no state of its own: the shell hands it a view of its fields
// at every rebuild and runs what the page asks for.
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/components/soft_card.h"
#include "application/core/json_value.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class GradientButton;
class TextButton;

// The shell's fields the page reads.
struct DriverTripsView {
    QDate day;
    Json trips = Json::array();
    bool refreshing = false;
    bool gpsProblem = false;
    bool workingDayActive = false;
    bool operator==(const DriverTripsView&) const = default;
};

struct DriverTripsActions {
    std::function<void(const Json& trip)> openTrip;
    std::function<void()> chooseDate;
    // The visible twin of F5 (the phone's pull-to-refresh).
    std::function<void()> refresh;
    std::function<void()> startShift;
    std::function<void()> finishShift;
};

// One trip of the day; a click or Enter opens it.
class TripCard : public SoftCard {
    Q_OBJECT
public:
    explicit TripCard(Json trip, QWidget* parent = nullptr);
    const Json& trip() const { return _trip; }
    QLabel* statusLabel() const { return _status; }

signals:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Json _trip;
    QLabel* _status;
};

class DriverTripsPage : public QWidget {
    Q_OBJECT
public:
    explicit DriverTripsPage(DriverTripsActions actions, QWidget* parent = nullptr);

    // Shows the view; the list is built anew only when it changed.
    void setView(const DriverTripsView& view);
    const DriverTripsView& view() const { return _view; }

    TextButton* dayButton() const { return _dayButton; }
    QToolButton* reloadButton() const { return _reload; }
    GradientButton* shiftButton() const { return _shiftButton; }
    QLabel* gpsWarning() const { return _gpsWarning; }
    QProgressBar* progressBar() const { return _progress; }
    QWidget* emptyCard() const { return _emptyCard; }
    QList<TripCard*> cards() const { return _cards; }

private:
    void rebuildList();
    void retranslate();

    DriverTripsActions _actions;
    DriverTripsView _view;
    bool _shownOnce = false;
    QLabel* _title;
    TextButton* _dayButton;
    QToolButton* _reload;
    QVBoxLayout* _list;
    QProgressBar* _progress = nullptr;
    QWidget* _emptyCard = nullptr;
    QList<TripCard*> _cards;
    QLabel* _gpsWarning;
    GradientButton* _shiftButton;
};

// The day picker: 1 January 2024 to 1 January 2035, starting on `current`.
// None when dismissed.
QCoro::Task<std::optional<QDate>> chooseTripDay(QWidget* parent, QDate current);

}  // namespace korvelan
