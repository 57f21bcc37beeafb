#pragma once
// The pending render work of the display tiles in two phases, raster (draw
// the tile image) and symbols (lay out labels), at most one job per tile and
// phase. Re-queuing a tile replaces its job; every job the queue replaces,
// removes or clears goes to the drop callback (a popped job does not).
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cartoweave {

enum class RenderPhase { raster, symbols };

template <typename T, typename J>
struct PoppedRenderJob {
    J job;
    T tile;
    RenderPhase phase;
};

template <typename T, typename J, typename Hash = std::hash<T>>
class RenderJobQueue {
public:
    using JobDropCallback = std::function<void(J&)>;

    explicit RenderJobQueue(JobDropCallback onDrop) : _onDrop(std::move(onDrop)) {}

    void enqueueRaster(const T& tile, std::int64_t priority, J job, bool resumed = false) {
        drop(_raster, tile);
        drop(_symbols, tile);
        _raster.add(tile, Entry{tile, std::move(job), priority, resumed});
    }

    void enqueueSymbols(const T& tile, std::int64_t priority, J job, bool resumed = false) {
        drop(_symbols, tile);
        _symbols.add(tile, Entry{tile, std::move(job), priority, resumed});
    }

    const J* pendingRaster(const T& tile) const { return _raster.find(tile); }
    const J* pendingSymbols(const T& tile) const { return _symbols.find(tile); }
    bool isEmpty() const { return _raster.entries.empty() && _symbols.entries.empty(); }
    std::size_t size() const { return _raster.entries.size() + _symbols.entries.size(); }

    void remove(const T& tile) {
        drop(_raster, tile);
        drop(_symbols, tile);
    }

    // Empties both phases first, then drops every former job: raster jobs,
    // then symbols jobs, each in the order they were queued.
    void clear() {
        std::vector<J> dropped;
        for (auto& e : _raster.entries) dropped.push_back(std::move(e.job));
        for (auto& e : _symbols.entries) dropped.push_back(std::move(e.job));
        _raster.clear();
        _symbols.clear();
        if (_onDrop) {
            for (J& job : dropped) _onDrop(job);
        }
    }

    // The most urgent job, removed without the drop callback. Without
    // preferSymbols every raster job goes first; with it the best symbols job
    // goes first unless the best raster job is strictly more urgent.
    std::optional<PoppedRenderJob<T, J>> pop(bool preferSymbols) {
        auto r = best(_raster);
        auto s = best(_symbols);
        bool takeSymbols;
        if (!preferSymbols) {
            takeSymbols = !r;
        } else {
            takeSymbols = s && (!r || (*r)->priority >= (*s)->priority);
        }
        if (takeSymbols && s) return take(_symbols, *s, RenderPhase::symbols);
        if (r) return take(_raster, *r, RenderPhase::raster);
        return std::nullopt;
    }

private:
    struct Entry {
        T tile;
        J job;
        std::int64_t priority;
        bool resumed;
    };
    struct Phase {
        std::list<Entry> entries;  // insertion order
        std::unordered_map<T, typename std::list<Entry>::iterator, Hash> index;

        void add(const T& tile, Entry entry) {
            entries.push_back(std::move(entry));
            index.emplace(tile, std::prev(entries.end()));
        }
        const J* find(const T& tile) const {
            auto it = index.find(tile);
            return it == index.end() ? nullptr : &it->second->job;
        }
        void clear() {
            entries.clear();
            index.clear();
        }
    };
    using Iter = typename std::list<Entry>::iterator;

    void drop(Phase& phase, const T& tile) {
        auto it = phase.index.find(tile);
        if (it == phase.index.end()) return;
        J job = std::move(it->second->job);
        phase.entries.erase(it->second);
        phase.index.erase(it);
        if (_onDrop) _onDrop(job);
    }

    // Lowest priority; on a tie a resumed job before a fresh one; otherwise
    // the earlier queued.
    static std::optional<Iter> best(Phase& phase) {
        std::optional<Iter> found;
        for (auto it = phase.entries.begin(); it != phase.entries.end(); ++it) {
            if (!found || it->priority < (*found)->priority ||
                (it->priority == (*found)->priority && it->resumed && !(*found)->resumed)) {
                found = it;
            }
        }
        return found;
    }

    static PoppedRenderJob<T, J> take(Phase& phase, Iter it, RenderPhase which) {
        PoppedRenderJob<T, J> out{std::move(it->job), it->tile, which};
        phase.index.erase(it->tile);
        phase.entries.erase(it);
        return out;
    }

    Phase _raster;
    Phase _symbols;
    JobDropCallback _onDrop;
};

}  // namespace cartoweave
