// The pump's label side over a prepared tile: layout, warming, ids and reset.
#include "cartoweave/src/render/label_symbol_work.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>

#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

TEST(LabelSymbolWork, LaysOutWarmsAndIdentifiesATilesLabels) {
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    auto tile = std::make_shared<PreparedTile>();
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
    PreparedSources sources{{"s", tile}};
    TilePaintData data;
    data.key = tile->key;
    data.sources = &sources;
    const ThemePtr theme = ThemeReader().read(Json::parse(
        R"({"version":8,"layers":[{"id":"p","type":"symbol","source":"s","source-layer":"pois",
            "minzoom":14.5,"layout":{"text-field":"{name}"}}]})"));

    auto text = std::make_shared<LabelTextLayout>();
    LabelSymbolWork work(text);
    const auto symbols = work.layout(data, *theme, 14);  // a minimum zoom within one zoom is covered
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
    EXPECT_FALSE(work.hasWorker());
}

}  // namespace
}  // namespace cartoweave
