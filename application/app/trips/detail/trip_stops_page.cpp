/*
 * Shows one trip as a scrolling column of cards and buttons and keeps it in step with its
 * controller. Each changed() runs rebuild(), which lists the wanted parts as sections with an id,
 * a key and a builder; place() then keeps the widgets whose key is unchanged and builds the rest.
 * The map, the stored route image, the deposit card and the timeline outlive ordinary rebuilds and
 * are updated in place. ticked() refreshes just the timeline texts. Buttons call back into the
 * controller, whose next changed() closes the loop.
 */
#include "application/app/trips/detail/trip_stops_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app/fleet/route_snapshot_card.h"
#include "application/app/fleet/satellite_view.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/trailer_deposit_card.h"
#include "application/app/trips/detail/open_trip_detail.h"
#include "application/app/trips/detail/trip_detail_slots.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/stop_address_link.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

namespace rules = trip_detail;
namespace stop = records::stop;
using rules::label;
using rules::textButton;

QString text(const std::string& value) { return QString::fromStdString(value); }

// What a component's change runs: a full load, then the shell's refresh.
// A plain function, so nothing it needs lives in a closure that a rebuild
// may delete while it runs.
QCoro::Task<> reloadWith(QPointer<TripStopsController> controller, bool refreshShell) {
    // The page, and the controller with it, may be gone by the time a component reports its
    // change.
    if (!controller) co_return;
    QCoro::Task<> reloading = controller->runThenLoad({}, refreshShell);
    co_await std::move(reloading);
}

// Null rows are skipped, so a caller can pass nullptr for a line that has nothing to show.
QWidget* column(QList<QWidget*> rows, int spacing = 6) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* row : rows) {
        if (row) layout->addWidget(row);
    }
    return box;
}

SoftCard* card(QList<QWidget*> rows, const QString& objectName) {
    auto* shown = new SoftCard(column(std::move(rows)));
    shown->setObjectName(objectName);
    return shown;
}

QLabel* bodyText(const QString& value, const QString& objectName = {}) {
    return label(value, 14, QFont::Normal, theme::kInk, objectName);
}

// The route card holds the live map (not the stored image, not a notice).
bool isMapCard(trip_detail::RouteCard kind) {
    return kind == trip_detail::RouteCard::Map || kind == trip_detail::RouteCard::MapOnePoint;
}

// One character per condition, for joining into section keys.
QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// The whole record as text, used as a key: a change in any field gives a different key and so a
// new widget.
QString dumped(const Json& value) { return QString::fromStdString(value.dump()); }

}  // namespace

TripStopsPage::TripStopsPage(KorvelanApi& api, Navigator* navigator, TripStopsArgs args,
                             TripStopsEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _timers(environment.timers ? *environment.timers : systemTimers()) {
    theme::setUpPage(this, QStringLiteral("trip-stops-page"));
    // The map's settings are taken from the environment first, because it is moved into the
    // controller further down.
    _mapEnvironment.lifecycle = environment.lifecycle;
    _mapEnvironment.timers = environment.timers;
    _mapEnvironment.pageIsCurrent = [this] { return isCurrent(); };
    _mapEnvironment.baseMap = environment.routeBaseMap;
    _mapEnvironment.navigator = navigator;
    _mapEnvironment.showSnack = [this](const QString& text) { showSnack(text); };
    // The page fills in just the callbacks that were left unset, so a caller's own ones stay in
    // force.
    if (!environment.isCurrent) environment.isCurrent = [this] { return isCurrent(); };
    if (!environment.askLoadDocument) environment.askLoadDocument = [this] { return askLoadDocument(); };
    _controller = new TripStopsController(api, std::move(args), std::move(environment), this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* titleBar = new QWidget;
    titleBar->setObjectName(QStringLiteral("trip-stops-title-bar"));
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(12, 8, 16, 8);
    // The page pops itself only while it is on top; otherwise the pop would close whatever lies
    // above it.
    TextButton* back = textButton(QString(), QStringLiteral("trip-stops-back"), [this] {
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = label(QString(), 18, QFont::Bold, theme::kInk, QStringLiteral("trip-stops-title"));
    _title->setTextInteractionFlags(Qt::NoTextInteraction);
    titleRow->addWidget(back);
    titleRow->addWidget(_title, 1);
    _titleActions = new QVBoxLayout;
    titleRow->addLayout(_titleActions);
    outer->addWidget(titleBar);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("trip-stops-progress"));
    // A range of 0 to 0 turns the bar into Qt's busy indicator, as the length of a load is not
    // known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("trip-stops-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);
    // The column stays for the page's life; rebuilds swap the parts in it.
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("trip-stops-content"));
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(16, 12, 16, 24);
    _column->setSpacing(12);
    // This stretch stays the last item of the column. place() counts on it when it works out how
    // many items are left over.
    _column->addStretch(1);
    _scroll->setWidget(_content);

    _snack = new QLabel(this);
    _snack->setObjectName(QStringLiteral("trip-stops-snack"));
    _snack->setFont(theme::font(14));
    _snack->hide();

    // Connected before start(), so the first load's signals reach the page.
    connect(_controller, &TripStopsController::changed, this, &TripStopsPage::rebuild);
    connect(_controller, &TripStopsController::ticked, this, &TripStopsPage::rebuildTimeline);
    UiStrings::localized(this, [this, back] {
        back->setLabel(korvelan::tr("Volver"));
        // Every text changes: nothing built is kept.
        for (Placed& placed : _placed) placed.key = QStringLiteral("\n");
        // A title key is either empty or a compact JSON dump, so a lone line break matches neither
        // and forces the driver button to be made anew.
        _titleKey = QStringLiteral("\n");
        rebuild();
    });
    _controller->start();
}

TripStopsPage::~TripStopsPage() = default;

// The role name handed to the invoice page. Traffic becomes "dispatcher", and the driver case
// leaves the switch for the final return.
QString TripStopsPage::viewerRole() const {
    switch (_controller->viewer()) {
    case rules::Viewer::Traffic:
        return QStringLiteral("dispatcher");
    case rules::Viewer::Contractor:
        return QStringLiteral("contractor");
    case rules::Viewer::Driver:
        break;
    }
    return QStringLiteral("driver");
}

// Without a navigator the page counts as current, so refreshes are not held back.
bool TripStopsPage::isCurrent() const { return !_navigator || _navigator->isOnTop(this); }

QWidget* TripStopsPage::timelineCard() const { return _timeline; }

void TripStopsPage::run(QCoro::Task<> task) { launch(std::move(task)); }

// Needs a loaded trip; rebuild() adds the header section only when there is one. Several
// references are joined in one title: A and B give "Viaje A · B".
QWidget* TripStopsPage::header() const {
    const Json& trip = *_controller->trip();
    const QString title = _controller->emptyMovement()
                              ? korvelan::tr("Traslado de remolque vacío")
                              : korvelan::tr("Viaje {0}", {[&] {
                                                 QStringList refs;
                                                 for (const std::string& r : records::trip::references(trip))
                                                     refs << text(r);
                                                 return refs.join(QStringLiteral(" · "));
                                             }()});
    const QString route =
        text(records::trip::origin(trip)) + QStringLiteral(" → ") + text(records::trip::destination(trip));
    return card({label(title, 20, QFont::Bold, theme::kInk, QStringLiteral("trip-header-title")),
                 label(route, 14, QFont::Normal, theme::kInkMuted, QStringLiteral("trip-header-route")),
                 label(rules::statusLine(trip, _controller->emptyMovement()), 14, QFont::DemiBold, theme::kPrimary,
                       QStringLiteral("trip-header-status"))},
                QStringLiteral("trip-header"));
}

// Creates, updates or sets aside the map and the stored image before the cards are built, because
// routeCard() just takes the widgets it finds in _routeMap and _snapshot. The two exclude each
// other: choosing one deletes the other.
void TripStopsPage::updateRouteMap(rules::RouteCard kind) {
    const TripStopsController& c = *_controller;
    // Kept aside, hidden, while the card shows something else for a while.
    const auto park = [this](QWidget* widget) {
        // A widget still inside a card would be destroyed with that card, so it is moved back
        // under the page. One that is missing or already there needs nothing.
        if (!widget || widget->parentWidget() == this) return;
        widget->hide();
        widget->setParent(this);
    };
    if (isMapCard(kind)) {
        delete _snapshot;
        if (!_routeMap) {
            fleet::HistoricalRoadMapOptions options;
            options.tripId = c.args().tripId;
            options.driverName = c.driverName();
            options.plate = c.plate();
            options.recordedPoints = c.routePoints();
            options.blackStops = c.blackStops();
            _routeMap = new fleet::HistoricalRoadMap(_api, std::move(options), _mapEnvironment, this);
            _routeMap->hide();
            _routeMap->setFixedHeight(300);
            // Remembering the revision lets later rebuilds see whether the points changed. With
            // the map at revision 3 and the controller at 3 nothing is handed over; at 4 the new
            // points are.
            _routeMapRevision = c.traceRevision();
        } else if (_routeMapRevision != c.traceRevision()) {
            // The same map: it reads the road trace again for the new points.
            _routeMap->setRecordedPoints(c.routePoints());
            _routeMapRevision = c.traceRevision();
        }
        return;
    }
    if (kind == rules::RouteCard::Snapshot) {
        delete _routeMap;
        // A new trace makes a new card.
        if (_snapshot && _snapshotKey != *c.traceHash()) delete _snapshot;
        if (!_snapshot) {
            fleet::RouteSnapshotCardOptions options;
            options.tripId = c.args().tripId;
            // The hash is read unchecked: the Snapshot kind is taken to mean that there is one,
            // and rules::routeCard() is told whether it exists.
            options.traceHash = *c.traceHash();
            options.driverName = c.driverName();
            options.plate = c.plate();
            options.recordedPoints = c.routePoints();
            options.blackStops = c.blackStops();
            _snapshot = new fleet::RouteSnapshotCard(_api, std::move(options), _mapEnvironment, this);
            _snapshot->hide();
            _snapshotKey = *c.traceHash();
        }
        return;
    }
    // For a failed trace, no data or no card, both widgets wait here, so a route that comes back
    // shows the same map without creating it again.
    park(_routeMap);
    park(_snapshot);
}

// Builds the frame around the widgets updateRouteMap() prepared. Returning null for None makes
// place() leave the section out.
QWidget* TripStopsPage::routeCard(rules::RouteCard kind) {
    switch (kind) {
    case rules::RouteCard::None:
        return nullptr;
    case rules::RouteCard::Failed:
        return card({bodyText(korvelan::tr("No se pudo cargar la ruta GPS.")),
                     textButton(korvelan::tr("Reintentar"), QStringLiteral("route-retry"),
                                [this] { run(_controller->load()); })},
                    QStringLiteral("route-card-failed"));
    case rules::RouteCard::NoData:
        return card({bodyText(korvelan::tr("No hay datos GPS registrados para crear una imagen de esta ruta."))},
                    QStringLiteral("route-card-no-data"));
    case rules::RouteCard::Snapshot: {
        auto* shown = new SoftCard;
        shown->setObjectName(QStringLiteral("route-card-snapshot"));
        // The image moves from the page, or from an earlier card, into this one.
        shown->setChild(_snapshot);
        _snapshot->show();  // a change of parent hides it
        return shown;
    }
    case rules::RouteCard::Map:
    case rules::RouteCard::MapOnePoint:
        break;
    }
    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addWidget(label(korvelan::tr("Ruta GPS registrada"), 16, QFont::Bold, theme::kInk), 1);
    auto* satellite = new SatelliteViewButton;
    satellite->setObjectName(QStringLiteral("route-satellite"));
    topRow->addWidget(satellite, 0, Qt::AlignVCenter);
    // Putting the map into the new card's layout takes it out of any card that held it. place()
    // builds new parts before it removes old ones, so the map has left the old card by the time
    // that one is deleted.
    QList<QWidget*> rows{top, _routeMap};
    if (kind == rules::RouteCard::MapOnePoint) {
        rows << bodyText(korvelan::tr("Solo se registró un punto GPS; no se puede reconstruir el trayecto."),
                         QStringLiteral("route-one-point"));
    }
    SoftCard* shown = card(rows, QStringLiteral("route-card-map"));
    _routeMap->show();  // a change of parent hides it
    return shown;
}

// Makes the card with its heading alone; the lines come from fillTimeline() once place() has put
// the card in the column.
QWidget* TripStopsPage::buildTimeline() {
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QLabel* heading = label(korvelan::tr("Cronología del viaje"), 16, QFont::Bold, theme::kInk);
    rows->addWidget(heading);
    rows->addSpacing(6);
    _timelineRows = rows;
    // The parts of an earlier card belong to that card. Forgetting them makes fillTimeline()
    // insert a full new set here.
    _timelineParts.clear();
    _timelineTexts.clear();
    _timeline = new SoftCard(box);
    _timeline->setObjectName(QStringLiteral("journey-timeline"));
    return _timeline;
}

void TripStopsPage::fillTimeline(const std::vector<rules::TimelineLine>& lines) {
    // No timeline card has been built yet, so there is no layout to fill.
    if (!_timelineRows) return;
    // One part a stop, each from its arrival on: the 30 s tick moves only
    // the running stop's durations, so only its part is laid out again. Plain
    // text in runs of one style: rich text lays out many times slower.
    std::vector<std::vector<const rules::TimelineLine*>> parts;
    std::vector<QString> keys;
    for (const rules::TimelineLine& line : lines) {
        // An emphasised line opens a new part, and so does the very first line even when plain.
        // With * marking emphasis, the lines A*, b, c, D*, e become two parts, A* b c and D* e.
        if (parts.empty() || line.emphasised) {
            parts.emplace_back();
            keys.emplace_back();
        }
        parts.back().push_back(&line);
        // The key records text and emphasis, so a line that changes only its style also renews its
        // part. The part A* b c has a key of three entries: *A, b and c, each after a line break.
        keys.back() += (line.emphasised ? QStringLiteral("\n*") : QStringLiteral("\n")) + line.text;
    }
    const auto build = [](const std::vector<const rules::TimelineLine*>& part) {
        auto* box = new QWidget;
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        QStringList run;
        bool emphasised = false;
        // Turns the lines gathered so far into one label. For the part A*, b, c it runs with
        // nothing gathered at A and returns, makes a bold label of A when b arrives, and at the
        // end makes one plain label of b and c.
        const auto flush = [&] {
            if (run.isEmpty()) return;
            QLabel* shown = emphasised ? label(run.join(u'\n'), 15.5, QFont::Bold, theme::kInk)
                                       : label(run.join(u'\n'), 14, QFont::Normal, theme::kInk);
            shown->setObjectName(QStringLiteral("timeline-lines"));
            if (emphasised) shown->setContentsMargins(0, 4, 0, 0);
            rows->addWidget(shown);
            run.clear();
        };
        for (const rules::TimelineLine* line : part) {
            if (line->emphasised != emphasised) flush();
            emphasised = line->emphasised;
            run << line->text;
        }
        // The last run has no change of style after it, so it is written out here.
        flush();
        return box;
    };
    // The heading and the space under it come first in the rows.
    constexpr int kFirstPart = 2;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Part i sits two places further down than its number: the third part, with i = 2, is item
        // 4 of the layout.
        const int at = kFirstPart + static_cast<int>(i);
        if (i < _timelineParts.size() && _timelineParts[i]) {
            // Same text, same widget: the part is not touched and causes no new layout.
            if (_timelineTexts[i] == keys[i]) continue;
            QWidget* fresh = build(parts[i]);
            // replaceWidget() hands back the old layout item, which the caller must delete. The
            // old widget is not part of that item's ownership and is deleted on its own in the
            // next line.
            delete _timelineRows->replaceWidget(_timelineParts[i], fresh);
            delete _timelineParts[i];
            _timelineParts[i] = fresh;
            fresh->show();
            continue;
        }
        QWidget* fresh = build(parts[i]);
        _timelineRows->insertWidget(at, fresh);
        fresh->show();
        _timelineParts.emplace_back(fresh);
    }
    // Fewer parts than before: the surplus goes from the end, and deleting a widget also removes
    // it from its layout.
    while (_timelineParts.size() > parts.size()) {
        delete _timelineParts.back();
        _timelineParts.pop_back();
    }
    // Texts and parts share their index, so the keys are stored once the parts match them.
    _timelineTexts = std::move(keys);
}

// Runs on each tick and goes past place(), so cards, map and scroll position are left alone.
// Without a timeline card or a trip there is nothing to update.
void TripStopsPage::rebuildTimeline() {
    if (!_timeline || !_controller->trip()) return;
    const std::optional<std::vector<rules::TimelineLine>> lines = rules::timeline(
        _controller->stops(), rules::noMoreRecords(rules::tripStatus(*_controller->trip())), _controller->now());
    if (lines) fillTimeline(*lines);
}

// Builds one stop's card from the controller's present state. The index counts from zero and the
// title from one, so index 0 reads "Parada 1". Whatever is shown here from outside the stop must
// also be part of the stop's key in rebuild(), or the card would go stale.
QWidget* TripStopsPage::stopCard(const Json& s, std::size_t index) {
    const TripStopsController& c = *_controller;
    const Json& trip = *c.trip();
    const bool noRecords = rules::noMoreRecords(rules::tripStatus(trip));
    const QString stopId = text(stop::id(s));
    QList<QWidget*> rows;

    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addWidget(rules::stopBadge(stop::recorded(s, stop::Progress::Finished)));
    topRow->addWidget(label(korvelan::tr("Parada {0} · {1}", {QString::number(index + 1), rules::kindLabel(s)}), 16,
                            QFont::Bold, theme::kInk, QStringLiteral("stop-title")),
                      1);
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("stop-copy-") + stopId);
    copy->setIcon(copyIcon(theme::kInkMuted));
    copy->setAutoRaise(true);
    copy->setToolTip(korvelan::tr("Copiar horario"));
    copy->setAccessibleName(korvelan::tr("Copiar horario"));
    // The stop is captured by value, because a reload replaces the controller's list and a
    // reference into it would dangle.
    connect(copy, &QToolButton::clicked, this, [this, s] { copyStopSchedule(s); });
    topRow->addWidget(copy, 0, Qt::AlignTop);
    rows << top;

    const QString place = text(stop::place(s));
    const QString business = text(stop::businessName(s)).trimmed();
    // Without a business name the first row is null and column() leaves it out.
    auto* address = column({business.isEmpty() ? nullptr : label(business, 14, QFont::Bold, theme::kInk),
                            label(place, 14, QFont::Normal, theme::kPrimary)},
                           2);
    rows << new StopAddressLink(place, address, [this](const QString& message) { showSnack(message); });

    // Dock, reference, telephone and notes each get a row only when they have text.
    if (const QString dock = text(stop::dock(s)); !dock.isEmpty()) {
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(warehouseIcon(theme::kInkMuted).pixmap(18, 18));
        lineRow->addWidget(icon);
        lineRow->addWidget(bodyText(korvelan::tr("Muelle: {0}", {dock})), 1);
        rows << line;
    }
    if (const QString reference = text(stop::reference(s)); !reference.isEmpty())
        rows << bodyText(korvelan::tr("Referencia: {0}", {reference}));
    if (const QString phone = text(stop::warehousePhone(s)); !phone.isEmpty())
        rows << bodyText(korvelan::tr("Teléfono de almacén: {0}", {phone}));
    if (const QString notes = text(stop::notes(s)); !notes.isEmpty())
        rows << label(notes, 14, QFont::Normal, theme::kBlueGrey);
    rows << rules::divider();
    // The recorded times in one label, a line each: a long trip has many cards.
    QStringList times;
    times << korvelan::tr("Cita: {0}", {rules::stopTimeOf(s, "appointment_at", noRecords)});
    times << korvelan::tr("Llegada: {0}", {rules::stopTimeOf(s, "arrived_at", noRecords)});
    const Json* automation = records::readObject(s, "gps_automation");
    // Adds a line for an automatic entry or exit when the stop carries that record; without
    // gps_automation, or without the named entry, it adds nothing.
    const auto detection = [&](const char* key, const char* source) {
        const Json* entry = automation ? records::readObject(*automation, key) : nullptr;
        if (!entry) return;
        times << labelledText(korvelan::tr(source) + QStringLiteral(" · ") + text(readText(*entry, "title")),
                              rules::stopTimeOf(*entry, "at", noRecords));
    };
    // Placed between arrival and start, as the exit is placed after the finish, so the lines
    // follow the course of the visit.
    detection("site_enter", "Entrada recinto");
    times << korvelan::tr("Inicio: {0}", {rules::stopTimeOf(s, "started_at", noRecords)});
    times << korvelan::tr("Fin: {0}", {rules::stopTimeOf(s, "finished_at", noRecords)});
    detection("site_exit", "Salida recinto");
    if (const auto late = records::readWhole(s, "late_minutes"))
        times << korvelan::tr("Retraso respecto a la cita: {0} min", {QString::number(*late)});
    if (const auto waiting = records::readWhole(s, "waiting_minutes"))
        times << korvelan::tr("Espera antes de muelle: {0} min", {QString::number(*waiting)});
    QLabel* timesLabel = bodyText(times.join(u'\n'), QStringLiteral("stop-times"));
    // With wrapping off each recorded time keeps to its own line.
    timesLabel->setWordWrap(false);
    rows << timesLabel;

    // Only unloading stops get the refusal control. A refusal already recorded is passed along
    // with it, otherwise nullopt.
    if (stop::kind(s) == "unload") {
        const Json* refusal = records::readObject(s, "delivery_refusal");
        // The callback holds a guarded pointer instead of the page, as it may run after the card
        // that made it has been replaced or the page closed.
        QPointer<TripStopsController> controller(_controller);
        rows << deliveryRefusalControl(_api, c.args().tripId, stopId, c.args().traffic, rules::refusalAllowed(trip, s),
                                       refusal ? std::optional<Json>(*refusal) : std::nullopt,
                                       [controller] { return reloadWith(controller, true); });
    }

    if (rules::stopActionShown(trip, c.stops(), index, c.args().traffic)) {
        const rules::StopAction action = rules::nextAction(s);
        // While a step is being recorded the button says so. The busy flag is part of the card's
        // key, so the caption changes back when the step ends.
        const QString caption = c.busy() ? korvelan::tr("Registrando…") : rules::stopActionText(s, action);
        auto* button = new GradientButton(
            caption,
            [this, stopId] {
                // A press during a running step is ignored here, and progress() checks the same
                // flag again.
                if (!_controller->busy()) run(_controller->progress(stopId));
            },
            {}, true);
        button->setObjectName(QStringLiteral("stop-action-") + stopId);
        rows << button;
    }
    SoftCard* shown = card(rows, QStringLiteral("stop-card-") + stopId);
    return shown;
}

// Brings the column in line with the wanted sections while touching as few widgets as possible.
// With header, error and route shown and just header and route wanted under unchanged keys, the
// header stays, the route is moved to index 1 and the error, pushed to index 2, is removed.
void TripStopsPage::place(std::vector<Section> sections) {
    std::vector<Placed> next;
    next.reserve(sections.size());
    for (Section& section : sections) {
        const auto old =
            std::find_if(_placed.begin(), _placed.end(), [&](const Placed& placed) { return placed.id == section.id; });
        // The same id with the same key means the widget still shows the right thing, so its
        // builder is not run.
        if (old != _placed.end() && old->widget && old->key == section.key) {
            next.push_back(std::move(*old));
            // Marks the old entry as used. A second section with the same id would find no widget
            // in it and be built separately instead of sharing one.
            old->widget = nullptr;
            continue;
        }
        QWidget* built = section.build ? section.build() : nullptr;
        // A builder may decline by returning null. The section is then not remembered, so it is
        // asked again at the next rebuild.
        if (!built) continue;
        next.push_back({section.id, section.key, built, true});
    }
    // The column holds the parts in this order, then its stretch; a part
    // that stayed in its place is not touched, so nothing lays out again.
    for (std::size_t i = 0; i < next.size(); ++i) {
        QWidget* widget = next[i].widget;
        const int index = static_cast<int>(i);
        if (QLayoutItem* item = _column->itemAt(index); item && item->widget() == widget) continue;
        // A kept part that changes position is first taken out of the layout. Deleting the layout
        // item leaves the widget alive for the insertion that follows.
        if (const int at = _column->indexOf(widget); at >= 0) delete _column->takeAt(at);
        _column->insertWidget(index, widget);
        if (next[i].fresh) widget->show();  // at once, not when the layout gets to it
        next[i].fresh = false;
    }
    // The wanted parts now fill the front and the stretch is last, so whatever lies between them
    // is out of date. With 5 parts wanted and 8 items in the column, two are removed and 6 remain.
    while (_column->count() > static_cast<int>(next.size()) + 1) {
        QLayoutItem* item = _column->takeAt(static_cast<int>(next.size()));
        if (QWidget* old = item->widget()) {
            // Hidden at once but deleted later, because a rebuild can start from a click on a
            // button inside this very part.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    _placed = std::move(next);
}

// Describes the whole page from the controller's state, from top to bottom, in the order the parts
// appear. A section's key has to cover everything its builder shows or captures, unless the widget
// is updated in another way, as the map, the deposit card and the timeline are.
void TripStopsPage::rebuild() {
    ++_rebuilds;
    const TripStopsController& c = *_controller;
    const std::optional<Json>& trip = c.trip();
    // Before the first load the trip passed here is null. The branches below read *trip on the
    // strength of these flags, so a flag that needs a trip must stay false without one.
    const rules::PageActions actions =
        rules::pageActions(trip ? &*trip : nullptr, c.emptyMovement(), c.viewer(), bool(c.args().showIncidents),
                           bool(c.args().reportIncident), bool(c.args().editTrip));
    const QString tripKey = trip ? dumped(*trip) : QString();

    _title->setText(c.emptyMovement() ? korvelan::tr("Traslado de remolque vacío")
                                      : korvelan::tr("Detalles del viaje"));
    QPointer<TripStopsController> controller(_controller);
    const auto reloadThenRefresh = [controller] { return reloadWith(controller, true); };
    // The driver button lives in the title bar, outside the sections, and so has its own key: the
    // trip's text while the button is offered, empty otherwise. It is renewed when the trip
    // changes and removed when no longer offered.
    if (const QString titleKey = actions.changeDriver ? tripKey : QString(); titleKey != _titleKey) {
        _titleKey = titleKey;
        while (QLayoutItem* item = _titleActions->takeAt(0)) {
            if (QWidget* old = item->widget()) old->deleteLater();
            delete item;
        }
        if (actions.changeDriver) {
            // The slot may return null, and the title bar then stays without a button.
            if (QWidget* driver = tripDriverButton(_api, *trip, reloadThenRefresh)) _titleActions->addWidget(driver);
        }
    }
    _progress->setVisible(c.loading());

    const TripStopsArgs& args = c.args();
    std::vector<Section> sections;
    const auto add = [&sections](QString id, QString key, std::function<QWidget*()> build) {
        sections.push_back({std::move(id), std::move(key), std::move(build)});
    };
    // The key is empty, so such a button is kept from one rebuild to the next with its first
    // handler. Handlers therefore have to look up the controller's state when clicked and not
    // capture it here.
    const auto actionButton = [&add](const char* source, const QString& name, std::function<void()> onClick) {
        add(name, QString(),
            [source, name, onClick = std::move(onClick)] { return textButton(korvelan::tr(source), name, onClick); });
    };

    if (trip) add(QStringLiteral("header"), flag(c.emptyMovement()) + tripKey, [this] { return header(); });
    if (c.errorText()) {
        // The text is its own key: a repeated error keeps its label and a different one replaces
        // it.
        add(QStringLiteral("error"), *c.errorText(), [text = *c.errorText()] {
            return label(UiStrings::serverError(text), 14, QFont::Normal, theme::kError,
                         QStringLiteral("trip-stops-error"));
        });
    }
    if (actions.tripIncidents) {
        // Opens the incidents and reloads the trip once they return, without asking the shell to
        // refresh.
        actionButton("Incidencias del viaje", QStringLiteral("trip-incidents"),
                     [this] { run(_controller->runThenLoad(_controller->args().showIncidents)); });
    }
    if (actions.depositCard) {
        // One card for the page's life: it keeps its own record while the
        // reloaded trip's deposit agrees with the one before (setTrip below).
        add(QStringLiteral("deposit"), flag(!args.traffic), [this, controller, trip = *trip, driver = !args.traffic] {
            // An empty key tells the end of rebuild() that the card was just made from this trip
            // and needs no setTrip().
            _depositTripKey.clear();
            return trailerDepositCard(
                _api, _navigator, trip, [controller] { return reloadWith(controller, false); }, driver);
        });
    }
    // An action without its page is not offered at all.
    if (args.openSchedule) {
        actionButton("Ver horario", QStringLiteral("trip-schedule"), [this] {
            // Opened on its own, with no reload afterwards, unlike the buttons that go through
            // runThenLoad().
            if (const TripAction& open = _controller->args().openSchedule) run(open());
        });
    }

    // Empty until a trip has been loaded.
    const std::string status = trip ? records::trip::status(*trip) : std::string();
    const rules::RouteCard routeKind =
        rules::routeCard(c.routeError().has_value(), status, c.routeSamples(), c.traceHash().has_value());
    // Has to come before the section is added: it sets _snapshotKey, which goes into the key, and
    // prepares the widgets the builder will use.
    updateRouteMap(routeKind);
    // New points do not change the key of a map card, since the map was already given them. A new
    // error text or a new image hash does change it and brings a new card.
    add(QStringLiteral("route"),
        QString::number(static_cast<int>(routeKind)) + c.routeError().value_or(QString()) +
            (routeKind == rules::RouteCard::Snapshot ? _snapshotKey : QString()),
        [this, routeKind] { return routeCard(routeKind); });

    std::optional<std::vector<rules::TimelineLine>> lines;
    if (actions.timeline) lines = rules::timeline(c.stops(), rules::noMoreRecords(rules::tripStatus(*trip)), c.now());
    // The empty key keeps the card while there are lines to show; its contents are brought up to
    // date by fillTimeline() below.
    if (lines) add(QStringLiteral("timeline"), QString(), [this] { return buildTimeline(); });

    if (args.openZoneEvents) {
        actionButton("Llegadas y salidas automáticas", QStringLiteral("trip-zone-events"), [this] {
            if (_controller->args().openZoneEvents) _controller->args().openZoneEvents();
        });
    }
    if (actions.cargoAndCompletion) {
        // Both buttons capture the trip by value, so the whole trip is in their keys and a changed
        // trip gives them a fresh copy.
        add(QStringLiteral("cargo"), flag(args.traffic) + tripKey, [this, trip = *trip, reloadThenRefresh] {
            return cargoCancellationButton(_api, trip, _controller->args().traffic, reloadThenRefresh);
        });
        add(QStringLiteral("completion"), flag(args.traffic) + tripKey, [this, trip = *trip, reloadThenRefresh] {
            return trafficCompleteButton(_api, trip, _controller->args().traffic, reloadThenRefresh,
                                         [this](const QString& message) { showSnack(message); });
        });
    }
    if (trip) {
        // A note of nothing but spaces is empty after trimming and gets no card.
        if (const QString note = text(records::trip::closingNote(*trip)).trimmed(); !note.isEmpty()) {
            add(QStringLiteral("closing-note"), note, [note] {
                return card({label(korvelan::tr("Observaciones de cierre"), 15, QFont::Bold, theme::kInk),
                             bodyText(note, QStringLiteral("closing-note"))},
                            QStringLiteral("closing-note-card"));
            });
        }
        // An empty trailer movement shows one card for all its stops in place of a card for each.
        if (c.emptyMovement()) {
            Json stops = Json::array();
            for (const Json& s : c.stops()) stops.push_back(s);
            QString key = tripKey + dumped(stops);
            add(QStringLiteral("empty-movement"), std::move(key),
                [trip = *trip, stops = std::move(stops)] { return new EmptyMovementCard({}, trip, stops); });
        } else {
            // The deposit mark lets the stop cards be rebuilt when the trailer goes into or out of
            // deposit, even if the status stays the same.
            const std::string tripState = rules::tripStatus(*trip) + (tripInDeposit(&*trip) ? "|d" : "");
            for (std::size_t i = 0; i < c.stops().size(); ++i) {
                const Json& s = c.stops()[i];
                // Everything the card shows: its stop, its place, whether it
                // offers the step and what the trip allows.
                const bool action = rules::stopActionShown(*trip, c.stops(), i, args.traffic);
                // For the first stop with its step offered, not busy and no refusal allowed, the
                // key begins with 0100, followed by the trip's state and the stop's full text.
                // Busy counts only where a button shows, so the other cards stay untouched during
                // a step.
                QString key = QString::number(i) + flag(action) + flag(action && c.busy()) +
                              flag(rules::refusalAllowed(*trip, s)) + QString::fromStdString(tripState) + dumped(s);
                // The position is part of the id, so two stops with the same stop id still get a
                // card each. The builder may use the index because place() runs within this same
                // rebuild, before the list can change.
                add(QStringLiteral("stop:") + text(stop::id(s)) + QLatin1Char(':') + QString::number(i), std::move(key),
                    [this, i] { return stopCard(_controller->stops()[i], i); });
            }
        }
    }
    if (actions.reportIncident) {
        actionButton("Incidencias", QStringLiteral("trip-report-incident"),
                     [this] { run(_controller->runThenLoad(_controller->args().reportIncident)); });
    }
    if (actions.editTrip) {
        actionButton("Editar viaje", QStringLiteral("trip-edit"), [this] { run(_controller->editThenLoad()); });
    }
    if (actions.controlDocument) {
        const bool has = c.hasControlDocument();
        // The caption depends on whether a document exists, so that flag is the key.
        add(QStringLiteral("trip-control-document"), flag(has), [this, has] {
            return textButton(korvelan::tr(has ? "Descargar carta de porte" : "Generar carta de porte"),
                              QStringLiteral("trip-control-document"),
                              [this] { run(_controller->runThenLoad(_controller->args().openDeCA)); });
        });
    }
    if (actions.deliveryNotes) {
        actionButton("Ver albarán", QStringLiteral("trip-delivery-notes"), [this] {
            if (TripAction show = _controller->args().showAlbaran) run(show());
        });
    }
    if (actions.invoice) {
        actionButton("Factura · Descargar cuando esté pagada", QStringLiteral("trip-invoice"), [this] {
            // An opener's own invoice action goes first. Without one the page opens the invoice
            // itself, which takes a navigator and a loaded trip.
            if (TripAction open = _controller->args().openInvoice) {
                run(open());
            } else if (_navigator && _controller->trip()) {
                openTripInvoice(*_navigator, _api, *_controller->trip(), viewerRole());
            }
        });
    }
    if (actions.closeTrip) {
        // Closing runs the opener's action and then reloads the trip, whatever the outcome of the
        // action.
        add(QStringLiteral("trip-close"), QString(), [this] {
            auto* close = new GradientButton(korvelan::tr("Cerrar viaje · Adjuntar albarán"),
                                             [this] { run(_controller->runThenLoad(_controller->args().closeTrip)); });
            close->setObjectName(QStringLiteral("trip-close"));
            return close;
        });
        actionButton("Más tarde · Mantener viaje abierto", QStringLiteral("trip-close-later"), [this] {
            // Leaves the trip as it is and just goes back, again only while this page is on top.
            if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
        });
    }

    // Removing and inserting parts can move the scroll bar, so its position is noted before
    // place() and put back at the end if it has changed.
    const int scrolled = _scroll->verticalScrollBar()->value();
    place(std::move(sections));
    if (trip && tripKey != _depositTripKey) {
        for (const Placed& placed : _placed) {
            if (placed.id != QLatin1String("deposit")) continue;
            if (auto* card = qobject_cast<TrailerDepositCard*>(placed.widget)) {
                // A kept card is given the reloaded trip; one built in this pass already has it,
                // as its emptied key shows. Storing the key afterwards stops the same trip from
                // being handed over at every rebuild.
                if (!_depositTripKey.isEmpty()) card->setTrip(*trip);
                _depositTripKey = tripKey;
            }
        }
    }
    // place() has just removed the card, so a tick arriving later must not find it.
    if (!lines) _timeline = nullptr;
    // Comes after place(), because a new card's rows exist only once its builder has run.
    if (lines) fillTimeline(*lines);
    if (_scroll->verticalScrollBar()->value() != scrolled) _scroll->verticalScrollBar()->setValue(scrolled);
}

void TripStopsPage::copyStopSchedule(const Json& s) {
    // The same rule as on the card decides how missing times are written, so the copied text
    // agrees with what is shown.
    const bool noRecords = _controller->trip() && rules::noMoreRecords(rules::tripStatus(*_controller->trip()));
    QApplication::clipboard()->setText(rules::copyLines(s, noRecords).join(u'\n'));
    showSnack(korvelan::tr("Copiado"));
}

void TripStopsPage::showSnack(const QString& message) {
    _snack->setText(message);
    // The label is resized to its text before it is placed, as the position is worked out from its
    // size.
    _snack->adjustSize();
    placeSnack();
    _snack->show();
    _snack->raise();
    // The new message's timer takes the place of the one held for the message before.
    _snackTimer = _timers.singleShot(kSnackTime, [this] { _snack->hide(); });
}

// Centred, 24 pixels above the lower edge: on a page of 400 by 600 a label of 100 by 30 goes to x
// 150, y 546.
void TripStopsPage::placeSnack() { _snack->move((width() - _snack->width()) / 2, height() - _snack->height() - 24); }

void TripStopsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The position depends on the page's size, so it is worked out again after each resize, even
    // while the label is hidden.
    placeSnack();
}

void TripStopsPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        // F5 starts a full load without the checks that hold back the periodic refresh.
        run(_controller->load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Asks the question and turns the dialog's result code into a choice. The controller awaits it
// before starting a load that has no control document, and records the step only for HaveDocument.
QCoro::Task<LoadDocumentChoice> TripStopsPage::askLoadDocument() {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("load-document-dialog"));
    // Qt deletes the dialog once it closes, so the answer comes from the awaited result and not
    // from the dialog afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(korvelan::tr("Documentación antes de cargar"));
    dialog->setFont(theme::font(14));
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(12);
    layout->addWidget(label(korvelan::tr("Documentación antes de cargar"), 17, QFont::Bold, theme::kInk));
    QLabel* message = bodyText(korvelan::tr(
        "Crea la carta de porte antes de empezar la carga, o confirma que ya dispones del documento de transporte "
        "emitido fuera de Korvelan. Después de iniciar la carga no se puede crear una carta inicial con fecha "
        "anterior."));
    message->setMinimumWidth(380);
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox;
    QPushButton* create = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    QPushButton* have = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    setShownText(create, korvelan::tr("Crear carta de porte"));
    setShownText(have, korvelan::tr("Ya dispongo del documento"));
    create->setObjectName(QStringLiteral("load-document-create"));
    have->setObjectName(QStringLiteral("load-document-have"));
    // The button box's own signals are not connected, so these calls are what closes the dialog: 1
    // stands for creating the document and 2 for having it.
    connect(create, &QPushButton::clicked, dialog.data(), [d = dialog.data()] { d->done(1); });
    connect(have, &QPushButton::clicked, dialog.data(), [d = dialog.data()] { d->done(2); });
    layout->addWidget(buttons);
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    have->setDefault(true);
    have->setFocus();
    if (_navigator) _navigator->pushOverlay(dialog);
    dialog->open();
    QCoro::Task<int> asking = dialogFinished(dialog);
    const int answer = co_await std::move(asking);
    if (answer == 1) co_return LoadDocumentChoice::CreateDocument;
    if (answer == 2) co_return LoadDocumentChoice::HaveDocument;
    // Escape or closing the window ends a QDialog with 0, which matches neither button and leaves
    // the step unrecorded.
    co_return LoadDocumentChoice::Dismissed;
}

}  // namespace korvelan
