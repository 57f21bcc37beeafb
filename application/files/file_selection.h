#pragma once
// Picking files to attach: at most 20 files of at most 10 MiB each and 30 MiB
// together, read into memory. The limits are checked on the sizes the dialog
// reports before anything is read, and again while reading, so a file that
// grows meanwhile cannot slip past them.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>

namespace korvelan {

// A refused selection. The message is already in the UI language and is the
// text form; callers show it in a snack bar.
class FileSelectionException : public std::exception {
public:
    explicit FileSelectionException(QString message);
    const QString& message() const { return _message; }
    QString toString() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::string _what;
};

struct PickedFile {
    QString name;     // without folder
    qint64 size = 0;  // the bytes actually read
    QByteArray bytes;
};

using PickedResult = QList<PickedFile>;

inline constexpr int kMaxPickedFiles = 20;
inline constexpr qint64 kMaxPickedFileBytes = 10 * 1024 * 1024;
inline constexpr qint64 kMaxPickedTotalBytes = 30 * 1024 * 1024;

// Opens the file dialog (fileDialogs()) filtered to `extensions` (without
// dot), for one file or several. None when the user cancels; a selection
// beyond the limits fails with FileSelectionException and returns nothing;
// a file that cannot be read fails with FileSystemError.
QCoro::Task<std::optional<PickedResult>> pickBoundedFiles(QStringList extensions, bool allowMultiple = false);

}  // namespace korvelan
