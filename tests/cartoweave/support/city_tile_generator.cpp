/*
 * Builds a synthetic vector tile from one seed: constant word lists supply the texts, and a small
 * pseudo-random generator picks words, sizes and positions. cityTileLayers() runs one function per
 * layer in a set order, and cityTile() encodes the result. The layer functions share a single
 * Random by reference, and those that number their features also share a running id, so adding,
 * removing or moving a draw or a layer changes what is generated after it. Names go through
 * addNames(), which decides how often one text is repeated under several keys.
 */
#include "tests/cartoweave/support/city_tile_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace cartoweave::testing {

namespace {

// A 32-bit xorshift generator whose whole state is one word, so two objects made from the same
// seed yield the same sequence. Pass it by reference: a copy would replay the draws that the
// original goes on to make.
class Random {
public:
    // The multiplier is odd, so different seeds give different states modulo 2^32. The added
    // constant moves seed 0 away from state 0, which the shifts in below() could never leave.
    explicit Random(std::uint32_t seed) : _state(seed * 2654435761u + 0x9E3779B9u) {}

    // Steps the state, then reduces it to 0..bound-1. The bound must not be 0, since the remainder
    // would be undefined. The other draws end up here, so each of them costs exactly one step.
    std::uint32_t below(std::uint32_t bound) {
        _state ^= _state << 13;
        _state ^= _state >> 17;
        _state ^= _state << 5;
        return _state % bound;
    }
    // Both ends are included: between(-2, 2) draws below(5), which is 0 to 4, and adds -2. hi must
    // not be less than lo; hi = lo - 1 would already make the bound 0.
    std::int32_t between(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(hi - lo + 1)));
    }
    // below(100) gives 0 to 99, so 0 percent is never true and 100 percent always is. A draw is
    // used up even in those cases.
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        // Entries are weighted by how often they are listed. The result refers into the array, so
        // it must not outlive it.
        return items[below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint32_t _state;
};

using Properties = std::vector<std::pair<std::string, MvtValue>>;

// In this and the following lists the declared size must match the number of entries. With fewer
// entries the rest would be null pointers, which pick() could return and std::string must not be
// built from.
const std::array<const char*, 12> kStreetKinds = {"Rue",    "Avenue", "Boulevard", "Quai",  "Place",   "Allée",
                                                  "Straße", "Gasse",  "Impasse",   "Cours", "Passage", "Via"};
const std::array<const char*, 24> kStreetNames = {"de Rivoli",         "Saint-Honoré",  "du Faubourg Saint-Antoine",
                                                  "Étienne Marcel",    "de Sébastopol", "Haussmann",
                                                  "des Petits-Champs", "Montmartre",    "de la Roquette",
                                                  "Beaubourg",         "du Temple",     "Réaumur",
                                                  "de Turbigo",        "Saint-Denis",   "des Archives",
                                                  "Vieille du Temple", "de Bretagne",   "des Francs-Bourgeois",
                                                  "Oberkampf",         "de Charonne",   "du Louvre",
                                                  "Mazarine",          "Dauphine",      "Bonaparte"};
const std::array<const char*, 8> kNonLatin = {"Улица", "Проспект", "Набережная", "Площадь",
                                              "通り",  "大通り",   "広場",       "Οδός"};
const std::array<const char*, 10> kBuildingKinds = {"yes",    "residential", "apartments", "commercial", "retail",
                                                    "office", "church",      "school",     "house",      "industrial"};
const std::array<const char*, 8> kColours = {"#d9d0c9", "#e0d6cb", "#c8bfb6", "#f1e8de",
                                             "#bfb5aa", "#d4c4b7", "#e6dfd7", "#cfc6bc"};
const std::array<const char*, 6> kRoofs = {"flat", "gabled", "hipped", "mansard", "skillion", "dome"};
const std::array<const char*, 9> kRoadClasses = {"motorway", "trunk",   "primary", "secondary", "tertiary",
                                                 "minor",    "service", "path",    "rail"};
const std::array<const char*, 10> kRoadSubclasses = {"residential",  "living_street", "pedestrian", "footway",
                                                     "cycleway",     "steps",         "platform",   "track",
                                                     "unclassified", "subway"};
const std::array<const char*, 6> kSurfaces = {"asphalt", "paving_stones", "sett", "concrete", "cobblestone", "unpaved"};
const std::array<const char*, 4> kAccess = {"no", "private", "destination", "customers"};
const std::array<const char*, 3> kBrunnels = {"bridge", "tunnel", "ford"};
const std::array<const char*, 5> kServices = {"driveway", "parking_aisle", "alley", "siding", "spur"};
const std::array<const char*, 14> kPoiClasses = {"cafe",     "restaurant", "shop",           "bakery",  "bar",
                                                 "pharmacy", "bank",       "clothing_store", "library", "museum",
                                                 "school",   "bus",        "railway",        "hotel"};
const std::array<const char*, 12> kPoiWords = {"Le Petit", "Chez",   "La Maison", "Café",      "Boulangerie", "Galerie",
                                               "Hôtel",    "Bistro", "Librairie", "Pharmacie", "Atelier",     "Au Bon"};
const std::array<const char*, 12> kPoiNames = {"Marcel", "Lumière", "du Marché", "Saint-Paul", "des Arts", "Gourmand",
                                               "Bleu",   "Élysée",  "Pont Neuf", "du Coin",    "Müller",   "Dupont"};
const std::array<const char*, 6> kHours = {
    "Mo-Fr 08:00-19:00", "Mo-Sa 09:00-20:00; Su 10:00-14:00", "24/7",
    "Tu-Su 11:00-23:00", "Mo-Fr 07:30-18:30; Sa 08:00-13:00", "Mo-Su 12:00-14:30,19:00-22:30"};
const std::array<const char*, 7> kLanduse = {"residential", "commercial", "park",  "cemetery",
                                             "railway",     "grass",      "retail"};

// Gives 12 × 24 = 288 different texts, fewer than the 500 features of streetNames(), which
// therefore appends a number to about half of them.
std::string streetName(Random& random) {
    return std::string(random.pick(kStreetKinds)) + " " + random.pick(kStreetNames);
}

// Syllables of the scripts that names of a large city carry besides the
// local one, so that texts in other scripts are as varied as real ones.
struct Script {
    const char* key;
    // syllables() repeats the size 8 as the bound of its draw, so change both together.
    std::array<const char*, 8> syllables;
};
// Order matters: addNames() takes entry 0 by its index for name:nonlatin, and its loop makes its
// draws in this order.
const std::array<Script, 6> kScripts = {{
    {"name:ru", {"Ру", "де", "Ри", "во", "ли", "Сен", "Оно", "ре"}},
    {"name:ja", {"リュ", "ド", "リ", "ヴォ", "サン", "トノ", "レ", "通り"}},
    {"name:zh", {"里", "沃", "利", "街", "圣", "奥", "诺", "雷"}},
    {"name:ar", {"شا", "رع", "ري", "فو", "لي", "سان", "أو", "نو"}},
    {"name:ko", {"리", "볼", "리", "가", "생", "토", "노", "레"}},
    {"name:el", {"Ο", "δός", "Ρι", "βο", "λί", "Σεν", "Ο", "νο"}},
}};

std::string syllables(const Script& script, Random& random) {
    std::string out;
    // Two to five syllables with repeats allowed make 64 + 512 + 4096 + 32768 = 37440 sequences
    // per script, which is why equal texts are rare.
    const std::uint32_t n = 2 + random.below(4);
    for (std::uint32_t i = 0; i < n; ++i) out += script.syllables[random.below(8)];
    return out;
}

// A name with its translations: most names are the same in every Latin
// language (the value table then holds them once), some differ; names in
// other scripts, when asked for, are mostly unique texts.
void addNames(Properties& p, const std::string& name, Random& random, bool nonLatin) {
    p.emplace_back("name", name);
    // About one name in five gets a marked English form, such as "Quai Mazarine (en)". The German
    // form is drawn separately, so both, one or neither may differ from the name.
    p.emplace_back("name_en", random.chance(80) ? name : name + " (en)");
    p.emplace_back("name_de", random.chance(80) ? name : name + " (de)");
    p.emplace_back("name:latin", name);
    p.emplace_back("name_int", name);
    // Returning here also skips the draws below, so the flag affects the random sequence after
    // this feature as well as its properties.
    if (!nonLatin) return;
    // The word can be Cyrillic, Japanese or Greek while the syllables come from the first script,
    // so one text may mix two scripts.
    p.emplace_back("name:nonlatin", std::string(random.pick(kNonLatin)) + " " + syllables(kScripts[0], random));
    for (const Script& script : kScripts) {
        // Each script has its own draw, so a feature gets from none to six of these keys, 3.6 on
        // average, and the key sets differ between features.
        if (random.chance(60)) p.emplace_back(script.key, syllables(script, random));
    }
}

// A small roughly rectangular outline, clockwise on screen, with a few
// corners cut; inner courtyards run the other way.
std::vector<MvtPoint> outline(Random& random, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              bool hole) {
    // Starts at the top left and runs along the top edge, y growing downwards. The first point is
    // not repeated at the end of the ring.
    std::vector<MvtPoint> ring{{x, y}, {x + w, y}};
    // This point lies on the straight right edge: it adds a vertex without changing the shape.
    if (random.chance(40)) ring.push_back({x + w, y + h / 2});
    // Pulls the right side inwards to form a notch. With w = 20 and h = 20 the point is (x + 15, y
    // + 12). It stays above the bottom corner because the callers pass heights of 9 or more.
    if (random.chance(30)) ring.push_back({x + w - w / 4, y + h / 2 + 2});
    ring.push_back({x + w, y + h});
    // Bulges the bottom edge by up to 3 units, so the outline can be slightly taller than h; the
    // left side below can likewise bulge by up to 2.
    if (random.chance(50)) ring.push_back({x + w / 2, y + h + random.between(0, 3)});
    ring.push_back({x, y + h});
    if (random.chance(30)) ring.push_back({x - random.between(0, 2), y + h / 2});
    // Vector tiles tell an inner ring from an outer one by its winding, so a courtyard left
    // unreversed would read as a second building.
    if (hole) std::reverse(ring.begin(), ring.end());
    return ring;
}

std::vector<MvtPoint> wanderingLine(Random& random, std::int32_t points, std::int32_t step) {
    std::vector<MvtPoint> line;
    // Starts up to 64 units outside the 0..4096 square, so some lines cross the tile's edge. The
    // steps are not clamped: 30 points with step 60 may drift up to 29 × 60 = 1740 units per axis.
    // Callers ask for at least 2 points, the fewest that make a line.
    std::int32_t x = random.between(-64, 4160), y = random.between(-64, 4160);
    for (std::int32_t i = 0; i < points; ++i) {
        line.push_back({x, y});
        x += random.between(-step, step);
        y += random.between(-step, step);
    }
    return line;
}

MvtLayerSpec buildings(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"building", 4096, 2, {}};
    // Blocks of houses along a grid of streets, like a dense centre.
    for (std::int32_t block = 0; block < 120; ++block) {
        // The limit of 3900 keeps a block inside the tile on the right: the last column starts at
        // 7 × 24 = 168, plus 4 of jitter and 22 of width, which ends at 4094.
        const std::int32_t bx = random.between(0, 3900), by = random.between(0, 3900);
        const std::int32_t houses = random.between(18, 32);
        for (std::int32_t i = 0; i < houses; ++i) {
            // Eight houses to a row: house 19 falls in column 3 of row 2, at bx + 72 and by + 60
            // before jitter.
            const std::int32_t x = bx + (i % 8) * 24 + random.between(0, 4);
            const std::int32_t y = by + (i / 8) * 30 + random.between(0, 4);
            const std::int32_t w = random.between(8, 22), h = random.between(10, 26);
            // The outer ring must come first, as an inner ring belongs to the outer ring before
            // it.
            std::vector<std::vector<MvtPoint>> rings{outline(random, x, y, w, h, false)};
            // These limits leave the courtyard at least 7 by 9 units: w is 17 or more and h 19 or
            // more, less 5 on each side.
            if (w > 16 && h > 18 && random.chance(25))
                rings.push_back(outline(random, x + 5, y + 5, w - 10, h - 10, true));
            Properties p;
            // Declared 64 bits wide so that the properties made from it are integers of the same
            // type as those written with std::int64_t.
            const std::int64_t levels = random.between(1, 9);
            p.emplace_back("building", std::string(random.pick(kBuildingKinds)));
            // Three units per level plus up to 2 keeps height and level count consistent: 4 levels
            // give 12 to 14, and the whole range is 3 to 29.
            p.emplace_back("render_height", levels * 3 + random.between(0, 2));
            p.emplace_back("render_min_height", std::int64_t{random.chance(10) ? 3 : 0});
            p.emplace_back("colour", std::string(random.pick(kColours)));
            p.emplace_back("roof:shape", std::string(random.pick(kRoofs)));
            if (random.chance(40)) p.emplace_back("building:levels", levels);
            if (random.chance(15)) p.emplace_back("hide_3d", true);
            layer.features.push_back({id++, MvtGeomType::polygon, std::move(rings), std::move(p)});
        }
    }
    return layer;
}

MvtLayerSpec transportation(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"transportation", 4096, 2, {}};
    for (int i = 0; i < 900; ++i) {
        Properties p;
        p.emplace_back("class", std::string(random.pick(kRoadClasses)));
        if (random.chance(60)) p.emplace_back("subclass", std::string(random.pick(kRoadSubclasses)));
        p.emplace_back("oneway", std::int64_t{random.chance(30) ? 1 : 0});
        p.emplace_back("surface", std::string(random.pick(kSurfaces)));
        if (random.chance(12)) p.emplace_back("brunnel", std::string(random.pick(kBrunnels)));
        // The value can be negative, hence MvtSint where the other numbers use std::int64_t.
        if (random.chance(12)) p.emplace_back("layer", MvtSint{random.between(-2, 2)});
        if (random.chance(20)) p.emplace_back("service", std::string(random.pick(kServices)));
        if (random.chance(25)) p.emplace_back("access", std::string(random.pick(kAccess)));
        if (random.chance(30)) p.emplace_back("bicycle", std::string(random.chance(50) ? "yes" : "designated"));
        if (random.chance(30)) p.emplace_back("foot", std::string(random.chance(50) ? "yes" : "designated"));
        if (random.chance(5)) p.emplace_back("ramp", std::int64_t{1});
        if (random.chance(10)) p.emplace_back("level", std::int64_t{random.between(0, 3)});
        // One road in ten gets a second, unconnected part, so readers also meet lines with several
        // parts.
        std::vector<std::vector<MvtPoint>> parts{wanderingLine(random, random.between(3, 30), 60)};
        if (random.chance(10)) parts.push_back(wanderingLine(random, random.between(2, 10), 40));
        layer.features.push_back({id++, MvtGeomType::lineString, std::move(parts), std::move(p)});
    }
    return layer;
}

MvtLayerSpec streetNames(Random& random) {
    MvtLayerSpec layer{"transportation_name", 4096, 2, {}};
    for (int i = 0; i < 500; ++i) {
        Properties p;
        // The suffix 0 to 59, or none, gives each of the 288 names 61 forms.
        addNames(p, streetName(random) + (random.chance(50) ? "" : " " + std::to_string(random.below(60))), random,
                 random.chance(35));
        p.emplace_back("class", std::string(random.pick(kRoadClasses)));
        if (random.chance(50)) p.emplace_back("subclass", std::string(random.pick(kRoadSubclasses)));
        if (random.chance(20)) {
            const std::string ref = "D " + std::to_string(random.below(999));
            p.emplace_back("ref", ref);
            // The length counts bytes, which equals characters here because the reference is plain
            // ASCII: "D 75" gives 4.
            p.emplace_back("ref_length", static_cast<std::int64_t>(ref.size()));
            p.emplace_back("network", std::string("fr-departmental"));
        }
        if (random.chance(10)) p.emplace_back("brunnel", std::string(random.pick(kBrunnels)));
        if (random.chance(10)) p.emplace_back("layer", MvtSint{random.between(-1, 1)});
        // Label lines carry no feature id.
        layer.features.push_back(
            {std::nullopt, MvtGeomType::lineString, {wanderingLine(random, random.between(2, 20), 80)}, std::move(p)});
    }
    return layer;
}

MvtLayerSpec pois(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"poi", 4096, 2, {}};
    for (int i = 0; i < 700; ++i) {
        Properties p;
        // The 144 combinations of word and name are spread further by a number from 0 to 299 on
        // about 70% of them, so most of the 700 names are distinct.
        const std::string name = std::string(random.pick(kPoiWords)) + " " + random.pick(kPoiNames) +
                                 (random.chance(70) ? " " + std::to_string(random.below(300)) : "");
        addNames(p, name, random, random.chance(30));
        const std::string cls = random.pick(kPoiClasses);
        p.emplace_back("class", cls);
        // Half the time the subclass equals the class, so both share one text; otherwise it is a
        // compound such as "cafe_office".
        p.emplace_back("subclass", cls + (random.chance(50) ? "" : "_" + std::string(random.pick(kBuildingKinds))));
        p.emplace_back("rank", std::int64_t{random.between(1, 60)});
        if (random.chance(30)) p.emplace_back("opening_hours", std::string(random.pick(kHours)));
        if (random.chance(20))
            p.emplace_back("website", "https://www.example.fr/" + std::to_string(random.below(5000)));
        if (random.chance(15)) p.emplace_back("level", std::int64_t{random.between(0, 4)});
        if (random.chance(10)) p.emplace_back("indoor", true);
        // These spellings must match entries of kPoiClasses, or the property would silently
        // disappear from the tile.
        if (cls == "bus" || cls == "railway") p.emplace_back("agg_stop", std::int64_t{1});
        layer.features.push_back(
            {id++, MvtGeomType::point, {{{random.between(0, 4095), random.between(0, 4095)}}}, std::move(p)});
    }
    return layer;
}

MvtLayerSpec houseNumbers(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"housenumber", 4096, 2, {}};
    for (int i = 0; i < 1500; ++i) {
        // With 180 numbers and three endings there are at most 540 different texts for 1500
        // features, so values are shared heavily, unlike the names in the other layers.
        std::string number = std::to_string(random.between(1, 180));
        if (random.chance(8)) number += random.chance(50) ? " bis" : "A";
        layer.features.push_back({id++,
                                  MvtGeomType::point,
                                  {{{random.between(0, 4095), random.between(0, 4095)}}},
                                  {{"housenumber", number}}});
    }
    return layer;
}

MvtLayerSpec landuse(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"landuse", 4096, 2, {}};
    for (int i = 0; i < 40; ++i) {
        // A large blob: a jittered circle with many vertices, clockwise on screen.
        const std::int32_t cx = random.between(0, 4096), cy = random.between(0, 4096), r = random.between(60, 600);
        const std::int32_t n = random.between(30, 200);
        std::vector<MvtPoint> ring;
        for (std::int32_t k = 0; k < n; ++k) {
            // The angle stops one step short of a full turn, so the first point is not repeated.
            // With y pointing down, a growing angle runs clockwise on screen.
            const double a = 6.283185307179586 * k / n;
            // The jitter keeps the radius between 0.85 r and 0.997 r: for r = 100, from 85 to
            // 99.7.
            const double rr = r * (0.85 + 0.003 * random.below(50));
            ring.push_back(
                {cx + static_cast<std::int32_t>(rr * std::cos(a)), cy + static_cast<std::int32_t>(rr * std::sin(a))});
        }
        Properties p;
        p.emplace_back("class", std::string(random.pick(kLanduse)));
        if (random.chance(40)) addNames(p, "Square " + std::string(random.pick(kStreetNames)), random, false);
        layer.features.push_back({id++, MvtGeomType::polygon, {std::move(ring)}, std::move(p)});
    }
    return layer;
}

MvtLayerSpec places(Random& random, std::uint64_t& id) {
    MvtLayerSpec layer{"place", 4096, 2, {}};
    static const std::array<const char*, 6> quarters = {"Le Marais",      "Les Halles", "Saint-Germain-des-Prés",
                                                        "Île de la Cité", "Bastille",   "Sentier"};
    // Here the names are fixed and each occurs once; the draws decide the translations, rank and
    // position.
    for (const char* quarter : quarters) {
        Properties p;
        addNames(p, quarter, random, true);
        p.emplace_back("name:es", std::string(quarter));
        p.emplace_back("name:it", std::string(quarter));
        p.emplace_back("name:pt", std::string(quarter));
        p.emplace_back("class", std::string("quarter"));
        p.emplace_back("rank", std::int64_t{random.between(1, 10)});
        p.emplace_back("capital", std::int64_t{0});
        layer.features.push_back(
            {id++, MvtGeomType::point, {{{random.between(0, 4095), random.between(0, 4095)}}}, std::move(p)});
    }
    return layer;
}

}  // namespace

std::vector<MvtLayerSpec> cityTileLayers(std::uint32_t seed) {
    Random random(seed);
    // Passed on by reference so that ids do not repeat across layers: land use takes 1000 to 1039
    // and buildings go on from 1040. Street names take none.
    std::uint64_t id = 1000;
    std::vector<MvtLayerSpec> layers;
    layers.push_back(landuse(random, id));
    layers.push_back(buildings(random, id));
    layers.push_back(transportation(random, id));
    layers.push_back(streetNames(random));
    layers.push_back(pois(random, id));
    layers.push_back(houseNumbers(random, id));
    layers.push_back(places(random, id));
    return layers;
}

// Each call starts from a fresh Random, so the bytes describe the same layers that
// cityTileLayers() returns for that seed.
Bytes cityTile(std::uint32_t seed) { return encodeVectorTile(cityTileLayers(seed)); }

}  // namespace cartoweave::testing
