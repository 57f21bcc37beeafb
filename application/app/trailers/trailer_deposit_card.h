#pragma once
// TrailerDepositCard: a trip's temporary deposit of its loaded trailer in a
// depot or parking. The trip's driver starts the move, confirms the trailer
// parked, collects it again or cancels a move not yet parked; everyone else
// only sees it. The card keeps the record the service returned to its own
// change until the host hands in a trip whose deposit moved on, and awaits
// the host's change callback after every successful change.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/ui/navigator.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;

class TrailerDepositCard : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<QCoro::Task<>()>;

    // `navigator` holds the start page while it is open.
    TrailerDepositCard(KorvelanApi& api, Navigator* navigator, Json trip, ChangeCallback onChanged, bool driver,
                       QWidget* parent = nullptr);

    // The host's rebuild with a new trip: the own record stays only while
    // the previous and the new trip's deposit agree on `id` and `state`.
    void setTrip(Json trip);

    // The deposit shown: the own record, else the trip's deposit.
    std::optional<Json> record() const;
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    // What the card shows, by the object names of its parts.
    bool showsNothing() const;

    // Opens the start page and takes the record it closes with.
    QCoro::Task<> start();
    // "store", "collect" or "cancel", behind its confirmation.
    QCoro::Task<> action(QString name, QString title, QString text);
    QCoro::Task<> store();
    QCoro::Task<> collect();
    QCoro::Task<> cancel();

private:
    void rebuild();
    bool deposited() const;

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _trip;
    ChangeCallback _onChanged;
    bool _driver;
    std::optional<Json> _own;
    bool _busy = false;
    std::optional<QString> _error;
    QVBoxLayout* _layout = nullptr;
    QWidget* _content = nullptr;
    PageScope _scope;
};

}  // namespace korvelan
