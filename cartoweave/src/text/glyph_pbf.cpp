#include "cartoweave/src/text/glyph_pbf.h"

#include <string>

namespace cartoweave {

namespace {

[[noreturn]] void fail(const char* message) { throw FormatException(message); }

struct Reader {
    const std::uint8_t* bytes;
    std::size_t position;
    std::size_t end;

    bool atEnd() const { return position >= end; }
    std::size_t remaining() const { return end - position; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (position >= end) fail("truncated varint");
            const std::uint8_t b = bytes[position++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return value;
        }
        fail("varint too long");
    }

    // A length that must fit in what is left of this message.
    std::size_t length(const char* message) {
        const std::uint64_t n = varint();
        if (n > remaining()) fail(message);
        return static_cast<std::size_t>(n);
    }

    Reader nested() {
        const std::size_t n = length("truncated message");
        Reader sub{bytes, position, position + n};
        position += n;
        return sub;
    }

    void skip(std::uint64_t wireType) {
        std::uint64_t n = 0;
        switch (wireType) {
            case 0: varint(); return;
            case 1: n = 8; break;
            case 2: n = varint(); break;
            case 5: n = 4; break;
            default: throw FormatException("unsupported wire type " + std::to_string(wireType));
        }
        if (n > remaining()) fail("truncated field");
        position += static_cast<std::size_t>(n);
    }
};

std::int64_t zigzag(std::uint64_t v) { return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

void decodeGlyph(Reader r, GlyphMap& out) {
    SdfGlyph glyph;
    bool hasId = false;
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        switch (key) {
            case 8:
                glyph.id = static_cast<std::int64_t>(r.varint());
                hasId = true;
                break;
            case 18: {
                const std::size_t n = r.length("truncated bytes");
                glyph.bitmap.emplace(r.bytes + r.position, r.bytes + r.position + n);
                r.position += n;
                break;
            }
            case 24: glyph.width = static_cast<std::int64_t>(r.varint()); break;
            case 32: glyph.height = static_cast<std::int64_t>(r.varint()); break;
            case 40: glyph.left = zigzag(r.varint()); break;
            case 48: glyph.top = zigzag(r.varint()); break;
            case 56: glyph.advance = static_cast<std::int64_t>(r.varint()); break;
            default: r.skip(key & 7);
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
    return w + 6 <= size / (h + 6);
}

bool GlyphMap::add(SdfGlyph glyph) {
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
