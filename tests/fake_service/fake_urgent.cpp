/*
 * Keeps urgent messages in memory behind session routes of the fake service: one lists the
 * caller's pending messages, one acknowledges a message, one sends. A send is checked, compared
 * with earlier sends and then queued through the same method that tests and the demo call
 * directly, so both kinds of message share one id counter. Acknowledging or withdrawing takes a
 * message out of the pending lists, while the record of sends stays.
 */
#include "tests/fake_service/fake_urgent.h"

#include <QRegularExpression>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

// Ids are compared as text, so the number 7 and the string "7" name the same message or member.
// Other JSON types give an empty string.
QString urgentIdText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

}  // namespace

FakeUrgentMessages& FakeUrgentMessages::of(FakeKorvelanService& service) {
    // The constructor makes the object a child of the service, so a second call finds it here and
    // the routes are not registered twice.
    if (auto* existing = service.findChild<FakeUrgentMessages*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    // The service owns the new object through the QObject parent, so callers must not delete the
    // reference they get.
    return *new FakeUrgentMessages(service);
}

FakeUrgentMessages::FakeUrgentMessages(FakeKorvelanService& service) : QObject(&service), _service(service) {
    service.addSessionRoute("GET", "/staff/urgent-messages/pending",
                            [this](const RecordedRequest&, const RouteCaptures&, const QString& me) {
                                Json list = Json::array();
                                for (const Json& message : _pending[me]) list.push_back(message);
                                return FakeReply::json(list);
                            });
    service.addSessionRoute("POST", "/staff/urgent-messages/{id}/acknowledge",
                            [this](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                                std::vector<Json>& mine = _pending[me];
                                // Only the caller's own list is searched: another member's
                                // message, or one already acknowledged, gives 404. Returning right
                                // after the erase keeps the invalidated iterator from being used.
                                for (auto it = mine.begin(); it != mine.end(); ++it) {
                                    if (urgentIdText((*it)["id"]) == captures.value(QStringLiteral("id"))) {
                                        mine.erase(it);
                                        return FakeReply::json(Json{{"ok", true}});
                                    }
                                }
                                return FakeReply::error(404, QStringLiteral("Mensaje no encontrado."));
                            });
    service.addSessionRoute(
        "POST", "/staff/urgent-messages",
        [this](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
            const Json body = request.json.value_or(Json::object());
            const QString receiver =
                body.is_object() && body.contains("receiver_id") ? urgentIdText(body["receiver_id"]) : "";
            const QString text = body.is_object() && body.value("body", Json()).is_string()
                                     ? QString::fromStdString(body["body"].get<std::string>()).trimmed()
                                     : QString();
            // A missing or non-string value becomes empty text, which the pattern below refuses
            // with 400.
            const QString clientId = body.is_object() && body.value("client_id", Json()).is_string()
                                         ? QString::fromStdString(body["client_id"].get<std::string>())
                                         : QString();
            static const QRegularExpression hex48(QStringLiteral("^[0-9a-f]{48}$"));
            if (!hex48.match(clientId).hasMatch())
                return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
            if (text.isEmpty()) return FakeReply::error(400, QStringLiteral("Escribe el mensaje."));
            if (!_service.memberIds().contains(receiver))
                return FakeReply::error(404, QStringLiteral("Miembro no encontrado."));
            // A repeated client_id gets the first reply again with status 200 instead of 201, and
            // nothing is queued. Because this runs after the checks, a repeat must still be valid
            // to reach it.
            for (const Json& earlier : _sent) {
                if (earlier["client_id"] == clientId.toStdString()) return FakeReply::json(earlier);
            }
            const Json& sender = _service.member(me);
            const QString senderName =
                sender.value("full_name", Json()).is_string() ? QString::fromStdString(sender["full_name"]) : me;
            const QString id = add(receiver, senderName, text);
            Json stored{{"id", id.toStdString()},
                        {"receiver_id", receiver.toStdString()},
                        {"client_id", clientId.toStdString()}};
            _sent.push_back(stored);
            return FakeReply::json(stored, 201);
        });
}

QString FakeUrgentMessages::add(const QString& memberId, const QString& senderName, const QString& body,
                                const QString& action) {
    const QString id = QStringLiteral("u-%1").arg(_next++);
    Json message{{"id", id.toStdString()}, {"sender_name", senderName.toStdString()}, {"body", body.toStdString()}};
    // The key is left out when there is no action, so readers must test for its presence.
    if (!action.isEmpty()) message["action"] = action.toStdString();
    _pending[memberId].push_back(std::move(message));
    return id;
}

void FakeUrgentMessages::withdraw(const QString& id) {
    // The caller need not know the receiver, as the counter gives each message its own id. An
    // unknown id changes nothing.
    for (auto& [member, messages] : _pending) {
        std::erase_if(messages, [&](const Json& message) { return urgentIdText(message["id"]) == id; });
    }
}

void addUrgentDemo(FakeKorvelanService& service) {
    FakeUrgentMessages& urgent = FakeUrgentMessages::of(service);
    urgent.add(QStringLiteral("m-drv1"), QStringLiteral("Lucía Prado Ferrer"),
               QStringLiteral("Llama a la oficina antes de salir hacia Valencia: cambia el muelle de descarga."));
    urgent.add(QStringLiteral("m-drv2"), QStringLiteral("Lucía Prado Ferrer"),
               QStringLiteral("Adaugă o adresă de e-mail pentru recuperarea parolei."),
               QStringLiteral("setup_recovery_email"));
}

}  // namespace korvelan::testing
