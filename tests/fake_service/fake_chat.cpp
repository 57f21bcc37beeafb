// The demo chat: threads keyed as the service keeps them (one per shared
// conversation, one "traffic" thread per driver or carrier, one per pair of
// members for private chats), and each member's conversation rows made from
// them with that member's unread counts.
#include "tests/fake_service/fake_chat.h"

#include <QDateTime>
#include <algorithm>

#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/fake_service/fake_chat_send.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// Decides which side of the "traffic" conversations a member is on: threadKey and conversationsOf
// both rely on it and must agree.
bool chatTrafficRole(const std::string& role) { return role == "owner" || role == "dispatcher"; }

// Gives UTC text in whole seconds, so the seeded times move with the clock and the demo looks
// recent whenever it starts.
std::string chatTimeAgo(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate).toStdString();
}

// What a haulage company's people write to each other all day.
constexpr const char* kChatBodies[] = {
    "Buenos días, salgo ahora del almacén.",
    "Perfecto, avísame al llegar a la descarga.",
    "Hay retención en la A-2 a la altura de Guadalajara.",
    "¿Alguien puede cubrir la carga de mañana a las 6:00 en Zaragoza?",
    "Yo puedo, tengo el camión libre.",
    "Recordad pasar los albaranes firmados antes del viernes.",
    "Muelle 4 ocupado, espero turno.",
    "Descarga terminada, vuelvo vacío.",
    "El cliente pide llegar antes de las 14:00.",
    "Recibido.",
    "Parada para descansar en el área de servicio.",
    "Remolque enganchado, salgo hacia Valencia.",
};

// Seven senders against twelve bodies: with no common divisor, the same pairing of sender and text
// returns only after 84 messages. Some members are listed twice and so write more often.
constexpr const char* kChatCompanySenders[] = {"m-disp", "m-drv1", "m-owner", "m-drv2", "m-disp", "m-ctr", "m-drv1"};

}  // namespace

// The service becomes the QObject parent and deletes the chat with itself. Seeding looks up each
// sender in the service, so the demo members must exist before this runs.
FakeChat::FakeChat(FakeKorvelanService& service) : QObject(&service), _service(service) {
    setObjectName(QStringLiteral("fake-chat"));
    seed();
}

// Finds the chat by the object name set in the constructor, among direct children only. The cast
// relies on that name alone, so no other child of the service may use it. Throws until
// installChatDemo has run.
FakeChat& FakeChat::of(FakeKorvelanService& service) {
    auto* chat = service.findChild<QObject*>(QStringLiteral("fake-chat"), Qt::FindDirectChildrenOnly);
    if (!chat) throw std::logic_error("the service has no demo chat");
    return *static_cast<FakeChat*>(chat);
}

// Turns a conversation id, as one member sees it, into the key of the shared thread. An empty
// result means that this member has no such conversation, and the callers test for it. For
// example, m-disp opening "private-m-drv1" and m-drv1 opening "private-m-disp" both reach
// "private:m-disp|m-drv1".
QString FakeChat::threadKey(const QString& memberId, const QString& conversationId) const {
    std::string role;
    try {
        role = stringMember(_service.member(memberId), "role");
    } catch (const std::out_of_range&) {
        return {};
    }
    // These ids read the same for each member, so they serve as the key unchanged.
    if (conversationId == QLatin1String("company-traffic") || conversationId.startsWith(QLatin1String("team-")))
        return conversationId;
    if (conversationId == QLatin1String("traffic-staff")) return chatTrafficRole(role) ? conversationId : QString();
    // A driver or carrier has one thread with the traffic team, keyed by their own id. Owners and
    // dispatchers get no key for "traffic", since the id does not say whose thread is meant.
    if (conversationId == QLatin1String("traffic"))
        return chatTrafficRole(role) ? QString() : QStringLiteral("traffic:") + memberId;
    if (conversationId.startsWith(QLatin1String("private-"))) {
        // Eight is the length of "private-", which leaves the other member's id.
        const QString other = conversationId.mid(8);
        if (other == memberId || !_service.memberIds().contains(other)) return {};
        // Sorting the two ids makes the key independent of who is asking; without it each side
        // would write to a thread of its own.
        return QStringLiteral("private:") + std::min(memberId, other) + QLatin1Char('|') + std::max(memberId, other);
    }
    return {};
}

// Builds a message in the form the chat routes return. The sender's name, role, plate and photo
// data are copied now, so later changes to the member do not alter messages already in a thread.
// An unknown sender throws from member().
Json FakeChat::messageOf(const QString& id, const QString& senderId, const QString& body, const std::string& sentAt,
                         const char* status) const {
    const Json& sender = _service.member(senderId);
    const std::string plate = memberText(sender, "plate");
    return Json{
        {"id", id.toStdString()},
        {"sender_id", senderId.toStdString()},
        {"sender_name", stringMember(sender, "full_name")},
        {"sender_role", stringMember(sender, "role")},
        {"sender_plate", plate.empty() ? Json(nullptr) : Json(plate)},
        {"sender_has_photo", sender.value("has_profile_photo", false)},
        {"sender_photo_version", sender.value("photo_version", Json(0))},
        {"body", body.toStdString()},
        {"sent_at", sentAt},
        {"delivery_status", status},
        {"deleted", false},
    };
}

// Fills the store directly, without going through threadKey or countUnread, so the thread keys and
// unread counts written here must follow the same forms as those methods produce.
void FakeChat::seed() {
    std::vector<Json>& company = _threads[QStringLiteral("company-traffic")];
    company.reserve(kCompanyTrafficMessages + 16);
    // Numbering starts at 1, so message "ct-N" sits at index N - 1; the indexes further down
    // depend on it.
    for (int i = 1; i <= kCompanyTrafficMessages; ++i) {
        const char* sender = kChatCompanySenders[i % std::size(kChatCompanySenders)];
        // The newest message is "sent", the two before it "delivered" and the rest "read", which
        // puts each delivery state within the last few messages.
        const char* status = i == kCompanyTrafficMessages      ? "sent"
                             : i > kCompanyTrafficMessages - 3 ? "delivered"
                                                               : "read";
        // Seven minutes apart, the newest five minutes ago.
        company.push_back(messageOf(QStringLiteral("ct-") + QString::number(i), QString::fromUtf8(sender),
                                    QString::fromUtf8(kChatBodies[i % std::size(kChatBodies)]),
                                    chatTimeAgo(static_cast<qint64>(kCompanyTrafficMessages - i) * 420 + 300), status));
    }
    // Index kCompanyTrafficMessages - 4 is message number kCompanyTrafficMessages - 3, the newest
    // one marked "read". A deleted message keeps its place with an empty body, as markDeleted
    // leaves it.
    Json& deleted = company[kCompanyTrafficMessages - 4];
    deleted["deleted"] = true;
    deleted["body"] = "";
    // Attachments: a picture every 25 messages, the other demo files near the end.
    const std::vector<Json> files = demoChatAttachments();
    // Throwing on an unknown id makes a mismatch between the ids used here and the demo files stop
    // the start-up instead of leaving a message without its file.
    const auto fileOf = [&files](const char* id) {
        for (const Json& file : files) {
            if (stringMember(file, "id") == id) return file;
        }
        throw std::logic_error("no such demo attachment");
    };
    const Json sketch = fileOf(kDemoChatPng);
    for (int i = kPictureEvery; i <= kCompanyTrafficMessages; i += kPictureEvery) {
        Json& message = company[static_cast<std::size_t>(i - 1)];
        // The deleted message must not carry a file, even if its number falls on a multiple of
        // kPictureEvery.
        if (!message.value("deleted", false)) message["attachment"] = sketch;
    }
    const std::pair<int, const char*> placed[] = {
        {4998, kDemoChatPdf}, {4993, kDemoChatPhoto}, {4989, kDemoChatLongPdf}, {4985, kDemoChatGone}};
    // The numbers are fixed, so kCompanyTrafficMessages has to be at least 4998 for the indexes to
    // exist. There is no test for deletion here: none of them may be the message deleted above. A
    // picture already on one of these numbers would be replaced.
    for (const auto& [number, id] : placed) company[static_cast<std::size_t>(number - 1)]["attachment"] = fileOf(id);

    // The last field is the age of the message in seconds.
    struct Line {
        const char* id;
        const char* sender;
        const char* body;
        qint64 ago;
    };
    // Lines must be given oldest first, because conversationsOf shows the last element as the
    // latest message and paging follows the stored order. The key is the stored form, so the ids
    // of a private pair have to be written in sorted order, or neither member would find the
    // thread.
    const auto fill = [this](const QString& key, std::initializer_list<Line> lines) {
        std::vector<Json>& thread = _threads[key];
        for (const Line& line : lines) {
            thread.push_back(messageOf(QString::fromUtf8(line.id), QString::fromUtf8(line.sender),
                                       QString::fromUtf8(line.body), chatTimeAgo(line.ago), "read"));
        }
    };
    // The driver's notification opens msg-7; traffic's opens msg-9.
    fill(QStringLiteral("private:m-disp|m-drv1"),
         {{"msg-5", "m-drv1", "Buenos días, salgo ahora del almacén de Zaragoza.", 7200},
          {"msg-6", "m-disp", "Perfecto, avísame al llegar a la descarga.", 7000},
          {"msg-7", "m-disp", "Han cambiado la hora de descarga a las 11:30.", 5400},
          {"msg-8", "m-drv1", "Recibido, llego a tiempo.", 5300},
          {"msg-9", "m-drv1", "He llegado. Hay cola en el muelle 3.", 900}});
    fill(QStringLiteral("private:m-drv2|m-owner"),
         {{"msg-20", "m-owner", "Irina, ¿puedes pasar por la oficina?", 86400},
          {"msg-21", "m-drv2", "Me equivoqué de chat.", 80000}});
    // The deleted line is the last of its thread, so both members' conversation rows show the case
    // of a deleted latest message.
    _threads[QStringLiteral("private:m-drv2|m-owner")].back()["deleted"] = true;
    _threads[QStringLiteral("private:m-drv2|m-owner")].back()["body"] = "";
    fill(QStringLiteral("private:m-ctr|m-disp"), {{"msg-30", "m-disp", "Marc, ¿aceptas el viaje a Lleida?", 40000},
                                                  {"msg-31", "m-ctr", "Sí, lo acepto en la bolsa.", 39000}});
    // The dispatcher's replies can only be placed here by seeding: threadKey gives traffic roles
    // no way into a driver's thread.
    fill(QStringLiteral("traffic:m-drv1"),
         {{"msg-40", "m-drv1", "Tráfico, el remolque tiene una rueda baja.", 20000},
          {"msg-41", "m-disp", "Pásate por el taller de la base.", 19000},
          {"msg-44", "m-disp",
           "📍 Dirección compartida: Taller Ebro\nPolígono Malpica, calle E 14, 50016 Zaragoza\nNave 3, entrada por "
           "la calle D\nAbierto de 7:00 a 19:00\nPreguntar por Jorge\nAparcar en la explanada\nLlevar la "
           "documentación del remolque\nPin Korvelan: pin-taller-ebro",
           18000}});
    fill(QStringLiteral("traffic:m-drv2"), {{"msg-42", "m-disp", "Mañana sales a las 5:00.", 30000}});
    fill(QStringLiteral("traffic:m-ctr"), {{"msg-43", "m-ctr", "Documentación subida.", 50000}});
    fill(QStringLiteral("traffic-staff"), {{"msg-50", "m-owner", "Revisad las vacaciones de agosto.", 60000},
                                           {"msg-51", "m-disp", "Hecho, quedan dos pendientes.", 58000}});
    fill(QStringLiteral("team-norte"), {{"msg-60", "m-disp", "Equipo norte: ruta de Bilbao mañana.", 12000},
                                        {"msg-61", "m-drv2", "Yo la hago.", 11000},
                                        {"msg-62", "m-drv1", "Te sigo con el segundo remolque.", 10000}});

    // Unread keys are the member's id, a bar and the conversation id as that member sees it, not
    // the thread key. The counts are set by hand and do not follow from the messages: m-owner
    // starts with 3 + 2 = 5 unread, although the private thread with m-disp has no seeded lines.
    _unread[QStringLiteral("m-owner|company-traffic")] = 3;
    _unread[QStringLiteral("m-owner|private-m-disp")] = 2;
    _unread[QStringLiteral("m-disp|company-traffic")] = 2;
    _unread[QStringLiteral("m-disp|private-m-drv1")] = 1;
    _unread[QStringLiteral("m-drv1|private-m-disp")] = 1;
    _unread[QStringLiteral("m-drv1|company-traffic")] = 4;
    _unread[QStringLiteral("m-drv1|traffic")] = 1;
    _unread[QStringLiteral("m-drv2|team-norte")] = 2;
    _unread[QStringLiteral("m-ctr|traffic")] = 1;
}

// Returns null only when the member has no such conversation. A valid conversation without
// messages is created empty here, so opening it gives an empty page and not an error.
std::vector<Json>* FakeChat::thread(const QString& memberId, const QString& conversationId) {
    const QString key = threadKey(memberId, conversationId);
    if (key.isEmpty()) return nullptr;
    return &_threads[key];
}

// Adds a message as if it had come from the sender, already "delivered", and returns a copy of it.
// No unread count changes; setUnread does that separately. Throws when the sender has no such
// conversation.
Json FakeChat::addMessage(const QString& conversationId, const QString& senderId, const QString& body) {
    std::vector<Json>* messages = thread(senderId, conversationId);
    if (!messages) throw std::out_of_range("no such conversation of the sender");
    messages->push_back(
        messageOf(QStringLiteral("msg-") + QString::number(++_nextId), senderId, body, nowText(), "delivered"));
    return messages->back();
}

// Searches thread by thread, since an id does not tell where its message lives. The pointer is
// good only until that thread gets another message, which can move the vector's contents. The key
// is filled in only on success and may be left out.
const Json* FakeChat::find(const QString& messageId, QString* key) const {
    const std::string wanted = messageId.toStdString();
    for (const auto& [threadKey, messages] : _threads) {
        for (const Json& message : messages) {
            if (message.value("id", "") != wanted) continue;
            if (key) *key = threadKey;
            return &message;
        }
    }
    return nullptr;
}

// Receives each message stored by the send routes, through the hook set in installChatDemo. Its
// receiver_id is a conversation id from the sender's point of view, so the thread is looked up as
// the sender. A message for a conversation the sender does not have is dropped.
void FakeChat::takeSent(const Json& stored) {
    const QString sender = QString::fromStdString(stored.value("sender_id", ""));
    std::vector<Json>* messages = thread(sender, QString::fromStdString(stored.value("receiver_id", "")));
    if (!messages) return;
    // It starts as "sent", so that markReported can later raise it to "delivered" and "read".
    Json message =
        messageOf(QString::fromStdString(stored.value("id", "")), sender,
                  QString::fromStdString(stored.value("body", "")), stored.value("sent_at", nowText()), "sent");
    if (stored.contains("attachment")) message["attachment"] = stored["attachment"];
    messages->push_back(std::move(message));
    // The same receiver_id is resolved again, this time to the key that the other members'
    // conversations are compared with.
    countUnread(sender, threadKey(sender, QString::fromStdString(stored.value("receiver_id", ""))));
}

// Adds one unread message for each other member who lists the thread. The same thread has a
// different id for each member, so their rows are resolved to keys and compared: after m-disp
// writes to "private-m-drv1", the matching row of m-drv1 is "private-m-disp", and
// "m-drv1|private-m-disp" goes up by one.
void FakeChat::countUnread(const QString& senderId, const QString& key) {
    if (key.isEmpty()) return;
    for (const QString& other : _service.memberIds()) {
        if (other == senderId) continue;
        for (const Json& row : conversationsOf(other)) {
            const QString id = QString::fromStdString(stringMember(row, "id"));
            if (threadKey(other, id) == key) ++_unread[other + QLatin1Char('|') + id];
        }
    }
}

void FakeChat::markRead(const QString& memberId, const QString& conversationId, int count) {
    const auto found = _unread.find(memberId + QLatin1Char('|') + conversationId);
    // The count stops at zero when more messages are reported than were unread: 2 unread less 5
    // read gives 0. A conversation without a count stays without one.
    if (found != _unread.end()) found->second = std::max(0, found->second - count);
}

// Adds up the rows and not the stored counts, so a count set for a conversation that the member
// does not list is left out and the badge agrees with the list.
int FakeChat::unreadTotal(const QString& memberId) const {
    int total = 0;
    for (const Json& row : conversationsOf(memberId)) total += row.value("unread_count", 0);
    return total;
}

// The message is emptied but stays in its thread, so positions, and with them the pages around it,
// do not shift. Unread counts stay as they were.
void FakeChat::markDeleted(const QString& messageId) {
    QString key;
    if (!find(messageId, &key)) return;
    // find gives read-only access, so the thread is walked again by its key to change the message.
    for (Json& message : _threads[key]) {
        if (message.value("id", "") != messageId.toStdString()) continue;
        message["deleted"] = true;
        message["body"] = "";
        message.erase("attachment");
    }
}

// Answers null for an unknown message. Private, traffic and team threads give only the delivery
// status; the company group adds the rule and the list of readers.
Json FakeChat::receiptOf(const QString& messageId) const {
    QString key;
    const Json* message = find(messageId, &key);
    if (!message) return nullptr;
    const std::string status = message->value("delivery_status", "sent");
    Json row{{"id", message->value("id", "")}, {"delivery_status", status}};
    if (key == QLatin1String("company-traffic")) {
        // In the company group the blue ticks mean that everyone has read it.
        row["receipt_rule"] = "all";
        // The list is sent even when empty, which is the case until the status is "read".
        Json readers = Json::array();
        if (status == "read") {
            const std::string sender = message->value("sender_id", "");
            const QDateTime sent =
                QDateTime::fromString(QString::fromStdString(message->value("sent_at", "")), Qt::ISODate);
            // Read times are made up from the sending time, one minute apart in the order of
            // memberIds: the first reader at +1 min, the second at +2. Repeated requests therefore
            // give the same answer.
            int minutes = 1;
            for (const QString& other : _service.memberIds()) {
                if (other.toStdString() == sender) continue;
                readers.push_back(Json{{"name", stringMember(_service.member(other), "full_name")},
                                       {"read_at", sent.addSecs(60 * minutes++).toString(Qt::ISODate).toStdString()}});
            }
        }
        row["read_by"] = std::move(readers);
    }
    return row;
}

// Applies a member's report that messages arrived or were read. The status only moves forward:
// "sent" becomes "delivered", and a late arrival report does not take "read" back.
void FakeChat::markReported(const QString& memberId, const QStringList& messageIds, bool read) {
    const std::string reporter = memberId.toStdString();
    for (auto& [key, messages] : _threads) {
        // In the company group "read" stands for everyone, which a single member's report cannot
        // establish.
        if (key == QLatin1String("company-traffic")) continue;
        for (Json& message : messages) {
            // A member's report says nothing about their own messages, so those are skipped even
            // when their ids are in the list.
            if (message.value("sender_id", "") == reporter) continue;
            if (!messageIds.contains(QString::fromStdString(message.value("id", "")))) continue;
            if (read) message["delivery_status"] = "read";
            else if (message.value("delivery_status", "sent") == "sent") message["delivery_status"] = "delivered";
        }
    }
}

// Replaces the count outright, whatever the thread holds, and creates it if there was none.
void FakeChat::setUnread(const QString& memberId, const QString& conversationId, int count) {
    _unread[memberId + QLatin1Char('|') + conversationId] = count;
}

// Rows come in a fixed order, shared conversations first and then one per other member, not by
// latest message. An unknown member makes member() throw. countUnread and unreadTotal work from
// these rows, so a conversation left out here is never counted.
Json FakeChat::conversationsOf(const QString& memberId) const {
    const Json& me = _service.member(memberId);
    const bool traffic = chatTrafficRole(stringMember(me, "role"));
    Json rows = Json::array();
    const auto withThread = [&](Json row) {
        const QString id = QString::fromStdString(stringMember(row, "id"));
        // Looks up without creating, unlike thread(): listing conversations must not add threads.
        // Without messages, the row has no last_message, last_message_deleted or last_at.
        const auto found = _threads.find(threadKey(memberId, id));
        if (found != _threads.end() && !found->second.empty()) {
            const Json& last = found->second.back();
            row["last_message"] = last.value("body", "");
            row["last_message_deleted"] = last.value("deleted", false);
            row["last_at"] = last.value("sent_at", "");
        }
        const auto unread = _unread.find(memberId + QLatin1Char('|') + id);
        row["unread_count"] = unread == _unread.end() ? 0 : unread->second;
        rows.push_back(std::move(row));
    };
    // Drivers and carriers get "traffic" where owners and dispatchers get "traffic-staff", the
    // same split as in threadKey. A row offered to the wrong side would answer 404 when opened.
    if (!traffic) withThread({{"id", "traffic"}, {"full_name", "Tráfico"}, {"role", "traffic_team"}, {"shared", true}});
    withThread({{"id", "company-traffic"}, {"full_name", "Tráfico"}, {"role", "company_group"}, {"shared", true}});
    if (traffic) {
        withThread(
            {{"id", "traffic-staff"}, {"full_name", "Equipo de tráfico"}, {"role", "traffic_team"}, {"shared", true}});
    }
    withThread({{"id", "team-norte"}, {"full_name", "Equipo norte"}, {"role", "company_group"}, {"shared", true}});
    for (const QString& other : _service.memberIds()) {
        if (other == memberId) continue;
        const Json& record = _service.member(other);
        withThread({{"id", "private-" + other.toStdString()},
                    {"member_id", other.toStdString()},
                    {"full_name", stringMember(record, "full_name")},
                    {"role", stringMember(record, "role")},
                    {"plate", memberText(record, "plate")},
                    {"has_profile_photo", record.value("has_profile_photo", false)},
                    {"photo_version", record.value("photo_version", Json(0))},
                    {"shared", false}});
    }
    return rows;
}

// The handlers keep a plain pointer to this chat, which holds because the service owns it.
void FakeChat::install() {
    _service.addSessionRoute("GET", "/chat/conversations",
                             [this](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                                 return FakeReply::json(conversationsOf(me));
                             });
    _service.addSessionRoute(
        "GET", "/chat/with/{id}",
        [this](const RecordedRequest& request, const RouteCaptures& captures, const QString& me) {
            const std::vector<Json>* messages = thread(me, captures.value(QStringLiteral("id")));
            if (!messages) return FakeReply::error(404, QStringLiteral("Conversación no encontrada."));
            // Gives the position of a message in the thread, or -1, which each kind of query below
            // treats in its own way.
            const auto indexOf = [messages](const QString& id) -> std::ptrdiff_t {
                const std::string wanted = id.toStdString();
                const auto found = std::find_if(messages->begin(), messages->end(),
                                                [&](const Json& m) { return stringMember(m, "id") == wanted; });
                return found == messages->end() ? -1 : found - messages->begin();
            };
            const auto count = static_cast<std::ptrdiff_t>(messages->size());
            // Without a query the page is the newest kPageSize messages, or the whole thread if it
            // is shorter. If several queries are sent, "after" wins over "before", and "before"
            // over "around".
            std::ptrdiff_t start = std::max<std::ptrdiff_t>(0, count - kPageSize);
            std::ptrdiff_t end = count;
            if (const auto after = request.queryValue(QStringLiteral("after"))) {
                const std::ptrdiff_t at = indexOf(*after);
                // The named message itself is left out. An unknown id gives an empty page, as when
                // there is nothing newer.
                start = at < 0 ? count : at + 1;
                end = std::min(count, start + kPageSize);
            } else if (const auto before = request.queryValue(QStringLiteral("before"))) {
                const std::ptrdiff_t at = indexOf(*before);
                // Here too the named message is left out, and an unknown id gives an empty page.
                // The range ends just before it: with pages of 50, index 80 gives 30 to 79.
                end = at < 0 ? 0 : at;
                start = std::max<std::ptrdiff_t>(0, end - kPageSize);
            } else if (const auto around = request.queryValue(QStringLiteral("around"))) {
                // A message no longer there: the newest page, as without a query.
                const std::ptrdiff_t at = indexOf(*around);
                if (at >= 0) {
                    // Centres the page on the message and then pushes it back inside the thread,
                    // so it stays full near either end. With pages of 50 and 200 messages, index
                    // 10 gives 0 to 49, and index 195 gives an end of 220, cut to 200, and so 150
                    // to 199.
                    end = std::min(count, std::max<std::ptrdiff_t>(0, at - kPageSize / 2) + kPageSize);
                    start = std::max<std::ptrdiff_t>(0, end - kPageSize);
                }
            }
            Json page = Json::array();
            // Messages go out oldest first, whichever query chose the range.
            for (std::ptrdiff_t i = start; i < end; ++i) page.push_back((*messages)[static_cast<std::size_t>(i)]);
            return FakeReply::json(page);
        });
}

// Connects the chat with the send routes: those store and report messages, and the hooks below
// carry each event into the threads. The chat is created first because each hook holds a pointer
// to it; its parent, the service, deletes it.
void installChatDemo(FakeKorvelanService& service) {
    auto* chat = new FakeChat(service);
    chat->install();
    FakeChatSend& send = FakeChatSend::of(service);
    send.onStored = [chat](const Json& message) { chat->takeSent(message); };
    send.onDeleted = [chat](const QString& id) { chat->markDeleted(id); };
    send.receiptOf = [chat](const QString& id) { return chat->receiptOf(id); };
    send.onReported = [chat](const QString& member, const QStringList& ids, bool read) {
        chat->markReported(member, ids, read);
    };
    send.onRead = [chat](const QString& member, const QString& conversation, int count) {
        chat->markRead(member, conversation, count);
    };
    // The chat badge is the sum of the conversation list's unread counts.
    service.setActivityCount("chat", [chat, &service](const QString& member) {
        // The membership test comes first because unreadTotal would throw for an id that the
        // service does not know.
        return service.memberIds().contains(member) ? Json(chat->unreadTotal(member)) : Json(0);
    });
}

}  // namespace korvelan::testing
