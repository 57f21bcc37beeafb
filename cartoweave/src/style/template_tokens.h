#pragma once
// Tokens of a label template: a feature property name in braces, "{name}".
// Braces around at least one character that is not a brace; anything else is
// literal text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cartoweave {

struct TemplateToken {
    std::size_t start = 0;  // of the "{"
    std::size_t end = 0;    // just after the "}"
    std::string name;
};

inline std::vector<TemplateToken> findTemplateTokens(std::string_view text) {
    std::vector<TemplateToken> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
        if (j < text.size() && text[j] == '}' && j > i + 1) {
            tokens.push_back({i, j + 1, std::string(text.substr(i + 1, j - i - 1))});
            i = j + 1;
        } else {
            // No token starts here; a "{" met on the way may start one.
            i = j < text.size() && text[j] == '{' ? j : i + 1;
        }
    }
    return tokens;
}

}  // namespace cartoweave
