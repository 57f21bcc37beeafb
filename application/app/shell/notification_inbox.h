#pragma once
// The notification history of the shell's section "notifications": newest
// first and grouped by day, polled every 2 s while it is on screen, paged
// backwards by the service's cursor, and the place from which each
// notification opens what it is about and is then set as read. While the
// member reads further down, a poll neither inserts nor reorders anything:
// the newer notifications wait behind a button.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class Navigator;

struct NotificationInboxActions {
    std::function<QCoro::Task<>(QString conversationId, QString messageId)> openMessage;
    std::function<void(int count)> unreadCount;
    std::function<void()> back;
    std::function<QCoro::Task<>(QString conversationId)> openConversation;
    std::function<QCoro::Task<>(QString tripId)> openTrip;
    std::function<QCoro::Task<>(QString incidentId)> openIncident;
    std::function<QCoro::Task<>(QString memberId)> openContractorDocuments;
    std::function<QCoro::Task<>(Json notification)> openVacation;
};

class NotificationInbox : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(2);
    // Within this many pixels of the top the member sees new items at once.
    static constexpr int kTopZone = 80;
    // Less list than this below the visible part loads the older page.
    static constexpr int kOlderZone = 300;

    NotificationInbox(NotificationInboxActions actions, KorvelanApi& api, Navigator* navigator,
                      Lifecycle& lifecycle = Lifecycle::instance(), TimerSource& timers = systemTimers(),
                      Clock& clock = systemClock(), QWidget* parent = nullptr);
    ~NotificationInbox() override;

    // --- Operations ------------------------------------------------------------
    QCoro::Task<> load(bool manual = false);
    QCoro::Task<> loadOlder();
    void showNew();
    QCoro::Task<> open(Json notification);

    // --- What is shown ---------------------------------------------------------
    const std::vector<Json>& items() const { return _items; }
    int pendingCount() const { return _pendingCount; }
    int unread() const { return _unread; }
    const std::optional<QString>& nextCursor() const { return _nextCursor; }
    const std::optional<QString>& error() const { return _error; }
    bool loading() const { return _loading; }
    bool loadingOlder() const { return _loadingOlder; }
    bool opening() const { return _opening; }
    bool loadedOnce() const { return _loadedOnce; }
    QScrollArea* list() const { return _scroll; }
    QLabel* titleLabel() const { return _title; }
    // The dialog a notification opened, while it is open.
    QWidget* openDialog() const { return _dialog; }

    // --- Pure rules --------------------------------------------------------------
    // "created_at" in local time; none when missing or unreadable.
    static std::optional<QDateTime> moment(const Json& notification);
    // Whether `item` belongs below the newest page `rows`.
    static bool olderThanHead(const Json& item, const std::vector<Json>& rows);
    // "Hoy · …", "Ayer · …" or the full date alone.
    static QString dayTitle(const QDateTime& moment, const QDate& today);

signals:
    // A newest-page load ended (whatever its outcome).
    void loadEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    static std::vector<Json> rowsOf(const Json& page);
    void mergeHead(const std::vector<Json>& rows, bool complete, bool reset = false);
    void onScroll();
    void build(bool force = false);
    QWidget* row(const Json& item);
    bool shown() const { return _scope.active() && !_disposed; }
    bool onTop() const;
    int offset() const;
    void jumpToTopLater(bool whenInTopZone);
    QCoro::Task<> showDialog(QString title, QWidget* body, QString button);
    QCoro::Task<> openTarget(const Json& notification);

    NotificationInboxActions _actions;
    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Clock& _clock;

    std::vector<Json> _items;
    std::vector<Json> _pendingHead;
    int _pendingCount = 0;
    bool _pendingComplete = false;
    int _unread = 0;
    std::optional<QString> _nextCursor;
    int _cursorGeneration = 0;
    bool _loading = false;
    bool _loadingOlder = false;
    bool _loadedOnce = false;
    bool _opening = false;
    bool _disposed = false;
    bool _scrolled = false;
    std::optional<QString> _error;
    Json _shownState;

    QLabel* _title;
    QPushButton* _newButton;
    QProgressBar* _progress;
    QLabel* _errorLabel;
    QScrollArea* _scroll;
    QWidget* _rows = nullptr;
    QVBoxLayout* _listLayout;
    QPointer<QWidget> _dialog;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
