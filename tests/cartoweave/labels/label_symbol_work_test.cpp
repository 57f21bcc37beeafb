// The pump's label side over a prepared tile: layout, warming, ids and reset.
#include "cartoweave/src/render/label_symbol_work.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>

#include "cartoweave/src/qt/qt_event_loop.h"
#include "cartoweave/src/style/theme_reader.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

struct PoiTile {
    std::shared_ptr<PreparedTile> tile = std::make_shared<PreparedTile>();
    PreparedSources sources;
    TilePaintData data;
    ThemePtr theme;
};

// Three named points, "Quay" twice, under one symbol layer.
std::unique_ptr<PoiTile> poiTile() {
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    auto fixture = std::make_unique<PoiTile>();
    auto& tile = fixture->tile;
    tile->key = TileKey(14, 3, 4);
    PreparedSourceLayer pois;
    pois.extent = 256;
    for (const char* name : {"Quay", "Dock", "Quay"}) {
        PreparedFeature f;
        f.properties = Value::fromObject({{"name", Value::fromString(name)}});
        f.rings = std::make_shared<const FeatureRings>(std::vector<std::vector<float>>{{10, 10}});
        f.maxX = f.maxY = f.minX = f.minY = 10;
        pois.features.push_back(std::move(f));
    }
    tile->sourceLayers.emplace_back("pois", std::move(pois));
    fixture->sources = PreparedSources{{"s", tile}};
    fixture->data.key = tile->key;
    fixture->data.sources = &fixture->sources;
    fixture->theme = ThemeReader().read(Json::parse(
        R"({"version":8,"layers":[{"id":"p","type":"symbol","source":"s","source-layer":"pois",
            "minzoom":14.5,"layout":{"text-field":"{name}"}}]})"));
    return fixture;
}

TEST(LabelSymbolWork, LaysOutWarmsAndIdentifiesATilesLabels) {
    const auto fixture = poiTile();
    const TilePaintData& data = fixture->data;
    const Theme& theme = *fixture->theme;

    auto text = std::make_shared<LabelTextLayout>();
    LabelSymbolWork work(text);
    const auto symbols = work.layout(data, theme, 14);  // a minimum zoom within one zoom is covered
    ASSERT_EQ(work.symbolCount(*symbols), 3u);
    EXPECT_FALSE(work.glyphsPending(*symbols, 14));  // no glyph source
    EXPECT_EQ(work.prewarm(
                  *symbols, 0, [] { return false; }, 14),
              3u);
    EXPECT_EQ(text->cachedTexts(), 2u);  // "Quay" is laid out once

    const auto ids = work.assignIds(data.key, *symbols, {});
    ASSERT_EQ(ids->size(), 3u);
    EXPECT_NE((*ids)[0], (*ids)[2]);
    EXPECT_EQ(*work.assignIds(data.key, *symbols, *ids), *ids);
    work.releaseIds(data.key, *ids);
    EXPECT_EQ(work.identity().labelCount(), 0u);
    work.assignIds(data.key, *symbols, {});
    work.resetLabels();
    EXPECT_EQ(work.identity().labelCount(), 0u);
    work.createWorker();
    EXPECT_FALSE(work.hasWorker());  // no loop for its answers: inline only
}

// The worker follows the theme and each tile's candidates, with the sizes
// prewarming laid out; disposing it leaves the labels as they were.
TEST(LabelSymbolWork, TheWorkerMirrorsEachTilesCandidates) {
    const auto fixture = poiTile();
    auto text = std::make_shared<LabelTextLayout>();
    LabelSymbolWork work(text, qtEventLoop());
    const auto symbols = work.layout(fixture->data, *fixture->theme, 14);
    work.prewarm(
        *symbols, 0, [] { return false; }, 14);
    const std::size_t cachedBefore = text->cachedTexts();

    work.createWorker();
    ASSERT_TRUE(work.hasWorker());
    work.installInWorker(*fixture->theme);
    ASSERT_TRUE(testing::pumpUntil([&] { return work.worker()->mayMirror(); }));
    work.mirror(symbols);
    work.mirror(symbols);  // the same list again is not sent twice
    EXPECT_EQ(work.worker()->link().heldMirrors().size(), 1U);
    EXPECT_EQ(text->cachedTexts(), cachedBefore);

    work.disposeWorker();
    EXPECT_FALSE(work.hasWorker());
    work.mirror(symbols);  // nothing to send to
    EXPECT_EQ(work.symbolCount(*symbols), 3U);
}

}  // namespace
}  // namespace cartoweave
