#pragma once
// The offline file store: documents and chat attachments that the user has
// opened or saved are kept on the device, one file per account scope and
// server path, so they can be shown again without the service. Every
// operation on one file runs on that file's chain, so operations on one file
// never overlap; each file read, downloaded or deleted leaves a seen marker
// that outlives it, so a file deleted on this device is never fetched again.
// Each account scope also has a library index of the files the user chose to
// keep, at most 5000 entries, newest first.
//
// Erasing a scope (when its account is deleted) removes its files and index,
// and for the rest of the run the scope stays erased: downloads fail, reads
// give none and the index is not written again.
//
// Used on the interface thread; the file work itself runs on the file threads.
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "application/core/json_value.h"
#include "application/core/keyed_serial_queue.h"
#include "application/files/local_media_io.h"

namespace korvelan {

// A file that is no longer available on this device: it was deleted here, or
// its account was erased.
class LocalMediaMissing : public std::exception {
public:
    const char* what() const noexcept override { return "LocalMediaMissing"; }
    QString toString() const { return QStringLiteral("LocalMediaMissing"); }
};

// Stored or received data of the wrong form ("Invalid local library",
// "Invalid PDF page count").
class LocalMediaFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that cannot run in the present state ("Local library full",
// "Session changed").
class LocalMediaStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LocalMedia {
public:
    static constexpr int kLibraryLimit = 5000;
    // The library index is stored like the files, under this path of its scope.
    static const QString kLibraryPath;

    using Fetch = std::function<QCoro::Task<QByteArray>()>;

    explicit LocalMedia(QString folder);
    LocalMedia(const LocalMedia&) = delete;
    LocalMedia& operator=(const LocalMedia&) = delete;

    // The program's store, in LocalMediaIo::defaultFolder(). Its erased scopes,
    // known paths and chains last until the program ends.
    static LocalMedia& shared();

    // Lowercase hexadecimal SHA-256 of scope, "|" and path: the file's name.
    static QString mediaKey(const QString& scope, const QString& path);

    // The stored bytes; otherwise, unless the file was here before or the
    // scope was erased (both LocalMediaMissing), the bytes of `fetch`, stored.
    QCoro::Task<QByteArray> downloadLocalMedia(QString scope, QString path, Fetch fetch);
    // The stored bytes, or none; never fetches.
    QCoro::Task<std::optional<QByteArray>> readLocalMedia(QString scope, QString path);
    // Whether the file has ever been on this device.
    QCoro::Task<bool> wasLocalMediaDownloaded(QString scope, QString path);
    // Marks the file as seen and removes it.
    QCoro::Task<> deleteLocalMedia(QString scope, QString path);

    // The index entries (objects), newest first. An index that is not a JSON
    // array fails with LocalMediaFormatError("Invalid local library").
    QCoro::Task<std::vector<Json>> readLocalLibrary(QString scope);
    // Drops the entries of `original`; with `entry` (an object), puts a copy
    // of it with "original" set first. Fails with "Local library full" when
    // the new entry would make more than 5000.
    QCoro::Task<> updateLocalLibrary(QString scope, QString original, std::optional<Json> entry = std::nullopt);
    // Removes every file of the scope that this run knows of or its index
    // names, then the index. A bad index fails before anything is touched.
    QCoro::Task<> eraseLocalLibrary(QString scope);

    // Runs `operation` on the chain of `key`. Pages that remove an
    // attachment's page images run their mark-and-remove through it.
    template <typename T>
    QCoro::Task<T> serial(QString key, std::function<QCoro::Task<T>()> operation) {
        return _chains.run<T>(std::move(key), std::move(operation));
    }

    // Whether the scope was erased in this run.
    bool wasErased(const QString& scope) const { return _erasedScopes.contains(scope); }

    const LocalMediaIo& io() const { return _io; }
    // Keys with operations running or waiting.
    std::size_t pendingChains() const { return _chains.pendingKeys(); }

private:
    QCoro::Task<std::vector<Json>> _readLibraryNow(QString indexKey) const;
    QCoro::Task<> _markAndRemove(QString key);
    void _remember(const QString& scope, const QString& path);

    LocalMediaIo _io;
    KeyedSerialQueue _chains;
    QSet<QString> _erasedScopes;
    QHash<QString, QSet<QString>> _knownPaths;
};

}  // namespace korvelan
