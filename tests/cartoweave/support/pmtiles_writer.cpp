/*
 * Builds PMTiles archives for tests, both regular ones and ones broken in a chosen way. Tiles are
 * compressed, sorted by id and folded into directory entries while their bytes gather in a data
 * section. The entries may then be split into leaf directories, and the last list of pointers
 * becomes the root. Header, root, leaves and data are joined in that order, with the header
 * offsets derived from the section sizes. Broken archives either patch a finished archive or pass
 * hand-made directories through the same assembly step.
 */
#include "tests/cartoweave/support/pmtiles_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "tests/cartoweave/support/gzip_writer.h"

namespace cartoweave::testing {

void appendVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes the entries column by column: the count, then all id steps, run lengths, lengths and
// offsets. Ids must be in ascending order because the steps are unsigned; ids 5 and 7 are stored
// as 5 and 2.
Bytes encodeDirectory(const std::vector<PmTilesEntry>& entries) {
    Bytes out;
    appendVarint(out, entries.size());
    std::uint64_t last = 0;
    for (const auto& e : entries) {
        appendVarint(out, e.tileId - last);
        last = e.tileId;
    }
    for (const auto& e : entries) appendVarint(out, static_cast<std::uint64_t>(e.runLength));
    for (const auto& e : entries) appendVarint(out, static_cast<std::uint64_t>(e.length));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Zero means "directly after the previous entry", so explicit offsets are stored plus one.
        // Entries at 0 and 10, the first 10 bytes long, give 1 and 0. The first entry has no
        // predecessor and is always explicit.
        if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length) {
            appendVarint(out, 0);
        } else {
            appendVarint(out, static_cast<std::uint64_t>(entries[i].offset) + 1);
        }
    }
    return out;
}

namespace {
void putU64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes compress(const Bytes& data, PmTilesCompression compression) {
    return compression == PmTilesCompression::gzip ? gzip(data) : data;
}
}  // namespace

Bytes encodeHeader(const PmTilesHeaderFields& f) {
    Bytes h(127, 0);
    // At most seven bytes are copied, so a longer magic cannot spill into the version byte.
    std::memcpy(h.data(), f.magic.data(), std::min<std::size_t>(7, f.magic.size()));
    h[7] = f.version;
    putU64(h, 8, f.rootOffset);
    putU64(h, 16, f.rootLength);
    putU64(h, 24, f.metadataOffset);
    putU64(h, 32, f.metadataLength);
    putU64(h, 40, f.leafOffset);
    putU64(h, 48, f.leafLength);
    putU64(h, 56, f.dataOffset);
    putU64(h, 64, f.dataLength);
    putU64(h, 72, f.addressedTiles);
    putU64(h, 80, f.tileEntries);
    putU64(h, 88, f.tileContents);
    h[96] = 1;  // clustered
    h[97] = f.internalCompression;
    h[98] = f.tileCompression;
    h[99] = f.tileType;
    h[100] = f.minZoom;
    h[101] = f.maxZoom;
    return h;
}

std::vector<PmTilesEntry> tileEntriesOf(std::vector<PmTilesTileSpec> tiles, PmTilesCompression tileCompression,
                                        Bytes& tileData) {
    struct Item {
        std::uint64_t id;
        Bytes bytes;
    };
    std::vector<Item> items;
    items.reserve(tiles.size());
    for (auto& t : tiles) {
        // An empty tile stays empty; gzip would turn it into a stream with a header and trailer.
        Bytes stored = t.bytes.empty() ? Bytes{} : compress(t.bytes, tileCompression);
        items.push_back({zxyToTileId(t.z, t.x, t.y), std::move(stored)});
    }
    // Folding runs below compares only with the previous entry, and encodeDirectory needs
    // ascending ids.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
    std::map<Bytes, std::int64_t> offsets;  // identical contents are stored once
    std::vector<PmTilesEntry> entries;
    for (const auto& item : items) {
        if (!entries.empty()) {
            auto& prev = entries.back();
            // Ids 4, 5 and 6 with equal bytes become one entry with run length 3. The count()
            // check has to come before operator[], which would insert offset 0 for new content and
            // make try_emplace below skip storing its bytes.
            if (prev.tileId + static_cast<std::uint64_t>(prev.runLength) == item.id && offsets.count(item.bytes) > 0 &&
                offsets[item.bytes] == prev.offset && static_cast<std::int64_t>(item.bytes.size()) == prev.length) {
                ++prev.runLength;
                continue;
            }
        }
        // The offset is the data size before the append. Content seen earlier but not adjacent
        // gets a new entry that points at the stored copy.
        auto [it, added] = offsets.try_emplace(item.bytes, static_cast<std::int64_t>(tileData.size()));
        if (added) tileData.insert(tileData.end(), item.bytes.begin(), item.bytes.end());
        entries.push_back({item.id, it->second, static_cast<std::int64_t>(item.bytes.size()), 1});
    }
    return entries;
}

// Overwrites the section offsets and lengths in the header and keeps its other fields. With a root
// of 20 bytes and leaves of 50, the leaves start at 147 and the data at 197. The metadata is empty
// and shares its offset with the leaves.
Bytes assembleArchive(PmTilesHeaderFields header, const Bytes& root, const Bytes& leaves, const Bytes& data) {
    header.rootOffset = 127;
    header.rootLength = root.size();
    header.metadataOffset = header.rootOffset + root.size();
    header.metadataLength = 0;
    header.leafOffset = header.metadataOffset;
    header.leafLength = leaves.size();
    header.dataOffset = header.leafOffset + leaves.size();
    header.dataLength = data.size();
    Bytes out = encodeHeader(header);
    out.insert(out.end(), root.begin(), root.end());
    out.insert(out.end(), leaves.begin(), leaves.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes writePmTiles(std::vector<PmTilesTileSpec> tiles, const PmTilesWriterOptions& options, PmTilesLayout* layout) {
    std::uint8_t minZoom = 255;
    std::uint8_t maxZoom = 0;
    for (const auto& t : tiles) {
        minZoom = std::min<std::uint8_t>(minZoom, static_cast<std::uint8_t>(t.z));
        maxZoom = std::max<std::uint8_t>(maxZoom, static_cast<std::uint8_t>(t.z));
    }
    if (tiles.empty()) minZoom = 0;
    // Counted now because the call below moves the tiles away.
    const std::size_t tileCount = tiles.size();
    Bytes data;
    std::vector<PmTilesEntry> entries = tileEntriesOf(std::move(tiles), options.tileCompression, data);
    const std::size_t tileEntries = entries.size();

    Bytes leaves;
    std::size_t leafCount = 0;
    // A leafLevels of zero or more fixes the number of levels; a negative one adds levels until
    // the list fits maxRootEntries. Each round replaces the list with one pointer per chunk, so 10
    // entries with a leafSize of 4 become 3 pointers. The leafSize must be above 1 for the list to
    // shrink.
    for (int level = 0; options.leafLevels >= 0 ? level < options.leafLevels : entries.size() > options.maxRootEntries;
         ++level) {
        std::vector<PmTilesEntry> pointers;
        for (std::size_t i = 0; i < entries.size(); i += options.leafSize) {
            const auto end = std::min(entries.size(), i + options.leafSize);
            std::vector<PmTilesEntry> chunk(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                            entries.begin() + static_cast<std::ptrdiff_t>(end));
            Bytes encoded = compress(encodeDirectory(chunk), options.internalCompression);
            // Run length 0 marks a pointer to a leaf. Its offset counts from the start of the leaf
            // section and is taken before the leaf is appended.
            pointers.push_back({chunk.front().tileId, static_cast<std::int64_t>(leaves.size()),
                                static_cast<std::int64_t>(encoded.size()), 0});
            leaves.insert(leaves.end(), encoded.begin(), encoded.end());
            ++leafCount;
        }
        entries = std::move(pointers);
        if (entries.empty()) break;
    }
    const Bytes root = compress(encodeDirectory(entries), options.internalCompression);

    PmTilesHeaderFields header;
    header.internalCompression = static_cast<std::uint8_t>(options.internalCompression);
    header.tileCompression = static_cast<std::uint8_t>(options.tileCompression);
    header.minZoom = options.minZoom.value_or(minZoom);
    header.maxZoom = options.maxZoom.value_or(maxZoom);
    header.addressedTiles = tileCount;
    header.tileEntries = tileEntries;
    header.tileContents = tileEntries;

    Bytes padded(options.paddingBeforeRoot, 0);
    Bytes archive = assembleArchive(header, root, leaves, data);
    if (!padded.empty()) {
        // Shift everything after the header and fix the offsets.
        archive.insert(archive.begin() + 127, padded.begin(), padded.end());
        const std::uint64_t shift = padded.size();
        // These are the header positions of the root, metadata, leaf and data offsets; the lengths
        // between them do not change.
        for (std::size_t at : {8u, 24u, 40u, 56u}) {
            std::uint64_t v = 0;
            // Reads the low-byte-first number from its top byte down.
            for (int i = 7; i >= 0; --i) v = (v << 8) | archive[at + static_cast<std::size_t>(i)];
            putU64(archive, at, v + shift);
        }
    }
    if (layout) {
        const std::uint64_t shift = options.paddingBeforeRoot;
        layout->rootOffset = 127 + shift;
        layout->rootLength = root.size();
        layout->leafOffset = layout->rootOffset + root.size();
        layout->leafLength = leaves.size();
        layout->dataOffset = layout->leafOffset + leaves.size();
        layout->dataLength = data.size();
        layout->leafDirectories = leafCount;
        layout->tileEntries = tileEntries;
    }
    return archive;
}

Bytes brokenArchive(BrokenArchive kind) {
    const Bytes tile = {1, 2, 3, 4};
    const auto valid = [&] { return writePmTiles({{0, 0, 0, tile}}); };
    PmTilesHeaderFields plain;  // uncompressed directories
    switch (kind) {
    case BrokenArchive::shortHeader: {
        Bytes b = valid();
        b.resize(100);
        return b;
    }
    case BrokenArchive::badMagic: {
        Bytes b = valid();
        // This is the last of the seven magic bytes, so the first six still match.
        b[6] = 'z';
        return b;
    }
    case BrokenArchive::version2: {
        Bytes b = valid();
        b[7] = 2;
        return b;
    }
    case BrokenArchive::badInternalCompression: {
        Bytes b = valid();
        b[97] = 3;
        return b;
    }
    case BrokenArchive::badTileCompression: {
        Bytes b = valid();
        b[98] = 0;
        return b;
    }
    case BrokenArchive::rootVarintOverrun:
        // One entry whose last varint has its high bit set.
        return assembleArchive(plain, Bytes{1, 0, 1, 4, 0x81}, {}, tile);
    case BrokenArchive::rootVarintTooLong: {
        Bytes root{1};
        // Ten continuation bytes and a final one make eleven, one more than any 64-bit value
        // needs.
        for (int i = 0; i < 10; ++i) root.push_back(0x81);
        root.push_back(0);
        return assembleArchive(plain, root, {}, tile);
    }
    case BrokenArchive::entryCountTooLarge: {
        Bytes root;
        // The root claims 2^40 entries but carries the four bytes of a single one.
        appendVarint(root, std::uint64_t{1} << 40);
        root.insert(root.end(), {0, 1, 4, 1});
        return assembleArchive(plain, root, {}, tile);
    }
    case BrokenArchive::leafCycle: {
        // One leaf whose only entry points back at the leaf itself.
        Bytes leaf = encodeDirectory({{0, 0, 5, 0}});
        // The entry gives the leaf's length as 5, so the encoding must be exactly that long:
        // count, id, run length, length and offset at one byte each.
        if (leaf.size() != 5) throw std::logic_error("leaf cycle fixture");
        return assembleArchive(plain, leaf, leaf, tile);
    }
    case BrokenArchive::entryOffsetOverflow: {
        Bytes b = assembleArchive(plain, encodeDirectory({{0, 16, 4, 1}}), {}, tile);
        // Adding the entry's offset of 16 to this start wraps around to 7.
        putU64(b, 56, UINT64_MAX - 8);  // tile data offset near the end of the range
        return b;
    }
    case BrokenArchive::inflateBomb: {
        PmTilesHeaderFields gz;
        gz.internalCompression = 2;
        // Zeros compress to a tiny fraction of their size, so the archive stays small while its
        // root inflates to 17 MiB.
        const Bytes zeros(17u * 1024 * 1024, 0);  // just past the directory limit
        return assembleArchive(gz, gzip(zeros, 9), {}, tile);
    }
    }
    return {};
}

std::vector<PmTilesEntry> syntheticEntries(std::size_t n) {
    std::vector<PmTilesEntry> entries;
    entries.reserve(n);
    std::uint64_t id = 0;
    std::int64_t offset = 0;
    // The xorshift state must not start at zero, or it would stay there.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Ids rise by 1 to 3, leaving gaps of up to two tiles.
        id += 1 + (state % 3);
        const std::int64_t length = 200 + static_cast<std::int64_t>(state % 60000);
        const std::int64_t run = (state % 17 == 0) ? 1 + static_cast<std::int64_t>(state % 9) : 1;
        entries.push_back({id, offset, length, run});
        // Moves to the last tile of the run so that entries never overlap: id 10 with a run of 4
        // ends at 13, and the next entry starts between 14 and 16.
        id += static_cast<std::uint64_t>(run - 1);
        offset += length;
    }
    return entries;
}

}  // namespace cartoweave::testing
