#include "cartoweave/src/mvt/mvt_tile.h"

#include <algorithm>

namespace cartoweave {

std::vector<std::pair<std::uint32_t, std::uint32_t>> MvtFeature::propertyIndices(
    const MvtLayer& layer, const std::vector<bool>* keyMask) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const std::size_t keyCount = layer.keys.size(), valueCount = layer.values.size();
    out.reserve(tags.size() / 2);
    for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
        const std::uint32_t k = tags[i], v = tags[i + 1];
        if (k >= keyCount || v >= valueCount) continue;
        if (keyMask && !(*keyMask)[k]) continue;
        auto same = [&](const std::pair<std::uint32_t, std::uint32_t>& e) {
            return e.first == k || (!layer.keysUnique && layer.keys[e.first] == layer.keys[k]);
        };
        auto it = std::find_if(out.begin(), out.end(), same);
        if (it != out.end()) {
            it->second = v;
        } else {
            out.emplace_back(k, v);
        }
    }
    return out;
}

MvtProperties MvtFeature::decodeProperties(const MvtLayer& layer) const {
    MvtProperties out;
    for (const auto& [k, v] : propertyIndices(layer, nullptr)) out.emplace_back(layer.keys[k], layer.values[v]);
    return out;
}

MvtProperties MvtFeature::decodeProperties(const MvtLayer& layer, const std::vector<std::string>& wanted) const {
    std::vector<bool> mask(layer.keys.size());
    for (std::size_t k = 0; k < layer.keys.size(); ++k) {
        mask[k] = std::find(wanted.begin(), wanted.end(), layer.keys[k]) != wanted.end();
    }
    MvtProperties out;
    for (const auto& [k, v] : propertyIndices(layer, &mask)) out.emplace_back(layer.keys[k], layer.values[v]);
    return out;
}

}  // namespace cartoweave
