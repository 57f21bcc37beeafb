/*
 * Masks secret query values in a line, then hands it to the one process-wide sink, or to stderr
 * when the sink is empty. The sink and its mutex are function-local statics, built on first use,
 * so logging works even while other static objects are being constructed. Setting the sink and
 * calling it both happen under that mutex.
 */
#include "cartoweave/src/core/logger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace cartoweave {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

// The whole name must match, ignoring case: "Token" counts, "tokens" does not.
bool isSecretName(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names{"key", "apikey", "api_key", "access_token", "token"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

void log(LogLevel level, std::string_view message) {
    const std::string masked = maskSecrets(message);
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        // The sink runs with the mutex held, so calls to it never overlap; it must not call log or
        // setLogSink itself, as the mutex is not recursive.
        sink()(level, masked);
    } else {
        std::fprintf(stderr, "[cartoweave] %s: %s\n", levelName(level), masked.c_str());
    }
}

std::string maskSecrets(std::string_view text) {
    // Walks every "?name=value" or "&name=value" pair; values end at '&', '#',
    // whitespace, ')' or a quote, so URLs embedded in error texts are covered too.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out.push_back(c);
        ++i;
        if (c != '?' && c != '&') continue;
        std::size_t nameEnd = i;
        while (nameEnd < text.size() && text[nameEnd] != '=' && text[nameEnd] != '&' && text[nameEnd] != '#' &&
               !std::isspace(static_cast<unsigned char>(text[nameEnd])))
            ++nameEnd;
        // Only the '?' or '&' has been copied so far; i still stands at the name, so the outer
        // loop copies it unchanged.
        if (nameEnd >= text.size() || text[nameEnd] != '=') continue;
        const std::string_view name = text.substr(i, nameEnd - i);
        if (!isSecretName(name)) continue;
        std::size_t valueEnd = nameEnd + 1;
        while (valueEnd < text.size() && text[valueEnd] != '&' && text[valueEnd] != '#' && text[valueEnd] != '"' &&
               text[valueEnd] != '\'' && text[valueEnd] != ')' &&
               !std::isspace(static_cast<unsigned char>(text[valueEnd])))
            ++valueEnd;
        out.append(name);
        out.append("=***");
        // In "?key=ab&x=1" i lands on the '&', giving "?key=***&x=1"; the outer loop must see that
        // '&' to examine the next pair.
        i = valueEnd;
    }
    return out;
}

}  // namespace cartoweave
