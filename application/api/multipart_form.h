#pragma once
// Multipart form bodies for uploads and the schedule export. The form is
// built whole in memory and sent as a one-shot body, so that Qt never sends
// an upload a second time by itself when a kept-alive connection closes
// before the reply.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace korvelan {

// Text fields of a form, sent in this order.
using FormFields = QList<QPair<QString, QString>>;

struct FormFile {
    QString fieldName;
    QString fileName;
    QByteArray bytes;
    // "type/subtype"; a text without "/" is the type with the subtype
    // "octet-stream".
    QString mediaType;
};

struct MultipartForm {
    QByteArray contentType;  // "multipart/form-data; boundary=…"
    QByteArray body;
};

// A form of the text fields and, when given, one file part, with a random
// boundary.
MultipartForm buildMultipartForm(const FormFields& fields, const std::optional<FormFile>& file);

// The content type of a file part made from a media type text.
QByteArray fileContentType(const QString& mediaType);

}  // namespace korvelan
