#pragma once
// TripTrailerButton: changes the trailer plate of a trip. The change is sent
// with the plate the user saw; when the service answers that the trailer is
// another driver's or parked, the driver's trailer assignment is previewed
// and confirmed instead.
#include <QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QDialog;

namespace korvelan {

class KorvelanApi;

class TripTrailerButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kRevisionSnackMs = 7000;
    using AsyncAction = std::function<QCoro::Task<>()>;

    TripTrailerButton(KorvelanApi& api, Json trip, bool traffic, AsyncAction onChanged, QWidget* parent = nullptr);
    ~TripTrailerButton() override;

    bool busy() const { return _busy; }
    QDialog* dialog() const { return _dialog; }

    QCoro::Task<> edit();

    // Wide enough for the caption on one line: the button draws its own text.
    QSize sizeHint() const override;
    // A usual plate's width: beside other buttons the caption wraps and is
    // elided.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    KorvelanApi& _api;
    Json _trip;
    bool _traffic;
    AsyncAction _onChanged;
    QString _caption;
    QPointer<QDialog> _dialog;
    bool _busy = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
