#pragma once
// CargoCancellationButton: where a trip's cargo is called off. A driver asks
// for it (the trip pauses until traffic decides); traffic resumes the trip,
// confirms the asked cancellation, or cancels a running or scheduled trip
// directly. It can show the trip's trailer button beside its own.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include "application/components/ui_theme.h"

#include "application/app/trips/changes/change_rules.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QDialog;
class QLabel;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class TripTrailerButton;

class CargoCancellationButton : public QWidget {
    Q_OBJECT
public:
    static inline const QColor& kPausedInk = theme::kCancellationPausedInk;
    using AsyncAction = std::function<QCoro::Task<>()>;

    CargoCancellationButton(KorvelanApi& api, Json trip, bool traffic, bool showTrailerButton, AsyncAction onChanged,
                            QWidget* parent = nullptr);
    ~CargoCancellationButton() override;

    bool busy() const { return _busy; }
    QDialog* dialog() const { return _dialog; }
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* resumeButton() const { return _resume; }
    QLabel* pausedNotice() const { return _notice; }
    TripTrailerButton* trailerButton() const { return _trailer; }

    QCoro::Task<> run(bool resume = false);

private:
    void setBusy(bool busy);

    KorvelanApi& _api;
    Json _trip;
    bool _traffic;
    AsyncAction _onChanged;
    changes::CancellationView _view;
    QLabel* _notice = nullptr;
    QPushButton* _resume = nullptr;
    QPushButton* _cancel = nullptr;
    TripTrailerButton* _trailer = nullptr;
    QPointer<QDialog> _dialog;
    bool _busy = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
