/*
 * Lays out a transport as a title, a few header lines and a vertical rail of stages. rebuild()
 * reads the stored JSON and creates the content afresh, asking stageRow() for each stage; that
 * takes the icon and title from lookOf() and the text from stageLines(). The stage's kind steers
 * all of these. Nothing derived from the JSON is kept in the card, so rebuild() can be run again
 * at any time, which is how it is registered for language changes.
 */
#include "application/app/trips/transport_schedule_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "application/app/trips/movement_time.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"

namespace korvelan {

namespace {

namespace stage = records::schedule_stage;
using Moment = stage::Moment;

QString text(const std::string& value) { return QString::fromStdString(value); }

struct StageLook {
    const char* label;
    QIcon (*icon)(const QColor&);
};

// The labels are the Spanish source texts, and stageRow() translates them when it draws the title.
// An unlisted kind gets the unloading look.
StageLook lookOf(const std::string& kind) {
    if (kind == "origin") return {"Origen de carga", locationPinIcon};
    if (kind == "load") return {"Carga", locationPinIcon};
    if (kind == "storage") return {"Almacenada", parkingIcon};
    if (kind == "pickup") return {"Recogida de remolque", chainLinkIcon};
    if (kind == "destination") return {"Destino de descarga", locationPinIcon};
    return {"Descarga", locationPinIcon};
}

// The short line that joins a stage's icon to the next one's.
class StageConnector : public QWidget {
public:
    // As wide as the stage icon, so both share a centre line; the height is left to the layout.
    StageConnector() { setFixedWidth(22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // From 10 to 12 the bar is centred on 11, half the width of 22. It stops 2 short of each
        // end: at a height of 40 it runs from 2 to 38.
        painter.fillRect(QRectF(10, 2, 2, height() - 4), theme::kStopConnectorPending);
    }
};

}  // namespace

TransportScheduleCard::TransportScheduleCard(Json transport, bool active, TimeText timeText, QWidget* parent)
    : SoftCard(nullptr, parent), _transport(std::move(transport)), _active(active), _timeText(std::move(timeText)) {
    setObjectName(QStringLiteral("transport-schedule-card"));
    // Must be settled before rebuild() is registered, because stageLines() calls it for every time
    // it shows.
    if (!_timeText) _timeText = movementTime;
    UiStrings::localized(this, [this] { rebuild(); });
}

// The qualified name reaches the free function; a plain between() here would find this member and
// call itself without end.
QString TransportScheduleCard::between(const Json& start, const Json& end) { return korvelan::between(start, end); }

// The order of the tests matters: storage and pickup stages return before the declared-only test,
// so they keep their time lines even when they are declared only. What is left after it is an
// ordinary stop with arrival, start and finish.
QStringList TransportScheduleCard::stageLines(const Json& s) const {
    QStringList lines;
    const auto time = [&](Moment which) { return _timeText(stage::moment(s, which)); };
    const auto optionalLine = [&](const char* label, const std::optional<std::string>& value) {
        if (value) lines << labelledText(korvelan::tr(label), text(*value));
    };
    const std::string kind = stage::stageKind(s);

    if (kind == "storage") {
        lines << labelledText(korvelan::tr("Entrada"), time(Moment::Stored));
        lines << labelledText(korvelan::tr("Salida"), time(Moment::Collected));
        // Without a collection there is no end to measure to, so the duration is left out while
        // the exit line above still appears.
        if (stage::hasMoment(s, Moment::Collected)) {
            lines << labelledText(korvelan::tr("Duración"),
                                  between(stage::moment(s, Moment::Stored), stage::moment(s, Moment::Collected)));
        }
        if (const auto dock = stage::dock(s)) lines << korvelan::tr("Muelle {0}", {text(*dock)});
        return lines;
    }
    if (kind == "pickup") {
        optionalLine("Conductor", stage::driverName(s));
        optionalLine("Camión", stage::plate(s));
        lines << labelledText(korvelan::tr("Salida"), time(Moment::Collected));
        return lines;
    }
    if (stage::declaredOnly(s)) {
        lines << korvelan::tr("Origen declarado · sin horarios de carga registrados.");
        return lines;
    }
    optionalLine("Conductor", stage::driverName(s));
    optionalLine("Camión", stage::plate(s));
    lines << labelledText(korvelan::tr("Llegada"), time(Moment::Arrived));
    lines << labelledText(korvelan::tr("Entrada"), time(Moment::Started));
    lines << labelledText(korvelan::tr("Salida"), time(Moment::Finished));
    const Json arrived = stage::moment(s, Moment::Arrived);
    const Json started = stage::moment(s, Moment::Started);
    const Json finished = stage::moment(s, Moment::Finished);
    // The total runs from arrival to finish, the wait from arrival to start and the operation from
    // start to finish. With arrival at 10:00, start at 10:40 and finish at 11:30 they cover 90, 40
    // and 50 minutes. An unfinished stop has no total: an active card says it is under way, any
    // other that nothing was recorded.
    if (stage::hasMoment(s, Moment::Arrived)) {
        QString total;
        if (!stage::hasMoment(s, Moment::Finished))
            total = _active ? korvelan::tr("En curso") : korvelan::tr("Sin registro");
        else total = between(arrived, finished);
        lines << labelledText(korvelan::tr("Tiempo total en parada"), total);
    }
    if (stage::hasMoment(s, Moment::Started)) lines << labelledText(korvelan::tr("Espera"), between(arrived, started));
    if (stage::hasMoment(s, Moment::Started) && stage::hasMoment(s, Moment::Finished)) {
        const char* label = "Duración de la operación";
        // The stage kind decides first. If it names neither a loading nor an unloading, the
        // record's own kind is asked, and the neutral label stays when that does not tell either.
        if (kind == "origin" || kind == "load") label = "Duración de la carga";
        else if (kind == "destination" || kind == "unload") label = "Duración de la descarga";
        else if (stage::kind(s) == "load") label = "Duración de la carga";
        else if (stage::kind(s) == "unload") label = "Duración de la descarga";
        lines << labelledText(korvelan::tr(label), between(started, finished));
    }
    return lines;
}

QWidget* TransportScheduleCard::stageRow(const Json& s, bool first, bool last) const {
    const StageLook look = lookOf(stage::stageKind(s));
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("schedule-stage"));
    auto* layout = new QHBoxLayout(row);
    // Only the first row has a gap above. The gap between stages is instead the body's bottom
    // margin, inside the row, so that the connector stretches through it.
    layout->setContentsMargins(0, first ? 10 : 0, 0, 0);
    layout->setSpacing(10);

    auto* rail = new QVBoxLayout;
    rail->setContentsMargins(0, 0, 0, 0);
    rail->setSpacing(0);
    auto* icon = new QLabel;
    icon->setFixedSize(22, 22);
    icon->setPixmap(look.icon(theme::kPrimary).pixmap(22, 22));
    rail->addWidget(icon);
    // The connector takes the height the icon leaves over. The last stage has nothing to join, and
    // the stretch keeps its icon at the top.
    if (!last) rail->addWidget(new StageConnector, 1);
    else rail->addStretch(1);
    layout->addLayout(rail);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, last ? 0 : 10);
    body->setSpacing(3);
    const QString placeName = text(stage::placeName(s));
    body->addWidget(cardText(joinedTitle({korvelan::tr(look.label), placeName}), 14, QFont::Bold, theme::kInk,
                             QStringLiteral("stage-title")));
    // The place gets its own line only when it differs from the name already in the title.
    if (const auto place = stage::place(s); place && text(*place) != placeName) {
        body->addWidget(cardText(text(*place), 13, QFont::Normal, theme::kBlueGrey, QStringLiteral("stage-place")));
    }
    // Mirrors the order of tests in stageLines(): the paler colour is for the declared-origin
    // notice, which storage and pickup stages never show. A change to one needs the same change in
    // the other.
    const bool declared = stage::declaredOnly(s) && stage::stageKind(s) != "storage" && stage::stageKind(s) != "pickup";
    for (const QString& line : stageLines(s)) {
        body->addWidget(cardText(line, 13, QFont::Normal, declared ? theme::kBlueGrey : theme::kInkMuted,
                                 QStringLiteral("stage-line")));
    }
    layout->addLayout(body, 1);
    return row;
}

void TransportScheduleCard::rebuild() {
    namespace transport = records::transport_schedule;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(cardText(korvelan::tr("Viaje {0}", {text(transport::reference(_transport))}), 16, QFont::Bold,
                               theme::kInk, QStringLiteral("schedule-title")));
    const std::pair<const char*, std::optional<std::string>> header[] = {
        {"Conductor", transport::driverName(_transport)},
        {"Camión", transport::plate(_transport)},
        {"Remolque", transport::trailerPlate(_transport)},
    };
    // Details missing from the transport leave no empty line.
    for (const auto& [label, value] : header) {
        if (value) {
            column->addWidget(cardText(labelledText(korvelan::tr(label), text(*value)), 13, QFont::Normal,
                                       theme::kInkMuted, QStringLiteral("schedule-header-line")));
        }
    }
    const std::vector<const Json*> stages = transport::stages(_transport);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // A single stage is both first and last, so it gets the gap above and no connector.
        column->addWidget(stageRow(*stages[i], i == 0, i + 1 == stages.size()));
    }
    setChild(content);
}

}  // namespace korvelan
