/*
 * Switches map pages between the base map and aerial imagery, and draws that imagery and its
 * credits. A button press sets the shared switch, whose signal refreshes the buttons and, through
 * SatelliteViewState, lets a page rebuild itself. SatelliteMapLayer and MapImageryAttribution do
 * not listen to the switch: they follow the camera of their view. Both ask aerialSourceAt with the
 * camera's centre and zoom, so the credits name the same national source that the layer draws.
 */
#include "application/app/fleet/satellite_view.h"

#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/tr.h"

#include <QPainter>
#include <QPainterPath>

namespace korvelan {

namespace {

using namespace Qt::StringLiterals;

// A full sheet with the front edge of a second one beneath it. The sheet at y = 8 runs from 3 to
// 13; the open line below is the lower half of one centred at y = 14, with its tip at 19.
QIcon layersIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            const auto sheet = [&p](double y) {
                QPainterPath path;
                path.moveTo(12, y - 5);
                path.lineTo(21, y);
                path.lineTo(12, y + 5);
                path.lineTo(3, y);
                path.closeSubpath();
                p.drawPath(path);
            };
            sheet(8);
            QPainterPath lower;
            lower.moveTo(3, 14);
            lower.lineTo(12, 19);
            lower.lineTo(21, 14);
            p.drawPath(lower);
        },
        colour);
}

// The satellite is drawn level around the origin and turned as a whole: a body 6 wide, a panel 5
// wide on either side and struts across the gaps of 2.
QIcon satelliteIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.save();
            p.translate(12, 12);
            p.rotate(-45);
            p.drawRect(QRectF(-3, -3, 6, 6));
            p.drawRect(QRectF(-10, -2.5, 5, 5));
            p.drawRect(QRectF(5, -2.5, 5, 5));
            p.drawLine(QPointF(-5, 0), QPointF(-3, 0));
            p.drawLine(QPointF(3, 0), QPointF(5, 0));
            // Back to the unturned coordinates, in which the signal's curve is given.
            p.restore();
            QPainterPath waves;
            waves.moveTo(15, 21);
            waves.quadTo(20, 20, 21, 15);
            p.drawPath(waves);
        },
        colour);
}

}  // namespace

SatelliteViewSwitch& SatelliteViewSwitch::instance() {
    static SatelliteViewSwitch* const theSwitch = new SatelliteViewSwitch;  // lives as long as the program
    return *theSwitch;
}

// An unchanged value emits nothing, so pages are not rebuilt for it. The new value is stored
// before the signal because receivers may read it back through value().
void SatelliteViewSwitch::setValue(bool value) {
    if (value == _value) return;
    _value = value;
    emit changed(value);
}

SatelliteViewState::~SatelliteViewState() { disposeSatelliteView(); }

// Setting up again replaces the earlier connection, so one change never rebuilds a page twice. The
// connection has no receiver object to end it: what the callbacks capture must stay valid until
// disposal, which the destructor also does.
void SatelliteViewState::setUpSatelliteView(std::function<void()> rebuild, std::function<bool()> onScreen) {
    disposeSatelliteView();
    _connection = QObject::connect(&satelliteViewEnabled(), &SatelliteViewSwitch::changed,
                                   [rebuild = std::move(rebuild), onScreen = std::move(onScreen)](bool) {
                                       // A change that comes while the page is off screen is
                                       // dropped, not kept for later. Without an onScreen function
                                       // the page counts as visible.
                                       if (onScreen && !onScreen()) return;
                                       if (rebuild) rebuild();
                                   });
}

// Clearing the connection makes a repeated call do nothing, so explicit disposal and the
// destructor can both run.
void SatelliteViewState::disposeSatelliteView() {
    if (_connection) QObject::disconnect(_connection);
    _connection = {};
}

SatelliteViewButton::SatelliteViewButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(u"satellite-view-toggle"_s);
    setCheckable(true);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconSize, kIconSize));
    setMinimumSize(kMinSide, kMinSide);
    showValue(satelliteViewEnabled().value());
    // A press has already flipped the check mark: the switch takes the
    // opposite of what the button showed.
    connect(this, &QToolButton::clicked, this, [](bool checked) { satelliteViewEnabled().setValue(checked); });
    // Keeps several buttons in step: each follows the switch, whichever of them was pressed.
    connect(&satelliteViewEnabled(), &SatelliteViewSwitch::changed, this, &SatelliteViewButton::showValue);
}

// The icon shows the present view, while the tooltip and the accessible name tell what a press
// leads to: with imagery on, the text offers the normal map.
void SatelliteViewButton::showValue(bool on) {
    setChecked(on);
    setToolTip(on ? korvelan::tr("Mapa normal") : korvelan::tr("Vista satélite"));
    setAccessibleName(toolTip());
    setIcon(on ? satelliteIcon(theme::kPrimary) : layersIcon(_onDarkPanel ? theme::fleet::kOnPanel : theme::kInk));
}

// The colour is drawn into the icon, so it has to be made again. While imagery is on nothing
// changes, as that icon has one colour for both panels.
void SatelliteViewButton::setOnDarkPanel(bool dark) {
    _onDarkPanel = dark;
    showValue(satelliteViewEnabled().value());
}

// The view must not be null here, though it may go before this object does. Both layers use the
// one network, whether passed in or made here.
SatelliteMapLayer::SatelliteMapLayer(MapView* view, int index, std::shared_ptr<TileNetwork> network, QObject* parent)
    : QObject(parent), _view(view), _network(std::move(network)) {
    if (!_network) {
        // The system's authorities, and the development one in a development build only.
        TileNetworkOptions options;
        options.sslConfiguration = AppConfiguration::sslConfiguration();
        _network = std::make_shared<TileNetwork>(options);
    }
    _mosaic = new TileLayer(
        layerOptions(QString::fromLatin1(GlobalMosaic::kIdentity), GlobalMosaic::tileSource(), GlobalMosaic::kMaxZoom),
        _network);
    view->insertLayer(index, _mosaic);
    connect(view, &MapView::cameraChanged, this, [this](const MapCamera& camera, bool) { update(camera); });
    // The signal only reports later movements; the camera's present position has to be applied by
    // hand.
    update(view->camera());
}

// The weak pointers allow for a view or a layer that has gone already. A layer is taken out of the
// view before it is deleted, so that the view keeps no dangling entry.
SatelliteMapLayer::~SatelliteMapLayer() {
    for (TileLayer* layer : {_national.data(), _mosaic.data()}) {
        if (!layer) continue;
        if (_view) _view->removeLayer(layer);
        delete layer;
    }
}

QByteArray SatelliteMapLayer::userAgent() { return QByteArrayLiteral("korvelan_mapview (es.korvelan.desktop)"); }

// What the mosaic and the national layers have in common; identity, source and deepest native zoom
// differ, and update() adds the bounds for a national one.
TileLayerOptions SatelliteMapLayer::layerOptions(QString identity, TileSource source, int maxNativeZoom) {
    TileLayerOptions o;
    o.identity = std::move(identity);
    o.source = std::move(source);
    o.minZoom = 0;
    o.maxZoom = 25;
    o.maxNativeZoom = maxNativeZoom;
    o.userAgent = userAgent();
    o.keepBuffer = 1;
    return o;
}

void SatelliteMapLayer::update(const MapCamera& camera) {
    // Runs at each camera movement, so the usual case of an unchanged source ends at once. Sources
    // are compared by address, which needs aerialSourceAt to return the same pointer for the same
    // source.
    const AerialSource* source = aerialSourceAt(camera.center(), camera.zoom());
    if (source == _source) return;
    _source = source;
    if (_national) {
        if (_view) _view->removeLayer(_national);
        delete _national.data();
    }
    // With no national source here the mosaic is left on its own.
    if (!source || !_view || !_mosaic) return;
    // A new layer for each source, so that no tile of the previous one is reused.
    TileLayerOptions options = layerOptions(source->layerIdentity(), source->tileSource(), source->maxZoom);
    options.bounds = source->tileBounds();
    _national = new TileLayer(std::move(options), _network);
    // The clipper keeps the bare pointer, so the source must outlive the layer.
    _national->setClipper([source](const MapCamera& c) { return aerialCoverageClip(c, *source); });
    // The mosaic's place is looked up each time because the stack may have changed: with the
    // mosaic at 2, the national layer goes in at 3, directly above it.
    _view->insertLayer(int(_view->layers().indexOf(_mosaic)) + 1, _national);
}

MapImageryAttribution::MapImageryAttribution(bool satellite, bool textOnly, int bottomOffset, QWidget* parent)
    : MapAttribution({}, parent), _satellite(satellite), _textOnly(textOnly), _bottomOffset(bottomOffset) {
    setObjectName(u"map-imagery-credit"_s);
    // No view is attached yet, so this gives the credits without a national source; attachTo()
    // refreshes them once there is a camera to ask.
    refresh();
}

void MapImageryAttribution::attachTo(MapView* view) {
    _view = view;
    view->addOverlay(this, MapView::anchored(std::nullopt, std::nullopt, 4, _bottomOffset, 430));
    connect(view, &MapView::cameraChanged, this, [this](const MapCamera&, bool) { refresh(); });
    refresh();
}

void MapImageryAttribution::setSatellite(bool satellite) {
    if (satellite == _satellite) return;
    _satellite = satellite;
    refresh();
}

// The national source is looked up only for imagery and only with a view. The options are built
// anew each time, texts included.
void MapImageryAttribution::refresh() {
    const AerialSource* source = nullptr;
    if (_satellite && _view) source = aerialSourceAt(_view->camera().center(), _view->camera().zoom());
    _source = source;
    setOptions(optionsFor(_satellite, _textOnly, source));
}

// For imagery the national credit and licence take the first line, when there is a source, and the
// mosaic's credit follows, since the mosaic lies beneath.
QString MapImageryAttribution::creditText(bool satellite, const AerialSource* source) {
    if (!satellite) return QString::fromUtf8(kBaseMapCredit);
    QString text;
    if (source) text = source->credit + u" · "_s + source->licence + u"\n"_s;
    return text + GlobalMosaic::credit();
}

AttributionOptions MapImageryAttribution::optionsFor(bool satellite, bool textOnly, const AerialSource* source) {
    // A source passed along with the normal map is ignored, so its section cannot appear there.
    if (!satellite) source = nullptr;
    using Line = AttributionSection::Line;
    AttributionOptions o;
    o.textOnly = textOnly;
    o.text = textOnly ? creditText(satellite, source)
                      : (satellite ? QString() : QStringLiteral("© OpenStreetMap contributors"));
    o.showText = !satellite;
    o.onDarkImagery = satellite;
    o.tooltip = korvelan::tr("Fuentes del mapa");
    o.dialogTitle = korvelan::tr("Fuentes del mapa");
    o.closeText = korvelan::tr("Cerrar");

    // The dialog's sections run from this general notice to the base map's credit: two for the
    // normal map, three for imagery without a national source and four with one.
    o.sections.append({{{Line::Kind::Text,
                         korvelan::tr("Las imágenes no son en directo. La fecha y el detalle varían según la zona."),
                         {}}}});
    if (source) {
        AttributionSection national;
        // Without a year the credit stands alone, with no trailing separator.
        national.lines.append({Line::Kind::Emphasis,
                               source->year.isEmpty() ? source->credit : source->credit + u" · "_s + source->year,
                               {}});
        national.lines.append(
            {Line::Kind::Text, korvelan::tr("Detalle de la imagen · {0} m/píxel", {source->resolution}), {}});
        national.lines.append({Line::Kind::Text, source->licence, {}});
        const QUrl page = source->informationPage();
        national.lines.append({Line::Kind::Link, page.toString(), page});
        o.sections.append(national);
    }
    if (satellite) {
        AttributionSection fallback;
        fallback.lines.append(
            {Line::Kind::Text, korvelan::tr("Imagen de respaldo · {0} · {1} m/píxel", {u"2016"_s, u"10"_s}), {}});
        fallback.lines.append({Line::Kind::Text, GlobalMosaic::credit(), {}});
        fallback.lines.append({Line::Kind::Link, u"EOxCloudless · CC BY 4.0"_s, GlobalMosaic::faqPage()});
        // Only where the mosaic is all there is does the dialog warn that its detail is too coarse
        // for drawing docks.
        if (!source) {
            fallback.lines.append(
                {Line::Kind::Text,
                 korvelan::tr("Las imágenes de respaldo no tienen detalle suficiente para dibujar muelles."),
                 {}});
        }
        o.sections.append(fallback);
    }
    o.sections.append({{{Line::Kind::Text, QString::fromUtf8(kBaseMapCredit), {}}}});
    return o;
}

}  // namespace korvelan
