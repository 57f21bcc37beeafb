/*
 * Turns a picked order file into trip proposals, and the chosen proposal into a saved trip.
 * choose() uploads the file for reading and fills the candidates from the reply; select() moves
 * the choice among them; review() hands the chosen one to the planner callback and then uploads
 * the same bytes to the saved trip's documents. The file's bytes, name and type are stored only
 * once a reply has been read, so they belong to the proposals on screen. Both coroutines return at
 * once while busy is set, and both await through one page scope.
 */
#include "application/app/trips/automatic/automatic_trip.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/trip_time.h"
#include "application/components/api_error_text.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/bounded_image.h"

namespace korvelan {

namespace {

const QString kPreviewPath = QStringLiteral("/trips/automatico/preview");

QLocale uiLocale() { return QLocale(UiStrings::currentLanguage()); }

}  // namespace

// Entries that are not objects are dropped, so callers can read fields from each candidate. An
// empty list gives no proposal at all, while an object without a list is itself the one proposal.
std::vector<Json> automaticCandidates(const Json& reply) {
    std::vector<Json> out;
    const Json* list = jsonMember(reply, "candidates");
    if (list && list->is_array()) {
        for (const Json& entry : *list) {
            if (entry.is_object()) out.push_back(entry);
        }
    } else if (reply.is_object()) {
        out.push_back(reply);
    }
    return out;
}

QString automaticMimeType(const QString& fileName) {
    // The last dot decides: "orden.v2.PDF" gives "pdf". A name without a dot, or with an unknown
    // extension, falls through to JPEG.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QString automaticPageLabel(const Json& candidate) {
    const Json* pages = jsonMember(candidate, "pages");
    if (pages && pages->is_array() && pages->size() > 1) {
        QStringList parts;
        for (const Json& page : *pages) parts << qText(jsonText(page));
        return korvelan::tr("Páginas {0}", {parts.join(QStringLiteral(", "))});
    }
    // A "pages" list with one entry or none is not used; the label then comes from "page", with 1
    // standing in when that is absent or empty.
    const Json* page = jsonMember(candidate, "page");
    const std::string text = page ? jsonText(*page) : std::string();
    return korvelan::tr("Página {0}", {text.empty() ? QStringLiteral("1") : qText(text)});
}

QString automaticAppointment(const Json& stop) {
    const QLocale locale = uiLocale();
    if (const auto at = parseServiceTime(qText(readText(stop, "appointment_at")))) {
        // Date and time both come from the converted local value, so the day stays right for an
        // appointment near midnight.
        const QDateTime local = localDateTime(*at);
        return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" · ") +
               local.time().toString(QStringLiteral("HH:mm"));
    }
    const QString dateText = qText(readText(stop, "appointment_date")).trimmed();
    const QDate date = QDate::fromString(dateText.left(10), Qt::ISODate);
    // Ten characters such as "2025-03-04" are a plain date. A longer text must also be accepted
    // whole by parseServiceTime(), so a date followed by something else is not taken on its first
    // ten characters alone.
    if (date.isValid() && (dateText.size() == 10 || parseServiceTime(dateText))) {
        return korvelan::tr("Fecha: {0} · hora pendiente", {locale.toString(date, QLocale::ShortFormat)});
    }
    return korvelan::tr("Fecha y hora pendientes");
}

QImage decodeOrderImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Applies the orientation stored in the photo, so a picture taken with the phone turned is
    // shown upright.
    reader.setAutoTransform(true);
    // A photo of one page never needs more; a larger stated size is refused
    // before any pixel is allocated.
    if (!boundedImageSize(reader)) return {};
    return reader.read();
}

AutomaticTripController::AutomaticTripController(KorvelanApi& api, std::optional<QString> assignedMemberId,
                                                 PlannerOpener openPlanner, QObject* parent)
    : QObject(parent),
      _api(api),
      _assignedMemberId(std::move(assignedMemberId)),
      _openPlanner(std::move(openPlanner)) {}

AutomaticTripController::~AutomaticTripController() = default;

const Json* AutomaticTripController::selected() const {
    // Must come first: std::clamp needs a lower bound no greater than the upper one, and an empty
    // list would give 0 and -1. The returned pointer holds only until candidates changes.
    if (candidates.empty()) return nullptr;
    const auto index = static_cast<std::size_t>(std::clamp(selectedIndex, 0, int(candidates.size()) - 1));
    return &candidates[index];
}

void AutomaticTripController::select(int index) {
    // An index outside the list selects the first proposal, while selected() clamps to the
    // nearest: with 3 candidates, 5 becomes 0 here.
    selectedIndex = index < 0 || index >= int(candidates.size()) ? 0 : index;
    emit changed();
}

QString AutomaticTripController::failureText(const std::exception& error) const {
    if (const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*apiError);
    if (const auto* selection = dynamic_cast<const FileSelectionException*>(&error)) return selection->message();
    return QString::fromUtf8(error.what());
}

QCoro::Task<> AutomaticTripController::choose() {
    if (busy) co_return;
    std::optional<PickedResult> picked;
    try {
        QCoro::Task<std::optional<PickedResult>> picking =
            pickBoundedFiles({QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                              QStringLiteral("png"), QStringLiteral("webp")});
        picked = co_await _scope(std::move(picking));
    } catch (const std::exception& error) {
        // The proposal on screen stays: nothing was sent.
        errorText = failureText(error);
        emit changed();
        co_return;
    }
    if (!picked || picked->isEmpty()) co_return;
    PickedFile file = picked->first();
    const QString mime = automaticMimeType(file.name);
    // Exactly 10,485,760 bytes still pass. A refusal leaves the earlier proposals in place,
    // because they are cleared only further down.
    if (file.bytes.isEmpty() || file.bytes.size() > kMaxBytes) {
        errorText = korvelan::tr("Selecciona una foto o PDF de hasta 10 MB.");
        emit changed();
        co_return;
    }

    // Set before the upload is awaited, so that a second call returns at once and the page can
    // disable its button.
    busy = true;
    errorText.reset();
    candidates.clear();
    emit changed();
    try {
        QCoro::Task<Json> upload = _api.transfers().upload(file.bytes, kPreviewPath, file.name, mime);
        const Json reply = co_await _scope(std::move(upload));
        candidates = automaticCandidates(reply);
        selectedIndex = 0;
        // The upload has ended, so the bytes can be moved. Until here fileBytes may still hold an
        // earlier file, which goes unused while candidates is empty.
        fileBytes = std::move(file.bytes);
        fileName = file.name;
        mimeType = mime;
    } catch (const std::exception& error) {
        errorText = failureText(error);
        candidates.clear();
    }
    busy = false;
    emit changed();
}

QCoro::Task<> AutomaticTripController::review() {
    if (busy) co_return;
    const Json* candidate = selected();
    if (!candidate || !_openPlanner) co_return;
    TripPlannerArgs args;
    args.assignedMemberId = _assignedMemberId;
    // Copied, because the pointer leads into candidates, which may change while the planner is
    // open.
    args.candidate = *candidate;
    QCoro::Task<std::optional<Json>> planning = _openPlanner(std::move(args));
    const std::optional<Json> saved = co_await _scope(std::move(planning));
    if (!saved) co_return;

    if (fileBytes) {
        const QString tripId = qText(readId(*saved, "id"));
        try {
            QCoro::Task<Json> attach = _api.transfers().upload(
                *fileBytes, QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/documents"),
                fileName.value_or(QStringLiteral("orden.pdf")), mimeType.value_or(QStringLiteral("application/pdf")));
            co_await _scope(std::move(attach));
        } catch (const std::exception&) {
            // The trip is saved; the original can be added to it later.
            emit notice(
                korvelan::tr("Viaje guardado. No se pudo adjuntar el original; puedes subirlo desde los "
                             "documentos del viaje."));
        }
    }
    // Emitted last, because the page answers by closing; the attachment has succeeded or failed by
    // then.
    emit finished(*saved);
}

}  // namespace korvelan
