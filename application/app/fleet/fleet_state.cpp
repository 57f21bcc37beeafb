/*
 * Keeps what the fleet map page shows: truck rows, the vehicle catalog, the selection with its
 * stops, the companies' pins and the camera. Reads run as coroutines in a scope, and their results
 * replace the held data only when they differ, after which rebuild() tells the host and emits
 * changed(). Live positions are merged into the rows with _liveFleet, both after a full read and
 * between reads. Because every wait may outlast the page or the selection, the code tests the host
 * and the selection again once a reply is in. The automatic camera moves stop for good once the
 * user has taken hold of the map.
 */
#include "application/app/fleet/fleet_state.h"

#include "application/app/places/place_record.h"

#include <QDateTime>
#include <QTimeZone>
#include <QTimer>
#include <exception>
#include <limits>
#include <utility>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/components/same_ui_data.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/fleet_vehicle.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"

namespace korvelan::fleet {

namespace fleet = records::fleet;

namespace {

// A failure's text form, in the UI language; the generic text when the
// service gave no message.
QString failureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

// The row's road position as a point, when it has a valid one.
std::optional<LatLng> roadPoint(const Json& row) {
    if (!row.is_object()) return std::nullopt;
    const std::optional<records::TimedCoordinate> road = records::motion::roadPosition(fleet::motion(row));
    if (!road) return std::nullopt;
    return LatLng{road->position.lat, road->position.lng};
}

bool hasRoadObject(const Json& row) { return row.is_object() && records::motion::hasRoadPosition(fleet::motion(row)); }

QString shiftText(const Json& row) { return QString::fromStdString(fleet::shiftId(row)); }

}  // namespace

std::optional<LatLng> pointOf(const Json* object) {
    if (!object) return std::nullopt;
    const std::optional<records::Coordinate> c = records::coordinate(*object);
    if (!c) return std::nullopt;
    return LatLng{c->lat, c->lng};
}

FleetState::FleetState(KorvelanApi* api, FleetHost host, DispatcherMapView startView, DeviceLocation& location,
                       Clock& clock, TimerSource& timers, QObject* parent)
    : QObject(parent),
      _api(api),
      _host(std::move(host)),
      _clock(clock),
      _timers(timers),
      _cameraCenter(startView.center),
      _cameraZoom(startView.zoom),
      _mapStart(std::make_unique<DispatcherMapStart>(startView, location, clock, timers)),
      _controller(new MapController(this)) {
    if (_api) {
        // The shell's failures of this feed are silent: the last places stay.
        _pinFeed = std::make_unique<ViewportPins>(
            *_api, [this] { return pinsWanted(); }, [this](const Json& pins) { acceptPins(pins); },
            ViewportPins::ErrorHandler{}, timers);
    }
}

FleetState::~FleetState() { dispose(); }

// Also called by the destructor, so a second call must do nothing. Claiming the start makes a
// position fix that is still on its way end without moving the camera.
void FleetState::dispose() {
    if (_disposed) return;
    _disposed = true;
    _mapStart->claim();
    _searchTimer.reset();
    if (_pinFeed) _pinFeed->dispose();
    _pinPhotos.clear();
}

bool FleetState::pinsWanted() const {
    // A host test that was not supplied counts as passed.
    auto holds = [](const std::function<bool()>& test) { return !test || test(); };
    return !_disposed && _mapReady && holds(_host.shown) && holds(_host.foreground) && holds(_host.home) &&
           holds(_host.onTop);
}

void FleetState::acceptPins(const Json& pins) {
    if (_disposed || !pins.is_array()) return;
    // An unchanged list is normally dropped, but after a failed photo it goes through once, so
    // that the photos are looked at again.
    if (!_pinPhotoRetry && sameUiData(pins, _pins)) return;
    _pinPhotoRetry = false;
    _pinPhotos.accept(pins);
    _pins = pins;
    // Only drawn places need the screen again; the search reads the list
    // when it runs.
    if (_showCompanies) rebuild();
}

void FleetState::placeSaved(const Json& place) {
    if (_disposed || !place.is_object()) return;
    if (_pinFeed) _pinFeed->invalidate();
    _searchPoint.reset();
    const std::string id = places::pin::id(place);
    // The saved place goes first and its older entry is left out: with ids 4, 7, 9, saving 7 gives
    // 7, 4, 9. A place without an id replaces nothing and is simply added in front.
    Json pins = Json::array({place});
    for (const Json& entry : _pins) {
        // Entries that are not records stay.
        if (entry.is_object() && !id.empty() && places::pin::id(entry) == id) continue;
        pins.push_back(entry);
    }
    _pins = std::move(pins);
    if (!id.empty()) _pinPhotos.forget(id);
    rebuild();
}

// Answers at once with the thumbnail or with nothing. A missing one starts a read whose end causes
// a rebuild, and the marker drawn then asks here again.
std::optional<QImage> FleetState::pinPhoto(const Json& place) {
    const std::string id = places::pin::id(place);
    if (id.empty()) return std::nullopt;
    if (std::optional<QImage> image = _pinPhotos.thumbnail(id)) return image;
    // A read already running or queued ends in a rebuild of its own.
    if (!_api || _disposed || _pinPhotos.holds(id)) return std::nullopt;
    SharedTask<QByteArray> photo =
        _pinPhotos.get(id, places::pinThumbnailLoader(*_api, id), [this] { pinPhotoFailed(); });
    launch(awaitPinPhoto(std::move(photo)));
    return std::nullopt;
}

// Swallows the failure of a photo read, so that awaitPinPhoto goes on to its rebuild after a
// failure as well as a success.
QCoro::Task<> FleetState::pinPhotoSettled(SharedTask<QByteArray> photo) {
    try {
        co_await photo;
    } catch (const std::exception&) {
        // The marker keeps its fallback; the retry flag asks again later.
    }
}

QCoro::Task<> FleetState::awaitPinPhoto(SharedTask<QByteArray> photo) {
    QCoro::Task<> waiting = _scope(pinPhotoSettled(std::move(photo)));
    co_await std::move(waiting);
    if (_disposed || _pinPhotoRebuildQueued) co_return;
    // Photos that arrive together are drawn in one rebuild.
    _pinPhotoRebuildQueued = true;
    // The zero delay lets the current event finish first. If three photos settle together, the
    // first sets the flag and queues the rebuild, and the other two return above. With this object
    // as context, the timer is dropped if the state is destroyed.
    QTimer::singleShot(0, this, [this] {
        _pinPhotoRebuildQueued = false;
        if (_showCompanies) rebuild();
    });
}

void FleetState::showPlace(LatLng point) {
    if (_disposed) return;
    // Held before the move, so that neither a late position fix nor the first framing of the fleet
    // takes the camera away from the place.
    retainFleetCamera();
    moveCamera(point, kPlaceZoom);
}

void FleetState::rebuild() {
    if (_disposed) return;
    if (_host.rebuild) _host.rebuild();
    emit changed();
}

ServiceTime FleetState::serviceNow() const {
    // The live window lies around the current time itself, never around what
    // a truck's clock or a late feed says: one wrong clock must not stop the
    // fleet's merges, and a lagging feed must not bring old positions in.
    return std::chrono::time_point_cast<std::chrono::microseconds>(_clock.now());
}

// --- Fleet rows ------------------------------------------------------------------

bool FleetState::acceptFleetRows(Json&& rows) {
    if (_disposed || rows == *_fleetRows || sameUiData(rows, *_fleetRows)) return false;
    // These rows belong to the state, and _ownRows pointing at the same object as _fleetRows is
    // what lets updateLiveFleet write into them directly.
    _ownRows = std::make_shared<Json>(std::move(rows));
    _fleetRows = _ownRows;
    _trails.build(_fleetRows);
    rebuild();
    return true;
}

bool FleetState::acceptFleetRead(std::shared_ptr<const Json> read) {
    // A 304 hands over the very read shown: settled without a look at a row.
    if (_disposed || !read || read == _fleetRows) return false;
    if (*read == *_fleetRows || sameUiData(*read, *_fleetRows)) return false;
    // The read is shared with its source, so the state gives up its claim to own the rows;
    // otherwise a live merge would write into data that others hold.
    _ownRows.reset();
    _fleetRows = std::move(read);
    _trails.build(_fleetRows);
    rebuild();
    return true;
}

QCoro::Task<> FleetState::refreshFleet() {
    if (_disposed || !_api) co_return;
    // Forced, so an explicit refresh reads the catalog even within kCatalogSpacing. A failed read
    // of the vehicles is not caught here and reaches whoever awaits this task.
    launch(updateFleetCatalog(true));
    QCoro::Task<KorvelanApi::SharedJson> reading = _scope(_api->getSharedList(QStringLiteral("/fleet/vehicles")));
    KorvelanApi::SharedJson read = co_await std::move(reading);
    if (!_host.shown()) co_return;
    // An empty result means that the live entries change nothing, and the read can then be taken
    // over without a copy.
    std::optional<Json> merged = _liveFleet.applyChanges(*read, serviceNow());
    if (merged) acceptFleetRows(std::move(*merged));
    else acceptFleetRead(std::move(read));
    frameRoadFleet();
}

QCoro::Task<> FleetState::updateFleet() {
    if (!_api || _disposed || _fleetLoading || !_host.shown() || !_host.traffic() || !_host.foreground() ||
        !_host.home() || !_host.onTop() || _host.refreshing())
        co_return;
    // Set before the first wait, so that a call arriving during the read returns at the guard.
    // Each way out, apart from the end of the scope, clears it again.
    _fleetLoading = true;
    launch(updateFleetCatalog());
    try {
        QCoro::Task<KorvelanApi::SharedJson> reading = _scope(_api->getSharedList(QStringLiteral("/fleet/vehicles")));
        KorvelanApi::SharedJson read = co_await std::move(reading);
        if (!_host.shown() || !_host.home()) {
            _fleetLoading = false;
            co_return;
        }
        // Without live entries the read is the rows as they are, shared.
        std::optional<Json> merged = _liveFleet.applyChanges(*read, serviceNow());
        std::shared_ptr<Json> own = merged ? std::make_shared<Json>(std::move(*merged)) : nullptr;
        std::shared_ptr<const Json> rows = own ? own : read;

        std::optional<Json> match;
        std::optional<Json> catalogMatch;
        // Stays empty for a selected truck whose shift_id is absent or null, and then the
        // selection is not looked up in the new rows.
        const std::optional<QString> selected =
            _selectedTruck && _selectedTruck->contains("shift_id") && !(*_selectedTruck)["shift_id"].is_null()
                ? std::optional<QString>(shiftText(*_selectedTruck))
                : std::nullopt;
        if (selected) {
            for (const Json& row : *rows) {
                if (!row.is_object()) continue;
                // The plate is accepted as well as the shift, so a truck that began a new shift
                // between two reads stays selected.
                if (shiftText(row) == *selected || samePlate(row, *_selectedTruck)) {
                    match = row;
                    break;
                }
            }
            // The truck has left the rows; its catalog entry, if there is one, lets it stay
            // selected as a parked vehicle.
            if (!match) {
                for (const Json& entry : _fleetCatalog) {
                    if (entry.is_object() && samePlate(entry, *_selectedTruck)) {
                        catalogMatch = entry;
                        break;
                    }
                }
            }
        }
        // The opposite case: a parked vehicle that now has a road position in the rows becomes a
        // selected truck further down.
        if (_selectedParkedVehicle) {
            for (const Json& row : *rows) {
                if (hasRoadObject(row) && samePlate(row, *_selectedParkedVehicle)) {
                    match = row;
                    break;
                }
            }
        }

        // Ordered from cheap to costly: the same object, then equal JSON, then equal as far as the
        // screen is concerned.
        const bool same = rows == _fleetRows || *rows == *_fleetRows || sameUiData(*rows, *_fleetRows);
        // With unchanged rows only the selected truck's stops may need a new read. A standing
        // error or a parked selection takes the long way, since the error has to be cleared and
        // the parked vehicle may have changed state.
        if (!_fleetError && !_selectedParkedVehicle && same) {
            if (match && !(_shiftLoadedAt && _clock.steadyNow() - *_shiftLoadedAt < kShiftSpacing))
                launch(loadShift(shiftText(*match)));
            _fleetLoading = false;
            co_return;
        }
        _ownRows = std::move(own);
        _fleetRows = std::move(rows);
        _trails.build(_fleetRows);
        _fleetError.reset();
        if (catalogMatch) _selectedParkedVehicle = std::move(catalogMatch);
        if (match && _selectedParkedVehicle) {
            _selectedParkedVehicle.reset();
            _shiftLoadedAt.reset();
            _selectedTruck = match;
        }
        if (selected) {
            // A new shift id makes the stops out of date, so the spacing is lifted and the load at
            // the end of this block is not held back.
            if (!match || shiftText(*match) != *selected) _shiftLoadedAt.reset();
            // Also clears the truck when no row matched; by then a catalog match has been stored
            // as the parked vehicle.
            _selectedTruck = match;
            if (!match) _blackStops = Json::array();
        }
        rebuild();
        frameRoadFleet();
        if (match && !(_shiftLoadedAt && _clock.steadyNow() - *_shiftLoadedAt < kShiftSpacing))
            launch(loadShift(shiftText(*match)));
    } catch (const ScopeEnded&) {
        // No member is touched once the scope has ended, not even the loading flag.
        co_return;
    } catch (const std::exception&) {
        // The old rows stay on screen, with the error text telling that they are the last ones
        // received.
        if (_host.shown()) {
            _fleetError = korvelan::tr("No se pudo actualizar la flota. Se muestran los últimos datos recibidos.");
            rebuild();
        }
    }
    _fleetLoading = false;
}

QCoro::Task<> FleetState::updateLiveFleet() {
    // With no rows there is nothing to merge positions into, so no request is made.
    if (!_api || _disposed || !_host.shown() || !_host.foreground() || _fleetRows->empty() || !_host.home() ||
        !_host.onTop() || _liveLoading)
        co_return;
    // After a failure the calls pass without a request until the retry time is reached.
    if (_liveRetryAt && *_liveRetryAt > _clock.steadyNow()) co_return;
    _liveLoading = true;
    try {
        QCoro::Task<Json> reading = _scope(_api->getList(QStringLiteral("/fleet/live-positions")));
        Json live = co_await std::move(reading);
        if (!_host.shown() || !_host.foreground()) {
            _liveLoading = false;
            co_return;
        }
        _liveFleet.update(std::move(live));
        // Only rows whose motion the live entries change are written; an
        // unchanged fleet is neither copied nor compared. Rows the state made
        // itself are written where they are; a read the client also keeps is
        // copied once, and the copy is the state's from then on.
        bool changed = false;
        if (_ownRows && _ownRows == _fleetRows) {
            changed = _liveFleet.applyInPlace(*_ownRows, serviceNow());
        } else if (std::optional<Json> merged = _liveFleet.applyChanges(*_fleetRows, serviceNow())) {
            _ownRows = std::make_shared<Json>(std::move(*merged));
            _fleetRows = _ownRows;
            changed = true;
        }
        if (changed) {
            // _selectedTruck is a copy of its row and would go on showing the old motion, so it is
            // taken again from the merged rows.
            if (_selectedTruck) {
                const QString shift = shiftText(*_selectedTruck);
                for (const Json& row : *_fleetRows) {
                    if (row.is_object() && shiftText(row) == shift) {
                        _selectedTruck = row;
                        break;
                    }
                }
            }
            rebuild();
        }
    } catch (const ScopeEnded&) {
        co_return;
    } catch (const KorvelanApiException& error) {
        // A 404 has a waiting time of its own; other service errors wait kLiveRetry.
        _liveRetryAt = _clock.steadyNow() + (error.statusCode() == 404 ? kLiveRetryAfterMissing : kLiveRetry);
    } catch (const std::exception&) {
        _liveRetryAt = _clock.steadyNow() + kLiveRetry;
    }
    _liveLoading = false;
}

QCoro::Task<> FleetState::updateFleetCatalog(bool force) {
    if (!_api || _disposed || _catalogLoading || !_host.shown() || !_host.traffic()) co_return;
    // Force lifts only the spacing; a read in progress or a hidden page still stops the call.
    if (!force && _catalogLoadedAt && _clock.steadyNow() - *_catalogLoadedAt < kCatalogSpacing) co_return;
    _catalogLoading = true;
    try {
        QCoro::Task<Json> reading = _scope(_api->getList(QStringLiteral("/fleet/catalog")));
        Json list = co_await std::move(reading);
        if (_host.shown() && !sameUiData(list, _fleetCatalog)) {
            _fleetCatalog = std::move(list);
            rebuild();
        }
        // Stamped for an unchanged list too, as the read itself succeeded. A failure skips this
        // line, so the next call is not held back by a new stamp.
        _catalogLoadedAt = _clock.steadyNow();
    } catch (const ScopeEnded&) {
        co_return;
    } catch (const std::exception&) {
        // Tried again at the next call.
    }
    _catalogLoading = false;
}

QCoro::Task<> FleetState::loadShift(QString shiftId) {
    // One shift is read at a time, whichever truck it belongs to. A selection made meanwhile is
    // not lost: the end of this method starts a read for it.
    if (!_api || _disposed || _shiftLoadingId) co_return;
    _shiftLoadingId = shiftId;
    // Tested after the wait, so that the stops or the error of a truck no longer selected are
    // dropped.
    auto stillSelected = [this, &shiftId] {
        return _host.shown() && _selectedTruck && shiftText(*_selectedTruck) == shiftId;
    };
    try {
        QCoro::Task<Json> reading = _scope(_api->get(QStringLiteral("/fleet/shifts/") + pathSegment(shiftId)));
        const Json shift = co_await std::move(reading);
        if (stillSelected()) {
            _shiftLoadedAt = _clock.steadyNow();
            // A reply without a list of stops counts as having none.
            const auto stops = shift.find("black_stops");
            _blackStops = stops != shift.end() && stops->is_array() ? *stops : Json::array();
            rebuild();
        }
    } catch (const ScopeEnded&) {
        co_return;
    } catch (const std::exception& error) {
        if (stillSelected() && _host.showError) _host.showError(failureText(error));
    }
    // Cleared before the call below, which would otherwise return at its own guard.
    _shiftLoadingId.reset();
    // Catch up with a selection that changed while the read ran.
    if (_host.shown() && _selectedTruck && shiftText(*_selectedTruck) != shiftId)
        launch(loadShift(shiftText(*_selectedTruck)));
}

// --- Camera ----------------------------------------------------------------------

bool FleetState::moveCamera(LatLng center, double zoom) {
    // The centre and zoom are stored only when the controller accepted the move, so a refused one
    // leaves the last known camera in place.
    if (!_controller || !_controller->move(center, zoom)) return false;
    _cameraCenter = center;
    _cameraZoom = zoom;
    return true;
}

void FleetState::frameRoadFleet() {
    // Frames the trucks once at most, and only over the fallback city view: a country view, a
    // claimed map or a position already found is left alone.
    if (_disposed || _fleetFramed || !_host.home() || _mapStart->claimed() || _mapStart->resolvedByPosition() ||
        _mapStart->startView().regional)
        return;
    std::vector<LatLng> points;
    for (const Json& row : *_fleetRows) {
        if (const std::optional<LatLng> point = roadPoint(row)) points.push_back(*point);
    }
    if (points.empty() || !_host.shown() || !_controller) return;
    bool moved = false;
    // One point has no extent to fit, so it is centred at kFrameZoom; two or more are fitted by
    // their bounds.
    if (points.size() == 1) {
        moved = moveCamera(points.front(), kFrameZoom);
    } else {
        const std::optional<LatLngBounds> bounds = LatLngBounds::around(points);
        if (!bounds) return;
        // The margins run left, top, right, bottom, so more room is kept free above and below the
        // trucks than at the sides.
        CameraFit fit{*bounds, QMarginsF(35, 190, 35, 145), kFrameZoom, std::nullopt};
        moved = _controller->fitCamera(fit);
        if (moved) {
            // The fit chooses the centre and zoom itself, so they are read back from the
            // controller.
            if (const std::optional<MapCamera> camera = _controller->camera()) {
                _cameraCenter = camera->center();
                _cameraZoom = camera->zoom();
            }
        }
    }
    // Left unset after a failed move, so that the next read of the fleet tries again.
    if (moved) _fleetFramed = true;
}

void FleetState::startFleetCamera() {
    // The callback may come after this object is gone; the guarded pointer is null by then.
    QPointer<FleetState> self(this);
    _mapStart->resolve([self](LatLng position) {
        if (!self || self->_disposed || !self->_host.shown() || !self->_mapReady || !self->_host.home()) return;
        // A camera placed on the device's position counts as framed, so rows that arrive later do
        // not pull it away.
        if (self->moveCamera(position, kStartZoom)) self->_fleetFramed = true;
    });
}

// Ends both automatic moves: claiming stops the position attempt, and the flag stops
// frameRoadFleet.
void FleetState::retainFleetCamera() {
    _mapStart->claim();
    _fleetFramed = true;
}

void FleetState::mapTapped(LatLng point) {
    retainFleetCamera();
    if (_placingLocation) {
        // The tap creates the place and leaves the selection as it is.
        _placingLocation = false;
        rebuild();
        if (_host.createPin) _host.createPin(point);
        return;
    }
    if (!_selectedTruck && !_selectedParkedVehicle) return;
    _selectedTruck.reset();
    _selectedParkedVehicle.reset();
    rebuild();
}

void FleetState::cameraMoved(LatLng center, double zoom, bool byGesture) {
    _cameraCenter = center;
    _cameraZoom = zoom;
    // The code's own moves are only recorded; a gesture is what claims the map for the user.
    if (byGesture) retainFleetCamera();
}

void FleetState::viewBounds(const LatLngBounds& visible) {
    if (_pinFeed && !_disposed) _pinFeed->bounds(visible);
}

void FleetState::refreshPins() {
    // Before the feed has started there is nothing to refresh, as the start makes the first
    // request.
    if (_pinFeed && !_disposed && _pinFeed->started()) launch(_pinFeed->refresh());
}

void FleetState::mapBecameReady() {
    if (_mapReady) return;
    // Set before the calls below, because pinsWanted and the position callback both test it.
    _mapReady = true;
    if (_pinFeed) _pinFeed->start();
    startFleetCamera();
    // Rows may have come in before the map could be moved, so they are framed now if the camera is
    // still free.
    frameRoadFleet();
}

void FleetState::mapBecameReady(const LatLngBounds& visible) {
    // The area is handed over first, so that the feed already has it when it starts.
    viewBounds(visible);
    // A page built again over a state that saw a map before: the new map's
    // area is asked for at once.
    if (_mapReady && _pinFeed && !_disposed) _pinFeed->start();
    mapBecameReady();
}

// --- Selection -------------------------------------------------------------------

QCoro::Task<> FleetState::selectTruck(Json row) {
    if (_disposed) co_return;
    retainFleetCamera();
    _selectedParkedVehicle.reset();
    _selectedTruck = row;
    // Forgetting the load time and the stops keeps the previous truck's stops off the new
    // selection until its own shift has been read.
    _shiftLoadedAt.reset();
    _blackStops = Json::array();
    rebuild();
    const QString shift = shiftText(row);
    launch(loadShift(shift));
    // The rebuild runs host code that could change the selection, so it is tested again before the
    // camera moves.
    if (_host.shown() && _selectedTruck && shiftText(*_selectedTruck) == shift && _host.home()) {
        if (const std::optional<LatLng> point = roadPoint(row)) moveCamera(*point, kTruckZoom);
    }
}

void FleetState::selectParkedVehicle(const Json& entry) {
    if (_disposed) return;
    // Choosing the vehicle that is already selected clears the selection; the plates decide
    // whether it is the same.
    const bool same = _selectedParkedVehicle && samePlate(*_selectedParkedVehicle, entry);
    if (same) _selectedParkedVehicle.reset();
    else _selectedParkedVehicle = entry;
    _selectedTruck.reset();
    rebuild();
}

void FleetState::deselect() {
    if (!_selectedTruck && !_selectedParkedVehicle) return;
    _selectedTruck.reset();
    _selectedParkedVehicle.reset();
    rebuild();
}

void FleetState::setShowCompanies(bool show) {
    if (show == _showCompanies) return;
    _showCompanies = show;
    rebuild();
}

void FleetState::setPlacingLocation(bool placing) {
    if (placing == _placingLocation) return;
    _placingLocation = placing;
    rebuild();
}

// --- Directory, shift log, driver -----------------------------------------------

QCoro::Task<> FleetState::openVehicleDirectory() {
    if (_disposed || !_host.chooseVehicle) co_return;
    QCoro::Task<std::optional<Json>> choosing = _scope(_host.chooseVehicle());
    const std::optional<Json> entry = co_await std::move(choosing);
    // The choice can take as long as the user likes, so the page may be hidden by the time it
    // ends.
    if (!entry || !entry->is_object() || !_host.shown()) co_return;
    const std::optional<LatLng> last = pointOf(records::readObject(*entry, "last_position"));
    // Without a last position there is nowhere to move to, and the present selection is kept.
    if (!last) {
        if (_host.showError) _host.showError(korvelan::tr("Sin posición GPS registrada"));
        co_return;
    }
    _selectedParkedVehicle = *entry;
    _selectedTruck.reset();
    _blackStops = Json::array();
    rebuild();
    moveCamera(*last, kTruckZoom);
    // The vehicle is first shown as parked at its last position. If a row has it on the road under
    // the same plate, the truck selection takes over, with its shift and its current position.
    for (const Json& row : *_fleetRows) {
        if (hasRoadObject(row) && samePlate(row, *entry)) {
            _selectedParkedVehicle.reset();
            QCoro::Task<> selecting = selectTruck(row);
            co_await std::move(selecting);
            break;
        }
    }
}

QCoro::Task<> FleetState::showFleetShiftLog() {
    if (_disposed || !_api) co_return;
    // A truck comes before a parked vehicle. The copy keeps the shift log tied to this vehicle
    // even if the selection changes during the read.
    const std::optional<Json> target = _selectedTruck ? _selectedTruck : _selectedParkedVehicle;
    if (!target) co_return;
    // A parked vehicle without a shift of its own has none to show.
    const QString shift = shiftText(*target);
    if (shift.isEmpty()) co_return;
    try {
        QCoro::Task<Json> reading = _scope(_api->get(QStringLiteral("/fleet/shifts/") + pathSegment(shift)));
        const Json reply = co_await std::move(reading);
        if (!_host.shown()) co_return;
        if (_host.showShiftLog) _host.showShiftLog(*target, reply);
    } catch (const ScopeEnded&) {
        co_return;
    } catch (const std::exception& error) {
        if (_host.shown() && _host.showError) _host.showError(failureText(error));
    }
}

void FleetState::openSelectedTruckDriver() {
    const std::optional<Json> target = _selectedTruck ? _selectedTruck : _selectedParkedVehicle;
    if (!target) return;
    const std::string member = fleet::memberId(*target);
    // A vehicle without a member id is passed over silently; an id that the directory does not
    // hold gives the message at the end.
    if (member.empty()) return;
    const Json members = _host.members ? _host.members() : Json::array();
    for (const Json& candidate : members) {
        if (candidate.is_object() && records::readOptionalText(candidate, "id").value_or("") == member) {
            if (_host.showMember) _host.showMember(candidate);
            return;
        }
    }
    if (_host.showError) _host.showError(korvelan::tr("Este conductor no está en el directorio de la empresa."));
}

// Gives the time alone for a value from today and adds the date otherwise, both in local time:
// 14:05 today reads "14:05", and the same time on 12 March, seen a day later, "12/03 14:05". A
// value that is not text or cannot be parsed reads as no signal.
QString FleetState::signalTime(const Json& value, WallTime now) {
    const std::optional<ServiceTime> at =
        value.is_string() ? parseServiceTime(QString::fromStdString(value.get<std::string>())) : std::nullopt;
    if (!at) return korvelan::tr("Sin señal");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toLocalTime();
    // Today's date is read once a second: a fleet's markers ask it together.
    static thread_local std::pair<qint64, QDate> today{std::numeric_limits<qint64>::min(), QDate()};
    const qint64 second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The starting value, the lowest qint64, stands for no date read yet, so the first call fills
    // it in. A differing second, earlier or later, reads the date again, which also carries it
    // over midnight.
    if (today.first != second)
        today = {second, QDateTime::fromSecsSinceEpoch(second, QTimeZone::utc()).toLocalTime().date()};
    if (local.date() == today.second) return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("dd/MM HH:mm"));
}

}  // namespace korvelan::fleet
