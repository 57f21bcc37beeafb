#pragma once
// TripDriverButton: hands a trip to another driver. Its dialog lists who may
// take the trip over and sends the change with the driver the user saw, so
// that the service refuses it when someone changed the driver meanwhile.
#include <QCoroTask>
#include <QPointer>
#include <QToolButton>
#include <functional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QDialog;

namespace korvelan {

class KorvelanApi;

class TripDriverButton : public QToolButton {
    Q_OBJECT
public:
    using AsyncAction = std::function<QCoro::Task<>()>;

    TripDriverButton(KorvelanApi& api, Json trip, AsyncAction onChanged, QWidget* parent = nullptr);
    ~TripDriverButton() override;

    bool busy() const { return _busy; }
    QDialog* dialog() const { return _dialog; }

    QCoro::Task<> change();

private:
    void setBusy(bool busy);

    KorvelanApi& _api;
    Json _trip;
    AsyncAction _onChanged;
    QPointer<QDialog> _dialog;
    bool _busy = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
