/*
 * Keeps one result cache per signature in a function-local static list ordered by request, so the
 * front is the first to go. forSignature moves the requested cache to the back and then trims from
 * the front, while put and get work on the one cache they are called on. The registry has no lock,
 * so calls must stay on one thread. Callers share ownership of a cache, so one that has left the
 * registry lives on while somebody holds it.
 */
#include "cartoweave/src/grid/tile_result_cache.h"

#include <list>
#include <utility>

namespace cartoweave {

namespace {

// Least recently requested first.
std::list<std::pair<std::string, std::shared_ptr<TileResultCache>>>& registry() {
    static std::list<std::pair<std::string, std::shared_ptr<TileResultCache>>> caches;
    return caches;
}

}  // namespace

std::int64_t TileResult::cost() const {
    std::int64_t c = 64;
    // Widening the width first makes the whole product 64-bit. A 256 × 256 image without points
    // costs 64 + 262144 = 262208.
    if (!image.isNull()) c += static_cast<std::int64_t>(image.width()) * image.height() * 4;
    for (const HeatmapPoints& h : heatmaps) c += h.byteSize();
    return c;
}

TileResultCache::TileResultCache(std::int64_t maxBytes)
    : _entries(kMaxEntries, {maxBytes, [](const std::shared_ptr<const TileResult>& r) { return r->cost(); }, {}}) {}

std::shared_ptr<TileResultCache> TileResultCache::forSignature(const std::string& signature, std::int64_t maxBytes) {
    auto& caches = registry();
    std::shared_ptr<TileResultCache> cache;
    for (auto it = caches.begin(); it != caches.end(); ++it) {
        if (it->first == signature) {
            cache = std::move(it->second);
            caches.erase(it);
            break;
        }
    }
    if (!cache) cache = std::make_shared<TileResultCache>(maxBytes);
    cache->_entries.setMaxCost(maxBytes);
    caches.emplace_back(signature, cache);
    std::int64_t total = 0;
    for (const auto& entry : caches) total += entry.second->totalCost();
    // Stopping below three spares the requested cache and the one requested before it, even over
    // budget. With maxBytes 100 and costs 60, 50, 30, the front goes and 80 remains.
    while (total > maxBytes && caches.size() >= 3) {
        auto oldest = std::move(caches.front().second);
        caches.pop_front();
        total -= oldest->totalCost();
        // Emptied explicitly because a caller may still hold this cache.
        oldest->clear();
    }
    return cache;
}

void TileResultCache::clearAll() {
    for (const auto& entry : registry()) entry.second->clear();
}

void TileResultCache::releaseSignature(const std::string& signature) {
    for (const auto& entry : registry()) {
        // The emptied cache stays registered in its place, so holders and later requests keep
        // sharing it.
        if (entry.first == signature) entry.second->clear();
    }
}

int TileResultCache::releaseAllBut(const std::set<std::string>& kept) {
    auto& caches = registry();
    const auto before = caches.size();
    // Unlike the trimming in forSignature, this does not empty the caches, so a remaining holder
    // keeps its entries.
    caches.remove_if([&](const auto& entry) { return !kept.contains(entry.first); });
    return static_cast<int>(before - caches.size());
}

std::vector<std::string> TileResultCache::registeredSignatures() {
    std::vector<std::string> out;
    for (const auto& entry : registry()) out.push_back(entry.first);
    return out;
}

std::shared_ptr<const TileResult> TileResultCache::get(const TileKey& key) {
    auto found = _entries.get(key);
    return found ? *found : nullptr;
}

void TileResultCache::put(const TileKey& key, std::vector<HeatmapPoints> heatmaps, DecodedImage image,
                          std::shared_ptr<const LabelHitShapes> labelHits, std::set<std::string> contentKeys,
                          std::shared_ptr<const SymbolList> symbols) {
    auto result = std::make_shared<TileResult>();
    result->image = std::move(image);
    result->symbols = std::move(symbols);
    result->heatmaps = std::move(heatmaps);
    result->contentKeys = std::move(contentKeys);
    result->labelHits = std::move(labelHits);
    _entries.put(key, std::shared_ptr<const TileResult>(std::move(result)));
}

void TileResultCache::removeWhere(const std::function<bool(const TileKey&)>& test) {
    _entries.removeWhere([&](const TileKey& k, const std::shared_ptr<const TileResult>&) { return test(k); });
}

void TileResultCache::clear() { _entries.clear(); }

}  // namespace cartoweave
