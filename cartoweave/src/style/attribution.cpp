/*
 * Turns an HTML credits fragment into spans of cleaned text with optional links, plus one joined
 * display line. The parser walks the anchors in order, keeping the text between them as spans
 * without a link and each anchor's content as a span with its link. Pieces pass through clean
 * first, and those left empty are dropped. The display line is built last, from the finished
 * spans.
 */
#include "cartoweave/src/style/attribution.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <functional>
#include <memory>

namespace cartoweave {

namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// "<a", lazily anything but ">" up to "href", the link in double quotes,
// single quotes or bare, the rest of the start tag, then lazily the content
// up to "</a>".
constexpr const char16_t* kAnchor =
    u"<a\\b[^>]*?\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))[^>]*>(.*?)</a\\s*>";

// Steps of the matcher's own clock (a few milliseconds of work).
constexpr int32_t kMatchTimeLimit = 200;

// Compiled once, on the first call. The static also keeps the pattern alive for the matchers,
// which refer to it rather than copy it. DOTALL lets an anchor's content run over line breaks.
const RegexPattern& anchorPattern() {
    static const std::unique_ptr<RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<RegexPattern> p(
            RegexPattern::compile(UnicodeString(kAnchor), UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL, parseError, status));
        if (U_FAILURE(status)) p.reset();
        return p;
    }();
    return *pattern;
}

const RegexPattern* compileSimple(const char16_t* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    RegexPattern* p = RegexPattern::compile(UnicodeString(source), 0, parseError, status);
    if (U_FAILURE(status)) {
        delete p;
        return nullptr;
    }
    return p;
}

// An ICU failure gives the text back unchanged. The replacement is a template in which $ and
// backslash have a meaning, so a literal one would need escaping.
UnicodeString replaceAll(const UnicodeString& text, const RegexPattern& pattern, const UnicodeString& with) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(pattern.matcher(text, status));
    if (U_FAILURE(status)) return text;
    UnicodeString out = m->replaceAll(with, status);
    return U_FAILURE(status) ? text : out;
}

// A tag becomes a blank, not nothing, so that two words parted only by a line-break tag do not run
// together.
UnicodeString stripTags(const UnicodeString& text) {
    static const std::unique_ptr<const RegexPattern> tag(compileSimple(u"<[^>]*>"));
    return replaceAll(text, *tag, UnicodeString(u" "));
}

UnicodeString collapseWhitespace(const UnicodeString& text) {
    static const std::unique_ptr<const RegexPattern> whitespace(compileSimple(u"\\s+"));
    return replaceAll(text, *whitespace, UnicodeString(u" "));
}

// In this order, so that an escaped entity ("&amp;lt;") stays escaped once.
UnicodeString decodeEntities(UnicodeString text) {
    static const std::pair<const char16_t*, const char16_t*> kEntities[] = {
        {u"&nbsp;", u" "}, {u"&copy;", u"\u00A9"}, {u"&quot;", u"\""}, {u"&#39;", u"'"},
        {u"&apos;", u"'"}, {u"&lt;", u"<"},        {u"&gt;", u">"},    {u"&amp;", u"&"},
    };
    for (const auto& [entity, replacement] : kEntities) text.findAndReplace(entity, replacement);
    return text;
}

// Trims the blanks that whitespace collapsing left at both ends.
UnicodeString trimBlanks(const UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && text.charAt(start) == u' ') ++start;
    while (end > start && text.charAt(end - 1) == u' ') --end;
    return UnicodeString(text, start, end - start);
}

// The order matters: tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as
// visible text, and decoding comes before collapsing, so blanks from "&nbsp;" merge with their
// neighbours.
UnicodeString clean(const UnicodeString& piece) {
    return trimBlanks(collapseWhitespace(decodeEntities(stripTags(piece))));
}

// Trims white space of any kind (the link is not collapsed).
UnicodeString trimAll(const UnicodeString& text) {
    UnicodeString copy(text);
    copy.trim();
    return copy;
}

std::string utf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Looking at one byte is enough: in UTF-8 these ASCII values never occur inside a longer
// character.
bool startsWithPunctuation(const std::string& text) {
    if (text.empty()) return false;
    switch (text.front()) {
    case ',':
    case '.':
    case ';':
    case ':':
    case '!':
    case '?':
    case ')':
    case ']':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::size_t AttributionSpan::hash() const {
    const std::size_t h = std::hash<std::string>{}(text);
    return link ? h * 31 + std::hash<std::string>{}(*link) : h * 31;
}

std::string AttributionSpan::toString() const {
    std::string out = "\"" + text + "\"";
    if (link) out += " -> " + *link;
    return out;
}

std::size_t StyleAttribution::hash() const { return std::hash<std::string>{}(_attribution); }

StyleAttribution StyleAttribution::parse(const std::string& fragment) {
    StyleAttribution result;
    result._attribution = fragment;
    const UnicodeString source = UnicodeString::fromUTF8(fragment);
    const auto addText = [&result](const UnicodeString& piece) {
        const std::string text = utf8(clean(piece));
        if (!text.empty()) result._spans.push_back({text, std::nullopt});
    };

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(anchorPattern().matcher(source, status));
    // A hostile fragment must not keep the lazy patterns backtracking for
    // long: past the limit the rest counts as text.
    if (U_SUCCESS(status)) m->setTimeLimit(kMatchTimeLimit, status);
    int32_t previousEnd = 0;
    // A time-out sets status to a failure and ends the loop; previousEnd then still marks the end
    // of the last whole anchor.
    while (U_SUCCESS(status) && m->find(status) && U_SUCCESS(status)) {
        const int32_t start = m->start(status);
        const int32_t end = m->end(status);
        addText(source.tempSubStringBetween(previousEnd, start));
        // Moved on before the empty check below, so a skipped anchor does not come back as text.
        previousEnd = end;

        const std::string text = utf8(clean(m->group(4, status)));
        if (text.empty()) continue;  // an image-only anchor: no span and no link
        UnicodeString link;
        for (int g = 1; g <= 3; ++g) {
            // A group that took no part in the match starts at -1, and just one of the three
            // quoting forms can match. An empty quoted link does match, and leaves the span
            // without a link.
            if (m->start(g, status) >= 0) {
                link = m->group(g, status);
                break;
            }
        }
        std::optional<std::string> linkText;
        if (!link.isEmpty()) linkText = utf8(decodeEntities(trimAll(link)));
        result._spans.push_back({text, std::move(linkText)});
    }
    addText(source.tempSubStringBetween(previousEnd));

    // A blank joins the spans unless the next one opens with punctuation: "©", "Foo" and ", Bar"
    // give "© Foo, Bar".
    for (const auto& span : result._spans) {
        if (!result._text.empty() && !startsWithPunctuation(span.text)) result._text += ' ';
        result._text += span.text;
    }
    return result;
}

}  // namespace cartoweave
