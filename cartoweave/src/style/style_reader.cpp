/*
 * Turns a style address into a finished Style. readStyle opens the cache, loads and localizes the
 * document through a StyleLoader, then lets a StyleReadRun fill one Style with sources, sprites,
 * glyph source and camera. Addresses are made absolute and expanded, then finished with the
 * overrides and the access key just before use. A source or sprite sheet that fails costs only a
 * warning, while a failure in the other steps disposes the half-built Style and ends the read.
 * Settings and loaders are held by shared pointers because coroutines may outlive the objects that
 * started them.
 */
#include "cartoweave/src/style/style_reader.h"

#include "cartoweave/src/provider/access_key.h"
#include "cartoweave/src/provider/network_vector_tile_provider.h"
#include "cartoweave/src/provider/pmtiles_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/style/asset_folder.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/label_language.h"
#include "cartoweave/src/style/theme_reader.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace cartoweave {

namespace {

constexpr std::string_view kAssetScheme = "asset://";
constexpr std::string_view kPmTilesScheme = "pmtiles://";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A JSON null counts as absent, so callers test one pointer for both cases. The result points into
// `object` and is valid only while that value lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void typeError(const std::string& what, const char* expected, const Json& value) {
    // The replace handler keeps invalid UTF-8 in the value from throwing while the error text is
    // being built.
    throw StyleFormatError(what + " must be " + expected + ", not " +
                           value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) typeError(quoted(key), "a text", *v);
    return v->get<std::string>();
}

std::optional<double> optionalNumber(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) typeError(quoted(key), "a number", *v);
    return v->get<double>();
}

// A number truncated to an integer; refused when it has no integer value.
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
    const auto d = optionalNumber(object, key);
    if (!d) return std::nullopt;
    // Converting a double outside the int64 range is undefined, so NaN, infinities and huge values
    // stop here. Up to 1e15 a double also still holds every integer exactly.
    if (!std::isfinite(*d) || std::abs(*d) > 1e15) typeError(quoted(key), "a finite number", *member(object, key));
    // Truncation goes towards zero: 14.9 gives 14 and -0.5 gives 0.
    return static_cast<std::int64_t>(std::trunc(*d));
}

std::string jsonText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseDocument(const Bytes& bytes, const std::string& maskedAddress) {
    // Runs during parsing, so a too deep document is refused before the whole tree is built and
    // before recursive code walks it. Returning true keeps every parsed value.
    const auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > StyleReader::maxDocumentDepth) throw StyleReaderException("JSON nested too deeply");
        return true;
    };
    Json document;
    try {
        // The last two arguments make malformed text throw and treat comments as errors. Only the
        // depth error is caught below; the parser's own errors pass through unchanged.
        document = Json::parse(bytes.begin(), bytes.end(), limitDepth, true, false);
    } catch (const StyleReaderException& e) {
        throw StyleReaderException(std::string(e.what()) + " in " + maskedAddress);
    }
    if (!document.is_object()) throw StyleReaderException("expected JSON object from " + maskedAddress);
    return document;
}

// Fetches for one read: assets from the asset folder, everything else through
// the style cache (fresh entry, or stale entry revalidated in the background)
// or the network.
class StyleLoader : public std::enable_shared_from_this<StyleLoader> {
public:
    StyleLoader(std::shared_ptr<HttpClient> client, std::shared_ptr<ByteCache> cache, Logger logger,
                HttpHeaders headers, std::shared_ptr<const AssetFolder> assets)
        : _client(std::move(client)),
          _cache(std::move(cache)),
          _logger(logger),
          _headers(std::move(headers)),
          _assets(std::move(assets)) {}

    // Asset addresses bypass the cache. Other addresses try a fresh entry, then a stale one, then
    // the network; without a cache they go straight to the network.
    Task<Bytes> loadBytes(std::string address) {
        // The coroutine frame holds only a plain `this`, so this copy keeps the loader alive
        // across each suspension.
        auto self = shared_from_this();
        if (address.starts_with(kAssetScheme)) {
            if (!_assets) throw StyleReaderException("no asset folder for " + address);
            Bytes bytes = co_await _assets->read(address.substr(kAssetScheme.size()));
            co_return bytes;
        }
        if (!_cache) {
            Bytes bytes = co_await fetch(address);
            co_return bytes;
        }
        if (std::optional<SharedBytes> fresh = co_await _cache->get(address)) co_return std::move(*fresh).release();
        std::optional<SharedBytes> stale = co_await _cache->getStale(address);
        if (!stale) {
            // fetch throws for anything but a complete 200 response, so an error page never
            // reaches put.
            SharedBytes bytes = co_await fetch(address);
            co_await _cache->put(address, bytes);
            co_return std::move(bytes).release();
        }
        // The caller gets the stale bytes without waiting; the refreshed ones serve a later load.
        // The running task holds its own reference to the loader, so the refresh can finish after
        // the read has ended.
        _revalidations.push_back(revalidate(address));
        co_return std::move(*stale).release();
    }

    Task<Json> loadJson(std::string address) {
        auto self = shared_from_this();
        const Bytes bytes = co_await loadBytes(address);
        co_return parseDocument(bytes, maskSecrets(address));
    }

    std::size_t revalidationCount() const { return _revalidations.size(); }

private:
    Task<Bytes> fetch(std::string address) {
        auto self = shared_from_this();
        HttpRequest request;
        request.url = address;
        request.headers = _headers;
        request.timeout = StyleReader::requestTimeout;
        // Only a 200 body is ever used, so for other statuses no body is accepted.
        request.bodyLimit = [](int status) { return status == 200 ? StyleReader::maxResponseBytes : 0; };
        HttpResponse response = co_await _client->get(std::move(request));
        // Checked before `truncated`, so a 404 whose body was cut at the zero limit is reported as
        // HTTP 404 and not as too large.
        if (response.status != 200)
            throw StyleReaderException("HTTP " + std::to_string(response.status) + " for " + maskSecrets(address));
        if (response.truncated) throw StyleReaderException("response too large from " + maskSecrets(address));
        co_return std::move(response.body).release();
    }

    // Nobody awaits this task, so each failure ends here as a warning. If the fetch fails, put is
    // not reached and the cache entry is left as it was.
    Task<void> revalidate(std::string address) {
        auto self = shared_from_this();
        std::exception_ptr failure;
        try {
            Bytes bytes = co_await fetch(address);
            co_await _cache->put(address, std::move(bytes));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) _logger.warn("style revalidation failed for " + maskSecrets(address) + ": " + errorText(failure));
    }

    std::shared_ptr<HttpClient> _client;
    std::shared_ptr<ByteCache> _cache;
    Logger _logger;
    HttpHeaders _headers;
    std::shared_ptr<const AssetFolder> _assets;
    // Neither awaited nor cancelled: they only refresh the cache.
    std::vector<Task<void>> _revalidations;
};

struct SourceProvider {
    std::shared_ptr<VectorTileProvider> provider;
    // Set only when a TileJSON document was loaded; readSources uses it when the source has no
    // attribution of its own.
    std::optional<std::string> tileJsonAttribution;
};

// A missing or unknown encoding falls back to the standard one. For "custom", an absent factor
// counts as 1 and an absent shift as 0, but one of the wrong type throws and makes the source
// unavailable.
DemEncoding demEncoding(const Json& source) {
    const Json* encoding = member(source, "encoding");
    if (encoding && *encoding == "terrarium") return DemEncoding::terrarium();
    if (encoding && *encoding == "custom") {
        return {optionalNumber(source, "redFactor").value_or(1), optionalNumber(source, "greenFactor").value_or(1),
                optionalNumber(source, "blueFactor").value_or(1), optionalNumber(source, "baseShift").value_or(0)};
    }
    return DemEncoding::standard();
}

// The font stacks the layers name, for preloading their first glyph range.
std::vector<std::string> fontStacksOf(const Json& document) {
    std::vector<std::string> stacks;
    std::set<std::string> seen;
    const Json* layers = member(document, "layers");
    if (!layers || !layers->is_array()) return stacks;
    for (const auto& layer : *layers) {
        const Json* layout = member(layer, "layout");
        const Json* font = layout ? member(*layout, "text-font") : nullptr;
        if (!font) continue;
        // A text is taken as it is, and a list of texts is joined, so ["A", "B"] becomes "A,B". A
        // list that begins with an operator name, such as ["get", "font"], is an expression whose
        // result depends on the feature, so it leaves the stack empty and is skipped.
        std::string stack;
        if (font->is_string()) {
            stack = font->get<std::string>();
        } else if (font->is_array() && !font->empty() &&
                   std::all_of(font->begin(), font->end(), [](const Json& e) { return e.is_string(); }) &&
                   !ExpressionParser::isOperatorName((*font)[0].get_ref<const std::string&>())) {
            for (std::size_t i = 0; i < font->size(); ++i) {
                if (i > 0) stack += ",";
                stack += (*font)[i].get<std::string>();
            }
        }
        // The set drops repeated stacks while the vector keeps the order of the layers.
        if (!stack.empty() && seen.insert(stack).second) stacks.push_back(stack);
    }
    return stacks;
}

}  // namespace

// Filled once by the constructor and shared as const afterwards, so several reads can use it at
// the same time without changing each other's input.
struct StyleReader::Settings {
    std::string uri;
    std::optional<std::string> accessKey;
    HttpHeaders headers;
    Logger logger;
    std::shared_ptr<HttpClient> client;
    bool useStyleCache = true;
    std::chrono::seconds styleCacheMaxAge{0};
    std::string language;
    StyleEnvironment environment;
    std::shared_ptr<const AssetFolder> assets;
    std::shared_ptr<Executor> executor;

    // The last two steps of every address: the base-address overrides, then
    // the access key (which a plain-http address never receives).
    std::string finish(std::string_view address) const {
        // The overrides come first, so the scheme that decides about the access key is that of the
        // address really requested.
        return substituteAccessKey(style_address::applyOverrides(address, environment.addressOverrides),
                                   accessKey.value_or(""), logger);
    }
    std::string expand(std::string_view address) const {
        return StyleReader::expandMapboxUri(address, environment.providerApiBase);
    }
    // Called once for each network tile source, because a provider closes its client on dispose
    // and must not share it. The fallback dereferences `timers`, which readStyle has checked
    // before any source is built.
    std::shared_ptr<HttpClient> tileClient() const {
        if (environment.tileClients) return environment.tileClients();
        return std::make_shared<QtHttpClient>(*environment.timers);
    }
};

// The steps of one read, sharing its settings, its loader and the style's address as the base for
// relative ones. It lives in readStyle's frame and its coroutines use a plain `this`, so each must
// be awaited before that frame ends.
class StyleReadRun {
public:
    using Settings = StyleReader::Settings;

    StyleReadRun(std::shared_ptr<const Settings> settings, std::shared_ptr<StyleLoader> loader, std::string styleUrl)
        : _s(std::move(settings)), _loader(std::move(loader)), _styleUrl(std::move(styleUrl)) {}

    // A source gets its tiles from a PMTiles archive, from its own "tiles" list or from the
    // TileJSON document its "url" names. Without a usable tile address the result is empty; bad
    // types and failed loads throw. `source` is a reference into the document, which must outlive
    // the awaits.
    Task<std::optional<SourceProvider>> createProvider(const Json& source, std::int64_t defaultMaxZoom) {
        const Json* tilesMember = member(source, "tiles");
        if (tilesMember && !tilesMember->is_array()) typeError("\"tiles\"", "a list", *tilesMember);
        std::optional<std::int64_t> minZoom = optionalInteger(source, "minzoom");
        std::optional<std::int64_t> maxZoom = optionalInteger(source, "maxzoom");
        const std::optional<std::string> url = optionalText(source, "url");

        // Tested first, so a PMTiles url wins even when the source also lists "tiles".
        if (url && url->starts_with(kPmTilesScheme)) {
            const std::string address =
                _s->finish(style_address::resolve(std::string_view(*url).substr(kPmTilesScheme.size()), _styleUrl));
            // The zoom limits are passed on as optionals, maximum first; the caller's default
            // maximum is not applied to archives.
            std::shared_ptr<VectorTileProvider> provider = co_await PmTilesVectorTileProvider::open(
                address, _s->client, _s->headers, *_s->environment.timers, maxZoom, minZoom, _s->logger);
            co_return SourceProvider{std::move(provider), std::nullopt};
        }

        // Without a "tiles" member this is a JSON null, which is not an array, so the search below
        // finds nothing unless TileJSON supplies a list.
        Json tiles = tilesMember ? *tilesMember : Json();
        std::string templateBase = _styleUrl;
        std::optional<std::string> tileJsonAttribution;
        if (!tilesMember && url) {
            const std::string tileJsonUrl = _s->finish(_s->expand(style_address::resolve(*url, _styleUrl)));
            const Json tileJson = co_await _loader->loadJson(tileJsonUrl);
            const Json* listed = member(tileJson, "tiles");
            if (listed && !listed->is_array()) typeError("TileJSON \"tiles\"", "a list", *listed);
            if (listed) tiles = *listed;
            // Limits from TileJSON only fill gaps. If the source says maxzoom 10 and the TileJSON
            // says 14, the result is 10.
            if (!minZoom) minZoom = optionalInteger(tileJson, "minzoom");
            if (!maxZoom) maxZoom = optionalInteger(tileJson, "maxzoom");
            tileJsonAttribution = optionalText(tileJson, "attribution");
            // Relative tile addresses in a TileJSON document are relative to that document, not to
            // the style.
            templateBase = tileJsonUrl;
        }
        // Only the first text in the list is used. The pointer refers into `tiles`, which must
        // stay unchanged until the template has been built.
        const Json* first = nullptr;
        if (tiles.is_array()) {
            for (const auto& entry : tiles) {
                if (entry.is_string()) {
                    first = &entry;
                    break;
                }
            }
        }
        if (!first) co_return std::nullopt;
        const std::string urlTemplate =
            _s->finish(style_address::resolveTemplate(first->get_ref<const std::string&>(), templateBase));
        std::shared_ptr<VectorTileProvider> provider = NetworkVectorTileProvider::create(
            urlTemplate, _s->headers, maxZoom.value_or(defaultMaxZoom), minZoom.value_or(0), _s->tileClient(),
            *_s->environment.timers, _s->logger);
        co_return SourceProvider{std::move(provider), std::move(tileJsonAttribution)};
    }

    // Handles the sources one after another, each with its own error handler, so that one broken
    // source does not stop the rest. Vector providers gather in a local list and raster ones go
    // straight into the style.
    Task<void> readSources(const Json& document, Style& style) {
        std::vector<std::pair<std::string, std::shared_ptr<VectorTileProvider>>> providers;
        std::vector<std::pair<std::string, PromoteId>> promoteIds;
        std::set<std::string> creditTexts;
        const Json* sources = member(document, "sources");
        if (sources && sources->is_object()) {
            for (auto it = sources->begin(); it != sources->end(); ++it) {
                const std::string id = it.key();
                const Json& source = it.value();
                if (!source.is_object()) continue;
                const Json* typeMember = member(source, "type");
                const std::string type = typeMember ? jsonText(*typeMember) : std::string();
                const bool vector = typeMember && *typeMember == "vector";
                const bool raster = typeMember && *typeMember == "raster";
                const bool dem = typeMember && *typeMember == "raster-dem";
                if (!vector && !raster && !dem) {
                    _s->logger.warn("source " + quoted(id) + ": type " + quoted(type) +
                                    " skipped (only vector, raster and raster-dem sources are rendered)");
                    continue;
                }
                // Holds a provider that no list owns yet. If a later step throws before the
                // hand-over, the failure branch must dispose it, since Style::dispose could not
                // reach it.
                std::shared_ptr<VectorTileProvider> unregistered;
                std::exception_ptr failure;
                try {
                    // The default maximum zoom is 14 for vector sources and 22 for raster and
                    // elevation sources.
                    std::optional<SourceProvider> made = co_await createProvider(source, vector ? 14 : 22);
                    if (!made) continue;
                    unregistered = made->provider;
                    if (vector) {
                        providers.emplace_back(id, made->provider);
                        // The list owns the provider from here on, so an error in the steps below
                        // must not dispose it.
                        unregistered.reset();
                        if (const Json* promote = member(source, "promoteId")) {
                            if (auto parsed = PromoteId::parse(*promote))
                                promoteIds.emplace_back(id, std::move(*parsed));
                        }
                    } else {
                        // Read before the source is registered, so a "tileSize" that is not a
                        // number drops the source and disposes its provider. An absent one means
                        // 512.
                        const std::int64_t tileSize = optionalInteger(source, "tileSize").value_or(512);
                        RasterTileSource rasterSource{made->provider, static_cast<int>(tileSize), std::nullopt};
                        if (dem) rasterSource.encoding = demEncoding(source);
                        style.rasterSources.insert_or_assign(id, std::move(rasterSource));
                        unregistered.reset();
                    }
                    std::optional<std::string> credit = optionalText(source, "attribution");
                    // An "attribution" in the style takes precedence even when it is blank, so a
                    // blank text also hides the credit from TileJSON.
                    if (!credit) credit = made->tileJsonAttribution;
                    if (credit && credit->find_first_not_of(" \t\r\n") != std::string::npos) {
                        StyleAttribution attribution = StyleAttribution::parse(*credit);
                        // Sources with the same plain text share one credit, the one met first.
                        if (!attribution.text().empty() && creditTexts.insert(attribution.text()).second)
                            style.attributions.push_back(std::move(attribution));
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    if (unregistered) unregistered->dispose();
                    _s->logger.warn("source " + quoted(id) + " unavailable: " + errorText(failure));
                }
            }
        }
        // Registered before any later step can fail, so that dispose reaches them.
        style.tileProviders = TileProviders(std::move(providers), std::move(promoteIds));
    }

    // Tries the double-density sheet, then the plain one, and returns the first that loads
    // completely. When neither does, the result is empty and the style goes without sprites.
    Task<std::optional<SpriteAtlas>> loadSprites(const std::string& reference) {
        const std::string base = _s->finish(_s->expand(style_address::resolve(reference, _styleUrl)));
        const std::pair<const char*, double> candidates[] = {{"@2x", 2.0}, {"", 1.0}};
        for (const auto& [suffix, ratio] : candidates) {
            const std::string indexUrl = style_address::withSuffix(base, std::string(suffix) + ".json");
            const std::string imageUrl = style_address::withSuffix(base, std::string(suffix) + ".png");
            std::optional<SpriteAtlas> loaded;
            std::exception_ptr failure;
            try {
                // The index comes first, so a missing one costs no image request.
                const Json index = co_await _loader->loadJson(indexUrl);
                Bytes bytes = co_await _loader->loadBytes(imageUrl);
                DecodedImage image = co_await decodeSpriteSheet(imageDecodeWorker(), std::move(bytes));
                SpriteAtlas atlas;
                atlas.image = std::move(image);
                atlas.sprites = SpriteAtlas::parseIndex(index);
                atlas.pixelRatio = ratio;
                atlas.imageUrl = imageUrl;
                // Set only after index, image and decoding have all succeeded, so a partly filled
                // atlas never leaves the try block.
                loaded = std::move(atlas);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                _s->logger.warn("sprite sheet " + maskSecrets(indexUrl) + " not usable: " + errorText(failure));
                continue;
            }
            std::optional<SpriteAtlas> padded;
            try {
                padded = co_await padSpriteSheet(*loaded);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                _s->logger.warn("sprite sheet " + maskSecrets(imageUrl) + " not repacked: " + errorText(failure));
                // A failed repacking does not fall through to the next candidate: the sheet itself
                // is usable, so it is returned unpadded.
                co_return loaded;
            }
            co_return padded;
        }
        co_return std::nullopt;
    }

    // Returns null when the document names no glyph address or the environment has no factory.
    // Other errors here are not caught and end the whole read.
    std::shared_ptr<StyleGlyphSource> glyphSource(const Json& document, std::shared_ptr<ByteCache> cache) {
        const Json* glyphs = member(document, "glyphs");
        if (!glyphs || !glyphs->is_string() || glyphs->get_ref<const std::string&>().empty()) return nullptr;
        if (!_s->environment.glyphSources) return nullptr;
        const std::string urlTemplate =
            _s->finish(style_address::resolveTemplate(_s->expand(glyphs->get<std::string>()), _styleUrl));
        // The callback captures this loader by shared pointer, so glyph ranges can still be loaded
        // after the read and its own loader are gone.
        auto loader = std::make_shared<StyleLoader>(_s->client, std::move(cache), _s->logger, _s->headers, _s->assets);
        auto source = _s->environment.glyphSources(
            urlTemplate, [loader](std::string address) { return loader->loadBytes(std::move(address)); });
        if (source) source->preload(fontStacksOf(document));
        return source;
    }

    static void readCamera(const Json& document, Style& style) {
        // The order is longitude, then latitude. A list with fewer than two entries or with a null
        // among the first two leaves the centre unset, while an entry such as "2.1" in quotes
        // throws.
        if (const Json* center = member(document, "center"); center && center->is_array() && center->size() >= 2) {
            const Json& lng = (*center)[0];
            const Json& lat = (*center)[1];
            for (const Json* e : {&lng, &lat}) {
                if (!e->is_null() && !e->is_number()) typeError("a \"center\" entry", "a number", *e);
            }
            if (!lng.is_null() && !lat.is_null()) style.center = LngLat{lng.get<double>(), lat.get<double>()};
        }
        // A wrong type here or in "name" throws StyleFormatError, which readStyle does not turn
        // into a warning.
        style.zoom = optionalNumber(document, "zoom");
        style.name = optionalText(document, "name");
    }

private:
    std::shared_ptr<const Settings> _s;
    std::shared_ptr<StyleLoader> _loader;
    std::string _styleUrl;
};

namespace {

// Takes the settings by value, so the coroutine frame keeps them alive even if the reader is
// destroyed during the read.
Task<std::shared_ptr<Style>> readStyle(std::shared_ptr<const StyleReader::Settings> s) {
    // Checked first because the tile sources later dereference this pointer without a test.
    if (!s->environment.timers) throw StyleReaderException("no timer source for the tile sources");
    // Stays null when caching is switched off or no registry exists; the loaders then fetch
    // directly.
    std::shared_ptr<ByteCache> cache;
    if (s->useStyleCache && s->environment.caches)
        cache = co_await s->environment.caches->openStyleCache(s->styleCacheMaxAge);
    auto loader = std::make_shared<StyleLoader>(s->client, cache, s->logger, s->headers, s->assets);
    const std::string styleUrl = s->finish(s->expand(s->uri));
    // Nothing needs disposing yet, so a failure up to here simply leaves the coroutine.
    Json document = co_await loader->loadJson(styleUrl);
    // Done before the theme and the font stacks are read, so that both see the same localized
    // document. An empty result keeps the original.
    if (!s->language.empty()) {
        if (auto localized = localizeStyle(document, s->language)) document = std::move(*localized);
    }

    StyleReadRun run(s, loader, styleUrl);
    auto style = std::make_shared<Style>();
    std::exception_ptr failure;
    try {
        // The language is part of the id, for example "|language=es", so the same document read in
        // two languages gives two different theme ids.
        style->theme = ThemeReader(s->logger).read(document, ThemeReader::idOf(document) + "|language=" + s->language);
        co_await run.readSources(document, *style);
        // Single failures were only logged, so this is where a style left without any source is
        // refused.
        if (style->tileProviders.providers().empty() && style->rasterSources.empty())
            throw StyleReaderException("style contains no usable sources");
        if (const Json* sprite = member(document, "sprite");
            sprite && sprite->is_string() && !sprite->get_ref<const std::string&>().empty()) {
            // loadSprites handles bad sheets itself; this handler covers what fails outside its
            // loop, such as working out the base address. The style is then returned without
            // sprites.
            std::exception_ptr spriteFailure;
            try {
                style->sprites = co_await run.loadSprites(sprite->get<std::string>());
            } catch (...) {
                spriteFailure = std::current_exception();
            }
            if (spriteFailure) s->logger.warn("sprites unavailable: " + errorText(spriteFailure));
        }
        style->glyphSource = run.glyphSource(document, cache);
        StyleReadRun::readCamera(document, *style);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The style already owns providers and perhaps sprites, and the caller never receives it,
        // so they have to be released here before the error goes on.
        style->dispose();
        std::rethrow_exception(failure);
    }
    co_return style;
}

}  // namespace

void Style::dispose() {
    tileProviders.dispose();
    // Raster and elevation providers are not part of `tileProviders`, so they need their own pass.
    for (auto& [id, source] : rasterSources) {
        if (source.provider) source.provider->dispose();
    }
    if (sprites) sprites->release();
    if (glyphSource) glyphSource->dispose();
}

StyleReader::StyleReader(std::string uri, std::optional<std::string> accessKey, HttpHeaders headers, Logger logger,
                         std::shared_ptr<HttpClient> client, bool useStyleCache, std::chrono::seconds styleCacheMaxAge,
                         std::string language, StyleEnvironment environment) {
    auto s = std::make_shared<Settings>();
    s->uri = std::move(uri);
    s->accessKey = std::move(accessKey);
    s->headers = std::move(headers);
    s->logger = logger;
    s->client = std::move(client);
    s->useStyleCache = useStyleCache;
    s->styleCacheMaxAge = styleCacheMaxAge;
    s->language = std::move(language);
    s->environment = std::move(environment);
    // The asset folder below is given this executor, so it has to be settled first.
    s->executor = s->environment.executor ? s->environment.executor : std::make_shared<InlineExecutor>();
    if (!s->environment.assetFolder.empty())
        s->assets = std::make_shared<AssetFolder>(s->environment.assetFolder, s->executor);
    _settings = std::move(s);
}

Task<std::shared_ptr<Style>> StyleReader::read() const { return readStyle(_settings); }

std::string StyleReader::expandMapboxUri(std::string_view address, std::string_view apiBase) {
    return style_address::expandProviderUri(address, apiBase);
}

}  // namespace cartoweave
