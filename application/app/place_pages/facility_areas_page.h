#pragma once
// FacilityAreasPage: a facility's own zones on one map, the whole site and
// its docks, waiting and exit areas, each an area place of its own, with the
// company's other zones nearby drawn greyed. The zone editor is the page's
// body; every load, choice of a zone and change of the role starts it afresh
// from the selected zone. Saves and removals run one at a time and await
// their reload before the next may start.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/app/place_pages/zone_editor_page.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvelan {
class KorvelanApi;
class Lifecycle;
class MapLayer;
class Navigator;
class TextButton;
}  // namespace korvelan

namespace korvelan::places {

// "Zonas propias: {0} · Zonas cercanas: gris" in the current UI language.
QString zoneOwnershipSummary(int count);

struct FacilityAreasEnvironment {
    std::function<MapLayer*()> baseMap;
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
};

class FacilityAreasPage : public QWidget {
    Q_OBJECT
public:
    // Places with a zone closer than this to the facility are shown greyed.
    static constexpr double kNearbyMeters = 2000;
    // Where the editor starts for a facility with neither position nor zone.
    static constexpr LatLng kFallbackCenter{40.4168, -3.7038};

    FacilityAreasPage(KorvelanApi& api, Navigator* navigator, Json pin, FacilityAreasEnvironment environment = {},
                      QWidget* parent = nullptr);
    ~FacilityAreasPage() override;

    const Json& root() const { return _root; }
    const std::vector<Json>& areas() const { return _areas; }
    const std::vector<Json>& nearby() const { return _nearby; }
    const std::optional<Json>& selected() const { return _selected; }
    const QString& role() const { return _role; }
    bool loaded() const { return _loaded; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    int revision() const { return _revision; }
    const std::optional<MapCamera>& camera() const { return _camera; }
    // The facility when its zone has a vertex, then every area.
    std::vector<Json> ownZones() const;
    QList<ZoneOverlayEntry> overlayEntries() const;
    // Where the editor's map is centred when no camera is remembered.
    LatLng facilityPosition() const;
    ZoneEditorPage* editor() const { return _editor; }
    QComboBox* roleChoice() const { return _roleChoice; }
    QComboBox* zoneChoice() const { return _zoneChoice; }
    QLabel* summaryLabel() const { return _summary; }

    QCoro::Task<> load(std::optional<QString> selectId = std::nullopt);
    // The second half of a load: the reply of GET /pins taken in.
    void applyPlaces(Json reply, std::optional<QString> selectId = std::nullopt);
    // A zone of the facility or none ("Nueva zona").
    void choose(std::optional<Json> zone);
    void setRole(const QString& role);
    QCoro::Task<> save(ZonePoints points, bool exit);
    QCoro::Task<> remove();

    static QString label(const QString& role);
    Json rootPayload() const;
    static ZonePoints polygon(const Json& place);

    // Asks "¿Eliminar esta zona?" about the zone of that title; replaceable
    // for tests.
    std::function<QCoro::Task<bool>(QString title)> confirmRemoval;

private:
    QCoro::Task<bool> askRemoval(QString title);
    QString zoneLabel(const Json& zone) const;
    bool isFacility(const Json& zone) const;
    void restartEditor();
    QWidget* buildHeader();
    void renderPanel();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    FacilityAreasEnvironment _environment;
    Json _root;
    std::string _facilityId;
    std::vector<Json> _areas;
    std::vector<Json> _nearby;
    std::optional<Json> _selected;
    QString _role = QStringLiteral("dock");
    bool _loaded = false;
    bool _busy = false;
    std::optional<QString> _error;
    int _revision = 0;
    std::optional<MapCamera> _camera;

    QVBoxLayout* _outer = nullptr;
    QWidget* _waiting = nullptr;
    QLabel* _waitingTitle = nullptr;
    QLabel* _waitingError = nullptr;
    QProgressBar* _waitingProgress = nullptr;
    QPointer<ZoneEditorPage> _editor;
    QLabel* _title = nullptr;
    TextButton* _newZone = nullptr;
    QComboBox* _roleChoice = nullptr;
    QComboBox* _zoneChoice = nullptr;
    QLabel* _summary = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    PageScope _scope;
};

}  // namespace korvelan::places
