/*
 * Carries label numbers from one tile to the next by matching instances with equal keys that lie
 * close together in world space. assign() groups a tile's instances by key, pairs them with the
 * entries already held, hands out the best pairs first, makes fresh entries for the rest and only
 * then releases the tile's earlier ids. Entries are owned by _byId, while the lists and grid cells
 * in _byKey hold plain pointers to them, so release() takes an entry out of those before erasing
 * it. An entry lives exactly as long as it has a holding, unless clear() drops everything.
 */
#include "cartoweave/src/render/label_identity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cartoweave {

namespace {

// World units (the Web Mercator square as 0..1) of one pixel at the zoom.
double pixelSize(std::int64_t zoom) { return 1.0 / (256.0 * std::ldexp(1.0, static_cast<int>(zoom))); }

// Packs column and row into one number. At zoom 0 a 32-pixel cell is 0.125 wide, so (0.5, 0.25) is
// column 4, row 2 and gives 4 * 2^26 + 2. Should two cells ever share a number, the only effect is
// extra candidates, because pair() measures the real distance.
std::int64_t cellKey(double x, double y, double size) {
    const auto cx = static_cast<std::int64_t>(std::floor(x / size));
    const auto cy = static_cast<std::int64_t>(std::floor(y / size));
    return cx * (std::int64_t{1} << 26) + cy;
}

const std::shared_ptr<const LabelIds>& emptyIds() {
    static const auto empty = std::make_shared<const LabelIds>();
    return empty;
}

}  // namespace

bool LabelIdentityIndex::usesCells(const ContinuityKey& key) const {
    const auto it = _byKey.find(key);
    return it != _byKey.end() && it->second.cells.has_value();
}

// Wraps from kMaxId to 1, which keeps 0 free as the mark for "no id yet" in assign(). Ids still
// held are stepped over, so a wrapped counter cannot hand out a live one.
std::uint32_t LabelIdentityIndex::freshId() {
    for (;;) {
        const std::uint32_t id = _nextId;
        _nextId = id == kMaxId ? 1 : id + 1;
        if (!_byId.contains(id)) return id;
    }
}

// Needs labels.cells to be set. An entry is filed once per holding, in the grid of that holding's
// own zoom, so it can stand in several cells or twice in one.
void LabelIdentityIndex::file(KeyLabels& labels, Entry* entry, const Holding& holding) {
    auto& zooms = *labels.cells;
    auto it = std::find_if(zooms.begin(), zooms.end(), [&](const auto& z) { return z.first == holding.tile.z; });
    if (it == zooms.end()) {
        zooms.emplace_back(holding.tile.z, CellMap{});
        it = zooms.end() - 1;
    }
    it->second[cellKey(holding.x, holding.y, 32 * pixelSize(holding.tile.z))].push_back(entry);
}

// Undoes one file() call and needs the same holding values, since the cell is computed again from
// them.
void LabelIdentityIndex::unfile(KeyLabels& labels, Entry* entry, const Holding& holding) {
    auto& zooms = *labels.cells;
    const auto it = std::find_if(zooms.begin(), zooms.end(), [&](const auto& z) { return z.first == holding.tile.z; });
    if (it == zooms.end()) return;
    const auto cell = it->second.find(cellKey(holding.x, holding.y, 32 * pixelSize(holding.tile.z)));
    if (cell == it->second.end()) return;
    auto& list = cell->second;
    const auto at = std::find(list.begin(), list.end(), entry);
    // Just one occurrence goes: another holding of the same entry may have filed it in this cell
    // too.
    if (at != list.end()) list.erase(at);
    if (list.empty()) it->second.erase(cell);
    if (it->second.empty()) zooms.erase(it);
}

// Tells whether the entry can serve an instance at (x, y), and how far its nearest holding is. A
// holding in another tile of the same zoom that is a pixel or more away rules the entry out,
// however near the others are.
std::optional<LabelIdentityIndex::Pair> LabelIdentityIndex::pair(std::uint32_t index, Entry* entry, const TileKey& tile,
                                                                 double x, double y) {
    const double p = pixelSize(tile.z);
    bool sameTile = false;
    double best = std::numeric_limits<double>::infinity();
    for (const Holding& h : entry->holdings) {
        const double dx = h.x - x, dy = h.y - y;
        const double d2 = dx * dx + dy * dy;
        if (h.tile == tile) sameTile = true;
        else if (h.tile.z == tile.z && d2 >= p * p) return std::nullopt;
        // The reach is 32 pixels of the finer of the two zooms. Between zoom 3 and zoom 4 that is
        // 32 / (256 * 16) = 0.0078125 world units.
        const double r = 32 * std::min(p, pixelSize(h.tile.z));
        if (d2 < r * r && d2 < best) best = d2;
    }
    if (std::isinf(best)) return std::nullopt;
    return Pair{index, entry, sameTile, best};
}

std::shared_ptr<const LabelIds> LabelIdentityIndex::assign(const TileKey& tile,
                                                           const std::vector<SymbolInstance>& instances,
                                                           const LabelIds& previous) {
    if (instances.empty()) {
        release(tile, previous);
        return emptyIds();
    }
    // An entry carrying this stamp is already taken in this call, which keeps two instances of the
    // tile from getting one id. Counting starts at 1, so an untouched entry's 0 never matches.
    const std::uint64_t stamp = ++_assignCount;
    const std::size_t n = instances.size();
    auto ids = std::make_shared<LabelIds>(n, 0);
    LabelIds& result = *ids;
    std::vector<double> world(2 * n);
    const double scale = pixelSize(tile.z);
    for (std::size_t i = 0; i < n; ++i) {
        // Tile x 3 at zoom 2 with an anchor at 128 gives (768 + 128) / 1024 = 0.875, a position
        // comparable across zooms.
        world[2 * i] = (static_cast<double>(tile.x) * 256 + instances[i].anchor.x) * scale;
        world[2 * i + 1] = (static_cast<double>(tile.y) * 256 + instances[i].anchor.y) * scale;
    }

    // Groups by key in order of first appearance: a chain of instance
    // indices per group keeps it to two flat arrays.
    struct KeyPtrHash {
        std::size_t operator()(const ContinuityKey* k) const noexcept { return k->hash(); }
    };
    struct KeyPtrEqual {
        bool operator()(const ContinuityKey* a, const ContinuityKey* b) const noexcept { return *a == *b; }
    };
    std::unordered_map<const ContinuityKey*, std::uint32_t, KeyPtrHash, KeyPtrEqual> groupOf;
    groupOf.reserve(n);
    std::vector<std::vector<std::uint32_t>> groups;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [it, added] =
            groupOf.try_emplace(&instances[i].continuityKey(), static_cast<std::uint32_t>(groups.size()));
        if (added) groups.emplace_back();
        groups[it->second].push_back(static_cast<std::uint32_t>(i));
    }

    std::vector<Pair> pairs;
    for (const auto& group : groups) {
        const ContinuityKey& key = instances[group.front()].continuityKey();
        auto labelsIt = _byKey.find(key);
        if (labelsIt == _byKey.end()) labelsIt = _byKey.emplace(key, KeyLabels{}).first;
        KeyLabels& labels = labelsIt->second;
        // Entries keep the addresses of this key and its labels. Map nodes stay put when the table
        // grows, so both hold until the key is erased.
        const ContinuityKey* storedKey = &labelsIt->first;

        pairs.clear();
        if (!labels.entries.empty()) {
            for (const std::uint32_t i : group) {
                const double x = world[2 * i], y = world[2 * i + 1];
                auto tryEntry = [&](Entry* e) {
                    if (auto p = pair(i, e, tile, x, y)) pairs.push_back(*p);
                };
                if (!labels.cells) {
                    for (Entry* e : labels.entries) tryEntry(e);
                    continue;
                }
                // An entry can turn up in several cells; the stamp lets it be tried once per
                // instance, as pair() looks through all its holdings anyway.
                const std::uint64_t query = ++_queryStamp;
                for (const auto& [zoom, cells] : *labels.cells) {
                    const double size = 32 * pixelSize(zoom);
                    const auto cx = static_cast<std::int64_t>(std::floor(x / size));
                    const auto cy = static_cast<std::int64_t>(std::floor(y / size));
                    // One ring of neighbours is enough: pair() reaches at most 32 pixels of the
                    // holding's zoom, which is one cell side.
                    for (std::int64_t ox = -1; ox <= 1; ++ox) {
                        for (std::int64_t oy = -1; oy <= 1; ++oy) {
                            const auto cell = cells.find((cx + ox) * (std::int64_t{1} << 26) + cy + oy);
                            if (cell == cells.end()) continue;
                            for (Entry* e : cell->second) {
                                if (e->lastQuery == query) continue;
                                e->lastQuery = query;
                                tryEntry(e);
                            }
                        }
                    }
                }
            }
            // Entries this tile already holds win, then the nearest. Ties go by id and index, so
            // the result does not depend on the order in which scan or grid offered the pairs.
            std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
                if (a.sameTile != b.sameTile) return a.sameTile;
                if (a.distance2 != b.distance2) return a.distance2 < b.distance2;
                if (a.entry->id != b.entry->id) return a.entry->id < b.entry->id;
                return a.index < b.index;
            });
            for (const Pair& p : pairs) {
                if (result[p.index] != 0 || p.entry->lastAssigned == stamp) continue;
                result[p.index] = p.entry->id;
                p.entry->lastAssigned = stamp;
            }
        }

        // Fresh entries are made after all pairs are settled, so no instance can be matched to a
        // label created for its neighbour.
        for (const std::uint32_t i : group) {
            Entry* entry = nullptr;
            if (result[i] == 0) {
                auto fresh = std::make_unique<Entry>();
                fresh->id = freshId();
                fresh->key = storedKey;
                fresh->labels = &labels;
                fresh->lastAssigned = stamp;
                fresh->position = labels.entries.size();
                entry = fresh.get();
                labels.entries.push_back(entry);
                result[i] = entry->id;
                _byId.emplace(entry->id, std::move(fresh));
                // The 17th label switches the key to its grid. The fresh entry has no holding yet
                // and is filed further down, so it is not filed twice.
                if (!labels.cells && labels.entries.size() > kScanLimit) {
                    labels.cells.emplace();
                    for (Entry* e : labels.entries) {
                        for (const Holding& h : e->holdings) file(labels, e, h);
                    }
                }
            } else {
                entry = _byId.at(result[i]).get();
            }
            entry->holdings.push_back({tile, world[2 * i], world[2 * i + 1]});
            if (labels.cells) file(labels, entry, entry->holdings.back());
        }
    }
    // Releasing last keeps a reused entry from running out of holdings and losing its id halfway.
    // New holdings were appended, so release() finds the tile's older one first.
    release(tile, previous);
    return ids;
}

void LabelIdentityIndex::release(const TileKey& tile, const LabelIds& ids) {
    for (const std::uint32_t id : ids) {
        const auto it = _byId.find(id);
        if (it == _byId.end()) continue;
        Entry* entry = it->second.get();
        const auto holding = std::find_if(entry->holdings.begin(), entry->holdings.end(),
                                          [&](const Holding& h) { return h.tile == tile; });
        if (holding == entry->holdings.end()) continue;
        KeyLabels& labels = *entry->labels;
        if (labels.cells) unfile(labels, entry, *holding);
        entry->holdings.erase(holding);
        if (!entry->holdings.empty()) continue;
        // Fills the gap with the last entry instead of shifting the list, and corrects that
        // entry's position. It also works when the entry is itself the last.
        Entry* last = labels.entries.back();
        labels.entries[entry->position] = last;
        last->position = entry->position;
        labels.entries.pop_back();
        // Copied out first because the next step destroys the entry that stores it.
        const ContinuityKey* key = entry->key;
        _byId.erase(it);
        // Erased through an iterator: the key is the node's own.
        if (labels.entries.empty()) _byKey.erase(_byKey.find(*key));
    }
}

// Both maps must go together, as entries point into _byKey and its lists point back at entries.
void LabelIdentityIndex::clear() {
    _byKey.clear();
    _byId.clear();
}

}  // namespace cartoweave
