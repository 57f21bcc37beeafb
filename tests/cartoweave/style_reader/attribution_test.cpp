#include <gtest/gtest.h>

#include "cartoweave/src/style/attribution.h"

using namespace cartoweave;

namespace {

struct Case {
    const char* fragment;
    const char* text;
    std::vector<AttributionSpan> spans;
};

std::string describe(const std::vector<AttributionSpan>& spans) {
    std::string out;
    for (const auto& s : spans) out += s.toString() + "; ";
    return out;
}

}  // namespace

TEST(AttributionTest, ParsesCreditFragments) {
    const Case cases[] = {
        {"", "", {}},
        {"   ", "", {}},
        {"Data by us", "Data by us", {{"Data by us", {}}}},
        {"<a href=\"https://www.openmaptiles.org/\" target=\"_blank\">&copy; OpenMapTiles</a> "
         "<a href=\"https://www.openstreetmap.org/copyright\">&copy; OpenStreetMap contributors</a>",
         "\u00A9 OpenMapTiles \u00A9 OpenStreetMap contributors",
         {{"\u00A9 OpenMapTiles", "https://www.openmaptiles.org/"},
          {"\u00A9 OpenStreetMap contributors", "https://www.openstreetmap.org/copyright"}}},
        // Single quotes, a bare link, upper-case tags, attributes before href.
        {"<A class='x' HREF='https://a.example/'>A</A> <a href=https://b.example/?q=1>B</a>",
         "A B",
         {{"A", "https://a.example/"}, {"B", "https://b.example/?q=1"}}},
        // An image-only anchor gives nothing, link included.
        {"<a href=\"https://logo.example\"><img src=\"logo.png\"></a>Tiles", "Tiles", {{"Tiles", {}}}},
        // Punctuation joins the text before it without a blank.
        {"<a href=\"https://x.example\">X</a>, under licence.",
         "X, under licence.",
         {{"X", "https://x.example"}, {", under licence.", {}}}},
        // Entities decode once: an escaped entity stays an entity.
        {"&amp;copy; &copy; &lt;b&gt; &quot;q&quot; &#39;s&apos;",
         "&copy; \u00A9 <b> \"q\" 's'",
         {{"&copy; \u00A9 <b> \"q\" 's'", {}}}},
        // Tags inside text become blanks, white space collapses; the link is
        // trimmed and decoded.
        {"Made<br/>by\n\n <b>team</b> <a href=\" https://t.example/?a=1&amp;b=2 \">the\tteam</a>",
         "Made by team the team",
         {{"Made by team", {}}, {"the team", "https://t.example/?a=1&b=2"}}},
        // An anchor without href is plain text.
        {"<a name=\"top\">Top</a>", "Top", {{"Top", {}}}},
    };
    for (const auto& c : cases) {
        const StyleAttribution a = StyleAttribution::parse(c.fragment);
        EXPECT_EQ(a.attribution(), c.fragment);
        EXPECT_EQ(a.text(), c.text) << c.fragment;
        EXPECT_EQ(a.spans(), c.spans) << c.fragment << " gave " << describe(a.spans());
    }
}

TEST(AttributionTest, EqualityFollowsTheFragment) {
    const auto a = StyleAttribution::parse("<b>OpenFreeMap</b>");
    const auto b = StyleAttribution::parse("<i>OpenFreeMap</i>");
    EXPECT_EQ(a.text(), b.text());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == StyleAttribution::parse("<b>OpenFreeMap</b>"));
    EXPECT_EQ(a.hash(), StyleAttribution::parse("<b>OpenFreeMap</b>").hash());
    EXPECT_EQ((AttributionSpan{"OSM", "https://osm.example"}).toString(), "\"OSM\" -> https://osm.example");
    EXPECT_EQ((AttributionSpan{"OSM", {}}).toString(), "\"OSM\"");
}

TEST(AttributionTest, AHostileFragmentEndsAsText) {
    // Many unclosed anchors: the lazy patterns would backtrack for long.
    std::string fragment;
    for (int i = 0; i < 5000; ++i) fragment += "<a href=x>y ";
    const auto a = StyleAttribution::parse(fragment);
    EXPECT_FALSE(a.text().empty());
}
