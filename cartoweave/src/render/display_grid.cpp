/*
 * Keeps the tiles of the layout's zoom in one map and those of zooms left behind in another, so
 * old images can still be drawn while the new level loads. update compares the camera's layout
 * with the last one, moves tiles between or out of the maps, and asks the host to load the missing
 * ones. Retained tiles leave once the current level has loaded and faded in, when they have no
 * image or lie out of view, or when the limits are exceeded.
 */
#include "cartoweave/src/render/display_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cartoweave {

namespace {

constexpr double kGridMaxLatitude = 85.0511287798066;

// The camera's view in world pixels at its own zoom, grown to hold the
// rotated viewport.
TileRect pixelBounds(const ViewCamera& camera) {
    const GridCamera& c = camera.grid;
    const double world = 256.0 * std::exp2(c.zoom);
    // Web Mercator runs to infinity at the poles; the clamp keeps cy finite. At zoom 1 the world
    // is 512 wide, and longitude 0, latitude 0 gives (256, 256).
    const double lat = std::clamp(c.latitude, -kGridMaxLatitude, kGridMaxLatitude) * std::numbers::pi / 180.0;
    const double cx = (c.longitude + 180.0) / 360.0 * world;
    const double cy = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * world;
    const double r = camera.rotationDegrees * std::numbers::pi / 180.0;
    const double cosR = std::abs(std::cos(r)), sinR = std::abs(std::sin(r));
    // Half extents of the box around the turned viewport: 800 by 600 at 90° gives hw 300 and hh
    // 400.
    const double hw = (c.width * cosR + c.height * sinR) / 2.0;
    const double hh = (c.width * sinR + c.height * cosR) / 2.0;
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

// Strict comparisons; a NaN anywhere counts as overlapping.
bool overlaps(const TileRect& a, const TileRect& b) {
    const bool apart = !(a.right > b.left) || !(b.right > a.left) || !(a.bottom > b.top) || !(b.bottom > a.top);
    // Comparisons with NaN are false, so apart alone would come out true and the tile would be
    // dropped as out of view.
    const bool anyNan = std::isnan(a.left) || std::isnan(a.right) || std::isnan(a.top) || std::isnan(a.bottom) ||
                        std::isnan(b.left) || std::isnan(b.right) || std::isnan(b.top) || std::isnan(b.bottom);
    return anyNan || !apart;
}

// True when one tile contains the other or they are equal. Each zoom step halves the coordinates:
// 5/20/13 lies in 3/5/3, as d is 2, 20 >> 2 is 5 and 13 >> 2 is 3.
bool sameGround(const TileKey& a, const TileKey& b) {
    const TileKey& deep = a.z >= b.z ? a : b;
    const TileKey& shallow = a.z >= b.z ? b : a;
    const std::int64_t d = deep.z - shallow.z;
    if (d >= 63) return false;
    return (deep.x >> d) == shallow.x && (deep.y >> d) == shallow.y;
}

}  // namespace

DisplayGrid::~DisplayGrid() {
    for (auto& [key, tile] : _tiles) tile->dispose();
    for (auto& [key, tile] : _retained) tile->dispose();
}

void DisplayGrid::update(const ViewCamera& camera) {
    const GridLayout layout = GridLayout::forCamera(camera.grid);
    // An unchanged layout skips straight to pruning, which still has to run because the view and
    // the fades move on between layouts.
    if (!_layout || !(*_layout == layout)) {
        _layout = layout;
        if (!_gridZoom || *_gridZoom != layout.zoom) {
            for (auto& [key, tile] : _tiles) {
                // Zooming from 5 to 6, back to 5 and to 6 again can meet an older level 5 tile
                // under the same key. The newer one replaces it, and the older must be released
                // first or the host would keep its jobs and labels.
                auto old = _retained.find(key);
                if (old != _retained.end() && old->second != tile) {
                    removeTile(*old->second, true);
                    _retained.erase(old);
                }
                tile->previousImage.dispose();
                _retained[key] = tile;
            }
            _tiles.clear();
            // Set before the limits are enforced, since they rank retained tiles by distance from
            // this zoom.
            _gridZoom = layout.zoom;
            enforceRetentionLimits();
        }
        for (auto it = _tiles.begin(); it != _tiles.end();) {
            const TileKey& k = it->first;
            if (k.z != layout.zoom || k.x < layout.minColumn || k.x > layout.maxColumn || k.y < layout.minRow ||
                k.y > layout.maxRow) {
                // Panned out at the same zoom: the tile is not retained and its labels are not
                // parked. It is released before the erase, which may destroy it.
                removeTile(*it->second, false);
                it = _tiles.erase(it);
            } else {
                ++it;
            }
        }
        for (const TileKey& key : layout.keysByDistance()) {
            if (_tiles.contains(key)) continue;
            auto tile = std::make_shared<DisplayTile>(key);
            // In the map before the host is called, so a host that looks the tile up while loading
            // it finds it.
            _tiles.emplace(key, tile);
            _host.loadTile(tile, layout.priorityOf(key));
        }
        _host.labelCandidatesChanged();
    }
    pruneRetained(camera);
}

void DisplayGrid::pruneRetained(const ViewCamera& camera) {
    if (_retained.empty()) return;
    const bool ready = currentLevelReady();
    const TileRect bounds = pixelBounds(camera);
    // Keys are gathered first because dropRetained erases from the map being walked here.
    std::vector<TileKey> drop;
    for (const auto& [key, tile] : _retained) {
        if (ready || tile->image.isNull() || !overlaps(displayTileRect(key, camera.grid.zoom), bounds)) {
            drop.push_back(key);
        }
    }
    dropRetained(drop);
}

void DisplayGrid::dropRetained(const std::vector<TileKey>& keys) {
    if (keys.empty()) return;
    for (const TileKey& key : keys) {
        auto it = _retained.find(key);
        if (it == _retained.end()) continue;
        // This copy keeps the tile alive after the erase, until removeTile is done with it.
        // Unknown or repeated keys are skipped above.
        DisplayTilePtr tile = it->second;
        _retained.erase(it);
        removeTile(*tile, true);
    }
    _host.labelCandidatesChanged();
}

void DisplayGrid::releaseRetainedIfReady() {
    if (_retained.empty() || !currentLevelReady()) return;
    std::vector<TileKey> keys;
    keys.reserve(_retained.size());
    for (const auto& [key, tile] : _retained) keys.push_back(key);
    dropRetained(keys);
}

// The host is called before and after the disposal, in that order. Forgetting the layout and zoom
// makes the next update load every tile again, even for an unchanged camera.
void DisplayGrid::clear() {
    _host.clearingTiles();
    for (auto& [key, tile] : _tiles) tile->dispose();
    for (auto& [key, tile] : _retained) tile->dispose();
    _tiles.clear();
    _retained.clear();
    _host.labelCandidatesChanged();
    _host.tilesCleared();
    _gridZoom.reset();
    _layout.reset();
}

bool DisplayGrid::currentLevelReady() const {
    const WallTime now = _clock.now();
    // True for an empty grid. A single tile that is loading or still fading holds back the whole
    // level.
    return std::all_of(_tiles.begin(), _tiles.end(), [&](const auto& entry) {
        const DisplayTile& t = *entry.second;
        return !t.isLoading() && t.fadeProgress(now, _fadeDuration) >= 1.0;
    });
}

std::vector<TileStatus> DisplayGrid::currentStatuses() const {
    const WallTime now = _clock.now();
    std::vector<TileStatus> out;
    out.reserve(_tiles.size());
    for (const auto& [key, tile] : _tiles) {
        out.push_back(
            TileStatus{tile->hasSymbols(), tile->fadeProgress(now, _fadeDuration) >= 1.0, tile->isLoading(), key});
    }
    return out;
}

std::unordered_set<TileKey> DisplayGrid::retainedKeysWithSymbols() const {
    std::unordered_set<TileKey> out;
    if (_retained.empty()) return out;
    const std::vector<TileStatus> statuses = currentStatuses();
    for (const auto& [key, tile] : _retained) {
        if (retainedSymbolsNeeded(statuses, tile->hasSymbols(), key)) out.insert(key);
    }
    return out;
}

bool DisplayGrid::coveredByRetained(const TileKey& key) const {
    return std::any_of(_retained.begin(), _retained.end(), [&](const auto& entry) {
        return !entry.second->image.isNull() && sameGround(entry.first, key);
    });
}

bool DisplayGrid::isRetainedTile(const DisplayTile& tile) const {
    // Compares identity, not just the key, since both maps can hold a tile under the same key.
    auto it = _retained.find(tile.key);
    return it != _retained.end() && it->second.get() == &tile;
}

void DisplayGrid::removeTile(DisplayTile& tile, bool parkLabels) {
    // The host goes first because dispose clears the label ids and symbols it may need.
    _host.releaseTile(tile, parkLabels);
    tile.dispose();
}

void DisplayGrid::enforceRetentionLimits() {
    std::int64_t bytes = 0;
    for (const auto& [key, tile] : _retained) bytes += tile->imageBytes();
    if (_retained.size() <= _limits.maxTiles && bytes <= _limits.maxBytes) return;
    // Farthest level from the grid first; within a level, tiles without an
    // image (they draw nothing) before the others.
    std::vector<DisplayTilePtr> order;
    order.reserve(_retained.size());
    for (const auto& [key, tile] : _retained) order.push_back(tile);
    const auto zoom = static_cast<std::int64_t>(_gridZoom.value_or(0));
    // At zoom 8, a level 5 tile (distance 3) goes before a level 7 tile (distance 1).
    std::sort(order.begin(), order.end(), [zoom](const DisplayTilePtr& a, const DisplayTilePtr& b) {
        const auto da = std::abs(a->key.z - zoom), db = std::abs(b->key.z - zoom);
        if (da != db) return da > db;
        return a->image.isNull() && !b->image.isNull();
    });
    std::vector<TileKey> drop;
    std::size_t count = _retained.size();
    for (const DisplayTilePtr& tile : order) {
        // Stops as soon as both limits hold. At 4 bytes a pixel a 512 by 512 image takes 1 MiB, so
        // the default byte limit is passed by the 193rd such tile, long before 512 tiles.
        if (count <= _limits.maxTiles && bytes <= _limits.maxBytes) break;
        drop.push_back(tile->key);
        --count;
        bytes -= tile->imageBytes();
    }
    dropRetained(drop);
}

}  // namespace cartoweave
