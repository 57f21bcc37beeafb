// What the trip planner talks to: the address search over a built-in list of
// Spanish and European addresses, the road-distance estimate (great-circle
// legs × 1.25), the saved businesses of the demo company, and the plan writes
// (create, edit, dispatch from a loaded trailer, offers to carriers), checked
// as the client checks them before it sends.
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// One row of the built-in address list. The address is UTF-8 text that goes into replies unchanged
// and is folded only for matching; the flag does nothing but choose the source label of a search
// result.
struct Place {
    const char* address;
    double lat;
    double lng;
    bool spanish;
};

// Spanish results come from the national geocoder, the rest from Photon.
const Place kPlaces[] = {
    {"Calle de Alcalá 45, 28014 Madrid", 40.4190, -3.6970, true},
    {"Gran Vía 28, 28013 Madrid", 40.4203, -3.7036, true},
    {"Paseo de la Castellana 259, 28046 Madrid", 40.4771, -3.6880, true},
    {"Calle de Embajadores 320, 28053 Madrid", 40.3839, -3.6960, true},
    {"Polígono Industrial Las Mercedes, Calle Campezo 1, 28022 Madrid", 40.4405, -3.5850, true},
    {"Mercamadrid, Avenida de Madrid s/n, 28053 Madrid", 40.3660, -3.6590, true},
    {"Calle de Toledo 12, 28005 Madrid", 40.4120, -3.7080, true},
    {"Avenida Diagonal 640, 08017 Barcelona", 41.3930, 2.1350, true},
    {"Carrer de Mallorca 401, 08013 Barcelona", 41.4036, 2.1744, true},
    {"Zona Franca, Carrer 60 19, 08040 Barcelona", 41.3390, 2.1290, true},
    {"Port de Barcelona, Moll de Costa, 08039 Barcelona", 41.3630, 2.1690, true},
    {"Avenida del Puerto 300, 46024 València", 39.4590, -0.3360, true},
    {"Calle de Colón 60, 46004 València", 39.4700, -0.3730, true},
    {"Mercavalencia, Carrer del Tramuntana 26, 46013 València", 39.4380, -0.3790, true},
    {"Avenida de la Constitución 20, 41001 Sevilla", 37.3870, -5.9950, true},
    {"Polígono Industrial Store, Calle A 5, 41008 Sevilla", 37.4080, -5.9720, true},
    {"Calle Larios 5, 29005 Málaga", 36.7190, -4.4210, true},
    {"Polígono Guadalhorce, Calle Tucídides 12, 29004 Málaga", 36.6930, -4.4830, true},
    {"Gran Vía de Don Diego López de Haro 1, 48001 Bilbao", 43.2630, -2.9350, true},
    {"Puerto de Bilbao, Muelle AZ-1, 48980 Santurtzi", 43.3420, -3.0390, true},
    {"Paseo de la Independencia 10, 50004 Zaragoza", 41.6500, -0.8800, true},
    {"Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza", 41.6230, -0.9780, true},
    {"Calle Real 50, 15003 A Coruña", 43.3700, -8.3990, true},
    {"Puerto de Vigo, Avenida de Beiramar 1, 36202 Vigo", 42.2410, -8.7260, true},
    {"Calle Uría 20, 33003 Oviedo", 43.3620, -5.8490, true},
    {"Calle Mayor 1, 30001 Murcia", 37.9840, -1.1300, true},
    {"Polígono Oeste, Avenida Principal 3, 30169 San Ginés, Murcia", 37.9720, -1.2160, true},
    {"Avenida de Alfonso X el Sabio 15, 03004 Alicante", 38.3470, -0.4860, true},
    {"Calle de Santiago 25, 47001 Valladolid", 41.6510, -4.7270, true},
    {"Plaza Mayor 1, 37002 Salamanca", 40.9650, -5.6640, true},
    {"Calle Ancha 10, 11001 Cádiz", 36.5330, -6.2990, true},
    {"Puerto de Algeciras, Muelle Juan Carlos I, 11207 Algeciras", 36.1310, -5.4380, true},
    {"Avenida de Andalucía 80, 14007 Córdoba", 37.8780, -4.7620, true},
    {"Calle Reyes Católicos 30, 18009 Granada", 37.1750, -3.5990, true},
    {"Polígono Industrial de Landaben, Calle E 4, 31012 Pamplona", 42.8160, -1.6890, true},
    {"Calle Portales 40, 26001 Logroño", 42.4660, -2.4450, true},
    {"Avenida de Europa 2, 28108 Alcobendas", 40.5350, -3.6380, true},
    {"Centro de Transportes de Coslada, Calle Rumanía 1, 28821 Coslada", 40.4280, -3.5510, true},
    {"Polígono Industrial Cobo Calleja, Calle Ferrocarril 7, 28947 Fuenlabrada", 40.2600, -3.7650, true},
    {"Calle de la Constitución 3, 19001 Guadalajara", 40.6330, -3.1670, true},
    {"Avenida de Castilla-La Mancha 20, 45003 Toledo", 39.8660, -4.0280, true},
    {"Calle San Pablo 14, 10003 Cáceres", 39.4750, -6.3720, true},
    {"Puerto de Tarragona, Moll de Castella, 43004 Tarragona", 41.1040, 1.2370, true},
    {"Carrer Major 10, 25007 Lleida", 41.6170, 0.6260, true},
    {"Calle Gran Vía 2, 09001 Burgos", 42.3420, -3.7010, true},
    {"Calle Ordoño II 10, 24001 León", 42.5990, -5.5720, true},
    {"Avenida de Portugal 40, 06800 Mérida", 38.9160, -6.3450, true},
    {"Calle Triana 60, 35002 Las Palmas de Gran Canaria", 28.1050, -15.4160, true},
    {"Rua Augusta 100, 1100-053 Lisboa, Portugal", 38.7100, -9.1370, false},
    {"Avenida da Boavista 1200, 4100-130 Porto, Portugal", 41.1590, -8.6360, false},
    {"Rue de Rivoli 50, 75004 Paris, France", 48.8570, 2.3530, false},
    {"Marché d'intérêt national, 94150 Rungis, France", 48.7500, 2.3500, false},
    {"Rue de la République 20, 69002 Lyon, France", 45.7600, 4.8360, false},
    {"Boulevard de Strasbourg 30, 31000 Toulouse, France", 43.6080, 1.4450, false},
    {"Quai de la Joliette 10, 13002 Marseille, France", 43.3050, 5.3660, false},
    {"Via Roma 10, 10121 Torino, Italia", 45.0680, 7.6820, false},
    {"Via Lorenteggio 200, 20147 Milano, Italia", 45.4500, 9.1300, false},
    {"Friedrichstraße 100, 10117 Berlin, Deutschland", 52.5200, 13.3880, false},
    {"Hafenstraße 5, 20359 Hamburg, Deutschland", 53.5460, 9.9660, false},
    {"Strada Victoriei 10, 010061 București, România", 44.4330, 26.0970, false},
    {"ulica Marszałkowska 100, 00-026 Warszawa, Polska", 52.2300, 21.0110, false},
    {"bulevard Vitosha 50, 1000 Sofia, България", 42.6910, 23.3190, false},
};

// Lower case, accents off: "València" and "valencia" match.
QString folded(const QString& text) {
    // The decomposed form splits an accented letter into its base letter and a combining mark, so
    // "à" becomes "a" plus a mark that the loop drops; "ñ" ends as "n" in the same way. The query
    // and the text it is compared with must both pass through here, or accents and capitals would
    // prevent a match.
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        out += c.toLower();
    }
    return out;
}

// A query value as a form decodes it: "+" is a space.
QString formValue(const RecordedRequest& request, const QString& key) {
    // The query is split at "&" and "=" while still encoded, so a %26 or %3D stays part of its
    // value. The first pair with the key wins; a key without "=" gives an empty text, as does a
    // key that is not there.
    for (const QByteArray& pair : request.rawQuery.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        if (QUrl::fromPercentEncoding(name) != key) continue;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // This has to come before the percent decoding. A real plus sign arrives as %2B and would
        // turn into a space if it were decoded first. "Gran+V%C3%ADa" ends as "Gran Vía".
        value.replace('+', ' ');
        return QUrl::fromPercentEncoding(value);
    }
    return {};
}

double radians(double degrees) { return degrees * M_PI / 180.0; }

// Haversine formula on a sphere of radius 6371 km, with coordinates in degrees. Two points one
// degree of latitude apart on the same meridian give 6371 × π / 180, about 111.19 km; identical
// points give 0.
double greatCircleKm(double lat1, double lng1, double lat2, double lng2) {
    const double dLat = radians(lat2 - lat1);
    const double dLng = radians(lng2 - lng1);
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 6371.0 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Gives nothing for a value that is not text or not an ISO date. An offset in the text is kept
// rather than converted, which does no harm to the order check because QDateTime compares
// instants: 10:00+02:00 comes before 09:00Z.
std::optional<QDateTime> utcTime(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at;
}

// The checks of the planner; an empty text when the plan is sound.
QString planProblem(const Json& plan, bool withWeight) {
    // The checks run in a fixed order and the first failure is the one reported, so a plan with
    // several problems shows one message at a time. This test leads because the member look-ups
    // below need an object.
    if (!plan.is_object()) return QStringLiteral("Revisa los datos del formulario.");
    const std::string reference = memberText(plan, "reference");
    if (reference.empty()) return QStringLiteral("Introduce la referencia del viaje.");
    // Counted in QString units, not UTF-8 bytes: 80 letters "ñ" take 160 bytes but still pass,
    // while 81 are refused.
    const auto tooLong = [](const std::string& text) { return QString::fromStdString(text).size() > 80; };
    if (tooLong(reference)) return QStringLiteral("Máximo 80 caracteres por referencia.");
    // A missing list counts as empty, and entries that are not text are passed over by this check.
    for (const Json& extra : plan.value("additional_references", Json::array())) {
        if (extra.is_string() && tooLong(extra.get<std::string>())) {
            return QStringLiteral("Máximo 80 caracteres por referencia.");
        }
    }
    if (withWeight) {
        const Json weight = plan.value("cargo_weight_kg", Json());
        // The weight is optional, so a missing or null one passes. Otherwise it must be a number
        // above 0 and up to 100000 inclusive: 0 is refused, 0.5 and 100000 pass.
        if (!weight.is_null() && (!weight.is_number() || weight.get<double>() <= 0 || weight.get<double>() > 100000)) {
            return QStringLiteral("Introduce un peso válido en kg (mayor que 0 y hasta 100000).");
        }
    }
    const Json stops = plan.value("stops", Json::array());
    // The size test has to stand before front() and back(), which must not be called on an empty
    // array. Only the two ends are checked for their kind; the stops between them may be of
    // either.
    if (!stops.is_array() || stops.size() < 2 || memberText(stops.front(), "kind") != "load" ||
        memberText(stops.back(), "kind") != "unload") {
        return QStringLiteral("El viaje debe empezar en carga y terminar en descarga.");
    }
    std::optional<QDateTime> previous;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const Json& stop = stops[i];
        const QString number = QString::number(i + 1);
        // A missing appointment becomes null here, so absent, non-text and unreadable times all
        // end in the same message. The number in the message counts from 1, as i + 1.
        const auto at = utcTime(stop.value("appointment_at", Json()));
        if (!at) return QStringLiteral("Selecciona la fecha y hora de la parada %1.").arg(number);
        // Spaces at the ends do not count: " A " has one character left and is refused.
        if (QString::fromStdString(memberText(stop, "place")).trimmed().size() < 2) {
            return QStringLiteral("Introduce la dirección de la parada %1.").arg(number);
        }
        // Each stop is compared with the one just before it, and equal times pass: 10:00 followed
        // by 10:00 is accepted, 10:00 followed by 09:59 is refused.
        if (previous && *at < *previous) return QStringLiteral("Las citas deben estar en orden cronológico.");
        previous = at;
    }
    return {};
}

Json demoBusinesses() {
    // A null tax id or telephone becomes a JSON null. The test on the pointer is needed because a
    // JSON string must not be built from a null pointer.
    const auto business = [](const char* id, const char* name, const char* address, const char* taxId,
                             const char* phone, double lat, double lng) {
        return Json{{"id", id},
                    {"name", name},
                    {"legal_name", nullptr},
                    {"fiscal_address", nullptr},
                    {"address", address},
                    {"tax_id", taxId ? Json(taxId) : Json(nullptr)},
                    {"telephone", phone ? Json(phone) : Json(nullptr)},
                    {"lat", lat},
                    {"lng", lng}};
    };
    // Addresses and coordinates repeat rows of kPlaces, so a business and the same address found
    // by search lie at one point. Change both together. One entry lacks a telephone and one lacks
    // a tax id, which gives clients both null cases.
    return Json::array({
        business("b-1", "Frutas Levante", "Mercavalencia, Carrer del Tramuntana 26, 46013 València", "B46123456",
                 "+34 961 234 567", 39.4380, -0.3790),
        business("b-2", "Logística Centro", "Centro de Transportes de Coslada, Calle Rumanía 1, 28821 Coslada",
                 "B28765432", "+34 916 543 210", 40.4280, -3.5510),
        business("b-3", "Puerto Seco Zaragoza", "Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza", "A50111222",
                 nullptr, 41.6230, -0.9780),
        business("b-4", "Almacenes Guadalhorce", "Polígono Guadalhorce, Calle Tucídides 12, 29004 Málaga", nullptr,
                 "+34 952 000 111", 36.6930, -4.4830),
        business("b-5", "Terminal Zona Franca", "Zona Franca, Carrer 60 19, 08040 Barcelona", "B08999888",
                 "+34 932 111 222", 41.3390, 2.1290),
    });
}

}  // namespace

void FakeKorvelanService::installPlannerRoutes() {
    struct PlannerData {
        // The first ids are t-900, s-p1 and a-1. The counters only rise, so ids made from them do
        // not repeat while these routes are installed.
        int nextTrip = 900;
        int nextStop = 1;
        int nextOffer = 1;
    };
    // Shared ownership, because the lambdas that copy this pointer are called after this method
    // has returned; a plain local would be gone by then. All the routes count on the same object.
    auto data = std::make_shared<PlannerData>();
    // Installing the routes replaces whatever the saved list held before.
    savedBusinesses() = demoBusinesses();
    // Looks the role up at each request, so a change of a member's role takes effect with the next
    // call.
    const auto isTraffic = [this](const QString& memberId) {
        const std::string role = memberText(member(memberId), "role");
        return role == "owner" || role == "dispatcher";
    };
    const auto forbidden = [] { return FakeReply::error(403, QStringLiteral("Solo para tráfico.")); };
    const auto refused = [](const QString& problem) { return FakeReply::error(422, problem); };

    // A trip record of a saved plan; stops of the plan with an id keep it.
    // The traffic member who planned it finds it among the trips they assigned.
    const auto store = [this, data](const Json& plan, Json* existing, const QString& me) -> Json {
        // Used by create, edit and dispatch. An edit starts from a copy of the stored trip, so
        // fields the plan does not touch survive. The plan must have passed planProblem first:
        // front() and back() further down need at least one stop.
        Json trip = existing ? *existing : Json::object();
        // Read now because the stored trip is overwritten further down; the notice at the end
        // compares the new driver with this one.
        const std::string assignedBefore = existing ? memberText(*existing, "assigned_member_id") : std::string();
        // Set only at creation. A later edit by another member leaves the id, the status and the
        // planner as they were.
        if (!existing) {
            trip["id"] = "t-" + std::to_string(data->nextTrip++);
            trip["status"] = "scheduled";
            trip["planned_by"] = me.toStdString();
            trip["assignment_source"] = "direct";
        }
        const Json stops = plan.value("stops", Json::array());
        Json saved = Json::array();
        int order = 1;
        // The stop list is rebuilt from the plan, so a stop the plan leaves out disappears from
        // the trip, and the order numbers run 1, 2, 3 in the plan's sequence whatever the stops
        // carried before.
        for (const Json& stop : stops) {
            Json kept = stop;
            // A stop without an id is new. One with an id keeps it, which is what lets the loop
            // below find its earlier record.
            if (!kept.contains("id")) kept["id"] = "s-p" + std::to_string(data->nextStop++);
            kept["order"] = order++;
            for (const char* mark : {"arrived_at", "started_at", "finished_at"}) {
                // Stops carry all three marks, as null when nothing has happened yet, so a reader
                // finds the keys in any case.
                if (!kept.contains(mark)) kept[mark] = nullptr;
            }
            // Marks already recorded on a kept stop stay.
            if (existing) {
                // The stored marks replace those sent in the plan, even with null where the stored
                // stop has none. An edit therefore cannot alter recorded progress: if a stop was
                // stored with an arrival time and the plan sends null for it, the stored time
                // stays.
                for (const Json& before : existing->value("stops", Json::array())) {
                    if (memberText(before, "id") != memberText(kept, "id")) continue;
                    for (const char* mark : {"arrived_at", "started_at", "finished_at"})
                        kept[mark] = before.value(mark, Json());
                }
            }
            saved.push_back(std::move(kept));
        }
        // The main reference always comes first, then the additional ones in the order sent: "A1"
        // with ["B2", "C3"] gives ["A1", "B2", "C3"]. Duplicates are kept.
        Json references = Json::array({plan.value("reference", "")});
        for (const Json& extra : plan.value("additional_references", Json::array())) references.push_back(extra);
        trip["reference"] = plan.value("reference", "");
        trip["references"] = references;
        // The times and places of the trip as a whole are derived from its stops: the first one
        // gives the scheduled time, the loading time and the origin, the last one the unloading
        // time and the destination. They must be set again whenever the stops change.
        trip["scheduled_at"] = saved.front().value("appointment_at", Json());
        trip["loading_at"] = saved.front().value("appointment_at", Json());
        trip["unloading_at"] = saved.back().value("appointment_at", Json());
        trip["origin"] = saved.front().value("place", "");
        trip["destination"] = saved.back().value("place", "");
        // A plan without a member, or with null, leaves the trip unassigned, also when an edited
        // trip had a driver before.
        trip["assigned_member_id"] = plan.value("assigned_member_id", Json());
        // The role the member has, as every trip says whom it is given to.
        const QString assignee = QString::fromStdString(memberText(plan, "assigned_member_id"));
        // The member is looked up only when the id is known; an unknown or empty id gives a null
        // role.
        const std::string role = memberIds().contains(assignee) ? memberText(member(assignee), "role") : std::string();
        trip["assigned_member_role"] = role.empty() ? Json(nullptr) : Json(role);
        trip["trailer_plate"] = plan.value("trailer_plate", Json());
        // Written only when the plan has the key, so an edit that does not mention the weight
        // keeps the old one. The trailer plate above works differently: left out, it becomes null.
        if (plan.contains("cargo_weight_kg")) trip["cargo_weight_kg"] = plan["cargo_weight_kg"];
        // What the load order it was read from said of the goods.
        if (plan.contains("import_fields") && plan["import_fields"].is_object())
            trip["import_fields"] = plan["import_fields"];
        trip["stops"] = saved;
        // A new trip is appended; for an edit, the pointer leads into the stored list, so the
        // assignment replaces the record in place. Nothing is written to the list before this
        // point.
        if (!existing) trips().push_back(trip);
        else *existing = trip;
        // The driver hears of a trip given to them.
        const std::string driver = memberText(trip, "assigned_member_id");
        // A new trip with a driver sends one notice; an edit sends one only when the driver
        // differs from before. Saving again with the same driver, or taking the driver away, sends
        // none.
        if (!driver.empty() && (!existing || driver != assignedBefore)) {
            notify(QString::fromStdString(driver),
                   {{"kind", "trip_assigned"}, {"title", "Nuevo viaje asignado"}, {"target_id", trip["id"]}});
        }
        return trip;
    };
    // The result points into the stored list, so that store can overwrite the record through it;
    // null when no trip has the id.
    const auto findTrip = [this](const QString& id) -> Json* {
        for (Json& t : trips()) {
            if (memberText(t, "id") == id.toStdString()) return &t;
        }
        return nullptr;
    };
    // Takes the trip by value: the stops are dropped from the reply only, while the stored trip
    // keeps them.
    const auto withoutStops = [](Json trip) {
        trip.erase("stops");
        return trip;
    };

    addSessionRoute(
        "GET", "/addresses/search", [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const QString query = formValue(request, QStringLiteral("q")).trimmed();
            // Fewer than three characters after trimming is an empty result, not an error, since a
            // client may ask while the user is still typing.
            if (query.size() < 3) return FakeReply::json(Json::array());
            // Commas separate words just as spaces do, so an address pasted with its commas is
            // split into plain words.
            const QStringList words =
                folded(query).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
            Json list = Json::array();
            for (const Place& place : kPlaces) {
                const QString address = folded(QString::fromUtf8(place.address));
                // Each word must occur somewhere in the address, in any order and also inside a
                // longer word. "madrid alcala" finds "Calle de Alcalá 45, 28014 Madrid".
                const bool all =
                    std::all_of(words.begin(), words.end(), [&](const QString& w) { return address.contains(w); });
                if (!all) continue;
                list.push_back(Json{{"address", place.address},
                                    {"lat", place.lat},
                                    {"lng", place.lng},
                                    {"source", place.spanish ? "CartoCiudad · IGN" : "Photon"}});
                // At most eight results, taken in the order of the list and not ranked. "calle"
                // stops at the Guadalhorce address in Málaga, although later rows match too.
                if (list.size() == 8) break;
            }
            return FakeReply::json(list);
        });

    addSessionRoute("POST", "/routes/estimate",
                    [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                        // A missing body or a missing list becomes null, which the array test
                        // below turns into a 422.
                        const Json points = request.json ? request.json->value("points", Json()) : Json();
                        if (!points.is_array() || points.size() < 2) {
                            return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                        }
                        double km = 0;
                        // One leg for each pair of neighbouring points, so three points make two
                        // legs. Both ends are checked before the leg is computed, and one bad
                        // coordinate refuses the whole request.
                        for (std::size_t i = 1; i < points.size(); ++i) {
                            const Json& a = points[i - 1];
                            const Json& b = points[i];
                            if (!a.value("lat", Json()).is_number() || !a.value("lng", Json()).is_number() ||
                                !b.value("lat", Json()).is_number() || !b.value("lng", Json()).is_number()) {
                                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
                            }
                            // Legs are added up unrounded; the factor and the rounding are applied
                            // once to the sum. A single leg of 111.19 km gives 138.99 and is
                            // answered as 139.
                            km += greatCircleKm(a["lat"], a["lng"], b["lat"], b["lng"]);
                        }
                        // Roads are longer than the straight line; whole kilometres.
                        return FakeReply::json(Json{{"distance_km", std::llround(km * 1.25)}});
                    });

    addSessionRoute("GET", "/businesses", [this](const RecordedRequest& request, const RouteCaptures&, const QString&) {
        // Unlike the address search, the whole query is one phrase here: "frutas lev" finds Frutas
        // Levante, "levante frutas" does not.
        const QString query = folded(formValue(request, QStringLiteral("q")).trimmed());
        Json list = Json::array();
        for (const Json& business : savedBusinesses()) {
            // A business without the key counts as not archived.
            if (business.value("archived", false)) continue;
            const QString haystack =
                folded(QString::fromStdString(memberText(business, "name") + " " + memberText(business, "address") +
                                              " " + memberText(business, "tax_id")));
            // An empty query lists all businesses that are not archived. Otherwise the phrase may
            // lie in the name, the address or the tax id.
            if (query.isEmpty() || haystack.contains(query)) list.push_back(business);
        }
        return FakeReply::json(list);
    });

    addSessionRoute("POST", "/trips/plan",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        // The role is checked before the body, so a member outside traffic gets
                        // 403 whatever they send.
                        if (!isTraffic(me)) return forbidden();
                        const Json plan = request.json.value_or(Json());
                        if (const QString problem = planProblem(plan, true); !problem.isEmpty())
                            return refused(problem);
                        return FakeReply::json(withoutStops(store(plan, nullptr, me)));
                    });

    addSessionRoute("PATCH", "/trips/{id}/plan",
                    [=](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        // The order decides the answer when several things are wrong: 403 for the
                        // role, then 404 for the trip, then 422 for the plan.
                        if (!isTraffic(me)) return forbidden();
                        Json* trip = findTrip(captures.value(QStringLiteral("id")));
                        if (!trip) return FakeReply::error(404, QStringLiteral("Viaje no encontrado."));
                        const Json plan = request.json.value_or(Json());
                        if (const QString problem = planProblem(plan, true); !problem.isEmpty())
                            return refused(problem);
                        return FakeReply::json(withoutStops(store(plan, trip, me)));
                    });

    addSessionRoute(
        "POST", "/empty-trailers/{id}/dispatch",
        [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            if (!isTraffic(me)) return forbidden();
            Json plan = request.json.value_or(Json());
            // Only the JSON value true confirms the load; a missing key, 1 or the text "true" are
            // refused.
            if (!plan.is_object() || plan.value("cargo_loaded", Json()) != Json(true)) {
                return refused(QStringLiteral("Confirma que el remolque está cargado antes de asignar el viaje."));
            }
            // Here a driver is required, whereas a trip planned through the other routes may stay
            // unassigned.
            if (plan.value("assigned_member_id", Json()).is_null()) {
                return refused(QStringLiteral("Selecciona un conductor."));
            }
            if (const QString problem = planProblem(plan, false); !problem.isEmpty()) return refused(problem);
            plan.erase("cargo_loaded");
            return FakeReply::json(withoutStops(store(plan, nullptr, me)));
        });

    // Creates an offer when there is no existing one, otherwise edits it. The stored offer is not
    // touched until all checks have passed, so a refused edit leaves it as it was.
    const auto saveOffer = [=, this](const Json& body, Json* existing) -> FakeReply {
        if (!body.is_object()) return refused(QStringLiteral("Revisa los datos del formulario."));
        const Json price = body.value("price_cents", Json());
        // A whole number of cents, with 0 allowed: 12.5 and "1200" are refused.
        if (!price.is_number_integer() || price.get<std::int64_t>() < 0) {
            return refused(QStringLiteral("Introduce un precio válido."));
        }
        const Json distance = body.value("distance_km", Json());
        // The distance may be missing or null; when given it must be above 0.
        if (!distance.is_null() && (!distance.is_number() || distance.get<double>() <= 0)) {
            return refused(QStringLiteral("Introduce kilómetros mayores que cero."));
        }
        const Json version = body.value("expected_version", Json());
        // Guards against overwriting someone else's change. A new offer must be sent with version
        // 0 and is stored as 1; an edit must name the stored version, so of two edits that both
        // expect 1 the first stores 2 and the second gets 409.
        const std::int64_t current = existing ? existing->value("version", 0) : 0;
        if (!version.is_number_integer() || version.get<std::int64_t>() != current) {
            return FakeReply::error(409, QStringLiteral("La oferta ha cambiado. Vuelve a abrirla."));
        }
        const Json plan = body.value("plan", Json());
        if (const QString problem = planProblem(plan, false); !problem.isEmpty()) return refused(problem);
        Json offer = existing ? *existing : Json::object();
        if (!existing) offer["id"] = "a-" + std::to_string(data->nextOffer++);
        offer["version"] = current + 1;
        offer["price_cents"] = price;
        offer["distance_km"] = distance;
        offer["automatic_distance"] = body.value("automatic_distance", false);
        offer["publish_at"] = body.value("publish_at", Json());
        // Without a publishing time the offer is available at once; with one it is scheduled, and
        // the same time is stored as its schedule.
        offer["status"] = body.value("publish_at", Json()).is_null() ? "available" : "scheduled";
        offer["scheduled_at"] = body.value("publish_at", Json());
        Json plannedTrip = plan;
        // The list of removed stops is an instruction for the edit, not part of the trip, so it is
        // left out of the stored offer.
        plannedTrip.erase("removed_stop_ids");
        offer["trip"] = plannedTrip;
        autonomousTrips()[offer["id"].get<std::string>()] = offer;
        return FakeReply::json(offer);
    };

    addSessionRoute("POST", "/autonomous-trips",
                    [=](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        if (!isTraffic(me)) return forbidden();
                        return saveOffer(request.json.value_or(Json()), nullptr);
                    });

    addSessionRoute("PATCH", "/autonomous-trips/{id}",
                    [=, this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                        if (!isTraffic(me)) return forbidden();
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        if (!autonomousTrips().contains(id)) {
                            // An offer the board knows from elsewhere starts at its version.
                            const Json body = request.json.value_or(Json());
                            autonomousTrips()[id] = Json{{"id", id}, {"version", body.value("expected_version", 0)}};
                        }
                        // For an id not stored before, the entry just made carries the version the
                        // client expects, so the version check passes: expected 7 is accepted and
                        // saved as 8.
                        return saveOffer(request.json.value_or(Json()), &autonomousTrips()[id]);
                    });
}

}  // namespace korvelan::testing
