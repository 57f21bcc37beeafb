/*
 * Builds the cards of a driver's day and works out what they show: the order of the entries, the
 * current step of a trip and its running time. boardEntries lays out the list, boardCard picks the
 * kind of card for a trip, and DayBoardCard then builds either its full or its short form from the
 * CardInputs it keeps. After that a card is changed in two ways only: updateClock renews the
 * running time, and setFlags the busy, order and refusal state. Anything else that differs, as
 * CardInputs::sameAs tells, is not brought into a standing card here. Buttons hold their own
 * copies of the callbacks and the trip, so the CardActions passed in need not live on.
 */
#include "application/app/workdays/driver_journey_cards.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "application/app/trailers/deposit_records.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/extra_work_labels.h"
#include "application/app/trips/stop_labels.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_icons.h"
#include "application/app/trips/trip_order_button.h"
#include "application/app/trips/trip_time.h"
#include "application/app/workdays/day_board_stop_list.h"
#include "application/components/activity_badge.h"
#include "application/components/day_board_colours.h"
#include "application/components/gradient_button.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/line_icons.h"
#include "application/components/same_ui_data.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"

namespace korvelan::dayboard {

namespace {

namespace trip = records::trip;
namespace stop = records::stop;

// Lives as long as the program, so that stopsOf can hand out a reference for a trip without stops.
const Json kNoStops = Json::array();

QString text(const std::string& value) { return QString::fromStdString(value); }

QString tripId(const Json& t) { return text(trip::id(t)); }

// A key that is present but null counts as missing.
bool has(const Json& object, const char* key) {
    const Json* value = jsonMember(object, key);
    return value && !value->is_null();
}

// Entries that are not objects are skipped, so a position in the result need not be the position
// in the list. The pointers go into `list`, which must outlive them.
std::vector<const Json*> objects(const Json& list) {
    std::vector<const Json*> out;
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (entry.is_object()) out.push_back(&entry);
    }
    return out;
}

// Stands in for the first and last stop of a trip without stops, so that buildFull can read them
// like any other.
const Json kEmptyObject = Json::object();

// The cards' icons, drawn once: a board redraws dozens of cards at a time.
const QPixmap& chevronPixmap() {
    // Made at first use, since a pixmap needs the application object; the icons below are made in
    // the same way.
    static const QPixmap pixmap = openChevronIcon().pixmap(16, 16);
    return pixmap;
}
const QIcon& decaIcon() {
    static const QIcon icon = fileMoveIcon(theme::kPrimary);
    return icon;
}
const QIcon& scheduleIcon() {
    static const QIcon icon = clockIcon();
    return icon;
}
const QIcon& progressIcon() {
    static const QIcon icon = locationPinIcon(theme::kSurface);
    return icon;
}

// A stop without an id gets a key from its trip: trip "t7" with "-load" gives "t7-load". The
// fallback has to differ between the stops of one trip.
QString stopKey(const Json& s, const Json& t, const QString& fallback) {
    const QString id = text(stop::id(s));
    return id.isEmpty() ? tripId(t) + fallback : id;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("day-board-divider"));
    return line;
}

QString stopName(const Json& s, const QString& fallback) {
    const QString business = text(stop::businessName(s));
    return business.isEmpty() ? fallback : business;
}

}  // namespace

// A status not listed is shown as it came.
QString statusLabel(const QString& status) {
    if (status == QLatin1String("paused")) return korvelan::tr("En pausa");
    if (status == QLatin1String("scheduled")) return korvelan::tr("Asignado");
    if (status == QLatin1String("in_progress")) return korvelan::tr("En curso");
    if (status == QLatin1String("open")) return korvelan::tr("Viaje abierto");
    if (status == QLatin1String("closed")) return korvelan::tr("Cerrado");
    if (status == QLatin1String("cancelled")) return korvelan::tr("Cancelado");
    if (status == QLatin1String("transferred")) return korvelan::tr("Transporte continuado");
    return status;
}

// Paused and open trips share one colour; a status not named here, "transferred" among them, gets
// the common last one.
QColor statusColour(const QString& status) {
    if (status == QLatin1String("paused") || status == QLatin1String("open")) return theme::dayboard::paused();
    if (status == QLatin1String("scheduled")) return theme::dayboard::scheduled();
    if (status == QLatin1String("in_progress")) return theme::dayboard::inProgress();
    if (status == QLatin1String("closed")) return theme::dayboard::closed();
    if (status == QLatin1String("cancelled")) return theme::dayboard::cancelled();
    return theme::dayboard::otherStatus();
}

// Takes what jsonMember gives, null included. A missing value, one that is not text and one that
// cannot be parsed all show as "--:--", which keeps the time column filled.
QString timeOf(const Json* value) {
    if (!value || !value->is_string()) return QStringLiteral("--:--");
    const std::optional<ServiceTime> time = parseServiceTime(text(value->get<std::string>()));
    if (!time) return QStringLiteral("--:--");
    return localDateTime(*time).toString(QStringLiteral("HH:mm"));
}

// The minutes are padded to two digits: 125 gives "2 h 05 min". Meant for zero or more;
// runningLine sees to that before it calls.
QString durationText(std::int64_t minutes) {
    return korvelan::tr("{0} h {1} min", {QString::number(minutes / 60),
                                          QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0'))});
}

// The first stop not yet finished decides, and the stops after it are not looked at. Nothing is
// returned once all are finished or when there are none. The step points into `stops`, which must
// outlive it.
std::optional<StopStep> currentStep(const Json& stops) {
    for (const Json* s : objects(stops)) {
        // Finished is tested before the other marks, so a stop finished without a recorded arrival
        // is still passed over.
        if (stop::recorded(*s, stop::Progress::Finished)) continue;
        StopStep step;
        step.stop = s;
        step.load = stop::kind(*s) == "load";
        if (!stop::recorded(*s, stop::Progress::Arrived)) {
            // `since` stays empty here: before the arrival there is nothing to time, and
            // runningLine then gives no line.
            step.action = QStringLiteral("arrived");
        } else if (!stop::recorded(*s, stop::Progress::Started)) {
            step.action = QStringLiteral("start");
            // The wait is timed from the arrival until work starts; after that the work is timed
            // from its start.
            step.since = stop::progressAt(*s, stop::Progress::Arrived);
        } else {
            step.action = QStringLiteral("finish");
            step.since = stop::progressAt(*s, stop::Progress::Started);
        }
        return step;
    }
    return std::nullopt;
}

// A trip without a status is read as scheduled and so can offer progress. A trip in deposit, or a
// stop whose delivery refusal is active, offers none even when the status would allow it.
bool offersProgress(const Json& t, const StopStep& step) {
    static const QSet<QString> kNoProgress = {QStringLiteral("closed"), QStringLiteral("cancelled"),
                                              QStringLiteral("open"), QStringLiteral("paused"),
                                              QStringLiteral("transferred")};
    if (!step.stop || kNoProgress.contains(text(trip::status(t, "scheduled")))) return false;
    if (tripInDeposit(&t)) return false;
    const Json& refusal = readMap(*step.stop, "delivery_refusal");
    return !readBool(refusal, "active");
}

std::optional<QString> runningLine(const Json& t, const std::optional<StopStep>& step, WallTime now) {
    if (!step || !step->since || text(trip::status(t, "scheduled")) == QLatin1String("paused")) return std::nullopt;
    // Whole minutes, cut off and not rounded: 119 seconds count as 1 minute.
    const auto elapsed = std::chrono::duration_cast<std::chrono::minutes>(
        std::chrono::time_point_cast<std::chrono::microseconds>(now) - *step->since);
    // A recorded time ahead of this clock would give a negative span; it is shown as 0.
    const std::int64_t minutes = std::max<std::int64_t>(0, elapsed.count());
    // The last argument is true while the stop waits for its start, false once work has begun.
    return stopTimingLabel(durationText(minutes), step->load, step->action == QLatin1String("start"));
}

// Position matters: the same trips in another order count as different.
bool sameTrips(const std::vector<Json>& a, const std::vector<Json>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameUiData(a[i], b[i])) return false;
    }
    return true;
}

bool sameStops(const StopsByTrip& a, const StopsByTrip& b) {
    if (a.size() != b.size()) return false;
    // Both maps are walked in step, which works because equal sizes were checked first; a key that
    // differs at any place ends it.
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        if (left->first != right->first || !sameUiData(left->second, right->second)) return false;
    }
    return true;
}

// The result refers into `stops` or to the shared empty list, so it must not be kept beyond the
// life of `stops`.
const Json& stopsOf(const StopsByTrip& stops, const Json& t) {
    const auto found = stops.find(trip::id(t));
    return found == stops.end() ? kNoStops : found->second;
}

bool isFreight(const Json& t, const StopsByTrip& stops) { return !isEmptyTrailerMovement(t, stopsOf(stops, t)); }

// The trips that take part in the order the user can change: finished trips and empty trailer
// movements are left out. The order of `trips` is kept.
std::vector<const Json*> numberedTrips(const std::vector<Json>& trips, const StopsByTrip& stops) {
    std::vector<const Json*> out;
    for (const Json& t : trips) {
        if (!isFinishedBoardTrip(t) && isFreight(t, stops)) out.push_back(&t);
    }
    return out;
}

std::vector<const Json*> activeTrips(const std::vector<Json>& trips) {
    std::vector<const Json*> out;
    for (const Json& t : trips) {
        if (!isFinishedBoardTrip(t)) out.push_back(&t);
    }
    return out;
}

// There is nothing to move with fewer than two trips. Empty or repeated ids are refused because
// movedOrder finds a trip by its id and could not tell two apart.
bool canReorder(const std::vector<const Json*>& numbered) {
    if (numbered.size() < 2) return false;
    QSet<QString> seen;
    for (const Json* t : numbered) {
        const QString id = tripId(*t);
        if (id.isEmpty() || seen.contains(id)) return false;
        seen.insert(id);
    }
    return true;
}

// Moves one numbered trip to `position`, counted from 1, and gives the new order of the unfinished
// trips. With A, movement M, B and C, moving C to 1 turns the numbered ones into C, A, B and the
// result into C, M, A, B. An unknown id or a position outside 1 to the number of numbered trips
// gives nothing. Finished trips are not in the result.
std::optional<std::vector<Json>> movedOrder(const std::vector<Json>& trips, const StopsByTrip& stops,
                                            const QString& tripIdText, int position) {
    std::vector<const Json*> numbered = numberedTrips(trips, stops);
    const auto found =
        std::find_if(numbered.begin(), numbered.end(), [&](const Json* t) { return tripId(*t) == tripIdText; });
    if (found == numbered.end() || position < 1 || position > static_cast<int>(numbered.size())) return std::nullopt;
    // Kept before the erase, which makes `found` invalid.
    const Json* moving = *found;
    numbered.erase(found);
    // The list is one shorter by now, so the highest allowed position inserts at its end.
    numbered.insert(numbered.begin() + (position - 1), moving);
    QSet<QString> numberedIds;
    for (const Json* t : numbered) numberedIds.insert(tripId(*t));
    std::vector<Json> next;
    std::size_t take = 0;
    // Each place held by a numbered trip takes the next one from the new order, while movements
    // stay where they are. As many places as numbered trips are met, so `take` does not run past
    // the end.
    for (const Json* t : activeTrips(trips)) {
        if (!numberedIds.contains(tripId(*t))) next.push_back(*t);
        else next.push_back(*numbered[take++]);
    }
    return next;
}

// Lists the entries in the order shown: numbered trips, empty movements, the upcoming ones under
// their heading, then the finished. The entries point into `trips` and `upcoming`, so both must
// outlive the result and not be resized. The key's prefix keeps entries of different groups apart
// even for the same trip id.
std::vector<BoardEntry> boardEntries(const std::vector<Json>& trips, const std::vector<Json>& upcoming,
                                     const StopsByTrip& stops) {
    std::vector<BoardEntry> out;
    // The extra place is for the heading of the upcoming trips.
    out.reserve(trips.size() + upcoming.size() + 1);
    std::vector<const Json*> all;
    all.reserve(trips.size());
    for (const Json& t : trips) all.push_back(&t);
    // Numbers are worked out over the whole list, finished trips included, so the index passed
    // must be the place in `trips` and not one within a group.
    const auto numberOf = [&](std::size_t index) { return freightOrder(all, index, stops); };
    for (std::size_t i = 0; i < trips.size(); ++i) {
        const Json& t = trips[i];
        if (isFinishedBoardTrip(t) || !isFreight(t, stops)) continue;
        out.push_back(
            {BoardEntry::Kind::Numbered, &t, numberOf(i), false, QStringLiteral("ordered-trip-") + tripId(t)});
    }
    for (const Json& t : trips) {
        if (isFinishedBoardTrip(t) || isFreight(t, stops)) continue;
        out.push_back({BoardEntry::Kind::Movement, &t, 0, false, QStringLiteral("movement-") + tripId(t)});
    }
    if (!upcoming.empty()) {
        // The heading has no trip: its pointer is null, so the kind has to be tested before the
        // trip is read.
        out.push_back({BoardEntry::Kind::UpcomingHeading, nullptr, 0, false, QStringLiteral("upcoming-heading")});
        for (std::size_t i = 0; i < upcoming.size(); ++i) {
            // Upcoming trips are counted on their own from 1 and do not carry on the numbers of
            // the day.
            out.push_back({BoardEntry::Kind::Upcoming, &upcoming[i], static_cast<int>(i) + 1, false,
                           QStringLiteral("upcoming-trip-") + tripId(upcoming[i])});
        }
    }
    for (std::size_t i = 0; i < trips.size(); ++i) {
        const Json& t = trips[i];
        if (!isFinishedBoardTrip(t)) continue;
        const std::string status = trip::status(t);
        // Decides between the short and the full card. Cancelled and transferred trips and
        // finished movements get the short one; a closed freight trip keeps the full one.
        const bool completed = status == "cancelled" || status == "transferred" || !isFreight(t, stops);
        out.push_back(
            {BoardEntry::Kind::Finished, &t, numberOf(i), completed, QStringLiteral("finished-trip-") + tripId(t)});
    }
    return out;
}

// The busy, order and refusal flags are left out on purpose of the comparison: setFlags can change
// them on a standing card, so a difference there needs no new one.
bool CardInputs::sameAs(const CardInputs& other) const {
    return number == other.number && completed == other.completed && incidents == other.incidents &&
           orderPosition == other.orderPosition && orderCount == other.orderCount && sameUiData(trip, other.trip) &&
           sameUiData(stops, other.stops);
}

// Touches only what differs, so a repeated call with the same values costs nothing. The widgets
// are tested because a card may have been built without them; the inputs are brought up to date
// either way.
void DayBoardCard::setFlags(bool progressBusy, bool orderEnabled, const QString& refusal) {
    if (progressBusy != _inputs.progressBusy) {
        _inputs.progressBusy = progressBusy;
        // `_step` is needed to put back the label of the action once the busy text goes.
        if (_progress && _step) {
            _progress->setLabel(escapeMnemonics(progressBusy ? korvelan::tr("Registrando…")
                                                             : stopStageLabel(_step->action, _step->load)));
        }
    }
    if (orderEnabled != _inputs.orderEnabled) {
        _inputs.orderEnabled = orderEnabled;
        if (_order) _order->setAllowed(orderEnabled);
    }
    if (refusal != _inputs.refusal) {
        _inputs.refusal = refusal;
        if (_refusal) {
            _refusal->setText(refusal);
            _refusal->setVisible(!refusal.isEmpty());
        }
    }
}

void setCardFlags(QWidget* block, bool progressBusy, bool orderEnabled, const QString& refusal) {
    // The block may be the card itself or a widget that holds one. A null block, or one with no
    // such card inside, is left alone.
    auto* card = qobject_cast<DayBoardCard*>(block);
    if (!card && block) card = block->findChild<DayBoardCard*>();
    if (card) card->setFlags(progressBusy, orderEnabled, refusal);
}

DayBoardCard::DayBoardCard(CardInputs inputs, const CardActions& actions, WallTime now, QWidget* parent)
    : SoftCard(nullptr, parent), _inputs(std::move(inputs)), _open(actions.openTrip) {
    // `inputs` has been moved from by now, so only `_inputs` may be read from here on.
    setObjectName(_inputs.completed ? QStringLiteral("completed-card") : QStringLiteral("journey-card"));
    if (_inputs.completed) buildCompleted();
    else buildFull(actions);
    // Comes after the build, because it fills or hides the label that buildFull has just made.
    updateClock(now);
}

void DayBoardCard::mouseReleaseEvent(QMouseEvent* event) {
    // The short card of a finished trip opens it from anywhere on it.
    if (_inputs.completed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        _open) {
        _open(_inputs.trip);
        return;
    }
    SoftCard::mouseReleaseEvent(event);
}

void DayBoardCard::updateClock(WallTime now) {
    if (!_running) return;
    const std::optional<QString> line = runningLine(_inputs.trip, _step, now);
    _running->setVisible(line.has_value());
    // The text is set only when it has changed; the line shows whole minutes, so most frequent
    // calls would otherwise set the same text again.
    if (line && _running->text() != *line) _running->setText(*line);
}

// Builds the card from top to bottom: heading, extra work, stops, documents, then the actions. `t`
// and `stopList` are references into `_inputs`, while the handlers capture `t` by value and so
// keep their own copy of the trip.
void DayBoardCard::buildFull(const CardActions& actions) {
    const Json& t = _inputs.trip;
    const Json& stopList = _inputs.stops;
    const std::vector<const Json*> stops = objects(stopList);
    const QString status = text(trip::status(t, "scheduled"));
    const QString id = tripId(t);
    // An unset callback is let through and simply does nothing on a click; the other handlers
    // follow the same pattern.
    const auto open = [open = actions.openTrip, t] {
        if (open) open(t);
    };

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Heading: the number opens the trip; the order, incidents and status.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    // A button's text takes "&" as the mark of a shortcut, so shown texts are escaped first.
    auto* title = new QPushButton(escapeMnemonics(korvelan::tr("Viaje {0}", {QString::number(_inputs.number)})));
    title->setObjectName(QStringLiteral("trip-heading"));
    title->setFlat(true);
    title->setCursor(Qt::PointingHandCursor);
    title->setFont(theme::font(20, QFont::Bold));
    title->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
    title->setAccessibleName(korvelan::tr("Ver detalles del viaje {0}", {QString::number(_inputs.number)}));
    connect(title, &QPushButton::clicked, this, open);
    heading->addWidget(title);
    // Without a second trip there is nothing to change places with, and a position below 1 means
    // this trip has none in the order.
    if (_inputs.orderCount >= 2 && _inputs.orderPosition >= 1) {
        // The trip's id is bound as the first argument of `move`; the button supplies the rest.
        auto* order = new TripOrderButton(_inputs.orderPosition, _inputs.orderCount, _inputs.orderEnabled,
                                          std::bind_front(actions.move, id));
        order->setObjectName(QStringLiteral("trip-order-button"));
        _order = order;
        heading->addWidget(order);
    }
    heading->addStretch(1);
    if (status == QLatin1String("in_progress")) {
        auto* icon = new QToolButton;
        icon->setObjectName(QStringLiteral("trip-incidents"));
        icon->setAutoRaise(true);
        // The triangle breathes while the trip has unseen incidents.
        auto* pulse = new IncidentPulseIcon(_inputs.incidents > 0, 26, icon);
        // The icon lies on top of the tool button and would catch its clicks.
        pulse->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* inside = new QHBoxLayout(icon);
        inside->setContentsMargins(4, 4, 4, 4);
        inside->addWidget(pulse, 0, Qt::AlignCenter);
        icon->setFixedSize(34, 34);
        icon->setToolTip(korvelan::tr("Incidencias del viaje"));
        icon->setAccessibleName(korvelan::tr("Incidencias del viaje"));
        auto incidents = actions.tripIncidents;
        connect(icon, &QToolButton::clicked, this, [incidents, t] {
            if (incidents) incidents(t);
        });
        heading->addWidget(new ActivityBadge(_inputs.incidents, icon, QStringLiteral("incidencias sin ver")));
    }
    QLabel* chip = cardText(statusLabel(status), 12, QFont::Bold, statusColour(status), QStringLiteral("trip-status"));
    chip->setWordWrap(false);
    // The chip's background is its text colour at 12 % opacity. HexArgb is needed for that, as the
    // plain name of a colour leaves the alpha out and the fill would be solid.
    QColor fill = statusColour(status);
    fill.setAlphaF(0.12);
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 11px; padding: 3px 10px; }")
                            .arg(fill.name(QColor::HexArgb)));
    heading->addWidget(chip, 0, Qt::AlignVCenter);
    column->addLayout(heading);

    // The extra work the trip carries.
    if (const Json* extra = trip::extraWork(t); extra && extra->is_object()) {
        column->addWidget(cardText(extraDescription(*extra) + QStringLiteral(" · ") + extraHours(*extra), 14,
                                   QFont::DemiBold, theme::kBlueGrey, QStringLiteral("trip-extra")));
        // The route line is shown only together with a cargo line.
        if (const std::optional<QString> cargo = extraCargoLabel(*extra)) {
            column->addWidget(cardText(extraRouteLabel(*extra), 14, QFont::DemiBold, theme::kInk));
            column->addWidget(cardText(*cargo, 14, QFont::DemiBold, theme::kInk));
        }
    }

    const QString noAddress = korvelan::tr("Sin dirección");
    // A tap on any stop does the same as a click on the heading: it opens the trip.
    auto* stopRows = new DayBoardStopList(open);
    // Up to two stops are drawn as a load and an unload, with the trip's own times and places
    // filling what the stops lack. With no stops both ends read the empty object, and with one
    // stop first and last are the same.
    if (stops.size() <= 2) {
        const Json& first = stops.empty() ? kEmptyObject : *stops.front();
        const Json& last = stops.empty() ? kEmptyObject : *stops.back();
        // The time is looked for in turn in the stop's appointment, the trip's loading time and
        // its scheduled time. The last is skipped while the time of extra work is still pending,
        // and the row then shows "--:--".
        const Json* loadTime = jsonMember(first, "appointment_at");
        if (!loadTime || loadTime->is_null()) loadTime = jsonMember(t, "loading_at");
        if ((!loadTime || loadTime->is_null()) && !trip::extraTimePending(t)) loadTime = jsonMember(t, "scheduled_at");
        const bool pickup = stop::reference(first) == "RECOGIDA_REMOLQUE";
        const QString origin = text(trip::origin(t));
        const QString loadTitle = (pickup ? korvelan::tr("Recogida") : korvelan::tr("Carga")) + QStringLiteral(" · ") +
                                  stopName(first, origin.isEmpty() ? noAddress : origin);
        // The address goes under the title only when the title shows a business name; without one
        // the title already falls back to the trip's origin.
        const bool firstNamed = !stop::businessName(first).empty();
        const QString firstKey = stopKey(first, t, QStringLiteral("-load"));
        stopRows->addStop(timeOf(loadTime), loadTitle, firstNamed ? text(stop::place(first)) : QString(), firstKey,
                          stop::reached(first));
        // A single trailer pickup with no destination has nothing to unload, so a note takes the
        // place of the second stop.
        const bool transfer = stops.size() == 1 && pickup && text(trip::destination(t)).trimmed().isEmpty();
        if (transfer) {
            stopRows->addNote(korvelan::tr("Traslado de remolque vacío"), QStringLiteral("empty-transfer"));
        } else {
            // The bar belongs to the stop above it: it has that stop's key and turns reached when
            // that stop is finished, not when the next one is reached.
            stopRows->addConnector(firstKey, stop::recorded(first, stop::Progress::Finished));
            const Json* unloadTime = jsonMember(last, "appointment_at");
            if (!unloadTime || unloadTime->is_null()) unloadTime = jsonMember(t, "unloading_at");
            const QString destination = text(trip::destination(t));
            const QString unloadTitle =
                korvelan::tr("Descarga · {0}", {stopName(last, destination.isEmpty() ? noAddress : destination)});
            const bool lastNamed = !stop::businessName(last).empty();
            stopRows->addStop(timeOf(unloadTime), unloadTitle, lastNamed ? text(stop::place(last)) : QString(),
                              stopKey(last, t, QStringLiteral("-unload")), stop::reached(last));
        }
        // One dock at most is shown in this form, that of the last stop if it has one, otherwise
        // that of the first.
        QString dock = text(stop::dock(last)).trimmed();
        if (dock.isEmpty()) dock = text(stop::dock(first)).trimmed();
        if (!dock.isEmpty()) stopRows->addDock(dockText(dock, true));
    } else {
        // From three stops on each one stands for itself: nothing is borrowed from the trip's
        // times, and each stop shows its own dock beneath it.
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const Json& s = *stops[i];
            if (i > 0) {
                // Builds the previous stop's key just as its own row did, with index i - 1, so
                // that bar and stop share it: before the third stop the fallback is "-1".
                stopRows->addConnector(stopKey(*stops[i - 1], t, QStringLiteral("-") + QString::number(i - 1)),
                                       stop::recorded(*stops[i - 1], stop::Progress::Finished));
            }
            QString kindTitle;
            // The reference is tested before the kind, so a trailer pickup is titled as one
            // whatever its kind says.
            if (stop::reference(s) == "RECOGIDA_REMOLQUE") kindTitle = korvelan::tr("Recogida");
            else if (stop::kind(s) == "load") kindTitle = korvelan::tr("Carga");
            else if (stop::kind(s) == "unload") kindTitle = korvelan::tr("Descarga");
            else kindTitle = korvelan::tr("Parada");
            const QString place = text(stop::place(s));
            // As above, the place stands in for a missing business name and is then not repeated
            // as the address.
            const QString name = stopName(s, place.isEmpty() ? noAddress : place);
            const bool named = !stop::businessName(s).empty();
            stopRows->addStop(timeOf(jsonMember(s, "appointment_at")), kindTitle + QStringLiteral(" · ") + name,
                              named ? place : QString(), stopKey(s, t, QStringLiteral("-") + QString::number(i)),
                              stop::reached(s));
            const QString dock = text(stop::dock(s));
            if (!dock.trimmed().isEmpty()) stopRows->addDock(dockText(dock, false));
        }
    }
    column->addWidget(stopRows);

    // A trip without a status was read as scheduled, so it too goes without the document and
    // schedule buttons.
    const bool scheduled = status == QLatin1String("scheduled");
    if (!scheduled) {
        column->addWidget(divider());
        auto* deca = new QPushButton(escapeMnemonics(korvelan::tr("Carta de porte")));
        deca->setObjectName(QStringLiteral("trip-deca"));
        deca->setIcon(decaIcon());
        deca->setFlat(true);
        deca->setLayoutDirection(Qt::LeftToRight);
        deca->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 0; }"));
        auto openDeCA = actions.openDeCA;
        connect(deca, &QPushButton::clicked, this, [openDeCA, t] {
            if (openDeCA) openDeCA(t);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(deca, 1);
        auto* chevron = new QLabel;
        chevron->setPixmap(chevronPixmap());
        row->addWidget(chevron);
        column->addLayout(row);
    }

    // Without an api the card has no button for cancelling the cargo.
    if (actions.api) {
        auto reload = actions.reload;
        column->addWidget(new CargoCancellationButton(*actions.api, t, false, true, reload));
    }
    if (actions.depositCard) {
        // The callback may answer null for a trip that needs no deposit card.
        if (QWidget* deposit = actions.depositCard(t, actions.reload)) column->addWidget(deposit);
    }
    if (!scheduled) {
        auto* schedule = new QPushButton(scheduleIcon(), escapeMnemonics(korvelan::tr("Ver horario")));
        schedule->setObjectName(QStringLiteral("trip-schedule"));
        schedule->setProperty("outlined", true);
        auto openSchedule = actions.openSchedule;
        connect(schedule, &QPushButton::clicked, this, [openSchedule, id] {
            if (openSchedule) openSchedule(id);
        });
        column->addWidget(schedule);
    }

    // `_step` points into `_inputs.stops`, not into a copy, so those stops must stay as they are
    // for the life of the card. setFlags keeps to this by changing flags only.
    _step = currentStep(stopList);
    // Made empty in each full card, because a line may be due later; updateClock sets its text and
    // hides it when there is none.
    _running = cardText(QString(), 14, QFont::Bold, theme::kInk, QStringLiteral("running-time"));
    column->addWidget(_running);

    // `_progress` and `_refusal` exist only when the step can be recorded, which is why setFlags
    // tests both.
    if (_step && offersProgress(t, *_step)) {
        // The card may be built while a recording is still under way, so the busy label is chosen
        // here as well as in setFlags.
        const QString label =
            _inputs.progressBusy ? korvelan::tr("Registrando…") : stopStageLabel(_step->action, _step->load);
        auto progress = actions.progress;
        auto* button = new GradientButton(
            escapeMnemonics(label),
            [progress, t] {
                if (progress) progress(t);
            },
            progressIcon(), true);
        button->setObjectName(QStringLiteral("stop-progress"));
        column->addWidget(button);
        _progress = button;
        // Below the button, so that the button keeps its place in the card.
        // The board's own line above the cards moves the card down; the
        // board's list scrolls by as much (ScrollAnchor).
        _refusal = cardText(_inputs.refusal, 14, QFont::DemiBold, theme::kError, QStringLiteral("stop-refusal"));
        // Hidden instead of left out when empty, so that setFlags can show a later refusal without
        // a new card.
        _refusal->setVisible(!_inputs.refusal.isEmpty());
        column->addWidget(_refusal);
    }
    setChild(content);
}

// Builds the short card: a title, then the trailer pickup if there was one, then either the
// deposit or the route, and last the reason and the note where they are given.
void DayBoardCard::buildCompleted() {
    const Json& t = _inputs.trip;
    const QString id = tripId(t);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // When the driver's own part ended with the trailer in deposit, the title says so in place of
    // the trip's status.
    const bool segment = driverSegmentDeposited(t);
    const QString state = segment ? korvelan::tr("Tramo finalizado") : statusLabel(text(trip::status(t, "closed")));
    column->addWidget(
        cardText(korvelan::tr("Viaje {0}", {QString::number(_inputs.number)}) + QStringLiteral(" · ") + state, 16,
                 QFont::Bold, theme::kInk, QStringLiteral("completed-title")));
    const QString plate = text(trip::trailerPlate(t));
    for (const Json* s : objects(_inputs.stops)) {
        // Only the first trailer pickup is shown; the loop ends there.
        if (stop::reference(*s) != "RECOGIDA_REMOLQUE") continue;
        QString where = text(stop::businessName(*s));
        if (where.isEmpty()) where = text(stop::place(*s));
        column->addWidget(
            cardText(korvelan::tr("Recogida") + QStringLiteral(" · ") + plate + QStringLiteral(" · ") + where, 14,
                     QFont::Normal, theme::kInkMuted, QStringLiteral("completed-pickup")));
        break;
    }
    const Json* deposit = trip::deposit(t);
    // The deposit counts only if it names this trip and has a storing time. One that belongs to
    // another trip, or has not been stored yet, leaves the card with the route line.
    if (deposit && deposit->is_object() && readId(*deposit, "trip_id") == trip::id(t) && has(*deposit, "stored_at")) {
        column->addWidget(cardText(korvelan::tr("Remolque en depósito") + QStringLiteral(" · ") + plate, 14,
                                   QFont::DemiBold, theme::kInk, QStringLiteral("completed-deposit")));
        column->addWidget(cardText(text(readText(*deposit, "parking_name")), 14, QFont::Normal, theme::kInkMuted));
        column->addWidget(
            cardText(depositTime(jsonMember(*deposit, "stored_at")), 14, QFont::Normal, theme::kInkMuted));
        // A later pickup from the depot is told only on the card of a driver whose part ended
        // there.
        if (segment) {
            if (const std::optional<QString> pickup = depotPickupLabel(*deposit)) {
                column->addWidget(
                    cardText(*pickup, 14, QFont::Normal, theme::kInkMuted, QStringLiteral("depot-pickup")));
            }
        }
    } else {
        column->addWidget(cardText(text(trip::origin(t)) + QStringLiteral(" → ") + text(trip::destination(t)), 14,
                                   QFont::Normal, theme::kInkMuted, QStringLiteral("completed-route")));
    }
    const QString reason = text(trip::cancellationReason(t));
    if (!reason.isEmpty())
        column->addWidget(cardText(reason, 14, QFont::Normal, theme::kInk, QStringLiteral("completed-reason")));
    const QString note = text(trip::closingNote(t));
    if (!note.isEmpty())
        column->addWidget(cardText(note, 14, QFont::Normal, theme::kInk, QStringLiteral("completed-note")));
    // Lets clicks on the texts reach the card, whose mouseReleaseEvent opens the trip. It has to
    // come after the last label is added, since it reaches only those already in `content`.
    for (QLabel* label : content->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(korvelan::tr("Ver detalles del viaje {0}", {QString::number(_inputs.number)}));
    setChild(content);
    Q_UNUSED(id);
}

// Picks the card by the trip and its entry in `stops`. That entry also feeds the movement card,
// while a DayBoardCard draws the stops inside `inputs`, so the caller should fill both from the
// same data. Either card is made here without a parent, so the caller has to place it.
QWidget* boardCard(CardInputs inputs, const StopsByTrip& stops, const CardActions& actions, WallTime now) {
    const Json& tripStops = stopsOf(stops, inputs.trip);
    if (isEmptyTrailerMovement(inputs.trip, tripStops)) {
        const QString id = tripId(inputs.trip);
        // Callback and id are copied into the handler, which runs long after `actions` and
        // `inputs` may be gone.
        auto openSchedule = actions.openSchedule;
        auto* card = new EmptyMovementCard(
            [openSchedule, id] {
                if (openSchedule) openSchedule(id);
            },
            inputs.trip, tripStops);
        card->setProperty("dayBoardMovement", true);
        return card;
    }
    // `inputs` is moved only here, after the last read of its trip.
    return new DayBoardCard(std::move(inputs), actions, now);
}

}  // namespace korvelan::dayboard
