// "within" and "distance": the GeoJSON is read once when the form is compiled
// and the result is kept per feature geometry.
#include "cartoweave/src/style/expr/expression_parser.h"

#include "cartoweave/src/style/expr/expression_nodes.h"
#include "cartoweave/src/style/expr/geo_shapes.h"

#include <unordered_map>

namespace cartoweave {

namespace {

// Results keyed by the serial number of a feature's coordinate list, which is
// never given to another list, with a weak reference that tells when the list
// is gone; entries of released lists are swept as the table grows. A copy of
// the cache (for another thread's copy of the expression) starts empty.
class GeometryResultCache {
public:
    GeometryResultCache() = default;
    GeometryResultCache(const GeometryResultCache&) {}
    GeometryResultCache& operator=(const GeometryResultCache&) = delete;

    const Value* find(const FeatureRings& rings) const {
        const auto it = _entries.find(rings.serial());
        return it == _entries.end() ? nullptr : &it->second.result;
    }

    void store(const std::shared_ptr<const FeatureRings>& rings, Value result) const {
        if (_entries.size() >= _sweepAt) {
            std::erase_if(_entries, [](const auto& e) { return e.second.owner.expired(); });
            _sweepAt = std::max<std::size_t>(kMinSweep, 2 * _entries.size());
        }
        _entries.insert_or_assign(rings->serial(), Entry{rings, std::move(result)});
    }

private:
    static constexpr std::size_t kMinSweep = 64;
    struct Entry {
        std::weak_ptr<const FeatureRings> owner;
        Value result;
    };
    mutable std::unordered_map<std::uint64_t, Entry> _entries;
    mutable std::size_t _sweepAt = kMinSweep;
};

class GeometryNode final : public NodeImpl<GeometryNode> {
public:
    GeometryNode(bool within, std::shared_ptr<const GeoShapes> shapes) : _within(within), _shapes(std::move(shapes)) {
        _holdsCache = true;
    }

    Value eval(const EvalContext& ctx) const override {
        const FeatureEvalContext* feature = ctx.asFeature();
        if (!feature || !feature->geometry || !feature->geometry->rings) return none();
        const FeatureGeometry& geometry = *feature->geometry;
        if (const Value* cached = _cache.find(*geometry.rings)) return *cached;
        Value result;
        if (_within) {
            result = Value::fromBool(featureWithin(geometry, *_shapes));
        } else if (const auto d = featureDistance(geometry, *_shapes)) {
            result = Value::fromDouble(*d);
        }
        _cache.store(geometry.rings, result);
        return result;
    }

private:
    Value none() const { return _within ? Value::fromBool(false) : Value(); }

    bool _within;
    std::shared_ptr<const GeoShapes> _shapes;
    GeometryResultCache _cache;
};

}  // namespace

ExpressionNodePtr ExpressionParser::parseGeometryOp(const Json& form) {
    const std::string& name = form[0].get_ref<const std::string&>();
    const bool within = name == "within";
    if (form.size() != 2) return unsupported(name + " needs exactly one GeoJSON argument");
    auto shapes = GeoShapes::parse(form[1]);
    if (!shapes || (within && shapes->polygons.empty()))
        return unsupported(name + " needs GeoJSON geometry" + (within ? " with polygons" : ""));
    _readsFeature = true;
    _usesGeometry = true;
    return makeNode<GeometryNode>(within, std::make_shared<const GeoShapes>(std::move(*shapes)));
}

}  // namespace cartoweave
