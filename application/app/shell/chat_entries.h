#pragma once
// The shell's doors into the company chat: the chat section's page, one
// conversation opened by its id from anywhere, the drivers' conversations of
// a coordinator, the full list of a driver, and the traffic team's phones.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/chat/chat_environment.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

#include <QDialog>

namespace korvelan {

class AuthenticatedShellState;
class ChatInboxPage;
class Navigator;

class ShellChat : public QObject {
    Q_OBJECT
public:
    // `host` is the shell's widget (dialogs open over it); `showError`
    // shows a text in the shell's snack bar.
    ShellChat(AuthenticatedShellState& state, Navigator* navigator, QWidget* host,
              std::function<void(const QString&)> showError, QObject* parent = nullptr);

    // "traffic", "traffic-staff", "company-traffic" and ids beginning with
    // "private-" or "team-" stay; any other id is a member's and becomes
    // "private-" followed by it.
    static QString normalizedConversation(const QString& id);
    // Traffic roles see every coordinator's message as their own, except in
    // the traffic team's and the company's traffic conversation.
    static bool trafficSender(bool trafficRole, const QString& normalizedId);

    // The page of the section "chat".
    QWidget* chatPage(QWidget* parent);
    // "Direcciones recibidas" of drivers and contractors.
    std::function<void()> showReceivedPins;
    // The lifecycle, timers and photos of the chat pages (the navigator is
    // the shell's).
    ChatEnvironment environment;
    // Completes when the conversation page has closed.
    QCoro::Task<> openConversation(QString id, std::optional<QString> memberName = std::nullopt,
                                   std::optional<QString> messageId = std::nullopt);
    QCoro::Task<> openDriverChats();
    QCoro::Task<> openTrafficChat();
    QCoro::Task<> callTraffic();

    // The "Llamar a tráfico" sheet while it is open.
    QDialog* trafficSheet() const { return _sheet; }

private:
    ChatInboxPage* inbox(bool receivedPlaces, bool driversOnly, QWidget* parent);
    QCoro::Task<> pushAndWait(QWidget* page);
    void dial(const QString& phone);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    QPointer<QWidget> _host;
    std::function<void(const QString&)> _showError;
    QPointer<QDialog> _sheet;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
