// The program's dialogs, driven as a user would: choose files, accept or
// cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "application/files/file_dialogs.h"
#include "tests/application/files/async_helpers.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Spins the event loop until a visible file dialog appears among the top-level widgets. The
// pointer is borrowed, and it is null if none showed up, so callers assert on it before use.
QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// ASSERT needs a function returning void, and on failure it leaves only this helper, not the
// calling test. The file is closed on return, so its size on disk is final.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(QtFileDialogs, SavesStartInAUserFolder) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // Runs on an early return from a failed ASSERT too, so later tests do not inherit the
    // temporary home.
    const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    qputenv("HOME", home.path().toUtf8());
    // No downloads or documents folder yet: the home.
    EXPECT_EQ(QDir(fileDialogFolder()), QDir(home.path()));
    // Documents is created before Downloads to show the preference: once both exist, Downloads
    // wins.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    EXPECT_EQ(QDir(fileDialogFolder()), QDir(home.filePath(QStringLiteral("Documents"))));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
    EXPECT_EQ(QDir(fileDialogFolder()), QDir(home.filePath(QStringLiteral("Downloads"))));
}

TEST(QtFileDialogs, PicksFilesFilteredToTheExtensions) {
    QTemporaryDir dir;
    write(dir.filePath("uno.pdf"), "12345");
    write(dir.filePath("dos.PNG"), "12");
    QtFileDialogs dialogs;

    // The task is started and left waiting, because the test itself has to press the dialog's
    // buttons before it can finish.
    auto picking = start(dialogs.openFiles({"pdf", "png"}, true));
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // Both spellings of each extension are listed, so dos.PNG also matches where file names are
    // case sensitive.
    EXPECT_TRUE(dialog->nameFilters().join(u' ').contains(QStringLiteral("*.pdf *.PDF *.png *.PNG")))
        << dialog->nameFilters().join(u'|').toStdString();
    dialog->setDirectory(dir.path());
    // Several files are given as one string of quoted names, the form the dialog's name field
    // uses.
    dialog->selectFile(QStringLiteral("\"uno.pdf\" \"dos.PNG\""));
    // QFileDialog makes accept() protected; calling through QDialog reaches it, and virtual
    // dispatch still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();  // the OK button
    ASSERT_TRUE(spinUntil([&] { return picking->done; }));
    // A task that throws is also marked done but has no value, so the error is checked before
    // anything is dereferenced.
    ASSERT_FALSE(picking->error);
    // Two optionals are nested here: the outer is filled when the task finishes, the inner is
    // empty if the user cancelled.
    ASSERT_TRUE(*picking->value);
    const QList<DialogFile> files = **picking->value;
    ASSERT_EQ(files.size(), 2);
    QStringList names;
    for (const DialogFile& f : files) {
        names << f.name;
        EXPECT_EQ(f.size, QFile(f.path).size());
        // Picking reports path and size only; the contents are not loaded.
        EXPECT_FALSE(f.bytes);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"dos.PNG", "uno.pdf"}));

    auto cancelled = start(dialogs.openFiles({"pdf"}, false));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return cancelled->done; }));
    // Cancelling is an ordinary result, not an error: the task completes with an empty inner
    // optional.
    EXPECT_EQ(*cancelled->value, std::nullopt);
}

// Opening a file starts where saving does, not where the program started.
TEST(QtFileDialogs, OpenStartsInTheSaveFolderNotTheWorkingDirectory) {
    QTemporaryDir started;
    const QString before = QDir::currentPath();
    QDir::setCurrent(started.path());
    // Declared after the temporary folder, so it runs first and the process has left that folder
    // before it is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QtFileDialogs dialogs;
    auto picking = start(dialogs.openFiles({"pdf"}, false));
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory(), QDir(fileDialogFolder()));
    EXPECT_NE(dialog->directory(), QDir(started.path()));
    // Closing the dialog and waiting for the task keeps a suspended task from outliving the
    // dialogs object.
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return picking->done; }));
}

TEST(QtFileDialogs, SaveProposesTheNameUnderTheTitle) {
    QTemporaryDir dir;
    // Started elsewhere: the dialog must not offer the working directory.
    QTemporaryDir started;
    const QString before = QDir::currentPath();
    QDir::setCurrent(started.path());
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QtFileDialogs dialogs;
    auto saving =
        start(dialogs.saveFile("Descargar factura", "factura-7.pdf", QStringList{"pdf"}, SaveFileType::Custom));
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Descargar factura"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_TRUE(dialog->selectedFiles().first().endsWith(QStringLiteral("/factura-7.pdf")));
    // It opens in the user's downloads or documents folder, not where the program was started.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).absolutePath(), fileDialogFolder());
    EXPECT_EQ(dialog->directory(), QDir(fileDialogFolder()));
    EXPECT_EQ(dialog->nameFilters().size(), 1);
    // Moves the save into the temporary folder so the returned path is known, then selects the
    // name again there.
    dialog->setDirectory(dir.path());
    dialog->selectFile(QStringLiteral("factura-7.pdf"));
    static_cast<QDialog*>(dialog)->accept();  // the OK button
    ASSERT_TRUE(spinUntil([&] { return saving->done; }));
    ASSERT_FALSE(saving->error);
    EXPECT_EQ(*saving->value, std::optional<QString>(dir.filePath("factura-7.pdf")));
}

}  // namespace
