#include "application/files/file_selection.h"

#include <QFile>
#include <algorithm>

#include "application/files/file_dialogs.h"
#include "application/files/file_thread.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

// Raised on the file thread when a file outgrows the limits while it is read;
// the message is made on the interface thread, where the UI language lives.
struct OutgrewLimits {};

// Reads the file chunk by chunk and stops before a chunk would take it above
// `fileLimit` bytes.
QByteArray readBounded(const QString& path, qint64 fileLimit) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read %1: %2").arg(path, in.errorString()).toStdString());
    }
    QByteArray bytes;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), kChunkBytes);
        if (n < 0) {
            throw FileSystemError(QStringLiteral("Could not read %1: %2").arg(path, in.errorString()).toStdString());
        }
        if (n == 0) break;
        if (bytes.size() + n > fileLimit) throw OutgrewLimits{};
        bytes.append(chunk.constData(), n);
    }
    return bytes;
}

[[noreturn]] void refuse(const char* message) { throw FileSelectionException(tr(message)); }

}  // namespace

FileSelectionException::FileSelectionException(QString message)
    : _message(std::move(message)), _what(_message.toStdString()) {}

QCoro::Task<std::optional<PickedResult>> pickBoundedFiles(QStringList extensions, bool allowMultiple) {
    std::optional<QList<DialogFile>> chosen = co_await fileDialogs().openFiles(extensions, allowMultiple);
    if (!chosen) co_return std::nullopt;

    // The reported sizes first: nothing is read for a selection that is too
    // large already.
    if (chosen->size() > kMaxPickedFiles) refuse("Selecciona como máximo 20 archivos.");
    qint64 reported = 0;
    for (const DialogFile& file : *chosen) {
        if (file.size > kMaxPickedFileBytes) refuse("Cada archivo debe tener como máximo 10 MB.");
        reported += std::max<qint64>(file.size, 0);
        if (reported > kMaxPickedTotalBytes) refuse("La selección supera 30 MB.");
    }

    PickedResult picked;
    qint64 total = 0;
    for (DialogFile& file : *chosen) {
        QByteArray bytes;
        if (file.bytes) {
            bytes = std::move(*file.bytes);
        } else {
            const qint64 limit = std::min(kMaxPickedFileBytes, kMaxPickedTotalBytes - total);
            bool outgrew = false;
            try {
                // Named first: GCC 12 destroys a lambda inside a co_await twice.
                auto work = [path = file.path, limit] { return readBounded(path, limit); };
                bytes = co_await onFileThread(std::move(work));
            } catch (const OutgrewLimits&) {
                outgrew = true;
            }
            if (outgrew) refuse("La selección supera el tamaño permitido.");
        }
        total += bytes.size();
        if (bytes.isEmpty() || bytes.size() > kMaxPickedFileBytes || total > kMaxPickedTotalBytes) {
            refuse("Archivo vacío o superior al tamaño permitido.");
        }
        picked.append(PickedFile{file.name, bytes.size(), std::move(bytes)});
    }
    co_return picked;
}

}  // namespace korvelan
