/*
 * Loads a map style, shows it through the engine and reports when the picture has settled.
 * Entering the screen starts load(), whose callback ends in showStyle() or failed(); from then on
 * painting and camera events go to the engine's map. The status widget over the view is derived
 * from _map, _error and _onScreen, so a change to one of them needs updateStatus(). Once a style
 * is shown, a poller runs the readiness check, which reads the map through Frame and the network
 * through the counting client. Work that finishes late is checked against _onScreen and the load
 * generation before it touches the layer.
 */
#include "application/app/fleet/base_map_layer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "application/components/foreground_poller.h"
#include "application/components/map_colours.h"
#include "application/components/progress_ring.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "cartoweave/src/cache/cache_resolver_io.h"
#include "cartoweave/src/cache/disk_cache.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/render/style_map_host.h"
#include "cartoweave/src/style/style_reader.h"
#include "cartoweave/src/text/glyph_source.h"
#include "platform/mapview/engine_frame_clock.h"
#include "platform/mapview/engine_time.h"
#include "platform/mapview/vector_tile_map_layer.h"

namespace korvelan {

namespace {

using namespace std::chrono_literals;

// Holds the one process-wide default. It is built on first use, when the configuration is read,
// and setDefaultSource() replaces it; a layer copies it when constructed, so a later change leaves
// existing layers alone.
BaseMapSource& defaultSourceSlot() {
    static BaseMapSource source = [] {
        BaseMapSource made;
        // The development build draws the local development service's map
        // data, so a new machine without internet still shows a map.
        if (AppConfiguration::developmentBuild()) {
            made.styleAddress = "asset://assets/maps/korvelan_light_dev.json";
            // The style names the development service at its usual address;
            // a build pointed at another one reads the maps there too.
            const std::string usual = "https://127.0.0.1:8443/api";
            const std::string service = AppConfiguration::resolveApi().toStdString();
            // Without a difference no override is added, and the style's addresses are used as
            // written.
            if (service != usual) made.addressOverrides.push_back({usual, service});
        }
        return made;
    }();
    return source;
}

// The engine's HTTP client, trusting what the program's own client trusts:
// the development authority only in a development build.
std::shared_ptr<cartoweave::HttpClient> mapHttpClient(cartoweave::TimerSource& timers) {
    auto client = std::make_shared<cartoweave::QtHttpClient>(timers);
    client->setSslConfiguration(AppConfiguration::sslConfiguration());
    return client;
}

// The program's assets folder: data/assets beside the program (or one level
// up, where the build puts the program in a folder of its own).
QString programAssetFolder() {
    // The first candidate that exists wins. When none does, the first path is returned anyway, so
    // the caller always gets a path but must not assume that the folder exists.
    const QDir dir(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         {QStringLiteral("data/assets"), QStringLiteral("../data/assets"), QStringLiteral("assets")}) {
        if (dir.exists(candidate)) return QDir::cleanPath(dir.filePath(candidate));
    }
    return dir.filePath(QStringLiteral("data/assets"));
}

// The process's shared tile cache on disk, as the engine's stores take it.
cartoweave::Task<std::shared_ptr<cartoweave::ByteCache>> tileCache(
    std::shared_ptr<cartoweave::DiskCacheRegistry> registry, std::int64_t maxBytes) {
    // A task of a DiskCache is not a task of a ByteCache, so this coroutine awaits the one and
    // returns the other. The registry is taken by value, which keeps it alive while the task
    // waits.
    cartoweave::Task<std::shared_ptr<cartoweave::DiskCache>> pending = registry->obtain(maxBytes);
    std::shared_ptr<cartoweave::DiskCache> cache = co_await pending;
    co_return std::shared_ptr<cartoweave::ByteCache>(std::move(cache));
}

}  // namespace

BaseMapSource BaseMapSource::defaultSource() { return defaultSourceSlot(); }

void BaseMapSource::setDefaultSource(BaseMapSource source) { defaultSourceSlot() = std::move(source); }

// ---------------------------------------------------------------------------

void BaseMapReadinessCheck::check(BaseMapFrame& frame, bool onScreen, bool styleLoaded) {
    // _ready is never cleared, so a ready map is not checked again. _busy turns away a nested
    // call, should counting features or drawing the thumbnail lead back here.
    if (!onScreen || _ready || !styleLoaded || !frame.attached() || _busy) return;
    const qint64 inFlight = _client.inFlight();
    const bool anyFailed = !_client.failedAddresses().empty();
    // A failure is reported only when nothing is in flight, since a request still running may
    // clear it by succeeding. _errorReported limits this to one report until a check finds no
    // failed address.
    if (inFlight == 0 && anyFailed) {
        if (!_errorReported) {
            _errorReported = true;
            if (onError) onError(tr("No se pudo cargar el mapa. Comprueba la conexión."));
        }
        return;
    }
    if (!anyFailed) _errorReported = false;
    const SteadyTime now = _clock.steadyNow();
    // A request in flight, or one that started or ended less than kQuiet ago, discards the samples
    // gathered so far; stability has to be shown again from the start.
    if (inFlight != 0 || now - _client.lastActivity() < MapFrameReadiness::kQuiet) {
        _readiness.reset();
        return;
    }
    _busy = true;
    try {
        const int count = frame.renderedFeatureCount();
        const QByteArray thumbnail = frame.thumbnail();
        // The client is asked again instead of reusing inFlight and anyFailed, because counting
        // and drawing may have started requests since. An empty thumbnail is no sample at all.
        if (!thumbnail.isEmpty() && _readiness.sample(!_client.failedAddresses().empty(), count, _client.lastActivity(),
                                                      _clock.steadyNow(), _client.inFlight(), thumbnail)) {
            _ready = true;
            if (onReady) onReady();
        }
    } catch (...) {
        // The next tick tries again.
    }
    _busy = false;
}

// ---------------------------------------------------------------------------

// The map on the screen as the readiness check reads it.
class PaleMapLayer::Frame final : public BaseMapFrame {
public:
    explicit Frame(PaleMapLayer& layer) : _layer(layer) {}
    // The controller is the one given to the engine's layer in showStyle(), so its state tells
    // whether that layer has taken it up.
    bool attached() const override { return _layer._controller->attachedState() != nullptr; }
    int renderedFeatureCount() override {
        const std::optional<MapCamera> camera = _layer.camera();
        if (!camera) return 0;
        const QSizeF size = camera->size();
        return static_cast<int>(
            _layer._controller->queryRenderedFeaturesInRect(0, 0, size.width(), size.height()).size());
    }
    // Draws the map a second time into a small buffer, apart from the screen. Sizes are rounded
    // up: a grid 805 wide gives 96.6 and so 97 pixels, and even a tiny view keeps at least one.
    QByteArray thumbnail() override {
        cartoweave::StyleMapHost* map = _layer._map.get();
        if (map == nullptr || !map->camera()) return {};
        const double ratio = BaseMapReadinessCheck::kThumbnailRatio;
        const auto& grid = map->camera()->grid;
        auto buffer = cartoweave::render::PixelBuffer::create(static_cast<int>(std::ceil(grid.width * ratio)),
                                                              static_cast<int>(std::ceil(grid.height * ratio)));
        if (!buffer) return {};
        map->paint(*buffer, ratio);
        const QImage rgba = QImage(buffer->data(), buffer->width(), buffer->height(), buffer->stride(),
                                   QImage::Format_ARGB32_Premultiplied)
                                .convertToFormat(QImage::Format_RGBA8888);
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(rgba.width()) * rgba.height() * 4);
        // Copies exactly four bytes per pixel from each row, so that padding at a row's end could
        // never make two equal pictures differ. A row of 97 pixels adds 388 bytes.
        for (int y = 0; y < rgba.height(); ++y) {
            bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)),
                         static_cast<qsizetype>(rgba.width()) * 4);
        }
        return bytes;
    }

private:
    PaleMapLayer& _layer;
};

// ---------------------------------------------------------------------------

PaleMapLayer::PaleMapLayer(Callbacks callbacks, QObject* parent)
    : PaleMapLayer(std::move(callbacks), Environment{}, parent) {}

// The order of the members matters here. The HTTP client needs _engineTime, which is declared
// after _client, so _client is filled only inside the initializer of _check, the last of the
// three. _check keeps a reference to that client, which therefore must not be replaced later. The
// initializers read _environment because the parameter has already been moved from.
PaleMapLayer::PaleMapLayer(Callbacks callbacks, Environment environment, QObject* parent)
    : MapLayer(parent),
      _callbacks(std::move(callbacks)),
      _environment(std::move(environment)),
      _source(_environment.source.value_or(BaseMapSource::defaultSource())),
      _engineTime(std::make_unique<EngineTime>()),
      _check(*(_client = std::make_shared<MapLoadClient>(
                   _environment.innerClient ? _environment.innerClient : mapHttpClient(*_engineTime),
                   *_environment.clock)),
             *_environment.clock) {
    _controller = std::make_shared<cartoweave::VectorTileLayerController>();
    _frames = std::make_unique<EngineFrameClock>(systemClock(), systemTimers());
    _frame = std::make_unique<Frame>(*this);
    _check.onReady = [this] {
        // Disposed but not reset, since this can run inside the poller's own callback.
        if (_poller) _poller->dispose();
        if (_callbacks.onReady) _callbacks.onReady();
    };
    // Passes the text on without setting _error: the check runs only once a style is loaded, and
    // the status panel is for the time before there is a map.
    _check.onError = [this](const QString& text) {
        if (_callbacks.onError) _callbacks.onError(text);
    };
    // The cast yields null when the program runs without a GUI application, and then no state
    // changes are followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (_map) _map->layer().lifecycleChanged(engineLifecycleOf(s));
        });
    }
}

PaleMapLayer::~PaleMapLayer() {
    // Cleared first, because closing the client below may end a pending read while its callback
    // can still find this layer. With _onScreen false, the callback drops the style and failed()
    // calls nobody.
    _onScreen = false;
    if (_poller) _poller->dispose();
    _poller.reset();
    // The map goes before the style it draws is disposed.
    _map.reset();
    if (_style) _style->dispose();
    _client->close();
    // The widget is a child of the view, so the view may have deleted it already; the QPointer is
    // null in that case.
    if (_status) delete _status.data();
}

namespace {

// The status over the map. While it shows the error it stands on a rounded
// light panel, so its line and "Reintentar" read over trucks and trails; the
// progress ring alone stays bare.
class StatusPanel : public QWidget {
public:
    explicit StatusPanel(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("baseMapStatus")); }

    void setPanelShown(bool shown) {
        if (shown == _panel) return;
        _panel = shown;
        update();
    }
    bool panelShown() const { return _panel; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_panel) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The margins leave room for the shadow, which is the same box moved down by 2. In a
        // widget 100 high the box spans 1 to 97 and the shadow 3 to 99, so neither is cut off.
        const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::map::kStatusPanelShadow);
        painter.drawRoundedRect(box.translated(0, 2), 14, 14);
        painter.setBrush(theme::map::kStatusPanel);
        painter.setPen(QPen(theme::map::kStatusPanelEdge, 1));
        painter.drawRoundedRect(box, 14, 14);
    }

private:
    bool _panel = false;
};

}  // namespace

QString PaleMapLayer::failureText() const { return tr("No se pudo cargar el mapa. Comprueba la conexión."); }

void PaleMapLayer::attached() {
    _onScreen = true;
    // The status is built on the first attachment and again if its view has been destroyed; later
    // attachments reuse it. updateStatus() finds the children by these object names and uses them
    // without a null check, so the names must match there.
    if (QWidget* view = host() != nullptr ? host()->hostWidget() : nullptr; view != nullptr && !_status) {
        auto* status = new StatusPanel(view);
        auto* column = new QVBoxLayout(status);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        auto* ring = new ProgressRing(status);
        ring->setObjectName(QStringLiteral("baseMapProgress"));
        ring->setFixedSize(40, 40);
        column->addWidget(ring, 0, Qt::AlignHCenter);
        auto* label = new QLabel(status);
        label->setObjectName(QStringLiteral("baseMapError"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
        column->addWidget(label);
        auto* retry = new TextButton(14, QFont::DemiBold, status);
        retry->setObjectName(QStringLiteral("baseMapRetry"));
        retry->setLabel(tr("Reintentar"));
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        _status = status;
        view->installEventFilter(this);
    }
    // Returning to the screen resumes an existing map. A read still running is left to finish, and
    // an earlier error stays until the user retries; only otherwise does a new read begin.
    if (_map) {
        _map->layer().activate();
    } else if (!_loading && _error.isEmpty()) {
        load();
    }
    updateStatus();
    if (_poller) _poller->start();
}

// The map and its style are kept for the next attached(). A read in progress is not cancelled; its
// callback sees _onScreen and drops the result.
void PaleMapLayer::detached() {
    _onScreen = false;
    if (_map) _map->layer().deactivate();
    if (_poller) _poller->dispose();
    if (_status) _status->hide();
}

void PaleMapLayer::load() {
    // One read at a time: pressing the button again during a load has no effect.
    if (_loading) return;
    _error.clear();
    _loading = true;
    updateStatus();
    // Each read carries its own number, and its callback acts only while that number is still the
    // latest.
    const std::uint64_t generation = ++_loadGeneration;

    cartoweave::StyleEnvironment environment;
    const QString assets = _source.assetFolder.isEmpty() ? programAssetFolder() : _source.assetFolder;
    environment.assetFolder = assets.toStdString();
    environment.executor = std::make_shared<cartoweave::QtExecutor>();
    // Labels are drawn from the style's glyph ranges through the glyph
    // atlas; without a glyph source every label would be laid out and
    // outlined by the platform's text engine on every frame.
    environment.glyphSources = cartoweave::GlyphSource::factory();
    environment.timers = _engineTime.get();
    environment.addressOverrides = _source.addressOverrides;
    const cartoweave::HttpHeaders headers{{"User-Agent", std::string("Korvelan/0.1 (com.korvelan.desktop)")}};
    // Reading through _client is what makes the style's requests visible to the readiness check.
    const cartoweave::StyleReader reader(_source.styleAddress, std::nullopt, headers, {}, _client, true,
                                         cartoweave::StyleReader::defaultStyleCacheMaxAge, "es",
                                         std::move(environment));
    const cartoweave::Task<std::shared_ptr<cartoweave::Style>> read = reader.read();
    // The read may outlast the layer, so the callback goes through a guarded pointer. Until
    // showStyle() takes the style over, every path that gives it up has to dispose it.
    QPointer<PaleMapLayer> self(this);
    read.onReady([self, read, generation] {
        const std::shared_ptr<cartoweave::Style> style = read.failed() ? nullptr : read.result();
        if (!self || self->_loadGeneration != generation) {
            if (style) style->dispose();
            return;
        }
        self->_loading = false;
        if (!style) {
            self->failed();
            return;
        }
        // With _loading false and _error empty, the next attached() reads the style afresh.
        if (!self->_onScreen) {
            style->dispose();
            return;
        }
        // A style without tile providers has no map data to draw, so it is treated like a failed
        // read and the user can retry.
        if (style->tileProviders.providers().empty()) {
            style->dispose();
            self->failed();
            return;
        }
        self->showStyle(style);
    });
}

void PaleMapLayer::failed() {
    _loading = false;
    // Off the screen no error is recorded, which lets the next attached() try again by itself.
    if (!_onScreen) return;
    _error = failureText();
    updateStatus();
    requestRepaint();
    if (_callbacks.onError) _callbacks.onError(_error);
}

void PaleMapLayer::showStyle(std::shared_ptr<cartoweave::Style> style) {
    _style = std::move(style);
    cartoweave::VectorTileLayer base;
    base.controller = _controller;
    cartoweave::StyleMapHost::Services services;
    // These are bare pointers to members declared before _map, so they outlive it.
    services.frames = _frames.get();
    services.clock = _engineTime.get();
    services.timers = _engineTime.get();
    // 40 MiB of tiles for 14 days, shared by every map of the program; none
    // until the program has set up the engine's caches.
    if (std::shared_ptr<cartoweave::DiskCacheRegistry> registry = cartoweave::DiskCacheRegistry::process()) {
        // The size is copied into the callback now, because base is moved away just below.
        services.diskCache = [registry, bytes = base.diskCacheMaxBytes] { return tileCache(registry, bytes); };
    }
    _map = std::make_unique<cartoweave::StyleMapHost>(cartoweave::StyleMapHost::layerOf(_style, std::move(base)),
                                                      services);
    HostedMapFrames::repaintOnChange(*_map, *this);
    // The connection made in the constructor delivers only changes, so the state at this moment
    // has to be handed over here. It stays empty without a GUI application.
    std::optional<cartoweave::AppLifecycle> appState;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        appState = engineLifecycleOf(QGuiApplication::applicationState());
    }
    _map->insert(appState);
    updateStatus();
    requestRepaint();
    // Without an onReady callback no poller is made, and the check then runs only when
    // checkReady() is called from outside.
    if (_callbacks.onReady) {
        // Checks are wanted only while the layer is on the screen, not yet ready and on the
        // current page; a missing pageIsCurrent counts as current.
        auto guard = [this] {
            return _onScreen && !_check.ready() && (!_environment.pageIsCurrent || _environment.pageIsCurrent());
        };
        _poller = std::make_unique<ForegroundPoller>(
            kReadinessPeriod, guard, [this] { checkReady(); }, [this] { checkReady(); }, *_environment.lifecycle,
            *_environment.timers);
        _poller->start();
    }
}

bool PaleMapLayer::polling() const { return _poller && _poller->isArmed(); }

void PaleMapLayer::checkReady() { _check.check(*_frame, _onScreen, static_cast<bool>(_style)); }

void PaleMapLayer::paint(QPainter& painter, const MapFrame& frame) {
    if (_map) _hosted.paint(*_map, painter, frame);
}

// False until there is a map, since paint() draws nothing before then.
bool PaleMapLayer::coversView(const MapFrame& frame) const { return _map && HostedMapFrames::opaque(*_map, frame); }

bool PaleMapLayer::drawsStill(const MapFrame&) const { return _map && HostedMapFrames::drawsStill(*_map); }

// A turned view never qualifies: at a rotation of 30 the answer is false even if the engine's
// picture is still.
bool PaleMapLayer::drawsStillPanned(const MapFrame& frame) const {
    return _map && frame.camera.rotation() == 0 && HostedMapFrames::drawsStillPanned(*_map);
}

void PaleMapLayer::mapEvent(const MapEvent& event) {
    if (_map && HostedMapFrames::cameraMoved(*_map, event)) requestRepaint();
}

QList<QWidget*> PaleMapLayer::layerWidgets() const {
    // Only a visible status is listed, so the list is empty once the map is shown.
    if (_status && _status->isVisible()) return {_status.data()};
    return {};
}

void PaleMapLayer::updateStatus() {
    if (!_status) return;
    // Three cases follow: while loading, the ring alone; after a failure, the text and button on
    // the panel; with a map or off the screen, nothing.
    const bool showing = !_map && _onScreen;
    auto* ring = _status->findChild<QWidget*>(QStringLiteral("baseMapProgress"));
    auto* label = _status->findChild<QLabel*>(QStringLiteral("baseMapError"));
    auto* retry = _status->findChild<QWidget*>(QStringLiteral("baseMapRetry"));
    ring->setVisible(_error.isEmpty());
    label->setText(_error.isEmpty() ? QString() : UiStrings::serverError(_error));
    label->setVisible(!_error.isEmpty());
    retry->setVisible(!_error.isEmpty());
    // The cast holds because attached() is the only place that sets _status, and it creates a
    // StatusPanel.
    static_cast<StatusPanel*>(_status.data())->setPanelShown(!_error.isEmpty());
    _status->setVisible(showing);
    // Only the error's button takes the pointer; the ring lets it through.
    _status->setAttribute(Qt::WA_TransparentForMouseEvents, _error.isEmpty());
    // Placed after the children are shown or hidden, because hidden ones take no room in the
    // layout. The host is told last, when layerWidgets() already gives the new answer.
    placeStatus();
    if (host() != nullptr) host()->layerWidgetsChanged();
}

void PaleMapLayer::placeStatus() {
    if (!_status || _status->parentWidget() == nullptr) return;
    const QRect area = _status->parentWidget()->rect();
    // Leaves 16 on each side, up to a width of 360: a view 1000 wide gives 360, one of 300 gives
    // 268, and one narrower than 32 gives 0 rather than a negative width.
    const int width = std::clamp(area.width() - 32, 0, 360);
    // The layout's height for this width counts the wrapped lines of the error text. It is not
    // positive when no visible item depends on the width, and then the size hint serves. The
    // view's height is the upper limit.
    const int height =
        std::min(area.height(), _status->layout()->heightForWidth(width) > 0 ? _status->layout()->heightForWidth(width)
                                                                             : _status->sizeHint().height());
    _status->setGeometry(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
    _status->raise();
}

bool PaleMapLayer::eventFilter(QObject* watched, QEvent* event) {
    // The view's resize keeps the status centred. The event is only observed, and the base class
    // decides whether it goes on to the view.
    if (_status && watched == _status->parentWidget() && event->type() == QEvent::Resize) placeStatus();
    return MapLayer::eventFilter(watched, event);
}

}  // namespace korvelan
