#pragma once
// StaffDirectory: the company's accounts for owners and dispatchers, drivers
// (with contractors) apart from coordinators, searchable by name, plate or
// user name, each row with its warnings, absence, extras and, where the
// viewer may manage the member, the options menu of the member actions.
// Reloads every 10 s while on top and in the foreground; the last started
// load wins.
#include <QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/people/people_dialog.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvelan {

class ForegroundPoller;
class GradientButton;
class KorvelanApi;
class LazySectionList;
class Lifecycle;
class MemberPhotoSource;
class Navigator;

// The current absence of a member: the days still to come over the kind.
class DriverAbsenceBadge : public QWidget {
    Q_OBJECT
public:
    explicit DriverAbsenceBadge(const Json& absence, QWidget* parent = nullptr);
    // "Baja médica", "Día libre" or "De vacaciones".
    static QString kindLabel(const Json& absence);
    QString daysText() const;

private:
    QLabel* _days;
};

struct StaffDirectoryInputs {
    QString quickStartKey;
    std::function<void()> openGuide;
    std::function<void(const Json&)> openExtras;
    KorvelanApi* api = nullptr;
    MemberPhotoSource* photos = nullptr;  // the rows' avatars; none draws no avatar
    QString role;
    std::function<void(const Json&)> showMember;
    // The worker creation dialog; ends when it has closed.
    std::function<QCoro::Task<>()> createMember;
    std::function<void()> inviteContractor;
    std::function<void()> openBilling;
    // The shell's refresh, which keeps its roster current.
    std::function<QCoro::Task<>()> refresh;
    std::function<QCoro::Task<>(Json)> urgentMessage;
    Navigator* navigator = nullptr;
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    Clock* clock = nullptr;
};

class StaffDirectory : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(10);

    explicit StaffDirectory(StaffDirectoryInputs inputs, QWidget* parent = nullptr);
    ~StaffDirectory() override;

    QCoro::Task<> load();
    // A load's reply: the JSON objects of the list become the members.
    void applyMembers(const Json& reply);
    // A member changed: the directory reloads, then the shell refreshes.
    QCoro::Task<> changed();
    // Runs the menu action `value` on `member`; ends when it has ended.
    QCoro::Task<> select(QString value, Json member);
    QCoro::Task<> createStaff();

    void setCoordinators(bool coordinators);
    void setSearch(const QString& text);

    const std::vector<Json>& members() const { return _members; }
    // Indexes into members() of the rows shown.
    const std::vector<int>& shownRows() const { return _rows; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool coordinators() const { return _coordinators; }
    const std::optional<QString>& errorText() const { return _error; }
    int loadCount() const { return _loadCount; }

    // For the screen's tests.
    GradientButton* createButton() const { return _create; }
    QLineEdit* searchField() const { return _search; }
    LazySectionList* list() const { return _list; }
    QWidget* rowOf(const QString& id) const;
    QToolButton* menuButtonOf(const QString& id) const;
    // The dialog open over the directory, if any.
    PeopleDialog* dialog() const { return _dialog; }
    // The menu of the row of `id` as it would open now.
    void openMenu(const QString& id);
    QMenu* menu() const { return _menu; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader();
    void retranslate();
    void refilter();
    void rebuild();
    QWidget* buildRow(QWidget* context, int index);
    void setBusy(bool busy);
    bool canTick() const;
    QCoro::Task<> runDialog(PeopleDialog* dialog);
    QCoro::Task<> edit(Json member);
    QCoro::Task<> reasoned(Json member, bool remove);
    QCoro::Task<> confirmEdit(QPointer<PeopleDialog> dialog, Json member);
    QCoro::Task<> confirmReason(QPointer<PeopleDialog> dialog, Json member, bool remove);
    QCoro::Task<> confirmStaff(QPointer<PeopleDialog> dialog);
    QCoro::Task<> runCreate();
    // Sends a dialog's request with its busy flag and error; a success closes
    // it and runs changed().
    QCoro::Task<> dialogRequest(QPointer<PeopleDialog> dialog, QCoro::Task<Json> request);

    StaffDirectoryInputs _in;
    Lifecycle& _lifecycle;
    TimerSource& _timers;
    Clock& _clock;

    std::vector<Json> _members;
    std::vector<int> _rows;
    bool _loading = true;
    bool _busy = false;
    bool _coordinators = false;
    std::uint64_t _generation = 0;
    int _loadCount = 0;
    QString _searchText;
    std::optional<QString> _error;

    QWidget* _createBox = nullptr;
    GradientButton* _create = nullptr;
    QPushButton* _guide = nullptr;
    QPushButton* _billing = nullptr;
    QPushButton* _driversSegment = nullptr;
    QPushButton* _coordinatorsSegment = nullptr;
    QLineEdit* _search = nullptr;
    QProgressBar* _progress = nullptr;
    QWidget* _errorBox = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _retry = nullptr;
    QLabel* _empty = nullptr;
    QWidget* _staffBox = nullptr;
    GradientButton* _createStaff = nullptr;
    QPushButton* _invite = nullptr;
    QPushButton* _reload = nullptr;
    QLabel* _title = nullptr;
    QWidget* _header = nullptr;
    QWidget* _footer = nullptr;
    LazySectionList* _list = nullptr;
    QPointer<PeopleDialog> _dialog;
    QPointer<QMenu> _menu;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
