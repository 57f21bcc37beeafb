#pragma once
// Handing a text to the system clipboard and an address to the system
// browser. Tests replace the opener so that no browser is started.
#include <QString>
#include <QUrl>
#include <functional>

namespace korvelan {

// Opens `url` with the system's handler; false when the system refused it.
// A replaced opener that throws counts as a refusal.
bool openExternalUrl(const QUrl& url);

using UrlOpener = std::function<bool(const QUrl&)>;
// Replaces the opener (an empty function restores the system's).
void setUrlOpenerForTesting(UrlOpener opener);

void copyToClipboard(const QString& text);

}  // namespace korvelan
