#pragma once
// The folder of files kept on this device ("received-media" in the per-user
// application-support folder). Each file is named by its media key; beside it
// lie its seen marker (key + ".seen", never removed) and, only while it is
// being written, a temporary file (key + "." + microseconds + ".part").
//
// A write goes to the temporary file, is flushed to disk and then renamed over
// the file, so the file is always either the old or the new bytes in full,
// even when the program ends in the middle. The callers order the operations
// on one key; the blocking work runs on the file threads.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>
#include <utility>

namespace korvelan {

class LocalMediaIo {
public:
    // `folder` is created, with its parents, whenever a file is accessed;
    // folders it creates are the user's alone (0700), and so are its files
    // (0600).
    explicit LocalMediaIo(QString folder);

    // "received-media" inside the per-user local (never roaming)
    // application-support folder.
    static QString defaultFolder();

    const QString& folder() const { return _folder; }

    // The path of the file named by `key` (creates the folder).
    QString file(const QString& key) const;

    QCoro::Task<std::optional<QByteArray>> read(QString key) const;
    QCoro::Task<> write(QString key, QByteArray bytes) const;
    QCoro::Task<> mark(QString key) const;
    QCoro::Task<bool> marked(QString key) const;
    // Deletes the file and any temporary left behind by a write that was cut
    // off; the marker stays.
    QCoro::Task<> remove(QString key) const;

    // Runs the action. The per-key chains are the only locking needed here.
    template <typename Action>
    auto locked(const QString& /*key*/, Action&& action) const {
        return std::forward<Action>(action)();
    }

    // The same operations, blocking the calling thread. Every failure is a
    // FileSystemError; a failed write leaves the file as it was and removes
    // its temporary.
    std::optional<QByteArray> readNow(const QString& key) const;
    void writeNow(const QString& key, const QByteArray& bytes) const;
    void markNow(const QString& key) const;
    bool markedNow(const QString& key) const;
    void removeNow(const QString& key) const;

private:
    QString _folder;
};

}  // namespace korvelan
