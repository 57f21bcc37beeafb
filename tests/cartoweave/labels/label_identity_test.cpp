// Label ids across tiles and zooms: same-tile reuse, one pixel between
// neighbours, 32 pixels between zooms, the cell grid and id wrapping.
#include "cartoweave/src/render/label_identity.h"

#include <gtest/gtest.h>

#include <set>

namespace cartoweave {
namespace {

SymbolInstance label(const std::string& text, double x, double y, int layer = 0) {
    SymbolInstance s;
    s.layerIndex = layer;
    s.text = text;
    s.anchor = {x, y};
    return s;
}

const TileKey kA(14, 2, 2);
const TileKey kRight(14, 3, 2);
const TileKey kParent(13, 1, 1);

TEST(LabelIdentity, SameTileKeepsItsIdsAndDropsOldHoldings) {
    LabelIdentityIndex index;
    const std::vector<SymbolInstance> tile{label("Main", 10, 10), label("Main", 200, 10), label("Mill", 50, 50)};
    const auto first = index.assign(kA, tile, {});
    ASSERT_EQ(first->size(), 3u);
    EXPECT_NE((*first)[0], (*first)[1]);  // equal texts in one tile
    EXPECT_EQ(std::set<std::uint32_t>(first->begin(), first->end()).size(), 3u);
    const auto again = index.assign(kA, tile, *first);
    EXPECT_EQ(*again, *first);
    // One release of the tile ends every label: no old holding was left.
    index.release(kA, *again);
    EXPECT_EQ(index.labelCount(), 0u);
    for (const std::uint32_t id : *first) EXPECT_FALSE(index.knows(id));
}

TEST(LabelIdentity, EqualTextsInOneTileGetTwoIdsWhenOnlyOneHadOne) {
    LabelIdentityIndex index;
    const auto first = index.assign(kA, {label("Main", 10, 10)}, {});
    const auto second = index.assign(kA, {label("Main", 10, 10), label("Main", 12, 10)}, *first);
    EXPECT_EQ((*second)[0], (*first)[0]);
    EXPECT_NE((*second)[1], (*first)[0]);
    EXPECT_NE((*second)[1], 0u);
}

TEST(LabelIdentity, MatchesAcrossNeighboursAndZooms) {
    const struct {
        const char* name;
        TileKey other;
        double x, y;  // in the other tile
        bool shares;
    } cases[] = {
        // kA's label sits at world pixel (762, 612) of zoom 14.
        {"neighbour under one pixel", kRight, -5.7, 100, true},
        {"neighbour one pixel away", kRight, -5, 100, false},
        {"parent within 32 pixels of zoom 14", kParent, 134, 50, true},  // 18 px
        {"parent 40 pixels away at zoom 14", kParent, 145, 50, false},   // 40 px
        {"child within 32 pixels of zoom 14", TileKey(15, 5, 4), 240, 200, true},
        {"different text", kRight, -5.7, 100, false},
    };
    for (const auto& c : cases) {
        LabelIdentityIndex index;
        const auto held = index.assign(kA, {label("Main", 250, 100)}, {});
        const std::string text = std::string(c.name) == "different text" ? "Mill" : "Main";
        const auto ids = index.assign(c.other, {label(text, c.x, c.y)}, {});
        EXPECT_EQ((*ids)[0] == (*held)[0], c.shares) << c.name;
    }
}

TEST(LabelIdentity, AFarHoldingOfTheSameZoomBlocksAMatch) {
    LabelIdentityIndex index;
    const auto a = index.assign(kA, {label("Main", 250, 100)}, {});
    const auto parent = index.assign(kParent, {label("Main", 134, 50)}, {});
    ASSERT_EQ((*parent)[0], (*a)[0]);
    // Right on the parent's holding, but 18 pixels from kA's holding of the
    // same zoom: a label of its own.
    const auto right = index.assign(kRight, {label("Main", 12, 100)}, {});
    EXPECT_NE((*right)[0], (*a)[0]);
}

TEST(LabelIdentity, CellGridGivesTheSameIdsAsTheScan) {
    for (const int count : {10, 16, 17, 40}) {
        LabelIdentityIndex index;
        std::vector<SymbolInstance> fine, coarse;
        for (int i = 0; i < count; ++i) {
            // 6 pixels apart at zoom 14, so cell edges of both zooms fall
            // between them; the parent's copies lie 1 and 2 pixels off.
            const double px = 4 + 6.0 * i;
            fine.push_back(label("Stop", px, 60));
            coarse.push_back(label("Stop", px / 2 + 0.5, 31));
        }
        const auto held = index.assign(kA, fine, {});
        EXPECT_EQ(index.usesCells(fine[0].continuityKey()), count > 16) << count;
        const auto parent = index.assign(kParent, coarse, {});
        EXPECT_EQ(*parent, *held) << count;
        // And back: a second zoom-14 tile in the same place matches through
        // both zooms' holdings.
        index.release(kA, *held);
        const auto back = index.assign(kA, fine, {});
        EXPECT_EQ(*back, *held) << count;
    }
}

TEST(LabelIdentity, FreshIdsWrapAndSkipIdsInUse) {
    LabelIdentityIndex index;
    const auto low = index.assign(kA, {label("One", 10, 10)}, {});
    ASSERT_EQ((*low)[0], 1u);
    index.setNextIdForTesting(LabelIdentityIndex::kMaxId);
    const auto ids = index.assign(kRight, {label("Two", 10, 10), label("Three", 20, 10)}, {});
    EXPECT_EQ(*ids, (LabelIds{LabelIdentityIndex::kMaxId, 2}));
}

TEST(LabelIdentity, ReleaseIgnoresWhatTheTileDoesNotHold) {
    LabelIdentityIndex index;
    const auto a = index.assign(kA, {label("Main", 250, 100)}, {});
    const auto right = index.assign(kRight, {label("Main", -5.7, 100)}, {});
    ASSERT_EQ(*right, *a);
    index.release(TileKey(14, 9, 9), *a);
    index.release(kA, {999});
    EXPECT_TRUE(index.knows((*a)[0]));
    index.release(kA, *a);
    EXPECT_TRUE(index.knows((*a)[0]));  // still held by the neighbour
    index.release(kRight, *right);
    EXPECT_FALSE(index.knows((*a)[0]));
    // No instances: the shared empty list, and a release.
    const auto again = index.assign(kA, {label("X", 1, 1)}, {});
    EXPECT_TRUE(index.assign(kA, {}, *again)->empty());
    EXPECT_EQ(index.labelCount(), 0u);
}

}  // namespace
}  // namespace cartoweave
