#pragma once
// StaffProfilePage: a coordinator (owner or dispatcher) as another traffic
// user sees them. It loads the profile, refreshes it every 15 seconds while
// on top and at once on a return to the foreground, and shows it through the
// member profile page in coordinator mode with the coordinator's work-shift
// card, a month summary of worked time and the archive of assigned trips.
#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "application/app/people/member_profile_page.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace korvelan {

struct StaffProfileInputs {
    KorvelanApi* api = nullptr;
    // Only its id is read.
    Json member = Json::object();
    std::function<void()> onChat;
    std::function<void()> onCall;
    std::function<void()> onCalendar;
    ProfileTripAction openTrip;
    ProfileTripAction openDocuments;
    // Told of every profile loaded.
    std::function<void(const Json&)> onProfileChanged;

    Navigator* navigator = nullptr;
    MemberPhotoSource* photos = nullptr;
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    Clock* clock = nullptr;
};

class StaffProfilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollSeconds = 15;

    explicit StaffProfilePage(StaffProfileInputs inputs, QWidget* parent = nullptr);
    ~StaffProfilePage() override;

    QCoro::Task<> load();
    QCoro::Task<> summary();
    QCoro::Task<> documents();

    const QString& memberId() const { return _memberId; }
    const std::optional<Json>& profile() const { return _profile; }
    const std::optional<QString>& errorText() const { return _error; }
    bool loading() const { return _loading; }
    // The embedded profile while one is shown.
    SelectedDriverProfilePage* profilePage() const { return _page; }
    QPushButton* retryButton() const { return _retry; }
    QLabel* waitText() const { return _waitText; }
    QDialog* summarySheet() const { return _summary; }

    // Whole minutes and worked days of a work calendar reply.
    struct MonthTotals {
        qint64 minutes = 0;
        int workedDays = 0;
    };
    static MonthTotals monthTotals(const Json& reply);
    static QString monthText(QDate date);

private:
    void render();
    bool onTop() const;
    QDate today() const;

    StaffProfileInputs _inputs;
    QPointer<Navigator> _navigator;
    QString _memberId;
    std::optional<Json> _profile;
    std::optional<QString> _error;
    bool _loading = true;
    bool _busy = false;

    QStackedLayout* _stack = nullptr;
    QWidget* _wait = nullptr;
    QLabel* _waitTitle = nullptr;
    QLabel* _waitText = nullptr;
    QWidget* _spinner = nullptr;
    QPushButton* _retry = nullptr;
    QPointer<SelectedDriverProfilePage> _page;
    QPointer<QDialog> _summary;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
