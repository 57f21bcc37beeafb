/*
 * Pins down colour parsing, colour blending, easing curves and localised number formatting against
 * fixed expected results. Colour texts go through css, which parses a text and prints the colour
 * back, so one table covers accepted and refused input alike. Blends come out of lerpColor as
 * Color values and are converted back to LabColor where hue matters, so those checks use
 * tolerances instead of equality. The formatter is a plain function and is compared by its whole
 * output text. The tests share no variables and can run in any order.
 */
#include <gtest/gtest.h>

#include "cartoweave/src/style/expr/color.h"
#include "cartoweave/src/style/expr/number_format.h"

#include <cmath>

using namespace cartoweave;

namespace {

// Folds a refused parse into the text "none", so refusals can sit in the same table as colours.
std::string css(const char* text) {
    const auto c = parseCssColor(text);
    return c ? colorText(*c) : "none";
}

TEST(StyleColor, CssTexts) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Alpha ends on a step of 1/255: 0.5 * 255 = 127.5 rounds to 128, and 128/255 prints as
    // 0.50196..., while the hex digit 8 doubles to 0x88 = 136 and gives 0.5333.... Channels out of
    // range are clamped, so 300 becomes 255 and -5 becomes 0. An overflowing 1e999 is accepted as
    // alpha but refused as a channel. Hues wrap, so 480deg equals 120. Without percent signs,
    // hsl's 100 and 50 do not mean percentages: the result is white.
    const Case cases[] = {
        {"#FFF", "rgba(255,255,255,1.0)"},
        {"  #fff  ", "rgba(255,255,255,1.0)"},
        {"#ffff", "rgba(255,255,255,1.0)"},
        {"#ffffffff", "rgba(255,255,255,1.0)"},
        {"#fff8", "rgba(255,255,255,0.5333333333333333)"},
        {"#ff00", "rgba(255,255,0,0.0)"},
        {"#fffff", "none"},
        {"#fffffff", "none"},
        {"#ggg", "none"},
        {"rgb(255, 0, 0)", "rgba(255,0,0,1.0)"},
        {"rgb(255 0 0)", "rgba(255,0,0,1.0)"},
        {"rgba(255,0,0,1)", "rgba(255,0,0,1.0)"},
        {"rgb(100%,0%,0%)", "rgba(255,0,0,1.0)"},
        {"rgba(255,0,0,50%)", "rgba(255,0,0,0.5019607843137255)"},
        {"rgba(255,0,0,0.5)", "rgba(255,0,0,0.5019607843137255)"},
        {"rgb(255 0 0 / 0.5)", "rgba(255,0,0,0.5019607843137255)"},
        {"rgb(300,-5,0)", "rgba(255,0,0,1.0)"},
        {"rgba(255,0,0,1e999)", "rgba(255,0,0,1.0)"},
        {"rgb(1e999,0,0)", "none"},
        {"rgb(1,2)", "none"},
        {"rgb(1,2,x)", "none"},
        {"rgb 1,2,3", "none"},
        {"hsl(120, 100%, 50%)", "rgba(0,255,0,1.0)"},
        {"hsl(480deg, 100%, 50%)", "rgba(0,255,0,1.0)"},
        {"hsl(120, 100, 50)", "rgba(255,255,255,1.0)"},
        {"hsla(0, 100%, 50%, 0.25)", "rgba(255,0,0,0.25098039215686274)"},
        {"hsl(-120, 100%, 50%)", "rgba(0,0,255,1.0)"},
        {"TRANSPARENT", "rgba(0,0,0,0.0)"},
        {"RebeccaPurple", "rgba(102,51,153,1.0)"},
        {"grey", "rgba(128,128,128,1.0)"},
        {"notacolour", "none"},
        {"", "none"},
    };
    // The input is printed on failure because several rows expect the same text.
    for (const auto& c : cases) EXPECT_EQ(css(c.text), c.expected) << c.text;
    // A second reading of a refused text comes from the cache and is still refused.
    EXPECT_EQ(css("notacolour"), "none");
}

TEST(StyleColor, LabAndHclBlending) {
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
    const Color grey{0.5, 0.5, 0.5, 1};
    // Exact comparison works here because 0, 0.5 and 1 have exact binary forms.
    EXPECT_EQ(lerpColor(red, blue, ColorSpace::Rgb, 0.5), (Color{0.5, 0, 0.5, 1}));
    // Lab round trip of a colour is close to the colour itself.
    const Color back = LabColor::of(red).toColor(1);
    EXPECT_NEAR(back.r, 1, 1e-4);
    EXPECT_NEAR(back.g, 0, 1e-4);
    const LabColor g = LabColor::of(grey);
    EXPECT_NEAR(g.a, 0, 1e-9);  // greys have no hue drift
    const Color mid = lerpColor(red, blue, ColorSpace::Lab, 0.5);
    // Guards against the colour space argument being ignored, which would give the plain RGB
    // midpoint.
    EXPECT_NE(mid, lerpColor(red, blue, ColorSpace::Rgb, 0.5));

    // A grey has no hue: the blend keeps the red's hue throughout.
    const double redHue = std::atan2(LabColor::of(red).b, LabColor::of(red).a);
    // Hue is the angle atan2(b, a) in the Lab plane, so it can be compared while lightness and
    // chroma change with t.
    for (double t : {0.25, 0.5, 0.75}) {
        const LabColor m = LabColor::of(lerpColor(red, grey, ColorSpace::Hcl, t));
        EXPECT_NEAR(std::atan2(m.b, m.a), redHue, 0.05) << t;
    }
    // Between hues 350 and 10 the blend passes through 0, not 180.
    const auto hclColor = [](double hueDegrees) {
        const double r = hueDegrees * 3.141592653589793 / 180;
        // Lightness 60 and chroma 40 stay fixed, so the two end colours differ in hue alone.
        return LabColor{60, 40 * std::cos(r), 40 * std::sin(r)}.toColor(1);
    };
    const LabColor m = LabColor::of(lerpColor(hclColor(350), hclColor(10), ColorSpace::Hcl, 0.5));
    // At hue 0 the a axis carries the whole chroma, about 40; a blend the long way round would
    // give about -40.
    EXPECT_GT(m.a, 30);
    // The ends lie at b = 40 * sin(±10°), about ±6.9, so a tolerance of 3 also rules out getting
    // either end back.
    EXPECT_NEAR(m.b, 0, 3);
}

TEST(StyleColor, CubicBezierEasing) {
    // Control points on the diagonal make the curve a straight line.
    const CubicBezier identity(0, 0, 1, 1);
    for (double t : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_NEAR(identity(t), t, 1e-6);
    // These control points mirror each other around the centre, so the curve must cross 0.5 at
    // 0.5, and its slow start keeps it below the diagonal at 0.25.
    const CubicBezier ease(0.42, 0, 0.58, 1);
    EXPECT_NEAR(ease(0), 0, 1e-9);
    EXPECT_NEAR(ease(1), 1, 1e-9);
    EXPECT_NEAR(ease(0.5), 0.5, 1e-6);
    EXPECT_LT(ease(0.25), 0.25);
}

// The arguments are currency, locale, maximum fraction digits, minimum fraction digits, unit and
// value: the maximum comes before the minimum, which is easy to swap.
TEST(StyleNumberFormat, LocalesCurrenciesAndUnits) {
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, 2, std::nullopt, 1234.5), "1,234.50");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("de"), std::nullopt, std::nullopt, std::nullopt, 1234.5),
              "1.234,5");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), 0, std::nullopt, std::nullopt, 2.5),
              "2");  // half-even, as the formatter rounds
    // With no digit limits given, at most three fraction digits are shown.
    EXPECT_EQ(formatNumber(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.12345), "0.123");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("xx-unknown"), std::nullopt, std::nullopt, std::nullopt, 1.5),
              "1.5");
    EXPECT_EQ(formatNumber(std::string("EUR"), std::string("en"), std::nullopt, std::nullopt, std::nullopt, 3),
              "€3.00");
    EXPECT_EQ(
        formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("kilometer-per-hour"), 5),
        "5 km/h");
    EXPECT_EQ(
        formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("meter-per-second"), 5),
        "5 m/sec");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("percent"), 5),
              "5%");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("celsius"), 5),
              "5°C");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("day"), 1),
              "1 day");
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("day"), 2),
              "2 days");
    // A unit name the formatter does not know is appended as it stands.
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), std::nullopt, std::nullopt, std::string("furlong"), 2),
              "2 furlong");
    // At most fifteen digits are shown in all.
    EXPECT_EQ(formatNumber(std::nullopt, std::string("en"), 20, 20, std::nullopt, 123456789.5), "123,456,789.500000");
}

}  // namespace
