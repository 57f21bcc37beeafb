#include "application/app/chat/chat_ids.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace korvelan {

QString newIdempotencyId() {
    QByteArray bytes(24, Qt::Uninitialized);
    // Whole 32-bit words from the system generator, the last one shared out.
    for (int i = 0; i < bytes.size(); i += 4) {
        const quint32 word = QRandomGenerator::system()->generate();
        for (int j = 0; j < 4 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<char>((word >> (8 * j)) & 0xFF);
    }
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace korvelan
