/*
 * Turns the bytes of one vector tile into an immutable prepared tile. The bytes are inflated if
 * needed and decoded, then each requested layer is rebuilt with its kept properties, feature ids
 * and copied geometry. Filters run last in a layer, over the finished features, because their
 * results are indices into that list. A cost accumulates along the way and is stored with the
 * tile. Decoding errors are not caught here but pass to the caller.
 */
#include "cartoweave/src/pipeline/tile_processor.h"

#include <algorithm>

#include "cartoweave/src/mvt/mvt_decoder.h"
#include "cartoweave/src/pipeline/prepare_gunzip_io.h"

namespace cartoweave {

std::string_view geometryTypeName(PreparedGeomType type) {
    switch (type) {
    case PreparedGeomType::point:
        return "Point";
    case PreparedGeomType::line:
        return "LineString";
    case PreparedGeomType::polygon:
        return "Polygon";
    }
    return "Point";
}

namespace {

// The case numbers follow the order of MvtValue's alternatives, so reordering those means
// renumbering here and in promotedId. Text is copied out of its view so that the Value can outlive
// the decoded tile.
Value toValue(const MvtValue& v) {
    switch (v.index()) {
    case 1:
        return Value::fromString(std::string(std::get<std::string_view>(v)));
    case 2:
        return Value::fromDouble(std::get<double>(v));
    case 3:
        return Value::fromInt(std::get<std::int64_t>(v));
    case 4:
        return Value::fromBool(std::get<bool>(v));
    default:
        return Value();
    }
}

// The id from a promoted property: numbers and texts as they are, booleans
// as 1 and 0, anything else (or a missing property) null.
Value promotedId(const MvtValue* v) {
    if (!v) return Value();
    switch (v->index()) {
    case 1:
        return Value::fromString(std::string(std::get<std::string_view>(*v)));
    case 2:
        return Value::fromDouble(std::get<double>(*v));
    case 3:
        return Value::fromInt(std::get<std::int64_t>(*v));
    case 4:
        return Value::fromInt(std::get<bool>(*v) ? 1 : 0);
    default:
        return Value();
    }
}

// The value of the feature's last valid pair whose key text is `name`.
const MvtValue* propertyValue(const MvtFeature& f, const MvtLayer& layer, const std::vector<bool>& isKey) {
    const MvtValue* found = nullptr;
    // Tags alternate key index and value index. Stopping at i + 1 ignores an unpaired last tag: 0,
    // 3, 1 yields only the pair (0, 3).
    for (std::size_t i = 0; i + 1 < f.tags.size(); i += 2) {
        const std::uint32_t k = f.tags[i], v = f.tags[i + 1];
        // Indices come from the tile data, so pairs pointing outside the key or value table are
        // skipped. The loop runs on after a match, which lets a later pair win.
        if (k < isKey.size() && isKey[k] && v < layer.values.size()) found = &layer.values[v];
    }
    return found;
}

// An unknown type would come out as polygon here; prepareTileSync skips such features before
// calling.
PreparedGeomType preparedType(MvtGeomType type) {
    return type == MvtGeomType::point
               ? PreparedGeomType::point
               : (type == MvtGeomType::lineString ? PreparedGeomType::line : PreparedGeomType::polygon);
}

FilterResults resolveFilters(const std::vector<std::int32_t>& ids, const CompiledFilters& filters,
                             const std::vector<PreparedFeature>& features) {
    FilterResults results;
    // These filters read neither zoom, global state nor geometry: one context
    // per feature serves all of them.
    std::vector<EvalContext> contexts;
    contexts.reserve(features.size());
    for (const PreparedFeature& f : features) {
        // Each context points at its feature's property map, so the feature list must not change
        // while the contexts are in use. A filter sees only the properties that were kept, so the
        // requested keys have to include those it reads.
        contexts.emplace_back(0.0, &f.propertyMap(), geometryTypeName(f.type), f.id);
    }
    for (const std::int32_t id : ids) {
        const CompiledExpression* filter = filters.find(id);
        // A filter that did not compile gets no entry, which readers can tell from nullopt (every
        // feature passes) and from an empty list (none passes).
        if (!filter) continue;
        std::vector<std::int32_t> passing;
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            if (toBoolean((*filter)(contexts[i]))) passing.push_back(static_cast<std::int32_t>(i));
        }
        // Of three features, passing 0 and 2 stores the list 0, 2, while passing all three stores
        // nullopt. The caller leaves out empty layers, for which 0 == 0 would read as all passing.
        if (passing.size() == features.size()) {
            results.insert_or_assign(id, std::nullopt);
        } else {
            passing.shrink_to_fit();
            results.insert_or_assign(id, std::move(passing));
        }
    }
    return results;
}

}  // namespace

PreparedTilePtr prepareTileSync(const PrepareInput& input, const CompiledFilters* filters) {
    // Plain bytes are decoded where they lie, in the buffer shared with the
    // store and the disk cache.
    const std::optional<Bytes> inflated = inflatedIfGzip(input.bytes);
    // The decoded tile holds string views, so the inflated buffer is a local declared before it
    // and is destroyed after it.
    MvtTile tile = decodeMvt(inflated ? ByteView(*inflated) : input.bytes.view());
    auto prepared = std::make_shared<PreparedTile>();
    prepared->key = TileKey(input.zoom, input.column, input.row);
    std::int64_t cost = 128;
    for (const MvtLayer& layer : tile.layers) {
        const auto wantedIt = input.propertyKeys.find(layer.name);
        if (wantedIt == input.propertyKeys.end()) continue;
        const std::optional<std::set<std::string>>& wanted = wantedIt->second;
        const auto promoteIt = input.promoteIds.find(layer.name);

        // Per key index of the layer: whether it is kept, whether it is the
        // promoted property. Values are converted once per layer, so features
        // share their texts.
        std::vector<bool> keep, promoted;
        // Without a key set, keep stays empty and propertyIndices is given null instead of a mask.
        if (wanted) {
            keep.resize(layer.keys.size());
            for (std::size_t k = 0; k < layer.keys.size(); ++k) keep[k] = wanted->count(std::string(layer.keys[k])) > 0;
        }
        if (promoteIt != input.promoteIds.end()) {
            promoted.resize(layer.keys.size());
            for (std::size_t k = 0; k < layer.keys.size(); ++k) promoted[k] = layer.keys[k] == promoteIt->second;
        }
        std::vector<Value> values;
        values.reserve(layer.values.size());
        for (const MvtValue& v : layer.values) values.push_back(toValue(v));

        PreparedSourceLayer out;
        out.extent = layer.extent;
        out.features.reserve(layer.features.size());
        for (const MvtFeature& f : layer.features) {
            // Skipped features take no slot, so filter indices count kept features: if the first
            // of two is unknown, the second has index 0.
            if (f.type == MvtGeomType::unknown) continue;
            PreparedFeature pf;
            pf.type = preparedType(f.type);
            std::vector<ObjectValue::Entry> entries;
            if (!wanted || !wanted->empty()) {
                for (const auto& [k, v] : f.propertyIndices(layer, wanted ? &keep : nullptr)) {
                    entries.emplace_back(std::string(layer.keys[k]), values[v]);
                }
            }
            // Counted before the move below empties the entries; the cost needs it later.
            const std::size_t kept = entries.size();
            pf.properties = ObjectValue::make(std::move(entries));
            for (const auto& ring : f.rings) cost += 4 * static_cast<std::int64_t>(ring.size()) + 16;
            if (promoteIt == input.promoteIds.end()) {
                // An id of 0 is treated as absent and leaves the id null.
                if (f.id != 0) pf.id = Value::fromInt(f.id);
            } else {
                // The lookup reads the raw tags, so a property can supply the id without being
                // among the kept keys. If it is missing the id is null, with no fallback to the
                // feature's own id.
                pf.id = promotedId(propertyValue(f, layer, promoted));
            }
            pf.minX = f.minX;
            pf.minY = f.minY;
            pf.maxX = f.maxX;
            pf.maxY = f.maxY;
            // The decoded tile's storage goes with the tile: the prepared
            // feature keeps its own copy of the coordinates.
            std::vector<std::vector<float>> runs;
            runs.reserve(f.rings.size());
            for (const MvtRing ring : f.rings) runs.emplace_back(ring.begin(), ring.end());
            pf.rings = std::make_shared<const FeatureRings>(std::move(runs));
            out.features.push_back(std::move(pf));
            // A feature with one ring of 10 floats and 3 kept properties adds 4 * 10 + 16 = 56 for
            // the ring and 48 * 3 + 32 = 176 here, 232 in all.
            cost += 48 * static_cast<std::int64_t>(kept) + 32;
        }
        // A layer with no usable feature is left out, so sourceLayer returns null for it.
        if (out.features.empty()) continue;
        if (filters && input.filterIds) {
            if (const auto ids = input.filterIds->find(layer.name); ids != input.filterIds->end()) {
                out.filterResults = resolveFilters(ids->second, *filters, out.features);
            }
        }
        for (const auto& [id, indices] : out.filterResults) {
            cost += (indices ? 4 * static_cast<std::int64_t>(indices->size()) : 0) + 16;
        }
        auto existing = std::find_if(prepared->sourceLayers.begin(), prepared->sourceLayers.end(),
                                     [&](const auto& entry) { return entry.first == layer.name; });
        if (existing != prepared->sourceLayers.end()) {
            // When a layer name repeats, the later usable layer replaces the earlier one but keeps
            // its position, so names stay unique.
            existing->second = std::move(out);
        } else {
            prepared->sourceLayers.emplace_back(layer.name, std::move(out));
        }
    }
    prepared->cost = cost;
    return prepared;
}

}  // namespace cartoweave
