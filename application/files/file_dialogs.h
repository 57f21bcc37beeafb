#pragma once
// The platform's file open and save dialogs behind a small interface, so that
// tests can answer them without a window. The program uses QtFileDialogs.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace korvelan {

// One file chosen in the open dialog: its name without folder, the size the
// dialog reports, and either its bytes (when the dialog already has them) or
// its path, read afterwards.
struct DialogFile {
    QString name;
    qint64 size = 0;
    std::optional<QByteArray> bytes;
    QString path;
};

// Which files the save dialog offers: any file, or only the allowed
// extensions.
enum class SaveFileType { Any, Custom };

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // None when the user cancels.
    virtual QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList extensions, bool allowMultiple) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName,
                                                         std::optional<QStringList> allowedExtensions,
                                                         SaveFileType type) = 0;
};

// QFileDialog, opened window-modal over the active window.
class QtFileDialogs final : public FileDialogs {
public:
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList extensions, bool allowMultiple) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName,
                                                 std::optional<QStringList> allowedExtensions,
                                                 SaveFileType type) override;
};

// Where the open and save dialogs start: the user's downloads folder, else
// their documents folder, else their home; never the program's working
// directory.
QString fileDialogFolder();

// The dialogs that file picking and saving use; QtFileDialogs unless replaced
// (tests of pages answer the dialogs themselves). Passing nullptr restores
// the default.
FileDialogs& fileDialogs();
void setFileDialogs(std::shared_ptr<FileDialogs> dialogs);

}  // namespace korvelan
