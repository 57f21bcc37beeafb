/*
 * Builds the day key, tells which trips count as active, and saves a changed trip order in two
 * requests: a read of the stored list, then a patch carrying the revision from that read. Trip ids
 * are compared as ordered lists, so the same ids in another sequence count as a change.
 */
#include "application/app/trips/trip_work_order.h"

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/records/record_values.h"
#include "application/records/trip.h"

namespace korvelan {

QString workDay(const QDate& date) {
    // Pads month and day only: 5 March 2024 gives 2024-03-05.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

bool activeWorkTrip(const Json& trip) {
    const std::string status = records::trip::status(trip);
    return status == "scheduled" || status == "in_progress" || status == "paused";
}

// The parameters taken by value live in the coroutine frame across both awaits; `api` is a
// reference and must outlive the task.
QCoro::Task<> persistTripOrder(KorvelanApi& api, QString memberId, QDate day, QStringList oldTripIds,
                               QStringList newTripIds) {
    if (oldTripIds == newTripIds) co_return;
    const QString dayKey = workDay(day);
    const QString path =
        QStringLiteral("/trip-work-order?member_id=%1&day=%2").arg(queryComponent(memberId), queryComponent(dayKey));
    QCoro::Task<Json> reading = api.get(path);
    const Json current = co_await std::move(reading);

    QStringList serviceIds;
    for (const std::string& id : records::readTexts(current, "trip_ids")) serviceIds << QString::fromStdString(id);
    if (serviceIds != oldTripIds) throw KorvelanApiException(QString::fromUtf8(kStaleTripListMessage));

    Json ids = Json::array();
    for (const QString& id : newTripIds) ids.push_back(id.toStdString());
    // The revision goes back as it was read, whatever its JSON type; a reply without one sends
    // null.
    const Json* revision = jsonMember(current, "revision");
    Json body = {
        {"member_id", memberId.toStdString()},
        {"day", dayKey.toStdString()},
        {"revision", revision ? *revision : Json(nullptr)},
        {"trip_ids", std::move(ids)},
    };
    QCoro::Task<Json> saving = api.patch(QStringLiteral("/trip-work-order"), std::move(body));
    const Json saved = co_await std::move(saving);
    Q_UNUSED(saved);
}

}  // namespace korvelan
