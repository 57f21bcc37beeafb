#pragma once
// TripInvoicePage: the contractor's fiscal invoice of one trip: attaching
// it as a PDF with its number, traffic's "paid", the carrier's answer, and
// the download once payment is confirmed. It holds no amounts.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "application/app/trips/detail/trip_invoice_controller.h"

class QLineEdit;
class QProgressBar;
class QScrollArea;

namespace korvelan {

class Navigator;

// "Adjuntar factura emitida": the number field, "Cancelar" and "Elegir PDF".
class InvoiceNumberDialog : public QDialog {
    Q_OBJECT
public:
    explicit InvoiceNumberDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return _field; }

private:
    QLineEdit* _field;
};

class TripInvoicePage : public QWidget {
    Q_OBJECT
public:
    // `role` is the viewer's member role ("contractor", "owner", …).
    TripInvoicePage(KorvelanApi& api, Navigator* navigator, Json trip, QString role, QWidget* parent = nullptr);

    TripInvoiceController& controller() const { return *_controller; }
    // The number dialog while it is open.
    InvoiceNumberDialog* numberDialog() const { return _dialog; }

    void rebuild();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<std::optional<QString>> askNumber();

    QPointer<Navigator> _navigator;
    TripInvoiceController* _controller;
    QProgressBar* _progress;
    QScrollArea* _scroll;
    QPointer<InvoiceNumberDialog> _dialog;
};

}  // namespace korvelan
