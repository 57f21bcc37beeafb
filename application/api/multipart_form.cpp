/*
 * Builds a form as one byte array: the text fields in order, then the file if there is one, each
 * behind a boundary line, and a closing boundary. The content type returned with it names the same
 * boundary, so the two must be sent together.
 */
#include "application/api/multipart_form.h"

#include <QRandomGenerator>

namespace korvelan {

namespace {

// A quoted parameter of Content-Disposition: quotes and line breaks are
// escaped as browsers do, so a name can never end the header.
QByteArray quoted(const QString& text) {
    QByteArray out = text.toUtf8();
    // The name a"b is written as "a%22b".
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

QByteArray randomBoundary() {
    // 16 random bytes give 32 hex digits, so a clash with the content is practically ruled out;
    // the body is not searched for one.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return "korvelan-form-" + bytes.toHex();
}

}  // namespace

QByteArray fileContentType(const QString& mediaType) {
    QString cleaned;
    for (const QChar c : mediaType) {
        // Drops spaces, control characters and everything outside ASCII, so no line break reaches
        // the part's header.
        if (c.unicode() > 0x20 && c.unicode() < 0x7f) cleaned.append(c);
    }
    const qsizetype slash = cleaned.indexOf(u'/');
    if (slash < 0) return cleaned.toLatin1() + "/octet-stream";
    return cleaned.left(slash).toLatin1() + '/' + cleaned.mid(slash + 1).toLatin1();
}

MultipartForm buildMultipartForm(const FormFields& fields, const std::optional<FormFile>& file) {
    const QByteArray boundary = randomBoundary();
    QByteArray body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    if (file) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=" + quoted(file->fieldName) +
                "; filename=" + quoted(file->fileName) + "\r\n";
        body += "Content-Type: " + fileContentType(file->mediaType) + "\r\n\r\n";
        body += file->bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, body};
}

}  // namespace korvelan
