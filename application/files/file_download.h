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

// The kinds of file the program receives, told by their first bytes.
enum class FileKind { Unknown, Pdf, Jpeg, Png, WebP, Gif };

FileKind fileKindOf(const QByteArray& bytes);
// The extensions of a kind, the usual one first; none for Unknown.
QStringList extensionsOf(FileKind kind);

// Saved names are cut to this many characters, their extension included.
inline constexpr qsizetype kMaxSaveNameLength = 120;

// The name to propose for `name`, which often comes from the service: only
// its last path part; control characters and < > : " | ? * become "_",
// and format characters (such as the right-to-left override, which can show
// "x.exe" as if it were a PDF) and line separators go; trailing dots and
// spaces go (Windows drops them); a device name such as "CON" or "nul.txt"
// keeps only its extension; "documento" when nothing is left; at most
// kMaxSaveNameLength characters. A name from outside never chooses a folder
// or a device.
QString suggestedSaveName(const QString& name);
// The same for a file with these bytes: the extension is the one their kind
// shows, never the sender's ("x.pdf.exe" of a PDF is "x.pdf"); a file of no
// known kind is proposed without one.
QString suggestedSaveName(const QString& name, const QByteArray& bytes);

// Opens the save dialog (fileDialogs()) with `title` and the name proposed
// for the bytes; a file of a known kind is offered as that kind alone. Writes
// the bytes to the chosen path and gives it, or none when the user cancels.
// A failed write passes on (FileSystemError).
QCoro::Task<std::optional<QString>> saveDownload(QByteArray bytes, QString title, QString name,
                                                 std::optional<QStringList> allowedExtensions = std::nullopt,
                                                 SaveFileType type = SaveFileType::Any);

// Writes the bytes to `path` in full or not at all, replacing an existing
// file, flushed to disk.
QCoro::Task<> writeDownload(QString path, QByteArray bytes);

}  // namespace korvelan
