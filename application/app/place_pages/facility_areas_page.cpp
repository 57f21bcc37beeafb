/*
 * Sorts one list of places into the zones of a facility and builds a map editor around them, anew
 * after a load, a choice, or a change of role or language. load fetches the list, applyPlaces
 * fills _root, _areas and _nearby from it, and restartEditor turns these, with _selected and
 * _role, into a ZoneEditorPage whose header is built here. The editor calls back into save, remove
 * and choose. save and remove hold _busy over their requests and the reload, and the header's
 * controls check it before acting. Failed requests end up in _error, which renderPanel shows.
 */
#include "application/app/place_pages/facility_areas_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/fleet/geodesic_distance.h"
#include "application/app/places/place_record.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/components/floating_snack.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan::places {

namespace {

// The order here is the order of the role list. The strings are also the values sent as
// automation_role, so translation belongs in label() alone.
const char* const kRoles[] = {"dock", "waiting", "exit", "facility"};

// One line cut with an ellipsis at the label's own width.
class ElidedLabel : public QLabel {
public:
    void setFullText(const QString& text) {
        // The uncut text is kept because text() holds only the shortened form; cutting from _full
        // lets a widened label show more again.
        _full = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width()))); }
    QString _full;
};

// A place without the member gives an empty role. choose and applyPlaces turn that into "dock",
// while label() words it as the whole site.
QString roleOf(const Json& place) {
    const Json* value = jsonMember(place, "automation_role");
    const QString text = value ? qText(jsonText(*value)) : QString();
    return text;
}

// An absent member becomes an explicit null, so a request body built with this has the same keys
// whatever the place holds.
Json orNull(const Json& place, const char* key) {
    const Json* value = jsonMember(place, key);
    return value ? *value : Json(nullptr);
}

// A service failure gives the message its exception carries; any other exception gives its what()
// text read as UTF-8.
QString failureText(const std::exception& failure) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&failure)) return api->message();
    return QString::fromUtf8(failure.what());
}

// Keeps the order of the points, since the order is what defines the outline.
std::vector<records::Coordinate> coordinates(const ZonePoints& points) {
    std::vector<records::Coordinate> vertices;
    vertices.reserve(std::size_t(points.size()));
    for (const LatLng& point : points) vertices.push_back({point.latitude, point.longitude});
    return vertices;
}

}  // namespace

// The count is the size of ownZones(): a facility with an outline and three areas gives 4, one
// without an outline gives 3.
QString zoneOwnershipSummary(int count) {
    return korvelan::tr("Zonas propias: {0} · Zonas cercanas: gris", {QString::number(count)});
}

// The page can show the facility's title at once from the given pin, before any reply. _facilityId
// is read from _root, so _root must stay declared before it in the class.
FacilityAreasPage::FacilityAreasPage(KorvelanApi& api, Navigator* navigator, Json pin,
                                     FacilityAreasEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _environment(std::move(environment)),
      _root(std::move(pin)),
      _facilityId(pin::id(_root)) {
    theme::setUpPage(this, QStringLiteral("facility-areas-page"));
    confirmRemoval = [this](QString title) { return askRemoval(std::move(title)); };
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);

    // Until the first load: the facility's title and a progress or the error.
    _waiting = new QWidget;
    auto* waitingColumn = new QVBoxLayout(_waiting);
    waitingColumn->setContentsMargins(0, 0, 0, 0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("facility-areas"));
    _waitingTitle = titleBar.title;
    waitingColumn->addWidget(titleBar.bar);
    waitingColumn->addStretch(1);
    _waitingProgress = new QProgressBar;
    _waitingProgress->setObjectName(QStringLiteral("facility-areas-loading"));
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar, as the length of the load
    // is not known.
    _waitingProgress->setRange(0, 0);
    _waitingProgress->setTextVisible(false);
    _waitingProgress->setFixedSize(160, 4);
    waitingColumn->addWidget(_waitingProgress, 0, Qt::AlignHCenter);
    _waitingError = new QLabel;
    _waitingError->setObjectName(QStringLiteral("facility-areas-load-error"));
    _waitingError->setWordWrap(true);
    _waitingError->setAlignment(Qt::AlignCenter);
    _waitingError->setTextFormat(Qt::PlainText);
    _waitingError->setFont(theme::font(15));
    _waitingError->setStyleSheet(theme::withColours(QStringLiteral("color: {error}; padding: 0 24px;")));
    waitingColumn->addWidget(_waitingError);
    waitingColumn->addStretch(1);
    _outer->addWidget(_waiting);

    // The header's texts are set when it is built, so a new language needs a new editor once
    // loaded. _revision does not move here, because neither zone nor role has changed.
    UiStrings::localized(this, [this] {
        renderPanel();
        if (_loaded) restartEditor();
    });
    launch(load());
}

// Members are destroyed in reverse order, so _scope, declared last, goes before the state that the
// tasks passed through it work on.
FacilityAreasPage::~FacilityAreasPage() = default;

// Whatever is not one of the three area roles, an empty role included, is worded as the whole
// site.
QString FacilityAreasPage::label(const QString& role) {
    if (role == QLatin1String("dock")) return korvelan::tr("Zona de muelles");
    if (role == QLatin1String("waiting")) return korvelan::tr("Parking");
    if (role == QLatin1String("exit")) return korvelan::tr("Marcar salida");
    return korvelan::tr("Recinto completo");
}

// Describes the facility from the last _root, with its role forced to "facility" and no parent
// facility. Callers that change the outline overwrite "zone" afterwards; sent as it is, the body
// keeps the present outline.
Json FacilityAreasPage::rootPayload() const {
    Json body = Json::object();
    body["kind"] = "warehouse";
    for (const char* key : {"title", "address", "lat", "lng", "notes"}) body[key] = orNull(_root, key);
    body["automation_role"] = "facility";
    body["facility_pin_id"] = nullptr;
    body["zone"] = orNull(_root, "zone");
    return body;
}

// A place without a zone gives an empty list, which callers use as the test for having one.
ZonePoints FacilityAreasPage::polygon(const Json& place) {
    ZonePoints points;
    if (const auto vertices = pin::zone(place)) {
        for (const records::Coordinate& vertex : *vertices) points.append({vertex.lat, vertex.lng});
    }
    return points;
}

bool FacilityAreasPage::isFacility(const Json& zone) const { return pin::id(zone) == _facilityId; }

// Areas are listed even without an outline, so that they can still be chosen; the list can
// therefore be longer than what overlayEntries draws.
std::vector<Json> FacilityAreasPage::ownZones() const {
    std::vector<Json> zones;
    if (!polygon(_root).isEmpty()) zones.push_back(_root);
    zones.insert(zones.end(), _areas.begin(), _areas.end());
    return zones;
}

// Nearby places carry false and the facility's own zones true, and the place itself travels along
// as data so that a tap can hand it to choose.
QList<ZoneOverlayEntry> FacilityAreasPage::overlayEntries() const {
    QList<ZoneOverlayEntry> entries;
    for (const Json& place : _nearby) {
        entries.append({polygon(place), roleOf(place), false, place});
    }
    const std::string selectedId = _selected ? pin::id(*_selected) : std::string();
    for (const Json& zone : ownZones()) {
        // The editor gets the selected zone as its initial points, so listing it here too would
        // hand it over twice.
        if (_selected && pin::id(zone) == selectedId) continue;
        const ZonePoints points = polygon(zone);
        // Fewer than three points enclose no area and cannot be drawn as a zone.
        if (points.size() < 3) continue;
        entries.append({points, roleOf(zone), true, zone});
    }
    return entries;
}

LatLng FacilityAreasPage::facilityPosition() const {
    if (const auto position = pin::position(_root)) return {position->lat, position->lng};
    // Without a position of its own, the facility's zone places the map.
    const ZonePoints zone = polygon(_root);
    if (zone.isEmpty()) return kFallbackCenter;
    // The mean of the corners is used: latitudes 40.0, 40.0, 40.2 and 40.2 sum to 160.4, which
    // over 4 corners gives 40.1. The empty zone has returned above, so there is no division by
    // zero.
    LatLng sum{0, 0};
    for (const LatLng& point : zone) {
        sum.latitude += point.latitude;
        sum.longitude += point.longitude;
    }
    return {sum.latitude / double(zone.size()), sum.longitude / double(zone.size())};
}

// A failure leaves the places, the selection and the editor as they were and sets only _error. It
// is not passed on, so save and remove still get to clear _busy after awaiting a reload.
QCoro::Task<> FacilityAreasPage::load(std::optional<QString> selectId) {
    Json reply;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(pinsPath()));
        reply = co_await std::move(reading);
    } catch (const std::exception& failure) {
        _error = failureText(failure);
        renderPanel();
        co_return;
    }
    applyPlaces(std::move(reply), std::move(selectId));
}

void FacilityAreasPage::applyPlaces(Json reply, std::optional<QString> selectId) {
    std::vector<Json> places;
    for (Json& item : reply) {
        if (item.is_object()) places.push_back(std::move(item));
    }
    // If the reply does not hold the facility, the previous _root stays in use for titles,
    // payloads and distances.
    for (const Json& place : places) {
        if (isFacility(place)) {
            _root = place;
            break;
        }
    }
    // An area belongs here when its facility id equals _facilityId; the facility itself is kept
    // apart in _root.
    _areas.clear();
    for (const Json& place : places) {
        const std::optional<std::string> facility = pin::facilityId(place);
        if (facility && *facility == _facilityId) _areas.push_back(place);
    }
    _nearby.clear();
    // A facility without a position of its own has no neighbourhood.
    if (const auto here = pin::position(_root)) {
        // A neighbour must be neither the facility nor one of its areas, and needs both an outline
        // to draw and a position to measure from.
        for (const Json& place : places) {
            if (isFacility(place)) continue;
            const std::optional<std::string> facility = pin::facilityId(place);
            if (facility && *facility == _facilityId) continue;
            if (polygon(place).isEmpty()) continue;
            const auto there = pin::position(place);
            if (!there) continue;
            const double metres = fleet::geodesicMeters({here->lat, here->lng}, {there->lat, there->lng});
            // The limit is exclusive: 1999 m is nearby, exactly 2000 m is not. The distance runs
            // between the positions of the places, not between the edges of their zones.
            if (metres < kNearbyMeters) _nearby.push_back(place);
        }
    }
    _loaded = true;
    _error.reset();
    // Without an id the earlier _selected copy and _role stay. With one, the selection is looked
    // up again so that it holds the values just read; an id found nowhere leaves nothing selected
    // and the role "dock".
    if (selectId) {
        _selected.reset();
        for (const Json& zone : ownZones()) {
            if (qText(pin::id(zone)) == *selectId) {
                _selected = zone;
                break;
            }
        }
        // The facility's whole site is selectable even before it has a zone.
        if (!_selected && qText(_facilityId) == *selectId) _selected = _root;
        const QString role = _selected ? roleOf(*_selected) : QString();
        _role = role.isEmpty() ? QStringLiteral("dock") : role;
    }
    ++_revision;
    restartEditor();
}

void FacilityAreasPage::choose(std::optional<Json> zone) {
    // Going to a saved zone drops the remembered view, so the editor is centred by
    // facilityPosition() again. Starting a new zone keeps the view the user has moved to.
    if (zone) _camera.reset();
    _selected = std::move(zone);
    // The role follows the chosen zone; with no zone, or one without a role, it becomes "dock".
    const QString role = _selected ? roleOf(*_selected) : QString();
    _role = role.isEmpty() ? QStringLiteral("dock") : role;
    ++_revision;
    _error.reset();
    restartEditor();
}

// Only the role for the next save changes. Nothing is sent, and the selection and the remembered
// view stay.
void FacilityAreasPage::setRole(const QString& role) {
    _role = role;
    ++_revision;
    restartEditor();
}

// Writes the outline either into the facility itself or into an area place, then reloads with the
// written id selected. A call made while another change runs returns without doing anything.
QCoro::Task<> FacilityAreasPage::save(ZonePoints points, bool exit) {
    if (_busy) co_return;
    _busy = true;
    _error.reset();
    renderPanel();
    // The exit mark set in the editor overrules the role chosen in the header.
    const QString role = exit ? QStringLiteral("exit") : _role;
    std::optional<QString> selectId;
    try {
        // The role decides the target, not the selection: with a dock selected and the role set to
        // "facility", the outline goes to the facility and the dock stays untouched.
        if (role == QLatin1String("facility")) {
            Json body = rootPayload();
            body["zone"] = zoneValue(coordinates(points));
            QCoro::Task<Json> writing = _scope(_api.patch(pinPath(_facilityId), std::move(body)));
            const Json reply = co_await std::move(writing);
            selectId = qText(readId(reply, "id"));
        } else {
            // The area's position comes first: an outline without an inside
            // writes nothing, not even the facility's stage.
            const LatLng inside = zoneInteriorPoint(points);
            // If the area's own write fails after this one, _root still holds the old stage, as
            // there is no reload, and the next attempt sends this patch again.
            if (pin::automationStage(_root) != AutomationStage::Facility) {
                QCoro::Task<Json> promoting = _scope(_api.patch(pinPath(_facilityId), rootPayload()));
                co_await std::move(promoting);
            }
            // A selected area is patched in place. With nothing selected, or with the facility
            // selected and an area role, a new area is created.
            const bool redrawn = _selected && !isFacility(*_selected);
            QString title;
            // The title is kept only while the role stays the same, as generated titles name the
            // role.
            if (redrawn && roleOf(*_selected) == role) {
                title = pin::title(*_selected);
            } else {
                // The number is one more than the areas that already have this role: two docks
                // under "Norte" give "Norte · Zona de muelles 3". An area changing its role still
                // counts under its old one.
                int count = 0;
                for (const Json& area : _areas) count += roleOf(area) == role ? 1 : 0;
                title = pin::title(_root) + QStringLiteral(" · ") + label(role) + u' ' + QString::number(count + 1);
            }
            Json body = Json::object();
            body["kind"] = "warehouse";
            body["title"] = stdText(title);
            body["address"] = orNull(_root, "address");
            body["lat"] = inside.latitude;
            body["lng"] = inside.longitude;
            body["automation_role"] = stdText(role);
            // The id is copied from _root as it came, so it keeps its JSON type; _facilityId holds
            // it only as text.
            body["facility_pin_id"] = orNull(_root, "id");
            body["zone"] = zoneValue(coordinates(points));
            // Notes cannot be edited here, so a redrawn area sends back the ones it has.
            body["notes"] = redrawn ? orNull(*_selected, "notes") : Json(nullptr);
            QCoro::Task<Json> writing = redrawn ? _api.patch(pinPath(pin::id(*_selected)), std::move(body))
                                                : _api.post(pinsPath(), std::move(body));
            const Json reply = co_await _scope(std::move(writing));
            selectId = qText(readId(reply, "id"));
        }
    } catch (const std::exception& failure) {
        _error = failureText(failure);
    }
    // No id means that the write failed: there is no reload, and the editor stays open with the
    // error in its header. Otherwise the reload is awaited with _busy still set, so the next
    // change starts from the new places.
    if (selectId) {
        QCoro::Task<> reloading = load(selectId);
        co_await std::move(reloading);
        showFloatingSnack(this, korvelan::tr("Zona guardada."));
    }
    _busy = false;
    renderPanel();
}

QCoro::Task<> FacilityAreasPage::remove() {
    if (!_selected || _busy) co_return;
    // A copy, because the selection can change while the question is open; what is removed is the
    // zone that the user was asked about.
    const Json zone = *_selected;
    QCoro::Task<bool> asking = _scope(confirmRemoval(pin::title(zone)));
    // _busy is checked again, since another change may have begun while the question was open.
    if (!co_await std::move(asking) || _busy) co_return;
    _busy = true;
    _error.reset();
    renderPanel();
    bool removed = false;
    try {
        // The facility loses only its outline and remains as a place, while an area is a place of
        // its own and is archived.
        if (isFacility(zone)) {
            Json body = rootPayload();
            body["zone"] = nullptr;
            QCoro::Task<Json> writing = _scope(_api.patch(pinPath(_facilityId), std::move(body)));
            co_await std::move(writing);
        } else {
            QCoro::Task<Json> archiving = _scope(_api.post(pinActionPath(pin::id(zone), QStringLiteral("archive"))));
            co_await std::move(archiving);
        }
        removed = true;
    } catch (const std::exception& failure) {
        _error = failureText(failure);
    }
    // The selection is dropped before the reload, because a load without an id would keep the
    // removed zone selected. After a failure it stays, so the removal can be tried again.
    if (removed) {
        _selected.reset();
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
    _busy = false;
    renderPanel();
}

QCoro::Task<bool> FacilityAreasPage::askRemoval(QString title) {
    QCoro::Task<bool> asking =
        askYesNo(this, korvelan::tr("¿Eliminar esta zona?"),
                 title + QStringLiteral("\n\n") +
                     korvelan::tr("Se eliminará la zona seleccionada. La ubicación de la empresa y las demás zonas "
                                  "se conservarán."),
                 korvelan::tr("Cancelar"), korvelan::tr("Eliminar"), QStringLiteral("facility-zone-remove-dialog"));
    co_return co_await std::move(asking);
}

// A title that is missing, empty or not a string counts as none. The facility always starts with
// the words for the whole site, such as "Recinto completo · Norte", which sets it apart from its
// areas.
QString FacilityAreasPage::zoneLabel(const Json& zone) const {
    const Json* titleValue = jsonMember(zone, "title");
    const bool titled = titleValue && titleValue->is_string() && !titleValue->get<std::string>().empty();
    if (isFacility(zone)) {
        const QString whole = korvelan::tr("Recinto completo");
        return titled ? whole + QStringLiteral(" · ") + pin::title(zone) : whole;
    }
    // An area without a title is known by its role.
    return titled ? pin::title(zone) : label(roleOf(zone));
}

// Replaces the editor and its header by new ones made from the current state. Before the first
// load there is nothing to edit, so only the waiting view is refreshed.
void FacilityAreasPage::restartEditor() {
    if (!_loaded) {
        renderPanel();
        return;
    }
    _waiting->hide();
    if (_editor) {
        // The old editor may be the one calling: it goes once control returns.
        _editor->hide();
        _outer->removeWidget(_editor);
        _editor->deleteLater();
    }
    ZoneEditorOptions options;
    options.pin = facilityPosition();
    // Handing over the last view keeps the map from jumping when the editor is replaced, for
    // instance after a change of role.
    if (_camera) {
        options.initialCenter = _camera->center();
        options.initialZoom = _camera->zoom();
    }
    options.onCamera = [this](const MapCamera& camera) { _camera = camera; };
    // buildHeader also points _newZone, _roleChoice and the other header members at the new
    // widgets, so it has to run before renderPanel below.
    options.header = buildHeader();
    // Deleting is offered only when a zone is selected. The callback tests again, because the
    // state can change after the editor was built.
    if (_selected) {
        options.onDelete = [this] {
            if (_selected && !_busy) launch(remove());
        };
    }
    options.onSave = [this](ZonePoints points, bool exit) { return save(std::move(points), exit); };
    options.otherZones = overlayEntries();
    options.onZoneTap = [this](const ZoneOverlayEntry& entry) {
        if (!_busy) choose(entry.data);
    };
    // A selected facility without an outline gives no points, so its site is drawn from nothing.
    if (_selected) options.initialPoints = polygon(*_selected);
    options.requirePin = false;
    options.allowExitMarking = true;
    options.initiallyExit = _role == QLatin1String("exit");
    options.baseMap = _environment.baseMap;
    options.clock = _environment.clock;
    options.timers = _environment.timers;
    options.lifecycle = _environment.lifecycle;
    _editor = new ZoneEditorPage(_api, _navigator, std::move(options));
    // The key changes with each load, choice and change of role, which tells the successive
    // editors apart.
    _editor->setProperty("zoneKey", QStringLiteral("zones-%1").arg(_revision));
    _outer->addWidget(_editor, 1);
    renderPanel();
}

// Builds the panel above the map from the current selection and role. It is made without a parent
// and handed over in the editor's options.
QWidget* FacilityAreasPage::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("facility-areas-panel"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(16, 8, 16, 4);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    auto* title = new ElidedLabel;
    title->setObjectName(QStringLiteral("facility-areas-title"));
    title->setFont(theme::font(16, QFont::Bold));
    // Ignoring the width hint lets the layout make the title narrower than its text, which is when
    // the ellipsis appears.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setFullText(pin::title(_root));
    _title = title;
    top->addWidget(title, 1);
    _newZone = new TextButton;
    _newZone->setObjectName(QStringLiteral("facility-areas-new"));
    _newZone->setIcon(planner::plusIcon());
    _newZone->setLabel(korvelan::tr("Nueva zona"));
    connect(_newZone, &QPushButton::clicked, this, [this] {
        if (!_busy) choose(std::nullopt);
    });
    top->addWidget(_newZone);
    column->addLayout(top);

    auto* choices = new QHBoxLayout;
    choices->setSpacing(8);
    _roleChoice = new QComboBox;
    _roleChoice->setObjectName(QStringLiteral("facility-areas-role"));
    for (const char* role : kRoles) _roleChoice->addItem(label(QString::fromLatin1(role)), QString::fromLatin1(role));
    // A role outside kRoles gets an entry of its own at the end: with four known roles it lands at
    // index 4. It keeps the raw value as data, so the selection shows and the value is not lost.
    const int roleIndex = _roleChoice->findData(_role);
    if (roleIndex < 0) _roleChoice->addItem(label(_role), _role);
    _roleChoice->setCurrentIndex(roleIndex >= 0 ? roleIndex : _roleChoice->count() - 1);
    _roleChoice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // activated fires only for a user's pick, so filling the list and setting its index above
    // cause no restart. It also fires when the same entry is picked again, hence the comparison
    // with _role.
    connect(_roleChoice, &QComboBox::activated, this, [this](int index) {
        const QString role = _roleChoice->itemData(index).toString();
        if (!_busy && role != _role) setRole(role);
    });
    choices->addWidget(_roleChoice, 1);
    _zoneChoice = new QComboBox;
    _zoneChoice->setObjectName(QStringLiteral("facility-areas-zones"));
    _zoneChoice->setPlaceholderText(korvelan::tr("Zonas guardadas"));
    _zoneChoice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    const std::vector<Json> zones = ownZones();
    for (const Json& zone : zones) _zoneChoice->addItem(zoneLabel(zone), qText(pin::id(zone)));
    // Index -1 shows the placeholder. That happens with no selection, and also with a selected
    // facility that has no outline, as ownZones() leaves it out.
    _zoneChoice->setCurrentIndex(_selected ? _zoneChoice->findData(qText(pin::id(*_selected))) : -1);
    connect(_zoneChoice, &QComboBox::activated, this, [this](int index) {
        if (_busy) return;
        const QString id = _zoneChoice->itemData(index).toString();
        // The id is looked up in the present zones, so the choice hands on the current place and
        // not a copy from when the list was filled.
        for (const Json& zone : ownZones()) {
            if (qText(pin::id(zone)) == id) {
                choose(zone);
                return;
            }
        }
    });
    choices->addWidget(_zoneChoice, 1);
    column->addLayout(choices);

    _summary = new QLabel;
    _summary->setObjectName(QStringLiteral("zone-ownership-summary"));
    _summary->setFont(theme::font(12));
    _summary->setWordWrap(true);
    _summary->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    _summary->setText(zoneOwnershipSummary(int(zones.size())));
    column->addWidget(_summary);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("facility-areas-progress"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("facility-areas-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setFont(theme::font(13, QFont::DemiBold));
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    column->addWidget(_errorLabel);
    return header;
}

// Brings the visible widgets in line with _loaded, _busy and _error; it changes no state and can
// be called at any point. Until the first load it serves the waiting view, after that the editor's
// header.
void FacilityAreasPage::renderPanel() {
    if (!_loaded) {
        setShownText(_waitingTitle, pin::title(_root));
        _waitingProgress->setVisible(!_error);
        _waitingError->setVisible(_error.has_value());
        // The first load's failure as it came, untranslated.
        if (_error) _waitingError->setText(*_error);
        return;
    }
    // The header members below are set only when an editor is built, so without one there is
    // nothing to update.
    if (!_editor) return;
    for (QWidget* control :
         {static_cast<QWidget*>(_newZone), static_cast<QWidget*>(_roleChoice), static_cast<QWidget*>(_zoneChoice)}) {
        // Locking the controls during a change keeps the selection and role that save reads
        // between its requests from being altered here.
        control->setEnabled(!_busy);
    }
    _progress->setVisible(_busy);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
}

}  // namespace korvelan::places
