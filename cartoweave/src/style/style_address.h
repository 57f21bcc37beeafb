#pragma once
// How the texts of a style document become fetchable addresses: relative
// references resolved against the document's own address (RFC 3986), the
// provider scheme "mapbox://" expanded, and the public map service's base
// replaced where the application points the map elsewhere (tests, the local
// development service).
#include <string>
#include <string_view>
#include <vector>

namespace cartoweave {

// One base-address override: an address that begins with `from` gets `to` in
// its place. Applied before the access key goes in, so a key never reaches a
// plain-http replacement.
struct AddressOverride {
    std::string from;
    std::string to;
};

namespace style_address {

// "http://", "https://" and "asset://" references stay as they are; "//host"
// becomes "https://host"; anything else is resolved against the base when the
// base parses as a URI, and returned unchanged when it does not.
std::string resolve(std::string_view reference, std::string_view base);

// resolve, then "%7B" and "%7D" back into braces so that placeholders survive.
std::string resolveTemplate(std::string_view reference, std::string_view base);

// The provider scheme: styles, sprites, fonts and tile set ids against the
// provider's API base; any other address unchanged.
std::string expandProviderUri(std::string_view address, std::string_view apiBase);

// The suffix inserted before the first "?" of the address, else appended.
std::string withSuffix(std::string_view address, std::string_view suffix);

// The first override whose `from` begins the address, applied.
std::string applyOverrides(std::string_view address, const std::vector<AddressOverride>& overrides);

}  // namespace style_address
}  // namespace cartoweave
