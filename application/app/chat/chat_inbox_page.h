#pragma once
// ChatInboxPage, "Chats": the member's conversations with their last
// message and unread count, polled every 5 s while the page is on top and
// the program in the foreground. It opens nothing itself: a chosen row goes
// to the owner's open callback, and the list reloads once that completes
// (the conversation has closed). The contact sheet offers every private
// conversation, also those without messages that the list leaves out.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/chat/chat_environment.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class LazySectionList;

class ChatInboxPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(5);

    // Completes when the conversation opened for the row has closed.
    using OpenConversation = std::function<QCoro::Task<>(Json row)>;

    ChatInboxPage(KorvelanApi& api, OpenConversation open, std::function<void()> receivedPlaces, bool driversOnly,
                  ChatEnvironment environment = {}, QWidget* parent = nullptr);
    ~ChatInboxPage() override;

    // One read of the list; nothing while one runs.
    QCoro::Task<> load();
    // The contact sheet; a chosen contact opens like a row.
    QCoro::Task<> chooseContact();
    QCoro::Task<> open(Json row);
    // A successful reply shown: rows kept, error cleared; a reply equal to
    // what is shown rebuilds no row.
    void applyReply(const Json& reply);

    // --- What is shown ---------------------------------------------------------
    const std::vector<Json>& rows() const { return _rows; }
    std::vector<Json> shownRows() const;
    // The private rows the contact sheet offers, in the list's order.
    std::vector<Json> contactCandidates() const;
    bool loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    bool driversOnly() const { return _driversOnly; }
    const std::optional<QString>& error() const { return _error; }
    QToolButton* contactButton() const { return _contactButton; }
    LazySectionList* list() const { return _list; }
    // The contact sheet while it is open.
    QDialog* contactSheet() const { return _sheet; }

    // --- Rules -------------------------------------------------------------------
    // The reply's rows as the list keeps them (objects only; drivers-only
    // drops the traffic team and every traffic or group row).
    static std::vector<Json> keptRows(const Json& reply, bool driversOnly);
    // A private row is listed once it has a message or unread ones.
    static bool listed(const Json& row);
    static QString titleOf(const Json& row);
    static QString lastMessageOf(const Json& row);
    static int unreadOf(const Json& row);
    // "Jefe", "Coordinador" or "Conductor", untranslated.
    static QString roleLabelOf(const Json& row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build(bool force = false);
    QWidget* rowWidget(const Json& row, QWidget* parent);
    bool shown() const { return _scope.active() && !_disposed; }
    bool onTop() const;

    KorvelanApi& _api;
    OpenConversation _open;
    std::function<void()> _receivedPlaces;
    bool _driversOnly;
    ChatEnvironment _environment;

    std::vector<Json> _rows;
    std::vector<Json> _shown;
    Json _shownState;
    bool _loaded = false;
    bool _loading = false;
    bool _disposed = false;
    std::optional<QString> _error;

    QLabel* _title;
    QToolButton* _contactButton;
    QProgressBar* _progress;
    QLabel* _errorLabel;
    QWidget* _empty;
    LazySectionList* _list;
    QPointer<QDialog> _sheet;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
