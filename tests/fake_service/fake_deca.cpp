// A trip's consignment notes as the service issues them: the list by
// shipment with its revisions newest first, the draft a new one would carry,
// each issued document's fields, its PDF and its page images, and the issue
// itself with the service's validation refusals.
#include <QDateTime>
#include <initializer_list>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_print.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// State shared by the consignment note routes. Each handler holds it through a shared_ptr, so it
// lives as long as the routes do, and a document issued by one request is seen by the next.
struct DecaData {
    // Documents by trip id, newest first; each with its "fields".
    std::map<std::string, Json> documents;
    // Passed on as the minimum page count when a document is printed; a document without an entry
    // passes 1.
    std::map<std::string, int> pageCounts;  // by document id; its own pages otherwise
    // Keyed by document id and page number, counted from 1. An image is drawn when its page is
    // first asked for and reused afterwards.
    std::map<std::pair<std::string, int>, QByteArray> pageImages;
    // Numbers the ids of documents issued by request, in one count across all trips.
    int next = 1;
};

// Gives a field as printable text: a missing or null one is empty, a string comes without its JSON
// quotes, and anything else is written as JSON, so the number 16000 prints as 16000.
std::string fieldText(const Json& fields, const char* key) {
    const auto found = fields.find(key);
    if (found == fields.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

// "16/12/2026 07:00" in local time, or the text as it came.
std::string localDate(const std::string& text) {
    // Text with a Z is read as UTC and then shown in local time, so the printed hour is the one on
    // the driver's clock.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")).toStdString() : text;
}

// An issued consignment note as printed: its parties, the trip, the driver
// and vehicle, the goods and the signatures, on three pages at least (a
// long one gets annex pages up to `pages`).
// The transport's date as printed: a day alone takes the time of its trip's
// loading appointment when that falls on it, else stands as a day.
std::string transportDate(const std::string& text, const std::string& appointment) {
    // With the day 2026-12-16 and an appointment at 06:00Z, a zone one hour ahead prints
    // "16/12/2026 07:00". An appointment on the 17th leaves "16/12/2026".
    const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    // The length test keeps a full timestamp out of the day-only path; it already has its own hour
    // and goes straight to localDate.
    if (!day.isValid() || text.size() != 10) return localDate(text);
    // Converted to local time before the days are compared, since 23:30Z on the 15th is already
    // the 16th one hour ahead.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(appointment), Qt::ISODate).toLocalTime();
    if (at.isValid() && at.date() == day) return localDate(appointment);
    return day.toString(QStringLiteral("dd/MM/yyyy")).toStdString();
}

// Lays out a stored document from its own fields, so later changes to the trip or driver do not
// alter what was issued. The appointment is the one value taken from outside the document, to put
// an hour on a bare date.
PrintedDocument decaDocument(const Json& document, int pages, const std::string& appointment) {
    // A document without fields still prints, with its values left empty.
    const Json fields = document.value("fields", Json::object());
    PrintedDocument printed;
    printed.title = "Carta de porte · DeCA";
    // Its public address, which an inspector reads from any page.
    printed.qrText = memberText(document, "public_url");
    printed.reference = fieldText(fields, "trip_reference") + " · revisión " + memberText(document, "revision");
    const std::string shipment = memberText(document, "shipment_ref");
    // A document with no shipment reference ends its heading at the revision.
    if (!shipment.empty()) printed.reference += " · envío " + shipment;
    printed.minimumPages = pages;
    // The two newPage calls make three parts: the transport and its parties, the driver with the
    // goods, and the signatures. The signature lines have empty values on purpose, as places to
    // sign.
    printed.heading("Transporte")
        .line("Referencia", fieldText(fields, "trip_reference"))
        .line("Fecha", transportDate(fieldText(fields, "transport_date"), appointment))
        .line("Origen", fieldText(fields, "origin"))
        .line("Destino", fieldText(fields, "destination"))
        .line("Empresa de carga", fieldText(fields, "loading_business_name"))
        .line("Destinatario", fieldText(fields, "consignee_name"))
        .line("Dirección del destinatario", fieldText(fields, "consignee_address"))
        .heading("Cargador contractual")
        .line("Nombre", fieldText(fields, "contractual_shipper_name"))
        .line("NIF", fieldText(fields, "contractual_shipper_tax_id"))
        .line("Dirección", fieldText(fields, "contractual_shipper_address"))
        .heading("Transportista efectivo")
        .line("Nombre", fieldText(fields, "actual_carrier_name"))
        .line("NIF", fieldText(fields, "actual_carrier_tax_id"))
        .line("Dirección", fieldText(fields, "actual_carrier_address"))
        .newPage()
        .heading("Conductor y vehículo")
        .line("Conductor", fieldText(fields, "driver_name"))
        .line("DNI / NIE", fieldText(fields, "driver_identity_number"))
        .line("Teléfono", fieldText(fields, "driver_telephone"))
        .line("Matrícula tractora", fieldText(fields, "tractor_plate"))
        .line("Matrícula semirremolque", fieldText(fields, "trailer_plate"))
        .heading("Mercancía")
        .line("Descripción", fieldText(fields, "cargo_description"))
        .line("Peso (kg)", fieldText(fields, "cargo_weight_kg"))
        .line("Bultos", fieldText(fields, "cargo_package_count") + " " + fieldText(fields, "cargo_package_unit"))
        .newPage()
        .heading("Firmas")
        .line("Cargador", "")
        .line("Transportista", "")
        .line("Destinatario", "")
        .text("Documento de control emitido electrónicamente.");
    return printed;
}

// The trip's first stop of `kind` (its last one with `last`), else its
// first or last stop; an empty object without stops.
Json stopOf(const Json& trip, const char* kind, bool last) {
    // Returns a copy, so the result does not depend on the trip staying in place. With the stops
    // load, unload, unload, asking for "unload" with last gives the third stop; asking for "load"
    // without it gives the first.
    const Json stops = trip.value("stops", Json::array());
    if (!stops.is_array() || stops.empty()) return Json::object();
    // The fallback is chosen before the search, so a trip with no stop of that kind still yields
    // one. A trip with a single "other" stop returns it both as its loading and as its unloading.
    Json found = last ? stops.back() : stops.front();
    bool matched = false;
    for (const Json& stop : stops) {
        if (memberText(stop, "kind") != kind) continue;
        // With last, each later match replaces the one before it; without it, the break below ends
        // the search at the first match.
        if (!matched || last) found = stop;
        matched = true;
        if (!last) break;
    }
    // Callers read members from the result, so an entry that is not an object is replaced by an
    // empty one.
    return found.is_object() ? found : Json::object();
}

// The demo customers the company knows beyond its saved businesses, with
// the tax id and fiscal address a note names them by.
struct KnownBusiness {
    const char* name;
    const char* taxId;
    const char* address;
};
// Looked up after the saved businesses, so a saved, unarchived one with the same name takes
// precedence.
constexpr KnownBusiness kKnownBusinesses[] = {
    {"Harinas del Ebro", "A50012345", "Pol. Malpica, calle E 14, 50016 Zaragoza"},
    {"Naviera Levante", "B46201933", "Muelle de Poniente s/n, 46024 València"},
    {"Distribuciones Turia", "B46334411", "Calle del Puerto 12, 46024 València"},
    {"Conservas Segura", "B30118822", "Avenida de la Libertad 8, 30009 Murcia"},
};

// A business by name: {name, tax_id, address} from the saved businesses or
// the known customers; one the company does not know keeps its name and
// the stop's place as its address.
Json businessOf(const Json& saved, const std::string& name, const std::string& place) {
    // An empty object, with no name at all, is how draftOf notices that the stop names no business
    // and turns to the imported shipper.
    if (name.empty()) return Json::object();
    // Names match without regard to case or to spaces around the wanted name, so " harinas del
    // ebro " finds "Harinas del Ebro". The result keeps the name as it was given, not the stored
    // spelling.
    const QString wanted = QString::fromStdString(name).trimmed();
    for (const Json& business : saved) {
        // An archived business is skipped, but its name may still match a later saved one or a
        // known customer.
        if (business.value("archived", false)) continue;
        if (QString::fromStdString(memberText(business, "name")).compare(wanted, Qt::CaseInsensitive) != 0) continue;
        // The fiscal address is preferred because the note names its parties by it; the ordinary
        // address fills in when there is none.
        std::string address = memberText(business, "fiscal_address");
        if (address.empty()) address = memberText(business, "address");
        return Json{{"name", name}, {"tax_id", memberText(business, "tax_id")}, {"address", address}};
    }
    for (const KnownBusiness& known : kKnownBusinesses) {
        if (wanted.compare(QString::fromUtf8(known.name), Qt::CaseInsensitive) == 0)
            return Json{{"name", name}, {"tax_id", known.taxId}, {"address", known.address}};
    }
    // The empty tax id becomes null in the draft, which shows it as still to be filled in.
    return Json{{"name", name}, {"tax_id", ""}, {"address", place}};
}

// A cargo value of the trip, or of the load order it was read from; null
// when neither has it.
Json cargoValue(const Json& trip, const Json& imported, std::initializer_list<const char*> keys) {
    // All keys are tried on the trip before the load order is looked at. A trip with 20 under
    // "pallets" therefore wins over an imported "cargo_package_count" of 33, although that key
    // comes first in the list.
    for (const Json* source : {&trip, &imported}) {
        for (const char* key : keys) {
            const auto found = source->find(key);
            if (found == source->end() || found->is_null()) continue;
            // A blank string counts as missing and the search goes on; a number 0 counts as a
            // value and is returned.
            if (found->is_string() && trimmed(found->get<std::string>()).empty()) continue;
            // The value keeps its JSON type, so a weight can come back as a number or as text.
            return *found;
        }
    }
    return nullptr;
}

// When the goods are loaded: the loading stop's appointment, else the trip's
// loading or planned time.
std::string appointmentOf(const Json& trip) {
    // stopOf falls back to the first stop, so a trip without a load stop uses that stop's
    // appointment before its own times. The text is returned as stored, not converted to local
    // time.
    for (const std::string& value : {memberText(stopOf(trip, "load", false), "appointment_at"),
                                     memberText(trip, "loading_at"), memberText(trip, "scheduled_at")}) {
        if (!value.empty()) return value;
    }
    return {};
}

// Groups the revisions of one shipment. Documents without a reference share the key "principal",
// which the issue route also uses for a request that names no shipment.
std::string shipmentKey(const Json& document) {
    const std::string ref = memberText(document, "shipment_ref");
    return ref.empty() ? "principal" : ref;
}

}  // namespace

// Builds the demo documents and registers the routes that read and extend them. The trips must be
// loaded and the base address known before this runs, because drafts and public addresses are
// computed here and stored. The handlers keep a pointer to the service, so it has to outlive them.
void FakeKorvelanService::installDecaRoutes() {
    auto data = std::make_shared<DecaData>();
    // Gives a pointer into the service's own list, so the issue route can change the trip itself.
    // It is looked up anew for each request, because adding trips may move the list's elements.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    // Owners and dispatchers see each trip, any other role just those assigned to it. A trip that
    // does not exist and one the member may not see both give nullptr, so the reply does not
    // reveal which it was.
    const auto visibleTrip = [this, findTrip](const RouteCaptures& captures, const QString& memberId) -> Json* {
        Json* t = findTrip(captures.value(QStringLiteral("id")));
        if (!t) return nullptr;
        const std::string role = memberText(member(memberId), "role");
        if (role == "owner" || role == "dispatcher" || memberText(*t, "assigned_member_id") == memberId.toStdString())
            return t;
        return nullptr;
    };
    // What a new document of the trip would carry now: the trip's own
    // parties, goods and time.
    const auto draftOf = [this](const Json& t) {
        // Stays empty when the lookup below throws, as for a trip whose member id is unknown. The
        // draft is then still made, with empty driver fields.
        Json driver = Json::object();
        try {
            driver = member(QString::fromStdString(memberText(t, "assigned_member_id")));
        } catch (const std::out_of_range&) {}
        // The first load and the last unload mark the two ends of the transport; stops between
        // them do not reach the note.
        const Json loading = stopOf(t, "load", false);
        const Json unloading = stopOf(t, "unload", true);
        const Json imported = t.value("import_fields", Json::object());
        Json shipper =
            businessOf(savedBusinesses(), memberText(loading, "business_name"), memberText(loading, "place"));
        // The imported shipper is used just when the loading stop names no business. It comes
        // without a place, so a shipper the company does not know gets no address.
        if (memberText(shipper, "name").empty() && !memberText(imported, "shipper").empty())
            shipper = businessOf(savedBusinesses(), memberText(imported, "shipper"), "");
        const Json consignee =
            businessOf(savedBusinesses(), memberText(unloading, "business_name"), memberText(unloading, "place"));
        // Turns an empty text into null, so a party's unknown detail reads as absent. Fields that
        // skip this helper, such as the driver's and the origin, keep an empty string.
        const auto text = [](const Json& object, const char* key) {
            const std::string value = memberText(object, key);
            return value.empty() ? Json(nullptr) : Json(value);
        };
        // The keys are the ones decaDocument prints and the issue route checks, so a renamed key
        // has to change in those places too.
        Json fields{
            {"trip_reference", memberText(t, "reference")},
            {"driver_name", memberText(driver, "full_name")},
            {"driver_identity_number", memberText(driver, "identity_number")},
            {"driver_telephone", memberText(driver, "telephone")},
            {"consignee_name", text(consignee, "name")},
            {"consignee_address", text(consignee, "address")},
            {"contractual_shipper_name", text(shipper, "name")},
            {"contractual_shipper_tax_id", text(shipper, "tax_id")},
            {"contractual_shipper_address", text(shipper, "address")},
            {"actual_carrier_name", memberText(_company, "name")},
            {"actual_carrier_tax_id", "B50998877"},
            {"actual_carrier_address", "Av. de Cataluña 120, 50014 Zaragoza"},
            {"loading_business_name", text(loading, "business_name")},
            {"loading_business_tax_id", text(shipper, "tax_id")},
            {"origin", memberText(t, "origin")},
            {"destination", memberText(t, "destination")},
            {"cargo_description", cargoValue(t, imported, {"cargo_description", "goods"})},
            {"cargo_weight_kg", cargoValue(t, imported, {"cargo_weight_kg"})},
            {"cargo_package_count", cargoValue(t, imported, {"cargo_package_count", "pallets"})},
            {"cargo_package_unit", cargoValue(t, imported, {"cargo_package_unit"})},
            {"tractor_plate", memberText(driver, "plate")},
            {"trailer_plate", text(t, "trailer_plate")},
            {"transport_date", appointmentOf(t)},
        };
        // A trip with 20 under "pallets" and no unit becomes "20 palés" in print. Without a count
        // the unit stays null.
        if (!fields["cargo_package_count"].is_null() && fields["cargo_package_unit"].is_null())
            fields["cargo_package_unit"] = "palés";
        // A weight read as text ("12500.0") is sent back as a number.
        if (fields["cargo_weight_kg"].is_string()) {
            // "12500.0" becomes the number 12500, while text that is not a plain number, such as
            // "12 t", becomes null. A weight that is already a number does not come this way.
            bool ok = false;
            const double kg = QString::fromStdString(fields["cargo_weight_kg"].get<std::string>()).toDouble(&ok);
            fields["cargo_weight_kg"] = ok ? Json(kg) : Json(nullptr);
        }
        // PED-1002's driver record has no identity number on its draft.
        if (memberText(t, "id") == "t-102") fields["driver_identity_number"] = nullptr;
        return fields;
    };
    // Builds the address under this server, so a printed code leads back to the running service.
    const auto publicUrl = [this](const std::string& id) {
        return (baseUrl() + QStringLiteral("/public/deca/")).toStdString() + id;
    };

    // PED-1001: two shipments of two revisions each, newest first; the
    // second shipment's public address is not a secure one. The driver's
    // telephone changed since the current principal document.
    for (const Json& t : trips()) {
        const std::string id = memberText(t, "id");
        // Just these four trips start with documents; the others answer with an empty list until
        // one is issued.
        if (id != "t-101" && id != "t-104" && id != "t-106" && id != "t-301") continue;
        Json fields = draftOf(t);
        if (id != "t-101") {
            // The id is the trip's with a prefix, so t-104 gets "deca-t-104", the key used for its
            // page count below. The explicit Json::array keeps the single document a list, which
            // the routes loop over.
            data->documents[id] = Json::array({{{"id", "deca-" + id},
                                                {"state", "issued"},
                                                {"shipment_ref", nullptr},
                                                {"revision", 1},
                                                {"public_url", publicUrl("deca-" + id)},
                                                {"fields", fields}}});
            continue;
        }
        // Copied from the draft with the telephone changed, so comparing the draft with an issued
        // document shows that one difference.
        Json old = fields;
        old["driver_telephone"] = "+34 600 999 999";
        // Both second revisions stand before both first ones, so the list is newest first across
        // shipments and not just within each. The issue route keeps this by adding at the front.
        data->documents[id] = Json::array({
            {{"id", "deca-101-p2"},
             {"state", "issued"},
             {"shipment_ref", nullptr},
             {"revision", 2},
             {"public_url", publicUrl("deca-101-p2")},
             {"fields", old}},
            {{"id", "deca-101-b2"},
             {"state", "issued"},
             {"shipment_ref", "ENV-2"},
             {"revision", 2},
             {"public_url", "http://127.0.0.1/public/deca/deca-101-b2"},
             {"download_url", publicUrl("deca-101-b2")},
             {"fields", old}},
            {{"id", "deca-101-p1"},
             {"state", "issued"},
             {"shipment_ref", nullptr},
             {"revision", 1},
             {"public_url", publicUrl("deca-101-p1")},
             {"fields", old}},
            {{"id", "deca-101-b1"},
             {"state", "issued"},
             {"shipment_ref", "ENV-2"},
             {"revision", 1},
             {"public_url", publicUrl("deca-101-b1")},
             {"fields", old}},
        });
    }
    // Gives one document a minimum of 101 pages, so the preview routes have a long one to serve.
    // The other documents have no entry.
    data->pageCounts["deca-t-104"] = 101;

    // One reply for a missing trip, a trip the member may not see and an unknown document.
    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Documento no encontrado.")); };
    // Each document is copied by the loop, so removing its fields shortens the reply and leaves
    // the stored one whole. The fields are served by the data route.
    const auto listed = [](const Json& documents) {
        Json list = Json::array();
        for (Json document : documents) {
            document.erase("fields");
            list.push_back(document);
        }
        return list;
    };
    // Searches just the given trip's documents, so the id of another trip's document is not found
    // here even though it exists. The pointer is for use within the request: issuing a document
    // for the trip shifts the stored list.
    const auto findDocument = [data](const Json& t, const QString& id) -> const Json* {
        const auto found = data->documents.find(memberText(t, "id"));
        if (found == data->documents.end()) return nullptr;
        for (const Json& document : found->second) {
            if (memberText(document, "id") == id.toStdString()) return &document;
        }
        return nullptr;
    };

    // A document does not carry its trip id, so the loop finds the trip that owns it and takes its
    // appointment. If that trip is gone the appointment stays empty, and a bare transport date
    // prints without an hour.
    const auto printedOf = [data, findTrip](const Json& document) {
        const auto count = data->pageCounts.find(memberText(document, "id"));
        std::string appointment;
        for (const auto& [tripId, documents] : data->documents) {
            for (const Json& listed : documents) {
                if (memberText(listed, "id") != memberText(document, "id")) continue;
                if (const Json* t = findTrip(QString::fromStdString(tripId))) appointment = appointmentOf(*t);
            }
        }
        // The page count is just a lower limit; 1 leaves the length to the contents.
        return decaDocument(document, count == data->pageCounts.end() ? 1 : count->second, appointment);
    };

    // A later route wins: the document's own path goes first, so that
    // "current" and "draft" are not taken for document ids.
    addSessionRoute("GET", "/trips/{id}/deca/{doc}",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        // The document is looked up only when the trip is visible, so a member
                        // cannot reach it by its id alone.
                        const Json* document = t ? findDocument(*t, captures.value(QStringLiteral("doc"))) : nullptr;
                        if (!document) return notFound();
                        // The PDF is drawn again for each request; just the page images are kept.
                        return FakeReply::raw(200, printPdf(printedOf(*document)), "application/pdf");
                    });
    addSessionRoute("GET", "/trips/{id}/deca",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        const auto found = data->documents.find(memberText(*t, "id"));
                        // A visible trip without documents is no error: it answers with an empty
                        // list.
                        return FakeReply::json(found == data->documents.end() ? Json::array() : listed(found->second));
                    });
    addSessionRoute("GET", "/trips/{id}/deca/current",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        const auto found = data->documents.find(memberText(*t, "id"));
                        // Gives the same list as the plain path, with earlier revisions included,
                        // so a client has to pick the first of each shipment.
                        return FakeReply::json(found == data->documents.end() ? Json::array() : listed(found->second));
                    });
    addSessionRoute(
        "GET", "/trips/{id}/deca/draft",
        [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
            const Json* t = visibleTrip(captures, memberId);
            if (!t) return notFound();
            // PED-1001's trailer stood in a parking the night before the trip.
            std::string history;
            // The other trips get an empty text in the same key.
            if (memberText(*t, "id") == "t-101") {
                // Read as a local time because the sentence names calendar days. A trip on 16
                // December gives "del 15/12 22:10 al 16/12 05:40".
                const QDateTime at =
                    QDateTime::fromString(QString::fromStdString(memberText(*t, "scheduled_at")), Qt::ISODateWithMs)
                        .toLocalTime();
                // An unreadable planned time falls back to today, so the sentence still has two
                // days to name.
                const QDate day = at.isValid() ? at.date() : QDate::currentDate();
                history =
                    QStringLiteral("Semirremolque en Parking Norte (Zaragoza) del %1 22:10 al %2 05:40.")
                        .arg(day.addDays(-1).toString(QStringLiteral("dd/MM")), day.toString(QStringLiteral("dd/MM")))
                        .toStdString();
            }
            // Computed anew for each request, so it follows later changes to the trip or driver,
            // while issued documents keep the fields they were stored with.
            return FakeReply::json(Json{{"fields", draftOf(*t)}, {"storage_history_text", history}});
        });
    addSessionRoute("GET", "/trips/{id}/deca/{doc}/data",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        const Json* document = t ? findDocument(*t, captures.value(QStringLiteral("doc"))) : nullptr;
                        if (!document) return notFound();
                        // Returns the fields as they were issued, not as a new draft would have
                        // them.
                        return FakeReply::json(Json{{"fields", document->value("fields", Json::object())}});
                    });
    addSessionRoute("GET", "/trips/{id}/deca/{doc}/preview-info",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        const QString id = captures.value(QStringLiteral("doc"));
                        if (!t || !findDocument(*t, id)) return notFound();
                        // Counted on the same printed document that the page route draws from, so
                        // each number from 1 to this count can be fetched there.
                        return FakeReply::json(Json{{"pages", pageCount(printedOf(*findDocument(*t, id)))}});
                    });
    addSessionRoute("GET", "/trips/{id}/deca/{doc}/preview/{page}",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        const std::string id = captures.value(QStringLiteral("doc")).toStdString();
                        if (!t || !findDocument(*t, QString::fromStdString(id))) return notFound();
                        QString name = captures.value(QStringLiteral("page"));
                        // The captured part includes the file ending, so "3.png" is page 3 and a
                        // bare "3" is not found.
                        if (!name.endsWith(QLatin1String(".png"))) return notFound();
                        bool number = false;
                        // Removes the four characters of ".png". With "x.png" the conversion fails
                        // and the check below answers not found.
                        const int page = name.chopped(4).toInt(&number);
                        const PrintedDocument printed = printedOf(*findDocument(*t, QString::fromStdString(id)));
                        if (!number || page < 1 || page > pageCount(printed)) return notFound();
                        // The entry is made after the range check, so a refused page leaves
                        // nothing behind. A std::map keeps its elements in place, so the reference
                        // stays valid while the image is drawn.
                        QByteArray& image = data->pageImages[{id, page}];
                        if (image.isEmpty()) image = printPagePng(printed, page);
                        return FakeReply::raw(200, image, "image/png");
                    });
    addSessionRoute(
        "POST", "/trips/{id}/deca",
        [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
            // Issues a document after four checks: the fields object, the goods, the driver's
            // identity number and the reason for a change. The first one that fails answers alone,
            // and no document is stored until all have passed.
            Json* t = visibleTrip(captures, memberId);
            if (!t) return notFound();
            // A request without JSON becomes null here, and like a body that is not an object it
            // ends in the refusal for missing fields.
            const Json body = request.json.value_or(Json());
            const Json fields = body.is_object() ? body.value("fields", Json()) : Json();
            if (!fields.is_object()) {
                // The detail is a list whose "loc" gives the path to the field, so a client can
                // mark the right input.
                return FakeReply::json(Json{{"detail", Json::array({{{"loc", Json::array({"body", "fields"})},
                                                                     {"msg", "Field required"},
                                                                     {"type", "missing"}}})}},
                                       422);
            }
            // Spaces around the text do not count, so "ab " has two characters and is refused.
            if (trimmed(memberText(fields, "cargo_description")).size() < 3) {
                return FakeReply::json(
                    Json{{"detail", Json::array({{{"loc", Json::array({"body", "fields", "cargo_description"})},
                                                  {"msg", "Indica la naturaleza de la mercancía."},
                                                  {"type", "string_too_short"}}})}},
                    422);
            }
            // Refused with one message instead of a field path, since the number is completed in
            // the driver's profile and not in this form.
            if (trimmed(memberText(fields, "driver_identity_number")).empty()) {
                return FakeReply::error(422, QStringLiteral("Completa el DNI/NIE del conductor en su perfil."));
            }
            // Looking up by key creates a null entry for a trip's first document, which the next
            // line turns into a list.
            Json& documents = data->documents[memberText(*t, "id")];
            if (!documents.is_array()) documents = Json::array();
            // A request without a shipment joins the documents stored with a null reference,
            // because shipmentKey gives those the same key.
            const std::string key =
                stringMember(body, "shipment_ref").empty() ? "principal" : stringMember(body, "shipment_ref");
            int revision = 0;
            for (const Json& document : documents) {
                // Each shipment counts its own revisions. On PED-1001 a new note for "ENV-2" finds
                // 2 and becomes revision 3, while one for a new shipment finds none and starts at
                // 1.
                if (shipmentKey(document) == key) revision = std::max(revision, document.value("revision", 0));
            }
            // A first document needs no reason, a replacement does. The reason is checked here but
            // is not kept in the document.
            if (revision > 0 && trimmed(stringMember(body, "revision_reason")).empty()) {
                return FakeReply::json(Json{{"detail", Json::array({{{"loc", Json::array({"body", "revision_reason"})},
                                                                     {"msg", "Motivo obligatorio del cambio"},
                                                                     {"type", "missing"}}})}},
                                       422);
            }
            // The first one issued for t-101 is "deca-t-101-n1"; the "n" keeps it apart from the
            // demo ids. The count rises after the checks, so a refused request uses up no number.
            const std::string id = "deca-" + memberText(*t, "id") + "-n" + std::to_string(data->next++);
            // The fields are stored as they were sent, not completed from the draft, so what the
            // client leaves out is missing in print as well.
            Json document{{"id", id},
                          {"state", "issued"},
                          {"shipment_ref", key == "principal" ? Json(nullptr) : Json(key)},
                          {"revision", revision + 1},
                          {"public_url", publicUrl(id)},
                          {"fields", fields}};
            // Added at the front to keep the list newest first. The list takes its own copy, so
            // removing the fields from the local one below does not touch it.
            documents.insert(documents.begin(), document);
            (*t)["deca_issued"] = true;
            document.erase("fields");
            // Answers in the same shape as an entry of the list, so a client can add it there
            // directly.
            return FakeReply::json(document, 201);
        });
}

}  // namespace korvelan::testing
