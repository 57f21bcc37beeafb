#include "application/files/file_download.h"

#include <QDir>
#include <QSaveFile>

#include "application/files/file_thread.h"

namespace korvelan {

namespace {

const QString kFallbackName = QStringLiteral("documento");

bool forbiddenCharacter(QChar c) {
    return c.unicode() < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

// Names that Windows takes for a device, whatever follows the first dot.
bool deviceName(QString stem) {
    while (stem.endsWith(u' ')) stem.chop(1);
    stem = stem.toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(stem)) return true;
    if (stem.size() != 4 || !(stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))) {
        return false;
    }
    const QChar n = stem[3];
    return (n >= u'0' && n <= u'9') || n == QChar(0x00B9) || n == QChar(0x00B2) || n == QChar(0x00B3);
}

}  // namespace

QString suggestedSaveName(const QString& name) {
    QString cleaned = name;
    cleaned.replace(u'\\', u'/');
    cleaned = cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
    for (QChar& c : cleaned) {
        if (forbiddenCharacter(c)) c = u'_';
    }
    // Windows drops trailing dots and spaces, which makes "." and ".." and
    // names like "a. " mean something else than they say.
    while (cleaned.endsWith(u'.') || cleaned.endsWith(u' ')) cleaned.chop(1);
    const qsizetype dot = cleaned.indexOf(u'.');
    const qsizetype stemLength = dot < 0 ? cleaned.size() : dot;
    if (deviceName(cleaned.left(stemLength))) cleaned = kFallbackName + cleaned.mid(stemLength);
    if (cleaned.trimmed().isEmpty()) return kFallbackName;
    return cleaned;
}

QCoro::Task<std::optional<QString>> saveDownload(QByteArray bytes, QString title, QString name,
                                                 std::optional<QStringList> allowedExtensions, SaveFileType type) {
    const QString proposed = suggestedSaveName(name);
    std::optional<QString> chosen = co_await fileDialogs().saveFile(title, proposed, allowedExtensions, type);
    if (!chosen) co_return std::nullopt;
    co_await writeDownload(*chosen, bytes);
    co_return chosen;
}

QCoro::Task<> writeDownload(QString path, QByteArray bytes) {
    // Named first: GCC 12 destroys a lambda inside a co_await twice.
    auto work = [path, bytes] {
        QSaveFile out(path);
        const auto failure = [&](const char* what) {
            return FileSystemError(QStringLiteral("%1 %2: %3")
                                       .arg(QLatin1String(what), QDir::toNativeSeparators(path), out.errorString())
                                       .toStdString());
        };
        if (!out.open(QIODevice::WriteOnly)) throw failure("Could not create");
        if (out.write(bytes) != bytes.size()) {
            out.cancelWriting();
            throw failure("Could not write");
        }
        // Flushed to disk and renamed over the old file in one step.
        if (!out.commit()) throw failure("Could not save");
    };
    co_await onFileThread(std::move(work));
}

}  // namespace korvelan
