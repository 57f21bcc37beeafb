// The notification inbox and the traffic team
// of the demo company: sixty notifications a member over three days, each
// about that member's own work, paged by an opaque cursor, set as read one by
// one; the activity counts tell the same unread count.
#include <QDateTime>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

// With the sixty demo items, a client gets items 0 to 19, then 20 to 39 under the cursor "c-20",
// then 40 to 59 under "c-40", and no further cursor.
constexpr int kPageSize = 20;

// One instance is shared by the route handlers and the two hooks set in installInboxRoutes. They
// hold it by shared_ptr, so it outlives that call, and a change made through one route is seen by
// the others.
struct InboxData {
    // Newest first, by member id; made on the member's first read.
    std::map<QString, std::vector<Json>> notifications;
    std::map<std::string, Json> staffActions;
    int acknowledged = 0;
};

// Reads the wall clock on each call and gives whole seconds in UTC, ending in "Z". Zero seconds
// means now, which is how a freshly pushed notification is stamped.
std::string isoAgo(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate).toStdString();
}

// What each member of the demo company is told, newest first: of their own
// trips, truck, trailers, vacations and messages, and, for traffic, of the
// company's incidents, contractors and offers. Titles are the texts the
// client's tables translate (a kind's own title, or a known text with its
// parts), so the inbox reads in the member's language.
struct DemoInbox {
    // Takes the top positions of the list; the positions after its last element are filled from
    // `filler`.
    std::vector<Json> first;  // the newest ones, in order
    Json filler;              // repeated to fill three days
    // Counted from the top of the finished list, so with 2 the items at index 0 and 1 start unread
    // and the rest start read.
    int unread = 0;           // the newest `unread` are not read yet
};

// Chooses by member id, not by role. An id without a branch of its own falls through to the
// traffic set at the end, so a new driver in the demo company needs a branch here to get a
// driver's inbox.
DemoInbox demoInboxOf(const QString& memberId) {
    const std::string me = memberId.toStdString();
    if (me == "m-drv1") {
        return {{
                    {{"kind", "trip_assigned"}, {"title", "Nuevo viaje asignado"}, {"target_id", "t-102"}},
                    {{"kind", "chat"}, {"title", "Nuevo mensaje"}, {"sender_id", "m-disp"}, {"message_id", "msg-7"}},
                    {{"kind", "truck_assigned"}, {"title", "Camión asignado · 1234 KLM"}, {"target_id", "va-1"}},
                    {{"kind", "trailer_deposit"}, {"title", "Remolque en depósito"}, {"target_id", "t-104"}},
                    {{"kind", "general"}, {"title", "Documentación de transporte emitida"}},
                },
                {{"kind", "trip_updated"}, {"title", "Viaje actualizado"}, {"target_id", "t-101"}},
                2};
    }
    if (me == "m-drv2") {
        return {{
                    {{"kind", "truck_assigned"}, {"title", "Camión asignado · 5678 BCD"}, {"target_id", "va-2"}},
                    {{"kind", "trip_assigned"}, {"title", "Nuevo viaje asignado"}, {"target_id", "t-201"}},
                    {{"kind", "vacation_approved"},
                     {"title", "Día libre aceptado · Irina Popescu"},
                     {"vacation_id", "vac-6"}},
                    {{"kind", "cancellation_confirmed"}, {"title", "Cancelación confirmada"}, {"target_id", "t-202"}},
                    {{"kind", "chat"}, {"title", "Nuevo mensaje"}, {"sender_id", "m-disp"}},
                },
                {{"kind", "trip_updated"}, {"title", "Viaje actualizado"}, {"target_id", "t-201"}},
                2};
    }
    if (me == "m-ctr") {
        return {{
                    {{"kind", "contractor_approved"}, {"title", "Cuenta de autónomo activada"}, {"target_id", "m-ctr"}},
                    {{"kind", "trip_assigned"}, {"title", "Nuevo viaje asignado"}, {"target_id", "t-302"}},
                    {{"kind", "chat"}, {"title", "Nuevo mensaje"}, {"sender_id", "m-disp"}},
                },
                {{"kind", "trip_updated"}, {"title", "Viaje actualizado"}, {"target_id", "t-302"}},
                1};
    }
    // Traffic: the owner and the dispatcher.
    return {{
                {{"kind", "incident"}, {"title", "Nueva incidencia"}, {"target_id", "inc-1"}},
                {{"kind", "offer_accepted"}, {"title", "Oferta aceptada por Marc Vidal Soler"}, {"target_id", "t-302"}},
                {{"kind", "vacation_requested"},
                 {"title", "Solicitud de vacaciones · Irina Popescu"},
                 {"vacation_id", "vac-1"}},
                {{"kind", "chat"}, {"title", "Nuevo mensaje"}, {"sender_id", "m-drv1"}, {"message_id", "msg-9"}},
                {{"kind", "contractor_documents"}, {"title", "Documentación pendiente"}, {"target_id", "m-ctr"}},
                {{"kind", "payment_confirmation"}, {"title", "Confirmación de pago"}, {"target_id", "inc-2"}},
                {{"kind", "staff_account"}, {"title", "Cuenta bloqueada · Andrés Molina Ruiz"}, {"target_id", "sa-1"}},
                {{"kind", "general"}, {"title", "Carta de porte emitida: revisión documental requerida"}},
            },
            {{"kind", "trip_updated"}, {"title", "Viaje actualizado"}, {"target_id", "t-101"}},
            me == "m-owner" ? 3 : 1};
}

// Builds the starting inbox from the member's `DemoInbox`. The result is a snapshot: its times are
// worked out here once and do not move on with the clock afterwards.
std::vector<Json> demoNotifications(const QString& memberId) {
    const DemoInbox inbox = demoInboxOf(memberId);
    std::vector<Json> items;
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        // Copies the template, since the filler is used many times and each copy gets its own id,
        // time and read flag below.
        Json item = i < static_cast<int>(inbox.first.size()) ? inbox.first[static_cast<std::size_t>(i)] : inbox.filler;
        // Ids run down as the items get older: index 0 is "n-60" and index 59 is "n-1". They
        // repeat from one member to the next, so an id means something only within one inbox.
        item["id"] = "n-" + std::to_string(count - i);
        // Spread over three days, newest first.
        item["created_at"] = isoAgo(static_cast<qint64>(i) * 3 * 86400 / count + 120);
        // The times above are 4320 seconds (72 minutes) apart, starting two minutes ago: index 1
        // is 4440 seconds old and index 59 is 255000, just under three days.
        item["read"] = i >= inbox.unread;
        items.push_back(std::move(item));
    }
    return items;
}

// An item without a "read" member counts as unread. The list reply and the activity count both
// come through here, which keeps the two numbers equal.
int unreadOf(const std::vector<Json>& items) {
    int unread = 0;
    for (const Json& item : items) {
        if (!item.value("read", false)) ++unread;
    }
    return unread;
}

}  // namespace

// Does nothing until installInboxRoutes has set `_notify`, and drops ids that are no member.
// Without the member check, the hook would make a whole demo inbox for an unknown id.
void FakeKorvelanService::notify(const QString& memberId, Json notification) {
    if (_notify && _members.contains(memberId)) _notify(memberId, std::move(notification));
}

// Picks the receivers by their present role, in member order. Each gets a copy of its own, because
// the hook writes an id, a time and a read flag into what it is given.
void FakeKorvelanService::notifyTraffic(const Json& notification) {
    for (const QString& id : _memberOrder) {
        const std::string role = member(id).value("role", "");
        if (role == "owner" || role == "dispatcher") notify(id, notification);
    }
}

void FakeKorvelanService::installInboxRoutes() {
    auto data = std::make_shared<InboxData>();
    data->staffActions["sa-1"] = {{"subject_name", "Andrés Molina Ruiz"},
                                  {"reason", "Cambio de teléfono pedido por el conductor."}};
    // The explicit return type matters: without it the lambda would return a copy, and reads and
    // pushes would be lost. The reference stays good when other members' inboxes are added, as a
    // std::map does not move its elements.
    auto listOf = [data](const QString& me) -> std::vector<Json>& {
        auto found = data->notifications.find(me);
        if (found == data->notifications.end()) found = data->notifications.emplace(me, demoNotifications(me)).first;
        return found->second;
    };
    // Goes through the same `listOf`, so asking for the count before the list creates the inbox
    // that the list will show later.
    _unreadNotifications = [listOf](const QString& me) { return unreadOf(listOf(me)); };
    // One counter for the members together, held by pointer so that copies of the hook go on
    // counting from the same number. The "n-new-" prefix keeps these ids apart from the demo ones.
    auto next = std::make_shared<int>(1);
    _notify = [listOf, next](const QString& memberId, Json notification) {
        notification["id"] = "n-new-" + std::to_string((*next)++);
        notification["created_at"] = isoAgo(0);
        notification["read"] = false;
        // A member who has not read their inbox yet gets the demo items first, so one push to a
        // new inbox leaves 61 items.
        std::vector<Json>& items = listOf(memberId);
        // Goes in at the front because paging relies on newest first.
        items.insert(items.begin(), std::move(notification));
    };

    addSessionRoute("GET", "/notifications",
                    [listOf](const RecordedRequest& request, const RouteCaptures&, const QString& me) {
                        std::vector<Json>& items = listOf(me);
                        // The cursor is the index of the first item of the page.
                        std::size_t start = 0;
                        if (const auto before = request.queryValue(QStringLiteral("before"))) {
                            bool ok = false;
                            // A cursor without the "c-" prefix becomes an empty string, which
                            // fails to parse as a number and so ends in the same 400 as "c-abc".
                            const QString index = before->startsWith(QLatin1String("c-")) ? before->mid(2) : QString();
                            start = index.toULongLong(&ok);
                            // A start equal to the size is accepted and gives an empty page.
                            // Refusing larger values also keeps the sum for the page's end from
                            // overflowing.
                            if (!ok || start > items.size())
                                return FakeReply::error(400, QStringLiteral("Revisa los datos del formulario."));
                        }
                        Json page = Json::array();
                        const std::size_t end = std::min(items.size(), start + kPageSize);
                        for (std::size_t i = start; i < end; ++i) page.push_back(items[i]);
                        // The unread count covers the whole inbox, not just this page.
                        Json reply = {{"items", page}, {"unread_count", unreadOf(items)}};
                        // The cursor is left out once the page reaches the end, which tells the
                        // client to stop.
                        if (end < items.size()) reply["next_cursor"] = "c-" + std::to_string(end);
                        return FakeReply::json(reply);
                    });
    addSessionRoute("POST", "/notifications/{id}/read",
                    [listOf](const RecordedRequest&, const RouteCaptures& captures, const QString& me) {
                        const std::string id = captures.value(QStringLiteral("id")).toStdString();
                        // Searches the caller's own inbox, and by reference so that the flag stays
                        // set. Reading an item twice gives the same reply.
                        for (Json& item : listOf(me)) {
                            if (item.value("id", std::string()) != id) continue;
                            item["read"] = true;
                            return FakeReply::json(Json::object());
                        }
                        return FakeReply::error(404, QStringLiteral("Notificación no encontrada."));
                    });
    addSessionRoute("GET", "/staff/actions/{id}",
                    [data](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                        const auto found = data->staffActions.find(captures.value(QStringLiteral("id")).toStdString());
                        if (found == data->staffActions.end())
                            return FakeReply::error(404, QStringLiteral("Registro no encontrado."));
                        return FakeReply::json(found->second);
                    });
    addSessionRoute("POST", "/me/vehicle-assignment/{id}/acknowledge",
                    [data](const RecordedRequest&, const RouteCaptures&, const QString&) {
                        // The assignment id in the path is not looked at: the reply is an empty
                        // object whichever id is sent.
                        ++data->acknowledged;
                        return FakeReply::json(Json::object());
                    });
    addSessionRoute("GET", "/team/traffic", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
        return FakeReply::json(Json::array({
            {{"name", "Tomás Herrero Gil"}, {"telephone", "+34 600 100 201"}},
            {{"name", "Tráfico noche"}, {"telephone", "+34 600 100 299"}},
        }));
    });
}

}  // namespace korvelan::testing
