/*
 * Runs the invoice of one trip: reads it, sends the payment steps, uploads the carrier's PDF and
 * saves it to disk. What the page may offer is derived from the last reply, the viewer's role and
 * the trip's status. The sending methods set _working against a second start, turn failures into
 * _error and emit changed() when the state moves. After a payment step or an upload the invoice is
 * read again, so the new state comes from the service and is not worked out here.
 */
#include "application/app/trips/detail/trip_invoice_controller.h"

#include <exception>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/files/file_download.h"
#include "application/files/file_selection.h"
#include "application/files/file_thread.h"
#include "application/i18n/tr.h"
#include "application/records/record_values.h"
#include "application/records/trip.h"

namespace korvelan {

namespace {

// The two known exception types bring their own text for the user, so they are tried before the
// general what(), which is read as UTF-8.
QString failureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    if (const auto* picked = dynamic_cast<const FileSelectionException*>(&error)) return picked->message();
    return QString::fromUtf8(error.what());
}

}  // namespace

TripInvoiceController::TripInvoiceController(KorvelanApi& api, Json trip, QString role, AskNumber askNumber,
                                             QObject* parent)
    : QObject(parent), _api(api), _trip(std::move(trip)), _role(std::move(role)), _askNumber(std::move(askNumber)) {}

QString TripInvoiceController::tripId() const { return QString::fromStdString(records::trip::id(_trip)); }

QString TripInvoiceController::endpoint() const {
    return QStringLiteral("/trips/") + pathSegment(tripId()) + QStringLiteral("/invoice");
}

void TripInvoiceController::fail(const QString& text) {
    _error = text;
    emit changed();
}

// Gives an empty text without an invoice, which matches none of the states the offers below
// compare with.
std::string TripInvoiceController::state() const { return _invoice ? readText(*_invoice, "state") : std::string(); }

QString TripInvoiceController::stateLabel() const {
    const std::string current = state();
    if (current == "issued") return korvelan::tr("Factura emitida · Pendiente de pago");
    if (current == "pending_confirmation") return korvelan::tr("Tráfico indicó pago · Esperando confirmación");
    if (current == "payment_disputed") return korvelan::tr("Pago no recibido · Reclamación abierta");
    if (current == "paid_confirmed") return korvelan::tr("Pagada y confirmada");
    return QString::fromStdString(current);
}

// A disputed payment can be marked as paid again; while the carrier's confirmation is pending
// there is nothing for traffic to mark.
bool TripInvoiceController::offersMarkPaid() const {
    const std::string current = state();
    return _invoice && traffic() && (current == "issued" || current == "payment_disputed");
}

bool TripInvoiceController::offersConfirmation() const {
    return _invoice && carrier() && state() == "pending_confirmation";
}

bool TripInvoiceController::offersDownload() const { return _invoice && state() == "paid_confirmed"; }

// _knownAbsent keeps its value while a later read runs, so _loading is tested too: the upload is
// held back until that read has ended.
bool TripInvoiceController::offersUpload() const {
    return carrier() && !_invoice && _knownAbsent && !_loading && records::trip::status(_trip) == "closed";
}

// The ending is compared in lower case: "A12.PDF" stays as it is, "A12" becomes "A12.pdf", and a
// null or empty name becomes "factura.pdf".
QString TripInvoiceController::downloadName(const Json& invoice) {
    const Json* name = jsonMember(invoice, "filename");
    QString file = name && !name->is_null() ? QString::fromStdString(jsonText(*name)) : QString();
    if (file.isEmpty()) file = QStringLiteral("factura.pdf");
    if (!file.toLower().endsWith(QLatin1String(".pdf"))) file += QStringLiteral(".pdf");
    return file;
}

// The flags change and changed() is emitted before the request, so the page shows progress at once
// while the invoice known so far stays in place. Standard exceptions end here as _error, so
// callers see a failed read in the state and not as an exception.
QCoro::Task<> TripInvoiceController::refresh() {
    _loading = true;
    _loadFailed = false;
    _error.reset();
    emit changed();
    try {
        QCoro::Task<Json> reading = _scope(_api.get(endpoint()));
        Json reply = co_await std::move(reading);
        _invoice = std::move(reply);
        _knownAbsent = false;
    } catch (const KorvelanApiException& error) {
        if (error.statusCode() == 404) {
            // This is the one place that drops a known invoice. After a 500, for example, the
            // invoice stays and _loadFailed is set beside it.
            _invoice.reset();
            _knownAbsent = true;
        } else {
            // Whatever was known stays: a failed read says nothing about the invoice.
            _error = apiErrorText(error);
            _loadFailed = true;
        }
    } catch (const std::exception& error) {
        _error = failureText(error);
        _loadFailed = true;
    }
    _loading = false;
    emit changed();
}

QCoro::Task<> TripInvoiceController::action(QString name) {
    if (_working) co_return;
    _working = true;
    _error.reset();
    emit changed();
    try {
        // The name is appended as it stands, since it may carry a query such as "?received=true";
        // it must therefore be a fixed text and not outside input.
        QCoro::Task<Json> sending = _scope(_api.post(endpoint() + u'/' + name, Json::object()));
        co_await std::move(sending);
        // A failed reading sets _error inside refresh() and does not reach the catch below, which
        // is there for the sending.
        QCoro::Task<> reloading = refresh();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        _error = failureText(error);
    }
    // refresh() has emitted its last change with _working still set, so another one is needed to
    // give the buttons their normal captions back.
    _working = false;
    emit changed();
}

// Asks for the number, then for the file, and sends last. _working is not set while the user is
// choosing, so it is tested again after each of the two questions: another action may have started
// meanwhile.
QCoro::Task<> TripInvoiceController::uploadInvoice() {
    if (_working || !_askNumber) co_return;
    QCoro::Task<std::optional<QString>> asking = _scope(_askNumber());
    const std::optional<QString> answer = co_await std::move(asking);
    const QString number = answer ? answer->trimmed() : QString();
    if (number.isEmpty() || _working) co_return;
    // The length is tested here too, because the number comes from a callback that need not keep
    // the limit: 64 characters pass, 65 are refused.
    if (number.size() > kMaxNumberLength) {
        fail(korvelan::tr("El número de factura no puede tener más de {0} caracteres.",
                          {QString::number(kMaxNumberLength)}));
        co_return;
    }
    std::optional<PickedResult> picked;
    try {
        QCoro::Task<std::optional<PickedResult>> picking = _scope(pickBoundedFiles({QStringLiteral("pdf")}, false));
        picked = co_await std::move(picking);
    } catch (const std::exception& error) {
        fail(failureText(error));
        co_return;
    }
    // No choice or an empty one counts as a cancel and ends without an error text.
    if (!picked || picked->isEmpty() || _working) co_return;
    const PickedFile file = picked->first();
    // An empty file is refused before anything is sent.
    if (file.bytes.isEmpty()) {
        fail(korvelan::tr("No se pudo leer el PDF."));
        co_return;
    }
    _working = true;
    _error.reset();
    emit changed();
    try {
        QCoro::Task<Json> sending =
            _scope(_api.transfers().upload(file.bytes, endpoint(), file.name, QStringLiteral("application/pdf"),
                                           {{QStringLiteral("invoice_number"), number}}));
        co_await std::move(sending);
        QCoro::Task<> reloading = refresh();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        _error = failureText(error);
    }
    _working = false;
    emit changed();
}

QCoro::Task<> TripInvoiceController::downloadInvoice() {
    if (!_invoice || !records::isTrue(*_invoice, "download_available") || _working) co_return;
    // Taken before the first wait, because a refresh running meanwhile may replace or drop
    // _invoice.
    const QString name = downloadName(*_invoice);
    _working = true;
    _error.reset();
    emit changed();
    try {
        QCoro::Task<QByteArray> reading =
            _scope(_api.transfers().getProtectedBytes(endpoint() + QStringLiteral("/download")));
        const QByteArray bytes = co_await std::move(reading);
        QCoro::Task<std::optional<QString>> saving = _scope(saveDownload(
            bytes, korvelan::tr("Descargar factura"), name, QStringList{QStringLiteral("pdf")}, SaveFileType::Custom));
        const std::optional<QString> saved = co_await std::move(saving);
        // No saved path means that the user closed the save dialog; real failures arrive as
        // exceptions.
        if (!saved) _error = korvelan::tr("Guardado cancelado.");
    } catch (const std::exception& error) {
        _error = failureText(error);
    }
    _working = false;
    emit changed();
}

}  // namespace korvelan
