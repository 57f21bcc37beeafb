/*
 * Runs pairs of JSON texts through sameUiData and compares the verdict with the table: key order
 * and 1 against 1.0 make no difference, while array order and value type do.
 */
#include <gtest/gtest.h>

#include "application/components/same_ui_data.h"

using namespace korvelan;

TEST(SameUiData, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // 18446744073709551615 and -1 share one 64-bit pattern, so a signed cast before comparing
    // would wrongly match them.
    const Case cases[] = {
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
        {"[1,2]", "[2,1]", false},
        {"1", "1.0", true},
        {R"("1")", "1", false},
        {"null", "null", true},
        {"null", "0", false},
        {"{}", "[]", false},
        {R"({"a":null})", R"({"b":null})", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {"[[1,{\"x\":true}]]", "[[1.0,{\"x\":true}]]", true},
        {"true", "1", false},
        {"18446744073709551615", "-1", false},
        {"5", "5", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameUiData(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " vs " << c.b;
    }
    const Json absent;
    EXPECT_TRUE(sameUiData(absent, Json()));
}
