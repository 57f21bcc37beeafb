/*
 * Compares two JSON values recursively: numbers by value, arrays item by item, objects key by key,
 * and the rest by type and then by the library's own equality.
 */
#include "application/components/same_ui_data.h"

namespace korvelan {

namespace {

bool sameNumber(const Json& a, const Json& b) {
    if (a.is_number_integer() && b.is_number_integer()) {
        // Mixed signedness is compared by value, not by bit pattern.
        if (a.is_number_unsigned() == b.is_number_unsigned()) {
            return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                          : a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        // One side is signed and the other unsigned. The sign is checked before the cast, since -1
        // would otherwise turn into 18446744073709551615 and equal that number.
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const auto sv = s.get<std::int64_t>();
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    // At least one side is a floating-point number here, so 1 and 1.0 both become 1.0.
    return a.get<double>() == b.get<double>();
}

}  // namespace

bool sameUiData(const Json& a, const Json& b) {
    if (&a == &b) return true;
    if (a.is_number() && b.is_number()) return sameNumber(a, b);
    if (a.is_array() || b.is_array()) {
        if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameUiData(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object() || b.is_object()) {
        // With equal sizes, finding each key of a in b also proves that b has no extra ones.
        if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameUiData(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.type() != b.type()) {
        // Absent (null or discarded) equals only absent.
        return false;
    }
    return a == b;
}

}  // namespace korvelan
