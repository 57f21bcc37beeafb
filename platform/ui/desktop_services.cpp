/*
 * Hands text to the clipboard and addresses to the system, unless a replacement opener is stored
 * in the function-local static both opener functions share.
 */
#include "platform/ui/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace korvelan {

namespace {
UrlOpener& opener() {
    static UrlOpener replaced;
    return replaced;
}
}  // namespace

bool openExternalUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    try {
        // An empty std::function tests false, so the system's handler is the default.
        if (opener()) return opener()(url);
        return QDesktopServices::openUrl(url);
    } catch (...) {
        return false;
    }
}

void setUrlOpenerForTesting(UrlOpener replacement) { opener() = std::move(replacement); }

void copyToClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace korvelan
