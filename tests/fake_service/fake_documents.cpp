// A trip's attached documents and the contractors' onboarding documents with
// traffic's review: the lists, the files, uploads, decisions and the
// activation, which the service allows only to traffic and only once the
// four required kinds are approved and unexpired.
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_print.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// The record is sent to clients as it stands by the list routes, while the bytes leave only
// through the file routes, so anything added to a record becomes visible in the lists.
struct StoredFile {
    Json record;
    QByteArray bytes;
};

// One instance is shared by all the document routes through a shared_ptr, so an upload or a
// decision made in one request is seen by the next.
struct DocumentData {
    // Trip documents by trip id, in the order listed.
    std::map<std::string, std::vector<StoredFile>> trips;
    // Contractor documents by member id, in the order uploaded.
    std::map<QString, std::vector<StoredFile>> contractors;
    // Numbers the uploads of all contractors together. The "cd-u" prefix put before it keeps those
    // ids apart from the seeded ones such as "cd-1".
    int next = 1;
};

const char* kindTitle(const std::string& kind) {
    if (kind == "transport_authorization") return "Autorización de transporte";
    if (kind == "vehicle_insurance") return "Seguro del vehículo";
    if (kind == "itv") return "Inspección técnica del vehículo (ITV)";
    if (kind == "cargo_insurance") return "Seguro de mercancías";
    if (kind == "identity_proof") return "Documento de identidad";
    return "Documento";
}

// A carrier's document as printed, with the carrier's own data: who holds
// it, the vehicle, and its validity; two pages, the conditions on the second.
QByteArray carrierPdf(const Json& member, const Json& record) {
    PrintedDocument printed;
    printed.title = kindTitle(memberText(record, "kind"));
    printed.reference = memberText(record, "filename");
    // The first ten characters of the stored timestamp are its UTC date:
    // "2030-05-01T21:59:59.000Z" prints as 2030-05-01. A record without a validity prints "Sin
    // caducidad", in line with validNow, which treats it as not expiring.
    const std::string until = memberText(record, "valid_until");
    printed.heading("Titular")
        .line("Nombre", memberText(member, "full_name"))
        .line("DNI / NIE", memberText(member, "identity_number"))
        .line("Teléfono", memberText(member, "telephone"))
        .heading("Vehículo")
        .line("Matrícula", memberText(member, "plate"))
        .heading("Validez")
        .line("Válido hasta", until.empty() ? "Sin caducidad" : until.substr(0, 10))
        .newPage()
        .heading("Condiciones")
        .text("Documento aportado por el transportista para su revisión por la empresa.");
    return printPdf(printed);
}

// A trip's attached document as printed: the trip it belongs to.
QByteArray tripPdf(const Json& trip, const std::string& title) {
    PrintedDocument printed;
    printed.title = title;
    printed.reference = memberText(trip, "reference");
    printed.heading("Viaje")
        .line("Referencia", memberText(trip, "reference"))
        .line("Origen", memberText(trip, "origin"))
        .line("Destino", memberText(trip, "destination"))
        .line("Remolque", memberText(trip, "trailer_plate"))
        .newPage()
        .heading("Conformidad")
        .line("Recibido por", "")
        .line("Firma", "");
    return printPdf(printed);
}

// Draws a real image, so that the bytes begin with the PNG signature fileReply looks for. The 48
// by 32 rectangle at (8, 8) leaves a border of 8 pixels on each side of the 64 by 48 picture.
QByteArray demoPng() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(0xE7, 0xF0, 0xFD));
    QPainter painter(&image);
    painter.fillRect(QRect(8, 8, 48, 32), QColor(0x28, 0x7A, 0xEF));
    // The painter must let go of the image before it is saved. The buffer then writes straight
    // into bytes, which is why bytes is declared before it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A day from today, as the service writes the end of its validity.
std::string validityIn(int days) {
    // The day ends at 23:59:59 local time and is turned into UTC before formatting, because the Z
    // in the format is only literal text and would be false on a local time. At UTC+2 the result
    // ends in T21:59:59.000Z. Zero days still means valid until tonight, and a negative count
    // gives a document already expired.
    const QDateTime end(QDate::currentDate().addDays(days), QTime(23, 59, 59));
    return end.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
}

StoredFile contractorFile(const Json& member, const std::string& id, const char* kind, const char* status,
                          std::optional<int> validDays, const char* filename) {
    // The record has to be complete before carrierPdf runs, since the title, reference and
    // validity are printed from it. With no validDays the valid_until key is left out altogether
    // instead of being written empty.
    Json record{{"id", id}, {"kind", kind}, {"status", status}, {"filename", filename}};
    if (validDays) record["valid_until"] = validityIn(*validDays);
    return {record, carrierPdf(member, record)};
}

// Activation asks for one good document of each of these kinds. An identity proof can be uploaded
// and reviewed, but its absence or rejection doesn't hold activation back.
constexpr const char* kRequiredKinds[] = {"transport_authorization", "vehicle_insurance", "itv", "cargo_insurance"};
constexpr const char* kKnownKinds[] = {"transport_authorization", "vehicle_insurance", "itv", "cargo_insurance",
                                       "identity_proof"};

// Compares instants, not days, and the exact moment of expiry still counts as valid. A record with
// no date, or with one that can't be parsed, passes as valid; the upload route refuses unparseable
// dates with the same parser, so they don't come in that way.
bool validNow(const Json& record) {
    const std::string until = memberText(record, "valid_until");
    if (until.empty()) return true;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(until), Qt::ISODateWithMs);
    return !at.isValid() || at >= QDateTime::currentDateTimeUtc();
}

}  // namespace

// Seeds the store and then registers the routes over it. The trips and the member m-ctr must exist
// before this is called, because the seeded PDFs are printed from their data and the second
// contractor is built from m-ctr.
void FakeKorvelanService::installDocumentRoutes() {
    auto data = std::make_shared<DocumentData>();
    // Lets other code of the service add a file to a trip in the same store the routes read. A
    // trip with no list yet gets one on the first call, and these records carry an id and a
    // filename but no kind.
    _tripDocumentStore = [data](const std::string& tripId, const std::string& id, const std::string& filename,
                                const QByteArray& bytes) {
        data->trips[tripId].push_back({Json{{"id", id}, {"filename", filename}}, bytes});
    };

    // t-101: a delivery note, a photo of the load and a scan without a name.
    Json t101 = Json::object();
    for (const Json& t : trips()) {
        if (memberText(t, "id") == "t-101") t101 = t;
    }
    data->trips["t-101"] = {
        {Json{{"id", "doc-101-1"}, {"filename", "albaran-PED-1001.pdf"}, {"kind", "delivery_note"}},
         tripPdf(t101, "Albarán de entrega")},
        {Json{{"id", "doc-101-2"}, {"filename", "foto-carga.png"}, {"kind", "photo"}}, demoPng()},
        {Json{{"id", "doc-101-3"}, {"kind", "scan"}}, tripPdf(t101, "Documento escaneado")},
    };

    // autonomo: approved in every kind, the ITV about to expire.
    const Json carrier = member(QStringLiteral("m-ctr"));
    // All four required kinds are approved and in date here, as 12 days left on the ITV is still
    // valid, so the approve route would accept this contractor.
    data->contractors[QStringLiteral("m-ctr")] = {
        contractorFile(carrier, "cd-1", "transport_authorization", "approved", 700, "autorizacion-transporte.pdf"),
        contractorFile(carrier, "cd-2", "vehicle_insurance", "approved", 300, "seguro-vehiculo.pdf"),
        contractorFile(carrier, "cd-3", "itv", "approved", 12, "itv-9012FGH.pdf"),
        contractorFile(carrier, "cd-4", "cargo_insurance", "approved", 200, "seguro-mercancias.pdf"),
        contractorFile(carrier, "cd-5", "identity_proof", "approved", std::nullopt, "dni.pdf"),
    };
    // autonomo2, still onboarding: an expired ITV, a rejected and a pending
    // insurance, and no transport authorisation.
    Json pending = member(QStringLiteral("m-ctr"));
    pending["id"] = "m-ctr2";
    pending["username"] = "autonomo2";
    pending["full_name"] = "Elena Ruiz Castro";
    pending["plate"] = "7788 MNP";
    pending["telephone"] = "+34 600 100 206";
    pending["identity_number"] = "77777777B";
    pending["email"] = "autonomo2@demo.example";
    pending["state"] = "pending_review";
    pending["documents_approved"] = false;
    addMember(pending, QStringLiteral("autonomo2"), QString::fromUtf8(kDemoPassword));
    // Approving this member answers 409 at the first required kind, as there is no transport
    // authorisation. To get through, traffic needs a new authorisation and a new ITV uploaded and
    // accepted, and must also accept cd-22 and cd-23, whose dates are still good.
    data->contractors[QStringLiteral("m-ctr2")] = {
        contractorFile(pending, "cd-21", "itv", "approved", -3, "itv-7788MNP.pdf"),
        contractorFile(pending, "cd-22", "vehicle_insurance", "rejected", 150, "seguro-vehiculo-borroso.pdf"),
        contractorFile(pending, "cd-23", "cargo_insurance", "pending", 365, "seguro-mercancias-2025.pdf"),
    };

    // These helpers are copied into the handlers by [=], so they outlive this function. Roles are
    // looked up on each request instead of being remembered.
    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    // Returns a pointer into the service's own trip list, or null when the id is unknown. Use it
    // at once and don't keep it across changes to that list.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    // An unknown trip and a trip assigned to somebody else both give false, so the routes answer
    // 404 for either and don't reveal that the trip exists.
    const auto tripVisible = [=](const QString& tripId, const QString& memberId) {
        const Json* t = findTrip(tripId);
        return t && (memberText(*t, "assigned_member_id") == memberId.toStdString() || isTraffic(memberId));
    };
    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Documento no encontrado.")); };
    const auto forbidden = [] { return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción.")); };
    const auto isContractor = [this](const QString& memberId) {
        return memberText(member(memberId), "role") == "contractor";
    };
    // The content type comes from the leading bytes, not from the filename or the type declared on
    // upload. A JPEG, for instance, is served as application/octet-stream whatever its name says.
    const auto fileReply = [](const StoredFile& file) {
        const std::string name = memberText(file.record, "filename");
        QByteArray type = "application/pdf";
        if (file.bytes.startsWith("\x89PNG")) type = "image/png";
        else if (!file.bytes.startsWith("%PDF")) type = "application/octet-stream";
        (void)name;
        return FakeReply::raw(200, file.bytes, type);
    };

    // --- A trip's documents ---------------------------------------------------
    addSessionRoute("GET", "/trips/{id}/documents",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const QString tripId = captures.value(QStringLiteral("id"));
                        if (!tripVisible(tripId, memberId)) return FakeReply::error(404, "Viaje no encontrado.");
                        // Starting from an array makes a trip without documents answer [] and not
                        // null.
                        Json list = Json::array();
                        for (const StoredFile& file : data->trips[tripId.toStdString()]) list.push_back(file.record);
                        return FakeReply::json(list);
                    });
    addSessionRoute(
        "GET", "/trips/{id}/documents/{document}",
        [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
            const QString tripId = captures.value(QStringLiteral("id"));
            if (!tripVisible(tripId, memberId)) return notFound();
            // Only this trip's list is searched, so the id of a document attached to another trip
            // ends in 404 even if the caller may see both.
            for (const StoredFile& file : data->trips[tripId.toStdString()]) {
                if (memberText(file.record, "id") == captures.value(QStringLiteral("document")).toStdString())
                    return fileReply(file);
            }
            return notFound();
        });

    // --- A contractor's own documents --------------------------------------------
    addSessionRoute("GET", "/contractors/documents",
                    [=, this](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
                        if (!isContractor(memberId)) return forbidden();
                        Json list = Json::array();
                        for (const StoredFile& file : data->contractors[memberId]) list.push_back(file.record);
                        return FakeReply::json(list);
                    });
    addSessionRoute("POST", "/contractors/documents",
                    [=, this](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        if (!isContractor(memberId)) return forbidden();
                        // A missing kind becomes an empty string, which matches no known kind and
                        // gets the same 422 as a wrong one.
                        const QString kind = request.queryValue(QStringLiteral("kind")).value_or(QString());
                        if (std::none_of(std::begin(kKnownKinds), std::end(kKnownKinds),
                                         [&](const char* known) { return kind == QLatin1String(known); })) {
                            return FakeReply::error(422, QStringLiteral("Tipo de documento no válido."));
                        }
                        const MultipartPart* file = request.part("file");
                        // The part must come as a file with content; a plain form field named
                        // "file" is refused.
                        if (!file || !file->hasFilename || file->body.isEmpty()) {
                            return FakeReply::error(422, QStringLiteral("No se pudo leer el documento."));
                        }
                        // Every upload starts as pending and can't count towards activation until
                        // traffic accepts it. The number is taken before the date is checked, so a
                        // refused date leaves a gap: if the first upload fails there, the next one
                        // is cd-u2.
                        Json record{{"id", "cd-u" + std::to_string(data->next++)},
                                    {"kind", kind.toStdString()},
                                    {"status", "pending"},
                                    {"filename", QString::fromUtf8(file->filename).toStdString()},
                                    {"content_type", file->contentType.toStdString()}};
                        if (const std::optional<QString> until = request.queryValue(QStringLiteral("valid_until"))) {
                            if (!QDateTime::fromString(*until, Qt::ISODateWithMs).isValid()) {
                                return FakeReply::error(422, QStringLiteral("Fecha de caducidad no válida."));
                            }
                            record["valid_until"] = until->toStdString();
                        }
                        // Nothing is stored until all the checks have passed. A new file is added
                        // beside older ones of the same kind, so an expired ITV stays listed after
                        // its renewal.
                        data->contractors[memberId].push_back({record, file->body});
                        return FakeReply::json(record, 201);
                    });
    addSessionRoute("GET", "/contractors/documents/{id}/file",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        // The list is chosen by the session's member, so contractors reach only
                        // their own files here; traffic goes through the review route below.
                        for (const StoredFile& file : data->contractors[memberId]) {
                            if (memberText(file.record, "id") == captures.value(QStringLiteral("id")).toStdString())
                                return fileReply(file);
                        }
                        return notFound();
                    });

    // --- Traffic's review ----------------------------------------------------------
    const auto contractorUnderReview = [this](const QString& id) {
        // The id comes from the path, so it is checked against the known members before member()
        // is asked for it.
        return memberIds().contains(id) && memberText(member(id), "role") == "contractor";
    };
    addSessionRoute("GET", "/contractors/review/{member}",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        if (!isTraffic(memberId)) return forbidden();
                        const QString id = captures.value(QStringLiteral("member"));
                        if (!contractorUnderReview(id)) return notFound();
                        Json list = Json::array();
                        for (const StoredFile& file : data->contractors[id]) list.push_back(file.record);
                        return FakeReply::json(Json{{"member", member(id)}, {"documents", list}});
                    });
    addSessionRoute("GET", "/contractors/review/{member}/documents/{id}/file",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        if (!isTraffic(memberId)) return forbidden();
                        for (const StoredFile& file : data->contractors[captures.value(QStringLiteral("member"))]) {
                            if (memberText(file.record, "id") == captures.value(QStringLiteral("id")).toStdString())
                                return fileReply(file);
                        }
                        return notFound();
                    });
    addSessionRoute("POST", "/contractors/review/{member}/documents/{id}",
                    [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        if (!isTraffic(memberId)) return forbidden();
                        const Json body = request.json.value_or(Json());
                        const auto accepted = body.is_object() ? body.find("accepted") : body.end();
                        // The object test comes first, so the iterator is read only when it points
                        // at a real entry. "accepted" must be a JSON boolean: the string "true" or
                        // a missing body gets 422.
                        if (!body.is_object() || accepted == body.end() || !accepted->is_boolean()) {
                            return FakeReply::error(422, QStringLiteral("Decisión no válida."));
                        }
                        // Iterates by non-const reference so that the new status lands in the
                        // store. A decision can be changed later by posting again, and expiry
                        // isn't looked at here, only on activation.
                        for (StoredFile& file : data->contractors[captures.value(QStringLiteral("member"))]) {
                            if (memberText(file.record, "id") != captures.value(QStringLiteral("id")).toStdString())
                                continue;
                            file.record["status"] = accepted->get<bool>() ? "approved" : "rejected";
                            return FakeReply::json(file.record);
                        }
                        return notFound();
                    });
    addSessionRoute("POST", "/contractors/review/{member}/approve",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        if (!isTraffic(memberId)) return forbidden();
                        const QString id = captures.value(QStringLiteral("member"));
                        if (!contractorUnderReview(id)) return notFound();
                        for (const char* kind : kRequiredKinds) {
                            const auto& files = data->contractors[id];
                            // One single file must meet all three conditions. An approved but
                            // expired ITV and a current but pending one don't add up to a covered
                            // kind, while one good file is enough whatever others of its kind were
                            // rejected.
                            const bool covered = std::any_of(files.begin(), files.end(), [&](const StoredFile& f) {
                                return memberText(f.record, "kind") == kind &&
                                       memberText(f.record, "status") == "approved" && validNow(f.record);
                            });
                            if (!covered) {
                                return FakeReply::error(
                                    409, QStringLiteral("Faltan documentos obligatorios aprobados y vigentes."));
                            }
                        }
                        // Reached only when every required kind is covered, so a 409 leaves the
                        // member untouched. The reference writes to the service's own record, and
                        // later lookups see the member as active.
                        Json& record = member(id);
                        record["state"] = "active";
                        record["documents_approved"] = true;
                        return FakeReply::json(Json{{"id", id.toStdString()}, {"state", "active"}});
                    });
}

}  // namespace korvelan::testing
