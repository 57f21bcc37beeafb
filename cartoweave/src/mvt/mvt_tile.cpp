#include "cartoweave/src/mvt/mvt_tile.h"

#include <algorithm>
#include <unordered_map>

namespace cartoweave {

void* MvtStorage::allocateBytes(std::size_t bytes, std::size_t alignment) {
    if (_next) {
        const auto at = reinterpret_cast<std::uintptr_t>(_next);
        const std::uintptr_t aligned = (at + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        if (aligned <= reinterpret_cast<std::uintptr_t>(_end) &&
            bytes <= reinterpret_cast<std::uintptr_t>(_end) - aligned) {
            _next = _next + (aligned - at) + bytes;
            return _next - bytes;
        }
    }
    // The first block is sized from the tile; further blocks take half of
    // it (or what one allocation needs), so a tile that needs a little more
    // than foreseen does not double its storage.
    const std::size_t size = std::max(_nextBlock, bytes + alignment);
    _blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    _capacity += size;
    if (_blocks.size() == 1) _nextBlock = std::max<std::size_t>(_nextBlock / 2, 4096);
    std::byte* block = _blocks.back().get();
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const std::size_t pad = ((at + alignment - 1) & ~(std::uintptr_t{alignment} - 1)) - at;
    _next = block + pad + bytes;
    _end = block + size;
    return block + pad;
}

namespace {

// Where each key already sits in the output of the current call, by key
// index: a stamp tells whether the slot belongs to this call, so nothing is
// cleared between calls and each pair costs the same however many precede it.
struct KeySlots {
    // Larger key tables (only hostile tiles have them) use a map per call
    // instead, so the thread never keeps a table sized by such a tile.
    static constexpr std::size_t kMaxKeys = 1 << 16;

    std::vector<std::uint32_t> stamp;
    std::vector<std::uint32_t> slot;
    std::uint32_t generation = 0;

    std::uint32_t start(std::size_t keyCount) {
        if (stamp.size() < keyCount) {
            stamp.resize(keyCount, 0);
            slot.resize(keyCount);
        }
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
        return generation;
    }
};

KeySlots& keySlots() {
    thread_local KeySlots slots;
    return slots;
}

// Walks the tag pairs: skips pairs outside the tables and keys that `accept`
// refuses; the first pair of a key text appends `make(k, v)` to `out`, a
// later one replaces that entry's value with `valueOf(v)`.
template <typename Out, typename Accept, typename Make, typename ValueOf>
void collect(const MvtFeature& f, const MvtLayer& layer, Out& out, Accept accept, Make make, ValueOf valueOf) {
    const std::size_t keyCount = layer.keys.size(), valueCount = layer.values.size();
    const std::span<const std::uint32_t> tags = f.tags;
    if (tags.size() < 2 || keyCount == 0 || valueCount == 0) return;
    out.reserve(std::min(tags.size() / 2, keyCount));
    const std::uint32_t* first = layer.keysUnique ? nullptr : layer.firstKeyIndex.data();
    // `slotOf(key)` gives the slot of the key's entry and whether it is new.
    auto walk = [&](auto slotOf) {
        for (std::size_t i = 0; i + 1 < tags.size(); i += 2) {
            const std::uint32_t k = tags[i], v = tags[i + 1];
            if (k >= keyCount || v >= valueCount || !accept(k)) continue;
            const auto [at, fresh] = slotOf(first ? first[k] : k);
            if (fresh) {
                *at = static_cast<std::uint32_t>(out.size());
                out.push_back(make(k, v));
            } else {
                out[*at].second = valueOf(v);
            }
        }
    };
    if (keyCount <= KeySlots::kMaxKeys) {
        KeySlots& slots = keySlots();
        const std::uint32_t generation = slots.start(keyCount);
        std::uint32_t* stamp = slots.stamp.data();
        std::uint32_t* slot = slots.slot.data();
        walk([&](std::uint32_t key) {
            const bool fresh = stamp[key] != generation;
            stamp[key] = generation;
            return std::pair{slot + key, fresh};
        });
    } else {
        std::unordered_map<std::uint32_t, std::uint32_t> slots;
        walk([&](std::uint32_t key) {
            const auto [it, fresh] = slots.try_emplace(key, 0);
            return std::pair{&it->second, fresh};
        });
    }
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> MvtFeature::propertyIndices(
    const MvtLayer& layer, const std::vector<bool>* keyMask) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    collect(
        *this, layer, out, [&](std::uint32_t k) { return !keyMask || (*keyMask)[k]; },
        [](std::uint32_t k, std::uint32_t v) {
            return std::pair{k, v};
        },
        [](std::uint32_t v) { return v; });
    return out;
}

MvtProperties MvtFeature::decodeProperties(const MvtLayer& layer) const {
    MvtProperties out;
    collect(
        *this, layer, out, [](std::uint32_t) { return true; },
        [&](std::uint32_t k, std::uint32_t v) {
            return std::pair{layer.keys[k], layer.values[v]};
        },
        [&](std::uint32_t v) { return layer.values[v]; });
    return out;
}

MvtProperties MvtFeature::decodeProperties(const MvtLayer& layer, const std::vector<std::string>& wanted) const {
    MvtProperties out;
    collect(
        *this, layer, out,
        [&](std::uint32_t k) { return std::find(wanted.begin(), wanted.end(), layer.keys[k]) != wanted.end(); },
        [&](std::uint32_t k, std::uint32_t v) {
            return std::pair{layer.keys[k], layer.values[v]};
        },
        [&](std::uint32_t v) { return layer.values[v]; });
    return out;
}

}  // namespace cartoweave
