#pragma once
// The state of the trip invoice page: the contractor's invoice of one trip
// (number, PDF, payment state), its load, the state actions of traffic and
// the carrier, the upload and the download. Only a 404 says that no invoice
// is attached: any other failure keeps what is known, so a lost reply can
// never offer a second upload.
#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class KorvelanApi;

class TripInvoiceController : public QObject {
    Q_OBJECT
public:
    // Longer invoice numbers are no invoice numbers; the field stops there.
    static constexpr int kMaxNumberLength = 64;

    // Asks for the invoice number; none when the user cancels.
    using AskNumber = std::function<QCoro::Task<std::optional<QString>>()>;

    TripInvoiceController(KorvelanApi& api, Json trip, QString role, AskNumber askNumber, QObject* parent = nullptr);

    QString tripId() const;
    QString endpoint() const;
    const Json& trip() const { return _trip; }
    bool carrier() const { return _role == QLatin1String("contractor"); }
    bool traffic() const { return _role == QLatin1String("owner") || _role == QLatin1String("dispatcher"); }
    const std::optional<Json>& invoice() const { return _invoice; }
    // The service said that no invoice is attached (404).
    bool knownAbsent() const { return _knownAbsent; }
    // The last read failed for another reason than a missing invoice.
    bool loadFailed() const { return _loadFailed; }
    bool loading() const { return _loading; }
    bool working() const { return _working; }
    const std::optional<QString>& error() const { return _error; }

    std::string state() const;
    // The state's label, translated; the raw state for an unknown one.
    QString stateLabel() const;
    bool offersMarkPaid() const;
    bool offersConfirmation() const;
    bool offersDownload() const;
    bool offersUpload() const;
    // "factura.pdf" when the invoice has no name; ".pdf" added when missing.
    static QString downloadName(const Json& invoice);

    QCoro::Task<> refresh();
    // "mark-paid", "confirm-payment?received=true" or "…=false".
    QCoro::Task<> action(QString name);
    QCoro::Task<> uploadInvoice();
    QCoro::Task<> downloadInvoice();

signals:
    void changed();

private:
    void fail(const QString& text);

    KorvelanApi& _api;
    Json _trip;
    QString _role;
    AskNumber _askNumber;
    std::optional<Json> _invoice;
    bool _knownAbsent = false;
    bool _loadFailed = false;
    bool _loading = true;
    bool _working = false;
    std::optional<QString> _error;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
