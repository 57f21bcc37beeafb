/*
 * Turns the references found in a style into full addresses. For resolve, parse splits both the
 * reference and its base into parts, resolveParts merges them and compose writes the result as
 * text. The remaining functions work on plain prefixes and positions without parsing: they expand
 * the provider scheme, insert a suffix or swap a base. Nothing is shared between calls, and no
 * function reports an error: text that does not parse or match is passed on as it stands.
 */
#include "cartoweave/src/style/style_address.h"

#include <cctype>
#include <optional>

namespace cartoweave::style_address {

namespace {

// The five parts of a URI reference (RFC 3986, appendix B); a part that is
// absent differs from one that is present and empty.
struct UriParts {
    // The parts are held without their delimiters, as in "https", "host:8080" or "v=1"; compose
    // puts ":", "//", "?" and "#" back.
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool validScheme(std::string_view s) {
    // The cast matters here and below: the character tests are undefined for negative values,
    // which a plain char can hold.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// An authority without a port passes, and so does an empty port as in "host:".
bool validPort(std::string_view authority) {
    // An IPv6 literal keeps its colons inside brackets.
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // In "[::1]" the last colon stands before the bracket, so there is no port; in "[::1]:80" it
    // stands after it, and "80" is checked.
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return true;
    for (char c : authority.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::optional<UriParts> parse(std::string_view text) {
    for (char c : text) {
        // Refuses spaces, control characters and DEL. Without the cast, bytes above 0x7f could
        // compare as negative and be refused too.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    UriParts out;
    std::string_view rest = text;
    const std::size_t colon = rest.find(':');
    const std::size_t firstDelimiter = rest.find_first_of("/?#");
    // A colon ends a scheme only when it comes before any delimiter: "icons/a:b" is all path,
    // while "1:2" fails as a whole because "1" is no scheme.
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        const std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        out.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        if (!validPort(authority)) return std::nullopt;
        out.authority = std::string(authority);
        // The case without a delimiter is handled apart, since substr throws when it starts beyond
        // the end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const std::size_t pathEnd = rest.find_first_of("?#");
    out.path = std::string(rest.substr(0, pathEnd));
    rest = pathEnd == std::string_view::npos ? std::string_view() : rest.substr(pathEnd);
    if (rest.starts_with("?")) {
        const std::size_t hash = rest.find('#');
        // For "?a=1#top" the hash is at 4, so 3 characters from position 1 give "a=1". A lone "?"
        // leaves a query that is present but empty.
        out.query = std::string(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1));
        rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
    }
    if (rest.starts_with("#")) out.fragment = std::string(rest.substr(1));
    return out;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    std::string in(input);
    // Each branch shortens the input, so the loop ends. For "/a/b/../c" the output grows to
    // "/a/b", the ".." cuts it back to "/a", and "/c" follows, giving "/a/c".
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Leaves the second slash in place as the start of the next segment.
            in.erase(0, 3);
            const std::size_t last = output.rfind('/');
            // With nothing left to take back, the output just stays empty, so "/../a" becomes "/a"
            // and cannot climb above the root.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (in == "/..") {
            in = "/";
            const std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Moves one segment with its leading slash, up to but not including the next slash;
            // without a next one, the rest of the input.
            const std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            output.append(in, 0, next);
            in.erase(0, next);
        }
    }
    return output;
}

// Tests presence, not emptiness, so "a?" comes out with its "?" intact.
std::string compose(const UriParts& p) {
    std::string out;
    if (p.scheme) out += *p.scheme + ":";
    if (p.authority) out += "//" + *p.authority;
    out += p.path;
    if (p.query) out += "?" + *p.query;
    if (p.fragment) out += "#" + *p.fragment;
    return out;
}

// RFC 3986, 5.2.2.
std::string resolveParts(const UriParts& base, const UriParts& ref) {
    UriParts t;
    if (ref.scheme) {
        // A reference with its own scheme takes nothing from the base.
        t = ref;
        t.path = removeDotSegments(ref.path);
    } else {
        if (ref.authority) {
            t.authority = ref.authority;
            t.path = removeDotSegments(ref.path);
            t.query = ref.query;
        } else {
            if (ref.path.empty()) {
                t.path = base.path;
                // Against a base ending in "style.json?v=1", an empty reference keeps "v=1" while
                // "?v=2" replaces it; the path stays in both cases.
                t.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path.starts_with("/")) {
                    t.path = removeDotSegments(ref.path);
                } else {
                    std::string merged;
                    // Without the added slash the path would run into the host: "host" and "a"
                    // would give "hosta".
                    if (base.authority && base.path.empty()) {
                        merged = "/" + ref.path;
                    } else {
                        const std::size_t last = base.path.rfind('/');
                        // Drops the base's last segment: "/maps/style.json" with "sprite" gives
                        // "/maps/sprite".
                        merged = (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + ref.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = ref.query;
            }
            t.authority = base.authority;
        }
        t.scheme = base.scheme;
    }
    // The base's fragment is never inherited.
    t.fragment = ref.fragment;
    return compose(t);
}

// The searched text must not be empty, or the loop would not end. Each step skips what it
// inserted, so the replacement is not searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::string resolve(std::string_view reference, std::string_view base) {
    // These return before any parsing, so their dot segments and braces stay untouched. The
    // comparison is case-sensitive.
    if (reference.starts_with("http://") || reference.starts_with("https://") || reference.starts_with("asset://"))
        return std::string(reference);
    if (reference.starts_with("//")) return "https:" + std::string(reference);
    const auto baseParts = parse(base);
    const auto refParts = parse(reference);
    if (!baseParts || !refParts) return std::string(reference);
    return resolveParts(*baseParts, *refParts);
}

std::string resolveTemplate(std::string_view reference, std::string_view base) {
    std::string out = resolve(reference, base);
    // Works on the whole result, absolute references included, and matches only the upper-case
    // escapes.
    replaceAll(out, "%7B", "{");
    replaceAll(out, "%7D", "}");
    return out;
}

std::string expandProviderUri(std::string_view address, std::string_view apiBase) {
    constexpr std::string_view scheme = "mapbox://";
    if (!address.starts_with(scheme)) return std::string(address);
    const std::string_view rest = address.substr(scheme.size());
    const std::string base(apiBase);
    if (rest.starts_with("styles/")) return base + "/styles/v1/" + std::string(rest.substr(7)) + "?access_token={key}";
    if (rest.starts_with("sprites/"))
        return base + "/styles/v1/" + std::string(rest.substr(8)) + "/sprite?access_token={key}";
    if (rest.starts_with("fonts/")) return base + "/fonts/v1/" + std::string(rest.substr(6)) + "?access_token={key}";
    // Whatever has none of the three prefixes is taken as a tile set id.
    return base + "/v4/" + std::string(rest) + ".json?secure&access_token={key}";
}

std::string withSuffix(std::string_view address, std::string_view suffix) {
    const std::size_t query = address.find('?');
    if (query == std::string_view::npos) return std::string(address) + std::string(suffix);
    return std::string(address.substr(0, query)) + std::string(suffix) + std::string(address.substr(query));
}

std::string applyOverrides(std::string_view address, const std::vector<AddressOverride>& overrides) {
    for (const auto& o : overrides) {
        // An empty prefix would match every address, and back() below needs at least one
        // character.
        if (o.from.empty() || !address.starts_with(o.from)) continue;
        // A whole base only: "https://host" must not match "https://host.example".
        const std::string_view rest = address.substr(o.from.size());
        const bool boundary =
            o.from.back() == '/' || rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
        // A prefix that stops in the middle of a host or path segment does not end the search;
        // later overrides still get their turn, so their order decides.
        if (boundary) return o.to + std::string(rest);
    }
    return std::string(address);
}

}  // namespace cartoweave::style_address
