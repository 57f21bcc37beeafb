/*
 * Shows one conversation: it reads messages in pages, keeps them oldest first in `_messages`, and
 * builds a widget for a row when the list asks for it. load() brings the first page and then what
 * came after the last held message, on a poll, a reload or F5, and older() puts earlier pages in
 * front. Both pass each row through normalizeMessage(), so a message once known as deleted stays
 * blank. The receipts and action helpers work on the page through hooks, and their answers are
 * copied back into `_messages`. After a change, build() renews the status parts and fillList() the
 * rows, which must follow any change of `_hasOlder`.
 */
#include "application/app/chat/conversation_page.h"

#include <QContextMenuEvent>
#include <QCoroSignal>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <unordered_set>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_icons.h"
#include "application/app/chat/chat_receipts.h"
#include "application/app/chat/conversation_parts.h"
#include "application/app/chat/conversation_receipts.h"
#include "application/app/chat/message_actions.h"
#include "application/app/chat/message_delivery_indicator.h"
#include "application/app/chat/message_list_view.h"
#include "application/app/chat/shared_address_card.h"
#include "application/components/api_error_text.h"
#include "application/components/chat_colours.h"
#include "application/components/floating_snack.h"
#include "application/components/foreground_poller.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// A message's bubble, painted rather than styled: rows are built and
// dropped at every wheel notch, and a style sheet of their own made each
// build and paint several times dearer.
class MessageBubble : public QFrame {
public:
    MessageBubble(QColor fill, QColor border, int borderWidth, QWidget* parent)
        : QFrame(parent), _fill(fill), _border(border), _borderWidth(borderWidth) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so half its width would fall outside the widget. A
        // border of 2 moves the rectangle in by 1, a border of 1 by 0.5, and the whole stroke
        // stays inside.
        const qreal half = _borderWidth / 2.0;
        painter.setPen(QPen(_border, _borderWidth));
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 14, 14);
    }

private:
    QColor _fill;
    QColor _border;
    int _borderWidth;
};

// The colour of a label's text, without a style sheet of its own.
void setInk(QWidget* label, const QColor& colour) {
    // Starts from the label's present palette, so that its other colour roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

QString messageText(const Json& row, std::string_view key) { return qText(readText(row, key)); }
std::string idOf(const Json& row) { return readId(row, "id"); }

// One message's row: a secondary click opens the message's actions.
class MessageRow : public QWidget {
public:
    MessageRow(std::function<void()> onActions, QWidget* parent) : QWidget(parent), _onActions(std::move(onActions)) {}

protected:
    // Without a handler, as for a deleted message, the event goes the default way and can reach a
    // parent.
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (_onActions) {
            _onActions();
            event->accept();
            return;
        }
        QWidget::contextMenuEvent(event);
    }

private:
    std::function<void()> _onActions;
};

}  // namespace

ConversationPage::ConversationPage(KorvelanApi& api, ConversationArgs args, ChatEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent), _api(api), _args(std::move(args)), _environment(environment) {
    setObjectName(QStringLiteral("conversation-page"));
    theme::setUpPage(this, QStringLiteral("conversation-page"));
    // The helpers come first because load(), at the end of this constructor, uses them. Their
    // hooks only capture `this` and read the widgets when called, which is why the list may still
    // be missing here.
    makeReceiptsAndActions();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    PageTitleBar bar = pageTitleBar(this, _environment.navigator, QStringLiteral("conversation"));
    bar.bar->setParent(this);
    _title = bar.title;
    _title->setTextFormat(Qt::PlainText);
    // The member's id is what follows the prefix of 8 characters: "private-42" gives "42". Other
    // conversations get no avatar in the bar.
    if (_args.conversationId.startsWith(QLatin1String("private-"))) {
        MemberAvatar::Fields fields;
        fields.api = _environment.photos;
        fields.memberId = _args.conversationId.mid(8);
        fields.fullName = _args.title;
        fields.radius = 17;
        auto* avatar = new MemberAvatar(std::move(fields), bar.bar);
        avatar->setObjectName(QStringLiteral("conversation-avatar"));
        bar.row->insertWidget(1, avatar);
    }
    QToolButton* reload = pageReloadButton(QStringLiteral("conversation-reload"), [this] { launch(load()); });
    bar.row->addWidget(reload);
    column->addWidget(bar.bar);

    _progress = pageBusyLine(QStringLiteral("conversation-progress"), this);
    column->addWidget(_progress);
    _errorLabel = pageErrorLine(QStringLiteral("conversation-error"), this);
    column->addWidget(_errorLabel);

    _newButton = new QPushButton(this);
    _newButton->setObjectName(QStringLiteral("new-messages"));
    _newButton->setIcon(chat_icons::arrowDown(theme::kSurface));
    _newButton->setCursor(Qt::PointingHandCursor);
    _newButton->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { background: {primary}; color: {onAccent}; border: none; border-radius: 12px; "
                       "padding: 4px 14px; font-weight: 600; }"
                       "QPushButton:hover { background: {primaryHover}; }"
                       "QPushButton:focus { border: 2px solid {primaryPressed}; }")));
    _newButton->hide();
    connect(_newButton, &QPushButton::clicked, this, [this] { showNewMessages(); });
    column->addWidget(_newButton, 0, Qt::AlignHCenter);

    _list = new MessageListView(this);
    _list->setObjectName(QStringLiteral("conversation-list"));
    column->addWidget(_list, 1);
    // Each scroll step can bring unread messages into view, so it asks for a read report.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleRead(); });

    _composerSlot = new QWidget(this);
    _composerSlot->setObjectName(QStringLiteral("composer-slot"));
    auto* composerColumn = new QVBoxLayout(_composerSlot);
    composerColumn->setContentsMargins(0, 0, 0, 0);
    composerColumn->addWidget(conversationComposer(*this, _api, _environment, _composerSlot));
    column->addWidget(_composerSlot);

    // The title, the status parts and the rows take their translated words when they are set or
    // built, so the lambda redoes all three.
    UiStrings::localized(this, [this] {
        _title->setText(titleFor(_args.conversationId, _args.title));
        build();
        fillList();
    });

    _poller = std::make_unique<ForegroundPoller>(
        kPollPeriod, [this] { return shown(); },
        [this] {
            // The check for deleted messages starts whenever this callback runs, while new
            // messages are asked for only if no other route covers the page.
            launch(refreshDeletedMessages());
            if (onTop()) launch(load());
        },
        [this] { launch(load()); }, *_environment.lifecycle, *_environment.timers);
    _poller->start();
    launch(load());
}

// The poller's callbacks capture `this`, so it is disposed before the members they use are
// destroyed.
ConversationPage::~ConversationPage() {
    _disposed = true;
    if (_poller) _poller->dispose();
}

// A page without a navigator has nothing that could cover it and counts as on top.
bool ConversationPage::onTop() const { return !_environment.navigator || _environment.navigator->isOnTop(this); }

bool ConversationPage::foreground() const { return _environment.lifecycle->isForeground(); }

// The traffic conversations have fixed ids and a translated name, whatever title was passed in.
// The rest keep the given title.
QString ConversationPage::titleFor(const QString& conversationId, const QString& title) {
    if (conversationId == QLatin1String("traffic") || conversationId == QLatin1String("company-traffic"))
        return korvelan::tr("Tráfico");
    if (conversationId == QLatin1String("traffic-staff")) return korvelan::tr("Equipo de tráfico");
    return title;
}

// Gives an empty string for a missing or unreadable time, so the row shows no time instead of a
// wrong one. A time with a zone is moved to the local one: 14:07Z reads 15:07 where the clock is
// an hour ahead of UTC.
QString ConversationPage::stamp(const Json& value) {
    const QString text = qText(jsonText(value));
    if (text.isEmpty()) return {};
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return {};
    return parsed.toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

// Decides only the side of the bubble. On the traffic side a colleague's message, sent as "owner"
// or "dispatcher", also stands on the right, yet it is not the member's own: messageRow() still
// names its sender and gives it no delivery mark.
bool ConversationPage::ownSide(const Json& message, const QString& ownMemberId, bool trafficSide) {
    // The one rule of the receipts: without an own id nothing is one's own.
    if (chat_receipts::isOwn(message, ownMemberId)) return true;
    const QString role = messageText(message, "sender_role");
    return trafficSide && (role == QLatin1String("owner") || role == QLatin1String("dispatcher"));
}

// Besides returning the row to show, this records the id of a deleted one in `_deletedIds`.
// Nothing here takes an id out again, so a later copy of the row without the flag is blanked as
// well. A blanked row keeps its sender and time but loses its text and attachment.
Json ConversationPage::normalizeMessage(const Json& row) {
    const QString id = qText(idOf(row));
    if (readBool(row, "deleted")) _deletedIds.insert(id);
    if (!_deletedIds.contains(id)) return row;
    Json shown = row;
    shown["deleted"] = true;
    shown["body"] = "";
    shown.erase("attachment");
    return shown;
}

// Rows already held are dropped in favour of the incoming ones, and the page goes to the end. Held
// 1, 2, 3 and a page of 3, 4 give 1, 2, 3, 4 with the newer copy of 3. The page must therefore be
// the newest stretch, since a held row that comes back moves to the end. An empty page changes
// nothing.
void ConversationPage::mergePage(std::vector<Json>& messages, std::vector<Json> page) {
    std::unordered_set<std::string> incoming;
    incoming.reserve(page.size());
    for (const Json& row : page) incoming.insert(idOf(row));
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Json& row) { return incoming.count(idOf(row)) > 0; }),
                   messages.end());
    messages.reserve(messages.size() + page.size());
    std::move(page.begin(), page.end(), std::back_inserter(messages));
}

// Tells whether new rows should pull the view along. A page opened at a message is never near its
// end unless forced, so that polls leave the reader at that message. The distance is cut at 0 in
// case the offset lies beyond the end.
bool ConversationPage::nearEnd(bool forceBottom) const {
    if (forceBottom) return true;
    if (_args.messageId) return false;
    return std::max(0, _list->extentEnd() - _list->offset()) < kNearEnd;
}

void ConversationPage::afterFrame(std::function<void()> action) {
    // The rows of a rebuild are laid out by the next turn of the event loop.
    QPointer<ConversationPage> self(this);
    // The timer is bound to the page, so the action is dropped if the page is destroyed first, and
    // also if it is no longer shown by then.
    QTimer::singleShot(0, this, [self, action = std::move(action)] {
        if (self && self->shown()) action();
    });
}

// Only one read runs at a time: a call made during another load() or during older() returns at
// once and is not queued. A later poll makes up for it.
QCoro::Task<> ConversationPage::load(bool forceBottom) {
    if (_loading || _loadingOlder || !shown()) co_return;
    _loading = true;
    try {
        QString query;
        // Once messages are held, only those after the last one are asked for. Before that, or
        // while the list is still empty, the page asks around the message it was opened at, or
        // sends no position at all.
        if (_loadedOnce && !_messages.empty()) {
            query = QStringLiteral("?after=") + queryComponent(idOf(_messages.back()));
        } else if (_args.messageId) {
            query = QStringLiteral("?around=") + queryComponent(*_args.messageId);
        }
        QCoro::Task<Json> reading =
            _scope(_api.getList(QStringLiteral("/chat/with/") + pathSegment(_args.conversationId) + query));
        const Json reply = co_await std::move(reading);
        // Measured after the wait, so that it reflects where the reader is now, and before the
        // merge, because new rows move the end of the list.
        const bool followEnd = nearEnd(forceBottom);
        const std::string previousLast = _messages.empty() ? std::string() : idOf(_messages.back());
        std::vector<Json> page;
        page.reserve(reply.size());
        for (const Json& element : reply) {
            if (element.is_object()) page.push_back(normalizeMessage(element));
        }
        // An empty page keeps the previous last id, so the comparison further down sees no news
        // and does not move the view.
        const std::string newLast = page.empty() ? previousLast : idOf(page.back());
        // Messages are counted as new only while the reader is away from the end, and not on the
        // first load. The member's own, those held already and those reported read are left out,
        // so a row sent again is not announced twice.
        if (_loadedOnce && !followEnd) {
            std::unordered_set<std::string> held;
            held.reserve(_messages.size());
            for (const Json& row : _messages) held.insert(idOf(row));
            for (const Json& row : page) {
                const QString id = qText(idOf(row));
                if (held.count(idOf(row)) == 0 && !chat_receipts::isOwn(row, _args.ownMemberId) &&
                    !_readAcknowledged.contains(id))
                    _newMessageIds.insert(id);
            }
        }
        // A full page suggests that there is more before it. Only the first load can tell: later
        // ones ask for what follows the last message and say nothing about the older side.
        if (!_loadedOnce) _hasOlder = page.size() == static_cast<std::size_t>(kPageSize);
        // A copy, because the merge moves the page's rows away and applyDeleted() still needs them
        // below.
        std::vector<Json> pageRows = page;
        // A poll that brought nothing rebuilds no row: a selection in a
        // message survives the 3 s ticks.
        const bool rowsChanged = !pageRows.empty() || !_loadedOnce;
        mergePage(_messages, std::move(page));
        _error.reset();
        _loadedOnce = true;
        build();
        if (rowsChanged) fillList();

        // The first load of a page opened at a message asks for following once, whatever nearEnd()
        // said. After that, following needs both a reader near the end and a new last message.
        const bool firstAtMessage = _args.messageId && !_openedAtHandled;
        if (firstAtMessage) _openedAtHandled = true;
        if (firstAtMessage || (followEnd && newLast != previousLast)) followLater();
        afterFrame([this] { scheduleRead(); });
        // Started after the merge, since the helpers read `_messages` through their hook. They are
        // launched and not awaited, so a slow answer does not hold `_loading` and block the next
        // poll.
        launch(acknowledgeDelivered());
        launch(refreshReceipts());
        launch(applyDeleted(std::move(pageRows)));
        launch(refreshDeletedMessages());
    } catch (const std::exception& failure) {
        // The messages already held stay on screen under the error line, and the next load that
        // succeeds clears it.
        _error = apiErrorText(failure);
        build();
    }
    // Reached after success and failure alike. Left set, it would turn every later load() and
    // older() away.
    _loading = false;
}

// Asks for the page before the oldest held message. It shares its guards with load(), so the two
// cannot change `_messages` across each other's waits.
QCoro::Task<> ConversationPage::older() {
    if (_loading || _loadingOlder || _messages.empty() || !shown()) co_return;
    _loadingOlder = true;
    // Rebuilds the first row, which now reads as loading and is disabled. The end and the offset
    // are taken after it, so they already include that change.
    fillList();
    const int oldEnd = _list->extentEnd();
    const int oldOffset = _list->offset();
    try {
        QCoro::Task<Json> reading =
            _scope(_api.getList(QStringLiteral("/chat/with/") + pathSegment(_args.conversationId) +
                                QStringLiteral("?before=") + queryComponent(idOf(_messages.front()))));
        const Json reply = co_await std::move(reading);
        // A row held already is skipped and the held copy stays, the reverse of mergePage(), where
        // the incoming copy wins.
        std::unordered_set<std::string> held;
        held.reserve(_messages.size());
        for (const Json& row : _messages) held.insert(idOf(row));
        std::vector<Json> front;
        int count = 0;
        for (const Json& element : reply) {
            if (!element.is_object()) continue;
            ++count;
            Json row = normalizeMessage(element);
            if (held.count(idOf(row)) == 0) front.push_back(std::move(row));
        }
        // As on the first load, a page that is not full means the beginning was reached, and the
        // button for older messages goes away with the next fill.
        _hasOlder = reply.size() == static_cast<std::size_t>(kPageSize);
        _messages.insert(_messages.begin(), std::make_move_iterator(front.begin()),
                         std::make_move_iterator(front.end()));
        _error.reset();
        // Cleared before the fill, because rowFor() reads it for the button's text and enabled
        // state. The jump below keeps the view in place: with an old end of 2000, an offset of 50
        // and a new end of 3500, it goes to 50 + 1500 = 1550.
        _loadingOlder = false;
        build();
        fillList();
        launch(acknowledgeDelivered());
        // The rows being read stay where they were.
        _list->jumpTo(std::clamp(oldOffset + (_list->extentEnd() - oldEnd), 0, _list->extentEnd()));
        afterFrame([this] { scheduleRead(); });
    } catch (const std::exception& failure) {
        _error = apiErrorText(failure);
    }
    // After a failure this is what gives the button back and shows the error.
    _loadingOlder = false;
    build();
    fillList();
}

// Waits one turn first, so that following starts from rows that are laid out.
void ConversationPage::followLater() {
    afterFrame([this] { launch(followToEnd()); });
}

// Jumps to the end again and again, since laying out rows can move the end after a jump. It stops
// once less than one pixel is left, when the reader scrolls, when the page is no longer shown, or
// after `kFollowFrames` rounds. A second call during a run returns at once.
QCoro::Task<> ConversationPage::followToEnd() {
    if (_following || !shown()) co_return;
    _following = true;
    // Forgets earlier scrolling, which would otherwise end the loop in its first round.
    _list->clearUserScrolled();
    QPointer<ConversationPage> self(this);
    for (int frame = 0; frame < kFollowFrames; ++frame) {
        // A timer of 0 gives the event loop one turn per round, in which the rows can be laid out.
        // The page may be gone afterwards, hence the check of `self` before any member is touched.
        QTimer next;
        next.setSingleShot(true);
        next.start(0);
        co_await qCoro(&next, &QTimer::timeout);
        if (!self || !self->shown() || self->_list->userScrolled()) break;
        if (std::max(0, self->_list->extentEnd() - self->_list->offset()) < 1) break;
        self->_list->jumpTo(self->_list->extentEnd());
    }
    if (!self) co_return;
    // Reset before the read is scheduled, because the receipts helper can ask for this flag
    // through its hook.
    self->_following = false;
    if (self->shown()) self->scheduleRead();
}

// Glides to the end as it stands at the click, then lets followToEnd() cover whatever was added or
// laid out meanwhile. The new ids are not cleared here: they leave the set when they are reported
// read or turn out deleted.
void ConversationPage::showNewMessages() {
    QScrollBar* bar = _list->verticalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(_list->extentEnd());
    QPointer<ConversationPage> self(this);
    connect(animation, &QPropertyAnimation::finished, this, [self] {
        if (self && self->shown()) launch(self->followToEnd());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- Hooks filled by receipts, deletion and message actions -----------------------

void ConversationPage::makeReceiptsAndActions() {
    // The hooks give the receipts helper a live view of the page instead of a copy of its state.
    // Both helpers are children of the page, whose `this` their hooks capture.
    ConversationReceiptsHooks hooks;
    hooks.open = [this] { return shown(); };
    hooks.foreground = [this] { return foreground(); };
    hooks.onTop = [this] { return onTop(); };
    hooks.following = [this] { return _following; };
    hooks.laidOut = [this] { return _list && _list->viewport()->isVisible() && _list->viewport()->height() > 0; };
    // The return type is spelled out so that the page's own vector is handed over by reference. A
    // deduced type would copy every message at each call.
    hooks.messages = [this]() -> const std::vector<Json>& { return _messages; };
    hooks.visible = [this] { return visibleFlags(); };
    hooks.afterFrame = [this](std::function<void()> action) { afterFrame(std::move(action)); };
    // Remembering the ids keeps load() from counting these messages as new again if they arrive
    // once more.
    hooks.readReported = [this](const QStringList& ids) {
        for (const QString& id : ids) {
            _readAcknowledged.insert(id);
            _newMessageIds.remove(id);
        }
        // Only the new-messages button shows what was read.
        build();
    };
    // Receipts change no deleted state, so the rows are copied as they are. The list is refilled
    // only if a message really changed, which leaves a text selection alone otherwise.
    hooks.receiptsArrived = [this](const std::map<QString, Json>& rows) {
        if (copyOver(rows, false)) fillList();
    };
    // The ids are recorded before the copy, because normalizeMessage() looks them up: a message is
    // then blanked even when its row carries no `deleted` key.
    hooks.deletedArrived = [this](const std::map<QString, Json>& rows) {
        for (const auto& [id, row] : rows) {
            _deletedIds.insert(id);
            _newMessageIds.remove(id);
        }
        copyOver(rows, true);
        rebuild();
    };
    hooks.accountScope = [this] { return _api.localMediaScope(); };
    _receipts = new ConversationReceipts(_api, _args.conversationId, _args.ownMemberId, std::move(hooks), this);

    MessageActionHooks actions;
    actions.navigator = _environment.navigator;
    actions.open = [this] { return shown(); };
    actions.setError = [this](const QString& text) { setError(text); };
    actions.snackBar = [this](const QString& text) { showFloatingSnack(this, text); };
    actions.rebuild = [this] { rebuild(); };
    actions.applyDeleted = [this](std::vector<Json> rows) { return applyDeleted(std::move(rows)); };
    actions.refreshReceipts = [this] { return refreshReceipts(); };
    // Searches from the newest message back and returns a copy, so the caller's value does not
    // dangle when `_messages` changes. Nothing is returned for an id that is not held.
    actions.current = [this](const QString& id) -> std::optional<Json> {
        const std::string wanted = stdText(id);
        for (auto at = _messages.rbegin(); at != _messages.rend(); ++at) {
            if (idOf(*at) == wanted) return *at;
        }
        return std::nullopt;
    };
    actions.stamp = [](const Json& value) { return stamp(value); };
    actions.deleted = [this](const QString& id) { return _deletedIds.contains(id); };
    _actions = new MessageActions(_api, _args.ownMemberId, std::move(actions), this);
}

// Lays each row over the message with the same id, key by key: a row with just an id and
// `delivery_status` changes the status and leaves the body alone. Rows without a held message are
// ignored. The result tells whether any message now differs, so that a caller can spare a refill.
bool ConversationPage::copyOver(const std::map<QString, Json>& rows, bool normalize) {
    bool changed = false;
    for (Json& message : _messages) {
        const auto row = rows.find(qText(idOf(message)));
        if (row == rows.end() || !row->second.is_object()) continue;
        Json copy = message;
        for (const auto& [key, value] : row->second.items()) copy[key] = value;
        if (normalize) copy = normalizeMessage(copy);
        if (copy != message) {
            message = std::move(copy);
            changed = true;
        }
    }
    return changed;
}

// An empty value clears the error line. Once the page is no longer shown the call does nothing.
void ConversationPage::setError(std::optional<QString> text) {
    if (!shown()) return;
    _error = std::move(text);
    build();
}

// This and the next three only pass the call on. What the helper learns comes back through the
// hooks set in makeReceiptsAndActions().
QCoro::Task<> ConversationPage::acknowledgeDelivered() { return _receipts->acknowledgeDelivered(); }
QCoro::Task<> ConversationPage::refreshReceipts() { return _receipts->refreshReceipts(); }
QCoro::Task<> ConversationPage::applyDeleted(std::vector<Json> rows) {
    return _receipts->applyDeleted(std::move(rows));
}
QCoro::Task<> ConversationPage::refreshDeletedMessages() { return _receipts->refreshDeletedMessages(); }

void ConversationPage::scheduleRead() {
    if (_receipts) _receipts->scheduleRead();
}

void ConversationPage::messageActions(const Json& message) {
    if (shown()) launch(_actions->messageActions(message));
}

void ConversationPage::showMessageInfo(const Json& message) {
    if (shown()) launch(_actions->showMessageInfo(message));
}

// --- What is shown -------------------------------------------------------------------

void ConversationPage::rebuild() {
    build();
    fillList();
}

// Renews the parts outside the list and touches no row, so it can run on each poll without
// disturbing a selection. The progress line shows only until the first load has either succeeded
// or failed.
void ConversationPage::build() {
    _progress->setVisible(!_loadedOnce && !_error);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    _newButton->setText(korvelan::tr("Nuevos mensajes ({0})", {QString::number(_newMessageIds.size())}));
    _newButton->setVisible(!_newMessageIds.isEmpty());
}

// Rows are the button for older messages if there is one, the messages, and a single notice when a
// loaded conversation is empty. With 50 messages and a button that makes 51 rows, where row 1 is
// message 0. The row count and `leading` are fixed here while rowFor() reads `_hasOlder` anew, so
// a change of that flag needs a new fill.
void ConversationPage::fillList() {
    const int leading = _hasOlder ? 1 : 0;
    const bool empty = _loadedOnce && _messages.empty();
    const int count = leading + static_cast<int>(_messages.size()) + (empty ? 1 : 0);
    QPointer<ConversationPage> self(this);
    _list->setContent(
        count,
        [self, leading](int index) -> QString {
            if (!self) return {};
            if (index < leading) return QStringLiteral("older");
            const auto at = static_cast<std::size_t>(index - leading);
            if (at >= self->_messages.size()) return QStringLiteral("empty");
            // The prefix keeps message ids apart from the keys "older" and "empty". A key made
            // from the id stays the same when older messages shift the positions.
            return QStringLiteral("m:") + qText(idOf(self->_messages[at]));
        },
        [self](int index) -> QWidget* { return self ? self->rowFor(index) : nullptr; });
}

// Builds one row on demand, by the same order of rows as fillList(). The widget has no parent yet
// and goes to the list that asked for it.
QWidget* ConversationPage::rowFor(int index) {
    const int leading = _hasOlder ? 1 : 0;
    if (index < leading) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 4, 0, 8);
        auto* button = new TextButton(14, QFont::DemiBold, holder);
        button->setObjectName(QStringLiteral("older-messages"));
        button->setLabel(_loadingOlder ? korvelan::tr("Cargando…") : korvelan::tr("Mensajes anteriores"));
        button->setEnabled(!_loadingOlder);
        connect(button, &QPushButton::clicked, this, [this] { launch(older()); });
        row->addWidget(button, 0, Qt::AlignHCenter);
        return holder;
    }
    const auto at = static_cast<std::size_t>(index - leading);
    // Past the last message there is only the notice of an empty conversation.
    if (at >= _messages.size()) {
        auto* none = new QLabel(korvelan::tr("Todavía no hay mensajes."));
        none->setObjectName(QStringLiteral("no-messages"));
        none->setAlignment(Qt::AlignCenter);
        none->setFont(theme::font(14));
        none->setContentsMargins(0, 24, 0, 24);
        none->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
        return none;
    }
    return messageRow(_messages[at]);
}

// Two questions are kept apart: `own` decides about the sender's name and the delivery mark,
// `right` about the side and the fill. The row is a snapshot of the message, so a later change
// shows only after a refill.
QWidget* ConversationPage::messageRow(const Json& message) {
    const QString id = qText(idOf(message));
    const bool own = chat_receipts::isOwn(message, _args.ownMemberId);
    const bool right = ownSide(message, _args.ownMemberId, _args.trafficSide);
    const bool deleted = readBool(message, "deleted");
    QPointer<ConversationPage> self(this);
    std::function<void()> actions;
    if (!deleted) {
        // Holds the message by value, since `_messages` may be rearranged while the row is on
        // screen. For a deleted message the function stays empty, and a secondary click then opens
        // nothing.
        actions = [self, message] {
            if (self) self->messageActions(message);
        };
    }
    auto* row = new MessageRow(actions, nullptr);
    row->setObjectName(QStringLiteral("message-row"));
    // rowWidgetOf() finds a built row again by this property.
    row->setProperty("messageId", id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 8);
    const bool openedAt = _args.messageId && *_args.messageId == id;
    const int border = openedAt ? 2 : 1;
    auto* bubble = new MessageBubble(right ? theme::chat::ownBubble() : theme::kSurface,
                                     openedAt ? theme::kPrimary : theme::kCardBorder, border, row);
    bubble->setObjectName(QStringLiteral("message-bubble"));
    bubble->setProperty("openedAt", openedAt);
    bubble->setMaximumWidth(bubbleLimit());
    auto* content = new QVBoxLayout(bubble);
    // The bubble paints its border inside its own rectangle, so the content moves in by the
    // border's width: 12 + 2 = 14 at the sides of the message the page was opened at, 13
    // elsewhere.
    content->setContentsMargins(12 + border, 8 + border, 12 + border, 6 + border);
    content->setSpacing(4);

    const QString senderName = messageText(message, "sender_name");
    if (!own && !senderName.isEmpty()) {
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        MemberAvatar::Fields fields;
        fields.api = _environment.photos;
        fields.memberId = messageText(message, "sender_id");
        fields.fullName = senderName;
        fields.radius = 12;
        // A missing or null version stays unset, and so does the photo flag when its key is
        // missing. That way the avatar can tell "not known" from "has none".
        const Json* version = jsonMember(message, "sender_photo_version");
        if (version && !version->is_null()) fields.photoVersion = qText(jsonText(*version));
        if (jsonMember(message, "sender_has_photo")) fields.hasProfilePhoto = readBool(message, "sender_has_photo");
        head->addWidget(new MemberAvatar(std::move(fields), bubble));
        // One line, as before; a name of any length shows its start, and
        // only that is measured.
        auto* name = new QLabel(bubble);
        name->setObjectName(QStringLiteral("message-sender"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme::font(13, QFont::DemiBold));
        name->setText(outsideLine(name->font(), senderName));
        head->addWidget(name, 1);
        content->addLayout(head);
    }
    const QString role = messageText(message, "sender_role");
    const QString plate = messageText(message, "sender_plate").trimmed();
    // The plate is trimmed first, so one made of spaces adds no line. It shows only for the two
    // roles named here.
    if ((role == QLatin1String("driver") || role == QLatin1String("contractor")) && !plate.isEmpty()) {
        auto* plateRow = new QHBoxLayout;
        plateRow->setSpacing(4);
        auto* truck = new QLabel(bubble);
        truck->setPixmap(truckIcon(theme::kPrimary).pixmap(16, 16));
        plateRow->addWidget(truck);
        auto* plateLabel = new QLabel(bubble);
        plateLabel->setObjectName(QStringLiteral("message-plate"));
        plateLabel->setTextFormat(Qt::PlainText);
        plateLabel->setFont(theme::font(12));
        plateLabel->setText(outsideLine(plateLabel->font(), plate));
        setInk(plateLabel, theme::kPrimary);
        plateRow->addWidget(plateLabel, 1);
        content->addLayout(plateRow);
    }
    const Json* attachment = jsonMember(message, "attachment");
    // A deleted message has no attachment left by now, because normalizeMessage() removed it.
    if (attachment && attachment->is_object()) {
        QWidget* view = chatAttachmentView(_api, _environment, *attachment, actions, bubble);
        view->setProperty("attachmentKey", qText(readId(*attachment, "id")));
        content->addWidget(view);
    }
    QWidget* card = sharedAddressCard(
        message,
        [self](const QString& text) {
            if (self) showFloatingSnack(self.data(), text);
        },
        bubble);
    if (card) content->addWidget(card);
    // A member's text may be one word of any length: it breaks where it must,
    // and a longer one than anyone writes shows its start.
    auto* body = new WrapAnywhereLabel(QString(), bubble);
    body->setObjectName(QStringLiteral("message-body"));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (deleted) {
        body->setText(korvelan::tr("Mensaje eliminado"));
        QFont italic = theme::font(14);
        italic.setItalic(true);
        body->setFont(italic);
        setInk(body, theme::kInkFaint);
    } else {
        // A shared place shows as its card, never as its raw lines.
        if (!card) body->setText(WrapAnywhereLabel::capped(messageText(message, "body")));
        body->setFont(theme::font(14));
        // An empty body, as under a lone attachment or a shared place, is hidden so that it takes
        // no line in the bubble.
        body->setVisible(!body->text().isEmpty());
    }
    // A wrapped label asks for little width: the bubble takes what the text
    // needs on its lines, up to its widest.
    const QFontMetrics metrics(body->font());
    int textWidth = 0;
    for (const QString& textLine : body->text().split(QLatin1Char('\n')))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(textLine) + 2);
    // In a window 1000 wide the bubble may take 800, so the text gets at most 776. A line
    // measuring 300 asks for 302 and the bubble stays small, while one of 2000 is held at 776 and
    // wraps. The floor of 120 keeps the limit usable in narrow windows.
    body->setMinimumWidth(std::min(textWidth, std::max(120, bubble->maximumWidth() - 24)));
    content->addWidget(body);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(4);
    footer->addStretch(1);
    auto* time = new QLabel(stamp(jsonMember(message, "sent_at") ? *jsonMember(message, "sent_at") : Json()), bubble);
    time->setObjectName(QStringLiteral("message-time"));
    time->setFont(theme::font(11));
    setInk(time, theme::kInkMuted);
    footer->addWidget(time);
    if (own && !deleted) {
        const Json* status = jsonMember(message, "delivery_status");
        // A message without a status counts as "sent", the first of the delivery steps.
        const QString delivery = status && !status->is_null() ? qText(jsonText(*status)) : QStringLiteral("sent");
        footer->addWidget(new MessageDeliveryIndicator(
            delivery,
            [self, message] {
                if (self) self->showMessageInfo(message);
            },
            bubble));
    }
    content->addLayout(footer);

    // The stretch goes on the side opposite the bubble and pushes it to its own edge.
    if (right) line->addStretch(1);
    line->addWidget(bubble, 0);
    if (!right) line->addStretch(1);
    return row;
}

// Gives the positions in `_messages` of the rows at least partly in view, which is what the read
// reports go by. Only built rows are looked at, and a hidden viewport gives none. The button and
// the empty notice are left out by their object name.
std::vector<std::size_t> ConversationPage::visibleMessageIndexes() const {
    std::vector<std::size_t> indexes;
    QWidget* area = _list->viewport();
    if (!area->isVisible()) return indexes;
    const int leading = _hasOlder ? 1 : 0;
    // Both rectangles are taken in the window's coordinates so that they can be compared directly.
    const QRect areaRect(area->mapTo(window(), QPoint(0, 0)), area->size());
    for (int index : _list->builtRows()) {
        QWidget* row = _list->builtRow(index);
        if (!row || !row->isVisible() || row->objectName() != QLatin1String("message-row")) continue;
        const auto at = static_cast<std::size_t>(index - leading);
        // Guards against a built row whose position no longer fits the messages now held.
        if (index < leading || at >= _messages.size()) continue;
        // QRect::bottom() is the last pixel inside, hence the + 1 below. An area with top 100 and
        // height 400 ends at 499: a row starting at 499 is in view, one starting at 500 is not.
        const QRect rowRect(row->mapTo(window(), QPoint(0, 0)), row->size());
        // Touching edges do not count.
        if (rowRect.left() < areaRect.right() + 1 && rowRect.right() + 1 > areaRect.left() &&
            rowRect.top() < areaRect.bottom() + 1 && rowRect.bottom() + 1 > areaRect.top())
            indexes.push_back(at);
    }
    return indexes;
}

// Has one flag per message in the same order as `_messages`, as the receipt rules expect the two
// lists side by side.
std::vector<bool> ConversationPage::visibleFlags() const {
    // Only the few built rows can be in view: the rest stay false.
    std::vector<bool> flags(_messages.size(), false);
    for (std::size_t at : visibleMessageIndexes()) flags[at] = true;
    return flags;
}

std::vector<QString> ConversationPage::visibleMessageIds() const {
    std::vector<QString> ids;
    for (std::size_t at : visibleMessageIndexes()) ids.push_back(qText(idOf(_messages[at])));
    return ids;
}

// Finds only rows that are built at the moment. A message scrolled far enough away has no widget,
// and the result is null.
QWidget* ConversationPage::rowWidgetOf(const QString& messageId) const {
    for (int index : _list->builtRows()) {
        QWidget* row = _list->builtRow(index);
        if (row && row->property("messageId").toString() == messageId) return row;
    }
    return nullptr;
}

// Four fifths of the window's width but at least 160: a window of 1000 gives 800, one of 180 would
// give 144 and gets 160.
int ConversationPage::bubbleLimit() const {
    const int widest = static_cast<int>((window() ? window()->width() : width()) * 0.8);
    return std::max(160, widest);
}

void ConversationPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Built rows wrap anew to the new width; rows built later take it anyway.
    const int limit = bubbleLimit();
    for (int index : _list->builtRows()) {
        QWidget* row = _list->builtRow(index);
        QWidget* bubble =
            row ? row->findChild<QWidget*>(QStringLiteral("message-bubble"), Qt::FindDirectChildrenOnly) : nullptr;
        // Setting a width only where it differs spares the unchanged rows a new layout.
        if (bubble && bubble->maximumWidth() != limit) bubble->setMaximumWidth(limit);
    }
}

// F5 does the same as the reload button, and like it has no effect while a read is still running.
void ConversationPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvelan
