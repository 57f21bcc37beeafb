/*
 * Stores bytes under a key made from account scope and server path, and runs the reads, writes and
 * removals of one key on that key's chain. Downloads and reads also note the path in _knownPaths,
 * which an erase joins with the paths named in the index to find the files to remove. Downloads
 * and index updates look at _erasedScopes inside their chained work, so one that was already
 * queued when its scope was erased still notices.
 */
#include "application/files/local_media.h"
#include "platform/async/bind_coroutine.h"

#include <QCryptographicHash>
#include <set>
#include <string>

namespace korvelan {

// Part of the hashed key of every index: with another value here, the indexes already on disk
// would no longer be found.
const QString LocalMedia::kLibraryPath = QStringLiteral("/__local_media_library_v1");

namespace {

constexpr const char* kInvalidLibrary = "Invalid local library";

// Every text of the index, at any depth, that is a server path.
void collectPaths(const Json& value, std::set<QString>& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!text.empty() && text.front() == '/') out.insert(QString::fromStdString(text));
    } else if (value.is_structured()) {
        // Iterating a JSON object visits the member values, not their names, so
        // {"kind":"chat","original":"/a"} adds only "/a".
        for (const Json& child : value) collectPaths(child, out);
    }
}

}  // namespace

LocalMedia::LocalMedia(QString folder) : _io(std::move(folder)) {}

LocalMedia& LocalMedia::shared() {
    // Allocated once and not deleted, so the destruction of statics at exit cannot pull the store
    // from under operations that still hold its pointer.
    static LocalMedia* store = new LocalMedia(LocalMediaIo::defaultFolder());
    return *store;
}

QString LocalMedia::mediaKey(const QString& scope, const QString& path) {
    // The 64 digits this gives are the only form of key that LocalMediaIo::file accepts. Changing
    // the separator or the order would cut off every file stored so far.
    const QByteArray input = (scope + u'|' + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

void LocalMedia::_remember(const QString& scope, const QString& path) { _knownPaths[scope].insert(path); }

QCoro::Task<QByteArray> LocalMedia::downloadLocalMedia(QString scope, QString path, Fetch fetch) {
    _remember(scope, path);
    const QString key = mediaKey(scope, path);
    // The lambda captures nothing: captures of a coroutine lambda live in the closure, not in the
    // coroutine's frame, so the values are passed as parameters, which the frame keeps across
    // suspensions.
    std::function<QCoro::Task<QByteArray>()> operation = bindCoroutine(
        [](LocalMedia* self, QString media, QString storeKey, Fetch fetching) -> QCoro::Task<QByteArray> {
            if (self->_erasedScopes.contains(media)) throw LocalMediaMissing();
            std::optional<QByteArray> stored = co_await self->_io.read(storeKey);
            QByteArray bytes;
            if (stored) {
                bytes = std::move(*stored);
            } else {
                // A file that was here and is gone was deleted on purpose.
                const bool seen = co_await self->_io.marked(storeKey);
                if (seen) throw LocalMediaMissing();
                bytes = co_await fetching();
                // The scope can be erased while the fetch is suspended; this second look drops the
                // bytes before they reach the disk.
                if (self->_erasedScopes.contains(media)) throw LocalMediaMissing();
                co_await self->_io.write(storeKey, bytes);
            }
            // Marked only after the write: a marker left by a failed write would make the next
            // download refuse the file as deleted. A stored file is marked too, in case the
            // program ended between its write and its mark.
            co_await self->_io.mark(storeKey);
            co_return bytes;
        },
        this, scope, key, fetch);
    co_return co_await serial<QByteArray>(key, std::move(operation));
}

QCoro::Task<std::optional<QByteArray>> LocalMedia::readLocalMedia(QString scope, QString path) {
    _remember(scope, path);
    if (_erasedScopes.contains(scope)) co_return std::nullopt;
    const QString key = mediaKey(scope, path);
    std::function<QCoro::Task<std::optional<QByteArray>>()> operation = bindCoroutine(
        [](LocalMedia* self, QString storeKey) -> QCoro::Task<std::optional<QByteArray>> {
            std::optional<QByteArray> bytes = co_await self->_io.read(storeKey);
            // A miss leaves no marker, so a later download may still fetch the file.
            if (bytes) co_await self->_io.mark(storeKey);
            co_return bytes;
        },
        this, key);
    co_return co_await serial<std::optional<QByteArray>>(key, std::move(operation));
}

QCoro::Task<bool> LocalMedia::wasLocalMediaDownloaded(QString scope, QString path) {
    // Asks for the marker without joining the key's chain, so a first download still under way
    // answers false until it has marked the file.
    co_return co_await _io.marked(mediaKey(scope, path));
}

QCoro::Task<> LocalMedia::_markAndRemove(QString key) {
    std::function<QCoro::Task<>()> operation = bindCoroutine(
        [](LocalMedia* self, QString storeKey) -> QCoro::Task<> {
            // The marker comes first: if the removal then fails, the file is still there and can
            // be deleted again, while the other order could leave neither, and a download would
            // bring the file back. A path that was never stored is marked as well.
            co_await self->_io.mark(storeKey);
            co_await self->_io.remove(storeKey);
        },
        this, key);
    co_await serial<void>(key, std::move(operation));
}

QCoro::Task<> LocalMedia::deleteLocalMedia(QString scope, QString path) {
    co_await _markAndRemove(mediaKey(scope, path));
}

// Must run on the index's chain, which the caller enters. An update calls this rather than
// readLocalLibrary, which would queue behind the very update that waits for it.
QCoro::Task<std::vector<Json>> LocalMedia::_readLibraryNow(QString indexKey) const {
    std::optional<QByteArray> bytes = co_await _io.read(indexKey);
    std::vector<Json> entries;
    if (!bytes) co_return entries;
    Json decoded;
    try {
        decoded = parseJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
    } catch (const JsonParseError&) {
        throw LocalMediaFormatError(kInvalidLibrary);
    }
    if (!decoded.is_array()) throw LocalMediaFormatError(kInvalidLibrary);
    for (Json& element : decoded) {
        // Elements that are not objects are skipped, so [{"kind":"chat"}, 5] gives one entry, and
        // the next update writes the index back without the 5.
        if (element.is_object()) entries.push_back(std::move(element));
    }
    co_return entries;
}

QCoro::Task<std::vector<Json>> LocalMedia::readLocalLibrary(QString scope) {
    const QString indexKey = mediaKey(scope, kLibraryPath);
    std::function<QCoro::Task<std::vector<Json>>()> operation = [this, indexKey] { return _readLibraryNow(indexKey); };
    co_return co_await serial<std::vector<Json>>(indexKey, std::move(operation));
}

QCoro::Task<> LocalMedia::updateLocalLibrary(QString scope, QString original, std::optional<Json> entry) {
    if (entry && !entry->is_object()) throw LocalMediaFormatError("Invalid local library entry");
    const QString indexKey = mediaKey(scope, kLibraryPath);
    std::function<QCoro::Task<>()> operation = bindCoroutine(
        [](LocalMedia* self, QString media, QString replaced, std::optional<Json> added,
           QString index) -> QCoro::Task<> {
            std::vector<Json> entries = co_await self->_readLibraryNow(index);
            const std::string originalText = replaced.toStdString();
            std::erase_if(entries, [&](const Json& e) {
                const Json* o = jsonMember(e, "original");
                return o && o->is_string() && o->get_ref<const std::string&>() == originalText;
            });
            // Checked after the read, the last suspension before the write. An erase that begins
            // during the write queues its index removal behind this operation.
            if (self->_erasedScopes.contains(media)) co_return;
            if (added) {
                // Counted after the old entry is dropped, so replacing one in a full index works:
                // 5000 entries become 4999, which passes.
                if (entries.size() >= static_cast<std::size_t>(kLibraryLimit)) {
                    throw LocalMediaStateError("Local library full");
                }
                Json copy = *added;
                copy["original"] = originalText;
                entries.insert(entries.begin(), std::move(copy));
            }
            Json array = Json::array();
            for (Json& e : entries) array.push_back(std::move(e));
            // Invalid UTF-8 is replaced rather than thrown on, so one bad text cannot block every
            // later update of the index.
            const std::string text = array.dump(-1, ' ', false, Json::error_handler_t::replace);
            co_await self->_io.write(index, QByteArray::fromStdString(text));
        },
        this, scope, original, entry, indexKey);
    co_await serial<void>(indexKey, std::move(operation));
}

QCoro::Task<> LocalMedia::eraseLocalLibrary(QString scope) {
    // A bad index fails here, before the scope is marked as erased.
    const std::vector<Json> entries = co_await readLocalLibrary(scope);
    _erasedScopes.insert(scope);

    std::set<QString> paths;
    // Nothing suspends between marking the scope and gathering these paths: a download called
    // earlier has its path here, and a later one finds the scope erased.
    for (const QString& path : _knownPaths.value(scope)) paths.insert(path);
    for (const Json& entry : entries) collectPaths(entry, paths);
    for (const QString& path : paths) co_await _markAndRemove(mediaKey(scope, path));

    const QString indexKey = mediaKey(scope, kLibraryPath);
    std::function<QCoro::Task<>()> removeIndex = bindCoroutine(
        [](LocalMedia* self, QString index) -> QCoro::Task<> { co_await self->_io.remove(index); }, this, indexKey);
    // The index goes last: if a removal above fails, it still names the files for another erase.
    co_await serial<void>(indexKey, std::move(removeIndex));
    _knownPaths.remove(scope);
}

}  // namespace korvelan
