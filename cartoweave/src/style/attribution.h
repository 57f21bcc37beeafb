#pragma once
// Credits of a style's sources: the HTML fragment a source or its TileJSON
// gives, read into a plain text for display and spans of text with their
// links, so that a credits line can be drawn with its links.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cartoweave {

struct AttributionSpan {
    std::string text;  // never empty
    std::optional<std::string> link;

    bool operator==(const AttributionSpan&) const = default;
    std::size_t hash() const;
    // The text in double quotes, then " -> " and the link when there is one.
    std::string toString() const;
};

class StyleAttribution {
public:
    // Never fails: whatever is not an anchor is text.
    static StyleAttribution parse(const std::string& fragment);

    const std::string& attribution() const { return _attribution; }
    const std::string& text() const { return _text; }
    const std::vector<AttributionSpan>& spans() const { return _spans; }

    // Two credits are the same when their fragments are.
    friend bool operator==(const StyleAttribution& a, const StyleAttribution& b) {
        return a._attribution == b._attribution;
    }
    std::size_t hash() const;

private:
    std::string _attribution;
    std::string _text;
    std::vector<AttributionSpan> _spans;
};

}  // namespace cartoweave
