/*
 * Turns assignment records into short display texts, takes the local date from a clock passed in
 * and builds the picker that asks for a day. assignmentLine() joins who took the trip with its
 * state; both parts come from plain comparisons of strings, with a fallback for values not listed.
 */
#include "application/app/workdays/assigned_trips.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include "application/i18n/tr.h"
#include "platform/async/bind_coroutine.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"

namespace korvelan {

QString assignedDayKey(QDate day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

QDateTime localNow(const Clock& clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// The local day can differ from the UTC one: 23:30 UTC is already the next day on a device two
// hours ahead.
QDate localToday(const Clock& clock) { return localNow(clock).date(); }

QString assignmentTaker(const Json& item) {
    const QString name = qText(readText(item, "assigned_driver_name"));
    const std::string source = readText(item, "assignment_source");
    if (source == "offer_accepted") return tr("Oferta aceptada por {0}", {name});
    if (source == "offer_returned") return tr("Oferta devuelta por {0}", {name});
    return name;
}

QString assignmentState(const Json& item) {
    const Json* parking = jsonMember(item, "pending_parking");
    // A pending parking outranks the status: a cancelled item that still has one reads as waiting
    // to be unloaded there. An explicit null counts as none.
    if (parking && !parking->is_null()) {
        return tr("Pendiente de descarga en {0}", {qText(jsonText(*parking))});
    }
    const std::string status = readText(item, "status");
    if (status == "cancelled") return tr("Cancelado");
    if (status == "closed" || status == "open") return tr("Completado");
    if (status == "paused") return tr("En pausa");
    // Reached by "scheduled" and "in_progress" as well as by unknown statuses.
    return tr("Pendiente");
}

QString assignmentLine(const Json& item) {
    return assignmentTaker(item) + QStringLiteral(" · ") + assignmentState(item);
}

// Returns the Spanish source text without calling tr(), and words some states differently from
// assignmentState(): "closed" is "Cerrado" here and "Completado" there.
QString archiveStatusSource(const std::string& status) {
    if (status == "scheduled") return QStringLiteral("Asignado");
    if (status == "in_progress") return QStringLiteral("En curso");
    if (status == "open") return QStringLiteral("Completado");
    if (status == "paused") return QStringLiteral("En pausa");
    if (status == "closed") return QStringLiteral("Cerrado");
    if (status == "cancelled") return QStringLiteral("Cancelado");
    if (status == "transferred") return QStringLiteral("Transporte continuado");
    return QStringLiteral("Pendiente");
}

DayPicker assignmentDayPicker(QWidget* parent, Navigator* navigator) {
    // The picker runs later than this call, so widget and navigator are bound as weak pointers; a
    // host deleted in the meantime yields no date instead of a dialog.
    return bindCoroutine(
        [](QPointer<QWidget> host, QPointer<Navigator> routes, QDate initial, QDate first,
           QDate last) -> QCoro::Task<std::optional<QDate>> {
            if (!host) co_return std::nullopt;
            PickerTexts texts{tr("Elegir fecha"), tr("Aceptar"), tr("Cancelar")};
            QCoro::Task<std::optional<QDate>> picking =
                pickBoundedDate(host, initial, first, last, std::move(texts), routes);
            co_return co_await std::move(picking);
        },
        QPointer<QWidget>(parent), QPointer<Navigator>(navigator));
}

}  // namespace korvelan
