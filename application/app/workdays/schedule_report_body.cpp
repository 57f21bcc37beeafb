/*
 * Turns a schedule report in JSON into a column of labels and cards. setReport() stores a copy and
 * calls rebuild(), which deletes the rows and makes them again from that copy; the route map alone
 * can outlive this, because placeMap() replaces it only when the text from routeIdentity()
 * changes. The small readers at the top treat a missing member like a null one and skip list
 * entries that are not objects. The functions in the schedule namespace choose the words for
 * statuses, events and durations.
 */
#include "application/app/workdays/schedule_report_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/movement_time.h"
#include "application/app/trips/transport_schedule_card.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_icons.h"
#include "application/components/line_icons.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/records/record_values.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// A missing member and a null one both count as absent, so a time sent as null hides the durations
// that are gated on it.
bool present(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    return value && !value->is_null();
}

Json valueOf(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    return value ? *value : Json(nullptr);
}

QString textOf(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// The object entries of a list member; other entries are skipped.
std::vector<const Json*> objectsOf(const Json& object, std::string_view key) {
    // The pointers lead into the caller's JSON, which must outlive them and stay unchanged while
    // they are used.
    std::vector<const Json*> out;
    const Json& list = readList(object, key);
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (entry.is_object()) out.push_back(&entry);
    }
    return out;
}

QString labelled(const char* label, const QString& value) { return labelledText(korvelan::tr(label), value); }

// A label whose text can be selected and copied, as the whole report can;
// references, plates, places and companies come from outside and may be
// one word of any length.
QLabel* reportText(const QString& text, qreal size = 14, QFont::Weight weight = QFont::Normal,
                   const QColor& colour = theme::kInk) {
    auto* label = new WrapAnywhereLabel(text);
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

SoftCard* reportCard(const QList<QWidget*>& rows, const QString& objectName, QLayout* lead = nullptr) {
    auto* box = new QWidget;
    // Made without a parent because its place is settled below: it becomes the box's own layout,
    // or sits beside lead within a row. A widget can have just one top-level layout.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (QWidget* row : rows) column->addWidget(row);
    if (lead) {
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addLayout(lead);
        line->addLayout(column, 1);
    } else {
        box->setLayout(column);
    }
    auto* card = new SoftCard(box);
    card->setObjectName(objectName);
    return card;
}

QLabel* iconLabel(const QIcon& icon) {
    auto* label = new QLabel;
    label->setPixmap(icon.pixmap(20, 20));
    label->setFixedSize(22, 22);
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

QIcon gpsFixIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 6, 6);
            p.drawEllipse(QPointF(12, 12), 2, 2);
            for (const auto& [a, b] :
                 {std::pair{QPointF(12, 2), QPointF(12, 6)}, std::pair{QPointF(12, 18), QPointF(12, 22)},
                  std::pair{QPointF(2, 12), QPointF(6, 12)}, std::pair{QPointF(18, 12), QPointF(22, 12)}}) {
                p.drawLine(a, b);
            }
        },
        theme::kPrimary);
}

QIcon tapIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(10, 21), QPointF(10, 7));
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
            // this is the upper half circle, and the wider arc drawn last runs from 30 to 150
            // degrees.
            p.drawArc(QRectF(8, 4, 4, 4), 0, 180 * 16);
            p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(12, 10), QPointF(15, 10), QPointF(15, 12)}));
            p.drawPolyline(QPolygonF({QPointF(15, 12), QPointF(18, 12), QPointF(18, 17), QPointF(16, 21)}));
            p.drawArc(QRectF(3, 2, 14, 10), 30 * 16, 120 * 16);
        },
        theme::kInkMuted);
}

QLabel* heading(const char* source) {
    QLabel* label = reportText(korvelan::tr(source), 16, QFont::Bold);
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

// The kind word of a stop in a segment card.
QString segmentKind(const Json& stop) { return korvelan::tr(readText(stop, "kind") == "load" ? "Carga" : "Descarga"); }

// A kind other than load or unload gets the neutral wording, whereas segmentKind() shows anything
// but load as an unloading.
QString operationLabel(const Json& stop) {
    const std::string kind = readText(stop, "kind");
    if (kind == "load") return korvelan::tr("Duración de la carga");
    if (kind == "unload") return korvelan::tr("Duración de la descarga");
    return korvelan::tr("Duración de la operación");
}

// Puts the driver and the plates first, then a title and a text block for each stop. The three
// clock lines appear for each stop, even without a time; a duration is added below them only when
// the time it is gated on exists.
QWidget* segmentCard(const Json& segment) {
    QList<QWidget*> rows;
    QString driver = textOf(segment, "driver_name");
    if (driver.isEmpty()) driver = korvelan::tr("Sin conductor asignado");
    rows << reportText(joinedTitle({textOf(segment, "reference"), driver}), 15, QFont::Bold);
    const auto plateOr = [](const QString& plate) { return plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate; };
    rows << reportText(labelled("Camión", plateOr(textOf(segment, "plate"))) + QLatin1Char('\n') +
                       labelled("Remolque", plateOr(textOf(segment, "trailer_plate"))));
    for (const Json* stop : objectsOf(segment, "stops")) {
        QString name = textOf(*stop, "business_name");
        if (name.isEmpty()) name = textOf(*stop, "place");
        QStringList lines{labelled("Llegada", schedule::scheduleTime(valueOf(*stop, "arrived_at"))),
                          labelled("Entrada", schedule::scheduleTime(valueOf(*stop, "started_at"))),
                          labelled("Salida", schedule::scheduleTime(valueOf(*stop, "finished_at")))};
        // With arrival at 08:00, start at 08:20 and finish at 09:05 the total is 65 minutes, the
        // wait 20 and the operation 45. Before the finish, stopDuration() gives a status word here
        // instead.
        if (present(*stop, "arrived_at")) {
            lines << labelled("Tiempo total en parada", schedule::stopDuration(*stop, segment));
        }
        if (present(*stop, "started_at")) {
            lines << labelled("Espera", between(valueOf(*stop, "arrived_at"), valueOf(*stop, "started_at")));
        }
        if (present(*stop, "finished_at")) {
            lines << labelledText(operationLabel(*stop),
                                  between(valueOf(*stop, "started_at"), valueOf(*stop, "finished_at")));
        }
        QLabel* title = reportText(joinedTitle({segmentKind(*stop), name}), 14, QFont::DemiBold);
        title->setContentsMargins(0, 6, 0, 0);
        rows << title << reportText(lines.join(QLatin1Char('\n')), 13, QFont::Normal, theme::kInkMuted);
    }
    return reportCard(rows, QStringLiteral("schedule-segment"));
}

// The movement card's trip: the first segment, when there is one, with the
// page's trip id and the report's status; without one, those two alone.
QWidget* movementCard(const Json& report, const QString& tripId) {
    const std::vector<const Json*> segments = objectsOf(report, "segments");
    Json trip = segments.empty() ? Json::object() : *segments.front();
    Json stops = Json::array();
    if (!segments.empty()) {
        for (const Json* stop : objectsOf(*segments.front(), "stops")) stops.push_back(*stop);
    }
    // id and status replace whatever the segment holds under those names, so the card speaks for
    // the trip rather than for its first segment.
    trip["id"] = stdText(tripId);
    trip["status"] = valueOf(report, "status");
    // The stops go to the card as their own filtered argument, so the segment's raw list is taken
    // out.
    trip.erase("stops");
    return new EmptyMovementCard({}, std::move(trip), std::move(stops));
}

}  // namespace

namespace schedule {

QString scheduleTime(const Json& value) { return movementTime(value); }

// The order of the tests decides. An empty trailer movement that is neither active nor cancelled
// reads as recorded whatever its status: with status scheduled and active false it gives
// "Registrado en la jornada", with active true "Asignado". A status named below wins over active,
// which settles only what is left.
QString statusLine(const Json& report) {
    const std::string status = readText(report, "status");
    const bool active = records::isTrue(report, "active");
    if (readText(report, "activity_kind") == "empty_trailer_movement" && !active && status != "cancelled") {
        return korvelan::tr("Registrado en la jornada");
    }
    if (status == "paused") return korvelan::tr("En pausa");
    if (status == "cancelled") return korvelan::tr("Cancelado");
    if (status == "scheduled") return korvelan::tr("Asignado");
    return korvelan::tr(active ? "En curso" : "Finalizado");
}

QString eventLabel(const Json& event) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"stop_removed", "Parada eliminada por tráfico"},
        {"traffic_completed", "Viaje completado por tráfico"},
        {"arrival", "Llegada"},
        {"departure", "Salida"},
        {"site_enter", "Entrada recinto"},
        {"dock_enter", "Entrada muelle"},
        {"dock_exit", "Salida muelle"},
        {"site_exit", "Salida recinto"},
        {"load_arrived", "Llegada carga"},
        {"arrived_load", "Llegada carga"},
        {"load_start", "Entrada carga"},
        {"start_load", "Entrada carga"},
        {"load_finish", "Salida carga"},
        {"finish_load", "Salida carga"},
        {"unload_arrived", "Llegada descarga"},
        {"arrived_unload", "Llegada descarga"},
        {"unload_start", "Entrada descarga"},
        {"start_unload", "Entrada descarga"},
        {"unload_finish", "Salida descarga"},
        {"finish_unload", "Salida descarga"},
    };
    const std::string kind = readText(event, "kind");
    // Stays in place for a kind the table lacks. The keys are all different, so the scan finds at
    // most one.
    const char* source = "Registro";
    for (const auto& [key, label] : kLabels) {
        if (kind == key) source = label;
    }
    // The title may be empty: the label then ends in " · " as the service's
    // other clients show it.
    return korvelan::tr(source) + QStringLiteral(" · ") + textOf(event, "title");
}

// Without a finish the segment's status chooses the word: in_progress reads as under way, closed
// or cancelled as not recorded, and anything else as pending. With a finish the span counts from
// arrival, so it includes the wait.
QString stopDuration(const Json& stop, const Json& segment) {
    if (!present(stop, "finished_at")) {
        const std::string status = readText(segment, "status");
        if (status == "in_progress") return korvelan::tr("En curso");
        if (status == "closed" || status == "cancelled") return korvelan::tr("Sin registro");
        return korvelan::tr("Pendiente");
    }
    return between(valueOf(stop, "arrived_at"), valueOf(stop, "finished_at"));
}

// Whole minutes count and leftover seconds are dropped: 5430 s is 90 minutes, shown as 1 h 30 min,
// and 59 s is 0 h 0 min. A value that is not a number gives an empty text, on which rebuild()
// leaves the row out.
QString visitDuration(const Json& seconds) {
    if (!seconds.is_number()) return {};
    double value = seconds.get<double>();
    // Broken values are held to the range the other durations use.
    if (!std::isfinite(value)) value = value > 0 ? 60'000'000.0 : 0.0;
    // The clamp and the test above keep the cast well defined: NaN has become 0 and positive
    // infinity the upper limit. That limit, 60,000,000 s, reads 16666 h 40 min.
    const auto whole = static_cast<std::int64_t>(std::clamp(value, 0.0, 60'000'000.0));
    const std::int64_t minutes = whole / 60;
    return korvelan::tr("{0} h {1} min", {QString::number(minutes / 60), QString::number(minutes % 60)});
}

// A change in the hash or in the pending text gives a new identity, and with it a new map: hash
// ab12 goes from ab12:true to ab12:false when the pending text changes.
QString routeIdentity(const Json& report) {
    const Json& route = readMap(report, "route");
    return qText(readText(report, "report_hash")) + QLatin1Char(':') + qText(readText(route, "pending"));
}

}  // namespace schedule

ScheduleReportBody::ScheduleReportBody(ScheduleBodyEnvironment environment, QWidget* parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("schedule-report-body"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(10);
}

// Compares the JSON by value, so a poll that brings the same report keeps every widget, with any
// text the user has selected. The trip id counts too because movementCard() writes it into its
// card.
void ScheduleReportBody::setReport(const Json& report, const QString& tripId) {
    if (report == _report && tripId == _tripId) return;
    _report = report;
    _tripId = tripId;
    rebuild();
}

// Searches the whole tree below this widget, so labels inside cards are found too. Icon labels
// hold a pixmap and no text and are left out.
QStringList ScheduleReportBody::texts() const {
    QStringList out;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) out << label->text();
    }
    return out;
}

// Leaves _map in one of three states: null when the route has no points, the same widget when the
// identity is unchanged, or a new one. It does not touch the column; rebuild() adds the map
// afterwards.
void ScheduleReportBody::placeMap() {
    const Json& route = readMap(_report, "route");
    const Json& points = readList(route, "points");
    if (!points.is_array() || points.empty()) {
        if (_map) delete _map.data();
        _mapIdentity.clear();
        return;
    }
    const QString identity = schedule::routeIdentity(_report);
    // Keeps the map through a rebuild for new wording, for example.
    if (_map && identity == _mapIdentity) return;
    if (_map) delete _map.data();

    fleet::RecordedRouteMapOptions options;
    options.isStatic = true;
    options.recordedPoints = points;
    options.blackStops = readList(route, "black_stops").is_array() ? readList(route, "black_stops") : Json::array();
    options.roadPoints = readList(route, "road_points").is_array() ? readList(route, "road_points") : Json::array();
    const Json& vehicle = readMap(_report, "map_vehicle");
    options.driverName = textOf(vehicle, "driver_name");
    options.plate = textOf(vehicle, "plate");
    options.trailerPlate = textOf(vehicle, "trailer_plate");
    const Json& location = readMap(_report, "trailer_location");
    const Json& last = readMap(location, "last_position");
    const Json* lat = jsonMember(last, "lat");
    const Json* lng = jsonMember(last, "lng");
    // The test is on type, not value, so a coordinate of 0 counts. With either one missing the
    // parking position is not set here.
    if (lat && lng && lat->is_number() && lng->is_number()) {
        options.parkingPosition = LatLng{lat->get<double>(), lng->get<double>()};
    }
    options.parkingName = textOf(location, "parking_name");
    options.baseMap.pageIsCurrent = _environment.pageIsCurrent;
    if (_environment.lifecycle) options.baseMap.lifecycle = _environment.lifecycle;
    if (_environment.timers) options.baseMap.timers = _environment.timers;
    // The callbacks hold a guarded pointer because they may be called after this widget is gone;
    // the check then makes them do nothing.
    QPointer<ScheduleReportBody> self(this);
    // The map's notices only draw the page again.
    options.onReady = [self] {
        if (self) self->update();
    };
    options.onError = [self](const QString&) {
        if (self) self->update();
    };
    _map = new fleet::RecordedRouteMap(std::move(options), _environment.baseMap, this);
    _map->setObjectName(QStringLiteral("schedule-route-map"));
    _map->setFixedHeight(kMapHeight);
    _mapIdentity = identity;
    ++_mapsMade;
}

// May run with no report set, since the page calls it for new wording regardless. Rows are deleted
// at once, not by deleteLater(), so it must not be called from a signal handler of one of its own
// rows.
void ScheduleReportBody::rebuild() {
    // Painting stays off until the last line so that the emptied column is not shown; a return in
    // between would leave it off.
    setUpdatesEnabled(false);
    // Everything but the route map is built anew.
    while (QLayoutItem* item = _column->takeAt(0)) {
        // takeAt() hands over the layout item, which has to be deleted, but not the widget. The
        // map stays a child of this widget and is added again below.
        if (QWidget* widget = item->widget(); widget && widget != _map) delete widget;
        delete item;
    }
    const Json& report = _report;
    const auto add = [this](QWidget* widget, const QString& name = {}) {
        if (!name.isEmpty()) widget->setObjectName(name);
        _column->addWidget(widget);
    };

    add(reportText(textOf(report, "reference"), 22, QFont::Bold), QStringLiteral("schedule-title"));
    add(reportText(schedule::statusLine(report), 14, QFont::DemiBold, theme::kPrimary),
        QStringLiteral("schedule-status"));

    const Json* location = jsonMember(report, "trailer_location");
    if (location && location->is_object()) {
        add(reportCard(
            {reportText(korvelan::tr("Última posición del remolque"), 14, QFont::Bold),
             reportText(joinedTitle({textOf(*location, "plate"), textOf(*location, "parking_name")})),
             reportText(textOf(*location, "parking_address"), 13, QFont::Normal, theme::kInkMuted),
             reportText(schedule::scheduleTime(valueOf(*location, "stored_at")), 13, QFont::Normal, theme::kInkMuted)},
            QStringLiteral("schedule-trailer-location")));
    }

    // Kept in a flag because it also rules out the deposit cards below, whichever card is chosen
    // here. An empty trailer movement comes ahead of a transport.
    const Json* transport = jsonMember(report, "transport");
    const bool isTransport = transport && transport->is_object();
    if (readText(report, "activity_kind") == "empty_trailer_movement") {
        add(movementCard(report, _tripId));
    } else if (isTransport) {
        add(new TransportScheduleCard(*transport, records::isTrue(report, "active"),
                                      [](const Json& value) { return schedule::scheduleTime(value); }));
    } else {
        for (const Json* segment : objectsOf(report, "segments")) add(segmentCard(*segment));
    }

    if (!isTransport) {
        for (const Json* deposit : objectsOf(report, "deposits")) {
            auto* lead = new QVBoxLayout;
            lead->addWidget(iconLabel(parkingIcon()));
            lead->addStretch(1);
            add(reportCard({reportText(joinedTitle({textOf(*deposit, "plate"), textOf(*deposit, "parking_name")}), 14,
                                       QFont::DemiBold),
                            reportText(labelled("Entrada", schedule::scheduleTime(valueOf(*deposit, "stored_at"))) +
                                       QLatin1Char('\n') +
                                       labelled("Salida", schedule::scheduleTime(valueOf(*deposit, "collected_at"))))},
                           QStringLiteral("schedule-deposit"), lead));
        }
    }

    for (const Json* visit : objectsOf(report, "site_visits")) {
        const QString company = textOf(*visit, "company_name");
        QList<QWidget*> rows{reportText(joinedTitle({korvelan::tr("Entrada recinto"), company}), 14, QFont::Bold),
                             reportText(schedule::scheduleTime(valueOf(*visit, "entered_at"))),
                             reportText(joinedTitle({korvelan::tr("Salida recinto"), company}), 14, QFont::Bold),
                             reportText(schedule::scheduleTime(valueOf(*visit, "exited_at")))};
        const QString duration = schedule::visitDuration(valueOf(*visit, "duration_seconds"));
        if (!duration.isEmpty()) rows << reportText(labelled("Tiempo en recinto", duration));
        add(reportCard(rows, QStringLiteral("schedule-site-visit")));
    }

    add(heading("Llegadas y salidas automáticas"));
    const QIcon gps = gpsFixIcon();
    const QIcon tap = tapIcon();
    for (const Json* event : objectsOf(report, "events")) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("schedule-event"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        // gps_zone alone gets the crosshair; any other source, or none, gets the finger.
        line->addWidget(iconLabel(readText(*event, "source") == "gps_zone" ? gps : tap), 0, Qt::AlignTop);
        line->addWidget(reportText(schedule::eventLabel(*event) + QLatin1Char('\n') +
                                   schedule::scheduleTime(valueOf(*event, "at"))),
                        1);
        add(row);
    }

    add(heading("Ruta realizada"));
    // Runs before _map is tested, because it may delete, keep or replace it. Even a kept map left
    // the column when that was emptied, so it has to be added again.
    placeMap();
    if (_map) {
        _column->addWidget(_map);
        _map->show();
    } else {
        add(reportText(korvelan::tr("No hay puntos GPS registrados."), 14, QFont::Normal, theme::kInkMuted),
            QStringLiteral("schedule-no-route"));
    }
    // Not tied to the map: the note also appears while there are no points yet.
    if (records::isTrue(readMap(report, "route"), "pending")) {
        add(reportText(korvelan::tr("Preparando la ruta por carretera…"), 13, QFont::Normal, theme::kInkMuted),
            QStringLiteral("schedule-route-pending"));
    }
    add(reportText(korvelan::tr("Informe de registros disponibles. La precisión del GPS depende del dispositivo y de "
                                "la señal."),
                   12, QFont::Normal, theme::kBlueGrey),
        QStringLiteral("schedule-note"));
    setUpdatesEnabled(true);
}

}  // namespace korvelan
