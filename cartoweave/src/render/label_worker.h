#pragma once
// The label worker of a map layer: its link (grid/label_worker_link.h) over
// the tiles' label candidates. A tile's list goes across as a flat copy,
// paths and feature data once per distinct object, texts as the sizes and
// character measures of their layouts, with every feature value copied deep;
// the worker rebuilds the instances under its own copy of the theme. Only
// the client's side runs on the interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartoweave/src/grid/label_worker_link.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/symbol_instance.h"

namespace cartoweave {

// The copy of one instance list; n instances, every list indexed by instance
// unless said otherwise.
struct LabelMirror {
    static constexpr std::size_t kInts = 9;
    static constexpr std::size_t kDoubles = 7;

    // layerIndex, alongLine, path index (-1: none), feature index into the
    // feature tables, featureIndex, partIndex, tile zoom, column, row.
    std::vector<std::int32_t> ints;
    // anchor x, y, angle, pathDistance, sortKey, text width and height (-1
    // and -1 without a laid-out text).
    std::vector<double> doubles;
    std::vector<std::string> texts;
    // Absent when no instance has an icon.
    std::optional<std::vector<std::optional<std::string>>> icons;
    // Centre and width pairs of the text's characters, for curve-safe line
    // labels with a path and a laid-out text; absent when none has them.
    std::optional<std::vector<std::optional<std::vector<float>>>> clusters;
    // One entry per distinct path.
    std::vector<std::vector<float>> pathPoints;
    std::vector<std::vector<float>> pathDistances;
    // One entry per distinct (properties, geometry type, feature id).
    std::vector<Value> featureProperties;
    std::vector<std::string> featureTypes;
    std::vector<Value> featureIds;

    std::size_t size() const { return texts.size(); }
};

// The same value with nodes of its own, for another thread.
Value deepCopyValue(const Value& value);

// The laid-out text of an instance as the label painter's text cache holds
// it, without changing the cache's use order; null when it has none.
using LaidOutTextLookup = std::function<std::shared_ptr<const TextShape>(const SymbolInstance&)>;

LabelMirror labelMirrorOf(const SymbolList& symbols, const LaidOutTextLookup& laidOutText);

// An instance rebuilt on the worker, with the measures of its text when the
// copy carried them.
struct AdoptedSymbol {
    SymbolInstance instance;
    std::shared_ptr<const MeasuredText> measured;
};

// The instances of a copy under the worker's theme: an empty slot where the
// layer index names no label layer of it.
std::vector<std::optional<AdoptedSymbol>> adoptLabelMirror(const LabelMirror& mirror, const Theme& theme);

class LabelWorker {
public:
    using Link = LabelWorkerClient<Theme, LabelMirror, AdoptedSymbol>;

    // Starts the worker, whose messages are answered on `loop`.
    explicit LabelWorker(std::shared_ptr<EventLoop> loop, LaidOutTextLookup laidOutText = {}, Link::Hooks hooks = {});

    // Whether a theme may have a worker: none reads feature states or tests
    // geometry in a label layer, both known on the interface thread only.
    static bool allowedFor(const Theme& theme);

    // The worker takes a copy of the theme of its own.
    void install(const Theme& theme);
    // Sends a tile's list once the worker runs, is installed and neither
    // failed nor disposed, and the list is not empty; the id it holds it
    // under, or nothing.
    std::optional<std::int64_t> mirror(const std::shared_ptr<const SymbolList>& symbols);
    void dispose() { _link.dispose(); }

    bool mayMirror() const { return _link.ready() && _link.installed() && !_link.failed() && !_link.disposed(); }
    const Link& link() const { return _link; }

private:
    LaidOutTextLookup _laidOutText;
    Link _link;
};

}  // namespace cartoweave
