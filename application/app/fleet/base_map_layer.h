#pragma once
// PaleMapLayer: the light base map under every map of the application, the
// only component that talks to the map engine. It reads the style with the
// engine's style reader through its own HTTP client (which counts requests
// in flight and remembers failed addresses), draws it with the engine's
// vector tile layer, shows a progress ring while loading and the error with
// "Reintentar" when loading fails, and, when given onReady, tells once that
// the map on the screen is complete and stable.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/app/fleet/base_map_client.h"
#include "application/app/fleet/base_map_readiness.h"
#include "cartoweave/src/style/style_address.h"
#include "platform/mapview/map_layer.h"
#include "platform/mapview/vector_tile_map_layer.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

namespace cartoweave {
class Style;
class StyleMapHost;
class VectorTileLayerController;
}  // namespace cartoweave

namespace korvelan {

class EngineFrameClock;
class ForegroundPoller;

// Where the base map comes from. The production build reads the style
// shipped with the program; a development build may point it (and the
// public map service it names) elsewhere.
struct BaseMapSource {
    std::string styleAddress = "asset://assets/maps/korvelan_light.json";
    std::vector<cartoweave::AddressOverride> addressOverrides;
    // The program's "assets" folder; empty: found beside the program.
    QString assetFolder;

    // The source every layer made without one uses.
    static BaseMapSource defaultSource();
    static void setDefaultSource(BaseMapSource source);
};

// What a readiness check reads of the map on the screen.
class BaseMapFrame {
public:
    virtual ~BaseMapFrame() = default;
    // The engine's layer has attached itself to the controller.
    virtual bool attached() const = 0;
    // Features drawn over the whole view (before rotation).
    virtual int renderedFeatureCount() = 0;
    // The view at 12 % of its logical size, RGBA bytes; empty when none.
    virtual QByteArray thumbnail() = 0;
};

// One readiness check at a time over a frame and the map's client.
class BaseMapReadinessCheck {
public:
    static constexpr double kThumbnailRatio = 0.12;

    BaseMapReadinessCheck(const MapLoadClient& client, Clock& clock) : _client(client), _clock(clock) {}

    std::function<void()> onReady;
    std::function<void(const QString&)> onError;

    // Runs the check when the layer is on the screen with its style.
    void check(BaseMapFrame& frame, bool onScreen, bool styleLoaded);
    bool ready() const { return _ready; }
    const MapFrameReadiness& readiness() const { return _readiness; }

private:
    const MapLoadClient& _client;
    Clock& _clock;
    MapFrameReadiness _readiness;
    bool _ready = false;
    bool _busy = false;
    bool _errorReported = false;
};

class EngineTime;

class PaleMapLayer final : public MapLayer {
    Q_OBJECT
public:
    static constexpr Duration kReadinessPeriod{250};

    struct Callbacks {
        std::function<void()> onReady;
        std::function<void(const QString&)> onError;
    };
    // What the layer runs on; tests hand their own.
    struct Environment {
        Clock* clock = &systemClock();
        TimerSource* timers = &systemTimers();
        Lifecycle* lifecycle = &Lifecycle::instance();
        // The page's route is the current one (none: always).
        std::function<bool()> pageIsCurrent;
        // The client under the layer's own; a Qt client when absent.
        std::shared_ptr<cartoweave::HttpClient> innerClient;
        std::optional<BaseMapSource> source;
    };

    explicit PaleMapLayer(Callbacks callbacks = {}, QObject* parent = nullptr);
    PaleMapLayer(Callbacks callbacks, Environment environment, QObject* parent = nullptr);
    ~PaleMapLayer() override;

    void paint(QPainter& painter, const MapFrame& frame) override;
    void mapEvent(const MapEvent& event) override;
    bool coversView(const MapFrame& frame) const override;
    bool drawsStill(const MapFrame& frame) const override;
    bool drawsStillPanned(const MapFrame& frame) const override;
    QList<QWidget*> layerWidgets() const override;

    // Reads the style again ("Reintentar").
    void load();
    void checkReady();

    bool styleLoaded() const { return static_cast<bool>(_style); }
    const QString& errorText() const { return _error; }
    bool ready() const { return _check.ready(); }
    const MapLoadClient& client() const { return *_client; }
    cartoweave::VectorTileLayerController& controller() const { return *_controller; }
    bool polling() const;
    // The engine's map, once the style is read (tests look into it).
    cartoweave::StyleMapHost* engineMap() const { return _map.get(); }
    const HostedMapFrames& hostedFrames() const { return _hosted; }

protected:
    void attached() override;
    void detached() override;

private:
    class Frame;
    void failed();
    void showStyle(std::shared_ptr<cartoweave::Style> style);
    void updateStatus();
    void placeStatus();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString failureText() const;

    Callbacks _callbacks;
    Environment _environment;
    BaseMapSource _source;
    std::shared_ptr<MapLoadClient> _client;
    std::shared_ptr<cartoweave::VectorTileLayerController> _controller;
    std::unique_ptr<korvelan::EngineTime> _engineTime;
    std::unique_ptr<EngineFrameClock> _frames;
    std::shared_ptr<cartoweave::Style> _style;
    std::unique_ptr<cartoweave::StyleMapHost> _map;
    HostedMapFrames _hosted;
    std::unique_ptr<ForegroundPoller> _poller;
    std::unique_ptr<Frame> _frame;
    BaseMapReadinessCheck _check;
    QString _error;
    bool _onScreen = false;
    bool _loading = false;
    std::uint64_t _loadGeneration = 0;
    // The progress ring or the error with its button, over the view.
    QPointer<QWidget> _status;
};

}  // namespace korvelan
