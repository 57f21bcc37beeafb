/*
 * Shows a member's past and assigned trips as cards, newest first, optionally narrowed to one day.
 * reload() fetches the trips and the member list together and stores them; render() then filters
 * and sorts the trips into `_shown` and hands the list a builder that makes cards by index. A card
 * is first filled from its trip alone, and loadCardData() later brings its stops and recorded
 * vehicle, after which the same card is filled again. `_shown` points into `_trips`, so render()
 * has to follow a change of the trips before a card is built. Opening a trip or its documents ends
 * in a new reload.
 */
#include "application/app/workdays/traffic_archive.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_time.h"
#include "application/app/workdays/reload_button.h"
#include "application/components/api_error_text.h"
#include "application/components/form_layout.h"
#include "application/components/lazy_section_list.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/stop_address_link.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/row_identity.h"

namespace korvelan {

namespace {

// The archive opens on all dates; its calendar ends here.
const QDate kLastArchiveDay{2036, 1, 1};

// The day used by the date filter and the card's date line. A missing, non-string or unparsable
// time gives no day rather than a default one, so such a trip reads "Sin fecha" and matches no
// chosen date.
std::optional<QDate> scheduledDay(const Json& trip) {
    const Json* value = jsonMember(trip, "scheduled_at");
    if (!value || !value->is_string()) return std::nullopt;
    const std::optional<ServiceTime> at = parseServiceTime(QString::fromStdString(value->get<std::string>()));
    if (!at) return std::nullopt;
    return localDate(*at);
}

// Hour and minute of a stop's appointment. The dash covers a missing value, null and text that
// does not parse; the stops made by archiveFallbackStops() rely on this, since they carry null
// where the trip has no time.
QString hourOf(const Json& stop) {
    const Json* value = jsonMember(stop, "appointment_at");
    if (!value || !value->is_string()) return QStringLiteral("—");
    const std::optional<ServiceTime> at = parseServiceTime(QString::fromStdString(value->get<std::string>()));
    if (!at) return QStringLiteral("—");
    return localDateTime(*at).toString(QStringLiteral("HH:mm"));
}

// The reference is tested before the kind, so a stop with this reference reads "Recogida" even
// when its kind is "load" or "unload". Kinds other than those two fall through to the neutral
// "Parada".
QString kindWord(const Json& stop) {
    if (readText(stop, "reference") == "RECOGIDA_REMOLQUE") return tr("Recogida");
    const std::string kind = readText(stop, "kind");
    if (kind == "load") return tr("Carga");
    if (kind == "unload") return tr("Descarga");
    return tr("Parada");
}

// Two statuses have a colour of their own; the rest, an empty or unknown status included, share
// the third.
QColor chipColour(const std::string& status) {
    if (status == "in_progress") return theme::kArchiveRunning;
    if (status == "closed") return theme::kArchiveClosed;
    return theme::kArchiveOther;
}

// Three points form the open angle: out from x 9 to x 16 at half height and back, so the tip
// points right.
QIcon chevronIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        },
        theme::kInkMuted);
}

// The status chip: the label in its colour on a 10 % tint of it.
class StatusChip : public QLabel {
public:
    // The colour goes into the palette's WindowText role, which QLabel uses for plain text, and is
    // also kept in `_colour` for the background. The side margins leave room for the round ends
    // drawn in paintEvent().
    StatusChip(const QString& text, const QColor& colour) : QLabel(text), _colour(colour) {
        setObjectName(QStringLiteral("archive-status"));
        setTextFormat(Qt::PlainText);
        setFont(theme::font(12, QFont::DemiBold));
        setContentsMargins(10, 3, 10, 3);
        QPalette shown = palette();
        shown.setColor(QPalette::WindowText, colour);
        setPalette(shown);
    }

protected:
    // The tint is painted first and the label's own text on top of it. The inner block ends the
    // painter's life before QLabel::paintEvent() opens its own, because a widget may have only one
    // active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            QColor fill = _colour;
            fill.setAlphaF(0.10F);
            painter.setBrush(fill);
            // A corner radius of half the height makes the ends semicircles: a chip 22 high gets a
            // radius of 11.
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor _colour;
};

// A label that opens its trip when clicked.
class ClickableTitle : public QLabel {
public:
    ClickableTitle(const QString& text, std::function<void()> onClick) : QLabel(text), _onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && _onClick) _onClick();
    }

private:
    std::function<void()> _onClick;
};

}  // namespace

// Picks and orders the trips to show. The result holds pointers into `trips`, so it is valid only
// while that vector is neither changed nor destroyed. Without a date all trips are kept, those
// lacking a time too.
std::vector<const Json*> archiveShown(const std::vector<Json>& trips, std::optional<QDate> date) {
    std::vector<std::pair<std::string, const Json*>> keyed;
    keyed.reserve(trips.size());
    for (const Json& trip : trips) {
        // Both sides are optionals here: a trip without a readable day compares unequal to a set
        // date and is left out.
        if (date && scheduledDay(trip) != date) continue;
        // The sort key is the raw text, not the parsed time. Text order equals time order as long
        // as the times share one format and offset: "2030-05-02T08:00" sorts before
        // "2030-05-01T17:00" in this descending order. Trips with equal text keep their order from
        // the reply, as the sort is stable.
        keyed.emplace_back(readText(trip, "scheduled_at"), &trip);
    }
    // Plain text order, newest first: a trip without a time sorts last.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Json*> out;
    out.reserve(keyed.size());
    for (const auto& [key, trip] : keyed) out.push_back(trip);
    return out;
}

// Merges the member's record with the vehicle recorded for the trip. A recorded name or plate wins
// over the member's current one; a missing or null field leaves the member's value. With member
// plate "A1" and recorded plate "B2" the card shows "B2".
Json archiveDriverView(const Json& trip, const Json& member, const std::optional<Json>& recordedVehicle) {
    // An unassigned trip yields an empty object even when a vehicle was recorded, so fillCard()
    // shows its texts for no driver and no plate.
    if (readId(trip, "assigned_member_id").empty()) return Json::object();
    Json view = member.is_object() ? member : Json::object();
    if (recordedVehicle) {
        const Json* driver = jsonMember(*recordedVehicle, "driver_name");
        if (driver && !driver->is_null()) view["full_name"] = *driver;
        const Json* plate = jsonMember(*recordedVehicle, "plate");
        if (plate && !plate->is_null()) view["plate"] = *plate;
    }
    return view;
}

// Stands in for the stop list until it is loaded, or when it is empty or fails to load. The load
// stop takes `loading_at` and falls back to `scheduled_at`; the unload stop has no such fallback
// and keeps null, shown as a dash. A trip with only `scheduled_at` 08:00 therefore shows 08:00 and
// then "—".
Json archiveFallbackStops(const Json& trip) {
    const Json* loading = jsonMember(trip, "loading_at");
    Json appointment = loading && !loading->is_null() ? *loading : Json(nullptr);
    if (appointment.is_null()) {
        const Json* scheduled = jsonMember(trip, "scheduled_at");
        if (scheduled) appointment = *scheduled;
    }
    const Json* unloading = jsonMember(trip, "unloading_at");
    return Json::array({Json{{"kind", "load"}, {"place", readText(trip, "origin")}, {"appointment_at", appointment}},
                        Json{{"kind", "unload"},
                             {"place", readText(trip, "destination")},
                             {"appointment_at", unloading ? *unloading : Json(nullptr)}}});
}

TrafficArchivePage::TrafficArchivePage(KorvelanApi& api, TripOpener openTrip, TripOpener openDocuments,
                                       bool showDocuments, QString memberId, Navigator* navigator,
                                       ArchiveEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _openTrip(std::move(openTrip)),
      _openDocuments(std::move(openDocuments)),
      _showDocuments(showDocuments),
      _memberId(std::move(memberId)),
      _navigator(navigator),
      _pickDay(std::move(environment.pickDay)) {
    theme::setUpPage(this, QStringLiteral("traffic-archive-page"));
    setStyleSheet(styleSheet() + FormLayout::formStyleSheet());
    // An environment without its own picker gets the one made for assignments.
    if (!_pickDay) _pickDay = assignmentDayPicker(this, navigator);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("archive-bar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, theme::kBrandDarkStart);
    bar->setPalette(barPalette);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("archive-back"));
    back->setCursor(Qt::PointingHandCursor);
    back->setAutoRaise(true);
    back->setToolButtonStyle(Qt::ToolButtonTextOnly);
    back->setFont(theme::font(15, QFont::DemiBold));
    QPalette backPalette = back->palette();
    backPalette.setColor(QPalette::ButtonText, theme::kOnAccent);
    back->setPalette(backPalette);
    connect(back, &QToolButton::clicked, this, [this] {
        // The page pops only while it is the top route; otherwise a late click would close
        // whatever page lies above it.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = trip_detail::label(QString(), 18, QFont::Bold, theme::kOnAccent, QStringLiteral("archive-title"));
    _title->setTextInteractionFlags(Qt::NoTextInteraction);
    QToolButton* refresh =
        reloadButton(this, QStringLiteral("archive-refresh"), theme::kOnAccent, [this] { launch(reload()); });
    barRow->addWidget(back);
    barRow->addWidget(_title, 1);
    barRow->addWidget(refresh);
    outer->addWidget(bar);

    auto* filters = new QWidget;
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(0, 0, 0, 8);
    _pick = new QPushButton;
    _pick->setObjectName(QStringLiteral("archive-pick-date"));
    _pick->setProperty("outlined", true);
    _pick->setIcon(planner::calendarIcon());
    _pick->setMinimumHeight(40);
    _pick->setCursor(Qt::PointingHandCursor);
    connect(_pick, &QPushButton::clicked, this, [this] { launch(pickDate()); });
    _allDates = new QPushButton;
    _allDates->setObjectName(QStringLiteral("archive-all-dates"));
    _allDates->setFlat(true);
    _allDates->setMinimumHeight(40);
    _allDates->setCursor(Qt::PointingHandCursor);
    connect(_allDates, &QPushButton::clicked, this, [this] { setSelectedDate(std::nullopt); });
    filterRow->addWidget(_pick);
    filterRow->addWidget(_allDates);
    filterRow->addStretch(1);
    _dateLabel = cardText(QString(), 15, QFont::DemiBold, theme::kInk, QStringLiteral("archive-date"));
    _dateLabel->setContentsMargins(0, 0, 0, 8);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("archive-progress"));
    // Equal minimum and maximum put the bar in Qt's busy state: it moves without claiming a share
    // of the work done.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _errorLabel = cardText(QString(), 14, QFont::Normal, theme::kError, QStringLiteral("archive-error"));
    _errorLabel->setContentsMargins(0, 4, 0, 8);
    _emptyText = cardText(QString(), 14, QFont::Normal, theme::kInkMuted);
    _empty = new SoftCard(_emptyText);
    _empty->setObjectName(QStringLiteral("archive-empty"));
    // The list starts with the header widgets and no cards. The builder given here is a
    // placeholder; render() replaces it through setContent() and passes the same header widgets in
    // the same order.
    _list = new LazySectionList({filters, _dateLabel, _progress, _errorLabel, _empty}, 0,
                                [](QWidget*, int) { return nullptr; }, {});
    _list->setObjectName(QStringLiteral("archive-list"));
    outer->addWidget(_list, 1);

    // The fixed texts are set only here, which is why the widgets above are made blank. The
    // callback also calls render(), so the list and labels have to exist before it is registered;
    // that call rebuilds the cards with their texts in the new language.
    UiStrings::localized(this, [this, back] {
        back->setText(escapeMnemonics(korvelan::tr("Volver")));
        _title->setText(korvelan::tr(_showDocuments ? "Documentos" : "Historial"));
        setShownText(_pick, korvelan::tr("Elegir fecha"));
        setShownText(_allDates, korvelan::tr("Todas las fechas"));
        _emptyText->setText(korvelan::tr("No hay viajes para esta fecha."));
        render();
    });
    // Comes last because a task starts eagerly: the first part of reload() runs inside this call
    // and already touches the widgets through render().
    launch(reload());
}

TrafficArchivePage::~TrafficArchivePage() = default;

const TrafficArchivePage::CardData* TrafficArchivePage::cardData(const std::string& tripId) const {
    const auto found = _cardData.find(tripId);
    return found == _cardData.end() ? nullptr : &found->second;
}

// Loads trips and members and shows the outcome. The first render() puts up the busy bar and
// removes an old error while the previous trips stay in place; the second shows the new trips or
// the failure.
QCoro::Task<> TrafficArchivePage::reload() {
    _loading = true;
    _error.reset();
    render();
    try {
        // Both at once; either failing fails the load.
        QCoro::Task<Json> assigned = _api.get(QStringLiteral("/traffic/my-assigned-trips?all_dates=true&member_id=") +
                                              queryComponent(_memberId));
        QCoro::Task<Json> members = _api.getList(QStringLiteral("/members"));
        // Each reply is awaited in a try of its own, so the second request is still awaited when
        // the first has failed. If both fail, the failure of the trips request is the one
        // reported.
        std::exception_ptr failure;
        Json tripsReply;
        Json membersReply;
        try {
            QCoro::Task<Json> reading = _scope(std::move(assigned));
            tripsReply = co_await std::move(reading);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        try {
            QCoro::Task<Json> reading = _scope(std::move(members));
            membersReply = co_await std::move(reading);
        } catch (const std::exception&) {
            if (!failure) failure = std::current_exception();
        }
        // Rethrown before `_trips` and `_members` are touched, so a failed request leaves the last
        // loaded trips on the page beneath the error.
        if (failure) std::rethrow_exception(failure);
        std::vector<Json> trips;
        const Json& items = readList(tripsReply, "items");
        if (items.is_array()) {
            for (const Json& item : items) {
                if (item.is_object()) trips.push_back(item);
            }
        }
        // The old vector goes away here and the pointers in `_shown` with it. They are renewed by
        // the render() at the end of this method, so no co_await may be put in between: the list
        // could then build a card from a stale pointer.
        _trips = std::move(trips);
        _members.clear();
        if (membersReply.is_array()) {
            for (const Json& member : membersReply) {
                // Keyed by id for the lookup in fillCard(); of two members with the same id the
                // later one stays.
                if (member.is_object()) _members[readId(member, "id")] = member;
            }
        }
    } catch (const std::exception& error) {
        _error = apiErrorText(error);
    }
    _loading = false;
    render();
}

// The picker opens on the chosen day, or on today when all dates are shown. Closing it without a
// day leaves the filter as it was; going back to all dates is left to the other button.
QCoro::Task<> TrafficArchivePage::pickDate() {
    const QDate initial = _selectedDate.value_or(QDate::currentDate());
    QCoro::Task<std::optional<QDate>> picking = _scope(_pickDay(initial, kFirstAssignmentDay, kLastArchiveDay));
    const std::optional<QDate> day = co_await std::move(picking);
    if (day) setSelectedDate(*day);
}

// Changing the day sends no request for the trip list: reload() fetched all dates, and render()
// filters what is held.
void TrafficArchivePage::setSelectedDate(std::optional<QDate> date) {
    _selectedDate = date;
    render();
}

// Runs `callback` to its end and then reloads, so changes made while the trip or its documents
// were open appear. The trip is taken by value because a reload may replace `_trips` during the
// wait. Without a callback nothing happens, not even the reload.
QCoro::Task<> TrafficArchivePage::tripAction(Json trip, TripOpener callback) {
    if (!callback) co_return;
    QCoro::Task<> opening = _scope(callback(std::move(trip)));
    co_await std::move(opening);
    QCoro::Task<> reloading = reload();
    co_await std::move(reloading);
}

// Brings the page in line with the state fields; it is called after a change to the loading flag,
// the error, the trips or the date.
void TrafficArchivePage::render() {
    _allDates->setVisible(_selectedDate.has_value());
    _dateLabel->setVisible(_selectedDate.has_value());
    if (_selectedDate) _dateLabel->setText(UiStrings::fullDate(*_selectedDate));
    _progress->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    // Has to precede setContent(), whose builder reads `_shown` by index.
    _shown = archiveShown(_trips, _selectedDate);
    // An empty list is announced only once loading is over, so the text does not flash up before
    // the first reply.
    _empty->setVisible(!_loading && _shown.empty());
    // Forgets the cards of the previous content; buildCard() registers each one again as the list
    // asks for it. `_cardData` is kept, so stops and vehicles already fetched show at once on the
    // new cards.
    _cards.clear();
    _list->setContent({_pick->parentWidget(), _dateLabel, _progress, _errorLabel, _empty},
                      static_cast<int>(_shown.size()), [this](QWidget*, int index) { return buildCard(index); }, {});
}

// Called by the list for one position. An index outside `_shown` gives no widget. The number on
// the card is its place in the filtered list, so the same trip can be "Viaje 5" under all dates
// and "Viaje 1" once its day is chosen.
QWidget* TrafficArchivePage::buildCard(int index) {
    if (index < 0 || index >= static_cast<int>(_shown.size())) return nullptr;
    const Json& trip = *_shown[static_cast<std::size_t>(index)];
    const std::string id = readId(trip, "id");
    auto* card = new SoftCard;
    card->setObjectName(QStringLiteral("archive-card"));
    card->setProperty("tripId", qText(id));
    // Cards are built again by position: each stays its trip's.
    setRowIdentity(card, QStringLiteral("trip-") + qText(id));
    // Registered before loadCardData() starts, since that finds its card through this map. The
    // stored position counts from one.
    _cards[id] = {card, index + 1};
    fillCard(card, trip, index + 1);
    CardData& data = _cardData[id];
    // The flag is set before the launch, so a card built again while the request is running does
    // not send a second one. A trip without an id is skipped, as its paths cannot be formed.
    if (!data.requested && !id.empty()) {
        data.requested = true;
        launch(loadCardData(id, trip));
    }
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 12);
    column->addWidget(card);
    return holder;
}

// Fetches what the trip itself lacks and refills its card after each part. Both parameters are
// copies because the coroutine outlives the `_shown` entry it was started from.
QCoro::Task<> TrafficArchivePage::loadCardData(std::string tripId, Json trip) {
    const QString base = QStringLiteral("/trips/") + pathSegment(tripId);
    const std::string status = readText(trip, "status");
    // For other statuses the trace is not requested, so this call brings no recorded vehicle and
    // the name and plate rest on the member list.
    const bool traced = status == "open" || status == "closed";
    QCoro::Task<Json> stops = _api.getList(base + QStringLiteral("/stops"));
    std::optional<QCoro::Task<Json>> trace;
    // Started before the first await, so both requests run side by side although their replies are
    // handled in turn, stops first.
    if (traced) trace.emplace(_api.get(base + QStringLiteral("/gps-trace")));
    // Failures are silent: the card keeps the stops built from its trip.
    try {
        QCoro::Task<Json> reading = _scope(std::move(stops));
        const Json list = co_await std::move(reading);
        // count() comes first because operator[] would add an empty entry for a trip that has no
        // card. The card may also be a newer one than at the start, built by a render() during the
        // wait; it is then the one refilled.
        if (!_cards.count(tripId) || !_cards[tripId].first) {
            // Its card is gone: the next card of the trip asks again.
            _cardData[tripId].requested = false;
            co_return;
        }
        if (list.is_array()) {
            std::vector<Json> ordered;
            for (const Json& stop : list) {
                if (stop.is_object()) ordered.push_back(stop);
            }
            // Stops are put in the order of their `order` field: 3, 1, 2 becomes 1, 2, 3. Equal
            // values keep the order of the reply.
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const Json& a, const Json& b) { return readInt(a, "order") < readInt(b, "order"); });
            _cardData[tripId].stops = Json(ordered);
            refreshCard(tripId);
        }
    } catch (const std::exception&) {}
    // Handled apart from the stops, so a failed stop request does not keep the recorded vehicle
    // off the card.
    if (trace) {
        try {
            QCoro::Task<Json> reading = _scope(std::move(*trace));
            const Json reply = co_await std::move(reading);
            const Json* vehicle = jsonMember(reply, "vehicle");
            if (vehicle && vehicle->is_object() && _cards.count(tripId) && _cards[tripId].first) {
                _cardData[tripId].recordedVehicle = *vehicle;
                refreshCard(tripId);
            }
        } catch (const std::exception&) {}
    }
}

// Refills a card in place, without touching the rest of the list. The bounds are checked because
// the position was stored when the card was built; position 3 reads `_shown[2]`.
void TrafficArchivePage::refreshCard(const std::string& tripId) {
    const auto found = _cards.find(tripId);
    if (found == _cards.end() || !found->second.first) return;
    const int position = found->second.second;
    if (position < 1 || position > static_cast<int>(_shown.size())) return;
    fillCard(found->second.first, *_shown[static_cast<std::size_t>(position - 1)], position);
}

// Builds the card's whole content from the trip and whatever `_cardData` holds so far. It runs
// once from buildCard() and again from refreshCard() for each part that arrives, so it must give a
// complete card with neither stops nor vehicle loaded.
void TrafficArchivePage::fillCard(SoftCard* card, const Json& trip, int position) {
    const std::string id = readId(trip, "id");
    const CardData& data = _cardData[id];
    const std::string assigned = readId(trip, "assigned_member_id");
    // An unassigned trip looks up the empty id here; archiveDriverView() ignores whatever that
    // finds.
    const auto member = _members.find(assigned);
    const Json driver =
        archiveDriverView(trip, member == _members.end() ? Json::object() : member->second, data.recordedVehicle);
    const std::string status = readText(trip, "status");

    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    // The lambda holds its own copy of the trip, as do those of the two buttons below: a reload
    // can replace `_trips` while the card still stands.
    auto* title = new ClickableTitle(korvelan::tr("Viaje {0}", {QString::number(position)}),
                                     [this, trip] { launch(tripAction(trip, _openTrip)); });
    title->setObjectName(QStringLiteral("archive-card-title"));
    title->setFont(theme::font(19, QFont::Bold));
    header->addWidget(title, 1);
    // A scheduled trip without a driver says so in place of its status; the colour still follows
    // the status.
    const QString chip = status == "scheduled" && assigned.empty() ? korvelan::tr("Sin conductor asignado")
                                                                   : korvelan::tr(archiveStatusSource(status));
    header->addWidget(new StatusChip(chip, chipColour(status)), 0, Qt::AlignVCenter);
    column->addLayout(header);

    QString name = qText(readText(driver, "full_name"));
    if (name.isEmpty()) name = korvelan::tr("Sin conductor asignado");
    QString plate = qText(readText(driver, "plate"));
    if (plate.isEmpty()) plate = korvelan::tr("No registrada");
    const std::optional<QDate> day = scheduledDay(trip);
    const QString date = day ? UiStrings::fullDate(*day) : korvelan::tr("Sin fecha");
    column->addWidget(cardText(korvelan::tr("Viaje · {0}", {name}), 14, QFont::Normal, theme::kInk,
                               QStringLiteral("archive-driver")));
    column->addWidget(cardText(korvelan::tr("Matrícula · {0}", {plate}), 14, QFont::Normal, theme::kInk,
                               QStringLiteral("archive-plate")));
    column->addWidget(cardText(korvelan::tr("Fecha · {0}", {date}), 14, QFont::Normal, theme::kInk,
                               QStringLiteral("archive-date-line")));

    // The stop timeline: the loaded stops, or two built from the trip.
    const Json stops = data.stops && !data.stops->empty() ? *data.stops : archiveFallbackStops(trip);
    const Json* previous = nullptr;
    int index = 0;
    for (const Json& stop : stops) {
        std::string stopId = readId(stop, "id");
        // Stops without an id, such as the two built from the trip, get one from the trip's id and
        // their index: trip "42" gives "42-0" and "42-1".
        if (stopId.empty()) stopId = id + "-" + std::to_string(index);
        const QString markerId = qText(stopId);
        // The connector is placed ahead of each stop but the first and drawn from the stop before
        // it, so three stops have two connectors.
        if (previous) {
            auto* connectorRow = new QHBoxLayout;
            connectorRow->setContentsMargins(0, 0, 0, 0);
            connectorRow->addWidget(stopConnector(*previous, markerId));
            connectorRow->addStretch(1);
            column->addLayout(connectorRow);
        }
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(stopMarker(stopReached(stop), markerId), 0, Qt::AlignTop);
        auto* hour = cardText(hourOf(stop), 14, QFont::DemiBold, theme::kInk, QStringLiteral("archive-stop-hour"));
        hour->setWordWrap(false);
        line->addWidget(hour, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString business = qText(readText(stop, "business_name"));
        const QString place = qText(readText(stop, "place"));
        QString where = business;
        if (where.isEmpty()) where = place;
        if (where.isEmpty()) where = korvelan::tr("Sin dirección");
        texts->addWidget(cardText(kindWord(stop) + QStringLiteral(" · ") + where, 14, QFont::Normal, theme::kInk,
                                  QStringLiteral("archive-stop-text")));
        // The address gets a line of its own only beside a business name. Without one, the place
        // already stands in the line above and would appear twice.
        if (!business.isEmpty()) {
            QLabel* address = cardText(place, 12, QFont::Normal, theme::kInkMuted, QStringLiteral("archive-address"));
            // The link may report after the page is gone, hence the guarded pointer. The message
            // is written straight to the label instead of through render(), which would replace
            // the cards, the reporting link's among them; `_error` is set as well so that a later
            // render() keeps the message until the next reload.
            QPointer<TrafficArchivePage> self(this);
            texts->addWidget(new StopAddressLink(place, address, [self](const QString& text) {
                if (!self) return;
                self->_error = text;
                self->_errorLabel->setText(text);
                self->_errorLabel->setVisible(true);
            }));
        }
        const QString dock = qText(readText(stop, "dock"));
        // A dock of blanks only is treated as missing.
        if (!dock.trimmed().isEmpty()) {
            auto* dockRow = new QHBoxLayout;
            dockRow->setSpacing(6);
            auto* icon = new QLabel;
            icon->setPixmap(warehouseIcon(theme::kInkMuted).pixmap(16, 16));
            dockRow->addWidget(icon);
            dockRow->addWidget(cardText(korvelan::tr("Muelle {0}", {dock}), 13, QFont::Normal, theme::kInkMuted,
                                        QStringLiteral("archive-dock")),
                               1);
            texts->addLayout(dockRow);
        }
        line->addLayout(texts, 1);
        column->addLayout(line);
        previous = &stop;
        ++index;
    }

    column->addWidget(trip_detail::divider());
    auto* documents = new QPushButton;
    documents->setObjectName(QStringLiteral("archive-documents"));
    documents->setFlat(true);
    documents->setCursor(Qt::PointingHandCursor);
    documents->setMinimumHeight(36);
    // Fixes the row as icon, text, arrow from left to right, whatever the direction of the UI
    // language.
    documents->setLayoutDirection(Qt::LeftToRight);
    auto* documentsRow = new QHBoxLayout(documents);
    documentsRow->setContentsMargins(4, 0, 4, 0);
    auto* documentsIcon = new QLabel;
    documentsIcon->setPixmap(documentIcon().pixmap(20, 20));
    documentsRow->addWidget(documentsIcon);
    documentsRow->addWidget(cardText(korvelan::tr("Ver albarán"), 14, QFont::DemiBold, theme::kPrimary), 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(chevronIcon().pixmap(18, 18));
    documentsRow->addWidget(chevron);
    // The caption is a label inside the button and the button's own text is empty, so assistive
    // tools need the name given here.
    documents->setAccessibleName(korvelan::tr("Ver albarán"));
    connect(documents, &QPushButton::clicked, this, [this, trip] { launch(tripAction(trip, _openDocuments)); });
    column->addWidget(documents);
    auto* details = new QPushButton;
    details->setObjectName(QStringLiteral("archive-details"));
    details->setProperty("outlined", true);
    details->setIcon(planner::routeIcon());
    details->setMinimumHeight(40);
    details->setCursor(Qt::PointingHandCursor);
    setShownText(details, korvelan::tr("Ver detalles y ruta"));
    connect(details, &QPushButton::clicked, this, [this, trip] { launch(tripAction(trip, _openTrip)); });
    column->addWidget(details);
    // Handed over last, when the box is complete; on a refill it takes the place of the content
    // made earlier.
    card->setChild(box);
}

}  // namespace korvelan
