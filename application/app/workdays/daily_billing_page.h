#pragma once
// DailyBillingPage ("Facturación"): for one chosen day, every driver and
// contractor with the trips completed that day, in three stages, so that a
// traffic manager sees who is still working, who can take more work and who
// has done three or more trips. One request at a time; a reply counts only
// for the day it was asked for. It refreshes every 15 s while on top and in
// the foreground.
#include <QCoroTask>
#include <QDate>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/app/workdays/daily_board_rules.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class KeptRows;
class KorvelanApi;
class Lifecycle;
class Navigator;

struct DailyBillingEnvironment {
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    const Clock* clock = nullptr;    // systemClock() when none
    // The day picker; the bounded calendar when none.
    std::function<QCoro::Task<std::optional<QDate>>(QWidget*, QDate)> pickDay;
};

class DailyBillingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(15);
    static constexpr int kWideWidth = 950;
    using MemberCallback = std::function<QCoro::Task<>(Json)>;

    DailyBillingPage(KorvelanApi& api, MemberCallback openDriverProfile, Navigator* navigator,
                     DailyBillingEnvironment environment = {}, QWidget* parent = nullptr);
    ~DailyBillingPage() override;

    QCoro::Task<> reload();
    // Shows the selected day's activity read from the service, as a load does.
    void showReply(const Json& reply);
    // The same, for a read the client hands over: the very value shown last
    // (the same bytes read again) changes nothing and is not compared.
    void showRead(std::shared_ptr<const Json> reply);
    QCoro::Task<> pickDay();
    // What a picked day does: its rows replace the other day's at once.
    QCoro::Task<> showDay(QDate day);
    static QString dayPath(QDate day);

    QDate selectedDay() const { return _selectedDay; }
    const std::vector<Json>& drivers() const { return _drivers; }
    const std::vector<Json>& trips() const { return _trips; }
    bool loading() const { return _loading; }
    bool inFlight() const { return _inFlight; }
    const std::optional<QString>& errorText() const { return _error; }
    int selectedStage() const { return _selectedStage; }
    void selectStage(int stage);
    bool wide() const { return _wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool onTop() const;
    // `held`, when given, is `reply` itself, kept instead of a copy.
    void showFrom(const Json& reply, std::shared_ptr<const Json> held);
    void render();
    QWidget* buildContent();
    void setUpBoard();
    QWidget* lane(int stage);
    QWidget* stageButton(int stage);
    void updateStageButton(int stage);
    QWidget* driverCard(const Json& driver, int stage, const std::vector<const Json*>& own);
    // Each driver's journeys by the driver's id, found once per pass.
    using Journeys = std::map<std::string, std::vector<const Json*>>;
    void renderNotStarted(const Journeys& own);
    QWidget* notStarted(const std::vector<const Json*>& rows, const Journeys& own);
    void openProfile(const Json& driver);

    KorvelanApi& _api;
    MemberCallback _openDriverProfile;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    const Clock& _clock;
    DailyBillingEnvironment _environment;

    QDate _selectedDay;
    std::vector<Json> _drivers;
    std::vector<Json> _trips;
    // The reply the board shows, so that a poll bringing it again touches nothing.
    std::shared_ptr<const Json> _shownReply;
    bool _loading = true;
    bool _inFlight = false;
    bool _foreground = true;
    bool _wide = false;
    bool _notStartedOpen = false;
    int _selectedStage = 0;
    std::optional<QString> _error;
    std::unique_ptr<Timer> _refreshTimer;
    int _observerId = 0;

    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QScrollArea* _scroll = nullptr;

    // The content, made once per language and updated in place; the driver
    // cards are kept while what they show stays the same.
    struct Lane {
        QLabel* header = nullptr;
        QLabel* empty = nullptr;
        std::unique_ptr<KeptRows> cards;
    };
    struct StageButton {
        QPushButton* button = nullptr;
        QLabel* count = nullptr;
        QFrame* bar = nullptr;
        int chosen = -1;
    };
    QWidget* _content = nullptr;
    QLabel* _dayLabel = nullptr;
    // The day the label was written for: the long date costs a formatting.
    QDate _dayLabelDay;
    QProgressBar* _progressBar = nullptr;
    QLabel* _errorLabel = nullptr;
    QVBoxLayout* _board = nullptr;
    QVBoxLayout* _notStartedBox = nullptr;
    QWidget* _boardWidget = nullptr;
    std::optional<bool> _boardWide;
    std::array<Lane, 3> _lanes;
    std::array<StageButton, 3> _stages;
    QFrame* _stageBar = nullptr;
    QLabel* _stageText = nullptr;
    QLabel* _narrowEmpty = nullptr;
    std::unique_ptr<KeptRows> _narrowCards;
    int _shownStage = -1;
    QWidget* _notStarted = nullptr;
    std::optional<Json> _notStartedShown;
    // Drawn once for all the cards.
    QPixmap _chevron;
    std::array<QPixmap, 3> _routeIcons;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
