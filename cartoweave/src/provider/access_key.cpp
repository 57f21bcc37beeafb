/*
 * Fills the "{key}" placeholders of an address in one left-to-right pass over the source text,
 * building a new string.
 */
#include "cartoweave/src/provider/access_key.h"

#include <algorithm>
#include <cctype>

namespace cartoweave {

namespace {

bool isPlainHttp(std::string_view address) {
    constexpr std::string_view scheme = "http://";
    if (address.size() < scheme.size()) return false;
    // Only the address side is lowered, so the scheme constant must stay in lower case.
    return std::equal(scheme.begin(), scheme.end(), address.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string substituteAccessKey(std::string_view address, std::string_view accessKey, const Logger& logger) {
    constexpr std::string_view placeholder = "{key}";
    if (address.find(placeholder) == std::string_view::npos) return std::string(address);
    std::string_view value = accessKey;
    if (isPlainHttp(address) && !accessKey.empty()) {
        // The address is logged before substitution, so the log shows the placeholder and not the
        // key.
        logger.warn("access key withheld from a plain-http address: " + std::string(address));
        value = {};
    }
    std::string out;
    out.reserve(address.size() + value.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = address.find(placeholder, pos);
        if (hit == std::string_view::npos) break;
        out.append(address.substr(pos, hit - pos));
        out.append(value);
        // Searching resumes in the source, not the output, so a key containing "{key}" is not
        // expanded again.
        pos = hit + placeholder.size();
    }
    out.append(address.substr(pos));
    return out;
}

}  // namespace cartoweave
