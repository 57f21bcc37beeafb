#pragma once
// The entries of an account's offline library index: what each kind of
// stored document records (a consignment note's pages, a chat attachment, a
// downloaded trip document) and the readers of those keys. The index itself
// is kept by LocalMedia; every writer and reader of entries goes through here.
#include <QString>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan::local_library {

inline const QString kCarta = QStringLiteral("carta");
inline const QString kChat = QStringLiteral("chat");
inline const QString kExport = QStringLiteral("export");

// The title a "carta" entry stores (shown translated, stored as is) and the
// one an "export" entry takes when its document has no file name.
inline const QString kCartaTitle = QStringLiteral("Carta de porte");
inline const QString kExportFallbackTitle = QStringLiteral("document.pdf");

// The entries as they are written; the store adds "original" itself.
Json cartaEntry(const QString& tripId, const QString& documentId, int pages);
Json chatEntry(const Json& attachment);
Json exportEntry(const std::optional<QString>& filename);

// The keys, each none when missing or not of its type.
QString kind(const Json& entry);
std::optional<QString> title(const Json& entry);
std::optional<QString> original(const Json& entry);
std::optional<QString> tripId(const Json& entry);
std::optional<QString> documentId(const Json& entry);
// A "carta" entry's page count; 1 when missing, none when not a number.
std::optional<int> pages(const Json& entry);
// A "chat" entry's attachment record, none when it is not an object.
std::optional<Json> attachment(const Json& entry);

}  // namespace korvelan::local_library
