/*
 * Works on UTF-8 texts while keeping UTF-16 and code point semantics. Comparison, counting,
 * slicing and conversion to UTF-16 read the bytes with decode, which moves forward by at least one
 * byte per call, so malformed text cannot stall a loop; append is its counterpart for writing.
 * Searching and splitting into units go through a UTF-16 copy, while splitting by a separator
 * works on the bytes directly. Case mapping takes a short path for ASCII and hands other text to
 * ICU.
 */
#include "cartoweave/src/style/expr/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

namespace cartoweave::unicode {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point at `i` (advancing it); surrogates encoded in three
// bytes are returned as such, malformed bytes as U+FFFD one byte at a time.
char32_t decode(std::string_view s, std::size_t& i) {
    // The caller must ensure i < s.size(). As an example, E2 82 AC takes 4 low bits from the lead
    // and 6 from each follower: 0x2, 0x02 and 0x2C join to U+20AC.
    const auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) {
        ++i;
        return c0;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = c0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text advances one byte only, so the bytes after the
    // lead are looked at again on their own.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(c)) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The first UTF-16 unit of a code point, which is what ordering by units looks at. U+1F600 gives
// 0xD800 + (0xF600 >> 10) = 0xD83D, so it sorts before U+FF5E although its code point is larger.
char32_t firstUnit(char32_t cp) { return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp; }

// ICU counts in 32-bit lengths; longer texts are left as they are.
bool fitsIcu(std::string_view s) { return s.size() <= static_cast<std::size_t>(INT32_MAX); }

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Finds the first differing byte, then decodes the whole code points around it, since UTF-8 byte
// order and UTF-16 order can disagree for code points from U+10000 on. A text that is a prefix of
// the other sorts first.
int compareUtf16(std::string_view a, std::string_view b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() && ib == b.end()) return 0;
    if (ia == a.end()) return -1;
    if (ib == b.end()) return 1;
    // Back up to the code point that holds the first difference; the prefix is
    // the same in both texts.
    std::size_t start = static_cast<std::size_t>(ia - a.begin());
    while (start > 0 && isContinuation(static_cast<unsigned char>(a[start]))) --start;
    std::size_t i = start;
    std::size_t j = start;
    const char32_t ca = decode(a, i);
    const char32_t cb = decode(b, j);
    if (ca != cb) {
        const char32_t ua = firstUnit(ca);
        const char32_t ub = firstUnit(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
        // With equal first units, such as those of U+1F600 and U+1F601, both 0xD83D, the second
        // unit decides, and it grows with the code point.
        return ca < cb ? -1 : 1;
    }
    // Only malformed bytes decode alike and still differ.
    return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib) ? -1 : 1;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        decode(text, i);
        ++n;
    }
    return n;
}

// A bound at or past the end stands for the end of the text, and from greater than to gives an
// empty text. For the characters a, é, €, b and the bounds 1 and 3, the byte range is 1 to 6.
std::string codePointSlice(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t index = 0;
    std::size_t i = 0;
    std::size_t begin = text.size();
    std::size_t end = text.size();
    while (i < text.size()) {
        if (index == from) begin = i;
        if (index == to) {
            end = i;
            break;
        }
        decode(text, i);
        ++index;
    }
    if (begin > end) return {};
    return std::string(text.substr(begin, end - begin));
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode(text, i);
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // Only a high unit directly followed by a low one is joined: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600. An unpaired half goes to append as it is and takes three
        // bytes.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            append(out, u);
        }
    }
    return out;
}

// The start counts UTF-16 units, but the result counts code points: the letter a behind U+1F600 is
// found at unit 2 and reported as 1.
std::int64_t indexOfUtf16(std::string_view haystack, std::string_view needle, std::size_t start) {
    const std::u16string h = toUtf16(haystack);
    const std::u16string n = toUtf16(needle);
    const std::size_t from = std::min(start, h.size());
    const std::size_t pos = std::u16string_view(h).find(n, from);
    if (pos == std::u16string_view::npos) return -1;
    std::int64_t points = 0;
    for (std::size_t k = 0; k < pos; ++k) {
        const bool lowAfterHigh = h[k] >= 0xDC00 && h[k] < 0xE000 && k > 0 && h[k - 1] >= 0xD800 && h[k - 1] < 0xDC00;
        if (!lowAfterHigh) ++points;
    }
    return points;
}

// An empty text gives one empty piece with a real separator, but no pieces with an empty one.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        const std::u16string units = toUtf16(text);
        pieces.reserve(units.size());
        for (char16_t u : units) pieces.push_back(fromUtf16(std::u16string_view(&u, 1)));
        return pieces;
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(from));
            return pieces;
        }
        pieces.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

std::string toUpper(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    if (!fitsIcu(text)) return std::string(text);
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language, for example of the
    // Turkish dotted capital I. The text may change length: ß becomes SS.
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string toLower(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    if (!fitsIcu(text)) return std::string(text);
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace cartoweave::unicode
