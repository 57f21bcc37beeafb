#include "application/files/local_media_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "application/files/file_thread.h"
#include "cartoweave/src/core/private_folder.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace korvelan {

namespace {

const QString kMarkerSuffix = QStringLiteral(".seen");

// Every key is a SHA-256 digest in lowercase hexadecimal; anything else could
// name a file outside the folder.
bool validKey(const QString& key) {
    if (key.size() != 64) return false;
    for (const QChar c : key) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = c >= u'a' && c <= u'f';
        if (!digit && !hex) return false;
    }
    return true;
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason).toStdString());
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

// What is kept here (offline documents, with drivers' identity numbers and
// phones) is the user's alone, whatever the umask says.
const QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The folder made, or narrowed, for the user alone, by the one rule of the
// program (the map engine keeps its caches by it too).
void ensurePrivateFolder(const QString& folder) {
    try {
        cartoweave::makePrivateFolder(fsPath(folder));
    } catch (const std::filesystem::filesystem_error& error) {
        fail(QStringLiteral("Could not create"), folder, QString::fromStdString(error.code().message()));
    }
}

bool syncToDisk(QFile& file) {
    if (!file.flush()) return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void writeAll(QFile& out, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) fail(QStringLiteral("Could not write"), out.fileName(), out.errorString());
        done += n;
    }
    if (!syncToDisk(out)) fail(QStringLiteral("Could not flush"), out.fileName(), out.errorString());
}

}  // namespace

LocalMediaIo::LocalMediaIo(QString folder) : _folder(std::move(folder)) {}

QString LocalMediaIo::defaultFolder() {
    // The local application data: these files never roam to other machines.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/received-media");
#ifdef Q_OS_WIN
    // Files kept before in the roaming folder move over once.
    const QString roaming =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/received-media");
    if (roaming != folder && QFileInfo(roaming).isDir() && !QFileInfo::exists(folder)) {
        try {
            ensurePrivateFolder(QFileInfo(folder).absolutePath());
            QDir().rename(roaming, folder);
        } catch (const FileSystemError&) {
            // The files stay where they were; the new folder starts empty.
        }
    }
#endif
    return folder;
}

QString LocalMediaIo::file(const QString& key) const {
    if (!validKey(key)) throw FileSystemError("Invalid media key");
    ensurePrivateFolder(_folder);
    return _folder + u'/' + key;
}

std::optional<QByteArray> LocalMediaIo::readNow(const QString& key) const {
    QFile in(file(key));
    if (!in.exists()) return std::nullopt;
    if (!in.open(QIODevice::ReadOnly)) {
        // Deleted between the two checks: the same as missing.
        if (!in.exists()) return std::nullopt;
        fail(QStringLiteral("Could not read"), in.fileName(), in.errorString());
    }
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) fail(QStringLiteral("Could not read"), in.fileName(), in.errorString());
    return bytes;
}

void LocalMediaIo::writeNow(const QString& key, const QByteArray& bytes) const {
    const QString target = file(key);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const QString temp = target + u'.' + QString::number(micros.count()) + QStringLiteral(".part");
    try {
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
            fail(QStringLiteral("Could not create"), temp, out.errorString());
        }
        writeAll(out, bytes);
        out.close();
        // Replaces an existing file in one step.
        std::error_code error;
        std::filesystem::rename(fsPath(temp), fsPath(target), error);
        if (error) fail(QStringLiteral("Could not rename"), temp, QString::fromStdString(error.message()));
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (QFile::exists(temp)) QFile::remove(temp);
}

void LocalMediaIo::markNow(const QString& key) const {
    QFile marker(file(key) + kMarkerSuffix);
    if (marker.exists()) return;
    // NewOnly: a marker made meanwhile is left as it is.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
        if (marker.exists()) return;
        fail(QStringLiteral("Could not create"), marker.fileName(), marker.errorString());
    }
    writeAll(marker, QByteArrayLiteral("1"));
}

bool LocalMediaIo::markedNow(const QString& key) const { return QFileInfo::exists(file(key) + kMarkerSuffix); }

void LocalMediaIo::removeNow(const QString& key) const {
    const QString target = file(key);
    if (QFile::exists(target) && !QFile::remove(target)) {
        fail(QStringLiteral("Could not delete"), target, QStringLiteral("remove failed"));
    }
    // A write cut off by the end of the program leaves its temporary; it holds
    // the same account's data and goes with the file.
    const QDir dir(_folder);
    const QStringList leftovers = dir.entryList({key + QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers) QFile::remove(dir.filePath(name));
}

// GCC 12 destroys a lambda written inside a co_await expression twice: every
// piece of work below is a named local first.

QCoro::Task<std::optional<QByteArray>> LocalMediaIo::read(QString key) const {
    auto work = [this, key] { return readNow(key); };
    co_return co_await onFileThread(std::move(work));
}

QCoro::Task<> LocalMediaIo::write(QString key, QByteArray bytes) const {
    auto work = [this, key, bytes] { writeNow(key, bytes); };
    co_await onFileThread(std::move(work));
}

QCoro::Task<> LocalMediaIo::mark(QString key) const {
    auto work = [this, key] { markNow(key); };
    co_await onFileThread(std::move(work));
}

QCoro::Task<bool> LocalMediaIo::marked(QString key) const {
    auto work = [this, key] { return markedNow(key); };
    co_return co_await onFileThread(std::move(work));
}

QCoro::Task<> LocalMediaIo::remove(QString key) const {
    auto work = [this, key] { removeNow(key); };
    co_await onFileThread(std::move(work));
}

}  // namespace korvelan
