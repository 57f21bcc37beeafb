/*
 * Builds the shell's chat lists and opens single conversations, and offers the traffic team's
 * phone numbers. A list built by inbox() is either embedded as a section or wrapped by listPage()
 * and pushed; choosing a row leads back into openConversation(). Conversation ids are normalised
 * before they are compared or passed on. The coroutines that push a page go through pushAndWait(),
 * so they finish when that page closes, and opening a conversation then refreshes the unread
 * badge. The shell state is asked again after network reads, because it may have stopped being
 * shown while they ran.
 */
#include "application/app/shell/chat_entries.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_inbox_page.h"
#include "application/app/chat/conversation_page.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/shell_support.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/profile_phone_dialog.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"

namespace korvelan {

namespace {

// A pushed page around a conversation list: the way back and the page's title.
QWidget* listPage(ChatInboxPage* inbox, const QString& name, const QString& title, Navigator* navigator) {
    // Created without a parent: pushAndWait() must receive the page, as it either hands it to the
    // navigator or deletes it.
    auto* page = new QWidget;
    page->setObjectName(name);
    theme::setUpPage(page, name);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageTitleBar bar = pageTitleBar(page, navigator, name);
    bar.title->setText(title);
    bar.bar->setParent(page);
    column->addWidget(bar.bar);
    // The inbox arrives without a parent, so from here it lives and dies with the page.
    inbox->setParent(page);
    // The page's bar carries the title: the list's own would repeat it.
    if (auto* listTitle = inbox->findChild<QLabel*>(QStringLiteral("chat-inbox-title"))) listTitle->hide();
    column->addWidget(inbox, 1);
    return page;
}

}  // namespace

ShellChat::ShellChat(AuthenticatedShellState& state, Navigator* navigator, QWidget* host,
                     std::function<void(const QString&)> showError, QObject* parent)
    : QObject(parent), _state(state), _navigator(navigator), _host(host), _showError(std::move(showError)) {}

// Maps a bare member id to its private conversation and leaves ids that already name a
// conversation alone: "42" becomes "private-42", "team-7" stays. Running it twice is harmless,
// since its own result starts with "private-".
QString ShellChat::normalizedConversation(const QString& id) {
    if (id == QLatin1String("traffic") || id == QLatin1String("traffic-staff") ||
        id == QLatin1String("company-traffic") || id.startsWith(QLatin1String("private-")) ||
        id.startsWith(QLatin1String("team-"))) {
        return id;
    }
    return QStringLiteral("private-") + id;
}

// Expects an id from normalizedConversation(). With the traffic role, "private-42" gives true,
// while the two staff-wide conversations give false; without the role the answer is false for any
// id.
bool ShellChat::trafficSender(bool trafficRole, const QString& normalizedId) {
    return trafficRole && normalizedId != QLatin1String("traffic-staff") &&
           normalizedId != QLatin1String("company-traffic");
}

ChatInboxPage* ShellChat::inbox(bool receivedPlaces, bool driversOnly, QWidget* parent) {
    // A copy, so setting the navigator leaves the member unchanged. The "this->" is needed because
    // the local of the same name is already in scope in its own initialiser.
    ChatEnvironment environment = this->environment;
    environment.navigator = _navigator;
    QPointer<ShellChat> self(this);
    // Stays an empty function when received places are not wanted.
    std::function<void()> places;
    if (receivedPlaces) {
        places = [self] {
            // The hook is looked up when it is used, not when the list is built, so it may be set
            // after the page exists.
            if (self && self->showReceivedPins) self->showReceivedPins();
        };
    }
    auto* page = new ChatInboxPage(_state.api(),
                                   bindCoroutine(
                                       [](QPointer<ShellChat> self, Json row) -> QCoro::Task<> {
                                           // The pointer is a parameter and not a capture: a
                                           // coroutine keeps its parameters in its own frame,
                                           // while captures belong to the lambda object and could
                                           // be gone after a suspension.
                                           if (!self) co_return;
                                           const Json* name = jsonMember(row, "full_name");
                                           // A missing or null name stays unset, which makes
                                           // openConversation() look it up. An empty string counts
                                           // as given and skips the look-up.
                                           std::optional<QString> memberName;
                                           if (name && !name->is_null()) memberName = qText(jsonText(*name));
                                           co_await self->openConversation(qText(readId(row, "id")), memberName);
                                       },
                                       self),
                                   std::move(places), driversOnly, environment, parent);
    return page;
}

QWidget* ShellChat::chatPage(QWidget* parent) {
    // The received addresses belong to drivers and contractors.
    ChatInboxPage* page = inbox(!_state.traffic(), false, parent);
    page->setObjectName(QStringLiteral("chat-page"));
    return page;
}

// Shows the page and resumes once it has closed. Without a navigator nothing would take the page
// over, so it is deleted and the caller continues at once.
QCoro::Task<> ShellChat::pushAndWait(QWidget* page) {
    if (!_navigator) {
        delete page;
        co_return;
    }
    _navigator->push(page);
    QCoro::Task<> closing = _scope(untilClosed(QPointer<QWidget>(page)));
    co_await std::move(closing);
}

// The arguments are taken by value because they are still needed after the first suspension, when
// the caller's own strings may no longer exist.
QCoro::Task<> ShellChat::openConversation(QString id, std::optional<QString> memberName,
                                          std::optional<QString> messageId) {
    if (!_state.shown()) co_return;
    const QString normalized = normalizedConversation(id);
    std::optional<QString> name = memberName;
    if (!name) {
        // The title is a nicety: any failure of the look-up leaves "Chat".
        try {
            QCoro::Task<Json> reading = _scope(_state.api().getList(QStringLiteral("/chat/conversations")));
            const Json rows = co_await std::move(reading);
            for (const Json& row : rows) {
                // Row ids are compared as the server sends them, so a row matches "private-42" but
                // not "42". The first match ends the search even if it has no name.
                if (!row.is_object() || qText(readId(row, "id")) != normalized) continue;
                const Json* fullName = jsonMember(row, "full_name");
                if (fullName && !fullName->is_null()) name = qText(jsonText(*fullName));
                break;
            }
        } catch (const std::exception&) {
            name.reset();
        }
    }
    // The look-up may have suspended for a while, so the state is checked again before a page is
    // built.
    if (!_state.shown()) co_return;
    const QString title = name && !name->isEmpty() ? *name : korvelan::tr("Chat");
    ConversationArgs args;
    args.conversationId = normalized;
    args.ownMemberId = _state.myId();
    args.title = title;
    args.messageId = messageId;
    args.trafficSide = trafficSender(_state.traffic(), normalized);
    ChatEnvironment environment = this->environment;
    environment.navigator = _navigator;
    auto* page = new ConversationPage(_state.api(), std::move(args), environment);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
    // The unread badge follows what was read now, not at the next poll.
    if (_state.shown()) {
        QCoro::Task<> badge = _scope(_state.refreshIncidentBadge());
        co_await std::move(badge);
    }
}

QCoro::Task<> ShellChat::openDriverChats() {
    QWidget* page = listPage(inbox(false, true, nullptr), QStringLiteral("driver-chats"),
                             korvelan::tr("Chat con conductores"), _navigator);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
}

QCoro::Task<> ShellChat::openTrafficChat() {
    QWidget* page = listPage(inbox(!_state.traffic(), false, nullptr), QStringLiteral("traffic-chats"),
                             korvelan::tr("Chats"), _navigator);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
}

void ShellChat::dial(const QString& phone) {
    // The desktop never places a call: the number is shown to be copied.
    openProfilePhone(_host, phone, _showError, _navigator);
}

// The outcome depends on how many members have a number: none shows a message, one is dialled
// directly, several open a sheet to choose from.
QCoro::Task<> ShellChat::callTraffic() {
    try {
        QCoro::Task<Json> reading = _scope(_state.api().getList(QStringLiteral("/team/traffic")));
        const Json team = co_await std::move(reading);
        struct Entry {
            QString name;
            QString phone;
        };
        std::vector<Entry> entries;
        for (const Json& row : team) {
            // One malformed entry abandons the whole list; the handler at the end reports it.
            if (!row.is_object()) throw std::runtime_error("traffic team entry is not a map");
            // Trimming serves the blank test alone: a number of spaces is skipped, while a kept
            // number is stored as it was received.
            const QString phone = qText(readText(row, "telephone")).trimmed();
            if (phone.isEmpty()) continue;
            const Json* name = jsonMember(row, "name");
            entries.push_back({name && !name->is_null() ? qText(jsonText(*name)) : korvelan::tr("Tráfico"),
                               qText(readText(row, "telephone"))});
        }
        if (entries.empty()) {
            _showError(korvelan::tr("La empresa no ha configurado un teléfono de tráfico."));
            co_return;
        }
        if (entries.size() == 1) {
            dial(entries.front().phone);
            co_return;
        }
        // A second request does not stack another sheet. Nothing suspends between this test and
        // the assignment of _sheet, so two overlapping requests cannot both pass.
        if (!_state.shown() || _sheet) co_return;
        auto* sheet = new QDialog(_host ? _host->window() : nullptr);
        sheet->setObjectName(QStringLiteral("traffic-phones"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle(korvelan::tr("Llamar a tráfico"));
        auto* column = new QVBoxLayout(sheet);
        auto* handle = new QWidget(sheet);
        handle->setObjectName(QStringLiteral("sheet-handle"));
        handle->setFixedSize(40, 4);
        handle->setStyleSheet(theme::withColours(QStringLiteral("background: {scrollHandle}; border-radius: 2px;")));
        column->addWidget(handle, 0, Qt::AlignHCenter);
        auto* heading = new QLabel(korvelan::tr("Llamar a tráfico"), sheet);
        heading->setFont(theme::font(17, QFont::DemiBold));
        column->addWidget(heading);
        int index = 0;
        for (const Entry& entry : entries) {
            // Names and numbers come from outside: a line of each.
            auto* row = new QPushButton(sheet);
            const QFont font = row->font();
            setShownText(row, outsideLine(font, entry.name) + QLatin1Char('\n') + outsideLine(font, entry.phone));
            // Numbered by position among the kept entries: with three members and the middle one
            // lacking a phone, the rows are 0 and 1.
            row->setObjectName(QStringLiteral("traffic-phone-") + QString::number(index++));
            row->setIcon(phoneIcon(theme::kPrimary));
            row->setFlat(true);
            row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
            // Copied for the click handler, and taken from the entry so that the number dialled is
            // not the text prepared for display.
            const QString phone = entry.phone;
            connect(row, &QPushButton::clicked, sheet, [this, sheet, phone] {
                // Closed first, so that the phone dialog does not open on top of the sheet.
                sheet->close();
                dial(phone);
            });
            column->addWidget(row);
        }
        _sheet = sheet;
        if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
        sheet->open();
        // The sheet deletes itself on closing, hence the guarded pointer.
        QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(sheet)));
        co_await std::move(closing);
    } catch (const std::exception& error) {
        // A failure that arrives once the shell is no longer shown is dropped silently.
        if (_state.shown()) _showError(shellErrorText(error));
    }
}

}  // namespace korvelan
