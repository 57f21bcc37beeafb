/*
 * Decodes a protobuf glyph file into a GlyphMap by walking three nested message levels: file, font
 * stack, glyph. Each level matches whole field keys, which are the field number times 8 plus the
 * wire type, and skips the rest by wire type. Glyphs of all stacks land in one map, where the
 * first one added for a code point wins.
 */
#include "cartoweave/src/text/glyph_pbf.h"

#include <string>

#include "cartoweave/src/core/protobuf_reader.h"

namespace cartoweave {

namespace {

using Reader = ProtobufReader;

void decodeGlyph(Reader r, GlyphMap& out) {
    SdfGlyph glyph;
    // Tracks presence separately, so an explicit id of 0 is kept while a glyph without an id is
    // dropped.
    bool hasId = false;
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        switch (key) {
        case 8:
            glyph.id = static_cast<std::int64_t>(r.varint());
            hasId = true;
            break;
        // Key 18 is field 2 with wire type 2 (2 * 8 + 2), a length followed by that many bytes.
        case 18: {
            const std::size_t n = r.length("truncated bytes");
            glyph.bitmap.emplace(r.bytes + r.position, r.bytes + r.position + n);
            // Steps over the copied bytes; otherwise the next key would be read from inside the
            // bitmap.
            r.position += n;
            break;
        }
        case 24:
            glyph.width = static_cast<std::int64_t>(r.varint());
            break;
        case 32:
            glyph.height = static_cast<std::int64_t>(r.varint());
            break;
        case 40:
            glyph.left = zigzag(r.varint());
            break;
        case 48:
            glyph.top = zigzag(r.varint());
            break;
        case 56:
            glyph.advance = static_cast<std::int64_t>(r.varint());
            break;
        default:
            r.skip(key & 7);
        }
    }
    if (hasId) out.add(std::move(glyph));
}

void decodeFontStack(Reader r, GlyphMap& out) {
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        if (key == 26) {
            decodeGlyph(r.nested(), out);
        } else {
            r.skip(key & 7);
        }
    }
}

}  // namespace

bool SdfGlyph::hasBitmap() const {
    if (!bitmap || width <= 0 || height <= 0) return false;
    const std::uint64_t size = bitmap->size();
    const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    // A side longer than the whole buffer cannot fit; otherwise compare by
    // division so that nothing overflows.
    if (w > size || h > size) return false;
    // Same as (w + 6) * (h + 6) <= size: for 10 by 12, 288 bytes pass as 288 / 18 = 16, but 287
    // give 15 and fail.
    return w + 6 <= size / (h + 6);
}

bool GlyphMap::add(SdfGlyph glyph) {
    // Stores the position the glyph is about to take, so the push must follow directly. A
    // duplicate id leaves both containers unchanged.
    const auto [it, inserted] = _index.try_emplace(glyph.id, _glyphs.size());
    if (!inserted) return false;
    _glyphs.push_back(std::move(glyph));
    return true;
}

const SdfGlyph* GlyphMap::find(std::int64_t codePoint) const {
    const auto it = _index.find(codePoint);
    return it == _index.end() ? nullptr : &_glyphs[it->second];
}

GlyphMap decodeGlyphPbf(ByteView bytes) {
    GlyphMap out;
    Reader r{bytes.data(), 0, bytes.size()};
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        if (key == 10) {
            decodeFontStack(r.nested(), out);
        } else {
            r.skip(key & 7);
        }
    }
    return out;
}

}  // namespace cartoweave
