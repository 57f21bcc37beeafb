/*
 * Keeps label decisions between frames and tells which frames run a full placement; beginFrame
 * advances the counter that sitting stamps on entries.
 */
#include "cartoweave/src/render/placement_memory.h"

#include <iterator>

namespace cartoweave {

SittingPlacement& PlacementMemory::sitting(std::uint32_t labelId) {
    SittingPlacement& entry = _entries[labelId];
    entry.lastFrame = _frame;
    return entry;
}

const SittingPlacement* PlacementMemory::lookup(std::uint32_t labelId) const {
    const auto it = _entries.find(labelId);
    return it == _entries.end() ? nullptr : &it->second;
}

void PlacementMemory::beginFrame(bool fullPlacement) {
    ++_frame;
    if (!fullPlacement) return;
    // Entries go only at a full placement: one stamped at frame 10 stays through frame 100 and
    // goes at 101.
    for (auto it = _entries.begin(); it != _entries.end();)
        it = _frame - it->second.lastFrame > kMaxAge ? _entries.erase(it) : std::next(it);
}

bool PlacementThrottle::shouldPlace(std::uint64_t key, Clock::duration interval, Clock::time_point now,
                                    ViewportSize size) {
    const bool changed = _lastKey != key;
    bool due = !_lastTime || interval < std::chrono::microseconds(1) || size != _lastSize ||
               (changed && now >= *_lastTime + interval);
    // The clock went back.
    if (!due) due = now < *_lastTime;
    // A changed key inside the interval is only noted; _lastKey keeps the old one, so later calls
    // still see the change.
    _deferred = changed && !due;
    if (due) {
        _lastTime = now;
        _lastKey = key;
        _lastSize = size;
    }
    return due;
}

}  // namespace cartoweave
