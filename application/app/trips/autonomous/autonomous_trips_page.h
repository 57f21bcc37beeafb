#pragma once
// AutonomousTripsPage: the dispatcher's board of the trips the company
// publishes with a price to its own self-employed carriers, one section at a
// time (published, scheduled, accepted). It opens the planner to add or
// change a trip, withdraws one with the version the user saw, and reloads
// every 5 s while the application is in the foreground and the board is on
// top.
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

#include "application/app/trips/planner/trip_planner_controller.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Lifecycle;
class Navigator;

// "DD/MM/YYYY HH:MM" in local time; "Pendiente" when missing or unreadable.
QString autonomousDate(const Json& record, std::string_view key);
// The record's price as euros with two decimals and a point: "1234.56 €";
// the dash when it cannot be read.
QString autonomousPrice(const Json& record);
// "12.0 km · estimación por carretera", or "Kilómetros pendientes".
QString autonomousDistance(const Json& record);
// "0.85 €/km", or nothing when the record has no price per kilometre.
std::optional<QString> autonomousPerKm(const Json& record);
// Whether a record the planner saved belongs to the scheduled section: it is
// scheduled, or it loads on a later day than `today`.
bool savedAsScheduled(const Json& saved, QDate today);

class AutonomousTripsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(5);
    // Opens the planner and resumes with the saved record, or nothing.
    using PlannerOpener = std::function<QCoro::Task<std::optional<Json>>(TripPlannerArgs)>;
    // Asks whether to withdraw a trip.
    using ConfirmWithdraw = std::function<QCoro::Task<bool>()>;

    // `navigator` tells whether the board is on top; the planner and the
    // withdrawal dialog open over it.
    AutonomousTripsPage(KorvelanApi& api, Navigator* navigator, QWidget* parent = nullptr,
                        Lifecycle* lifecycle = nullptr, TimerSource& timers = systemTimers(),
                        Clock& clock = systemClock());
    ~AutonomousTripsPage() override;

    // Replaces how the planner opens (tests, other openers).
    void setPlannerOpener(PlannerOpener opener) { _openPlanner = std::move(opener); }
    void setConfirmWithdraw(ConfirmWithdraw confirm) { _confirmWithdraw = std::move(confirm); }

    const QString& scope() const { return _scope_; }
    const std::vector<Json>& trips() const { return _trips; }
    bool loading() const { return _loading; }
    bool inFlight() const { return _inFlight; }
    const std::optional<QString>& errorText() const { return _errorText; }
    bool foreground() const { return _foreground; }

    QCoro::Task<> load();
    // Shows `section` ("available", "scheduled" or "accepted") and loads it.
    void chooseScope(const QString& section);
    QCoro::Task<> withdraw(Json record);
    // Opens the planner on `record`, or for a new trip without one.
    QCoro::Task<> edit(std::optional<Json> record);

    // For the screen's tests.
    QPushButton* chip(const QString& section) const;
    GradientButton* addButton() const { return _add; }
    QScrollArea* scrollArea() const { return _scroll; }
    QList<QWidget*> cards() const;
    QDialog* withdrawDialog() const { return _dialog; }
    // Draws the section again from the records held.
    void rebuild();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();
    QWidget* buildCard(const Json& record);
    void forgetCards();
    void tick();
    QCoro::Task<bool> askWithdraw();
    bool onTop() const;
    // A write changed the list: a load in flight is overtaken and another
    // one follows it.
    QCoro::Task<> reloadAfterWrite();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    Clock& _clock;
    PlannerOpener _openPlanner;
    ConfirmWithdraw _confirmWithdraw;

    QString _scope_ = QStringLiteral("available");
    std::vector<Json> _trips;
    bool _loading = true;
    bool _inFlight = false;
    bool _reloadPending = false;
    std::uint64_t _generation = 0;
    std::optional<QString> _errorText;
    bool _foreground = true;
    std::unique_ptr<Timer> _pollTimer;
    int _observer = 0;

    QLabel* _title;
    QLabel* _intro;
    GradientButton* _add;
    std::vector<std::pair<QString, QPushButton*>> _chips;
    QProgressBar* _progress;
    QLabel* _error;
    QLabel* _empty;
    QWidget* _emptyCard;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QScrollArea* _scroll;
    QPointer<QDialog> _dialog;
    // The cards drawn, by record id, with the record each was drawn from.
    std::map<std::string, std::pair<Json, QPointer<QWidget>>> _drawn;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
