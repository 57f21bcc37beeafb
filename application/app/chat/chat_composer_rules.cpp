/*
 * Decides, without widgets or requests, when Enter sends, which files pass, how a mention enters
 * the text and whether a message is a shared address. The functions depend only on their
 * arguments; ClientIdMemory alone keeps state, the id of the text being sent, from idFor() until
 * forget().
 */
#include "application/app/chat/chat_composer_rules.h"

#include <utility>

#include "application/app/chat/chat_ids.h"

namespace korvelan::chat_composer {

bool sendsOnEnter(int key, Qt::KeyboardModifiers modifiers, bool composing) {
    return key == Qt::Key_Return && !(modifiers & Qt::ShiftModifier) && !(modifiers & Qt::KeypadModifier) && !composing;
}

QString contentTypeFor(const QString& fileName, bool pdf) {
    if (pdf) return QStringLiteral("application/pdf");
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (name.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

std::optional<QString> fileRefusal(qint64 size) {
    // A file of exactly the limit passes; zero or a negative size counts as unreadable.
    if (size > kMaxFileBytes) return QStringLiteral("El archivo supera 10 MB.");
    if (size <= 0) return QStringLiteral("No se pudo leer el archivo.");
    return std::nullopt;
}

bool typedMention(const QString& text, int caret) {
    return caret > 0 && caret <= text.size() && text.at(caret - 1) == QLatin1Char('@');
}

Insertion insertMention(const QString& text, int selectionStart, int selectionEnd, bool typed,
                        const QString& username) {
    int start = selectionStart;
    int end = selectionEnd;
    // Positions outside the text fall back to appending at the end.
    if (start < 0 || end < 0 || start > text.size() || end > text.size()) start = end = static_cast<int>(text.size());
    if (start > end) std::swap(start, end);
    // Takes in the "@" already typed so it is not doubled: "Hola @" with the caret at 6 and "ana"
    // gives start 5, "Hola @ana " and caret 10.
    if (typed && start > 0 && text.at(start - 1) == QLatin1Char('@')) --start;
    const QString inserted = QLatin1Char('@') + username + QLatin1Char(' ');
    Insertion result;
    result.text = text.left(start) + inserted + text.mid(end);
    result.caret = start + static_cast<int>(inserted.size());
    return result;
}

QString ClientIdMemory::idFor(const QString& trimmedText) {
    if (_id.isEmpty() || _text != trimmedText) {
        _id = newIdempotencyId();
        _text = trimmedText;
    }
    return _id;
}

void ClientIdMemory::forget() {
    _id.clear();
    _text.clear();
}

std::optional<SharedAddress> sharedAddress(const QString& body, bool deleted) {
    if (deleted || !body.startsWith(kSharedAddressPrefix)) return std::nullopt;
    const QStringList lines = body.split(QLatin1Char('\n'));
    if (lines.size() < 6 || !lines.last().startsWith(kPinPrefix)) return std::nullopt;
    SharedAddress address;
    address.name = lines.first().mid(kSharedAddressPrefix.size());
    address.address = lines.at(1);
    // The last line is the pin, so 8 lines give details from indexes 2 to 6; with 6 or 7 lines
    // they are left unset.
    if (lines.size() >= 8) address.details = lines.mid(2, lines.size() - 3);
    return address;
}

}  // namespace korvelan::chat_composer
