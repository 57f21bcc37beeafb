/*
 * Reads whole styles through StyleReader and checks the providers, sprites, glyphs, credits,
 * warnings and requests that come of it. A loopback server or a temporary folder supplies the
 * documents, and the tests move the clock by hand. The environment given to the reader records the
 * tile clients and the glyph source it makes, so that a test can still inspect them after the
 * style is disposed or the read has failed. Tests set up routes or files first, then call read()
 * for a style or readError() for the text of a failure, and look at the log last.
 */
#include <gtest/gtest.h>

#include <zlib.h>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "cartoweave/src/provider/network_vector_tile_provider.h"
#include "cartoweave/src/provider/pmtiles_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "cartoweave/src/style/asset_folder.h"
#include "cartoweave/src/style/expr/expression_parser.h"
#include "cartoweave/src/style/style_reader.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/pmtiles_writer.h"
#include "tests/cartoweave/support/sprite_sheet.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Server = LoopbackHttpServer;

namespace {

// The last field is the stall flag: false sends the answer, while true, as in the stalled sprite
// test, holds it back.
Server::Reply ok(const std::string& body) { return {200, bytesOf(body), {}, false}; }
Server::Reply okBytes(Bytes body) { return {200, std::move(body), {}, false}; }
Server::Reply status(int code) { return {code, {}, {}, false}; }

// A client of the tile sources that counts how often it was closed.
class CountingClient final : public HttpClient {
public:
    explicit CountingClient(cartoweave::TimerSource& timers) : _inner(timers) {}
    Task<HttpResponse> get(HttpRequest request) override { return _inner.get(std::move(request)); }
    void close() override {
        // Counts calls, not a closed state, so a second close would show up as 2.
        ++closed;
        _inner.close();
    }
    int closed = 0;

private:
    QtHttpClient _inner;
};

// Stands in for the real glyph source and keeps what the reader hands over. Tests call load
// themselves, the way a source would when it needs a glyph range.
class FakeGlyphSource final : public StyleGlyphSource {
public:
    FakeGlyphSource(std::string urlTemplate, GlyphBytesLoader load)
        : urlTemplate(std::move(urlTemplate)), load(std::move(load)) {}
    // Only notes the font stacks and loads nothing, so preloading causes no requests in these
    // tests.
    void preload(const std::vector<std::string>& fontStacks) override { preloaded = fontStacks; }
    void dispose() override { ++disposed; }

    std::string urlTemplate;
    GlyphBytesLoader load;
    std::vector<std::string> preloaded;
    int disposed = 0;
};

// A PNG whose header claims a size that its (tiny) data does not hold: only
// the header may be read before the size is refused.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
    const auto be32 = [](Bytes& to, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) to.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // A chunk is length, type, data and checksum. The length counts the data alone, but the
    // checksum covers the type as well, which is why both are joined in body first.
    const auto chunk = [&](const char* type, const Bytes& data) {
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        be32(out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // These five bytes after the two sizes bring the header to the 13 bytes that an IHDR chunk
    // must have.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

// Every test gets a new fixture, and with it its own server, log and support folder, so nothing
// cached by one test is seen by another.
class StyleReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setWallTime(std::chrono::system_clock::now());
        // The cache files go to the temporary support folder. They last for all reads of one test
        // and are removed with the fixture.
        files = std::make_shared<LocalFileSystem>(std::make_shared<InlineExecutor>(),
                                                  fs::path(supportDir.path().toStdString()));
    }

    // Makes the environment for one read. Its factories capture this, so neither it nor a style's
    // loaders may be used once the fixture is gone.
    StyleEnvironment environment(bool withCache = false) {
        StyleEnvironment env;
        env.assetFolder = KORVELAN_TEST_ASSET_FOLDER;
        // Each call creates a registry over the same files, so a later read finds on disk what an
        // earlier one stored. Without the flag there is no cache at all, even if the reader is
        // told to use one.
        env.caches = withCache ? DiskCacheRegistry::create(files, clock) : nullptr;
        env.timers = &clock;
        env.tileClients = [this] {
            auto c = std::make_shared<CountingClient>(clock);
            // The fixture keeps its own reference, so the close count can be read after the
            // provider has let go of the client.
            tileClients.push_back(c);
            return c;
        };
        // Addresses of the public map service are sent to the loopback server, so a style that
        // names that service can be read without reaching it.
        env.addressOverrides = {{StyleReader::publicMapService, server.url("")}};
        env.glyphSources = [this](std::string urlTemplate, GlyphBytesLoader load) {
            // Holds the source of the latest read only; a further read that makes one replaces it.
            glyphs = std::make_shared<FakeGlyphSource>(std::move(urlTemplate), std::move(load));
            return glyphs;
        };
        return env;
    }

    std::shared_ptr<Style> read(const std::string& uri, StyleEnvironment env, bool useCache = true,
                                std::optional<std::string> accessKey = std::nullopt) {
        // The maximum age of 43'200 s is 12 hours, which the cache test steps over with 13. The
        // language "es" decides how labels are rewritten.
        const StyleReader reader(uri, std::move(accessKey), {{"User-Agent", "korvelan-test"}}, {}, client, useCache,
                                 43'200s, "es", std::move(env));
        // Waits here, while the local reader is still alive, and throws if the read failed. A test
        // that has to act during the read must build its own reader.
        return waitFor(reader.read());
    }

    // The text form of the error that ends the read.
    std::string readError(const std::string& uri, StyleEnvironment env) {
        const StyleReader reader(uri, std::nullopt, {}, {}, client, false, 43'200s, "es", std::move(env));
        const auto task = reader.read();
        // A read that does not finish gives a text of its own, which matches no expected error, so
        // the test fails with a readable message instead of hanging.
        if (!pumpUntil([&] { return task.isReady(); })) return "still running";
        return task.failed() ? errorText(task.exception()) : "no error";
    }

    // A style served at /styles/<name>.json.
    std::string serveStyle(const std::string& name, const std::string& body) {
        // The handler runs later, while a read is being waited for, so it holds its own copy of
        // the body.
        server.route("/styles/" + name + ".json", [body](const Server::Request&) { return ok(body); });
        return server.url("/styles/" + name + ".json");
    }

    // The sprite text is pasted between quotes as it is, so it must need no JSON escaping. The one
    // vector source is there because a style without a usable source ends in an error.
    std::string styleWithSprite(const std::string& sprite) {
        return serveStyle("sprited",
                          R"({"version":8,"sprite":")" + sprite +
                              R"(","sources":{"s":{"type":"vector","tiles":["t/{z}/{x}/{y}.pbf"]}},"layers":[]})");
    }

    std::vector<std::string> warnings() const { return logs.lines(); }

    // Declared before the client, which takes the clock in its initializer; members are built in
    // the order of their declaration.
    cartoweave::testing::ManualEngineClock clock;
    Server server;
    LogCapture logs;
    QTemporaryDir supportDir;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<QtHttpClient> client = std::make_shared<QtHttpClient>(clock);
    std::vector<std::shared_ptr<CountingClient>> tileClients;
    std::shared_ptr<FakeGlyphSource> glyphs;
};

const char* kAppAttribution = "\u00A9 OpenMapTiles \u00A9 OpenStreetMap contributors OpenFreeMap";

}  // namespace

TEST_F(StyleReaderTest, ReadsTheApplicationStyleAgainstTheLoopbackMapService) {
    // The tile template inside this answer names the public service again. The provider must still
    // end up with the loopback address, so overrides apply to addresses found in a TileJSON too.
    server.route("/planet", [](const Server::Request&) {
        return ok(R"({"tilejson":"3.0.0","tiles":["https://tiles.openfreemap.org/planet/v1/{z}/{x}/{y}.pbf"],
                      "minzoom":0,"maxzoom":14,"attribution":"public credit"})");
    });
    server.route("/planet/v1/0/0/0.pbf", [](const Server::Request&) { return ok("tile bytes"); });
    // The sheet is drawn at pixel ratio 2 and served only under the "@2x" names, so falling back
    // to a plain sheet would leave a warning, which the check after the read does not allow.
    const auto sheet = drawSpriteSheet(32, 16, {{"dot", 0, 0, 8, 8, Qt::red}}, 2);
    server.route("/sprites/ofm_f384/ofm@2x.json", [sheet](const Server::Request&) { return ok(sheet.index); });
    server.route("/sprites/ofm_f384/ofm@2x.png", [sheet](const Server::Request&) { return okBytes(sheet.png); });
    // The route is written in escaped form, because the space in the font name travels as %20.
    server.route("/fonts/Noto%20Sans%20Regular/0-255.pbf", [](const Server::Request&) { return ok("glyphs"); });

    const auto style = read(StyleReader::applicationStyle, environment(true));
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    EXPECT_EQ(style->theme->id(), "Korvelan Light@8#|language=es");
    EXPECT_EQ(style->name, "Korvelan Light");
    EXPECT_EQ(style->center, (LngLat{-3.7, 40.4}));
    EXPECT_EQ(style->zoom, 5);
    ASSERT_EQ(style->tileProviders.providers().size(), 1u);
    auto provider = std::dynamic_pointer_cast<NetworkVectorTileProvider>(style->tileProviders["openmaptiles"]);
    // The cast gives null for any other kind of provider, so the test stops here before using the
    // pointer.
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->urlTemplate(), server.url("/planet/v1/{z}/{x}/{y}.pbf"));
    EXPECT_EQ(provider->minZoom(), 0);
    EXPECT_EQ(provider->maxZoom(), 14);
    EXPECT_EQ(provider->headers().at("User-Agent"), "korvelan-test");
    EXPECT_TRUE(style->rasterSources.empty());
    ASSERT_EQ(style->attributions.size(), 1u);  // the style's own credit wins over the TileJSON's
    EXPECT_EQ(style->attributions[0].text(), kAppAttribution);
    EXPECT_EQ(style->attributions[0].spans()[2].link, "https://openfreemap.org");

    ASSERT_TRUE(style->sprites);
    EXPECT_EQ(style->sprites->pixelRatio, 2);
    EXPECT_EQ(style->sprites->imageUrl, server.url("/sprites/ofm_f384/ofm@2x.png"));
    EXPECT_EQ((*style->sprites)["dot"]->x, 2);

    ASSERT_EQ(style->glyphSource, glyphs);
    EXPECT_EQ(glyphs->urlTemplate, server.url("/fonts/{fontstack}/{range}.pbf"));
    EXPECT_EQ(glyphs->preloaded, (std::vector<std::string>{"Noto Sans Italic", "Noto Sans Regular", "Noto Sans Bold"}));
    // The header given to the reader must go out with the style's side requests as well: TileJSON,
    // sprite index and sprite image.
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("user-agent"), "korvelan-test") << r.target;

    // The providers and glyph ranges reach the loopback service too; glyph
    // ranges go through the style cache.
    const auto tile = waitFor(provider->load({0, 0, 0}, nullptr));
    ASSERT_TRUE(std::holds_alternative<TileResponseData>(tile));
    EXPECT_EQ(std::get<TileResponseData>(tile).bytes, bytesOf("tile bytes"));
    const std::string range = server.url("/fonts/Noto%20Sans%20Regular/0-255.pbf");
    EXPECT_EQ(waitFor(glyphs->load(range)), bytesOf("glyphs"));
    EXPECT_EQ(waitFor(glyphs->load(range)), bytesOf("glyphs"));
    // Two loads led to one request, so the second was answered from the cache.
    EXPECT_EQ(server.requestCount("/fonts/Noto%20Sans%20Regular/0-255.pbf"), 1u);

    // Disposing the style must reach everything it owns: the provider and its client, the glyph
    // source and the sprite image. The sprites object itself remains and only its image is
    // emptied.
    style->dispose();
    EXPECT_TRUE(provider->disposed());
    ASSERT_EQ(tileClients.size(), 1u);
    EXPECT_EQ(tileClients[0]->closed, 1);
    EXPECT_EQ(glyphs->disposed, 1);
    EXPECT_TRUE(style->sprites->image.isNull());
}

TEST_F(StyleReaderTest, ReadsEverySourceKindOfAServedStyle) {
    PmTilesWriterOptions options;
    // The archive holds tiles at zooms 0 and 3, which is where the maximum of 3 checked below
    // comes from.
    server.serveBytes("/styles/a.pmtiles", writePmTiles({{0, 0, 0, bytesOf("z0")}, {3, 1, 1, bytesOf("z3")}}, options));
    server.route("/sub/tiles.json", [](const Server::Request&) {
        // The 7 is passed over and the first text entry is taken. It is relative to the TileJSON,
        // not to the style, so it becomes /sub/tj/ and not /styles/tj/.
        return ok(R"({"tiles":[7,"tj/{z}/{x}/{y}.pbf"],"minzoom":0,"maxzoom":14,"attribution":"<b>Base</b> credit"})");
    });
    const std::string url = serveStyle("loop", R"({"version":8,"name":"Loop","zoom":3,"center":[null,4],
        "glyphs":"fonts/{fontstack}/{range}.pbf","sprite":["not","a","text"],
        "sources":{
          "base":{"type":"vector","url":"../sub/tiles.json","minzoom":2,"promoteId":{"roads":"osm_id"}},
          "direct":{"type":"vector","tiles":[5,"t/{z}/{x}/{y}.pbf"],"url":"never.json","maxzoom":9,
                    "attribution":"<a href='https://x.example'>X</a>"},
          "archive":{"type":"vector","url":"pmtiles://a.pmtiles","tiles":["t/{z}/{x}/{y}.pbf"],"minzoom":1,
                     "attribution":"<i>Base</i>  credit"},
          "empty":{"type":"vector","tiles":[5,6]},
          "sat":{"type":"raster","tiles":["r/{z}/{x}/{y}.png"],"tileSize":256.9,"attribution":"X"},
          "dem":{"type":"raster-dem","tiles":["d/{z}/{x}/{y}.png"],"encoding":"terrarium"},
          "dem2":{"type":"raster-dem","tiles":["d/{z}/{x}/{y}.png"]},
          "dem3":{"type":"raster-dem","tiles":["d/{z}/{x}/{y}.png"],"encoding":"custom","redFactor":2,"baseShift":5},
          "points":{"type":"geojson","data":{}},
          "bad":"not an object"},
        "layers":[{"id":"roads","type":"line","source":"base","source-layer":"roads",
                   "layout":{"text-font":["Ignored"]}},
                  {"id":"labels","type":"symbol","source":"base","source-layer":"places",
                   "layout":{"text-font":["Noto Sans Regular","Fallback"],"text-field":"{name}"}},
                  {"id":"more","type":"symbol","layout":{"text-font":["get","font"]}},
                  {"id":"again","type":"symbol","layout":{"text-font":"Noto Sans Regular,Fallback"}}]})");
    const auto style = read(url, environment());
    // Only the geojson source is reported. The "empty" source without a text entry, the "bad" one
    // that is no object and the sprite that is no text are dropped without a word.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0],
              "source \"points\": type \"geojson\" skipped (only vector, raster and raster-dem sources are rendered)");

    std::vector<std::string> ids;
    for (const auto& [id, p] : style->tileProviders.providers()) ids.push_back(id);
    // Vector providers keep the order of the document. Raster sources are kept apart in
    // rasterSources.
    EXPECT_EQ(ids, (std::vector<std::string>{"base", "direct", "archive"}));
    auto base = std::dynamic_pointer_cast<NetworkVectorTileProvider>(style->tileProviders["base"]);
    EXPECT_EQ(base->urlTemplate(), server.url("/sub/tj/{z}/{x}/{y}.pbf"));
    // The style's own minzoom of 2 wins over the 0 in the TileJSON, while the maximum of 14 comes
    // from the TileJSON because the style gives none.
    EXPECT_EQ(base->minZoom(), 2);
    EXPECT_EQ(base->maxZoom(), 14);
    ASSERT_NE(style->tileProviders.promoteIdOf("base"), nullptr);
    EXPECT_EQ(style->tileProviders.promoteIdOf("base")->propertyFor("roads"), "osm_id");
    auto direct = std::dynamic_pointer_cast<NetworkVectorTileProvider>(style->tileProviders["direct"]);
    EXPECT_EQ(direct->urlTemplate(), server.url("/styles/t/{z}/{x}/{y}.pbf"));
    EXPECT_EQ(direct->minZoom(), 0);
    EXPECT_EQ(direct->maxZoom(), 9);
    // With both "tiles" and "url" present the tiles win, and the address is not even requested.
    EXPECT_EQ(server.requestCount("/styles/never.json"), 0u);
    auto archive = std::dynamic_pointer_cast<PmTilesVectorTileProvider>(style->tileProviders["archive"]);
    ASSERT_TRUE(archive);
    // A pmtiles address is the exception: it wins over "tiles". Its scheme is taken off and the
    // rest, a.pmtiles, is resolved against the style.
    EXPECT_EQ(archive->url(), server.url("/styles/a.pmtiles"));
    // As with the TileJSON, the style's minzoom of 1 replaces the archive's 0, and the missing
    // maximum is filled in from the archive.
    EXPECT_EQ(archive->minZoom(), 1);
    EXPECT_EQ(archive->maxZoom(), 3);

    ASSERT_EQ(style->rasterSources.size(), 4u);
    const auto& sat = style->rasterSources.at("sat");
    // The fraction is cut off, not rounded: 256.9 gives 256. A source without a tile size gets
    // 512, as "dem" shows.
    EXPECT_EQ(sat.tileSize, 256);
    EXPECT_FALSE(sat.encoding);
    EXPECT_EQ(sat.provider->maxZoom(), 22);
    EXPECT_EQ(style->rasterSources.at("dem").tileSize, 512);
    EXPECT_EQ(style->rasterSources.at("dem").encoding, DemEncoding::terrarium());
    // A raster-dem source without an encoding gets these default factors. In a custom encoding the
    // factors left out are 1, so redFactor 2 and baseShift 5 give {2, 1, 1, 5}.
    EXPECT_EQ(style->rasterSources.at("dem2").encoding, (DemEncoding{6553.6, 25.6, 0.1, 10000}));
    EXPECT_EQ(style->rasterSources.at("dem3").encoding, (DemEncoding{2, 1, 1, 5}));

    std::vector<std::string> credits;
    for (const auto& a : style->attributions) credits.push_back(a.text());
    // Credits are compared by their plain text with runs of spaces joined. The four given here
    // come down to two: the archive's repeats the base's, and the raster source's "X" repeats the
    // linked one. The first markup is kept.
    EXPECT_EQ(credits, (std::vector<std::string>{"Base credit", "X"}));
    EXPECT_EQ(style->attributions[0].attribution(), "<b>Base</b> credit");

    // A null entry just means no center, unlike a text entry, which ends the read with an error in
    // a later test.
    EXPECT_FALSE(style->center);
    EXPECT_EQ(style->zoom, 3);
    EXPECT_FALSE(style->sprites);
    EXPECT_EQ(glyphs->urlTemplate, server.url("/styles/fonts/{fontstack}/{range}.pbf"));
    // A font list is joined with commas, so the list and the ready-made text "Noto Sans
    // Regular,Fallback" are one stack and appear once. The expression names no fixed font and adds
    // nothing, while the line layer's font is collected although it draws no text.
    EXPECT_EQ(glyphs->preloaded, (std::vector<std::string>{"Ignored", "Noto Sans Regular,Fallback"}));
    EXPECT_EQ(style->theme->layers().size(), 4u);

    style->dispose();
    // The archive is not counted, as it does not take its client from this factory.
    EXPECT_EQ(tileClients.size(), 6u);  // base, direct and the four raster sources
    for (const auto& c : tileClients) EXPECT_EQ(c->closed, 1);
    style->dispose();  // a second call changes nothing
    for (const auto& c : tileClients) EXPECT_EQ(c->closed, 1);
}

TEST_F(StyleReaderTest, SourcesThatFailAreSkippedAndNoneLeftIsAnError) {
    server.route("/styles/array.json", [](const Server::Request&) { return ok("[1,2]"); });
    server.route("/styles/broken.json", [](const Server::Request&) { return ok("{\"tiles\":"); });
    server.route("/styles/string-tiles.json", [](const Server::Request&) { return ok(R"({"tiles":"t/{z}"})"); });
    server.route("/styles/no-tiles.json", [](const Server::Request&) { return ok(R"({"minzoom":0,"tiles":[1]})"); });
    server.route("/styles/bad-zoom.json",
                 [](const Server::Request&) { return ok(R"({"tiles":["t"],"maxzoom":"9"})"); });
    // Each source fails in its own way. A failure costs only that source, and the read goes on to
    // the next; the error comes at the end, when no source is left.
    const std::string url = serveStyle("failing", R"({"version":8,"sources":{
        "a":{"type":"vector","url":"missing.json?token=abc"},
        "b":{"type":"vector","url":"array.json"},
        "c":{"type":"vector","url":"broken.json"},
        "d":{"type":"vector","url":"string-tiles.json"},
        "e":{"type":"vector","url":"no-tiles.json"},
        "f":{"type":"raster","tiles":"r/{z}/{x}/{y}"},
        "g":{"type":"vector","url":"bad-zoom.json"},
        "h":{"type":"image","url":"i.png"}},"layers":[]})");
    EXPECT_EQ(readError(url, environment()), "StyleReaderException: style contains no usable sources");
    // A copy of the log at this moment, kept alive by the reference.
    const auto& w = warnings();
    // Eight sources give seven warnings: "e" has a list without a text entry, which is skipped
    // silently, so "f" follows "d" directly.
    ASSERT_EQ(w.size(), 7u);
    // The value of the token is masked in the log, but the rest of the address stays readable.
    EXPECT_EQ(w[0], "source \"a\" unavailable: StyleReaderException: HTTP 404 for " +
                        server.url("/styles/missing.json?token=***"));
    EXPECT_EQ(w[1], "source \"b\" unavailable: StyleReaderException: expected JSON object from " +
                        server.url("/styles/array.json"));
    EXPECT_TRUE(w[2].starts_with("source \"c\" unavailable: ")) << w[2];
    EXPECT_TRUE(w[3].starts_with("source \"d\" unavailable: TileJSON \"tiles\" must be a list")) << w[3];
    EXPECT_TRUE(w[4].starts_with("source \"f\" unavailable: \"tiles\" must be a list")) << w[4];
    EXPECT_TRUE(w[5].starts_with("source \"g\" unavailable: \"maxzoom\" must be a number")) << w[5];
    EXPECT_EQ(w[6], "source \"h\": type \"image\" skipped (only vector, raster and raster-dem sources are rendered)");
    // The zoom of "g" is checked before its provider gets a client, so no source here leaves one
    // to be closed.
    EXPECT_TRUE(tileClients.empty());
}

TEST_F(StyleReaderTest, OnlyGeoJsonAndImageSourcesGiveNoUsableSources) {
    const std::string url = serveStyle("shapes", R"({"version":8,"sources":{
        "points":{"type":"geojson","data":{"type":"FeatureCollection","features":[]}},
        "picture":{"type":"image","url":"p.png","coordinates":[[0,0],[1,0],[1,1],[0,1]]}},"layers":[]})");
    EXPECT_EQ(readError(url, environment()), "StyleReaderException: style contains no usable sources");
    // Both sources are reported, since a skipped kind is logged even when the read then fails.
    EXPECT_EQ(warnings().size(), 2u);
    // A style with no "sources" at all ends with the same error as one whose sources are all
    // skipped.
    const std::string none = serveStyle("none", R"({"version":8,"layers":[]})");
    EXPECT_EQ(readError(none, environment()), "StyleReaderException: style contains no usable sources");
}

TEST_F(StyleReaderTest, AStyleDocumentThatCannotBeReadEndsTheRead) {
    // The part that every typed case below shares. It has no braces of its own, so faulty fields
    // can be put in front of it, each ending in a comma.
    const std::string good = R"("sources":{"s":{"type":"vector","tiles":["t/{z}/{x}/{y}.pbf"]}},"layers":[])";
    // Only the value of "key" is masked; "x=1" is an ordinary parameter and stays.
    EXPECT_EQ(readError(server.url("/styles/missing.json?key=k&x=1"), environment()),
              "StyleReaderException: HTTP 404 for " + server.url("/styles/missing.json?key=***&x=1"));
    EXPECT_EQ(readError(serveStyle("list", "[]"), environment()),
              "StyleReaderException: expected JSON object from " + server.url("/styles/list.json"));
    EXPECT_TRUE(readError(serveStyle("cut", "{\"version\":"), environment()).find("parse error") != std::string::npos);
    EXPECT_TRUE(readError(serveStyle("latin1",
                                     "{\"name\":\"Espa\xF1"
                                     "a\"}"),
                          environment())
                    .find("UTF-8") != std::string::npos);
    std::string deep = "{\"a\":";
    // The 200 brackets are never closed. The error still speaks of the depth and not of a cut-off
    // document, so the limit works during parsing.
    for (int i = 0; i < 200; ++i) deep += "[";
    EXPECT_TRUE(readError(serveStyle("deep", deep), environment()).find("nested too deeply") != std::string::npos);

    // Top-level values of the wrong type fail the read after the sources
    // were made: those are disposed again.
    const std::pair<std::string, std::string> typeErrors[] = {
        {R"("zoom":"5",)", "\"zoom\" must be a number"},
        {R"("name":5,)", "\"name\" must be a text"},
        {R"("center":["a",1],)", "a \"center\" entry must be a number"},
    };
    for (const auto& [fields, message] : typeErrors) {
        // Cleared in each round, so that the count below is that of this read alone.
        tileClients.clear();
        const std::string error = readError(serveStyle("typed", "{" + fields + good + "}"), environment());
        EXPECT_TRUE(error.starts_with(message)) << error;
        // One client shows that the source was made before the wrong value was met, and its single
        // close shows that it was not left open.
        ASSERT_EQ(tileClients.size(), 1u);
        EXPECT_EQ(tileClients[0]->closed, 1);
    }
    EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST_F(StyleReaderTest, TheAssetFolderCannotBeLeft) {
    QTemporaryDir dir;
    const fs::path data = fs::path(dir.path().toStdString()) / "data";
    const fs::path assets = data / "assets";
    fs::create_directories(assets / "maps" / "sprites");
    // A style that could be read without an error. If a key led here, readError would return "no
    // error" and the checks below would fail.
    std::ofstream(data / "secret.json") << R"({"version":8,"sources":{"s":{"type":"vector","tiles":["x"]}}})";
    std::ofstream(data / "secret@2x.json") << "{}";
    // The tile address is absolute, because a relative one would resolve to an asset address
    // beside the style.
    const std::string source =
        R"("sources":{"s":{"type":"vector","tiles":[")" + server.url("/t/{z}/{x}/{y}.pbf") + R"("]}})";
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(assets / "maps" / "inside.json") << R"({"version":8,"sprite":"sprites/icons",)" + source + "}";
    std::ofstream(assets / "maps" / "climbing.json") << R"({"version":8,"sprite":"../../../../secret",)" + source + "}";
    const auto sheet = drawSpriteSheet(16, 16, {{"pin", 0, 0, 8, 8, Qt::blue}}, 2);
    std::ofstream(assets / "maps" / "sprites" / "icons@2x.json") << sheet.index;
    std::ofstream(assets / "maps" / "sprites" / "icons@2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(sheet.png.data()), static_cast<std::streamsize>(sheet.png.size()));
    auto env = [&] {
        StyleEnvironment e = environment();
        e.assetFolder = assets;
        return e;
    };

    // A relative sprite beside a style asset comes from the assets, "@2x" first.
    const auto inside = read("asset://assets/maps/inside.json", env());
    ASSERT_TRUE(inside->sprites);
    EXPECT_EQ(inside->sprites->pixelRatio, 2);
    EXPECT_EQ(inside->sprites->imageUrl, "asset://assets/maps/sprites/icons@2x.png");
    // Style, index and image all came from the folder. The tile address points at the server, but
    // no tile is fetched until one is asked for.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(warnings().empty());

    // Relative references resolve inside the assets' key; the file beside
    // the asset folder is never reached.
    const auto climbing = read("asset://assets/maps/climbing.json", env());
    EXPECT_FALSE(climbing->sprites);
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_EQ(warnings()[0],
              "sprite sheet asset://assets/secret@2x.json not usable: asset not found: assets/secret@2x.json");

    for (const char* uri :
         {"asset://../secret.json", "asset://assets/../secret.json", "asset://assets/maps/../../secret.json",
          "asset:///secret.json", "asset://secret.json", "asset://assets/maps/..%2F..%2Fsecret.json"}) {
        const std::string error = readError(uri, env());
        // Either answer is right: a malformed key is refused by its text, and a well-formed one
        // simply names no file in the folder.
        EXPECT_TRUE(error.starts_with("asset refused: ") || error.starts_with("asset not found: "))
            << uri << ": " << error;
    }
    StyleEnvironment noFolder = environment();
    // With an empty folder path there is nothing to look a key up in, so the read fails even for
    // the style that was read before.
    noFolder.assetFolder.clear();
    EXPECT_EQ(readError("asset://assets/maps/inside.json", noFolder),
              "StyleReaderException: no asset folder for asset://assets/maps/inside.json");
}

TEST_F(StyleReaderTest, SpriteSheetsFallBackToThePlainSheet) {
    const auto sheet = drawSpriteSheet(16, 8, {{"a", 0, 0, 4, 4, Qt::red}});
    server.route("/s/sprite@2x.json", [sheet](const Server::Request&) { return ok(sheet.index); });
    // The index is good but the image is not. The two are used only as a pair, so the whole "@2x"
    // sheet is given up and the plain one is tried.
    server.route("/s/sprite@2x.png", [](const Server::Request&) { return ok("not a png"); });
    server.route("/s/sprite.json", [sheet](const Server::Request&) { return ok(sheet.index); });
    server.route("/s/sprite.png", [sheet](const Server::Request&) { return okBytes(sheet.png); });
    const auto style = read(styleWithSprite(server.url("/s/sprite?v=3")), environment());
    ASSERT_TRUE(style->sprites);
    EXPECT_EQ(style->sprites->pixelRatio, 1);
    // The suffix goes before the query, so "v=3" is sent with each of the four requests.
    EXPECT_EQ(style->sprites->imageUrl, server.url("/s/sprite.png?v=3"));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(warnings()[0].starts_with("sprite sheet " + server.url("/s/sprite@2x.json?v=3") + " not usable: "))
        << warnings()[0];
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) {
        if (r.path.starts_with("/s/")) targets.push_back(r.target);
    }
    // The order matters: index before image, and the plain sheet only after the "@2x" one has
    // failed.
    EXPECT_EQ(targets, (std::vector<std::string>{"/s/sprite@2x.json?v=3", "/s/sprite@2x.png?v=3", "/s/sprite.json?v=3",
                                                 "/s/sprite.png?v=3"}));
}

TEST_F(StyleReaderTest, AStalledOrFailingSpriteLeavesTheStyleWithoutSprites) {
    server.route("/s/stall@2x.json", [](const Server::Request&) { return Server::Reply{200, {}, {}, true}; });
    server.route("/s/stall.json", [](const Server::Request&) { return status(500); });
    // Built by hand, since read() would wait for an answer that does not come before the clock is
    // moved.
    const StyleReader reader(styleWithSprite("/s/stall"), std::nullopt, {}, {}, client, false, 43'200s, "es",
                             environment());
    const auto task = reader.read();
    // The request must have reached the server before the clock moves; otherwise the time could
    // pass before the timeout of this request has begun.
    ASSERT_TRUE(pumpUntil([&] { return server.stalledCount() == 1; }));
    EXPECT_FALSE(task.isReady());
    // Uses up the whole timeout at once, without real waiting. The stalled index then counts as
    // failed and the plain one is asked for, which answers 500.
    clock.advance(StyleReader::requestTimeout);
    const auto style = waitFor(task);
    EXPECT_FALSE(style->sprites);
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_TRUE(warnings()[0].starts_with("sprite sheet " + server.url("/s/stall@2x.json") + " not usable: "));
    EXPECT_EQ(warnings()[1], "sprite sheet " + server.url("/s/stall.json") +
                                 " not usable: StyleReaderException: HTTP 500 for " + server.url("/s/stall.json"));
    // The sprite is optional: the style keeps its tile source although both sheets failed.
    EXPECT_EQ(style->tileProviders.providers().size(), 1u);
}

TEST_F(StyleReaderTest, OversizedSheetsAreRefusedBeforeDecoding) {
    server.route("/s/huge@2x.json",
                 [](const Server::Request&) { return ok(R"({"a":{"x":0,"y":0,"width":1,"height":1}})"); });
    // The claimed size is 900 million pixels, about 3.6 GB at four bytes each, so decoding first
    // and checking later would be too late.
    server.route("/s/huge@2x.png", [](const Server::Request&) { return okBytes(pngClaiming(30000, 30000)); });
    const auto style = read(styleWithSprite("/s/huge"), environment());
    EXPECT_FALSE(style->sprites);
    // The plain sheet has no route here and may add a warning of its own, so only the first one is
    // looked at.
    ASSERT_GE(warnings().size(), 1u);
    EXPECT_TRUE(warnings()[0].ends_with("not usable: sprite sheet too large: 30000x30000")) << warnings()[0];
}

TEST_F(StyleReaderTest, TheStyleCacheServesFreshAndRevalidatesStale) {
    std::string name = "first";
    int answer = 200;
    // The handler refers to name and answer, so changing them between reads changes what the
    // server would send next.
    server.route("/styles/cached.json", [&](const Server::Request&) {
        if (answer != 200) return status(answer);
        return ok(R"({"version":8,"name":")" + name +
                  R"(","sources":{"s":{"type":"vector","tiles":["t/{z}/{x}/{y}.pbf"]}}})");
    });
    const std::string url = server.url("/styles/cached.json");
    const auto nameOf = [&](bool useCache = true) { return *read(url, environment(true), useCache)->name; };

    EXPECT_EQ(nameOf(), "first");
    EXPECT_EQ(server.requestCount("/styles/cached.json"), 1u);
    name = "second";
    EXPECT_EQ(nameOf(), "first");  // fresh from the cache
    EXPECT_EQ(server.requestCount("/styles/cached.json"), 1u);

    // Past the maximum age the stale copy comes at once and is refreshed
    // behind the read.
    const auto now = clock.now();
    // 13 hours is past the 12 hours that read() gives as the maximum age.
    clock.setWallTime(now + 13h);
    EXPECT_EQ(nameOf(), "first");
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount("/styles/cached.json") == 2; }));
    clock.setWallTime(now);
    // The refreshed copy is stored behind the read, so this reads again until it appears. With the
    // clock set back the stored copy counts as fresh, so these reads send no requests and the
    // count stays at 2.
    ASSERT_TRUE(pumpUntil([&] { return nameOf() == "second"; }));
    EXPECT_EQ(server.requestCount("/styles/cached.json"), 2u);

    // A failed refresh keeps the stale copy and only logs.
    clock.setWallTime(now + 13h);
    answer = 503;
    name = "third";
    EXPECT_EQ(nameOf(), "second");
    // The refresh ends after the read has returned, so the log line has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return logs.count("style revalidation failed") == 1; }));
    EXPECT_EQ(warnings().back(),
              "style revalidation failed for " + url + ": StyleReaderException: HTTP 503 for " + url);
    clock.setWallTime(now);
    answer = 200;
    // The server would now answer "third", but the kept copy is fresh at this time and is served
    // without asking.
    EXPECT_EQ(nameOf(), "second");

    // With the switch off the cache is neither read nor written.
    EXPECT_EQ(nameOf(false), "third");
    // The four requests are the first read, the refresh, the refresh that failed and the read
    // without the cache.
    EXPECT_EQ(server.requestCount("/styles/cached.json"), 4u);
}

TEST_F(StyleReaderTest, AddressesTakeTheKeyAndTheProviderScheme) {
    server.route("/v4/team.streets.json", [](const Server::Request&) {
        return ok(R"({"tiles":["https://tiles.example/{z}/{x}/{y}.pbf?key={key}"]})");
    });
    StyleEnvironment env = environment();
    env.providerApiBase = server.url("");
    const std::string url = serveStyle("keyed", R"({"version":8,"sources":{
        "provider":{"type":"vector","url":"mapbox://team.streets"},
        "secure":{"type":"vector","tiles":["https://tiles.example/{z}/{x}/{y}.pbf?key={key}"]},
        "plain":{"type":"vector","tiles":["t/{z}/{x}/{y}.pbf?key={key}"]}}})");
    const auto style = read(url, env, false, "secret");
    ASSERT_EQ(server.requestCount("/v4/team.streets.json"), 1u);
    for (const auto& r : server.requests()) {
        // Loopback is plain http: the key is withheld from it.
        if (r.path == "/v4/team.streets.json") {
            // The {key} placeholder is still replaced, but with nothing, so the parameter stays
            // with an empty value.
            EXPECT_EQ(r.target, "/v4/team.streets.json?secure&access_token=");
        }
    }
    // The cast is not checked, so this is only for sources that became network vector providers.
    const auto templateOf = [&](const char* id) {
        return std::dynamic_pointer_cast<NetworkVectorTileProvider>(style->tileProviders[id])->urlTemplate();
    };
    // What counts is the address the key goes into, not where it was read: this template is https
    // and gets the key, although its TileJSON came over http.
    EXPECT_EQ(templateOf("provider"), "https://tiles.example/{z}/{x}/{y}.pbf?key=secret");
    EXPECT_EQ(templateOf("secure"), "https://tiles.example/{z}/{x}/{y}.pbf?key=secret");
    // The relative template takes over the http scheme of the style's address, so its key stays
    // empty.
    EXPECT_EQ(templateOf("plain"), server.url("/styles/t/{z}/{x}/{y}.pbf?key="));
    // Whatever was logged during the read, the key must not appear in it.
    for (const auto& line : warnings()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}
