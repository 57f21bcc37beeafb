// The sign-out mark kept beside the keyring: what it keeps, that it is the
// user's alone, and that a mark that cannot be read is never taken for none.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "application/api/sign_out_mark.h"

using namespace korvelan;

TEST(SignOutMark, KeepsWhatIsLeftUntilNothingIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("config/korvelan/signed-out.json"));
    // An empty path keeps the mark in memory only; both kinds must behave alike.
    for (const QString& place : {file, QString()}) {
        SCOPED_TRACE(place.isEmpty() ? "in memory" : "in a file");
        SignOutMark mark(place);
        EXPECT_EQ(mark.read(), std::nullopt);
        mark.write(PendingSignOut{{QStringLiteral("korvelan_access_token"), QStringLiteral("a \"b\" ñ")}, true});
        // A second object proves that the mark is really in the file. One held in memory lives
        // only in its own object, so the same one is asked again.
        const std::optional<PendingSignOut> kept = place.isEmpty() ? mark.read() : SignOutMark(place).read();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->keys, (QStringList{QStringLiteral("korvelan_access_token"), QStringLiteral("a \"b\" ñ")}));
        EXPECT_TRUE(kept->forgetUser);
        mark.write(PendingSignOut{});
        EXPECT_EQ(mark.read(), std::nullopt);
    }
    EXPECT_FALSE(QFile::exists(file)) << "an empty mark leaves no file";
    // No partly written file may stay behind either.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".part")));
}

TEST(SignOutMark, TheFileIsTheUsersAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("signed-out.json"));
    SignOutMark(file).write(PendingSignOut{{QStringLiteral("korvelan_refresh_token")}, false});
    // Qt reports the rights of the current user beside those of the owner. The user's bits are
    // masked out, so that what remains must be exactly read and write for the owner, with nothing
    // for group or others.
    EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(SignOutMark, HostileOrDamagedMarksAreNotTakenForNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("signed-out.json"));
    // In turn: an empty file, JSON cut short, a list in place of the object, a key that is a
    // number and a flag that is text. The last would be a valid empty mark, but 71,680 blanks
    // before it make it too long to accept.
    const QByteArray contents[] = {
        "",
        "{\"keys\":[\"korvelan_access_token\"]",
        "[\"korvelan_access_token\"]",
        "{\"keys\":[1],\"forget_user\":false}",
        "{\"keys\":[\"k\"],\"forget_user\":\"yes\"}",
        QByteArray(70 * 1024, ' ') + "{\"keys\":[],\"forget_user\":false}",
    };
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.left(40).toStdString());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        // Returning no mark here would make a pending sign-out look finished, so reading has to
        // throw.
        EXPECT_THROW(SignOutMark(file).read(), SignOutMarkError);
    }
    // A mark that cannot be written says so.
    EXPECT_THROW(
        SignOutMark(file + QStringLiteral("/inside-a-file")).write(PendingSignOut{{QStringLiteral("k")}, false}),
        SignOutMarkError);
}
