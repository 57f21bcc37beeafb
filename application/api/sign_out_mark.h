#pragma once
// The mark a sign-out leaves on the device until the session's keys are gone
// from the secure storage. It is kept apart from that storage: a keyring that
// could not remove the keys (missing, locked) could not note them either. It
// holds no secret, only the names of the keys still to remove, whether the
// saved user name goes too and a digest of the refresh token it ends; the
// start honours it, so that tokens named in it are never loaded again, and
// only when the digest names the refresh token on the device: a mark left
// behind by an earlier session never ends a later one.
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace korvelan {

class SignOutMarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PendingSignOut {
    QStringList keys;
    // The user name saved for the company code goes too, once the code can
    // be read.
    bool forgetUser = false;
    // SHA-256 of the refresh token the sign-out ends, in hex (empty: none
    // known, which matches no token).
    QString refreshDigest;

    bool empty() const { return keys.isEmpty() && !forgetUser; }
};

class SignOutMark {
public:
    // Kept in `file`, or in this object alone when `file` is empty.
    explicit SignOutMark(QString file = QString());
    // The program's own: a file in the user's configuration folder of the program.
    static QString defaultFile();
    // What refreshDigest holds for `refreshToken`.
    static QString digestOf(const QString& refreshToken);

    // What a sign-out left undone; nothing when none did. Throws
    // SignOutMarkError when a mark is there but cannot be read.
    std::optional<PendingSignOut> read() const;
    // Replaces the mark; an empty one removes it. Throws SignOutMarkError.
    void write(const PendingSignOut& pending);

private:
    QString _file;
    std::optional<PendingSignOut> _kept;
};

}  // namespace korvelan
