// A write that fails or is cut off never damages the stored file: the old
// bytes stay whole, and what the write left behind goes with the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "application/files/file_thread.h"
#include "application/files/local_media.h"
#include "tests/support/run_task.h"

#if defined(Q_OS_LINUX)
#include <signal.h>
#include <sys/resource.h>
#endif

using namespace korvelan;
using korvelan::testing::runTask;

namespace {

class CrashSafety : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/received-media");
    LocalMedia store{folder};
    const QString key = LocalMedia::mediaKey(QStringLiteral("scope"), QStringLiteral("/docs/1/file"));
    const QByteArray oldBytes = QByteArrayLiteral("old document");
    const QByteArray large = QByteArray(1024 * 1024, 'n');

    QStringList temporaries() const { return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files); }
    QByteArray onDisk() const {
        QFile f(folder + u'/' + key);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
};

#if defined(Q_OS_LINUX)

// Files of this process may not grow beyond `bytes` while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _oldHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        rlimit limited = _saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        signal(SIGXFSZ, _oldHandler);
    }

private:
    rlimit _saved{};
    sighandler_t _oldHandler{};
};

TEST_F(CrashSafety, AWriteFailingMidwayKeepsTheOldFileAndLeavesNoTemporary) {
    runTask(store.io().write(key, oldBytes));
    {
        const FileSizeLimit limit(64 * 1024);
        EXPECT_THROW(runTask(store.io().write(key, large)), FileSystemError);
    }
    EXPECT_EQ(onDisk(), oldBytes);
    EXPECT_EQ(runTask(store.io().read(key)), std::optional<QByteArray>(oldBytes));
    EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(u' ').toStdString();
}

TEST_F(CrashSafety, TheProgramEndingMidWriteLeavesTheOldFileWholeAndItsTemporaryGoesWithTheFile) {
    runTask(store.io().write(key, oldBytes));
    // The child process is killed by the kernel in the middle of writing.
    EXPECT_EXIT(
        {
            rlimit limited{};
            getrlimit(RLIMIT_FSIZE, &limited);
            limited.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limited);
            store.io().writeNow(key, large);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");

    ASSERT_EQ(temporaries().size(), 1);  // the cut-off write, as a crash leaves it
    EXPECT_LT(QFileInfo(folder + u'/' + temporaries().first()).size(), large.size());
    EXPECT_EQ(runTask(store.io().read(key)), std::optional<QByteArray>(oldBytes));

    // A later write succeeds beside it; deleting the file takes the leftover too.
    runTask(store.io().write(key, QByteArrayLiteral("new")));
    EXPECT_EQ(onDisk(), QByteArrayLiteral("new"));
    runTask(store.deleteLocalMedia(QStringLiteral("scope"), QStringLiteral("/docs/1/file")));
    EXPECT_TRUE(temporaries().isEmpty());
    EXPECT_FALSE(QFile::exists(folder + u'/' + key));
    EXPECT_TRUE(QFile::exists(folder + u'/' + key + QStringLiteral(".seen")));
}

#endif

TEST_F(CrashSafety, AFailedRenameRemovesTheTemporary) {
    // A folder where the file should be: the rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(folder + u'/' + key + QStringLiteral("/inside")));
    EXPECT_THROW(runTask(store.io().write(key, QByteArrayLiteral("bytes"))), FileSystemError);
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(CrashSafety, KeysThatAreNotDigestsNameNoFile) {
    for (const QString& bad : {QStringLiteral("../outside"), QStringLiteral(""), key.toUpper(), key + u'0'}) {
        EXPECT_THROW(runTask(store.io().write(bad, QByteArrayLiteral("x"))), FileSystemError) << bad.toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

}  // namespace
