// Deterministic run of the expression fuzz entry: seed expressions of every
// operator family, then a fixed number of mutations of them (byte flips,
// cuts, splices and inserted tokens) from a fixed random seed.
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/expression_parser.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Defined in expression_fuzz_target.cpp. C linkage and the exact signature must match there, or
// the link fails; the test then plays the part of the fuzzing engine.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::vector<std::string> kSeeds = {
    R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, 1, 14, 4])",
    R"(["interpolate-hcl", ["cubic-bezier", 0.4, 0, 1, 1], ["get", "n"], 0, "red", 10, "#00f8"])",
    R"(["step", ["zoom"], "a", 5, "b", 10, ["literal", [1, 2]]])",
    R"(["match", ["get", "class"], ["park", "wood"], "#0f0", 1, "x", null])",
    R"(["case", ["has", "name"], ["concat", ["upcase", ["get", "name"]], " ", ["to-string", ["id"]]], "none"])",
    R"(["let", "a", ["slice", ["get", "name"], -3], ["index-of", "a", ["var", "a"], -1]])",
    R"(["all", ["==", "$type", "Polygon"], ["in", "class", "park", 1, null], ["!has", "x"], ["<", "n", 5]])",
    R"(["any", ["==", ["get", "class"], "park"], ["in", ["get", "n"], ["literal", [2.5, 3]]]])",
    R"(["number-format", ["get", "n"], {"locale": "es", "min-fraction-digits": 2, "unit": "kilometer-per-hour"}])",
    R"(["within", {"type": "Polygon", "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, -10]]]}])",
    R"(["distance", {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], []]}])",
    R"({"property": "n", "stops": [[{"zoom": 0, "value": 0}, 0], [{"zoom": 10, "value": 10}, 100]]})",
    R"({"property": "class", "type": "categorical", "stops": [["park", "green"]], "default": "grey"})",
    R"(["typeof", ["array", "number", 2, ["literal", [[1], [2, 3]]]]])",
    R"(["to-rgba", ["rgba", ["%", 300, 256], 0, ["*", 2, ["get", "n"]], 0.5]])",
    R"(["split", ["join", ["literal", ["a", "b"]], ""], ""])",
    R"(["semiliteral", [1, ["global-state", "mode"], ["feature-state", "hover"], ["heatmap-density"]]])",
    R"(["format", "a", {"text-color": "blue"}, ["image", "b"], ["number", "7", 7]])",
    R"(["coalesce", ["to-color", "nope"], ["to-number", "x", "12"], ["length", "\ud83d\ude00"]])",
};

// Whole tokens reach states that single byte changes rarely find: unbalanced brackets, a huge
// number, negative zero, and NaN both as a bare word, which is not JSON, and as a text.
const std::vector<std::string> kTokens = {"[",         "]",           "{",       "}",     ",",      "\"zoom\"",
                                          "\"get\"",   "\"literal\"", "null",    "1e308", "-0",     "\"\"",
                                          "\"match\"", "\"let\"",     "\"var\"", "[[[[",  "]]]]",   "\"stops\"",
                                          ":",         "\"$type\"",   "\"in\"",  "NaN",   "\"NaN\""};

// Works on its own copy of the seed, but takes the generator by reference so that its sequence
// moves on between calls. Applies one to four edits, each to the outcome of the one before, so the
// text may become empty on the way.
std::string mutate(std::string s, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < steps; ++k) {
        // The position may equal the length, which lets insertions append; the cases that touch an
        // existing byte therefore check the bound themselves.
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
        case 0:
            // Flips one of the low seven bits, so an ASCII byte stays ASCII.
            if (!s.empty() && at < s.size()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 7)));
            break;
        case 1:
            s = s.substr(0, at);
            break;
        case 2:
            s.insert(at, kTokens[rng() % kTokens.size()]);
            break;
        case 3: {
            const std::string& other = kSeeds[rng() % kSeeds.size()];
            const std::size_t from = rng() % other.size();
            // The length runs from zero to the whole rest of the other seed, hence the + 1.
            s.insert(at, other.substr(from, rng() % (other.size() - from + 1)));
            break;
        }
        default:
            // Removes one to eight bytes; erase stops at the end of the text by itself.
            if (at < s.size()) s.erase(at, 1 + rng() % 8);
            break;
        }
    }
    return s;
}

using cartoweave::Json;

// Every node of a JSON tree, for picking one at random.
void collectNodes(Json& node, std::vector<Json*>& out) {
    // The node itself goes in first, so the list is never empty and a remainder by its size is
    // valid. The pointers lead into the tree and hold only until it is changed.
    out.push_back(&node);
    if (node.is_structured())
        for (auto& child : node) collectNodes(child, out);
}

// Operator names come from the parser itself, so an operator added there is drawn here without a
// change.
Json randomLeaf(std::mt19937& rng) {
    const auto& names = cartoweave::ExpressionParser::operatorNames();
    switch (rng() % 8) {
    case 0:
        return std::string(names[rng() % names.size()]);
    case 1:
        // An operator with no arguments at all, to exercise the argument count checks.
        return Json::array({std::string(names[rng() % names.size()])});
    case 2:
        return static_cast<int>(rng() % 21) - 10;
    case 3:
        return std::vector<double>{1e308, -0.0, 0.5, 255.0, 4294967296.0}[rng() % 5];
    case 4:
        return nullptr;
    case 5:
        return rng() % 2 == 0;
    case 6:
        return Json::object({{"type", "identity"}, {"property", "n"}});
    default:
        // Two characters that take six UTF-8 bytes and three UTF-16 units, so mixing up the ways
        // of counting shows. The bytes must be valid UTF-8, or dump would throw.
        return std::string("\xC3\xA9\xF0\x9F\x98\x80");
    }
}

// Replaces a random node of a seed by a leaf or by a subtree of another seed.
std::string mutateTree(const std::vector<Json>& seeds, std::mt19937& rng) {
    // A copy, so the shared seeds stay as parsed. Because the result is printed from a tree, it is
    // well-formed JSON and gets past the decoder, unlike many results of mutate.
    Json tree = seeds[rng() % seeds.size()];
    const int steps = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < steps; ++k) {
        std::vector<Json*> nodes;
        // Collected anew in each step, because replacing a node destroys its children and would
        // leave old pointers dangling.
        collectNodes(tree, nodes);
        Json& target = *nodes[rng() % nodes.size()];
        if (rng() % 2 == 0) {
            target = randomLeaf(rng);
        } else {
            // A separate copy keeps the source apart from the tree being changed, even when both
            // come from the same seed.
            Json donor = seeds[rng() % seeds.size()];
            std::vector<Json*> donorNodes;
            collectNodes(donor, donorNodes);
            target = *donorNodes[rng() % donorNodes.size()];
        }
    }
    return tree.dump();
}

void run(const std::string& input) {
    // The return value carries no verdict; a failure shows as a crash or an escaping exception.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(StyleExpressionFuzz, SeedsAndMutationsNeverCrash) {
    for (const auto& seed : kSeeds) run(seed);
    // The standard fixes the output of mt19937 for a given seed, and remainders are used in place
    // of library distributions, whose results may differ between implementations.
    std::mt19937 rng(20240611);
    // Takes the seeds in turn, so each of the 19 is mutated more than 1500 times.
    for (int i = 0; i < 30000; ++i) run(mutate(kSeeds[static_cast<std::size_t>(i) % kSeeds.size()], rng));
    std::vector<Json> trees;
    for (const auto& seed : kSeeds) trees.push_back(Json::parse(seed));
    for (int i = 0; i < 30000; ++i) run(mutateTree(trees, rng));
    // Deep input is refused, not recursed into.
    run(std::string(200000, '[') + std::string(200000, ']'));
    // Here the depth hides under a member of an object shaped like a legacy function, a different
    // way in than a bare array.
    run(R"({"property": "x", "a": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
}

}  // namespace
