// What the trip detail and invoice pages read and write: a trip's control
// documents, its recorded GPS trace, the stop progress steps (only the next
// step of the next stop, so a stale screen cannot record one twice) and the
// contractor's invoice with its payment states.
#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"
#include "tests/fake_service/fake_trip_views.h"

namespace korvelan::testing {

namespace {

// Serves the detail side of a trip: its documents, a computed GPS trace, the stop steps and the
// invoice. Stop progress is read from three times on each stop, where a null counts as not
// recorded, and each accepted step writes the next one until the last finish sets the trip to
// "open". The trace is worked out from those same times on each request. Documents, invoices and
// PDFs live in one store shared by the handlers, apart from the trips, and an invoice can be added
// once its trip is "closed".
bool has(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

// The step a stop takes next, as the client names it; empty once finished.
std::string nextStep(const Json& stop) {
    // Tested from the last time backwards, so finished_at settles the matter even if an earlier
    // time is missing. A stop with arrived_at and no started_at gives "start".
    if (has(stop, "finished_at")) return {};
    if (!has(stop, "arrived_at")) return "arrived";
    return has(stop, "started_at") ? "finish" : "start";
}

// Holds what is kept beside the trip records rather than in them. The maps are keyed by the trip's
// id.
struct TripDetailData {
    // Control documents by trip id; demo trips under way have one.
    std::map<std::string, Json> documents;
    // Invoices by trip id, and their PDFs.
    std::map<std::string, Json> invoices;
    // Written together with the invoice entry for the same trip, so an invoice stored by the
    // upload route has its bytes here.
    std::map<std::string, QByteArray> pdfs;
};

// Compared with the length of the trimmed QString: 64 characters pass and 65 are refused.
constexpr int kMaxInvoiceNumber = 64;

}  // namespace

void FakeKorvelanService::installTripDetailRoutes() {
    // The handlers copy this pointer, not the data, so they all see the same maps, and the maps
    // live on after this function returns for as long as a handler holds them.
    auto data = std::make_shared<TripDetailData>();
    // Gives each of these trips a list with one document, for example deca-t-101 in the state
    // "issued".
    for (const char* id : {"t-101", "t-104", "t-106", "t-301"}) {
        data->documents[id] = Json::array({{{"id", std::string("deca-") + id}, {"state", "issued"}}});
    }

    const auto role = [this](const QString& memberId) { return memberText(member(memberId), "role"); };
    const auto isTraffic = [role](const QString& memberId) {
        return role(memberId) == "owner" || role(memberId) == "dispatcher";
    };
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    // The trip when the member may see it.
    const auto visibleTrip = [findTrip, isTraffic](const RouteCaptures& captures, const QString& memberId) -> Json* {
        Json* t = findTrip(captures.value(QStringLiteral("id")));
        if (!t) return nullptr;
        // Traffic sees every trip and other members only those assigned to them. An unknown trip
        // and a hidden one both give nullptr, so the routes answer the same 404 for either.
        if (isTraffic(memberId) || memberText(*t, "assigned_member_id") == memberId.toStdString()) return t;
        return nullptr;
    };
    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Viaje no encontrado.")); };

    // Registered on both paths below, so the current one also returns the whole list. A trip
    // without documents answers an empty array, not an error.
    const auto documents = [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
        const Json* t = visibleTrip(captures, memberId);
        if (!t) return notFound();
        const auto found = data->documents.find(memberText(*t, "id"));
        return FakeReply::json(found == data->documents.end() ? Json::array() : found->second);
    };
    addSessionRoute("GET", "/trips/{id}/deca", documents);
    addSessionRoute("GET", "/trips/{id}/deca/current", documents);

    // A trace along the stops reached so far: one point a minute from the
    // first arrival to the last recorded time.
    addSessionRoute("GET", "/trips/{id}/gps-trace",
                    [=, this](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        QDateTime first;
                        QDateTime last;
                        // Goes through all the recorded times and keeps the earliest and the
                        // latest, so the result does not depend on the order of the stops.
                        for (const Json& stop : t->value("stops", Json::array())) {
                            for (const char* key : {"arrived_at", "started_at", "finished_at"}) {
                                const QDateTime at =
                                    QDateTime::fromString(QString::fromStdString(memberText(stop, key)), Qt::ISODate);
                                // A text that does not parse as an ISO date gives an invalid time
                                // and is left out, which is how steps not yet taken drop away.
                                if (!at.isValid()) continue;
                                if (!first.isValid() || at < first) first = at;
                                if (!last.isValid() || at > last) last = at;
                            }
                        }
                        Json points = Json::array();
                        if (first.isValid()) {
                            // Whole minutes only: 90 seconds give 1, which makes two points,
                            // because the loop includes both ends. The cap of 600 limits a trace
                            // to 601 points however long the trip lasted.
                            const qint64 minutes = std::min<qint64>(first.secsTo(last) / 60, 600);
                            for (qint64 i = 0; i <= minutes; ++i) {
                                // The share of the way covered, from 0 to 1. With a single
                                // recorded time minutes is 0, and the test avoids dividing by it,
                                // leaving one point at the start.
                                const double f = minutes ? double(i) / double(minutes) : 0.0;
                                // A straight line with a small sine wave on the latitude. It
                                // starts at 41.65, -0.88 and ends near 39.44, -0.38, and a capped
                                // trace still covers the full line, since f reaches 1 either way.
                                points.push_back({{"lat", 41.65 - 2.2 * f + 0.02 * std::sin(f * 12)},
                                                  {"lng", -0.88 + 0.5 * f},
                                                  {"at", first.addSecs(i * 60).toString(Qt::ISODate).toStdString()}});
                            }
                        }
                        const std::string driverId = memberText(*t, "assigned_member_id");
                        std::string driverName;
                        // member() throws for an id it does not know. The trace is still worth
                        // sending then, so the name is just left empty.
                        try {
                            driverName = memberText(member(QString::fromStdString(driverId)), "full_name");
                        } catch (const std::out_of_range&) {}
                        Json trace{{"points", points},
                                   {"black_stops", Json::array()},
                                   {"vehicle", {{"driver_name", driverName}, {"plate", "1234-KRV"}}},
                                   {"trace_hash", nullptr}};
                        // The value is made of the trip id and the number of points, such as
                        // t-101-181 for three hours. It changes when the trace grows by a minute
                        // and stays null while there are no points.
                        if (!points.empty()) {
                            trace["trace_hash"] = memberText(*t, "id") + "-" + std::to_string(points.size());
                        }
                        return FakeReply::json(trace);
                    });

    addSessionRoute(
        "POST", "/trips/{id}/stops/{stop}/progress",
        [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
            Json* t = visibleTrip(captures, memberId);
            if (!t) return notFound();
            // Traffic can see the trip but cannot record its steps, so it gets a 403 here unless
            // the trip is assigned to that same member.
            if (memberText(*t, "assigned_member_id") != memberId.toStdString()) {
                return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción."));
            }
            const std::string status = memberText(*t, "status");
            // While the goods are on the way to a deposit or stored in one, the steps are closed
            // even if the status would allow them. A deposit in another state does not block.
            const auto deposit = t->find("deposit");
            const bool deposited =
                deposit != t->end() && deposit->is_object() &&
                (memberText(*deposit, "state") == "en_route" || memberText(*deposit, "state") == "stored");
            if ((status != "scheduled" && status != "in_progress") || deposited) {
                return FakeReply::error(409, QStringLiteral("El viaje no admite registrar paradas."));
            }
            const Json body = request.json.value_or(Json());
            const std::string action = body.is_object() ? memberText(body, "action") : std::string();
            // Checked here so that the choice of key further down can treat whatever is left as
            // "finish".
            if (action != "arrived" && action != "start" && action != "finish") {
                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
            }
            Json& stops = (*t)["stops"];
            Json* next = nullptr;
            // The first unfinished stop in list order is the next one, so the order of the array
            // is the order of the route.
            for (Json& stop : stops) {
                if (!has(stop, "finished_at")) {
                    next = &stop;
                    break;
                }
            }
            // Also covers a trip with no unfinished stop, where next is still null. Naming a later
            // stop gets the same 409.
            if (!next || memberText(*next, "id") != captures.value(QStringLiteral("stop")).toStdString()) {
                return FakeReply::error(409, QStringLiteral("Esta parada no es la siguiente del viaje."));
            }
            // A repeated "arrived" finds that the stop now expects "start" and is refused, so the
            // first time is not overwritten. Skipping ahead, such as "finish" before "start", is
            // refused in the same way.
            if (nextStep(*next) != action) {
                return FakeReply::error(409, QStringLiteral("Este paso ya está registrado."));
            }
            // One trip under way at a time: another one's first step waits
            // until the trip under way has ended.
            if (status == "scheduled") {
                // Asked only for a trip that has not begun, and before anything is written, so the
                // refused trip stays "scheduled". Later steps of a trip already under way skip it.
                if (const Json* running = trip_views::underWay(trips(), memberId.toStdString())) {
                    return FakeReply::error(409, QStringLiteral("Termina antes el viaje %1, que está en curso.")
                                                     .arg(QString::fromStdString(memberText(*running, "reference"))));
                }
            }
            const char* key = action == "arrived" ? "arrived_at" : action == "start" ? "started_at" : "finished_at";
            (*next)[key] = nowText();
            // The first accepted step starts the trip. If the same request also finishes the last
            // stop, the status is replaced by "open" further down.
            if (status == "scheduled") (*t)["status"] = "in_progress";
            // Its trailer is loaded by a load and emptied by the last unload.
            const std::string kind = memberText(*next, "kind");
            // A trailer that carries another trip's goods keeps them.
            if (action == "finish" && (kind == "load" || kind == "unload") && _loadTrailer) {
                const std::string plate = memberText(*t, "trailer_plate");
                // Without the lookup callback the trailer counts as holding nothing, and this
                // trip's cargo is then written without asking.
                const Json held = _cargoOf ? _cargoOf(plate) : Json();
                const std::string owner = held.is_object() ? memberText(held, "trip_id") : std::string();
                // An empty owner means no trip is recorded for the goods, which does not count as
                // someone else's. Only a different trip id stops the update.
                const bool others = !owner.empty() && owner != memberText(*t, "id");
                const Json cargo = trip_views::cargoOf(*t);
                if (others) {
                    // Nothing of this trip's goods is in it.
                } else if (trip_views::unloaded(*t)) {
                    // Tested before the cargo, so an emptied trailer is cleared and not loaded
                    // again. The finish time is already written at this point, so both views read
                    // the trip with this step included.
                    _loadTrailer(plate, nullptr);
                } else if (cargo.is_object()) {
                    // When the trip yields no cargo object, the trailer is left as it was.
                    _loadTrailer(plate, cargo);
                }
            }
            bool done = true;
            // The loop cannot pass on an empty list, since a next stop was found above; done stays
            // true only if each stop has its finish time.
            for (const Json& stop : stops) done = done && has(stop, "finished_at");
            if (done) {
                // Every stop finished: the trip waits for its delivery note.
                (*t)["status"] = "open";
                const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
                Json& days = (*t)["activity_dates"];
                if (!days.is_array()) days = Json::array();
                // Adds today once, so a trip that already lists the date does not get it twice.
                // The date is wrapped in Json because the array's elements are Json values.
                if (std::find(days.begin(), days.end(), Json(today)) == days.end()) days.push_back(today);
            }
            return FakeReply::json({{"stop", *next}, {"status", (*t)["status"]}});
        });

    // --- The contractor's invoice -------------------------------------------
    const auto invoiceOf = [data](const Json& t) -> Json* {
        const auto found = data->invoices.find(memberText(t, "id"));
        return found == data->invoices.end() ? nullptr : &found->second;
    };
    // Needs both the assignment and the contractor role stored on the trip, so a driver on their
    // own trip cannot send an invoice or confirm a payment.
    const auto isCarrier = [](const Json& t, const QString& memberId) {
        return memberText(t, "assigned_member_id") == memberId.toStdString() &&
               memberText(t, "assigned_member_role") == "contractor";
    };

    addSessionRoute("GET", "/trips/{id}/invoice",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        const Json* invoice = invoiceOf(*t);
                        if (!invoice) return FakeReply::error(404, QStringLiteral("No hay factura adjunta todavía."));
                        return FakeReply::json(*invoice);
                    });

    addSessionRoute("POST", "/trips/{id}/invoice",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        if (!isCarrier(*t, memberId)) {
                            return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción."));
                        }
                        if (memberText(*t, "status") != "closed") {
                            return FakeReply::error(409,
                                                    QStringLiteral("El viaje debe cerrarse primero con el albarán."));
                        }
                        // An invoice is not replaced, even after a payment dispute; its state
                        // changes through the two payment routes below.
                        if (invoiceOf(*t)) return FakeReply::error(409, QStringLiteral("La factura ya está adjunta."));
                        const MultipartPart* number = request.part("invoice_number");
                        // A missing field becomes an empty text and is refused along with one made
                        // only of spaces.
                        const QString typed = number ? QString::fromUtf8(number->body).trimmed() : QString();
                        if (typed.isEmpty() || typed.size() > kMaxInvoiceNumber) {
                            return FakeReply::error(422, QStringLiteral("Número de factura no válido."));
                        }
                        const MultipartPart* file = request.part("file");
                        // Looks at the first bytes of the content and not at the name or the
                        // declared type, so a renamed image is refused and a file that begins with
                        // %PDF is taken.
                        if (!file || !file->hasFilename || !file->body.startsWith("%PDF")) {
                            return FakeReply::error(422, QStringLiteral("La factura debe ser un PDF."));
                        }
                        const std::string id = memberText(*t, "id");
                        // Starts as "issued" with the download closed; download_available turns
                        // true only when the contractor confirms the payment.
                        data->invoices[id] = Json{{"invoice_number", typed.toStdString()},
                                                  {"filename", file->filename.toStdString()},
                                                  {"state", "issued"},
                                                  {"download_available", false}};
                        data->pdfs[id] = file->body;
                        return FakeReply::json(data->invoices[id], 201);
                    });

    addSessionRoute("POST", "/trips/{id}/invoice/mark-paid",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        if (!isTraffic(memberId)) return FakeReply::error(403, QStringLiteral("Solo para tráfico."));
                        Json* invoice = invoiceOf(*t);
                        if (!invoice) return FakeReply::error(404, QStringLiteral("No hay factura adjunta todavía."));
                        const std::string state = memberText(*invoice, "state");
                        // A disputed payment can be marked again, so the state can go from
                        // "issued" to "pending_confirmation", to "payment_disputed", and back to
                        // "pending_confirmation" until it is confirmed.
                        if (state != "issued" && state != "payment_disputed") {
                            return FakeReply::error(409, QStringLiteral("La factura no está pendiente de pago."));
                        }
                        (*invoice)["state"] = "pending_confirmation";
                        return FakeReply::json(*invoice);
                    });

    addSessionRoute("POST", "/trips/{id}/invoice/confirm-payment",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        if (!isCarrier(*t, memberId))
                            return FakeReply::error(403, QStringLiteral("No tienes permiso para esta acción."));
                        Json* invoice = invoiceOf(*t);
                        if (!invoice) return FakeReply::error(404, QStringLiteral("No hay factura adjunta todavía."));
                        // The contractor can answer only after traffic has marked the payment. The
                        // answer moves the state on, so a second one gets 409.
                        if (memberText(*invoice, "state") != "pending_confirmation") {
                            return FakeReply::error(409, QStringLiteral("Tráfico no ha indicado el pago."));
                        }
                        const std::optional<QString> received = request.queryValue(QStringLiteral("received"));
                        // The answer comes in the query string and must be exactly "true" or
                        // "false". A missing value equals neither, so it gets a 422 and the
                        // dereference below has a value to read.
                        if (received != QStringLiteral("true") && received != QStringLiteral("false")) {
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        }
                        const bool paid = *received == QStringLiteral("true");
                        (*invoice)["state"] = paid ? "paid_confirmed" : "payment_disputed";
                        (*invoice)["download_available"] = paid;
                        return FakeReply::json(*invoice);
                    });

    addSessionRoute("GET", "/trips/{id}/invoice/download",
                    [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                        const Json* t = visibleTrip(captures, memberId);
                        if (!t) return notFound();
                        const Json* invoice = invoiceOf(*t);
                        // A missing invoice and an unconfirmed payment give the same 409. Once it
                        // is paid, anyone who may see the trip can download the file, traffic
                        // included.
                        if (!invoice || memberText(*invoice, "state") != "paid_confirmed") {
                            return FakeReply::error(409, QStringLiteral("La factura aún no se puede descargar."));
                        }
                        // The upload stored these bytes under the same trip id as the invoice, so
                        // the entry is there once an invoice has been found.
                        return FakeReply::raw(200, data->pdfs[memberText(*t, "id")], "application/pdf");
                    });
}

}  // namespace korvelan::testing
