#include "application/files/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <coroutine>
#include <memory>
#include <utility>

namespace korvelan {

namespace {

// "*.pdf *.PDF": the filter matches either case on every platform.
QString patterns(const QStringList& extensions) {
    QStringList out;
    for (const QString& e : extensions) {
        out << QStringLiteral("*.") + e.toLower();
        if (e.toUpper() != e.toLower()) out << QStringLiteral("*.") + e.toUpper();
    }
    out.removeDuplicates();
    return out.join(u' ');
}

// Waits until the dialog is finished or destroyed, whichever comes first.
class DialogDone {
public:
    explicit DialogDone(QFileDialog* dialog) : _dialog(dialog), _state(std::make_shared<State>()) {}
    bool await_ready() const { return !_dialog; }
    void await_suspend(std::coroutine_handle<> handle) {
        _state->handle = handle;
        const std::shared_ptr<State> state = _state;
        QObject::connect(_dialog, &QDialog::finished, _dialog, [state](int result) {
            state->result = result;
            state->resume();
        });
        QObject::connect(_dialog, &QObject::destroyed, [state] { state->resume(); });
    }
    int await_resume() const { return _state->result; }

private:
    struct State {
        std::coroutine_handle<> handle;
        int result = QDialog::Rejected;
        void resume() {
            if (!handle) return;
            std::exchange(handle, nullptr).resume();
        }
    };
    QPointer<QFileDialog> _dialog;
    std::shared_ptr<State> _state;
};

QFileDialog* makeDialog(const QString& title) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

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
    const int result = co_await DialogDone(dialog.data());
    if (!dialog) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    QList<DialogFile> files;
    for (const QString& path : chosen) {
        const QFileInfo info(path);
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
        if (type == SaveFileType::Any) filters << QStringLiteral("*");
        dialog->setNameFilters(filters);
    }
    // A bare name would land in the working directory, where no user looks.
    const QString folder = saveDialogFolder();
    dialog->setDirectory(folder);
    dialog->selectFile(QFileInfo(proposedName).isAbsolute() ? proposedName : QDir(folder).filePath(proposedName));
    dialog->open();
    const int result = co_await DialogDone(dialog.data());
    if (!dialog) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

QString saveDialogFolder() {
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        // Without a user folder of that kind some platforms answer the home.
        if (!path.isEmpty() && QFileInfo(path).isDir() && QDir(path) != QDir::home()) return path;
    }
    return QDir::homePath();
}

FileDialogs& fileDialogs() { return *installed(); }

void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) {
    installed() = dialogs ? std::move(dialogs) : std::make_shared<QtFileDialogs>();
}

}  // namespace korvelan
