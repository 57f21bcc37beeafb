// The label worker over real label candidates: the flat copy of a tile's
// list (shared paths and features, deep-copied values, text measures), the
// instances the worker rebuilds from it under its own theme, which themes
// may have a worker, and a whole round trip through the worker thread.
#include "cartoweave/src/render/label_worker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cartoweave/src/qt/qt_event_loop.h"
#include "tests/cartoweave/support/wait.h"

namespace cartoweave {
namespace {

// The order matters to the tests: the fill layer is index 0 and the symbol layer index 1, and both
// roadList and the rebuild test reach the label layer as layers()[1].
std::shared_ptr<const Theme> labelTheme() {
    auto fill = std::make_shared<FillThemeLayer>();
    fill->id = "land";
    auto names = std::make_shared<SymbolThemeLayer>();
    names->id = "names";
    return std::make_shared<const Theme>("t", std::vector<std::shared_ptr<const ThemeLayer>>{fill, names});
}

// Gives the road labels a text style on the owner's side, so that the rebuild test can show it
// does not cross: a rebuilt instance has no textStyle.
std::shared_ptr<TextStyleMemo> memoFor(const std::string& text) {
    return std::make_shared<TextStyleMemo>(0xFF000000U, 0U, 0, 0, std::vector<std::string>{"Sans"}, 0.0, 10.0, "center",
                                           1.2, text, true, 10.0);
}

// Two labels along one road of one feature, a point label of another
// feature, and one of a layer the theme does not label.
std::shared_ptr<SymbolList> roadList(const std::shared_ptr<const Theme>& theme) {
    // Both road labels hold this one object. The tests count on that sharing: one path span in the
    // copy, and one path object again after the rebuild.
    auto road = std::make_shared<const SymbolPath>(std::vector<float>{0, 0, 100, 0}, std::vector<float>{0, 100});
    const Value props = ObjectValue::make({{"name", Value::fromString("Calle Mayor")}});
    // The cast is unchecked, so the theme passed in must have a symbol layer at index 1, as
    // labelTheme does.
    auto names = std::static_pointer_cast<const SymbolThemeLayer>(theme->layers()[1]);
    auto list = std::make_shared<SymbolList>();
    for (int i = 0; i < 2; ++i) {
        SymbolInstance s;
        s.layer = names;
        s.layerIndex = 1;
        // The labels sit at x = 25 and x = 75. The road starts at the origin and runs along the x
        // axis, so pathDistance has the same two values.
        s.anchor = {25.0 + 50 * i, 0};
        s.alongLine = true;
        s.path = road;
        s.pathDistance = 25.0 + 50 * i;
        s.text = "Calle Mayor";
        s.properties = props;
        s.geometryType = "LineString";
        s.featureId = Value::fromInt(7);
        s.tileKey = TileKey(14, 8000, 5000);
        s.featureIndex = 3;
        s.partIndex = i;
        s.textStyle = memoFor(s.text);
        list->push_back(s);
    }
    SymbolInstance town;
    town.layer = names;
    town.layerIndex = 1;
    town.anchor = {200, 120};
    town.text = "Toledo";
    town.icon = "dot";
    town.sortKey = 2;
    town.properties = ObjectValue::make({{"name", Value::fromString("Toledo")}});
    town.geometryType = "Point";
    // A string "7" against the road's integer 7: the two ids look alike in print but differ in
    // type, and the copy has to keep them apart.
    town.featureId = Value::fromString("7");
    town.tileKey = TileKey(14, 8000, 5000);
    list->push_back(town);
    // `layer` still points at the symbol layer and only the index changes, so the empty slot
    // expected after the rebuild has to come from the index.
    SymbolInstance other = town;
    other.layerIndex = 0;  // the fill layer: no label layer
    list->push_back(other);
    return list;
}

// Every text is 80 × 20 with two characters; "Toledo" was never laid out.
std::shared_ptr<const TextShape> laidOut(const SymbolInstance& s) {
    // Null stands for a text without a layout. The copy must carry that as "no measures" and the
    // rebuilt slot must then have no `measured`.
    if (s.text == "Toledo") return nullptr;
    return std::make_shared<const MeasuredText>(
        TextSize{80, 20}, std::vector<TextCluster>{{"C", 10, 20, std::nullopt}, {"a", 30, 20, std::nullopt}});
}

TEST(LabelMirror, CopiesPathsAndFeaturesOnceWithValuesOfTheirOwn) {
    const auto theme = labelTheme();
    const auto list = roadList(theme);
    const LabelMirror mirror = labelMirrorOf(*list, laidOut);
    ASSERT_EQ(mirror.size(), 4U);
    // Numbers lie in flat arrays with a fixed stride: field k of instance i is at i * kInts + k,
    // and likewise with kDoubles. The checks below address fields this way.
    EXPECT_EQ(mirror.ints.size(), 4 * LabelMirror::kInts);
    EXPECT_EQ(mirror.doubles.size(), 4 * LabelMirror::kDoubles);
    EXPECT_EQ(mirror.pathPointSpans.size(), 1U);
    EXPECT_EQ(mirror.pathPoints, (std::vector<float>{0, 0, 100, 0}));
    // The road's feature once; the town and the unlabelled copy of it share
    // one properties map, type and id.
    EXPECT_EQ(mirror.featureTypes, (std::vector<std::uint8_t>{LabelMirror::lineString, LabelMirror::point}));
    EXPECT_EQ(mirror.ints[2], 0);                            // the road's path
    EXPECT_EQ(mirror.ints[2 * LabelMirror::kInts + 2], -1);  // the town has none
    // Field 3 is the feature's index. Instance 3 is the unlabelled copy, and it points at feature
    // 1, the entry it shares with the town.
    EXPECT_EQ(mirror.ints[3 * LabelMirror::kInts + 3], 1);
    // Written out: read back, the values have nodes of their own.
    const LabelMirror::Span road = mirror.featureProperties[0];
    // A span is a start and a length within the shared byte array. The length must be exact,
    // because the reader throws on missing or surplus bytes.
    const Value props =
        readMirrorValue(mirror.featureValues.data() + road.start, static_cast<std::size_t>(road.length));
    EXPECT_FALSE(props.sameNode((*list)[0].properties));
    EXPECT_EQ(props.asObject().find("name")->asString(), "Calle Mayor");
    const LabelMirror::Span town = mirror.featureIds[1];
    EXPECT_TRUE(
        readMirrorValue(mirror.featureValues.data() + town.start, static_cast<std::size_t>(town.length)).isString());
    // Measures of laid-out texts; -1 where none was found.
    EXPECT_EQ(mirror.doubles[5], 80);
    // Field 5 is the text's width. Record 2 is the town, for which laidOut returned null, while
    // the road labels have 80 there.
    EXPECT_EQ(mirror.doubles[2 * LabelMirror::kDoubles + 5], -1);
    ASSERT_EQ(mirror.clusters.size(), 4U);
    ASSERT_TRUE(mirror.clusters[0].present());
    // Two clusters with two floats each make 4. The cluster texts are not among these measures.
    EXPECT_EQ(mirror.clusters[0].length, 4);
    EXPECT_EQ(std::vector<float>(mirror.clusterMeasures.begin(), mirror.clusterMeasures.begin() + 4),
              (std::vector<float>{10, 20, 30, 20}));
    EXPECT_FALSE(mirror.clusters[2].present());
    ASSERT_EQ(mirror.icons.size(), 4U);
    // The span's start is an offset into one string of characters for the whole copy, so an icon
    // name is found by position and not by instance.
    EXPECT_EQ(mirror.characters.substr(static_cast<std::size_t>(mirror.icons[2].start), 3), "dot");
    EXPECT_FALSE(mirror.icons[0].present());
}

TEST(LabelMirror, RefillingASpentCopyGivesTheSameCopy) {
    const auto theme = labelTheme();
    const auto list = roadList(theme);
    LabelMirror spent = labelMirrorOf(*list, laidOut);
    // The town has no path and no layout, and the next line takes its icon too. Refilling
    // therefore has to empty tables that the road list had filled; a leftover entry would show up
    // in the checks below.
    SymbolList plain(1, (*list)[2]);
    plain[0].icon.reset();
    labelMirrorOf(plain, laidOut, spent);
    const LabelMirror fresh = labelMirrorOf(plain, laidOut);
    EXPECT_EQ(spent.size(), 1U);
    EXPECT_EQ(spent.ints, fresh.ints);
    EXPECT_EQ(spent.characters, fresh.characters);
    EXPECT_EQ(spent.featureValues, fresh.featureValues);
    EXPECT_TRUE(spent.icons.empty());
    EXPECT_TRUE(spent.clusters.empty());
    EXPECT_TRUE(spent.pathPoints.empty());
}

TEST(LabelMirror, ValuesReadBackAsWrittenAndForeignBytesAreRefused) {
    const Value values[] = {
        Value::null(),
        Value::fromBool(true),
        Value::fromInt(-7),
        Value::fromDouble(2.5),
        Value::fromString("Calle de Alcalá"),
        Value::fromColor(Color{0.1, 0.2, 0.3, 1}),
        Value::fromArray({Value::fromInt(1), Value::fromString("a")}),
        ObjectValue::make({{"name", Value::fromString("Sol")}, {"tags", Value::fromArray({Value::fromBool(false)})}}),
        Value::error(),
    };
    for (const Value& value : values) {
        std::vector<std::uint8_t> bytes;
        writeMirrorValue(value, bytes);
        const Value back = readMirrorValue(bytes.data(), bytes.size());
        EXPECT_EQ(valueJson(back), valueJson(value));
        // Checked on its own because equal JSON text need not reveal an integer that came back as
        // a double.
        EXPECT_EQ(back.isInteger(), value.isInteger());
        // Strings, colors, arrays and objects must come back in new nodes; null, booleans, numbers
        // and errors are exempt from this check.
        EXPECT_TRUE(value.isNull() || value.isBool() || value.isNumber() || value.isError() || !back.sameNode(value));
        // Cut short, run on.
        EXPECT_THROW(readMirrorValue(bytes.data(), bytes.size() - 1), std::runtime_error);
        // The value before the extra byte is complete, yet reading must fail: the reader has to
        // use up exactly the size it is given.
        bytes.push_back(0);
        EXPECT_THROW(readMirrorValue(bytes.data(), bytes.size()), std::runtime_error);
    }
    const std::vector<std::uint8_t> unknown{42};
    EXPECT_THROW(readMirrorValue(unknown.data(), unknown.size()), std::runtime_error);
    // A count far beyond the bytes never reserves for it.
    const std::vector<std::uint8_t> huge{6, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_THROW(readMirrorValue(huge.data(), huge.size()), std::runtime_error);
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {6, 1, 0, 0, 0});
    deep.push_back(0);
    EXPECT_THROW(readMirrorValue(deep.data(), deep.size()), std::runtime_error);
}

TEST(LabelMirror, TheWorkerRebuildsTheInstancesUnderItsOwnTheme) {
    const auto theme = labelTheme();
    const auto list = roadList(theme);
    // The worker gets a theme of its own, and the rebuilt instances must point at this copy's
    // layers, not at those of the owner's theme.
    const auto own = theme->copyForThread();
    const auto slots = adoptLabelMirror(labelMirrorOf(*list, laidOut), *own);
    ASSERT_EQ(slots.size(), 4U);
    EXPECT_FALSE(slots[3]);  // its layer is not a label layer: the slot stays empty
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(slots[i]) << i;
        const SymbolInstance& s = slots[i]->instance;
        const SymbolInstance& original = (*list)[i];
        EXPECT_EQ(s.layer, own->layers()[1]);
        EXPECT_EQ(s.anchor.x, original.anchor.x);
        EXPECT_EQ(s.text, original.text);
        EXPECT_EQ(s.icon, original.icon);
        EXPECT_EQ(s.geometryType, original.geometryType);
        EXPECT_EQ(s.partIndex, original.partIndex);
        EXPECT_EQ(s.tileKey, original.tileKey);
        // The key is computed from the instance's fields, so equal keys show that the fields it
        // depends on survived the crossing.
        EXPECT_EQ(s.continuityKey(), original.continuityKey());
        EXPECT_FALSE(s.textStyle);
        EXPECT_FALSE(s.geometry);
    }
    // One path object for both road labels.
    EXPECT_EQ(slots[0]->instance.path, slots[1]->instance.path);
    ASSERT_TRUE(slots[0]->measured);
    EXPECT_EQ(slots[0]->measured->size().width, 80);
    EXPECT_EQ(slots[0]->measured->clusters().size(), 2U);
    // Only the clusters' measures cross, so a rebuilt cluster has its numbers but an empty text.
    EXPECT_TRUE(slots[0]->measured->clusters()[0].text.empty());
    EXPECT_FALSE(slots[2]->measured);
}

TEST(LabelWorker, ThemesThatNeedTheInterfaceThreadHaveNoWorker) {
    auto theme = labelTheme();
    EXPECT_TRUE(LabelWorker::allowedFor(*theme));
    for (bool state : {true, false}) {
        auto names = std::make_shared<SymbolThemeLayer>();
        // Each round sets exactly one of the two flags: feature state when `state` is true,
        // geometry when it is false. Either one alone must rule out a worker.
        names->readsFeatureState = state;
        names->usesGeometry = !state;
        const Theme reading("t", {names});
        EXPECT_FALSE(LabelWorker::allowedFor(reading));
    }
}

TEST(LabelWorker, MirrorsTilesOnceTheWorkerRunsAndIsInstalled) {
    struct Held {
        std::mutex mutex;
        std::map<std::int64_t, std::size_t> filled;  // mirror id → instances rebuilt
        std::int64_t generation = 0;
    };
    // Shared with the hook, which fills it as the worker handles messages while the test reads it,
    // hence the mutex. The hook's own reference keeps it alive for as long as the hook exists.
    auto held = std::make_shared<Held>();
    LabelWorker::Link::Hooks hooks;
    hooks.handled = [held](const LabelWorker::Link::State& state) {
        std::lock_guard lock(held->mutex);
        held->generation = state.generation();
        // Each call replaces the whole picture, so a mirror the worker has dropped does not linger
        // here.
        held->filled.clear();
        for (const auto& [id, slots] : state.mirrors()) {
            held->filled[id] = static_cast<std::size_t>(
                std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); }));
        }
    };
    LabelWorker worker(qtEventLoop(), laidOut, hooks);
    const auto theme = labelTheme();
    const auto list = std::shared_ptr<const SymbolList>(roadList(theme));
    EXPECT_FALSE(worker.mirror(list));  // not installed, not running yet
    worker.install(*theme);
    // Installing is not enough by itself: the loop has to be pumped until the worker is running as
    // well, and before that mirror() gives no id.
    ASSERT_TRUE(testing::pumpUntil([&] { return worker.mayMirror(); }));
    // An empty list gets no id even now that mirroring is allowed.
    EXPECT_FALSE(worker.mirror(std::make_shared<const SymbolList>()));
    const std::optional<std::int64_t> id = worker.mirror(list);
    ASSERT_TRUE(id);
    EXPECT_EQ(worker.mirror(list), id);
    // mirror() hands out the id before the worker has necessarily rebuilt the list, so the test
    // waits for the id to appear. The lock is taken anew for each try, which leaves the hook room
    // to write in between.
    ASSERT_TRUE(testing::pumpUntil([&] {
        std::lock_guard lock(held->mutex);
        return held->filled.contains(*id);
    }));
    {
        std::lock_guard lock(held->mutex);
        // Three of the four instances are rebuilt; the fourth has the fill layer's index and
        // leaves its slot empty.
        EXPECT_EQ(held->filled.at(*id), 3U);
        EXPECT_EQ(held->generation, 1);
    }
    worker.dispose();
    // After disposal even a list that already had an id gets none.
    EXPECT_FALSE(worker.mirror(list));
}

}  // namespace
}  // namespace cartoweave
