#include "application/app/shell/chat_entries.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/components/placeholder_page.h"
#include "application/app/components/profile_phone_dialog.h"
#include "application/app/components/ui_theme.h"
#include "application/app/shell/shell_icons.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/shell_support.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// The conversation pages come with the chat; their stand-in carries what the
// shell chose so the way there is whole.
PlaceholderPage* conversationStandIn(const QString& title, const QString& id, const QString& myId,
                                     const std::optional<QString>& messageId, bool trafficSender) {
    auto* page = new PlaceholderPage(title);
    page->setObjectName(QStringLiteral("conversation-page"));
    page->setProperty("conversationId", id);
    page->setProperty("viewerId", myId);
    page->setProperty("messageId", messageId.value_or(QString()));
    page->setProperty("trafficSender", trafficSender);
    return page;
}

void addBack(PlaceholderPage* page, Navigator* navigator) {
    QPointer<Navigator> guardNavigator(navigator);
    QPointer<PlaceholderPage> guard(page);
    page->addAction(
        korvelan::tr("Volver"),
        [guardNavigator, guard] {
            if (guardNavigator && guard && guardNavigator->isOnTop(guard.data())) guardNavigator->pop();
        },
        QStringLiteral("placeholder-back"));
}

}  // namespace

ShellChat::ShellChat(AuthenticatedShellState& state, Navigator* navigator, QWidget* host,
                     std::function<void(const QString&)> showError, QObject* parent)
    : QObject(parent), _state(state), _navigator(navigator), _host(host), _showError(std::move(showError)) {}

QString ShellChat::normalizedConversation(const QString& id) {
    if (id == QLatin1String("traffic") || id == QLatin1String("traffic-staff") ||
        id == QLatin1String("company-traffic") || id.startsWith(QLatin1String("private-")) ||
        id.startsWith(QLatin1String("team-"))) {
        return id;
    }
    return QStringLiteral("private-") + id;
}

bool ShellChat::trafficSender(bool trafficRole, const QString& normalizedId) {
    return trafficRole && normalizedId != QLatin1String("traffic-staff") &&
           normalizedId != QLatin1String("company-traffic");
}

QWidget* ShellChat::chatPage(QWidget* parent) {
    auto* page = new PlaceholderPage(korvelan::tr("Chat"), parent);
    page->setObjectName(QStringLiteral("chat-page"));
    // The received addresses belong to drivers and contractors.
    if (!_state.traffic()) {
        page->addAction(
            korvelan::tr("Direcciones recibidas"),
            [this] {
                if (showReceivedPins) showReceivedPins();
            },
            QStringLiteral("chat-received-pins"));
    }
    return page;
}

QCoro::Task<> ShellChat::pushAndWait(QWidget* page) {
    if (!_navigator) {
        delete page;
        co_return;
    }
    _navigator->push(page);
    QCoro::Task<> closing = _scope(untilClosed(QPointer<QWidget>(page)));
    co_await std::move(closing);
}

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
                if (!row.is_object() || qText(readId(row, "id")) != normalized) continue;
                const Json* fullName = jsonMember(row, "full_name");
                if (fullName && !fullName->is_null()) name = qText(jsonText(*fullName));
                break;
            }
        } catch (const std::exception&) {
            name.reset();
        }
    }
    if (!_state.shown()) co_return;
    const QString title = name && !name->isEmpty() ? *name : korvelan::tr("Chat");
    PlaceholderPage* page =
        conversationStandIn(title, normalized, _state.myId(), messageId, trafficSender(_state.traffic(), normalized));
    addBack(page, _navigator);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
    // The unread badge follows what was read now, not at the next poll.
    if (_state.shown()) {
        QCoro::Task<> badge = _scope(_state.refreshIncidentBadge());
        co_await std::move(badge);
    }
}

QCoro::Task<> ShellChat::openDriverChats() {
    auto* page = new PlaceholderPage(korvelan::tr("Chat con conductores"));
    page->setObjectName(QStringLiteral("driver-chats"));
    page->setProperty("driversOnly", true);
    addBack(page, _navigator);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
}

QCoro::Task<> ShellChat::openTrafficChat() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("traffic-chats"));
    theme::setUpPage(page, QStringLiteral("traffic-chats"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(korvelan::tr("Chats"), page);
    title->setObjectName(QStringLiteral("page-title"));
    title->setFont(theme::font(20, QFont::Bold));
    title->setContentsMargins(16, 12, 16, 0);
    column->addWidget(title);
    column->addWidget(chatPage(page), 1);
    auto* back = new QPushButton(korvelan::tr("Volver"), page);
    back->setObjectName(QStringLiteral("traffic-chats-back"));
    QPointer<Navigator> navigator = _navigator;
    connect(back, &QPushButton::clicked, page, [navigator, page] {
        if (navigator && navigator->isOnTop(page)) navigator->pop();
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    QCoro::Task<> open = pushAndWait(page);
    co_await std::move(open);
}

void ShellChat::dial(const QString& phone) {
    // The desktop never places a call: the number is shown to be copied.
    openProfilePhone(_host, phone, _showError, _navigator);
}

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
            if (!row.is_object()) throw std::runtime_error("traffic team entry is not a map");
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
            auto* row = new QPushButton(entry.name + QLatin1Char('\n') + entry.phone, sheet);
            row->setObjectName(QStringLiteral("traffic-phone-") + QString::number(index++));
            row->setIcon(shell_icons::phone(theme::kPrimary));
            row->setFlat(true);
            row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
            const QString phone = entry.phone;
            connect(row, &QPushButton::clicked, sheet, [this, sheet, phone] {
                sheet->close();
                dial(phone);
            });
            column->addWidget(row);
        }
        _sheet = sheet;
        if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
        sheet->open();
        QCoro::Task<> closing = _scope(untilClosedOrFinished(QPointer<QDialog>(sheet)));
        co_await std::move(closing);
    } catch (const std::exception& error) {
        if (_state.shown()) _showError(shellErrorText(error));
    }
}

}  // namespace korvelan
