#pragma once
// Text operations of the expression language on UTF-8 texts with the
// semantics the language fixes: ordering and index-of positions in UTF-16
// units, length and slice in code points. Lone surrogates (made by splitting a
// text between the two units of a pair) are kept as three-byte sequences.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cartoweave::unicode {

// Lexicographic order by UTF-16 code units: negative, zero or positive.
int compareUtf16(std::string_view a, std::string_view b);

std::size_t codePointCount(std::string_view text);
// Code points [from, to) of the text; the bounds are clamped by the caller.
std::string codePointSlice(std::string_view text, std::size_t from, std::size_t to);

std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// First occurrence of `needle` at or after the UTF-16 unit `start`, as a count
// of code points before the match; -1 when there is none.
std::int64_t indexOfUtf16(std::string_view haystack, std::string_view needle, std::size_t start);

// Pieces between the separators, empty pieces kept; an empty separator cuts
// between single UTF-16 units.
std::vector<std::string> split(std::string_view text, std::string_view separator);

// Unicode case mapping without a locale.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

}  // namespace cartoweave::unicode
