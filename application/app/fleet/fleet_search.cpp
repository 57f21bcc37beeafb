// The fleet search of the fleet state: trucks and the visible company places
// are matched on the device at every keystroke; only a text of three or more
// characters without a local match asks the service, 600 ms after the last
// keystroke, for company places first and addresses after.
#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/fleet/fleet_state.h"
#include "application/i18n/tr.h"
#include "application/records/fleet_vehicle.h"
#include "platform/async/launch.h"

namespace korvelan::fleet {

namespace {

// A missing text counts as empty, and the joining space lets a query run across both fields: plate
// "1234 ABC" and driver "Ana" give "1234 abc ana", which contains "abc ana".
QString lowerText(const Json& record, const char* first, const char* second) {
    const QString a = QString::fromStdString(records::readOptionalText(record, first).value_or(""));
    const QString b = QString::fromStdString(records::readOptionalText(record, second).value_or(""));
    return (a + QLatin1Char(' ') + b).toLower();
}

}  // namespace

bool FleetState::searchPending() const { return _searchTimer && _searchTimer->isActive(); }

// Each call starts the search over, so what an earlier text left behind is cleared before anything
// is matched. The first local match moves the camera and ends the call, trucks before places.
void FleetState::searchFleet(const QString& text) {
    if (_disposed) return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) retainFleetCamera();
    _searchTimer.reset();
    // An answer to an earlier text may still be on its way; with the number raised, remoteSearch
    // can tell that its own is out of date.
    const qint64 generation = ++_searchGeneration;
    _searchText = text;
    _searchResults = Json::array();
    _searchMessage.reset();
    _searchBusy = false;
    _searchPoint.reset();
    // Shows the cleared state now, since the paths below may return without another rebuild here.
    rebuild();
    if (trimmed.isEmpty()) return;
    const QString query = trimmed.toLower();

    for (const Json& row : *_fleetRows) {
        if (!row.is_object() || !lowerText(row, "plate", "driver_name").contains(query)) continue;
        // A matching truck without a last position is passed over, so a later row can still match.
        const Json* last = records::readObject(row, "last_position");
        if (!last) continue;
        if (const std::optional<LatLng> point = pointOf(last)) moveCamera(*point, kTruckZoom);
        return;
    }
    const Json pins = this->pins();
    for (const Json& pin : pins) {
        if (!pin.is_object() || !lowerText(pin, "title", "address").contains(query)) continue;
        if (const std::optional<LatLng> point = pointOf(&pin)) moveCamera(*point, kPlaceZoom);
        return;
    }
    // The trimmed length counts: " ab " is two characters and stays on the device.
    if (trimmed.size() < kRemoteSearchMinLength) return;
    // The state may be gone when the timer fires, so the callback holds a guarded pointer.
    QPointer<FleetState> self(this);
    _searchTimer = _timers.singleShot(kSearchDelay, [self, generation, trimmed] {
        if (self) launch(self->remoteSearch(generation, trimmed));
    });
}

// The text is taken by value because it is needed again after the first await. The generation is
// checked after each await, before any field is written.
QCoro::Task<> FleetState::remoteSearch(qint64 generation, QString text) {
    if (!_api || _disposed || !_host.shown()) co_return;
    _searchBusy = true;
    rebuild();
    try {
        QCoro::Task<Json> readingPins = _scope(_api->getList(QStringLiteral("/pins?search=") + queryComponent(text)));
        const Json pins = co_await std::move(readingPins);
        if (!current(generation)) co_return;
        Json results = Json::array();
        if (!pins.empty()) {
            for (const Json& pin : pins) {
                // Ends in the failure message below, unlike an address that is not an object,
                // which is merely left out.
                if (!pin.is_object()) throw std::runtime_error("place is not an object");
                Json result = pin;
                // The place's title goes into its address: "Nave 2" at "Calle Mayor 5" becomes
                // "Nave 2 · Calle Mayor 5".
                result["address"] = records::readOptionalText(pin, "title").value_or("") + " · " +
                                    records::readOptionalText(pin, "address").value_or("");
                results.push_back(std::move(result));
            }
        } else {
            QCoro::Task<Json> readingAddresses =
                _scope(_api->getList(QStringLiteral("/addresses/search?q=") + queryComponent(text)));
            results = co_await std::move(readingAddresses);
        }
        if (current(generation)) {
            // Only results with a numeric lat and lng are kept; if none remains, the message is
            // the same as for an empty answer.
            Json usable = Json::array();
            for (const Json& result : results) {
                if (!result.is_object()) continue;
                const auto lat = result.find("lat");
                const auto lng = result.find("lng");
                if (lat != result.end() && lng != result.end() && lat->is_number() && lng->is_number())
                    usable.push_back(result);
            }
            _searchResults = std::move(usable);
            if (_searchResults.empty())
                _searchMessage = korvelan::tr("Sin resultados. Prueba calle, número y localidad.");
            rebuild();
        }
    } catch (const ScopeEnded&) {
        co_return;
    } catch (const std::exception&) {
        if (current(generation)) {
            _searchMessage =
                korvelan::tr("No se pudieron buscar direcciones. Reintentar con calle, número y localidad.");
            rebuild();
        }
    }
    // An outdated search must not clear the busy flag of the newer one.
    if (current(generation)) {
        _searchBusy = false;
        rebuild();
    }
}

void FleetState::chooseSearchResult(const Json& result) {
    // The point is taken before the list is cleared, as the result passed in may be an element of
    // that list. Without a point the list stays as it is.
    const std::optional<LatLng> point = pointOf(&result);
    if (!point) return;
    _searchPoint = point;
    _searchResults = Json::array();
    _searchMessage.reset();
    moveCamera(*point, kResultZoom);
    rebuild();
}

}  // namespace korvelan::fleet
