// The demo company's places, the one store of them that the tests and the
// development service read: about thirty in Madrid among the demo fleet's
// routes (warehouses and customers, parkings, a facility with its docks,
// waiting and exit areas, and two neighbours of it), read as the maps read
// them: within a box of the map's area, by a search text on name or address,
// all at once, or one by its id; a driver reads only the places sent to them.
// Traffic writes them: creates and edits places, archives and restores them,
// distributes them to drivers (once per distribution id) and uploads or
// removes their photos.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <map>
#include <set>
#include <vector>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// One row of the demo table below. Rows carry no id: demoPins numbers them by position, and later
// code picks places by index or by that id, so a new row belongs at the end of the table. One put
// in the middle would shift the zones, photos, names and the driver's received places onto other
// rows.
struct DemoPin {
    const char* title;
    const char* address;
    const char* kind;
    double lat;
    double lng;
    int visited;  // 1 true, 0 false, -1 not sent
};

// The places lie in the city, among the demo fleet's routes.
const DemoPin kDemoPins[] = {
    {"Almacén Central Villaverde", "Calle de la Resina 21, Madrid", "warehouse", 40.3475, -3.7120, 1},
    {"Muelle Mercamadrid", "Avenida de Madrid 1, Madrid", "warehouse", 40.3690, -3.6460, 1},
    {"Parking Camiones Vallecas", "Calle del Puerto de Canfranc 4, Madrid", "parking", 40.3810, -3.6215, 0},
    {"Logística Henares", "Calle de Gamonal 12, Madrid", "warehouse", 40.3850, -3.6320, 1},
    {"Frigoríficos del Sur", "Calle de San Dalmacio 8, Madrid", "warehouse", 40.3530, -3.6990, 0},
    {"Distribuciones Usera", "Calle de Marcelo Usera 104, Madrid", "warehouse", 40.3860, -3.7060, -1},
    {"Parking Legazpi", "Paseo de la Chopera 2, Madrid", "parking", 40.3920, -3.6950, 1},
    {"Cliente Arganzuela", "Paseo de las Acacias 45, Madrid", "warehouse", 40.4030, -3.7050, 0},
    {"Almacén Carabanchel", "Calle de Antonio López 230, Madrid", "warehouse", 40.3880, -3.7280, 1},
    {"Bebidas Latina", "Calle de Toledo 150, Madrid", "warehouse", 40.4020, -3.7150, 0},
    {"Parking Méndez Álvaro", "Calle de Méndez Álvaro 83, Madrid", "parking", 40.3960, -3.6760, -1},
    {"Textil Retiro", "Calle del Doctor Esquerdo 190, Madrid", "warehouse", 40.4040, -3.6710, 1},
    {"Supermercado Moratalaz", "Avenida de Moratalaz 141, Madrid", "warehouse", 40.4080, -3.6450, 0},
    {"Muelle Vicálvaro", "Calle de San Cipriano 33, Madrid", "warehouse", 40.3990, -3.6080, 1},
    {"Obras Salamanca", "Calle de Alcalá 200, Madrid", "warehouse", 40.4290, -3.6720, -1},
    {"Parking Ventas", "Calle de Alcalá 237, Madrid", "parking", 40.4310, -3.6630, 1},
    {"Papelera Chamartín", "Calle de Mauricio Legendre 16, Madrid", "warehouse", 40.4700, -3.6830, 0},
    {"Recambios Tetuán", "Calle de Bravo Murillo 300, Madrid", "warehouse", 40.4620, -3.6990, 1},
    {"Parking Fuencarral", "Calle de Isla de Java 33, Madrid", "parking", 40.4930, -3.6950, 0},
    {"Imprenta Chamberí", "Calle de Santa Engracia 120, Madrid", "warehouse", 40.4420, -3.7000, 1},
    {"Clínica Moncloa", "Avenida de la Moncloa 4, Madrid", "warehouse", 40.4380, -3.7170, 0},
    {"Almacén Aravaca", "Calle de Osa Mayor 40, Madrid", "warehouse", 40.4590, -3.7820, 1},
    {"Hostelería Argüelles", "Calle de la Princesa 70, Madrid", "warehouse", 40.4320, -3.7160, -1},
    {"Farmacia Latina", "Avenida de los Poblados 90, Madrid", "warehouse", 40.3780, -3.7530, 0},
    {"Parking Aluche", "Calle de Illescas 120, Madrid", "parking", 40.3850, -3.7630, 1},
    {"Mudanzas Hortaleza", "Calle de Silvano 80, Madrid", "warehouse", 40.4710, -3.6470, 1},
    {"Parking Barajas", "Avenida de Logroño 30, Madrid", "parking", 40.4690, -3.6120, 0},
    {"Ferretería Ciudad Lineal", "Calle de Arturo Soria 150, Madrid", "warehouse", 40.4480, -3.6490, 0},
    {"Almacén San Blas", "Calle de Alcalá 500, Madrid", "warehouse", 40.4300, -3.6160, 1},
};

// A place the dispatchers may change in every way, without zone or photo.
Json writablePin(const std::string& id, const char* kind) {
    // Gives the shape shared by the table's places, the two neighbours and newly created places;
    // callers overwrite the blanks. The role, facility and zone keys are present as null rather
    // than left out. There is no visited, photo_version or alternate_names key until a caller adds
    // one.
    return {{"id", id},
            {"title", ""},
            {"address", ""},
            {"lat", 0.0},
            {"lng", 0.0},
            {"notes", ""},
            {"kind", kind},
            {"automation_role", nullptr},
            {"facility_pin_id", nullptr},
            {"zone", nullptr},
            {"has_photo", false},
            {"can_edit", true},
            {"can_edit_details", true},
            {"can_automate", true}};
}

// Builds the starting array in a fixed order: the table rows first, so that row n sits at index n
// - 1 with id "pin-n", then the facility's areas and the neighbours. The extra places come last
// because the indices used here and in addPhotosAndNames count table rows.
Json demoPins() {
    Json pins = Json::array();
    int number = 1;
    for (const DemoPin& demo : kDemoPins) {
        Json pin = writablePin("pin-" + std::to_string(number++), demo.kind);
        pin["title"] = demo.title;
        pin["address"] = demo.address;
        pin["lat"] = demo.lat;
        pin["lng"] = demo.lng;
        // A row with -1 leaves the key out, so readers meet three cases: true, false and missing.
        // Distribuciones Usera, pin-6, is one without it.
        if (demo.visited >= 0) pin["visited"] = demo.visited == 1;
        pins.push_back(pin);
    }
    // Three parkings have their yard drawn as a zone around the pin.
    for (const int parking : {2, 6, 15}) {
        // These are array positions, not id numbers: 2, 6 and 15 are pin-3, pin-7 and pin-16.
        Json& pin = pins[std::size_t(parking)];
        // Corners are pairs with the latitude first, and the first corner is not repeated at the
        // end. For pin-3 at 40.3810, -3.6215 the first corner becomes 40.3817, -3.6226.
        const double lat = pin["lat"].get<double>();
        const double lng = pin["lng"].get<double>();
        pin["zone"] =
            Json::array({Json::array({lat + 0.0007, lng - 0.0011}), Json::array({lat + 0.0008, lng + 0.0009}),
                         Json::array({lat - 0.0006, lng + 0.0012}), Json::array({lat - 0.0008, lng - 0.0010})});
    }
    // The central warehouse is a facility with a zone and two areas of its own.
    Json& facility = pins[0];
    facility["automation_role"] = "facility";
    facility["zone"] = Json::array({Json::array({40.3490, -3.7140}), Json::array({40.3490, -3.7100}),
                                    Json::array({40.3460, -3.7100}), Json::array({40.3460, -3.7140})});
    // A copy, taken before the push_back calls below: growing the array may move its elements,
    // after which the facility reference must no longer be used.
    const Json facilityId = facility["id"];
    // The three areas point to their facility through facility_pin_id and are written out by hand
    // instead of through writablePin. They therefore have no has_photo, can_edit, can_edit_details
    // or can_automate key, and code that reads those must cope with a missing one. This zone has
    // three corners, the other areas' zones have four.
    pins.push_back({{"id", "pin-dock-1"},
                    {"title", "Almacén Central Villaverde · Zona de carga"},
                    {"address", "Calle de la Resina 21, Madrid"},
                    {"lat", 40.3478},
                    {"lng", -3.7112},
                    {"kind", "warehouse"},
                    {"notes", "Muelles 1 a 6"},
                    {"automation_role", "dock"},
                    {"facility_pin_id", facilityId},
                    {"zone", Json::array({Json::array({40.3482, -3.7117}), Json::array({40.3482, -3.7107}),
                                          Json::array({40.3474, -3.7107})})}});
    pins.push_back({{"id", "pin-wait-1"},
                    {"title", "Almacén Central Villaverde · Espera"},
                    {"address", "Calle de la Resina 21, Madrid"},
                    {"lat", 40.3465},
                    {"lng", -3.7135},
                    {"kind", "warehouse"},
                    {"automation_role", "waiting"},
                    {"facility_pin_id", facilityId},
                    {"zone", Json::array({Json::array({40.3468, -3.7139}), Json::array({40.3468, -3.7130}),
                                          Json::array({40.3462, -3.7130}), Json::array({40.3462, -3.7139})})}});
    pins.push_back({{"id", "pin-exit-1"},
                    {"title", "Almacén Central Villaverde · Salida"},
                    {"address", "Calle de la Resina 21, Madrid"},
                    {"lat", 40.3462},
                    {"lng", -3.7104},
                    {"kind", "warehouse"},
                    {"automation_role", "exit"},
                    {"facility_pin_id", facilityId},
                    {"zone", Json::array({Json::array({40.3465, -3.7107}), Json::array({40.3465, -3.7101}),
                                          Json::array({40.3459, -3.7101}), Json::array({40.3459, -3.7107})})}});
    // Two neighbours of the facility with a yard drawn, on its parallel: one
    // 1,999 m east of it, one 2,000 m west.
    const auto neighbour = [](const char* id, const char* title, double lng) {
        // The distances run from pin to pin along the shared latitude. One degree of longitude
        // there is about 84,959 m on the WGS 84 ellipsoid, so 0.023529 degrees east gives 1,999.0
        // m and 0.023541 degrees west gives 2,000.0 m. A sphere of 6,371 km radius would give
        // about 1,994 and 1,995 m, so the latitude and longitudes must change together and be
        // measured on the ellipsoid.
        Json pin = writablePin(id, "warehouse");
        pin["title"] = title;
        pin["address"] = "Calle de la Resina, Madrid";
        pin["lat"] = 40.3475;
        pin["lng"] = lng;
        // The yard reaches 0.0006 degrees, about 51 m, to either side of the pin, so its near edge
        // is closer to the facility than the distance named above.
        pin["zone"] = Json::array({Json::array({40.3480, lng - 0.0006}), Json::array({40.3480, lng + 0.0006}),
                                   Json::array({40.3470, lng + 0.0006}), Json::array({40.3470, lng - 0.0006})});
        return pin;
    };
    pins.push_back(neighbour("pin-near-1999", "Frutas Villaverde", -3.688471));
    pins.push_back(neighbour("pin-near-2000", "Cartonajes Resina", -3.735541));
    return pins;
}

// Eight places have a photo (a small JPEG drawn here, its thumbnail smaller
// still) and three carry other names and notes, as the maps and the place
// sheet show them.
const int kPinsWithPhoto[] = {1, 2, 3, 6, 9, 11, 13, 15};

// Works by array position on the result of demoPins, so it must run before anything reorders the
// array. Index 1 is pin-2, index 15 is pin-16.
void addPhotosAndNames(Json& pins) {
    for (const int index : kPinsWithPhoto) {
        pins[std::size_t(index)]["has_photo"] = true;
        // Uploading counts on from this number, so the first upload to one of these places makes
        // it version 2.
        pins[std::size_t(index)]["photo_version"] = 1;
    }
    pins[1]["alternate_names"] = Json::array({"Mercamadrid Nave 4", "MERCAMADRID S.A."});
    pins[1]["notes"] = "Entrada por la puerta 3; muelles 40 a 52.";
    pins[3]["alternate_names"] = Json::array({"Henares Log. Vallecas", "Logística Henares SL"});
    pins[3]["notes"] = "Cita previa para descargar después de las 14:00.";
    pins[8]["alternate_names"] = Json::array({"Nave Antonio López"});
    pins[8]["notes"] = "Altura máxima 4,2 m en el patio.";
    // A customer's site whose data the dispatchers keep but whose zone and
    // place belong to the customer.
    pins[4]["can_edit"] = false;
    // The same value writablePin has already set, written out to show the pair: the place is fixed
    // while its details stay editable.
    pins[4]["can_edit_details"] = true;
}

// The places traffic has written and sent: archived ones, the distributions
// by their id, and the places each member received.
struct PinStore {
    // Places are appended here and not taken out again; archiving only notes the id in the set
    // below. A pointer or reference into the array holds only until the next push_back.
    Json pins;
    // Ids only. The place itself stays in pins with its data, so a restore needs nothing but
    // removing the id.
    std::set<std::string> archived;
    // Entries are added once and not overwritten: the first recipient stored under a client_id
    // stays.
    std::map<std::string, std::string> distributions;  // client_id → recipient
    // Place ids by member id, in the order they were sent and without duplicates. Archived places
    // keep their entry and are filtered out when the list is read.
    std::map<std::string, std::vector<std::string>> received;
    // The photos uploaded, as sent; the demo's own are drawn.
    std::map<std::string, QByteArray> photos;
    // Goes up only when a place is really created, and numbers are not used again.
    int nextId = 1;
};

// An uploaded photo as the service hands it out: its thumbnail a smaller copy
// when the bytes are an image, else the bytes as they came.
QByteArray uploadedPinPhoto(const QByteArray& bytes, bool thumbnail) {
    // The full photo goes out byte for byte; only a thumbnail is ever decoded.
    if (!thumbnail) return bytes;
    const QImage image = QImage::fromData(bytes);
    // An image already 256 pixels wide or narrower is not enlarged or encoded again. A wider one
    // keeps its proportions: 4000 by 3000 becomes 256 by 192.
    if (image.isNull() || image.width() <= 256) return bytes;
    QByteArray smaller;
    QBuffer buffer(&smaller);
    buffer.open(QIODevice::WriteOnly);
    image.scaledToWidth(256, Qt::SmoothTransformation).save(&buffer, "JPEG", 80);
    return smaller;
}

// Walks the array from the start and finds archived places too, so callers that must hide those
// check the archived set themselves. The pointer leads into store.pins: use it within the request
// and before any push_back. An unknown id gives nullptr, which the routes turn into a 404 or skip.
Json* findPin(PinStore& store, const std::string& id) {
    for (Json& pin : store.pins) {
        if (pin["id"] == id) return &pin;
    }
    return nullptr;
}

// The keys of a place body the service takes.
const char* const kPinBodyKeys[] = {"kind", "title", "address", "automation_role", "facility_pin_id", "notes",
                                    "lat",  "lng",   "zone",    "alternate_names"};

// Copies only the listed keys that the body contains. A missing key keeps its old value, while a
// key sent as null overwrites it with null. Keys off the list, such as id, visited, has_photo or
// can_edit, are ignored, so a body with title and has_photo changes the title alone. A body that
// is not an object writes nothing.
void writePinBody(Json& pin, const Json& body) {
    for (const char* key : kPinBodyKeys) {
        if (body.contains(key)) pin[key] = body[key];
    }
}

// Draws the photo anew on each call from the id alone, so nothing has to be stored. Both sizes are
// 4:3 and the darker block scales with them: 480 by 240 at 80, 160 in the full photo, 192 by 96 at
// 32, 64 in the thumbnail.
QByteArray demoPinPhoto(const std::string& pinId, bool thumbnail) {
    const QSize size = thumbnail ? QSize(256, 192) : QSize(640, 480);
    QImage image(size, QImage::Format_RGB32);
    // Each place its own colour, so that a photo shown for the wrong place shows.
    const int hue = int(qHash(QString::fromStdString(pinId)) % 360);
    image.fill(QColor::fromHsv(hue, 90, 230));
    QPainter painter(&image);
    painter.fillRect(QRect(size.width() / 8, size.height() / 3, size.width() * 3 / 4, size.height() / 2),
                     QColor::fromHsv(hue, 200, 140));
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

// A missing value and one that is not a number both give nullopt, so a box limit such as
// min_lat=abc counts as no limit instead of failing the request.
std::optional<double> number(const RecordedRequest& request, const char* key) {
    const std::optional<QString> value = request.queryValue(QString::fromLatin1(key));
    if (!value) return std::nullopt;
    bool ok = false;
    const double parsed = value->toDouble(&ok);
    return ok ? std::optional<double>(parsed) : std::nullopt;
}

}  // namespace

void FakeKorvelanService::installPinRoutes() {
    // The handlers below each hold a copy of this pointer. They therefore see one another's
    // changes, and the store lives as long as the last of them, well past the end of this method.
    // Installing the routes again starts from fresh demo data.
    auto store = std::make_shared<PinStore>();
    store->pins = demoPins();
    addPhotosAndNames(store->pins);
    // The first demo driver has received a warehouse and two parkings.
    store->received["m-drv1"] = {"pin-2", "pin-7", "pin-16"};
    addSessionRoute(
        "GET", "/pins", [this, store](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
            Json found = Json::array();
            // A driver reads the places traffic sent them, in the order received.
            if (stringMember(member(memberId), "role") == "driver") {
                // The box and the search text are not applied to a driver, since this branch
                // answers before they are read. A driver who was sent nothing gets an empty array.
                for (const std::string& id : store->received[memberId.toStdString()]) {
                    const Json* pin = findPin(*store, id);
                    // The id stays in the received list while its place is archived, so after a
                    // restore the place shows up again at its old position.
                    if (pin && !store->archived.count(id)) found.push_back(*pin);
                }
                return FakeReply::json(found);
            }
            // Each limit is optional and works on its own; with none given, the whole unarchived
            // store passes.
            const auto minLat = number(request, "min_lat");
            const auto maxLat = number(request, "max_lat");
            const auto minLng = number(request, "min_lng");
            const auto maxLng = number(request, "max_lng");
            const std::optional<QString> search = request.queryValue(QStringLiteral("search"));
            for (const Json& pin : store->pins) {
                const std::string id = pin["id"].get<std::string>();
                if (store->archived.count(id)) continue;
                const double lat = pin["lat"].get<double>();
                const double lng = pin["lng"].get<double>();
                // Limits are inclusive, so a place exactly on the edge is found. With
                // min_lat=40.40 and max_lat=40.41 the demo data leaves four places at 40.4020 to
                // 40.4080; adding min_lng=-3.68 leaves Textil Retiro and Supermercado Moratalaz.
                if ((minLat && lat < *minLat) || (maxLat && lat > *maxLat) || (minLng && lng < *minLng) ||
                    (maxLng && lng > *maxLng)) {
                    continue;
                }
                if (search) {
                    // The fleet search finds a place by its name or its address.
                    const QString text = search->trimmed();
                    // The text must appear in the title or the address, on top of the box test
                    // above. Case is ignored but accents count: "villaverde" finds the central
                    // warehouse, its three areas and Frutas Villaverde, while "almacen" does not
                    // find "Almacén". A blank search matches everything.
                    const QString title = QString::fromStdString(pin["title"].get<std::string>());
                    const QString address = QString::fromStdString(pin["address"].get<std::string>());
                    if (!title.contains(text, Qt::CaseInsensitive) && !address.contains(text, Qt::CaseInsensitive))
                        continue;
                }
                found.push_back(pin);
            }
            return FakeReply::json(found);
        });
    addSessionRoute("GET", "/pins/{id}",
                    [store](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        // Archived places are still answered here; only the list leaves them out.
                        const Json* pin = findPin(*store, captures.value(QStringLiteral("id")).toStdString());
                        if (!pin) return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
                        return FakeReply::json(*pin);
                    });
    addSessionRoute("POST", "/pins", [store](const RecordedRequest& request, const RouteCaptures&, const QString&) {
        // A request without JSON becomes an empty object, so it ends in the 422 below instead of
        // reading an absent value.
        const Json body = request.json.value_or(Json::object());
        // The order matters: body is const, and reading a missing key of a const object with [] is
        // not allowed, so contains has to come first.
        const bool located = body.is_object() && body.contains("lat") && body["lat"].is_number() &&
                             body.contains("lng") && body["lng"].is_number();
        if (trimmed(stringMember(body, "title")).size() < 2 || !located) {
            return refusal(422, "Revisa los datos de la ubicación.");
        }
        // The number is taken after the checks, so a refused request uses none. The "pin-new-"
        // prefix keeps these ids apart from the demo ones. The warehouse kind is only a default
        // that the body may replace.
        Json pin = writablePin("pin-new-" + std::to_string(store->nextId++), "warehouse");
        pin["visited"] = false;
        // Runs after the defaults so that the sent values win. The id and visited set above are
        // not among the body keys and stay as they are.
        writePinBody(pin, body);
        store->pins.push_back(pin);
        return FakeReply::json(pin);
    });
    addSessionRoute("PATCH", "/pins/{id}",
                    [store](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        Json* pin = findPin(*store, captures.value(QStringLiteral("id")).toStdString());
                        if (!pin) return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
                        // A partial edit: only the keys sent change, and a request without JSON
                        // returns the place unchanged.
                        writePinBody(*pin, request.json.value_or(Json::object()));
                        return FakeReply::json(*pin);
                    });
    // Makes the handler for both routes below; the flag, copied into the handler, chooses between
    // them. Archiving an archived place or restoring one that is not archived changes nothing and
    // still succeeds.
    auto setArchived = [store](bool archived) {
        return [store, archived](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
            const std::string id = captures.value(QStringLiteral("id")).toStdString();
            if (!findPin(*store, id)) return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
            if (archived) store->archived.insert(id);
            else store->archived.erase(id);
            return FakeReply::json(Json::object());
        };
    };
    addSessionRoute("POST", "/pins/{id}/archive", setArchived(true));
    addSessionRoute("POST", "/pins/{id}/restore", setArchived(false));
    addSessionRoute("POST", "/pins/{id}/distribute",
                    [store](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        if (!findPin(*store, id))
                            return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
                        const Json body = request.json.value_or(Json::object());
                        const std::string recipient = memberText(body, "recipient_id");
                        const std::string clientId = stringMember(body, "client_id");
                        // The client_id must be "pin_" followed by 32 more characters, 36 in all.
                        // rfind with position 0 looks only at the very start, so this is a prefix
                        // test.
                        if (recipient.empty() || clientId.size() != 36 || clientId.rfind("pin_", 0) != 0) {
                            return refusal(422, "Revisa los datos del formulario.");
                        }
                        // A resend of the same distribution changes nothing.
                        if (store->distributions.emplace(clientId, recipient).second) {
                            // Reached only for a client_id not seen before. A repeated one is
                            // answered with success too, but even a different recipient or place
                            // sent with it is ignored.
                            std::vector<std::string>& received = store->received[recipient];
                            // A place sent again under a new client_id is not listed twice and
                            // keeps its position: m-drv1 still has three places after another
                            // distribution of pin-2.
                            if (std::find(received.begin(), received.end(), id) == received.end()) {
                                received.push_back(id);
                            }
                        }
                        return FakeReply::json(Json::object());
                    });
    addSessionRoute("POST", "/pins/{id}/photo",
                    [store](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        Json* pin = findPin(*store, captures.value(QStringLiteral("id")).toStdString());
                        if (!pin) return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
                        const MultipartPart* file = request.part("file");
                        // The limit is 10,485,760 bytes, and a file of exactly that size passes.
                        // The bytes are not decoded here, which is why uploadedPinPhoto has to
                        // handle data that is no image.
                        if (!file || file->body.isEmpty() || file->body.size() > 10 * 1024 * 1024) {
                            return refusal(422, "Elige una foto JPG, PNG o WebP de hasta 10 MB.");
                        }
                        // Replaces an earlier upload and, for a demo place, takes the place of the
                        // drawn photo.
                        store->photos[captures.value(QStringLiteral("id")).toStdString()] = file->body;
                        (*pin)["has_photo"] = true;
                        // Reading a missing key with [] adds it as null, which counts as 0 in the
                        // next step. A new place, or one whose photo was removed, thus gets
                        // version 1, and a demo photo goes from 1 to 2.
                        const Json& version = (*pin)["photo_version"];
                        (*pin)["photo_version"] = (version.is_number_integer() ? version.get<int>() : 0) + 1;
                        return FakeReply::json(Json::object());
                    });
    addSessionRoute("POST", "/pins/{id}/photo/remove",
                    [store](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        Json* pin = findPin(*store, captures.value(QStringLiteral("id")).toStdString());
                        if (!pin) return FakeReply::error(404, QStringLiteral("Ubicación no encontrada."));
                        // Does nothing for a drawn photo, which was never stored; clearing
                        // has_photo in the next step is what stops it from being served. Removing
                        // a photo that does not exist succeeds as well.
                        store->photos.erase(captures.value(QStringLiteral("id")).toStdString());
                        (*pin)["has_photo"] = false;
                        // The version goes with the photo, so the next upload starts from 1.
                        pin->erase("photo_version");
                        return FakeReply::json(Json::object());
                    });
    addSessionRoute("GET", "/pins/{id}/photo",
                    [store](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        const std::string pinId = captures.value(QStringLiteral("id")).toStdString();
                        const Json* pin = findPin(*store, pinId);
                        // The flag decides, not the photos map, because a drawn photo has no entry
                        // there. The default covers the facility's areas, which start without the
                        // key. An unknown place and one without a photo get the same 404.
                        if (pin && pin->value("has_photo", false) == true) {
                            // Only the exact text "true" asks for the thumbnail; a missing or
                            // different value gives the full photo.
                            const bool thumbnail =
                                request.queryValue(QStringLiteral("thumbnail")) == QStringLiteral("true");
                            const auto uploaded = store->photos.find(pinId);
                            // An upload is preferred over the drawn picture, which serves the demo
                            // places that nobody has uploaded to.
                            if (uploaded != store->photos.end()) {
                                return FakeReply::raw(200, uploadedPinPhoto(uploaded->second, thumbnail), "image/jpeg");
                            }
                            return FakeReply::raw(200, demoPinPhoto(pinId, thumbnail), "image/jpeg");
                        }
                        return FakeReply::error(404, QStringLiteral("Foto no encontrada."));
                    });
}

}  // namespace korvelan::testing
