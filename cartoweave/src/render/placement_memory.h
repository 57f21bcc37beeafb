#pragma once
// The small types that carry label placement between frames: one symbol at
// its screen position in this frame, the per-label decisions kept across
// frames, the throttle deciding whether a frame runs a full placement, and
// the fade tracker. Interface thread (or the label worker's own copies).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "cartoweave/src/render/map_painter.h"
#include "cartoweave/src/render/symbol_instance.h"

namespace cartoweave {

// One symbol instance at its screen position in this frame; fresh each frame.
struct PlacedSymbol {
    const SymbolInstance* instance = nullptr;  // kept alive by the frame's tile records
    std::uint32_t labelId = 0;
    render::Point screenAnchor;
    double angle = 0;  // the instance's angle plus the map rotation
    std::optional<TileTransform> transform;
    bool ghostOnly = false;
    bool retained = false;
    std::size_t order = 0;
    bool incumbent = false;
};

// What was decided for one label, kept across frames.
struct SittingPlacement {
    std::optional<std::string> anchor;
    std::optional<bool> flipped;
    bool textDropped = false;
    bool iconDropped = false;
    std::uint64_t generation = 0;
    std::uint64_t lastFrame = 0;
};

class PlacementMemory {
public:
    // An entry not considered for more than this many frames is dropped at
    // the next full placement.
    static constexpr std::uint64_t kMaxAge = 90;

    // The label's entry, made when missing, marked as considered now.
    SittingPlacement& sitting(std::uint32_t labelId);
    const SittingPlacement* lookup(std::uint32_t labelId) const;
    void beginFrame(bool fullPlacement);
    void clear() { _entries.clear(); }

    std::uint64_t frame() const { return _frame; }
    std::size_t size() const { return _entries.size(); }

private:
    std::unordered_map<std::uint32_t, SittingPlacement> _entries;
    std::uint64_t _frame = 0;
};

struct ViewportSize {
    double width = 0;
    double height = 0;
    bool operator==(const ViewportSize&) const = default;
};

class PlacementThrottle {
public:
    using Clock = std::chrono::system_clock;

    bool shouldPlace(std::uint64_t key, Clock::duration interval, Clock::time_point now, ViewportSize size);
    void reset() {
        _lastTime.reset();
        _lastKey.reset();
        _deferred = false;
    }
    bool deferred() const { return _deferred; }

private:
    std::optional<Clock::time_point> _lastTime;
    std::optional<std::uint64_t> _lastKey;
    ViewportSize _lastSize;
    bool _deferred = false;
};

// Nothing starts a fade in this system: labels appear and disappear at once,
// so the tracker only needs clearing.
class LabelFadeTracker {
public:
    void clear() { _active = false; }
    bool hasActiveFades() const { return _active; }

private:
    bool _active = false;
};

}  // namespace cartoweave
