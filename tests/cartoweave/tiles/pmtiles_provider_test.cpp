/*
 * Runs the PMTiles tile provider against a loopback HTTP server, from opening an archive to
 * loading single tiles. A test registers an archive or a scripted route, opens it through the
 * fixture, and compares tile responses, the server's request record and the captured log. Request
 * counts matter as much as the bytes, since they reveal caching, sharing and retries. Timeouts and
 * retry delays follow a manual clock, so a test must wait until the client has reached the
 * intended state before it advances time.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/provider/pmtiles_gunzip_io.h"
#include "cartoweave/src/provider/pmtiles_vector_tile_provider.h"
#include "cartoweave/src/qt/qt_adapters.h"
#include "tests/cartoweave/support/engine_clock.h"
#include "tests/cartoweave/support/gzip_writer.h"
#include "tests/cartoweave/support/loopback_http_server.h"
#include "tests/cartoweave/support/pmtiles_writer.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
using namespace std::chrono_literals;
using PmtilesServer = LoopbackHttpServer;

namespace {

// The content names its own coordinates, so a reply holding the wrong tile cannot pass for the
// right one.
Bytes tileBytes(std::int64_t z, std::int64_t x, std::int64_t y) {
    return bytesOf("tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y));
}

// Zooms 0 to 2 whole, zoom 3 only its western half.
std::vector<PmTilesTileSpec> pyramid() {
    std::vector<PmTilesTileSpec> tiles;
    for (std::int64_t z = 0; z <= 3; ++z) {
        const std::int64_t n = std::int64_t{1} << z;
        // Zoom 3 stops at x = 3, which leaves addresses that are valid but absent. The total is
        // 1+4+16+32 = 53 tiles, the number that decides how the tests below split into leaves.
        for (std::int64_t x = 0; x < (z == 3 ? n / 2 : n); ++x) {
            for (std::int64_t y = 0; y < n; ++y) tiles.push_back({z, x, y, tileBytes(z, x, y)});
        }
    }
    return tiles;
}

bool isPmtilesData(const TileResponse& r, const Bytes& bytes) {
    auto* d = std::get_if<TileResponseData>(&r);
    return d && d->bytes == bytes;
}

class PmTilesProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<PmTilesVectorTileProvider> open(const std::string& path, std::optional<std::int64_t> maxZoom = {}) {
        return waitFor(PmTilesVectorTileProvider::open(server.url(path), client, {{"User-Agent", "korvelan-test"}},
                                                       clock, maxZoom));
    }
    // Pumps the event loop until the open task is ready, since its result cannot be taken earlier,
    // and returns the text of the exception that result() rethrows. An open that succeeds gives
    // the empty string and so fails the comparison.
    std::string openError(const Bytes& archive) {
        server.serveBytes("/broken.pmtiles", archive);
        auto task = PmTilesVectorTileProvider::open(server.url("/broken.pmtiles"), client, {}, clock);
        pumpUntil([&] { return task.isReady(); });
        try {
            task.result();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // Counts requests by where their range begins, in the half-open span from start to end.
    // Requests without a range are left out, and the opening read, which begins at byte 0, is not
    // counted as a leaf or tile read. The record covers the whole server, not one path.
    std::size_t rangeRequestsFrom(std::uint64_t start, std::uint64_t end) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            if (auto range = r.range(); range && range->first >= start && range->first < end) ++n;
        }
        return n;
    }
    // The number is the total since the server started, so it includes the reads made while
    // opening. A failed assertion here leaves only this helper, not the test that called it.
    void awaitRequests(std::size_t n) {
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() >= n; }));
    }

    // Declared ahead of the client because members are built in this order and the client is
    // constructed from the clock.
    cartoweave::testing::ManualEngineClock clock;
    PmtilesServer server;
    LogCapture logs;
    std::shared_ptr<QtHttpClient> client = std::make_shared<QtHttpClient>(clock);
};

}  // namespace

TEST_F(PmTilesProviderTest, ServesEveryTileThroughTwoLevelsOfLeaves) {
    PmTilesLayout layout;
    PmTilesWriterOptions options;
    options.maxRootEntries = 8;
    // With four entries to a leaf, 53 tiles need 14 leaves. Their pointers do not fit the eight
    // root entries, which forces a second level.
    options.leafSize = 4;
    server.serveBytes("/a.pmtiles", writePmTiles(pyramid(), options, &layout));
    ASSERT_GT(layout.leafDirectories, 14u);  // 14 leaves of tiles under leaves of leaves
    auto p = open("/a.pmtiles");
    EXPECT_EQ(p->cacheKey(), "pmtiles:" + server.url("/a.pmtiles"));
    EXPECT_EQ(p->minZoom(), 0);
    EXPECT_EQ(p->maxZoom(), 3);
    // One read of 16384 bytes from the start is meant to bring the header and, when it lies that
    // near, the root directory.
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=0-16383");
    EXPECT_EQ(server.requests()[0].header("user-agent"), "korvelan-test");

    for (const auto& t : pyramid()) {
        EXPECT_TRUE(isPmtilesData(waitFor(p->load({t.z, t.x, t.y}, nullptr)), t.bytes))
            << t.z << "/" << t.x << "/" << t.y;
    }
    // Column 6 is inside zoom 3 but in the half that was not written, so only a directory lookup
    // can tell that the tile is missing.
    EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(p->load({3, 6, 1}, nullptr))));
    const std::size_t leafReads = rangeRequestsFrom(layout.leafOffset, layout.dataOffset);
    EXPECT_EQ(leafReads, layout.leafDirectories);  // each leaf read once, then cached

    const std::size_t before = server.requests().size();
    // One key is deeper than the archive, one has a negative column, and two lie just past the
    // edge: column 8 at zoom 3 and row 4 at zoom 2. They must be turned down before any request is
    // sent.
    for (const auto& key : {TileKey(4, 0, 0), TileKey(3, -1, 0), TileKey(3, 8, 0), TileKey(2, 0, 4)}) {
        EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(p->load(key, nullptr)))) << key.toString();
    }
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(PmTilesProviderTest, ConcurrentLoadsShareTileAndLeafReads) {
    PmTilesLayout layout;
    PmTilesWriterOptions options;
    // The 53 tiles exceed four root entries but fit into one leaf of 64, so the loads below all
    // need that same leaf.
    options.maxRootEntries = 4;
    options.leafSize = 64;
    server.serveBytes("/a.pmtiles", writePmTiles(pyramid(), options, &layout));
    auto p = open("/a.pmtiles");
    // The three loads start before any waiting, so they overlap. The first two want the same tile
    // and the third a neighbour, which should cost one leaf read and two tile reads.
    Task<TileResponse> a = p->load({2, 1, 1}, nullptr);
    Task<TileResponse> b = p->load({2, 1, 1}, nullptr);
    Task<TileResponse> c = p->load({2, 2, 1}, nullptr);
    EXPECT_TRUE(isPmtilesData(waitFor(a), tileBytes(2, 1, 1)));
    EXPECT_TRUE(isPmtilesData(waitFor(b), tileBytes(2, 1, 1)));
    EXPECT_TRUE(isPmtilesData(waitFor(c), tileBytes(2, 2, 1)));
    EXPECT_EQ(rangeRequestsFrom(layout.leafOffset, layout.dataOffset), 1u);
    EXPECT_EQ(rangeRequestsFrom(layout.dataOffset, UINT64_MAX), 2u);
}

TEST_F(PmTilesProviderTest, ALeafReadRunsToItsEndWhenEveryCallerCancelled) {
    PmTilesLayout layout;
    PmTilesWriterOptions options;
    options.maxRootEntries = 4;
    options.leafSize = 64;
    const Bytes archive = writePmTiles(pyramid(), options, &layout);
    // The route captures this by reference, so clearing it later changes how the server answers
    // from then on.
    bool stallLeaves = true;
    server.route("/a.pmtiles", [&](const PmtilesServer::Request& r) {
        PmtilesServer::Reply reply = PmtilesServer::rangeReply(archive, r);
        reply.stall =
            stallLeaves && r.range() && r.range()->first >= layout.leafOffset && r.range()->first < layout.dataOffset;
        return reply;
    });
    auto p = open("/a.pmtiles");
    auto token = std::make_shared<CancellationToken>();
    Task<TileResponse> load = p->load({1, 0, 0}, token);
    // The second request is the leaf read. Cancelling before it has arrived would not test a read
    // that is already under way.
    awaitRequests(2);
    token->cancel();
    stallLeaves = false;
    // The held request gets the bytes for the range it recorded, as if the host had merely been
    // slow.
    server.answerStalled(PmtilesServer::rangeReply(archive, server.requests().back()));
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(load)));
    // The caller is told of the cancellation, yet the leaf still ends up in the cache. The next
    // load therefore needs only the tile itself, and the leaf count stays at one.
    EXPECT_EQ(p->cachedLeafDirectories(), 1u);
    EXPECT_TRUE(isPmtilesData(waitFor(p->load({1, 0, 0}, nullptr)), tileBytes(1, 0, 0)));
    EXPECT_EQ(rangeRequestsFrom(layout.leafOffset, layout.dataOffset), 1u);
}

TEST_F(PmTilesProviderTest, OpensFromHostsThatRefuseOrIgnoreTheRange) {
    std::vector<PmTilesTileSpec> tiles{{0, 0, 0, Bytes(9000, 7)}, {1, 0, 0, tileBytes(1, 0, 0)}};
    Bytes archive = writePmTiles(tiles);
    // At 10000 bytes the whole archive is smaller than the 16384 bytes of the first read, so that
    // range reaches beyond the end of the file.
    archive.resize(10'000, 0);  // trailing bytes beyond the tile data
    ASSERT_EQ(archive.size(), 10'000u);

    server.route("/refusing.pmtiles", [&](const PmtilesServer::Request& r) {
        // The second number of a range is its last byte, inclusive. The opening read asks up to
        // 16383, which is not below 10000, and gets 416.
        if (r.range() && r.range()->second >= archive.size()) return PmtilesServer::Reply{416};
        return PmtilesServer::rangeReply(archive, r);
    });
    auto refusing = open("/refusing.pmtiles");
    ASSERT_EQ(server.requests().size(), 2u);
    // The refusal is answered by asking again without a range header.
    EXPECT_EQ(server.requests()[1].header("range"), "");
    EXPECT_TRUE(isPmtilesData(waitFor(refusing->load({1, 0, 0}, nullptr)), tileBytes(1, 0, 0)));

    // This host sends status 200 and the full archive whatever was asked. The provider has to cut
    // the wanted bytes out of it, so the loads must return exactly the tile and nothing around it.
    server.route("/ignoring.pmtiles", [&](const PmtilesServer::Request&) {
        return PmtilesServer::Reply{200, archive};
    });
    auto ignoring = open("/ignoring.pmtiles");
    EXPECT_TRUE(isPmtilesData(waitFor(ignoring->load({0, 0, 0}, nullptr)), Bytes(9000, 7)));
    EXPECT_TRUE(isPmtilesData(waitFor(ignoring->load({1, 0, 0}, nullptr)), tileBytes(1, 0, 0)));
}

TEST_F(PmTilesProviderTest, ReadsARootDirectoryBeyondTheFirstRead) {
    PmTilesWriterOptions options;
    // The root directory now starts at 127+20000 = 20127, past the last byte of the first read at
    // 16383, so opening takes a second request.
    options.paddingBeforeRoot = 20'000;
    server.serveBytes("/far.pmtiles", writePmTiles(pyramid(), options));
    auto p = open("/far.pmtiles");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].range()->first, 127u + 20'000u);
    EXPECT_TRUE(isPmtilesData(waitFor(p->load({2, 3, 3}, nullptr)), tileBytes(2, 3, 3)));
}

TEST_F(PmTilesProviderTest, RangeRepliesThatDoNotMatchAreRefusedWithoutRetry) {
    PmTilesLayout layout;
    const Bytes archive = writePmTiles(pyramid(), {}, &layout);
    // Only reads that begin in the tile data are spoiled; the opening read begins at 0 and stays
    // correct, so both archives open normally.
    const auto isTile = [&](const PmtilesServer::Request& r) {
        return r.range() && r.range()->first >= layout.dataOffset;
    };
    server.route("/short.pmtiles", [&](const PmtilesServer::Request& r) {
        // A full reply is acceptable only if it reaches the requested range. This one stops after
        // 130 bytes, so the tile cannot be cut out of it.
        if (isTile(r)) return PmtilesServer::Reply{200, Bytes(archive.begin(), archive.begin() + 130)};
        return PmtilesServer::rangeReply(archive, r);
    });
    server.route("/long.pmtiles", [&](const PmtilesServer::Request& r) {
        PmtilesServer::Reply reply = PmtilesServer::rangeReply(archive, r);
        // The reply is otherwise correct but 64 bytes too long, which must be refused and not
        // trimmed.
        if (isTile(r)) reply.body.insert(reply.body.end(), 64, 0);
        return reply;
    });
    auto shortHost = open("/short.pmtiles?token=SECRET");
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(shortHost->load({1, 1, 0}, nullptr))));
    // One request opened the archive and one asked for the tile, so the mismatch was not retried.
    EXPECT_EQ(server.requestCount("/short.pmtiles"), 2u);
    EXPECT_TRUE(
        logs.contains("pmtiles range request rejected: host returned 200 with a short body for a range request"));
    const auto tileId = zxyToTileId(1, 1, 0);
    EXPECT_TRUE(logs.contains("pmtiles tile " + std::to_string(tileId) +
                              " failed: RangeNotSupported: host returned 200 with a short body for a range request"));

    auto longHost = open("/long.pmtiles");
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(longHost->load({1, 1, 0}, nullptr))));
    EXPECT_EQ(server.requestCount("/long.pmtiles"), 2u);
    EXPECT_TRUE(logs.contains("pmtiles range request rejected: host returned more bytes than the range asked for"));
    // The address was opened with a query value, and log lines may be kept or shared, so that
    // value must not appear in any captured line.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(PmTilesProviderTest, TileReadsRetryClientErrorsButNotTimeouts) {
    PmTilesLayout layout;
    const Bytes archive = writePmTiles(pyramid(), {}, &layout);
    int failures = 2;
    bool stall = false;
    server.route("/a.pmtiles", [&](const PmtilesServer::Request& r) {
        const bool tile = r.range() && r.range()->first >= layout.dataOffset;
        // The stall is checked before the failure counter, and the counter is touched only for
        // tile reads. The opening read therefore uses up neither, and the first two tile reads get
        // status 500.
        if (tile && stall) return PmtilesServer::Reply{200, {}, {}, true};
        if (tile && failures-- > 0) return PmtilesServer::Reply{500};
        return PmtilesServer::rangeReply(archive, r);
    });
    auto p = open("/a.pmtiles");
    Task<TileResponse> retried = p->load({2, 0, 3}, nullptr);
    awaitRequests(2);
    // With nothing in flight, the one pending timer is the retry delay. Advancing the clock before
    // it is set would let the time pass unnoticed, and the retry would come late.
    ASSERT_TRUE(pumpUntil([&] { return client->inFlight() == 0 && clock.pendingTimers() == 1; }));
    clock.advance(250ms);
    awaitRequests(3);
    ASSERT_TRUE(pumpUntil([&] { return client->inFlight() == 0 && clock.pendingTimers() == 1; }));
    // The first delay is 250 ms and the second 500 ms. Stopping at 499 ms shows that the retry
    // does not come early, and the last millisecond releases it.
    clock.advance(499ms);
    pumpEvents();
    EXPECT_EQ(server.requests().size(), 3u);
    clock.advance(1ms);
    EXPECT_TRUE(isPmtilesData(waitFor(retried), tileBytes(2, 0, 3)));

    stall = true;
    Task<TileResponse> stalled = p->load({2, 1, 3}, nullptr);
    // Four requests have gone by: one to open and three for the first tile. The fifth is the
    // stalled read, which must have arrived before time moves on.
    awaitRequests(5);
    clock.advance(PmTilesVectorTileProvider::requestTimeout);
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(stalled)));
    // Still five, so a timed-out read ends in an error at once instead of being tried again.
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_TRUE(logs.contains("request timed out"));
    server.dropStalled();
}

TEST_F(PmTilesProviderTest, BrokenArchivesFailToOpenWithFixedMessages) {
    const struct {
        BrokenArchive kind;
        const char* message;
    } cases[] = {
        {BrokenArchive::shortHeader, "archive shorter than the 127-byte header"},
        {BrokenArchive::badMagic, "not a PMTiles archive (bad magic)"},
        {BrokenArchive::version2, "unsupported PMTiles version 2"},
        {BrokenArchive::badInternalCompression, "unsupported compression 3 (only none and gzip)"},
        {BrokenArchive::rootVarintOverrun, "truncated directory (varint overrun)"},
        {BrokenArchive::rootVarintTooLong, "malformed directory (varint too long)"},
        {BrokenArchive::entryCountTooLarge, "malformed directory (entry count exceeds the data)"},
        {BrokenArchive::inflateBomb, "gzip output exceeds the size limit"},
    };
    // The directory faults surface here as well as the header faults, because opening decodes the
    // root directory. The message reaches the caller unchanged, with no prefix.
    for (const auto& c : cases) EXPECT_EQ(openError(brokenArchive(c.kind)), c.message);
}

TEST_F(PmTilesProviderTest, ALeafThatPointsAtItselfEndsAfterThreeDirectories) {
    server.serveBytes("/cycle.pmtiles", brokenArchive(BrokenArchive::leafCycle));
    auto p = open("/cycle.pmtiles");
    EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(p->load({0, 0, 0}, nullptr))));
    // The pointer leads back to the same leaf, which then comes from the cache. The request count
    // alone would never stop such a walk; the limit on depth does.
    EXPECT_EQ(server.requests().size(), 2u);  // the first read and the one leaf
}

TEST_F(PmTilesProviderTest, DirectoryDepthIsCappedAtThree) {
    PmTilesWriterOptions two;
    // The root and two levels of leaves make three directories, the deepest layout that can still
    // be searched.
    two.leafLevels = 2;
    server.serveBytes("/two.pmtiles", writePmTiles(pyramid(), two));
    EXPECT_TRUE(isPmtilesData(waitFor(open("/two.pmtiles")->load({1, 1, 1}, nullptr)), tileBytes(1, 1, 1)));

    PmTilesWriterOptions three;
    three.leafLevels = 3;
    server.serveBytes("/three.pmtiles", writePmTiles(pyramid(), three));
    auto deep = open("/three.pmtiles");
    // With three leaf levels the tile's entry sits in a fourth directory, so the tile is reported
    // as not found although the archive holds it.
    EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(deep->load({1, 1, 1}, nullptr))));
    EXPECT_EQ(server.requestCount("/three.pmtiles"), 1u + 3u);  // the third leaf is read, not searched
}

TEST_F(PmTilesProviderTest, EntriesOutOfRangeOrEmptyNeedNoRequest) {
    server.serveBytes("/overflow.pmtiles?key=SECRET", {});
    server.serveBytes("/overflow.pmtiles", brokenArchive(BrokenArchive::entryOffsetOverflow));
    auto overflow = open("/overflow.pmtiles?key=SECRET");
    EXPECT_TRUE(std::holds_alternative<TileResponseError>(waitFor(overflow->load({0, 0, 0}, nullptr))));
    // Only the opening read was sent: the bad entry is caught from its offset and length before a
    // range is built from it.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(logs.contains("pmtiles tile 0 failed: PmTilesException: malformed directory (entry out of range)"));

    // An entry of length zero counts as a missing tile, since there is nothing to fetch; its
    // neighbour must still load.
    server.serveBytes("/empty.pmtiles", writePmTiles({{0, 0, 0, {}}, {1, 0, 0, tileBytes(1, 0, 0)}}));
    auto empty = open("/empty.pmtiles");
    EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(empty->load({0, 0, 0}, nullptr))));
    EXPECT_EQ(server.requestCount("/empty.pmtiles"), 1u);
    EXPECT_TRUE(isPmtilesData(waitFor(empty->load({1, 0, 0}, nullptr)), tileBytes(1, 0, 0)));

    std::vector<PmTilesTileSpec> deep{{14, 0, 0, {1}}, {15, 0, 0, {2}}};
    server.serveBytes("/deep.pmtiles", writePmTiles(deep));
    // The caller's limit of 14 overrides the archive's own maximum of 15, so a tile that does
    // exist at zoom 15 is reported as not found without a request.
    auto capped = open("/deep.pmtiles", 14);
    EXPECT_EQ(capped->maxZoom(), 14);
    EXPECT_TRUE(std::holds_alternative<TileResponseNotFound>(waitFor(capped->load({15, 0, 0}, nullptr))));
    EXPECT_EQ(server.requestCount("/deep.pmtiles"), 1u);
}

TEST_F(PmTilesProviderTest, CompressedTilesAreServedAsStored) {
    PmTilesWriterOptions options;
    options.tileCompression = PmTilesCompression::gzip;
    // Directories are stored plain while tiles are compressed, the reverse of the archive read in
    // the header test, so the two settings must be handled separately.
    options.internalCompression = PmTilesCompression::none;
    server.serveBytes("/gz.pmtiles", writePmTiles(pyramid(), options));
    auto p = open("/gz.pmtiles");
    EXPECT_EQ(p->header().tileCompression, PmTilesCompression::gzip);
    const auto r = waitFor(p->load({2, 2, 2}, nullptr));
    ASSERT_TRUE(std::holds_alternative<TileResponseData>(r));
    const SharedBytes stored = std::get<TileResponseData>(r).bytes;
    // The provider hands over the stored bytes without inflating them. A consumer has to look at
    // the header's tile compression, or at the gzip magic, and inflate them itself.
    EXPECT_TRUE(isGzip(stored));
    EXPECT_EQ(gunzip(stored), tileBytes(2, 2, 2));
}

TEST_F(PmTilesProviderTest, DisposeCancelsWaitingAndLaterLoads) {
    PmTilesLayout layout;
    const Bytes archive = writePmTiles(pyramid(), {}, &layout);
    server.route("/a.pmtiles", [&](const PmtilesServer::Request& r) {
        // Tile reads fail without end, which parks the load in its retry delay.
        if (r.range() && r.range()->first >= layout.dataOffset) return PmtilesServer::Reply{500};
        return PmtilesServer::rangeReply(archive, r);
    });
    auto p = open("/a.pmtiles");
    Task<TileResponse> waiting = p->load({0, 0, 0}, nullptr);
    awaitRequests(2);
    // Ensures that disposal meets a load waiting on its timer, not one with a request in flight.
    ASSERT_TRUE(pumpUntil([&] { return client->inFlight() == 0 && clock.pendingTimers() == 1; }));
    p->dispose();
    // A second call must be harmless.
    p->dispose();
    // One second is well past the first retry delay of 250 ms, so a retry that survived disposal
    // would show up as a third request.
    clock.advance(1s);
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(waiting)));
    // A load begun after disposal is answered as cancelled, not as an error, and sends nothing.
    EXPECT_TRUE(std::holds_alternative<TileResponseCancelled>(waitFor(p->load({0, 0, 0}, nullptr))));
    EXPECT_EQ(server.requests().size(), 2u);
}
