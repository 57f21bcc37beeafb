/*
 * Checks that an id or a value put into a URL can neither end its path segment or parameter nor be
 * read as something else.
 */
#include <gtest/gtest.h>

#include "application/api/api_path.h"

using namespace korvelan;

TEST(PathSegment, EncodesEveryIdAsOneSegment) {
    // Lone "." and ".." would be resolved as path steps, so their dots are encoded, while "a.b"
    // keeps its own; "%" becomes "%25", so "%2F" decodes back to itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12", "12"}, {"a/b", "a%2Fb"}, {"x?y#z", "x%3Fy%23z"},     {"..", "%2E%2E"},
        {".", "%2E"}, {"a.b", "a.b"},   {"ñ é", "%C3%B1%20%C3%A9"}, {"%2F", "%252F"},
    };
    for (auto& [id, expected] : cases) {
        EXPECT_EQ(pathSegment(std::string_view(id)).toStdString(), expected) << id;
    }
}

TEST(QueryComponent, KeepsEveryValueInsideItsParameter) {
    // Dots have no special meaning in a query, so ".." stays; a bare "+" could be read as a space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"m-drv1", "m-drv1"},   {"a&b=c", "a%26b%3Dc"}, {"1+1 2", "1%2B1%202"},
        {"x#y?z", "x%23y%3Fz"}, {"a/b", "a%2Fb"},       {"..", ".."},
        {"ñ", "%C3%B1"},        {"%41", "%2541"},       {"", ""},
    };
    for (auto& [value, expected] : cases) {
        EXPECT_EQ(queryComponent(std::string_view(value)).toStdString(), expected) << value;
    }
}
