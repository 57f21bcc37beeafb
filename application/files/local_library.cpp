/*
 * Builds the JSON entries of the local library, one shape for each of three kinds, and reads their
 * fields back. The readers accept any JSON value and check its type before converting it, so a
 * damaged entry yields none, or an empty string from kind(), instead of an exception.
 */
#include "application/files/local_library.h"

#include <algorithm>
#include <cmath>

namespace korvelan::local_library {

namespace {

std::optional<QString> textKey(const Json& entry, const char* key) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

Json cartaEntry(const QString& tripId, const QString& documentId, int pages) {
    return Json{{"kind", kCarta.toStdString()},
                {"title", kCartaTitle.toStdString()},
                {"pages", pages},
                {"tripId", tripId.toStdString()},
                {"documentId", documentId.toStdString()}};
}

Json chatEntry(const Json& attachment) {
    Json entry{{"kind", kChat.toStdString()}, {"attachment", attachment}};
    // The attachment is stored whole either way. Without a text "filename" the entry gets no
    // "title", and title() then gives none.
    if (const std::optional<QString> name = textKey(attachment, "filename")) entry["title"] = name->toStdString();
    return entry;
}

Json exportEntry(const std::optional<QString>& filename) {
    return Json{{"kind", kExport.toStdString()}, {"title", filename.value_or(kExportFallbackTitle).toStdString()}};
}

QString kind(const Json& entry) { return textKey(entry, "kind").value_or(QString()); }
std::optional<QString> title(const Json& entry) { return textKey(entry, "title"); }
std::optional<QString> original(const Json& entry) { return textKey(entry, "original"); }
std::optional<QString> tripId(const Json& entry) { return textKey(entry, "tripId"); }
std::optional<QString> documentId(const Json& entry) { return textKey(entry, "documentId"); }

std::optional<int> pages(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find("pages");
    // A missing or null count reads as one page, while a value of another type gives none.
    if (found == entry.end() || found->is_null()) return 1;
    if (!found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // Clamped before the cast, because converting a double outside the range of int is undefined:
    // 5e12 becomes 1000000000. Fractions drop toward zero, so 2.9 gives 2. Zero and negative
    // counts pass through to the caller.
    return static_cast<int>(std::trunc(std::clamp(value, -1e9, 1e9)));
}

std::optional<Json> attachment(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find("attachment");
    if (found == entry.end() || !found->is_object()) return std::nullopt;
    return *found;
}

}  // namespace korvelan::local_library
