#pragma once
// The day order of a driver's trips: the day key, which trips take part, and
// saving a new order only while the service still holds the list it was
// made from.
#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QStringList>

#include "application/core/json_value.h"

namespace korvelan {

class KorvelanApi;

// Year, "-", two-digit month, "-", two-digit day; the year in plain decimal
// without leading zeros (987-12-01).
QString workDay(const QDate& date);

// "scheduled", "in_progress" or "paused".
bool activeWorkTrip(const Json& trip);

inline constexpr const char* kStaleTripListMessage = "La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo.";

// Saves `newTripIds` as the order of `memberId`'s trips on `day`. Nothing is
// sent when the order did not change. Otherwise the service's list is read
// first and the new order is written with its revision only while that list
// is still `oldTripIds`; a changed list fails with kStaleTripListMessage and
// writes nothing. Every failure of the client passes through.
QCoro::Task<> persistTripOrder(KorvelanApi& api, QString memberId, QDate day, QStringList oldTripIds,
                               QStringList newTripIds);

}  // namespace korvelan
