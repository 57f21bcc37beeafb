#pragma once
// Multipart form bodies for uploads and the schedule export, and the wait for
// the start of a reply. The form is built whole in memory and sent as a
// one-shot body, so that Qt never sends an upload a second time by itself
// when a kept-alive connection closes before the reply.
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QString>
#include <coroutine>
#include <memory>
#include <optional>

#include "platform/time/clock.h"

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

// `bool started = co_await ReplyStartWait(reply, timers, limit);` resumes
// when the reply's status and headers have arrived, or it finished, (true)
// or when `limit` has passed on `timers` (false).
class ReplyStartWait {
public:
    ReplyStartWait(QNetworkReply* reply, TimerSource& timers, Duration limit);
    ~ReplyStartWait();
    ReplyStartWait(ReplyStartWait&&) = default;
    ReplyStartWait& operator=(ReplyStartWait&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    struct State;
    bool started() const;
    void detach();

    QPointer<QNetworkReply> _reply;
    TimerSource& _timers;
    Duration _limit;
    std::shared_ptr<State> _state;
    std::unique_ptr<Timer> _timer;
    QMetaObject::Connection _metaDataConnection;
    QMetaObject::Connection _finishedConnection;
    QMetaObject::Connection _destroyedConnection;
};

}  // namespace korvelan
