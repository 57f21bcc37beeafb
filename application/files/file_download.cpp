#include "application/files/file_download.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>

#include "application/files/file_thread.h"

namespace korvelan {

namespace {

const QString kFallbackName = QStringLiteral("documento");

bool forbiddenCharacter(char32_t c) {
    return c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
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

// The last path part with every character made safe: controls (C0, DEL and
// C1), line separators and the characters Windows refuses become "_";
// format characters and broken surrogates go; trailing dots and spaces go.
QString cleanedName(const QString& name) {
    QString last = name;
    last.replace(u'\\', u'/');
    last = last.mid(last.lastIndexOf(u'/') + 1);
    QString cleaned;
    cleaned.reserve(last.size());
    for (qsizetype i = 0; i < last.size(); ++i) {
        char32_t c = last[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < last.size() && last[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(last[i].unicode(), last[i + 1].unicode());
            ++i;
        }
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            cleaned += u'_';
            continue;
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
            continue;
        default:
            break;
        }
        if (forbiddenCharacter(c)) {
            cleaned += u'_';
        } else {
            cleaned += QString::fromUcs4(&c, 1);
        }
    }
    // Windows drops trailing dots and spaces, which makes "." and ".." and
    // names like "a. " mean something else than they say.
    while (cleaned.endsWith(u'.') || cleaned.endsWith(u' ')) cleaned.chop(1);
    return cleaned;
}

// A trailing ".ext" that reads as a file type: up to eight ASCII letters and
// digits, one letter at least ("v1.2" has none). Its position, or -1.
qsizetype extensionDot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return -1;
    const QStringView ext = QStringView(name).sliced(dot + 1);
    if (ext.isEmpty() || ext.size() > 8) return -1;
    bool letter = false;
    for (const QChar c : ext) {
        const bool ascii = c.unicode() < 128 && c.isLetterOrNumber();
        if (!ascii) return -1;
        letter = letter || c.isLetter();
    }
    return letter ? dot : -1;
}

// The stem cut so that the stem and `suffix` fit kMaxSaveNameLength, never
// inside a surrogate pair.
QString fitted(QString stem, const QString& suffix) {
    const qsizetype room = std::max<qsizetype>(1, kMaxSaveNameLength - suffix.size());
    if (stem.size() > room) {
        qsizetype cut = room;
        if (stem[cut - 1].isHighSurrogate()) --cut;
        stem.truncate(cut);
        while (stem.endsWith(u'.') || stem.endsWith(u' ')) stem.chop(1);
    }
    return stem + suffix;
}

// A name whose stem is a device name keeps only what follows its first dot.
QString withoutDevice(const QString& name) {
    const qsizetype dot = name.indexOf(u'.');
    const qsizetype stemLength = dot < 0 ? name.size() : dot;
    if (deviceName(name.left(stemLength))) return kFallbackName + name.mid(stemLength);
    return name;
}

}  // namespace

FileKind fileKindOf(const QByteArray& bytes) {
    if (bytes.startsWith("%PDF-")) return FileKind::Pdf;
    if (bytes.startsWith("\xFF\xD8\xFF")) return FileKind::Jpeg;
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) return FileKind::Png;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return FileKind::WebP;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return FileKind::Gif;
    return FileKind::Unknown;
}

QStringList extensionsOf(FileKind kind) {
    switch (kind) {
    case FileKind::Pdf:
        return {QStringLiteral("pdf")};
    case FileKind::Jpeg:
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    case FileKind::Png:
        return {QStringLiteral("png")};
    case FileKind::WebP:
        return {QStringLiteral("webp")};
    case FileKind::Gif:
        return {QStringLiteral("gif")};
    case FileKind::Unknown:
        break;
    }
    return {};
}

QString suggestedSaveName(const QString& name) {
    const QString cleaned = withoutDevice(cleanedName(name));
    if (cleaned.trimmed().isEmpty()) return kFallbackName;
    const qsizetype dot = extensionDot(cleaned);
    return dot < 0 ? fitted(cleaned, QString()) : fitted(cleaned.left(dot), cleaned.mid(dot));
}

QString suggestedSaveName(const QString& name, const QByteArray& bytes) {
    const QStringList extensions = extensionsOf(fileKindOf(bytes));
    QString stem = cleanedName(name);
    const auto typed = [&extensions](const QString& text, qsizetype dot) {
        return dot >= 0 && extensions.contains(text.mid(dot + 1), Qt::CaseInsensitive);
    };
    QString suffix;
    qsizetype dot = extensionDot(stem);
    if (typed(stem, dot)) {
        // The sender's extension is the right one, as the sender wrote it.
        suffix = stem.mid(dot);
        stem.truncate(dot);
    } else {
        // Any other extension goes, and with bytes of no known kind every
        // one does: "x.pdf.exe" of unknown bytes is "x".
        while (dot >= 0 && !typed(stem, dot)) {
            stem.truncate(dot);
            while (stem.endsWith(u'.') || stem.endsWith(u' ')) stem.chop(1);
            if (!extensions.isEmpty()) break;
            dot = extensionDot(stem);
        }
        // "x.pdf" of a PDF sent as "x.pdf.exe" keeps its one ".pdf".
        dot = extensionDot(stem);
        if (typed(stem, dot)) {
            suffix = stem.mid(dot);
            stem.truncate(dot);
        } else if (!extensions.isEmpty()) {
            suffix = u'.' + extensions.first();
        }
    }
    stem = withoutDevice(stem);
    if (stem.trimmed().isEmpty()) stem = kFallbackName;
    return fitted(stem, suffix);
}

QCoro::Task<std::optional<QString>> saveDownload(QByteArray bytes, QString title, QString name,
                                                 std::optional<QStringList> allowedExtensions, SaveFileType type) {
    const QString proposed = suggestedSaveName(name, bytes);
    const QStringList kind = extensionsOf(fileKindOf(bytes));
    if (!kind.isEmpty()) {
        allowedExtensions = kind;
        type = SaveFileType::Custom;
    }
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
