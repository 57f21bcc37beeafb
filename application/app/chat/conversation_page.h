#pragma once
// ConversationPage: one conversation of the company chat, oldest message at
// the top. It opens on the newest page (or around the message it was opened
// at), pages back on "Mensajes anteriores", asks for what came after its
// last message every 3 s while it is on top and the program in the
// foreground, follows the end while the reader is near it, and otherwise
// counts the newcomers of others on "Nuevos mensajes". Rows exist as
// widgets only while in view: a conversation of thousands of messages
// costs what a screenful does.
//
// What sending, receipts and message actions build on, kept stable:
// - the constructor (client, ConversationArgs, ChatEnvironment);
// - composerSlot(): the area below the list where the composer is;
// - load(true): the reload after a send, following the end whatever the
//   reader's position;
// - refreshDeletedMessages(): the deleted-state sweep the 3 s tick runs even
//   while the page is covered; acknowledgeDelivered(), refreshReceipts(),
//   applyDeleted(), scheduleRead(), messageActions() and showMessageInfo()
//   are the other hooks the page calls, run by ConversationReceipts and
//   MessageActions;
// - visibleMessageIds() and rowWidgetOf(): the rows laid out in view, in
//   list order, as the read receipts need them.
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/chat/chat_environment.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvelan {

class ConversationReceipts;
class ForegroundPoller;
class KorvelanApi;
class MessageActions;
class MessageListView;
class TextButton;

struct ConversationArgs {
    // Put unchanged into every path of the page.
    QString conversationId;
    // The signed-in membership's id; a message of this sender is the user's own.
    QString ownMemberId;
    // The app bar's text of private and team conversations.
    QString title;
    // The message to open at (a notification's), highlighted.
    std::optional<QString> messageId;
    // Owners and dispatchers outside the staff and company conversations:
    // every coordinator's message stands on the user's side.
    bool trafficSide = false;
};

class ConversationPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(3);
    static constexpr int kPageSize = 500;
    // Closer to the end than this, new messages are followed.
    static constexpr int kNearEnd = 100;
    static constexpr int kFollowFrames = 5;

    ConversationPage(KorvelanApi& api, ConversationArgs args, ChatEnvironment environment = {},
                     QWidget* parent = nullptr);
    ~ConversationPage() override;

    // --- Operations --------------------------------------------------------------
    // Newest messages (after the last one held); nothing while a load or an
    // older page runs. `forceBottom` follows the end whatever the position.
    QCoro::Task<> load(bool forceBottom = false);
    QCoro::Task<> older();
    QCoro::Task<> followToEnd();
    void showNewMessages();
    // The error text under the app bar; none clears it.
    void setError(std::optional<QString> text);
    // The row as shown: once seen deleted, always deleted.
    Json normalizeMessage(const Json& row);

    // --- Hooks of receipts, deletion and message actions ---------------------------
    QCoro::Task<> acknowledgeDelivered();
    QCoro::Task<> refreshReceipts();
    QCoro::Task<> applyDeleted(std::vector<Json> rows);
    QCoro::Task<> refreshDeletedMessages();
    void scheduleRead();
    void messageActions(const Json& message);
    void showMessageInfo(const Json& message);

    // --- What is shown ---------------------------------------------------------------
    const ConversationArgs& args() const { return _args; }
    const std::vector<Json>& messages() const { return _messages; }
    bool loadedOnce() const { return _loadedOnce; }
    bool hasOlder() const { return _hasOlder; }
    bool loading() const { return _loading; }
    bool loadingOlder() const { return _loadingOlder; }
    bool following() const { return _following; }
    bool foreground() const;
    const std::optional<QString>& error() const { return _error; }
    const QSet<QString>& newMessageIds() const { return _newMessageIds; }
    const QSet<QString>& deletedIds() const { return _deletedIds; }
    const QSet<QString>& readAcknowledgedIds() const { return _readAcknowledged; }
    MessageListView* list() const { return _list; }
    QPushButton* newMessagesButton() const { return _newButton; }
    QLabel* titleLabel() const { return _title; }
    QWidget* composerSlot() const { return _composerSlot; }
    ConversationReceipts* receipts() const { return _receipts; }
    MessageActions* actions() const { return _actions; }
    // The ids of the messages whose rows overlap the list area now, in list
    // order; a row not built is not in view.
    std::vector<QString> visibleMessageIds() const;
    // Per held message, whether its row overlaps the list area now: the read
    // check's view of the list.
    std::vector<bool> visibleFlags() const;
    QWidget* rowWidgetOf(const QString& messageId) const;
    // Shows the page's state anew (after a change made from outside).
    void rebuild();

    // --- Rules -------------------------------------------------------------------------
    // "dd/MM HH:mm" in local time; empty for a value that is not a date.
    static QString stamp(const Json& value);
    // The page's rows merged in: rows already held move to the end with
    // their new content; nothing is sorted.
    static void mergePage(std::vector<Json>& messages, std::vector<Json> page);
    // Whether the message stands on the user's side.
    static bool ownSide(const Json& message, const QString& ownMemberId, bool trafficSide);
    // The app bar's text for a conversation.
    static QString titleFor(const QString& conversationId, const QString& title);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool shown() const { return _scope.active() && !_disposed; }
    bool onTop() const;
    bool nearEnd(bool forceBottom) const;
    void build();
    void fillList();
    QWidget* rowFor(int index);
    QWidget* messageRow(const Json& message);
    // A bubble's widest: 80 % of the window.
    int bubbleLimit() const;
    void makeReceiptsAndActions();
    // Positions in the messages of the rows overlapping the list area.
    std::vector<std::size_t> visibleMessageIndexes() const;
    // Copies each row's keys over the held message of its id; true when a
    // message changed.
    bool copyOver(const std::map<QString, Json>& rows, bool normalize);
    void followLater();
    void afterFrame(std::function<void()> action);

    KorvelanApi& _api;
    ConversationArgs _args;
    ChatEnvironment _environment;

    std::vector<Json> _messages;
    bool _loadedOnce = false;
    bool _hasOlder = false;
    bool _loading = false;
    bool _loadingOlder = false;
    bool _following = false;
    bool _openedAtHandled = false;
    bool _disposed = false;
    std::optional<QString> _error;
    QSet<QString> _newMessageIds;
    QSet<QString> _deletedIds;
    QSet<QString> _readAcknowledged;

    QLabel* _title;
    QProgressBar* _progress;
    QLabel* _errorLabel;
    QPushButton* _newButton;
    MessageListView* _list;
    QWidget* _composerSlot;
    ConversationReceipts* _receipts = nullptr;
    MessageActions* _actions = nullptr;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
