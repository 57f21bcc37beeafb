/*
 * Checks the PMTiles header, directory and tile-id code, the gzip reader and the vector-tile
 * encoder on bytes built in memory. Support writers produce well-formed and broken archives, and
 * hand-written varints reach the corners of the directory decoder. Two helpers turn a thrown parse
 * or decode error into its text, so a test can compare exact messages. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cartoweave/src/provider/pmtiles_format.h"
#include "cartoweave/src/provider/pmtiles_gunzip_io.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/mvt_encoder.h"
#include "tests/cartoweave/support/pmtiles_writer.h"

using namespace cartoweave;
using namespace cartoweave::testing;

namespace {
// Gives the empty string when parsing succeeds, so a header that is wrongly accepted shows up as a
// mismatch with the expected message. Other exception types pass through and fail the test.
std::string parseError(const Bytes& bytes) {
    try {
        PmTilesHeader::parse(bytes);
    } catch (const PmTilesException& e) {
        return e.what();
    }
    return "";
}

std::string decodeError(const Bytes& bytes) {
    try {
        PmTilesDirectory::decode(bytes);
    } catch (const PmTilesException& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(PmTilesHeader, ReadsTheFieldsOfAWrittenArchive) {
    PmTilesLayout layout;
    // The two tiles sit at zooms 3 and 5, which is where the expected zoom limits come from; the
    // writer reports its section offsets through layout.
    const Bytes archive = writePmTiles({{3, 1, 2, {1, 2}}, {5, 3, 3, {4}}}, {}, &layout);
    const PmTilesHeader h = PmTilesHeader::parse(archive);
    EXPECT_EQ(h.rootDirectoryOffset, layout.rootOffset);
    EXPECT_EQ(h.rootDirectoryLength, layout.rootLength);
    EXPECT_EQ(h.leafDirectoriesOffset, layout.leafOffset);
    EXPECT_EQ(h.tileDataOffset, layout.dataOffset);
    EXPECT_EQ(h.internalCompression, PmTilesCompression::gzip);
    EXPECT_EQ(h.tileCompression, PmTilesCompression::none);
    EXPECT_EQ(h.minZoom, 3);
    EXPECT_EQ(h.maxZoom, 5);
}

TEST(PmTilesHeader, RefusesMalformedHeadersWithFixedMessages) {
    const struct {
        BrokenArchive kind;
        const char* message;
    } cases[] = {
        {BrokenArchive::shortHeader, "archive shorter than the 127-byte header"},
        {BrokenArchive::badMagic, "not a PMTiles archive (bad magic)"},
        {BrokenArchive::version2, "unsupported PMTiles version 2"},
        {BrokenArchive::badInternalCompression, "unsupported compression 3 (only none and gzip)"},
        {BrokenArchive::badTileCompression, "unsupported compression 0 (only none and gzip)"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(brokenArchive(c.kind)), c.message);
    EXPECT_EQ(PmTilesException("x").toString(), "PmTilesException: x");
}

TEST(PmTilesDirectory, DecodesDeltasRunsLengthsAndOffsets) {
    Bytes dir;
    // The values are stored in columns: count 3, id deltas 5 1 1, run lengths 1 1 1, lengths 10 20
    // 30, offsets 1 0 0. The ids add up to 5, 6, 7. A stored offset of 1 means 0, and a stored 0
    // means directly after the previous entry, giving 0+10=10 and 10+20=30.
    for (std::uint64_t v : {3, 5, 1, 1, 1, 1, 1, 10, 20, 30, 1, 0, 0}) appendVarint(dir, v);
    const PmTilesDirectory d = PmTilesDirectory::decode(dir);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.entries()[0], (PmTilesEntry{5, 0, 10, 1}));
    EXPECT_EQ(d.entries()[1], (PmTilesEntry{6, 10, 20, 1}));
    EXPECT_EQ(d.entries()[2], (PmTilesEntry{7, 30, 30, 1}));

    // A stored 0 on the first entry gives -1.
    Bytes first;
    for (std::uint64_t v : {1, 0, 1, 4, 0}) appendVarint(first, v);
    EXPECT_EQ(PmTilesDirectory::decode(first).entries()[0].offset, -1);

    const auto entries = syntheticEntries(5000);
    // A round trip over 5000 entries covers sizes where writing out the varints by hand is
    // impractical.
    EXPECT_EQ(PmTilesDirectory::decode(encodeDirectory(entries)).entries(), entries);
}

TEST(PmTilesDirectory, DecodingIsBoundedByTheBytesPresent) {
    Bytes overrun;
    for (std::uint64_t v : {1, 0, 1, 4}) appendVarint(overrun, v);
    overrun.push_back(0x85);  // last varint's high bit set
    EXPECT_EQ(decodeError(overrun), "truncated directory (varint overrun)");

    Bytes tooLong{1};
    for (int i = 0; i < 9; ++i) tooLong.push_back(0xFF);
    // These bytes keep the data from running out, so it is the length limit that must fire and not
    // the overrun check.
    tooLong.insert(tooLong.end(), {1, 1, 1, 1});
    EXPECT_EQ(decodeError(tooLong), "malformed directory (varint too long)");

    // Nine bytes of a varint are the most allowed, and they decode.
    Bytes nine{1};
    for (int i = 0; i < 8; ++i) nine.push_back(0xFF);
    // Eight bytes with seven set bits each and a last 0x7F give 63 set bits, hence 2^63-1.
    nine.push_back(0x7F);
    nine.insert(nine.end(), {1, 1, 1});
    EXPECT_EQ(PmTilesDirectory::decode(nine).entries()[0].tileId, (std::uint64_t{1} << 63) - 1);

    Bytes hugeCount;
    appendVarint(hugeCount, std::uint64_t{1} << 50);
    // Only 64 bytes follow a count of 2^50. An entry needs at least four, one varint per column,
    // so the count can be refused by comparing it with the data size.
    hugeCount.insert(hugeCount.end(), 64, 0);
    EXPECT_EQ(decodeError(hugeCount), "malformed directory (entry count exceeds the data)");

    Bytes idOverflow;
    appendVarint(idOverflow, 3);
    // Two of these deltas add up to 2^64-2, which an unsigned 64-bit id can still hold; the third
    // cannot fit.
    for (int i = 0; i < 3; ++i) appendVarint(idOverflow, (std::uint64_t{1} << 63) - 1);
    // Fills the run length, length and offset columns of the three entries, so the input is
    // complete apart from its ids.
    idOverflow.insert(idOverflow.end(), 9, 1);
    EXPECT_EQ(decodeError(idOverflow), "malformed directory (tile id overflow)");

    Bytes overflowing;
    for (std::uint64_t v : {2, 0, 1, 1, 1}) appendVarint(overflowing, v);
    appendVarint(overflowing, (std::uint64_t{1} << 62) + 5);  // first length
    appendVarint(overflowing, 1);
    appendVarint(overflowing, (std::uint64_t{1} << 63) - 1);  // first offset 2^63-2
    // The stored 0 asks for the end of the first entry, 2^63-2 plus 2^62+5, which is beyond a
    // signed 64-bit offset.
    appendVarint(overflowing, 0);
    EXPECT_EQ(decodeError(overflowing), "malformed directory (offset overflow)");

    // Empty input lacks even the count, while a single zero byte is a valid directory without
    // entries.
    EXPECT_EQ(decodeError({}), "truncated directory (varint overrun)");
    EXPECT_EQ(PmTilesDirectory::decode(Bytes{0}).size(), 0u);
}

TEST(PmTilesDirectory, FindsRunsAndLeafPointers) {
    // The fields are tile id, offset, length and run length. The first entry covers ids 10 to 14.
    // The second has run length 0, which marks a leaf pointer, so it answers for ids from 20
    // upward, 25 included.
    const PmTilesDirectory d({{10, 0, 5, 5}, {20, 5, 9, 0}});
    EXPECT_EQ(d.find(12), (PmTilesEntry{10, 0, 5, 5}));
    EXPECT_EQ(d.find(10), (PmTilesEntry{10, 0, 5, 5}));
    EXPECT_EQ(d.find(16), std::nullopt);
    EXPECT_EQ(d.find(25), (PmTilesEntry{20, 5, 9, 0}));
    EXPECT_EQ(d.find(3), std::nullopt);
    EXPECT_EQ(PmTilesDirectory().find(0), std::nullopt);
}

TEST(PmTilesTileId, FollowsTheHilbertCurvesOfEveryZoom) {
    struct Case {
        std::int64_t z, x, y;
        std::uint64_t id;
    };
    // Ids run on from zoom to zoom: zoom 0 takes 0, zoom 1 takes 1 to 4, and zoom 2 takes 5 to 20.
    // Within zoom 1 the curve visits 0/0, 0/1, 1/1, 1/0.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 2},  {1, 1, 1, 3},
                          {1, 1, 0, 4}, {2, 0, 0, 5}, {2, 3, 0, 20}, {12, 3423, 1763, 19078479}};
    for (const auto& c : cases) EXPECT_EQ(zxyToTileId(c.z, c.x, c.y), c.id) << c.z << "/" << c.x << "/" << c.y;
    // Zoom 26 is the deepest accepted; its far corner must pass while zoom 27 fails even at 0/0.
    EXPECT_NO_THROW(zxyToTileId(26, (1 << 26) - 1, (1 << 26) - 1));
    try {
        zxyToTileId(27, 0, 0);
        FAIL();
    } catch (const PmTilesException& e) {
        EXPECT_STREQ(e.what(), "zoom 27 outside the addressable range");
    }
    EXPECT_THROW(zxyToTileId(-1, 0, 0), PmTilesException);
}

TEST(Gunzip, InflatesAndCapsTheOutput) {
    const Bytes text = bytesOf("vector tiles, vector tiles, vector tiles");
    EXPECT_EQ(gunzip(gzip(text)), text);
    EXPECT_TRUE(isGzip(gzip(text)));
    EXPECT_FALSE(isGzip(text));

    const Bytes zeros(4 * 1024 * 1024, 0);
    const Bytes bomb = gzip(zeros, 9);
    EXPECT_LT(bomb.size(), 10000u);
    EXPECT_EQ(gunzip(bomb).size(), zeros.size());
    try {
        gunzip(bomb, 1024 * 1024);
        FAIL();
    } catch (const GzipException& e) {
        EXPECT_STREQ(e.what(), "gzip output exceeds the size limit");
    }
    // The limit is inclusive: output of exactly that size is allowed.
    EXPECT_NO_THROW(gunzip(bomb, zeros.size()));

    Bytes truncated = gzip(text);
    // A gzip stream ends in an eight-byte trailer, so this leaves two bytes of it; the text itself
    // is complete, but the stream must still be refused.
    truncated.resize(truncated.size() - 6);
    EXPECT_THROW(gunzip(truncated), GzipException);
    Bytes corrupt = gzip(text);
    // Both bytes lie past the ten-byte fixed gzip header, so the magic stays intact and the
    // failure has to come from later in the stream.
    corrupt[12] ^= 0xFF;
    corrupt[13] ^= 0xFF;
    EXPECT_THROW(gunzip(corrupt), FormatException);
    EXPECT_THROW(gunzip(text), GzipException);
    EXPECT_THROW(gunzip({}), GzipException);
}

TEST(MvtEncoder, EncodesGeometryCommandsAsTheFormatDefines) {
    // The examples of the vector-tile format: a point, a line and a polygon.
    EXPECT_EQ(encodeGeometry(MvtGeomType::point, {{{25, 17}}}), (std::vector<std::uint32_t>{9, 50, 34}));
    // A command is its id plus eight times its repeat count: move once is 1+8=9, line twice is
    // 2+16=18. Coordinates are zigzag-coded steps from the previous point, so (2,2) to (2,10) is
    // the step (0,8), written 0 16.
    EXPECT_EQ(encodeGeometry(MvtGeomType::lineString, {{{2, 2}, {2, 10}, {10, 10}}}),
              (std::vector<std::uint32_t>{9, 4, 4, 18, 0, 16, 16, 0}));
    // The ring does not repeat its first point; the final 15 is close path, 7+8.
    EXPECT_EQ(encodeGeometry(MvtGeomType::polygon, {{{3, 6}, {8, 12}, {20, 34}}}),
              (std::vector<std::uint32_t>{9, 6, 12, 18, 10, 12, 24, 44, 15}));
    const Bytes tile =
        encodeVectorTile({{"roads", 4096, 2, {{1, MvtGeomType::point, {{{1, 1}}}, {{"name", std::string("A")}}}}}});
    EXPECT_EQ(tile[0], 0x1A);  // field 3, length-delimited: the layer
}
