/*
 * Shows Qt's open and save dialogs as coroutines and keeps the replaceable instance that the rest
 * of the program asks for them. Both operations build a window-modal dialog, open it without
 * blocking, then suspend until dialogAnswer reports how it ended. The selection is copied out
 * before the dialog is scheduled for deletion, so the code after the wait works on plain strings
 * and no longer touches the dialog.
 */
#include "application/files/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <memory>
#include <utility>

#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// "*.pdf *.PDF": the filter matches either case on every platform.
QString patterns(const QStringList& extensions) {
    QStringList out;
    for (const QString& e : extensions) {
        out << QStringLiteral("*.") + e.toLower();
        // An extension without letters, such as "7", has no second case to add. Duplicates can
        // still come from a list naming both "pdf" and "PDF", and are removed below.
        if (e.toUpper() != e.toLower()) out << QStringLiteral("*.") + e.toUpper();
    }
    out.removeDuplicates();
    return out.join(u' ');
}

// The files chosen in `dialog` as it finishes; then it goes (it is not
// deleted on close).
QStringList chosenFiles(QFileDialog* dialog) {
    // Copied first, since the list comes from the dialog. deleteLater keeps the object alive until
    // control is back in the event loop, so it is not destroyed while it is still finishing.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    return chosen;
}

// With no active window the dialog has no parent, so its release then rests on chosenFiles alone.
QFileDialog* makeDialog(const QString& title) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(Qt::WindowModal);
    // Never the program's working directory, where no user looks.
    dialog->setDirectory(fileDialogFolder());
    return dialog;
}

// Returns the shared pointer itself by reference, so that setFileDialogs can replace it in place.
// The default is created on first use.
std::shared_ptr<FileDialogs>& installed() {
    static std::shared_ptr<FileDialogs> dialogs = std::make_shared<QtFileDialogs>();
    return dialogs;
}

}  // namespace

QCoro::Task<std::optional<QList<DialogFile>>> QtFileDialogs::openFiles(QStringList extensions, bool allowMultiple) {
    QPointer<QFileDialog> dialog = makeDialog(QString());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!extensions.isEmpty()) dialog->setNameFilter(patterns(extensions));
    dialog->open();
    // Naming the task first keeps the lambda out of the co_await expression, where GCC 12 would
    // destroy it twice.
    QCoro::Task<DialogAnswer<QStringList>> answering =
        dialogAnswer(dialog.data(), [files = dialog.data()] { return chosenFiles(files); });
    const DialogAnswer<QStringList> answer = co_await std::move(answering);
    const QStringList& chosen = answer.chosen;
    // An accepted dialog with nothing selected counts as a cancel, so a returned list has at least
    // one file.
    if (!answer.accepted() || chosen.isEmpty()) co_return std::nullopt;
    QList<DialogFile> files;
    for (const QString& path : chosen) {
        const QFileInfo info(path);
        // `bytes` stays empty, which tells pickBoundedFiles to read the file from `path`. The size
        // is the one on disk now and may change before that read.
        files.append(DialogFile{info.fileName(), info.size(), std::nullopt, path});
    }
    co_return files;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString proposedName,
                                                            std::optional<QStringList> allowedExtensions,
                                                            SaveFileType type) {
    QPointer<QFileDialog> dialog = makeDialog(title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (allowedExtensions && !allowedExtensions->isEmpty()) {
        QStringList filters{patterns(*allowedExtensions)};
        // A second filter lets the user leave the suggested kinds: "pdf" offers "*.pdf *.PDF"
        // first, then "*". Without extensions no filter is set, whatever `type` says.
        if (type == SaveFileType::Any) filters << QStringLiteral("*");
        dialog->setNameFilters(filters);
    }
    // A bare name would land in the working directory.
    const QString folder = fileDialogFolder();
    dialog->selectFile(QFileInfo(proposedName).isAbsolute() ? proposedName : QDir(folder).filePath(proposedName));
    dialog->open();
    QCoro::Task<DialogAnswer<QStringList>> answering =
        dialogAnswer(dialog.data(), [files = dialog.data()] { return chosenFiles(files); });
    const DialogAnswer<QStringList> answer = co_await std::move(answering);
    const QStringList& chosen = answer.chosen;
    if (!answer.accepted() || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

QString fileDialogFolder() {
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        // writableLocation can name a folder that does not exist yet, hence the isDir check before
        // it is accepted.
        const QString path = QStandardPaths::writableLocation(location);
        // Without a user folder of that kind some platforms answer the home.
        if (!path.isEmpty() && QFileInfo(path).isDir() && QDir(path) != QDir::home()) return path;
    }
    return QDir::homePath();
}

// The reference does not share ownership: do not keep it across a setFileDialogs call, which may
// destroy the object.
FileDialogs& fileDialogs() { return *installed(); }

void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) {
    installed() = dialogs ? std::move(dialogs) : std::make_shared<QtFileDialogs>();
}

}  // namespace korvelan
