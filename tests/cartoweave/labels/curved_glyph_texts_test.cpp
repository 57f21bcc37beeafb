// The single-character layouts of curved paragraph-path labels: shared by
// style and character, bounded, disposed only after the frame, and never left
// dangling on the clusters that pointed at them.
#include <gtest/gtest.h>

#include <QFont>

#include <QGuiApplication>
#include <cmath>
#include <deque>
#include <map>

#include "cartoweave/src/render/curved_labels.h"
#include "cartoweave/src/render/label_frame.h"
#include "cartoweave/src/render/label_hit_testing.h"
#include "cartoweave/src/style/theme_reader.h"

namespace cartoweave {
namespace {

// Builds a label on the paragraph path, whose characters need layouts of their own when they
// follow a curve. The styleKey becomes the part of the cache key before the "#", so two labels
// share characters only when they are given the same one.
LaidOutTextPtr paragraphLabel(const std::u16string& text, const std::string& styleKey, bool halo = false) {
    auto p = std::make_shared<ParagraphText>();
    p->displayText = text;
    const LabelTextStyle style;
    p->fill = std::make_unique<ParagraphPainter>(text, style, LabelTextAlign::left, 1, kUnlimited);
    if (halo) {
        p->halo = std::make_unique<ParagraphPainter>(text, style, LabelTextAlign::left, 1, kUnlimited,
                                                     ParagraphPainter::Halo{4, 0xFFFFFFFF, 1});
        // The blur widens the padding by three sigma, which is where the last 3 of the expected 7
        // comes from.
        p->haloBlurSigma = 1;
    }
    // The label is measured on its fill alone, so asking for a halo does not change its size.
    p->width = p->fill->width();
    p->height = p->fill->height();
    return std::make_shared<LaidOutText>(p, styleKey, "center", std::nullopt);
}

// Each test gets a new fixture and with it an empty cache, so the expected sizes and retired
// counts start from zero.
class CurvedGlyphTexts : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans"))); }
    GlyphTextCache cache;
};

TEST_F(CurvedGlyphTexts, OneLayoutPerStyleAndCharacterSharedAcrossLabels) {
    const LaidOutTextPtr first = paragraphLabel(u"Aab", "s", true);
    const LaidOutTextPtr second = paragraphLabel(u"bA", "s", true);
    const LaidOutTextPtr other = paragraphLabel(u"A", "t");
    ASSERT_EQ(first->clusters().size(), 3u);

    const auto a = cache.glyphPainters(first->clusters()[0], *first, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key(), "s#A");
    // In "bA" the A is cluster 1. The result must be the very same object as for cluster 0 of
    // "Aab", not just an equal one.
    EXPECT_EQ(cache.glyphPainters(second->clusters()[1], *second, 1), a);
    EXPECT_NE(cache.glyphPainters(other->clusters()[0], *other, 1), a);
    // The A is found again here, so only a and b are added.
    for (const TextCluster& c : first->clusters()) cache.glyphPainters(c, *first, 1);
    EXPECT_EQ(cache.size(), 4u);  // s#A, s#a, s#b, t#A

    // Halo stroke 4 / 2 + 2 + blur sigma 1 × 3; drawn at the halo's size,
    // hit on the fill's.
    EXPECT_EQ(a->padding(), 7);
    ASSERT_TRUE(a->halo());
    EXPECT_EQ(a->painterSize().width, a->halo()->width());
    EXPECT_GT(a->fillSize().width, 0);
    EXPECT_GT(a->fillSize().height, 0);

    // A later placement finds it again through the cluster and re-stamps it.
    EXPECT_EQ(cache.glyphPainters(second->clusters()[1], *second, 2), a);
    EXPECT_EQ(a->pass(), 2u);
}

TEST_F(CurvedGlyphTexts, EvictedTextsAreBoundedDisposedAfterTheFrameAndNeverDangle) {
    // One more distinct character than the cache holds.
    std::u16string many;
    // The loop includes kEntries itself, which gives kEntries + 1 characters. From U+4E00 on, each
    // is a single UTF-16 unit and a cluster of its own, as the assertion below confirms.
    for (char16_t c = 0; c <= GlyphTextCache::kEntries; ++c) many.push_back(static_cast<char16_t>(0x4E00 + c));
    const LaidOutTextPtr label = paragraphLabel(many, "s");
    const std::vector<TextCluster>& clusters = label->clusters();
    ASSERT_EQ(clusters.size(), static_cast<std::size_t>(GlyphTextCache::kEntries) + 1);

    // Held weakly on purpose: a shared pointer here would keep the layout alive and the later
    // expired() checks could not succeed.
    std::weak_ptr<GlyphText> oldest = cache.glyphPainters(clusters[0], *label, 1);
    // Starts at 1 so that cluster 0 is not used again and stays the oldest. The last character is
    // one too many and pushes it out.
    for (std::size_t i = 1; i < clusters.size(); ++i) cache.glyphPainters(clusters[i], *label, 1);
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(GlyphTextCache::kEntries));
    EXPECT_EQ(cache.retired(), 1u);
    // Still drawable in this frame, but flagged.
    ASSERT_FALSE(oldest.expired());
    EXPECT_TRUE(oldest.lock()->evicted());
    EXPECT_NE(oldest.lock()->fill(), nullptr);

    // Stands for the end of the frame: the retired layout is let go only now, not at the moment of
    // eviction.
    cache.runRetired();
    EXPECT_EQ(cache.retired(), 0u);
    EXPECT_TRUE(oldest.expired());
    EXPECT_TRUE(clusters[0].glyphText.expired());
    // The cluster looks it up again and gets a live layout.
    const auto again = cache.glyphPainters(clusters[0], *label, 2);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->evicted());
    EXPECT_NE(again->fill(), nullptr);
    // The cache was full, so taking the first character back in must have cost another entry its
    // place.
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(GlyphTextCache::kEntries));
}

TEST_F(CurvedGlyphTexts, ClearingDisposesEverythingAndCurvedGlyphsCarryTheirTexts) {
    const LaidOutTextPtr label = paragraphLabel(u"Ring", "s");
    std::vector<CurvedRecord> records;
    // Records point at the label's own clusters, so the label has to outlive them.
    for (const TextCluster& c : label->clusters()) records.push_back({0.1, &c, {c.centre, 50}, c.width});
    const std::vector<CurvedGlyph> glyphs = curvedGlyphs(records, *label, &cache, 1);
    ASSERT_EQ(glyphs.size(), 4u);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        ASSERT_TRUE(glyphs[i].glyphText);
        EXPECT_EQ(glyphs[i].size.width, glyphs[i].glyphText->painterSize().width);
        // A character carries either a layout of its own or an index into a glyph run; paragraph
        // labels use the former.
        EXPECT_FALSE(glyphs[i].glyphIndex);
        EXPECT_EQ(glyphs[i].angle, 0.1);
    }

    // A curved label drawn from them is hit on the fill's boxes.
    DrawableSymbol d;
    d.curvedGlyphs = glyphs;
    d.scale = 2;
    const std::vector<HitQuad> quads = hitQuads(d);
    ASSERT_EQ(quads.size(), 4u);
    const double w = glyphs[0].glyphText->fillSize().width * 2;
    // The quad is turned by 0.1, so its width is the distance between its first two corners, not a
    // difference in x.
    EXPECT_NEAR(std::hypot(quads[0][1].x - quads[0][0].x, quads[0][1].y - quads[0][0].y), w, 1e-9);

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // Drawables of the frame still hold them, but they hold nothing native.
    EXPECT_EQ(glyphs[0].glyphText->fill(), nullptr);
}

TEST_F(CurvedGlyphTexts, PainterDrawsParagraphLabelsAlongCurvesFromSharedCharacters) {
    const ThemePtr theme = ThemeReader().read(
        Json::parse(R"({"version":8,"layers":[{"id":"roads","type":"symbol","source":"s","source-layer":"p",)"
                    R"("layout":{"text-field":"{name}","symbol-placement":"line","text-padding":0}}]})"));
    // Two gently winding streets, one above the other.
    std::deque<SymbolInstance> instances;
    std::vector<PlacedSymbol> placed;
    TileTransform t;
    t.scale = 4;
    for (const char* name : {"Mill Lane", "Mill Road"}) {
        std::vector<float> points, distances;
        // Read before the instance is added, so the streets lie at 20 and 50, which is 120 pixels
        // apart on screen at scale 4.
        const double y0 = 20 + 30 * static_cast<double>(instances.size());
        double run = 0;
        for (int i = 0; i <= 60; ++i) {
            const double x = i, y = y0 + 2 * std::sin(x / 8);
            // The last value pushed is still the previous point's y, and x advances by 1 per step.
            // The first point has no predecessor, hence the guard.
            if (i > 0) run += std::hypot(1.0, y - points.back());
            points.push_back(static_cast<float>(x));
            points.push_back(static_cast<float>(y));
            distances.push_back(static_cast<float>(run));
        }
        // A deque keeps references to its elements valid when it grows at the end; the placed
        // symbols store pointers to these instances.
        SymbolInstance& s = instances.emplace_back();
        s.layer = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers().at(0));
        s.text = name;
        s.alongLine = true;
        s.geometryType = "LineString";
        s.path = std::make_shared<const SymbolPath>(std::move(points), std::move(distances));
        // The middle of the street leaves equal room for the text on both sides. Anchor and angle
        // are taken at this same distance and must agree with it.
        s.pathDistance = s.path->length() / 2;
        s.anchor = s.path->pointAt(s.pathDistance);
        s.angle = s.path->angleAt(s.pathDistance);
        PlacedSymbol p;
        p.instance = &s;
        // Taken after the instance was added, so the ids are 1 and 2, as looked up in byId below.
        p.labelId = static_cast<std::uint32_t>(instances.size());
        p.screenAnchor = t.apply(s.anchor);
        p.angle = s.angle;
        p.transform = t;
        p.order = instances.size();
        placed.push_back(p);
    }
    LabelPainter painter(std::make_shared<LabelTextLayout>());
    const std::vector<DrawableSymbol>& drawn = painter.place(placed, WallTime{}, 1, {800, 600}, 14);
    ASSERT_EQ(drawn.size(), 2u);
    std::map<std::uint32_t, const DrawableSymbol*> byId;
    // Looked up by id, so the checks do not depend on the order in which labels are drawn. The
    // pointers lead into the painter's result.
    for (const DrawableSymbol& d : drawn) byId[d.placed.labelId] = &d;
    for (const auto& [id, d] : byId) {
        ASSERT_EQ(d->curvedGlyphs.size(), 8u) << id;  // the space is no character to draw
        EXPECT_EQ(d->text, nullptr);                  // the characters carry the text
        for (const CurvedGlyph& g : d->curvedGlyphs) {
            if (g.glyphText) {
                EXPECT_NE(g.glyphText->fill(), nullptr);
            }
        }
    }
    // "Mill" is laid out once for both streets.
    EXPECT_EQ(byId[1]->curvedGlyphs[0].glyphText, byId[2]->curvedGlyphs[0].glyphText);
    EXPECT_EQ(byId[1]->curvedGlyphs[2].glyphText, byId[2]->curvedGlyphs[2].glyphText);
    // Keeps one layout beyond dispose(), to show that even a held one loses its painters.
    const std::shared_ptr<const GlyphText> m = byId[1]->curvedGlyphs[0].glyphText;
    ASSERT_TRUE(m);
    // Characters turn with the winding line.
    EXPECT_NE(byId[1]->curvedGlyphs.front().angle, byId[1]->curvedGlyphs.back().angle);
    // Only the first street's label may answer, since the other one is far below the point.
    EXPECT_EQ(painter.hitTestLabels(
                  geometry::HitArea({{byId[1]->curvedGlyphs[0].position.x, byId[1]->curvedGlyphs[0].position.y}})),
              (std::vector<const SymbolInstance*>{byId[1]->placed.instance}));

    painter.dispose();
    EXPECT_EQ(painter.glyphTexts().size(), 0u);
    EXPECT_EQ(m->fill(), nullptr);
}

}  // namespace
}  // namespace cartoweave
