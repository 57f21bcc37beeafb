#pragma once
// The label worker of a map layer: its link (grid/label_worker_link.h) over
// the tiles' label candidates. A tile's list goes across as a flat copy,
// paths and feature data once per distinct object, texts as the sizes and
// character measures of their layouts, with every feature value written out;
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
// unless said otherwise. It is flat, a dozen buffers whatever the tile holds,
// so that making it allocates nothing once a spent copy comes back from the
// worker to be filled again.
struct LabelMirror {
    static constexpr std::size_t kInts = 9;
    static constexpr std::size_t kDoubles = 7;

    // Where an entry lies in one of the shared buffers; absent with a length
    // of -1.
    struct Span {
        std::int32_t start = 0;
        std::int32_t length = -1;
        bool present() const { return length >= 0; }
    };

    // layerIndex, alongLine, path index (-1: none), feature index into the
    // feature tables, featureIndex, partIndex, tile zoom, column, row.
    std::vector<std::int32_t> ints;
    // anchor x, y, angle, pathDistance, sortKey, text width and height (-1
    // and -1 without a laid-out text).
    std::vector<double> doubles;
    // The texts and icon names, in `characters`.
    std::string characters;
    std::vector<Span> texts;
    // Empty when no instance has an icon.
    std::vector<Span> icons;
    // Centre and width pairs of the text's characters, for curve-safe line
    // labels with a path and a laid-out text; empty when none has them.
    std::vector<float> clusterMeasures;
    std::vector<Span> clusters;
    // One span per distinct path into each of the two buffers.
    std::vector<float> pathPoints;
    std::vector<float> pathDistances;
    std::vector<Span> pathPointSpans;
    std::vector<Span> pathDistanceSpans;
    // One entry per distinct (properties, geometry type, feature id): the
    // values written out in `featureValues`, the type as a GeometryCode.
    std::vector<std::uint8_t> featureValues;
    std::vector<Span> featureProperties;
    std::vector<Span> featureIds;
    std::vector<std::uint8_t> featureTypes;

    enum GeometryCode : std::uint8_t { none, point, lineString, polygon };

    std::size_t size() const { return texts.size(); }
    // Empties every buffer, keeping its storage.
    void clear();
};

// A value written out with nothing shared, and read back with nodes of the
// reader's own; reading throws std::runtime_error on bytes it did not write.
void writeMirrorValue(const Value& value, std::vector<std::uint8_t>& out);
Value readMirrorValue(const std::uint8_t* bytes, std::size_t length);

// The laid-out text of an instance as the label painter's text cache holds
// it, without changing the cache's use order; null when it has none.
using LaidOutTextLookup = std::function<std::shared_ptr<const TextShape>(const SymbolInstance&)>;

// Fills `into` (emptied first, its storage kept) with the copy of `symbols`.
void labelMirrorOf(const SymbolList& symbols, const LaidOutTextLookup& laidOutText, LabelMirror& into);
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
