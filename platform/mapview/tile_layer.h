#pragma once
// A raster tile layer: loads the tiles that the view shows (nearest first),
// keeps one ring of tiles beyond the view, cancels the requests of tiles that
// leave that ring, drops failed tiles when they leave it (they are asked for
// again when they come back), draws tiles of the nearest loaded zoom while the
// current ones arrive, and enlarges tiles above the highest native zoom.
#include "platform/mapview/map_layer.h"
#include "platform/mapview/tile_network.h"
#include "platform/mapview/tile_source.h"

#include <QHash>
#include <QImage>
#include <memory>
#include <optional>

namespace korvelan {

struct TileLayerOptions {
    // A new identity discards every tile of the old one.
    QString identity;
    TileSource source = TileSource::xyz(QString());
    // Camera zooms at which the layer draws.
    double minZoom = 0;
    double maxZoom = 25;
    // Tiles exist from this zoom to this one; above it they are enlarged.
    int minNativeZoom = 0;
    int maxNativeZoom = 19;
    // No tile outside this box is requested.
    std::optional<LatLngBounds> bounds;
    QByteArray userAgent;
    // Rings of tiles kept around the view.
    int keepBuffer = 1;
};

class TileLayer : public MapLayer {
    Q_OBJECT
public:
    // Without a network the layer makes its own, with no disk cache.
    explicit TileLayer(TileLayerOptions options, std::shared_ptr<TileNetwork> network = nullptr,
                       QObject* parent = nullptr);
    ~TileLayer() override;

    const TileLayerOptions& options() const { return _options; }
    // Keeps the loaded tiles when the identity stays the same.
    void setOptions(TileLayerOptions options);

    void paint(QPainter& painter, const MapFrame& frame) override;
    void mapEvent(const MapEvent& event) override;
    // Upright, with every tile over the view loaded and opaque.
    bool coversView(const MapFrame& frame) const override;
    bool paintsInBands(const MapFrame& frame) const override;
    bool drawsStill(const MapFrame&) const override { return true; }

    // The zoom of the tiles for a camera zoom, or none when the layer draws nothing.
    std::optional<int> tileZoomFor(double cameraZoom) const;
    // The tiles (wrapped) that the camera shows and that lie within the bounds.
    QList<TileCoord> visibleTiles(const MapCamera& camera) const;

    enum class TileState { Loading, Loaded, Failed };
    std::optional<TileState> tileState(const TileCoord& tile) const;
    int tileCount() const { return int(_tiles.size()); }
    // Every visible tile at the current zoom has loaded or failed.
    bool isSettled() const;
    // Tiles kept scaled to the device, and the bytes they take.
    int scaledTileCount() const { return int(_scaled.size()); }
    qsizetype scaledBytes() const;
    // Larger device sides are drawn scaled each frame rather than kept (a
    // tile enlarged far above its native zoom would take tens of megabytes).
    static constexpr int kMaxScaledSide = 1024;

signals:
    void tilesChanged();

protected:
    void attached() override;
    void detached() override;

private:
    struct Tile {
        TileState state = TileState::Loading;
        QImage image;
        TileNetwork::Ticket ticket = 0;
    };
    void update(const MapCamera& camera);
    void discardAll();
    void drop(const TileCoord& coord);
    void tileArrived(const TileCoord& coord, TileNetwork::Ticket ticket, const QImage& image);
    struct Range {
        int z = 0;
        int x0 = 0, x1 = -1, y0 = 0, y1 = -1;  // x unwrapped, inclusive
    };
    std::optional<Range> rangeFor(const MapCamera& camera, int grow) const;
    bool inBounds(const TileCoord& c) const;

    TileLayerOptions _options;
    std::shared_ptr<TileNetwork> _network;
    QHash<TileCoord, Tile> _tiles;
    std::optional<int> _zoom;  // tile zoom of the last update
    // The tile's image at `side` device pixels, or none when it is drawn
    // scaled by the painter instead.
    const QImage* deviceImage(const TileCoord& coord, const QImage& image, int side, bool steady, bool capturing);

    // Tiles of the current zoom scaled to their size on the device, so that
    // frames copy pixels instead of filtering them. Every copy has the same
    // side (a new zoom or pixel ratio starts afresh), and copies go with
    // their tiles, so the cache never outgrows the tiles kept around the view.
    QHash<TileCoord, QImage> _scaled;
    int _scaledZ = -1;
    int _scaledSide = 0;
    double _lastPaintZoom = -1;
    std::optional<MapCamera> _lastCamera;
};

}  // namespace korvelan
