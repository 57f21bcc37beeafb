// The satellite view on a real window: the imagery layers over the local
// development service's stand-ins (the mosaic's XYZ tiles and the Spanish
// WMS service, clipped to Spain), the switch's button and the credits; then
// the sources dialog. Writes what it saw for the test that runs it.
// Usage: satellite_scene OUTPUT_DIR
#include "application/app/fleet/satellite_view.h"
#include "application/configuration/app_configuration.h"
#include "platform/mapview/map_view.h"
#include "tests/fake_service/fake_korvelan_service.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

using namespace korvelan;
using korvelan::testing::FakeKorvelanService;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));

    FakeKorvelanService service;
    AppConfiguration::setExtraAuthorityFileForTesting(FakeKorvelanService::caFile());
    setImageryHosts(ImageryHosts::development(service.baseUrl()));

    QWidget window;
    window.resize(1200, 800);
    auto* view = new MapView({}, &window);
    view->setGeometry(0, 0, 1200, 800);
    // The Portuguese border east of Badajoz: Spanish imagery on one side, the mosaic on the other.
    view->moveCamera(MapCamera({38.93, -6.95}, 11, 0, QSizeF(1200, 800)), false, MapEventKind::Fit);
    satelliteViewEnabled().setValue(true);
    SatelliteMapLayer layer(view, 0);
    auto* credit =
        new MapImageryAttribution(satelliteViewEnabled().value(), false, MapImageryAttribution::kBottomOffset);
    credit->attachTo(view);
    auto* textCredit = new MapImageryAttribution(true, true, 40);
    textCredit->attachTo(view);
    auto* button = new SatelliteViewButton;
    view->addOverlay(button, MapView::anchored(std::nullopt, 12, 12, std::nullopt));
    window.show();

    const auto settled = [&] {
        return view->isReady() && layer.mosaicLayer()->isSettled() &&
               (!layer.nationalLayer() || layer.nationalLayer()->isSettled());
    };
    QElapsedTimer waited;
    waited.start();
    while (!settled() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const auto grab = [&](QWidget* widget, const QString& name) {
        widget->repaint();
        QCoreApplication::processEvents();
        QScreen* screen = widget->screen();
        const QPixmap pixmap = screen ? screen->grabWindow(widget->winId()) : QPixmap();
        return !pixmap.isNull() && pixmap.save(out.filePath(name), "PNG");
    };
    bool ok = grab(&window, QStringLiteral("satellite.png"));

    int loaded = 0, failed = 0;
    for (TileLayer* tiles : {layer.mosaicLayer(), layer.nationalLayer()}) {
        if (!tiles) continue;
        for (const TileCoord& c : tiles->visibleTiles(view->camera())) {
            const auto state = tiles->tileState(c);
            loaded += state == TileLayer::TileState::Loaded;
            failed += state == TileLayer::TileState::Failed;
        }
    }
    QJsonArray wms;
    for (const auto& request : service.requests()) {
        if (request.path.startsWith(QStringLiteral("/maps/imagery/es/"))) wms.append(QString::fromUtf8(request.target));
    }
    // Where Spain's imagery is drawn and where the mosaic is: both sides of the border.
    const QPointF spain = view->camera().project({38.93, -6.75});
    const QPointF portugal = view->camera().project({38.93, -7.30});

    QDialog* dialog = credit->openSources();
    QElapsedTimer shown;
    shown.start();
    while (!dialog->isVisible() && shown.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ok = grab(dialog, QStringLiteral("sources_dialog.png")) && ok;

    QJsonObject facts{{"settled", settled()},
                      {"national", layer.nationalLayer() ? layer.nationalLayer()->options().identity : QString()},
                      {"loaded", loaded},
                      {"failed", failed},
                      {"wmsRequests", wms},
                      {"spainX", spain.x()},
                      {"spainY", spain.y()},
                      {"portugalX", portugal.x()},
                      {"portugalY", portugal.y()}};
    QFile file(out.filePath(QStringLiteral("facts.json")));
    ok = file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(facts).toJson()) > 0 && ok;
    dialog->close();
    return ok ? 0 : 1;
}
