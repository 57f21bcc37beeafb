/*
 * Runs a real RenderPump and VectorTileLayerState against doubles that keep their tiles in memory
 * and do work whose cost in time the test sets. PumpedLayer joins them: the layer gets its stores
 * from FakeStores, the pump gets the painter and, if wanted, the symbol double, and runFrames
 * steps the frame clock until no frame is pending. Painter and symbol double can share one
 * ManualFrameClock and one log, so both spend the same time and the log shows how rastering and
 * symbol layout interleave.
 */
#pragma once
// A map layer drawn by the real render pump over sources the test fills, with
// a tile painter that paints each style layer as a flat colour and a label
// side whose symbol lists are opaque tokens with a count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartoweave/src/core/frame_clock.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/vector_tile_layer.h"
#include "tests/cartoweave/render/fake_sources.h"
#include "tests/cartoweave/support/engine_clock.h"

namespace cartoweave::testing {

class NoProvider final : public VectorTileProvider {
public:
    explicit NoProvider(std::string key = "none") : _key(std::move(key)) {}
    std::int64_t minZoom() const override { return 0; }
    std::int64_t maxZoom() const override { return 14; }
    Task<TileResponse> load(TileKey, CancellationTokenPtr) override { return Task<TileResponse>::fromValue({}); }
    std::string cacheKey() const override { return _key; }
    void dispose() override {}

private:
    std::string _key;
};

// Every store answers from memory the test fills; requests stay open until
// answered.
class FakeStores final : public StoreFactory {
public:
    std::shared_ptr<VectorSource> vectorStore(const std::shared_ptr<VectorTileProvider>&, const Theme&,
                                              const std::string& sourceId, PropertyKeys, PromoteIds,
                                              std::int64_t) override {
        // Each call makes a fresh store and copies the listed tiles into it, so a later change to
        // memory does not reach a store that already exists. A source id without an entry gets an
        // empty list from operator[], and so a store with no tiles.
        auto store = std::make_shared<FakeVectorSource>(0, 14);
        for (const auto& [key, tile] : memory[sourceId]) store->memory[key] = tile;
        vectors[sourceId] = store;
        return store;
    }
    std::shared_ptr<RasterSource> rasterStore(const RasterTileSource&, std::int64_t) override {
        return std::make_shared<FakeRasterSource>();
    }
    void clearRasterMemoryCaches() override {}

    // Filled before the stores are made: per source, prepared tiles by key.
    std::map<std::string, std::vector<std::pair<TileKey, PreparedTilePtr>>> memory;
    std::map<std::string, std::shared_ptr<FakeVectorSource>> vectors;
};

// One slice per style layer until out of time; each layer's "picture" is its
// colour, the image is filled with the topmost non-transparent one.
class FlatTilePainter final : public TilePainter {
public:
    struct Picture final : TilePicture {
        TileKey key{0, 0, 0};
        std::vector<std::uint32_t> colors;  // premultiplied ARGB, bottom first
    };

    // Asks outOfTime only after a layer and its cost, so each call moves on by at least one.
    // firstLayer must be a valid index, because the layer is read before the bound is checked. At
    // 3 ms a layer and a budget of 5 ms, a slice from layer 0 ends after two layers and returns 2.
    Slice recordSlice(const TilePaintData& tile, std::size_t firstLayer, const std::function<bool()>& outOfTime,
                      const Theme& theme, double pixelRatio, double) override {
        auto picture = std::make_unique<Picture>();
        picture->key = tile.key;
        std::size_t next = firstLayer;
        do {
            ++layersRecorded;
            recorded.push_back({tile.key, next, pixelRatio});
            if (log != nullptr) log->push_back("raster " + std::to_string(tile.key.x));
            if (frames != nullptr) frames->advance(costPerLayer);
            const auto& layer = theme.layers()[next];
            // Layers of other kinds are still counted, logged and charged; they only add no
            // colour.
            if (const auto* fill = dynamic_cast<const FillThemeLayer*>(layer.get())) {
                const Color c = fill->color.eval(EvalContext(0));
                const auto a = static_cast<std::uint32_t>(std::lround(c.a * 255));
                auto ch = [&](double v) { return static_cast<std::uint32_t>(std::lround(v * c.a * 255)); };
                // Channels are multiplied by alpha before rounding: red 1 at alpha 0.5 gives
                // 127.5, rounded to 128 for both alpha and red, so 0x80800000.
                picture->colors.push_back(a << 24 | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b));
            }
            ++next;
        } while (next < theme.layers().size() && !outOfTime());
        // A slice without fill layers has no picture, but next has still advanced, so the caller
        // can go on from there.
        if (picture->colors.empty()) return {next, nullptr};
        return {next, std::move(picture)};
    }

    // The slices must not be empty, hold no null and come bottom first: the joined list keeps
    // their order, and toImage takes its last colour. The tile key is that of the first slice.
    std::unique_ptr<TilePicture> compose(std::vector<std::unique_ptr<TilePicture>> slices) override {
        auto joined = std::make_unique<Picture>();
        joined->key = static_cast<Picture&>(*slices.front()).key;
        for (auto& slice : slices) {
            const auto& colors = static_cast<Picture&>(*slice).colors;
            joined->colors.insert(joined->colors.end(), colors.begin(), colors.end());
        }
        return joined;
    }

    DecodedImage toImage(const TilePicture& picture, double pixelRatio) override {
        ++images;
        const int side = static_cast<int>(std::ceil(256 * pixelRatio));
        const auto& colors = static_cast<const Picture&>(picture).colors;
        std::uint32_t top = colors.empty() ? 0 : colors.back();
        if (tint) top = tint(static_cast<const Picture&>(picture).key);
        // The image gets the vector's shared pointer along with the raw address, since the pixels
        // would otherwise be freed when this function returns. At pixel ratio 1.5 the side is 384
        // and a row is 1536 bytes.
        auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(side) * side, top);
        return DecodedImage::wrap(side, side, static_cast<std::size_t>(side) * 4, PixelFormat::argb32Premultiplied,
                                  reinterpret_cast<const std::uint8_t*>(pixels->data()), pixels);
    }

    struct Recorded {
        TileKey key;
        std::size_t layer;
        double pixelRatio;
    };
    std::vector<Recorded> recorded;
    int layersRecorded = 0;
    int images = 0;
    ManualFrameClock* frames = nullptr;
    FrameClock::Duration costPerLayer{0};
    std::vector<std::string>* log = nullptr;
    // The colour of each tile's image instead of its top layer's.
    std::function<std::uint32_t(const TileKey&)> tint;
};

// Symbol lists are opaque here: a token whose count the double keeps.
class FakeSymbols final : public SymbolWork {
public:
    // The token is the address of a shared int cast to a SymbolList pointer, so it serves as a map
    // key but must not be dereferenced. Counts outlive their token; a later token at a reused
    // address overwrites the old count.
    std::shared_ptr<const SymbolList> listOf(std::size_t count) {
        auto holder = std::make_shared<int>(0);
        std::shared_ptr<const SymbolList> list(holder, reinterpret_cast<const SymbolList*>(holder.get()));
        counts[list.get()] = count;
        return list;
    }

    std::shared_ptr<const SymbolList> layout(const TilePaintData& tile, const Theme&, double) override {
        laidOut.push_back(tile.key);
        if (log != nullptr) log->push_back("symbols " + std::to_string(tile.key.x));
        return listOf(symbolsPerTile);
    }
    // Throws std::out_of_range for a list that listOf did not make.
    std::size_t symbolCount(const SymbolList& symbols) const override { return counts.at(&symbols); }
    std::optional<Task<void>> glyphsPending(const SymbolList&, double) override {
        ++glyphChecks;
        // No promise set means there is nothing to wait for; otherwise the task stays open until
        // the test resolves glyphWait.
        if (!glyphWait) return std::nullopt;
        return glyphWait->task();
    }
    // Returns the index to resume from. Time is checked after a symbol, so a call with symbols
    // left handles at least one: with 5 symbols, cursor 2 and time running out after two of them,
    // it returns 4. A cursor at or past the end comes back unchanged.
    std::size_t prewarm(const SymbolList& symbols, std::size_t cursor, const std::function<bool()>& outOfTime,
                        double) override {
        const std::size_t n = symbolCount(symbols);
        while (cursor < n) {
            prewarmed.push_back(cursor);
            if (frames != nullptr) frames->advance(costPerSymbol);
            ++cursor;
            if (outOfTime()) break;
        }
        return cursor;
    }
    void mirror(const std::shared_ptr<const SymbolList>&) override { ++mirrored; }
    // Ids run on over all tiles and are not handed out again after a release; the set in the last
    // argument is ignored. Two tiles of two symbols get 1, 2 and 3, 4, so nextId - 1 minus
    // released is the number still held.
    std::shared_ptr<const LabelIds> assignIds(const TileKey&, const SymbolList& symbols, const LabelIds&) override {
        auto ids = std::make_shared<LabelIds>();
        for (std::size_t i = 0; i < symbolCount(symbols); ++i) ids->push_back(nextId++);
        return ids;
    }
    void releaseIds(const TileKey&, const LabelIds& ids) override { released += ids.size(); }
    void resetLabels() override {}
    void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) override { glyphSource = glyphs; }
    void setFeatureStates(const FeatureStates* states) override { featureStates = states; }
    void dropPendingPass() override {}
    bool hasWorker() const override { return worker; }
    void createWorker() override {
        worker = true;
        ++workersCreated;
    }
    void installInWorker(const Theme&) override { ++installs; }
    void disposeWorker() override { worker = false; }

    std::map<const SymbolList*, std::size_t> counts;
    std::shared_ptr<StyleGlyphSource> glyphSource;
    const FeatureStates* featureStates = nullptr;
    std::size_t symbolsPerTile = 2;
    std::optional<Promise<void>> glyphWait;
    std::vector<TileKey> laidOut;
    std::vector<std::size_t> prewarmed;
    int glyphChecks = 0;
    int mirrored = 0;
    std::size_t released = 0;
    std::uint32_t nextId = 1;
    bool worker = false;
    int workersCreated = 0;
    int installs = 0;
    ManualFrameClock* frames = nullptr;
    FrameClock::Duration costPerSymbol{0};
    std::vector<std::string>* log = nullptr;
};

inline std::shared_ptr<const ThemeLayer> fillLayer(const std::string& id, Color color,
                                                   std::optional<std::string> source = "base",
                                                   std::string sourceLayer = "land") {
    auto layer = std::make_shared<FillThemeLayer>();
    layer->id = id;
    layer->source = std::move(source);
    layer->sourceLayer = std::move(sourceLayer);
    layer->color = ColorProp::constant(color);
    return layer;
}

inline std::shared_ptr<const ThemeLayer> symbolLayer(const std::string& id, bool readsState = false) {
    auto layer = std::make_shared<SymbolThemeLayer>();
    layer->id = id;
    layer->source = "base";
    layer->sourceLayer = "places";
    layer->readsFeatureState = readsState;
    return layer;
}

inline ViewCamera cameraAt(double zoom, double rotation = 0, double width = 600, double height = 400) {
    return ViewCamera{GridCamera{zoom, 48.0, 11.0, width, height}, rotation};
}

// A layer with its pump; stores are made on insertion.
struct PumpedLayer {
    PumpedLayer(ManualEngineClock& clock, ManualFrameClock& frames, TilePainter& painter, FakeStores& stores,
                VectorTileLayer config, SymbolWork* symbols = nullptr)
        : pump(frames, clock, clock, painter, symbols), layer(std::move(config), stores, pump, clock, clock) {
        pump.setLayer(layer);
        pump.setView(600, 400, 1);
    }
    // Declared before layer because layer's constructor takes a reference to it; members are built
    // in this order and destroyed in reverse, so pump outlives layer.
    RenderPump pump;
    VectorTileLayerState layer;
};

// Runs frames until the pump has nothing left (at most `limit`).
inline int runFrames(ManualFrameClock& frames, int limit = 1000) {
    int n = 0;
    // A frame may ask for another, so the limit ends a loop that would never settle. A result
    // equal to limit can mean that work is still pending.
    while (frames.framePending() && n < limit) {
        frames.frame();
        ++n;
    }
    return n;
}

}  // namespace cartoweave::testing
