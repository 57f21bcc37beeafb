#pragma once
// The rules of the conversation's composer that need no widget: the keys
// that send, the limits of text and files, the content type of a chosen
// file, the "@" that opens a mention and where the chosen name goes, the
// idempotency id a retry repeats, and the shared-address form of a body.
#include <QtCore/qnamespace.h>
#include <QString>
#include <QStringList>
#include <optional>

namespace korvelan::chat_composer {

inline constexpr int kMaxLength = 2000;
inline constexpr qint64 kMaxFileBytes = 10'485'760;
// The only conversation with mentions: the company group.
inline const QString kMentionConversation = QStringLiteral("company-traffic");

// The main Enter key without Shift, outside an input-method composition.
bool sendsOnEnter(int key, Qt::KeyboardModifiers modifiers, bool composing);

// "application/pdf" for a PDF; a photo by its lower-cased name: ".png",
// ".webp", anything else JPEG.
QString contentTypeFor(const QString& fileName, bool pdf);
// The source text refusing a chosen file of `size` bytes, or none.
std::optional<QString> fileRefusal(qint64 size);

// The character just before the caret is a typed "@".
bool typedMention(const QString& text, int caret);

struct Insertion {
    QString text;
    int caret = 0;
};
// "@username " over the selection (at the end when it is not valid), over
// the typed "@" too when `typed`; the caret right after it.
Insertion insertMention(const QString& text, int selectionStart, int selectionEnd, bool typed, const QString& username);

// The text message's `client_id`: a retry of the same trimmed text repeats
// it, another text gets a new one; forgotten once the text was sent.
class ClientIdMemory {
public:
    QString idFor(const QString& trimmedText);
    void forget();
    const QString& id() const { return _id; }

private:
    QString _id;
    QString _text;
};

inline const QString kSharedAddressPrefix = QStringLiteral("📍 Dirección compartida: ");
inline const QString kPinPrefix = QStringLiteral("Pin Korvelan: ");

struct SharedAddress {
    QString name;
    QString address;
    // Shown only when the body has at least 8 lines.
    QStringList details;
};
// The shared-address form of a message body, none for any other body or a
// deleted message.
std::optional<SharedAddress> sharedAddress(const QString& body, bool deleted);

}  // namespace korvelan::chat_composer
