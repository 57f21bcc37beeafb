#pragma once
// Saving a downloaded document or export on the user's disk: the save dialog
// proposes a cleaned file name, and the bytes are written where the user
// chose.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "application/files/file_dialogs.h"

namespace korvelan {

// The name to propose for `name`, which often comes from the service: only
// its last path part; control characters and < > : " | ? * become "_";
// trailing dots and spaces go (Windows drops them); a device name such as
// "CON" or "nul.txt" keeps only its extension; "documento" when nothing is
// left. A name from outside never chooses a folder or a device.
QString suggestedSaveName(const QString& name);

// Opens the save dialog (fileDialogs()) with `title` and the proposed name;
// writes the bytes to the chosen path and gives it, or none when the user
// cancels. A failed write passes on (FileSystemError).
QCoro::Task<std::optional<QString>> saveDownload(QByteArray bytes, QString title, QString name,
                                                 std::optional<QStringList> allowedExtensions = std::nullopt,
                                                 SaveFileType type = SaveFileType::Any);

// Writes the bytes to `path` in full or not at all, replacing an existing
// file, flushed to disk.
QCoro::Task<> writeDownload(QString path, QByteArray bytes);

}  // namespace korvelan
