#pragma once
// The map engine's entrance: reads a style document (in the Mapbox GL
// style format) and everything it names, and
// returns one Style: the compiled theme, the vector tile providers of its
// sources with their promote ids, its raster and elevation sources, its sprite
// atlas, its glyph source, the camera hints and the credits of its sources.
// The reader keeps nothing between reads: each read opens the style cache
// again and builds everything anew.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cartoweave/src/cache/cache_resolver_io.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/error_text.h"
#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/http_client.h"
#include "cartoweave/src/core/logger.h"
#include "cartoweave/src/core/task.h"
#include "cartoweave/src/provider/vector_tile_provider.h"
#include "cartoweave/src/style/attribution.h"
#include "cartoweave/src/style/sprites.h"
#include "cartoweave/src/style/style_address.h"
#include "cartoweave/src/style/style_glyphs.h"
#include "cartoweave/src/style/theme.h"

namespace cartoweave {

class StyleReaderException : public std::runtime_error, public NamedError {
public:
    explicit StyleReaderException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    std::string toString() const override { return std::string("StyleReaderException: ") + what(); }
};

struct LngLat {
    double longitude = 0;
    double latitude = 0;
    bool operator==(const LngLat&) const = default;
};

// What read returns. It owns its providers, its raster sources' providers,
// its sprite sheet and its glyph source, and releases them in dispose (called
// once by its owner); it never owns the HTTP client it was read with.
class Style {
public:
    ThemePtr theme;
    TileProviders tileProviders;
    std::map<std::string, RasterTileSource> rasterSources;
    std::optional<SpriteAtlas> sprites;
    std::shared_ptr<StyleGlyphSource> glyphSource;
    std::optional<LngLat> center;
    std::optional<double> zoom;
    std::optional<std::string> name;
    // One per distinct plain text, in source order.
    std::vector<StyleAttribution> attributions;

    void dispose();
};

// What the reader takes from the engine around it rather than from its
// caller: where the application's assets are, the provider's API base, the
// caches, the timers and the HTTP clients of the tile sources.
struct StyleEnvironment {
    // The folder of the application's assets (the "assets" folder of the
    // program's data folder); "asset://" addresses are read from it only.
    std::filesystem::path assetFolder;
    // Asset reads; inline when absent. (Sprite sheets are decoded on the
    // image worker of the reading thread.)
    std::shared_ptr<Executor> executor;
    // Where the style cache is opened; no caching without one.
    std::shared_ptr<DiskCacheRegistry> caches = DiskCacheRegistry::process();
    // Retries and time limits of the tile sources; a read without one fails.
    TimerSource* timers = nullptr;
    // Every network tile source gets its own client, which it owns and closes
    // on dispose; a Qt client on `timers` when absent.
    std::function<std::shared_ptr<HttpClient>()> tileClients;
    // Base of the provider scheme "mapbox://" (absolute https, no trailing "/").
    std::string providerApiBase = "https://api.mapbox.com";
    // Points the public map service's addresses elsewhere (tests, the local
    // development service).
    std::vector<AddressOverride> addressOverrides;
    // Makes the glyph source; without one the style has none.
    GlyphSourceFactory glyphSources;
};

class StyleReader {
public:
    // The style document of the application's base map.
    static constexpr const char* applicationStyle = "asset://assets/maps/korvelan_light.json";
    // The public map service the application's style names for its tiles,
    // glyphs and sprites.
    static constexpr const char* publicMapService = "https://tiles.openfreemap.org";
    static constexpr std::chrono::seconds defaultStyleCacheMaxAge{43'200};
    // A stalled server must not hold a read forever.
    static constexpr std::chrono::milliseconds requestTimeout{15'000};
    // Documents, indexes, sheets and glyph ranges are far smaller.
    static constexpr std::uint64_t maxResponseBytes = 32ull * 1024 * 1024;
    // Style documents are trees of layers and expressions, never this deep.
    static constexpr int maxDocumentDepth = 160;

    // `useStyleCache` is the reader's switch: with it off nothing is read from
    // or written to the style cache. An empty `language` leaves the labels
    // as the document has them.
    StyleReader(std::string uri, std::optional<std::string> accessKey, HttpHeaders headers, Logger logger,
                std::shared_ptr<HttpClient> client, bool useStyleCache = true,
                std::chrono::seconds styleCacheMaxAge = defaultStyleCacheMaxAge, std::string language = "es",
                StyleEnvironment environment = {});

    // Fails with StyleReaderException, the client's own error, a JSON
    // error of the document, or StyleFormatError for a top-level value of
    // the wrong type. A source, sprite sheet or layer that cannot be used is
    // skipped with a warning.
    Task<std::shared_ptr<Style>> read() const;

    // The provider scheme expanded against the API base; any other address
    // unchanged.
    static std::string expandMapboxUri(std::string_view address, std::string_view apiBase = "https://api.mapbox.com");

    // The settings of one reader, shared with the reads it started (a read
    // may outlive its reader).
    struct Settings;

private:
    std::shared_ptr<const Settings> _settings;
};

}  // namespace cartoweave
