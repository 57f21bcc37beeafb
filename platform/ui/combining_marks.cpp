#include "platform/ui/combining_marks.h"

#include <QChar>
#include <algorithm>

namespace korvelan {

namespace {

// The code point at `i` and its length in bytes; a byte that starts no valid
// sequence counts as a character of its own.
std::pair<char32_t, std::size_t> codePointAt(const std::string& utf8, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(utf8[at]); };
    const unsigned lead = byte(i);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length <= 1 || i + length > utf8.size()) return {lead, 1};
    char32_t point = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0U) != 0x80U) return {lead, 1};
        point = (point << 6) | (byte(i + k) & 0x3FU);
    }
    return {point, length};
}

// Whatever layout keeps in the cluster of the character before it.
bool extendsCluster(char32_t point) {
    if (point == 0x200C || point == 0x200D) return true;  // joiners
    switch (QChar::category(point)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool capCombiningMarks(std::string& utf8) {
    // Every mark lies outside ASCII: most text is left at one look.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return false;
    }
    std::size_t kept = 0;
    int run = 0;
    bool removed = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [point, length] = codePointAt(utf8, i);
        run = extendsCluster(point) ? run + 1 : 0;
        if (run > kCombiningMarksKept) {
            removed = true;
        } else {
            for (std::size_t k = 0; k < length; ++k) utf8[kept++] = utf8[i + k];
        }
        i += length;
    }
    utf8.resize(kept);
    return removed;
}

}  // namespace korvelan
