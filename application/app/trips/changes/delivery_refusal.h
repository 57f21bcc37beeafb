#pragma once
// DeliveryRefusalControl: records that the consignee refused the goods of an
// unload stop (they stay on the truck and the service opens an incident),
// shows the refusal on the stop, and lets traffic resume the unload.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include "application/components/ui_theme.h"

#include "application/core/json_value.h"

class QDialog;
class QPushButton;

namespace korvelan {

class KorvelanApi;

class DeliveryRefusalControl : public QWidget {
    Q_OBJECT
public:
    static inline const QColor& kActiveFill = theme::kRefusalActiveFill;
    static inline const QColor& kResumedFill = theme::kRefusalResumedFill;
    static inline const QColor& kActiveInk = theme::kRefusalActiveInk;
    static constexpr int kDialogWidth = 420;
    using AsyncAction = std::function<QCoro::Task<>()>;

    DeliveryRefusalControl(KorvelanApi& api, QString tripId, QString stopId, bool traffic, bool canRefuse,
                           std::optional<Json> refusal, AsyncAction onChanged, QWidget* parent = nullptr);
    ~DeliveryRefusalControl() override;

    QPushButton* resumeButton() const { return _resume; }
    QPushButton* refuseButton() const { return _refuse; }
    QDialog* dialog() const { return _dialog; }
    bool busy() const { return _busy; }

    // Opens the dialog in refusal or resume mode; awaits the caller's reload
    // after a successful write.
    QCoro::Task<> act(bool resume);

private:
    void setBusy(bool busy);

    KorvelanApi& _api;
    QString _tripId;
    QString _stopId;
    AsyncAction _onChanged;
    QPushButton* _resume = nullptr;
    QPushButton* _refuse = nullptr;
    QPointer<QDialog> _dialog;
    bool _busy = false;
};

}  // namespace korvelan
