/*
 * Keeps a record of one unfinished sign-out as a small JSON object, in a file or, when the path is
 * empty, in the object itself. A write encodes the record and swaps it in whole, and a read limits
 * the size and decodes strictly. File and content errors leave as SignOutMarkError through fail().
 * An empty record is not stored: writing one removes the mark, so no mark means that nothing is
 * left to do.
 */
#include "application/api/sign_out_mark.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "application/core/json_value.h"

namespace korvelan {

namespace {

// Far beyond any list of the session's keys.
constexpr qint64 kMarkLimit = 64 * 1024;

// The three texts go in with one arg call, so a percent sign and digit inside a path are not taken
// for a placeholder.
[[noreturn]] void fail(const QString& what, const QString& file, const QString& reason) {
    throw SignOutMarkError(
        QStringLiteral("sign-out mark: %1 %2: %3").arg(what, QDir::toNativeSeparators(file), reason).toStdString());
}

QByteArray encode(const PendingSignOut& pending) {
    Json keys = Json::array();
    for (const QString& key : pending.keys) keys.push_back(stdText(key));
    Json mark = Json::object();
    mark["keys"] = std::move(keys);
    mark["forget_user"] = pending.forgetUser;
    // An unknown digest is left out, and decode() reads a missing one back as empty.
    if (!pending.refreshDigest.isEmpty()) mark["refresh_digest"] = stdText(pending.refreshDigest);
    return QByteArray::fromStdString(mark.dump());
}

// One key that is not text refuses the whole mark. Skipping it would leave that key in storage
// without notice.
std::optional<PendingSignOut> decode(const QByteArray& bytes) {
    try {
        const Json mark = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        const Json* keys = jsonMember(mark, "keys");
        const Json* forgetUser = jsonMember(mark, "forget_user");
        if (!keys || !keys->is_array() || !forgetUser || !forgetUser->is_boolean()) return std::nullopt;
        const Json* digest = jsonMember(mark, "refresh_digest");
        if (digest && !digest->is_string()) return std::nullopt;
        PendingSignOut pending;
        for (const Json& key : *keys) {
            if (!key.is_string()) return std::nullopt;
            pending.keys.append(qText(key.get<std::string>()));
        }
        pending.forgetUser = forgetUser->get<bool>();
        if (digest) pending.refreshDigest = qText(digest->get<std::string>());
        return pending;
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

}  // namespace

SignOutMark::SignOutMark(QString file) : _file(std::move(file)) {}

QString SignOutMark::defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/signed-out.json");
}

QString SignOutMark::digestOf(const QString& refreshToken) {
    return QString::fromLatin1(QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<PendingSignOut> SignOutMark::read() const {
    if (_file.isEmpty()) return _kept;
    QFile in(_file);
    if (!in.exists()) return std::nullopt;
    if (!in.open(QIODevice::ReadOnly)) {
        // The file can vanish between the check and the open, and that counts as no mark.
        if (!in.exists()) return std::nullopt;
        fail(QStringLiteral("cannot read"), _file, in.errorString());
    }
    // One byte more than the limit is asked for: 65536 bytes pass, while 65537 show that the file
    // is too long.
    const QByteArray bytes = in.read(kMarkLimit + 1);
    if (in.error() != QFileDevice::NoError) fail(QStringLiteral("cannot read"), _file, in.errorString());
    std::optional<PendingSignOut> pending = bytes.size() > kMarkLimit ? std::nullopt : decode(bytes);
    if (!pending) fail(QStringLiteral("cannot understand"), _file, QStringLiteral("not a mark"));
    return pending;
}

void SignOutMark::write(const PendingSignOut& pending) {
    if (_file.isEmpty()) {
        _kept = pending.empty() ? std::nullopt : std::optional<PendingSignOut>(pending);
        return;
    }
    if (pending.empty()) {
        if (QFile::exists(_file) && !QFile::remove(_file)) {
            fail(QStringLiteral("cannot remove"), _file, QStringLiteral("remove failed"));
        }
        return;
    }
    const QString folder = QFileInfo(_file).absolutePath();
    if (!QDir().mkpath(folder)) fail(QStringLiteral("cannot create"), folder, QStringLiteral("mkdir failed"));
    // Written beside the mark and moved over it whole: a mark cut short
    // would not keep the tokens out.
    const QString temp = _file + QStringLiteral(".part");
    // A part file left by an interrupted write would make the NewOnly open below fail.
    QFile::remove(temp);
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(QStringLiteral("cannot create"), temp, out.errorString());
    }
    const QByteArray bytes = encode(pending);
    // The flush brings a full disk to light here, before the old mark is replaced.
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    std::error_code error;
    if (written) {
        // This rename replaces an existing mark, which QFile::rename refuses to do.
        std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                                std::filesystem::path(_file.toStdU16String()), error);
    }
    if (!written || error) {
        // The earlier mark, if there was one, is still in place after either failure.
        QFile::remove(temp);
        fail(QStringLiteral("cannot write"), _file,
             written ? QString::fromStdString(error.message()) : out.errorString());
    }
}

}  // namespace korvelan
