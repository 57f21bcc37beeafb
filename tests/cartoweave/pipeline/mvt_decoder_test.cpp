// The vector-tile decoder against tiles of our own encoder and hand-made
// malformed messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "cartoweave/src/mvt/mvt_decoder.h"
#include "tests/cartoweave/support/city_tile_generator.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

namespace t = cartoweave::testing;
using t::ProtoWriter;

// A tile holding one layer message.
Bytes tileOf(const ProtoWriter& layer) {
    ProtoWriter tile;
    // Field 3 of a tile message holds a layer. Repeating the field, as the extent test does, gives
    // a tile of several layers.
    tile.bytes(3, layer.data());
    return tile.data();
}

// A layer with one feature of the given type and geometry integers.
Bytes featureTile(std::uint32_t type, const std::vector<std::uint32_t>& geometry,
                  const std::vector<std::uint32_t>& tags = {}) {
    ProtoWriter feature;
    // The tags field is left out altogether when there are none, rather than written as an empty
    // packed field.
    if (!tags.empty()) feature.packed(2, tags);
    feature.uint(3, type);
    feature.packed(4, geometry);
    ProtoWriter layer;
    layer.string(1, "l");
    layer.bytes(2, feature.data());
    // One key and one value are enough for a tag pair 0, 0 to resolve. No extent is written, so
    // the decoder falls back to 4096.
    layer.string(3, "k");
    ProtoWriter value;
    value.string(1, "v");
    layer.bytes(4, value.data());
    return tileOf(layer);
}

// A bare braced list cannot be passed to the EXPECT macros, because the preprocessor splits it at
// its commas. The parentheses of this call keep the list together.
std::vector<float> ring(std::initializer_list<float> values) { return values; }

// Decoded rings view the tile's storage; copies compare with plain vectors.
std::vector<float> coords(MvtRing r) { return {r.begin(), r.end()}; }
std::vector<std::vector<float>> runs(const MvtFeature& f) {
    std::vector<std::vector<float>> out;
    // The copies matter for comparing and printing, and they stay valid even after the tile that
    // owns the coordinates is gone.
    for (const MvtRing r : f.rings) out.push_back(coords(r));
    return out;
}

TEST(MvtDecoder, DecodesEveryGeometryKindWithIdsAndBounds) {
    t::MvtLayerSpec layer{"roads", 4096, 2, {}};
    layer.features.push_back({7, t::MvtGeomType::point, {{{25, 17}}}, {}});
    // This feature has no id and should come back with id 0, which cannot be told apart from an id
    // of 0 that was written. Its three points form one ring, unlike the parts of a line.
    layer.features.push_back({std::nullopt, t::MvtGeomType::point, {{{1, 2}, {3, 4}, {-5, 6}}}, {}});
    layer.features.push_back(
        {9, t::MvtGeomType::lineString, {{{0, 0}, {10, 0}}, {{20, 20}, {30, 25}, {40, 5000}}}, {}});
    // Exterior clockwise on screen (y down), hole counter-clockwise, then a
    // second polygon.
    layer.features.push_back({11,
                              t::MvtGeomType::polygon,
                              {{{0, 0}, {100, 0}, {100, 100}, {0, 100}},
                               {{10, 10}, {10, 20}, {20, 20}, {20, 10}},
                               {{200, 200}, {300, 200}, {300, 300}}},
                              {}});
    const MvtTile tile = decodeMvt(t::encodeVectorTile({layer}));
    ASSERT_EQ(tile.layers.size(), 1u);
    const MvtLayer& l = tile.layers[0];
    EXPECT_EQ(l.name, "roads");
    EXPECT_EQ(l.extent, 4096);
    ASSERT_EQ(l.features.size(), 4u);

    const MvtFeature& point = l.features[0];
    EXPECT_EQ(point.id, 7);
    EXPECT_EQ(point.type, MvtGeomType::point);
    ASSERT_EQ(point.rings.size(), 1u);
    EXPECT_EQ(coords(point.rings[0]), ring({25, 17}));
    EXPECT_EQ(point.minX, 25);
    EXPECT_EQ(point.maxY, 17);

    const MvtFeature& multi = l.features[1];
    EXPECT_EQ(multi.id, 0);
    ASSERT_EQ(multi.rings.size(), 1u);
    EXPECT_EQ(coords(multi.rings[0]), ring({1, 2, 3, 4, -5, 6}));
    // Bounds cover all points of the feature, not only the first: x runs over 1, 3 and -5, so the
    // range is -5 to 3.
    EXPECT_EQ(multi.minX, -5);
    EXPECT_EQ(multi.maxX, 3);

    const MvtFeature& line = l.features[2];
    EXPECT_EQ(line.type, MvtGeomType::lineString);
    ASSERT_EQ(line.rings.size(), 2u);
    EXPECT_EQ(coords(line.rings[0]), ring({0, 0, 10, 0}));
    EXPECT_EQ(coords(line.rings[1]), ring({20, 20, 30, 25, 40, 5000}));
    // Coordinates beyond the extent of 4096 are kept as they are, so bounds may lie outside the
    // tile. The decoder does no clipping.
    EXPECT_EQ(line.maxY, 5000);

    const MvtFeature& polygon = l.features[3];
    EXPECT_EQ(polygon.type, MvtGeomType::polygon);
    // Rings come out as one flat list, without grouping into polygons. A reader finds the second
    // polygon by its winding, since the third ring turns the same way as the first.
    ASSERT_EQ(polygon.rings.size(), 3u);
    EXPECT_EQ(coords(polygon.rings[0]), ring({0, 0, 100, 0, 100, 100, 0, 100}));
    EXPECT_EQ(coords(polygon.rings[1]), ring({10, 10, 10, 20, 20, 20, 20, 10}));
    EXPECT_EQ(coords(polygon.rings[2]), ring({200, 200, 300, 200, 300, 300}));
    EXPECT_EQ(polygon.minX, 0);
    EXPECT_EQ(polygon.maxX, 300);
}

TEST(MvtDecoder, CounterClockwiseExteriorReversesEveryRing) {
    t::MvtLayerSpec layer{"water", 512, 2, {}};
    // With y pointing down, this first ring has a signed area of -10000, the opposite sign to a
    // clockwise exterior. Its hole turns the other way, so reversing both keeps exterior and hole
    // opposed.
    layer.features.push_back({1,
                              t::MvtGeomType::polygon,
                              {{{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}},
                              {}});
    const MvtTile tile = decodeMvt(t::encodeVectorTile({layer}));
    const MvtFeature& f = tile.layers.at(0).features.at(0);
    EXPECT_EQ(tile.layers[0].extent, 512);
    // The order is reversed point by point, not number by number: the last point (100, 0) comes
    // first with x still before y.
    EXPECT_EQ(coords(f.rings[0]), ring({100, 0, 100, 100, 0, 100, 0, 0}));
    EXPECT_EQ(coords(f.rings[1]), ring({10, 20, 20, 20, 20, 10, 10, 10}));
}

TEST(MvtDecoder, DecodesEveryPropertyValueType) {
    t::MvtLayerSpec layer{"poi", 4096, 2, {}};
    layer.features.push_back({1,
                              t::MvtGeomType::point,
                              {{{1, 1}}},
                              {{"name", std::string("Gare du Nord \xC3\xA9")},
                               {"f", 1.5f},
                               {"d", 2.25},
                               {"i", std::int64_t{-3}},
                               {"u", std::uint64_t{~0ull}},
                               {"s", t::MvtSint{-42}},
                               {"b", true},
                               {"bf", false}}});
    const MvtTile tile = decodeMvt(t::encodeVectorTile({layer}));
    const MvtLayer& l = tile.layers.at(0);
    // A feature stores only indices into its layer's key and value tables, so the layer has to be
    // passed in. The texts returned are views and need the tile to stay alive.
    const MvtProperties props = l.features.at(0).decodeProperties(l);
    ASSERT_EQ(props.size(), 8u);
    EXPECT_EQ(props[0].first, "name");
    EXPECT_EQ(std::get<std::string_view>(props[0].second), "Gare du Nord \xC3\xA9");
    // Floats are widened to double, so a reader has one floating-point type to handle. 1.5 has an
    // exact form in both, which makes the plain comparison valid.
    EXPECT_EQ(std::get<double>(props[1].second), 1.5);
    EXPECT_EQ(std::get<double>(props[2].second), 2.25);
    EXPECT_EQ(std::get<std::int64_t>(props[3].second), -3);
    // Unsigned values share the signed 64-bit type and keep their bits, so those above 2^63 - 1
    // come out negative.
    EXPECT_EQ(std::get<std::int64_t>(props[4].second), -1);  // 2^64 - 1 as a uint
    // The sint field is zigzag coded: -42 travels as 83 and has to be unfolded, whereas the plain
    // integer field carries -3 in two's complement.
    EXPECT_EQ(std::get<std::int64_t>(props[5].second), -42);
    EXPECT_TRUE(std::get<bool>(props[6].second));
    EXPECT_FALSE(std::get<bool>(props[7].second));

    // The filter picks properties but does not order them: name comes before s as in the feature's
    // tags. A requested key that the feature lacks is left out, not returned as null.
    const MvtProperties some = l.features[0].decodeProperties(l, {"s", "name", "absent"});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].first, "name");
    EXPECT_EQ(some[1].first, "s");
}

TEST(MvtDecoder, ValueMessagesAndTagPairs) {
    ProtoWriter feature;
    // Pairs: (0,0), (0,2) replaces the value of key 0, (5,0) has no key,
    // (1,1) is the null value, (2,3) the last-wins value, and a trailing 1.
    feature.packed(2, {0, 0, 1, 1, 0, 2, 5, 0, 2, 3, 1});
    feature.uint(3, 1);
    // The 9 is a MoveTo with a count of one (1 * 8 + 1), and each 2 is zigzag for +1, so the point
    // is (1, 1). A feature without usable geometry would be dropped and its tags could not be
    // checked.
    feature.packed(4, {9, 2, 2});
    ProtoWriter layer;
    layer.bytes(2, feature.data());
    layer.string(3, "a");
    layer.string(3, "b");
    layer.string(3, "a");  // the same text again: merged by text
    ProtoWriter v0, v1, v2, v3;
    v0.string(1, "text");
    // A null value still takes its place in the value table. Without it the indices of v2 and v3
    // would shift and the tags would point at the wrong entries.
    v1.uint(99, 5);  // no known field: null
    v2.uint(4, 12);
    v3.string(1, "first");
    v3.uint(4, 77);  // text then integer: the integer
    layer.bytes(4, v0.data());
    layer.bytes(4, v1.data());
    layer.bytes(4, v2.data());
    layer.bytes(4, v3.data());
    layer.uint(15, 1);  // version 1 decodes like 2
    const MvtTile tile = decodeMvt(tileOf(layer));
    const MvtLayer& l = tile.layers.at(0);
    // Neither name nor extent was written, so the layer shows the defaults: an empty name and
    // 4096.
    EXPECT_EQ(l.name, "");
    EXPECT_EQ(l.extent, 4096);
    // The text a stands at key indices 0 and 2. With the flag false, comparing indices is not
    // enough to find repeated properties; the texts have to be compared.
    EXPECT_FALSE(l.keysUnique);
    ASSERT_EQ(l.values.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(l.values[1]));
    EXPECT_EQ(std::get<std::int64_t>(l.values[3]), 77);
    const MvtProperties props = l.features.at(0).decodeProperties(l);
    // Key a takes the value "text", then 12 through index 0, then 77 through index 2, and keeps
    // its first position throughout. The pair with key 5 and the trailing 1 add nothing.
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].first, "a");
    EXPECT_EQ(std::get<std::int64_t>(props[0].second), 77);
    EXPECT_EQ(props[1].first, "b");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(props[1].second));
}

TEST(MvtDecoder, GeometryEdgeCases) {
    struct Case {
        const char* name;
        std::uint32_t type;
        // Commands keep their id in the low three bits and their count above: 9 is MoveTo once, 18
        // is LineTo twice, 15 is ClosePath once. Parameters are zigzag steps from the previous
        // point, so 50 and 34 mean +25 and +17.
        std::vector<std::uint32_t> geometry;
        std::vector<std::vector<float>> rings;  // empty: the feature is left out
    };
    // Dropped parts still move the cursor. In the two-point ring case, the first ring ends at (2,
    // 0) and is discarded. The next MoveTo has step 0, 0, so the surviving ring starts at (2, 0)
    // and runs to (4, 0) and (4, 2). Likewise the line after the lone point starts at (1, 1) and
    // ends at (3, 3).
    const std::vector<Case> cases = {
        {"point", 1, {9, 50, 34}, {{25, 17}}},
        {"point MoveTo(3) is one ring", 1, {25, 2, 2, 2, 2, 2, 2}, {{1, 1, 2, 2, 3, 3}}},
        {"count beyond the parameters", 1, {25, 2, 2, 2, 2}, {{1, 1, 2, 2}}},
        {"line", 2, {9, 0, 0, 18, 4, 0, 0, 4}, {{0, 0, 2, 0, 2, 2}}},
        {"one-point line dropped", 2, {9, 0, 0, 9, 2, 2, 10, 4, 4}, {{1, 1, 3, 3}}},
        {"LineTo before MoveTo", 2, {10, 2, 2}, {}},
        {"command 3", 2, {9, 0, 0, 11, 2, 2}, {}},
        {"command 0", 1, {8, 9, 2, 2}, {}},
        {"two-point ring dropped", 3, {9, 0, 0, 10, 4, 0, 15, 9, 0, 0, 18, 4, 0, 0, 4, 15}, {{2, 0, 4, 0, 4, 2}}},
        {"every ring short", 3, {9, 0, 0, 10, 4, 0, 15}, {}},
        {"type 0", 0, {9, 2, 2}, {}},
        {"type 4", 4, {9, 2, 2}, {}},
        {"no geometry", 1, {}, {}},
        {"ClosePath only", 1, {15}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MvtTile tile = decodeMvt(featureTile(c.type, c.geometry));
        // The layer is expected even when its only feature is left out, so a bad geometry costs
        // the feature and not the layer. A failed ASSERT ends the whole test, and the cases after
        // it do not run.
        ASSERT_EQ(tile.layers.size(), 1u);
        const auto& features = tile.layers[0].features;
        if (c.rings.empty()) {
            EXPECT_TRUE(features.empty());
        } else {
            ASSERT_EQ(features.size(), 1u);
            EXPECT_EQ(runs(features[0]), c.rings);
        }
    }
}

TEST(MvtDecoder, EmptyAndUnrelatedInputsGiveNoLayers) {
    EXPECT_TRUE(decodeMvt({}).layers.empty());
    ProtoWriter other;
    // Only field 3 holds layers. Fields 1 and 2 are well formed here, so they are stepped over
    // without an error.
    other.string(1, "not a layer");
    other.uint(2, 5);
    EXPECT_TRUE(decodeMvt(other.data()).layers.empty());
}

TEST(MvtDecoder, MalformedInputsFailWithTheirMessages) {
    // Bytes such as 0xFF are passed as int and converted one by one, which spares a cast at each
    // literal in the table.
    auto raw = [](std::initializer_list<int> b) {
        Bytes out;
        for (int v : b) out.push_back(static_cast<std::uint8_t>(v));
        return out;
    };
    // The callback writes into the layer directly, so a case can announce a length with tag and
    // varint and then supply fewer bytes than it promised.
    auto layerWith = [](const std::function<void(ProtoWriter&)>& fill) {
        ProtoWriter l;
        fill(l);
        return tileOf(l);
    };
    // Field 4 of a layer is a value message. The outer lengths are right, so the error must come
    // from the bytes within the value.
    auto valueWith = [&](const Bytes& valueBytes) {
        return layerWith([&](ProtoWriter& l) { l.bytes(4, valueBytes); });
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // The leading 8 is the tag of field 1 as a varint. Ten continuation bytes and a final 0x01
    // follow, one byte more than the ten that a 64-bit varint can take.
    Bytes elevenByteVarint = raw({8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    // A tag is the field number times 8 plus the wire type: 26 is field 3 with a length, 21 a
    // float in field 2 of a value. The negative length is 2^64 - 1, which reads as -1 when signed
    // and must be refused before it is used to advance. The skip cases use field 1, unknown to a
    // tile, so even ignored fields have their bounds checked.
    const std::vector<Case> cases = {
        {"varint cut", raw({8, 0x80}), "truncated varint"},
        {"tag cut", raw({0x80}), "truncated varint"},
        {"eleven bytes", elevenByteVarint, "varint too long"},
        {"layer past the end", raw({26, 5, 10, 1}), "truncated message"},
        {"negative length", raw({26, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "truncated message"},
        {"name past the layer", layerWith([](ProtoWriter& l) {
             l.tag(1, 2);
             // Nine bytes are promised and none follow. The check must be against the end of the
             // layer, not the end of the input.
             l.varint(9);
         }),
         "truncated string"},
        {"feature past the layer", layerWith([](ProtoWriter& l) {
             l.tag(2, 2);
             // Four bytes are announced but only the single byte 8 follows, so the feature would
             // run past its layer.
             l.varint(4);
             l.varint(8);
         }),
         "truncated message"},
        {"packed past the feature", layerWith([](ProtoWriter& l) {
             ProtoWriter f;
             f.tag(4, 2);
             // The packed field claims three bytes while the feature holds one more. The feature's
             // own length is right, so only the inner check can notice.
             f.varint(3);
             f.varint(9);
             l.bytes(2, f.data());
         }),
         "truncated packed field"},
        {"varint past the packed field", layerWith([](ProtoWriter& l) {
             ProtoWriter f;
             f.uint(3, 1);
             f.tag(4, 2);
             // The length of 2 is correct: it counts the 9 and the 0x80 appended below. The error
             // therefore lies in the last varint, whose continuation bit asks for a byte beyond
             // the packed field.
             f.varint(2);
             f.varint(9);
             Bytes withContinuation = f.data();
             withContinuation.push_back(0x80);  // a continuation byte ends the packed bytes
             l.bytes(2, withContinuation);
         }),
         "truncated varint in packed field"},
        {"float cut", valueWith(raw({21, 1, 2, 3})), "truncated float"},
        {"double cut", valueWith(raw({25, 1, 2, 3, 4, 5, 6, 7})), "truncated double"},
        {"fixed64 skip cut", raw({9, 1, 2, 3}), "truncated field"},
        {"fixed32 skip cut", raw({13, 1, 2}), "truncated field"},
        {"bytes skip cut", raw({10, 4, 1}), "truncated field"},
        {"wire type 3", raw({11}), "unsupported wire type 3"},
        {"wire type 4 in a layer", layerWith([](ProtoWriter& l) { l.tag(9, 4); }), "unsupported wire type 4"},
        {"wire type 7 in a value", valueWith(raw({0x3F})), "unsupported wire type 7"},
        {"wire type 6 in a feature", layerWith([](ProtoWriter& l) {
             ProtoWriter f;
             // The field number is unknown to a feature, but its wire type must still be
             // understood to know how many bytes to skip, so decoding cannot go on.
             f.tag(12, 6);
             l.bytes(2, f.data());
         }),
         "unsupported wire type 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeMvt(c.bytes);
            // ADD_FAILURE does not stop the loop, so the remaining cases still run. An exception
            // of another type is not caught here and fails the whole test.
            ADD_FAILURE() << "no error";
        } catch (const FormatException& e) {
            // The whole text is compared, so rewording a message in the decoder means changing
            // this table too.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(MvtDecoder, LayerWithUnusableExtentIsSkippedAlone) {
    const auto layer = [](const std::string& name, std::optional<std::uint64_t> extent) {
        ProtoWriter l;
        l.string(1, name);
        ProtoWriter f;
        f.uint(3, 1);
        f.packed(4, {9, 2, 2});
        l.bytes(2, f.data());
        // The extent is written after the feature, as protobuf allows fields in any order. The
        // decoder has already passed the feature's bytes when it learns that the layer is
        // unusable.
        if (extent) l.uint(5, *extent);
        return l;
    };
    ProtoWriter tile;
    tile.bytes(3, layer("first", std::nullopt).data());
    tile.bytes(3, layer("zero", 0).data());
    // The limit is 2^30 inclusive: this layer is one above it and is skipped, while the last one
    // is exactly at it and is kept. The all-ones value reads as -1 and is skipped as well.
    tile.bytes(3, layer("huge", (1ull << 30) + 1).data());
    tile.bytes(3, layer("negative", ~0ull).data());
    tile.bytes(3, layer("widest", 1ull << 30).data());

    // The capture has to exist before decoding starts, or the messages would be missed.
    t::LogCapture log;
    const MvtTile decoded = decodeMvt(tile.data());
    // Layers on both sides of the bad ones survive in their original order, so skipping one leaves
    // the reading position at the start of the next.
    ASSERT_EQ(decoded.layers.size(), 2u);
    EXPECT_EQ(decoded.layers[0].name, "first");
    EXPECT_EQ(decoded.layers[0].features.size(), 1u);
    EXPECT_EQ(decoded.layers[1].name, "widest");
    EXPECT_EQ(decoded.layers[1].extent, 1ll << 30);
    for (const char* skipped : {"\"zero\"", "\"huge\"", "\"negative\""}) {
        // Names are searched with their quotes, as the log prints them, and each skipped layer is
        // reported once. The total of three below shows that no kept layer is reported.
        EXPECT_EQ(log.count(skipped), 1u) << skipped;
    }
    EXPECT_EQ(log.count("invalid layer extent"), 3u);
}

TEST(MvtDecoder, KnownFieldWithAnotherWireTypeIsSkipped) {
    ProtoWriter l;
    l.uint(1, 5);        // name as a varint: skipped
    // Skipping must consume exactly four bytes here. If it did not, the name that follows would be
    // misread, and the extent must remain 4096 rather than 1234.
    l.fixed32(5, 1234);  // extent as fixed32: skipped
    l.string(1, "x");
    const MvtTile tile = decodeMvt(tileOf(l));
    EXPECT_EQ(tile.layers.at(0).name, "x");
    EXPECT_EQ(tile.layers[0].extent, 4096);
}

TEST(MvtDecoder, MalformedUtf8IsReplaced) {
    ProtoWriter l;
    // The explicit length covers a, FF, b, E2 and 82. The literal is split because a hex escape
    // takes as many hex digits as it can and would swallow the b. FF can never occur in UTF-8, and
    // E2 82 is a three-byte character cut short, so each becomes one replacement.
    l.string(1, std::string("a\xFF"
                            "b\xE2\x82",
                            5));
    const MvtTile tile = decodeMvt(tileOf(l));
    EXPECT_EQ(tile.layers.at(0).name,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

// Keys and value texts: well-formed UTF-8 is kept byte for byte, each
// maximal ill-formed part becomes one U+FFFD.
TEST(MvtDecoder, TableTextsKeepWellFormedUtf8AndReplaceMalformed) {
    const std::string r = "\xEF\xBF\xBD";
    // The valid rows include the range limits U+0800, U+D7FF, U+10000 and U+10FFFF. ED A0 80 would
    // be a surrogate: ED accepts only 80 to 9F next, so each of its three bytes is replaced
    // separately. E2 82 is a proper beginning that stops early and counts as one part. F4 90 would
    // exceed U+10FFFF, which gives four replacements.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Boulevard Haussmann", "Boulevard Haussmann"},
        {"Stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"},
        {"\xE0\xA0\x80 \xED\x9F\xBF", "\xE0\xA0\x80 \xED\x9F\xBF"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"\xD0\xA3\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 \xE9\x80\x9A\xE3\x82\x8A",
         "\xD0\xA3\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 \xE9\x80\x9A\xE3\x82\x8A"},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"abcdefgh\xE2\x82", "abcdefgh" + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"caf\xC3", "caf" + r},
        {"\xF5z", r + "z"},
    };
    ProtoWriter layer;
    for (const auto& [text, fixed] : cases) {
        // Each text goes into both tables, so keys and string values are held to the same rules.
        // The layer has no feature, and its tables are decoded all the same.
        layer.string(3, text);
        ProtoWriter value;
        value.string(1, text);
        layer.bytes(4, value.data());
    }
    const MvtTile tile = decodeMvt(tileOf(layer));
    const MvtLayer& l = tile.layers.at(0);
    ASSERT_EQ(l.keys.size(), cases.size());
    ASSERT_EQ(l.values.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l.keys[i], cases[i].second);
        EXPECT_EQ(std::get<std::string_view>(l.values[i]), cases[i].second);
    }
}

TEST(MvtDecoder, LargeGeometryGrowsTheBufferAndKeepsLaterFeaturesApart) {
    std::vector<t::MvtPoint> many;
    // Both coordinates change from point to point, so a lost or repeated step would shift the
    // points after it.
    for (int i = 0; i < 3000; ++i) many.push_back({i, i % 7});
    t::MvtLayerSpec layer{"big", 4096, 2, {}};
    layer.features.push_back({1, t::MvtGeomType::lineString, {many}, {}});
    layer.features.push_back({2, t::MvtGeomType::lineString, {{{5, 5}, {6, 6}}}, {}});
    const MvtTile tile = decodeMvt(t::encodeVectorTile({layer}));
    const auto& f = tile.layers.at(0).features;
    ASSERT_EQ(f.size(), 2u);
    ASSERT_FALSE(f[0].rings.empty());
    // 3000 points take two floats each. Index 5998 is the x of the last point, which is 2999 only
    // if all the steps were summed correctly.
    ASSERT_EQ(f[0].rings[0].size(), 6000u);
    EXPECT_EQ(f[0].rings[0][5998], 2999);
    ASSERT_FALSE(f[1].rings.empty());
    // The second line must start from the origin again. A cursor carried over from the first
    // feature would put it near (3004, 8) instead of (5, 5).
    EXPECT_EQ(coords(f[1].rings[0]), ring({5, 5, 6, 6}));
}

// What the decoder should give for a value written by the encoder.
MvtValue expectedValue(const t::MvtValue& v) {
    return std::visit(
        [](const auto& x) -> MvtValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // The result is a view into the encoder's string, so v must outlive it. A
                // temporary passed here would leave the view dangling.
                return std::string_view(x);
            } else if constexpr (std::is_same_v<T, float>) {
                return static_cast<double>(x);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // The bits are kept, as in the decoder, so large unsigned values are expected as
                // negative numbers.
                return static_cast<std::int64_t>(x);
            } else if constexpr (std::is_same_v<T, t::MvtSint>) {
                return x.value;
            } else {
                // Doubles, signed integers and booleans have the same type on both sides and pass
                // through unchanged.
                return x;
            }
        },
        v);
}

// Every feature of a city-like tile (thousands of features, multilingual
// texts, value tables of thousands of entries) comes back as written, also
// after the tile has moved: texts and coordinates live in the tile.
TEST(MvtDecoder, CityTileRoundTripsAndOutlivesMoves) {
    const std::vector<t::MvtLayerSpec> specs = t::cityTileLayers(3);
    std::vector<MvtTile> tiles;
    tiles.push_back(decodeMvt(t::encodeVectorTile(specs)));
    tiles.emplace_back();  // the vector grows: the first tile moves
    // The reference is taken after the vector has grown. Taken earlier, it could point into
    // storage that the growth released.
    const MvtTile& tile = tiles.front();
    ASSERT_EQ(tile.layers.size(), specs.size());
    std::size_t features = 0;
    for (std::size_t li = 0; li < specs.size(); ++li) {
        const t::MvtLayerSpec& spec = specs[li];
        const MvtLayer& layer = tile.layers[li];
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(layer.name, spec.name);
        EXPECT_TRUE(layer.keysUnique);
        ASSERT_EQ(layer.features.size(), spec.features.size());
        for (std::size_t fi = 0; fi < spec.features.size(); ++fi) {
            const t::MvtFeatureSpec& want = spec.features[fi];
            const MvtFeature& got = layer.features[fi];
            SCOPED_TRACE(fi);
            // A spec without an id is compared with 0, the value the decoder gives in that case.
            EXPECT_EQ(got.id, static_cast<std::int64_t>(want.id.value_or(0)));
            // The encoder and the decoder each have their own enum type, so the kinds are compared
            // by number.
            EXPECT_EQ(static_cast<int>(got.type), static_cast<int>(want.type));
            std::vector<std::vector<float>> wantRings;
            for (const auto& part : want.parts) {
                // The parts are flattened into x, y, x, y runs, the layout in which the decoder
                // stores a ring.
                auto& r = wantRings.emplace_back();
                for (const t::MvtPoint& pt : part) {
                    r.push_back(static_cast<float>(pt.x));
                    r.push_back(static_cast<float>(pt.y));
                }
            }
            if (want.type == t::MvtGeomType::point) {
                // Several point parts would be a fault in the generator: the decoder joins a point
                // feature into one ring, so the comparison below would fail for a misleading
                // reason.
                ASSERT_EQ(wantRings.size(), 1u);
            }
            EXPECT_EQ(runs(got), wantRings);
            const MvtProperties props = got.decodeProperties(layer);
            ASSERT_EQ(props.size(), want.properties.size());
            for (std::size_t k = 0; k < props.size(); ++k) {
                // Comparing by position relies on the order of the tags being kept and on no key
                // occurring twice within a feature, since repeated keys would merge.
                EXPECT_EQ(props[k].first, want.properties[k].first);
                EXPECT_EQ(props[k].second, expectedValue(want.properties[k].second)) << props[k].first;
            }
        }
        features += layer.features.size();
    }
    // Guards the test itself: if the generator gave only a few features, the checks above would
    // pass without covering a tile of realistic size.
    EXPECT_GT(features, 5000u);
}

// A feature with many more tag pairs than keys: pairs of one key text merge
// into the first position whatever their number, and tags that take more
// room than the tile's first storage block still decode.
TEST(MvtDecoder, LongTagListsMergeByKeyText) {
    ProtoWriter feature;
    std::vector<std::uint32_t> tags;
    constexpr std::uint32_t kPairs = 30000;
    for (std::uint32_t i = 0; i < kPairs; ++i) {
        // The key index cycles through four entries and the value index through a hundred, so the
        // 30000 pairs reduce to three distinct key texts.
        tags.push_back(i % 4);    // keys a, b, a (again), c
        tags.push_back(i % 100);  // values 0 .. 99
    }
    feature.packed(2, tags);
    feature.uint(3, 1);
    feature.packed(4, {9, 2, 2});
    ProtoWriter layer;
    layer.bytes(2, feature.data());
    for (const char* key : {"a", "b", "a", "c"}) layer.string(3, key);
    for (int v = 0; v < 100; ++v) {
        ProtoWriter value;
        // Each value equals its own index in the table, so an expected number below can be read as
        // the index of the pair that won.
        value.uint(4, static_cast<std::uint64_t>(v));
        layer.bytes(4, value.data());
    }
    const MvtTile tile = decodeMvt(tileOf(layer));
    const MvtLayer& l = tile.layers.at(0);
    EXPECT_FALSE(l.keysUnique);
    const MvtFeature& f = l.features.at(0);
    // The raw tags are kept unmerged, two numbers to a pair. Merging takes place only when
    // properties are asked for.
    EXPECT_EQ(f.tags.size(), 2 * kPairs);
    // The last pair of each key: i = 29999 is key c, 29998 key a (index 2),
    // 29997 key b, 29996 key a (index 0); 29998 is the later a.
    const MvtProperties all = f.decodeProperties(l);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (std::pair<std::string_view, MvtValue>{"a", std::int64_t{98}}));
    EXPECT_EQ(all[1], (std::pair<std::string_view, MvtValue>{"b", std::int64_t{97}}));
    EXPECT_EQ(all[2], (std::pair<std::string_view, MvtValue>{"c", std::int64_t{99}}));
    // The request lists c first, but the result follows the feature's tags, where a appears at the
    // first pair and c at the fourth.
    const MvtProperties some = f.decodeProperties(l, {"c", "a"});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].first, "a");
    EXPECT_EQ(some[1].first, "c");
    // The mask has one entry for each key index of the layer, not for each distinct text. Index 1
    // is b, and the result pairs that key index with value index 97 from the last pair that used
    // it, i = 29997.
    const std::vector<bool> onlyB{false, true, false, false};
    EXPECT_EQ(f.propertyIndices(l, &onlyB), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 97}}));
}

}  // namespace
}  // namespace cartoweave
