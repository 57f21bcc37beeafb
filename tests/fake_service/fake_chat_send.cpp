/*
 * Answers the chat's sends, reports, receipts, states and deletions from lists kept in one object
 * per service. Both send routes first look for an earlier message with the same key and otherwise
 * pass through `store`, which gives the id, time and status. The deletion route checks the sender
 * among those stored messages and ends in `deleteElsewhere`, whose rows the message-state route
 * reads back. The hooks are optional and tested before each call, and those that announce a change
 * run after the change is kept, so they can read the new state.
 */
#include "tests/fake_service/fake_chat_send.h"

#include <QDateTime>
#include <QRegularExpression>

#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

// Reads an id sent as text or as a whole number into the same form: "7" and 7 both give "7". A
// missing key, null, a fraction or any other type gives an empty string, which callers treat as
// absent. The `contains` test must stay, as indexing a const object by a missing key is undefined.
QString chatField(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return {};
    const Json& value = object[key];
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Expects 48 lowercase hexadecimal digits, so an empty, shorter or uppercase id is refused. The
// expression is built once and reused.
bool validIdempotencyId(const QString& id) {
    static const QRegularExpression hex48(QStringLiteral("^[0-9a-f]{48}$"));
    return hex48.match(id).hasMatch();
}

// Empty entries are dropped: "a,,b" asks for two ids. Without the parameter the list is empty, and
// the routes answer an empty array.
QStringList askedChatIds(const RecordedRequest& request) {
    const std::optional<QString> ids = request.queryValue(QStringLiteral("ids"));
    return ids ? ids->split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();
}

}  // namespace

// The search by type works because the class declares Q_OBJECT. A new object becomes a child of
// the service, which deletes it, so callers must not. Constructing a second one would register the
// routes again, hence the private constructor.
FakeChatSend& FakeChatSend::of(FakeKorvelanService& service) {
    if (auto* existing = service.findChild<FakeChatSend*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    return *new FakeChatSend(service);
}

// Uses `find` so that asking about a member without reports adds no entry.
QStringList FakeChatSend::delivered(const QString& memberId) const {
    const auto it = _delivered.find(memberId);
    return it == _delivered.end() ? QStringList() : it->second;
}

QStringList FakeChatSend::read(const QString& memberId) const {
    const auto it = _read.find(memberId);
    return it == _read.end() ? QStringList() : it->second;
}

// Accepts any id, whether or not a send stored it. The state row is replaced whole, and
// `deleted_attachment` appears in it only when an attachment object was given.
void FakeChatSend::deleteElsewhere(const QString& messageId, const Json& attachment) {
    Json row{{"id", messageId.toStdString()}, {"deleted", true}};
    if (attachment.is_object()) {
        row["deleted_attachment"] = attachment;
        // Closes the file as well, so that its reads answer 410 from now on.
        if (attachment.contains("id") && attachment["id"].is_string())
            deleteChatAttachment(_service, QString::fromStdString(attachment["id"].get<std::string>()));
    }
    _states[messageId] = row;
    if (onDeleted) onDeleted(messageId);
}

// Takes the message by value and completes it, so the list, the hook and the caller get the same
// contents. The first id is "sent-50000".
Json FakeChatSend::store(Json message) {
    message["id"] = "sent-" + std::to_string(_next++);
    message["sent_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    message["delivery_status"] = "sent";
    _stored.push_back(message);
    // Hands over the local copy and not the element of `_stored`, so the reference stays good even
    // if the hook causes another send and the vector grows.
    if (onStored) onStored(message);
    return message;
}

// Registers every route once. The handlers capture `this`, which holds because the object is a
// child of the service.
FakeChatSend::FakeChatSend(FakeKorvelanService& service) : QObject(&service), _service(service) {
    service.addSessionRoute("POST", "/chat/messages",
                            [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                                // A request without JSON becomes an empty object, so it fails the
                                // client_id check below with 400 like any incomplete one.
                                const Json body = request.json.value_or(Json::object());
                                const QString clientId = chatField(body, "client_id");
                                const QString receiver = chatField(body, "receiver_id");
                                // Trimmed before the emptiness check, so a message of spaces alone
                                // is refused.
                                const QString message = chatField(body, "body").trimmed();
                                if (!validIdempotencyId(clientId))
                                    return FakeReply::error(400, QStringLiteral("client_id no válido."));
                                if (receiver.isEmpty() || message.isEmpty())
                                    return FakeReply::error(400, QStringLiteral("Mensaje vacío."));
                                // A repeat answers the message as first stored, with 200 instead
                                // of 201, even if its text differs this time. Messages with an
                                // attachment have no client_id and read as "", which a valid id
                                // never equals.
                                for (const Json& earlier : _stored) {
                                    if (earlier.value("client_id", "") == clientId.toStdString())
                                        return FakeReply::json(earlier);
                                }
                                return FakeReply::json(store(Json{{"sender_id", me.toStdString()},
                                                                  {"receiver_id", receiver.toStdString()},
                                                                  {"body", message.toStdString()},
                                                                  {"client_id", clientId.toStdString()}}),
                                                       201);
                            });
    service.addSessionRoute(
        "POST", "/chat/attachments", [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const MultipartPart* file = request.part("file");
            const MultipartPart* receiver = request.part("receiver_id");
            const MultipartPart* key = request.part("request_key");
            const MultipartPart* body = request.part("body");
            // All four parts must be present, but the text in `body` may be empty: a file can go
            // without a caption.
            if (!file || !receiver || !key || !body) return FakeReply::error(400, QStringLiteral("Faltan campos."));
            const QString requestKey = QString::fromUtf8(key->body);
            if (!validIdempotencyId(requestKey)) return FakeReply::error(400, QStringLiteral("request_key no válido."));
            // Exactly 10,485,760 bytes still pass; one more is refused.
            if (file->body.isEmpty() || file->body.size() > kMaxFileBytes)
                return FakeReply::error(400, QStringLiteral("Archivo no válido."));
            // Must come before the attachment is added, so that a retried upload leaves no second
            // file.
            for (const Json& earlier : _stored) {
                if (earlier.value("request_key", "") == requestKey.toStdString()) return FakeReply::json(earlier);
            }
            // Reads the counter without advancing it; `store` below does that. File and message
            // therefore share a number, such as "file-50001" and "sent-50001", and building the
            // attachment after `store` would break the pair.
            Json attachment{{"id", "file-" + std::to_string(_next)},
                            {"filename", file->filename.toStdString()},
                            {"content_type", file->contentType.toStdString()},
                            {"size", file->body.size()}};
            // Every uploaded PDF counts as one page whatever it holds, so its page 1 has an image
            // and page 2 answers 404.
            if (file->contentType == QLatin1String("application/pdf")) attachment["pages"] = 1;
            // Readable like any attachment from now on.
            addChatAttachment(_service, attachment, file->body);
            return FakeReply::json(store(Json{{"sender_id", me.toStdString()},
                                              {"receiver_id", receiver->body.toStdString()},
                                              {"body", QString::fromUtf8(body->body).trimmed().toStdString()},
                                              {"request_key", requestKey.toStdString()},
                                              {"attachment", attachment}}),
                                   201);
        });
    service.addSessionRoute("GET", "/chat/participants",
                            [this](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                // Starts as an array so that an empty list is sent as [] and not
                                // as null.
                                Json list = Json::array();
                                for (const QString& id : _service.memberIds()) {
                                    const Json& member = _service.member(id);
                                    list.push_back(Json{{"id", id.toStdString()},
                                                        {"full_name", member.value("full_name", "")},
                                                        {"username", member.value("username", "")},
                                                        {"photo_version", member.value("photo_version", Json())},
                                                        {"has_profile_photo", false}});
                                }
                                return FakeReply::json(list);
                            });
    // Both reports share one handler; `read` is captured by value, so each route keeps its own
    // setting after the loop ends.
    for (const char* report : {"delivered", "read"}) {
        const bool read = QByteArray(report) == "read";
        service.addSessionRoute(
            "POST", QStringLiteral("/chat/with/{conversation}/") + QString::fromLatin1(report),
            [this, read](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
                const Json body = request.json.value_or(Json::object());
                if (!body.is_object() || !body.contains("message_ids") || !body["message_ids"].is_array())
                    return FakeReply::error(400, QStringLiteral("message_ids no válido."));
                // The index creates the member's list on the first report. Ids are appended as
                // they come, so a repeated report lists them again.
                QStringList& into = read ? _read[me] : _delivered[me];
                QStringList ids;
                for (const Json& id : body["message_ids"]) {
                    // Entries that are not strings are skipped and not counted: ["a", 5, "b"]
                    // reports two messages.
                    if (id.is_string()) ids << QString::fromStdString(id.get<std::string>());
                }
                into << ids;
                if (onReported) onReported(me, ids, read);
                // A read report reaches both hooks, `onReported` first; a delivered one reaches
                // only `onReported`.
                if (read && onRead)
                    onRead(me, captures.value(QStringLiteral("conversation")), static_cast<int>(ids.size()));
                return FakeReply::json(Json{{"ok", true}});
            });
    }
    service.addSessionRoute("GET", "/chat/with/{conversation}/receipts",
                            [this](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                                const QStringList ids = askedChatIds(request);
                                // 100 ids pass and 101 are refused, repeated ones included. The
                                // conversation in the path plays no part: rows are found by
                                // message id alone.
                                if (ids.size() > 100) return FakeReply::error(400, QStringLiteral("Demasiados ids."));
                                Json list = Json::array();
                                for (const QString& id : ids) {
                                    const auto it = _receipts.find(id);
                                    // A row set by a test wins over the hook's answer. With
                                    // neither, the row is null and becomes "sent" below, so each
                                    // asked id gets a row, in the order asked.
                                    Json row = it != _receipts.end() ? it->second : receiptOf ? receiptOf(id) : Json();
                                    if (!row.is_object())
                                        row = Json{{"id", id.toStdString()}, {"delivery_status", "sent"}};
                                    list.push_back(std::move(row));
                                }
                                return FakeReply::json(list);
                            });
    service.addSessionRoute(
        "GET", "/chat/with/{conversation}/message-state",
        [this](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const QStringList ids = askedChatIds(request);
            if (ids.size() > 100) return FakeReply::error(400, QStringLiteral("Demasiados ids."));
            Json list = Json::array();
            for (const QString& id : ids) {
                const auto it = _states.find(id);
                // An id without a state row, even an unknown one, reads as not deleted.
                list.push_back(it != _states.end() ? it->second : Json{{"id", id.toStdString()}, {"deleted", false}});
            }
            return FakeReply::json(list);
        });
    service.addSessionRoute("POST", "/chat/messages/{id}/delete",
                            [this](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                                const QString id = captures.value(QStringLiteral("id"));
                                Json attachment = nullptr;
                                bool found = false;
                                for (const Json& message : _stored) {
                                    if (chatField(message, "id") != id) continue;
                                    // Returns before anything has changed, so a refused deletion
                                    // leaves message and file as they were.
                                    if (chatField(message, "sender_id") != me)
                                        return FakeReply::error(403, QStringLiteral("No es tu mensaje."));
                                    if (message.contains("attachment")) attachment = message["attachment"];
                                    found = true;
                                }
                                // An id that no send stored is accepted when it already has a
                                // state row; otherwise it is 404.
                                if (!found && !_states.count(id))
                                    return FakeReply::error(404, QStringLiteral("Mensaje no encontrado."));
                                // `attachment` is still null for a message without one, which
                                // leaves `deleted_attachment` out of the row answered below.
                                deleteElsewhere(id, attachment);
                                return FakeReply::json(_states[id]);
                            });
}

}  // namespace korvelan::testing
