#pragma once
// What makes two symbol instances the same label: the symbol layer, the text
// and the icon. Its hash is computed once, when the key is made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cartoweave {

class ContinuityKey {
public:
    ContinuityKey(int layerIndex, std::string text, std::optional<std::string> icon);

    int layerIndex() const { return _layerIndex; }
    const std::string& text() const { return _text; }
    const std::optional<std::string>& icon() const { return _icon; }
    std::size_t hash() const { return _hash; }

    // "(layer index, text, icon)", an absent icon written as "null".
    std::string toString() const;

    friend bool operator==(const ContinuityKey& a, const ContinuityKey& b) {
        return a._hash == b._hash && a._layerIndex == b._layerIndex && a._text == b._text && a._icon == b._icon;
    }

private:
    int _layerIndex;
    std::string _text;
    std::optional<std::string> _icon;
    std::size_t _hash;
};

struct ContinuityKeyHash {
    std::size_t operator()(const ContinuityKey& key) const noexcept { return key.hash(); }
};

}  // namespace cartoweave
