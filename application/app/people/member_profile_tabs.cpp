// The profile's tabs: the day's trips, the documents and the member's data.
#include "application/app/people/member_profile_page.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/member_profile_parts.h"
#include "application/app/people/profile_settings_page.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/app/trips/changes/trip_driver_button.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/app/trips/detail/trip_detail_slots.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/scheduled_trip_label.h"
#include "application/app/trips/stop_labels.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_edit_policy.h"
#include "application/app/trips/trip_order_button.h"
#include "application/app/trips/trip_work_order.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/activity_badge.h"
#include "application/components/floating_snack.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/profile_colours.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "application/records/trip.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"

namespace korvelan {

namespace {

namespace member = records::member;
using namespace profile_parts;

}  // namespace

// Builds a fresh row of four segments. The index in labels is also the index in segments, the
// number in the object name and the value handed to selectSegment, so a tab can only be moved by
// changing all of these together. Segment 1 is "Calendario" for a contractor's profile and
// "Extras" otherwise, but a coordinator's is "Extras" even when the contractor flag is set, as
// trafficProfile is tested first.
QWidget* SelectedDriverProfilePage::tabBar() {
    const bool coordinator = _inputs.trafficProfile;
    const QString labels[4] = {coordinator ? korvelan::tr("Mi jornada") : korvelan::tr("Viajes de hoy"),
                               coordinator ? korvelan::tr("Extras")
                                           : (_inputs.contractor ? korvelan::tr("Calendario") : korvelan::tr("Extras")),
                               korvelan::tr("Documentos"), korvelan::tr("Ajustes")};
    QList<QPushButton*> segments;
    for (int i = 0; i < 4; ++i) {
        auto* segment = new QPushButton;
        segment->setObjectName(QStringLiteral("profile-tab-%1").arg(i));
        setShownText(segment, labels[i]);
        segments.append(segment);
    }
    QWidget* bar = segmentedButtons(segments);
    bar->setObjectName(QStringLiteral("profile-tabs"));
    segments[_selectedTab]->setChecked(true);
    for (int i = 0; i < 4; ++i) {
        connect(segments[i], &QPushButton::clicked, this, [this, segments, i] {
            // Runs before the check below because it may change _selectedTab. With tab 0 shown and
            // segment 1 clicked, either _selectedTab is now 1 and nothing more is done, or it is
            // still 0 and segment 0 is checked again.
            selectSegment(i);
            // A segment that opens a page leaves the highlight where it was.
            if (i != _selectedTab) segments[_selectedTab]->setChecked(true);
        });
    }
    return bar;
}

// Makes the tab's frame on the first call and then only refreshes it: each call walks the trips
// again and places one keyed row after another in the kept rows, closing the pass with finish. The
// order of the place calls is the order of the sections: unfinished freight trips of today,
// scheduled trips, active movements without freight, finished trips.
void SelectedDriverProfilePage::renderTrips() {
    const QDate day = today();
    // Compared before _shownDay is overwritten on the next line; the other way round the day would
    // never look new and the date would stay at yesterday's.
    const bool newDay = day != _shownDay;
    _shownDay = day;
    if (!_tripsTab) {
        _tripsTab = new QWidget;
        _tripsTab->setObjectName(QStringLiteral("profile-trips"));
        auto* column = new QVBoxLayout(_tripsTab);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(line(korvelan::tr("Viajes de hoy"), 19, QFont::Bold));
        _tripsDate = line(QString(), 14, QFont::Normal, theme::kInkMuted);
        _tripsDate->setObjectName(QStringLiteral("profile-trips-date"));
        column->addWidget(_tripsDate);
        auto* blocks = new QVBoxLayout;
        blocks->setContentsMargins(0, 0, 0, 0);
        blocks->setSpacing(12);
        column->addLayout(blocks);
        // Room the tab is given beyond its cards goes below them, not into
        // the title and date, which would move the cards in view.
        column->addStretch(1);
        _cards = std::make_unique<KeptRows>(blocks, KeptRows::Making::InView);
        _tabBox->addWidget(_tripsTab);
    }
    // Writing the date out is not cheap; it changes only with the day.
    if (newDay || _tripsDate->text().isEmpty()) _tripsDate->setText(UiStrings::fullDate(day));

    // The lists hold pointers to trips, not copies, so they serve this pass only. Whatever is kept
    // for later, such as the row makers below, captures the trip itself by value.
    const profile_trips::TripLists lists = profile_trips::tripLists(_trips, _stops, day);
    // Runs parallel to lists.today: numbers[i] belongs to today[i]. Both loops over today use the
    // same i, so a trip has the same number whichever section it is drawn in.
    const std::vector<int> numbers = profile_trips::tripNumbers(lists.today, _stops);
    // Places one trip's card under a key made of the section's prefix and the trip's id. The
    // prefix keeps the sections apart, so a trip that goes from "trip-" to "finished-" is placed
    // as another row. The inputs go along with the key, and the closure builds the card from its
    // own copies of trip, number and order.
    const auto card = [&](const QString& key, const Json& trip, int number) {
        dayboard::CardInputs inputs = cardInputs(trip, number, lists);
        const bool orderEnabled = inputs.orderEnabled;
        // Made when it comes near the view, maybe after the page's trips were
        // read anew: it holds its own.
        const CardOrder order{inputs.orderPosition, inputs.orderCount};
        // The result may be null, as a row need not have its widget yet; journeyRow then reads
        // _moving itself when it makes the order button.
        QWidget* block = _cards->place(key + textOf(trip, "id"), inputs,
                                       [this, trip, number, order] { return journeyRow(trip, number, order); });
        // Saving an order reaches only the order buttons.
        if (block) {
            if (auto* button = block->findChild<TripOrderButton*>()) button->setAllowed(orderEnabled);
        }
    };
    // An empty list while trips are still loading proves nothing, so the message waits until
    // loading has ended. Scheduled trips may still follow below it, since only today's list is
    // asked.
    if (lists.today.empty() && !_loading) {
        _cards->place(QStringLiteral("no-trips"), std::nullopt, [] {
            auto* empty = new SoftCard(line(korvelan::tr("No hay viajes para mostrar."), 15));
            empty->setObjectName(QStringLiteral("profile-no-trips"));
            return empty;
        });
    }
    for (std::size_t i = 0; i < lists.today.size(); ++i) {
        const Json& trip = *lists.today[i];
        // A trip of today that is neither finished nor freight is skipped here; the movements are
        // drawn from lists.active further down.
        if (!profile_trips::finishedTrip(trip) && profile_trips::freightTrip(trip, _stops))
            card(QStringLiteral("trip-"), trip, numbers[i]);
    }
    if (!lists.upcoming.empty()) {
        _cards->place(QStringLiteral("upcoming-heading"), std::nullopt, [] {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            column->addWidget(divider);
            column->addWidget(line(korvelan::tr("Viajes programados"), 17, QFont::Bold));
            return box;
        });
        // Scheduled trips are counted on their own from 1, apart from today's numbers: with three
        // trips today, the first scheduled one is still "Viaje 1".
        int k = 0;
        for (const Json* trip : lists.upcoming) {
            // Only the trip is filled in, since the label is made from nothing else; the other
            // inputs keep their defaults.
            dayboard::CardInputs labelInputs;
            labelInputs.trip = *trip;
            // The label and the card of one trip are two rows and need two keys: for id 7,
            // "upcoming-label-7" and "upcoming-7".
            _cards->place(QStringLiteral("upcoming-label-") + textOf(*trip, "id"), labelInputs,
                          [shown = *trip] { return new ScheduledTripLabel(shown); });
            card(QStringLiteral("upcoming-"), *trip, ++k);
        }
    }
    for (const Json* trip : lists.active) {
        // Zero stands for no number: the movement card that journeyRow builds for these is not
        // given one.
        if (!profile_trips::freightTrip(*trip, _stops)) card(QStringLiteral("movement-"), *trip, 0);
    }
    // Finished trips go last but keep their place in the count. If the first of three trips is
    // finished, it is drawn below the other two and still carries numbers[0].
    for (std::size_t i = 0; i < lists.today.size(); ++i) {
        const Json& trip = *lists.today[i];
        if (profile_trips::finishedTrip(trip)) card(QStringLiteral("finished-"), trip, numbers[i]);
    }
    _cards->finish();
}

// Gathers the values that renderTrips hands to the kept rows with each card. Something new that a
// card draws from and that can change between renders belongs in here too, beside its use in
// journeyRow.
dayboard::CardInputs SelectedDriverProfilePage::cardInputs(const Json& trip, int number,
                                                           const profile_trips::TripLists& lists) const {
    // Everything a card is drawn from besides the page's fixed inputs.
    dayboard::CardInputs inputs;
    inputs.trip = trip;
    inputs.stops = dayboard::stopsOf(_stops, trip);
    inputs.number = number;
    const QString id = textOf(trip, "id");
    const auto unseen = _inputs.unseenIncidentsByTrip.find(id);
    inputs.incidents = unseen == _inputs.unseenIncidentsByTrip.end() ? 0 : unseen->second;
    // Only an active trip with at least one other in the order gets a position; for the rest the
    // order fields keep their defaults. Positions count from 1: the second of three trips gets
    // position 2 and count 3, and its button is enabled unless a move is being saved.
    if (activeWorkTrip(trip) && lists.order.size() > 1) {
        for (std::size_t i = 0; i < lists.order.size(); ++i) {
            if (textOf(*lists.order[i], "id") == id) {
                inputs.orderPosition = static_cast<int>(i) + 1;
                inputs.orderCount = static_cast<int>(lists.order.size());
                inputs.orderEnabled = !_moving;
            }
        }
    }
    return inputs;
}

// Draws one trip, in one of two forms. A trip without freight becomes an EmptyMovementCard and
// returns early; a freight trip gets a heading with status and buttons, its stops joined by
// connectors, the deposit card if there is one, and the actions at the foot. It may run later than
// the render that placed it, so it takes trip, number and order as arguments but reads _stops,
// _inputs and _moving as they are when it runs.
QWidget* SelectedDriverProfilePage::journeyRow(const Json& trip, int number, CardOrder order) {
    const QString id = textOf(trip, "id");
    const std::string key = id.toStdString();
    const auto stopsFound = _stops.find(key);
    // A named local, because loaded is a reference and needs something that lives to the end of
    // the method when the trip has no entry in _stops. Such a trip is treated as having no stops.
    const Json noStops = Json::array();
    const Json& loaded = stopsFound == _stops.end() ? noStops : stopsFound->second;
    if (!profile_trips::freightTrip(trip, _stops)) {
        // The click comes long after this method has returned, so the closure takes copies of what
        // it needs. The navigator is held by a QPointer, which turns null if the navigator is
        // destroyed first.
        QPointer<Navigator> navigator = _navigator;
        KorvelanApi* api = _inputs.api;
        TimerSource* timers = _inputs.timers;
        Lifecycle* lifecycle = _inputs.lifecycle;
        auto* card = new EmptyMovementCard(
            [this, navigator, api, id, timers, lifecycle] {
                JourneyScheduleEnvironment environment;
                environment.lifecycle = lifecycle;
                environment.timers = timers;
                openPage(new JourneySchedulePage(*api, id, navigator, environment));
            },
            trip, loaded);
        card->setObjectName(QStringLiteral("profile-movement-") + id);
        return card;
    }
    const QString status = textOf(trip, "status");
    // Deposited is worked out from the trip and not from its status text, and it takes precedence
    // over the status in the chip's wording and in the hours of the stops.
    const bool deposited = driverSegmentDeposited(trip);
    const bool active = activeWorkTrip(trip);
    const QColor colour = statusColour(status, deposited);
    const Json stops = profile_trips::shownStops(trip, _stops);

    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* title = new QPushButton;
    title->setObjectName(QStringLiteral("profile-trip-title"));
    title->setFlat(true);
    title->setCursor(Qt::PointingHandCursor);
    title->setFont(theme::font(19, QFont::Bold));
    title->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    setShownText(title, korvelan::tr("Viaje {0}", {QString::number(number)}));
    // Shared by the title and every stop label. It holds a copy of the trip, so a click opens the
    // trip as it was when the card was made.
    const auto open = [this, trip] { launch(_scope(tripAction(trip, _inputs.openTrip))); };
    connect(title, &QPushButton::clicked, this, open);
    head->addWidget(title);
    head->addStretch(1);
    // The page is passed as a parameter and not captured: a coroutine keeps its parameters in its
    // own frame, while a lambda's captures go away with the lambda. The QPointer is tested when
    // the coroutine starts, so a reload asked for after the page is gone does nothing.
    const std::function<QCoro::Task<>()> reloadAction = bindCoroutine(
        [](QPointer<SelectedDriverProfilePage> page) -> QCoro::Task<> {
            if (page) co_await page->reload();
        },
        QPointer<SelectedDriverProfilePage>(this));
    if (!_inputs.own && status == QLatin1String("scheduled")) {
        head->addWidget(new TripDriverButton(*_inputs.api, trip, reloadAction));
    }
    // The position and count come from the render that placed the card, but _moving is read now,
    // so a card made in the middle of a save starts with its button disabled. Position 0 means the
    // trip has no place in the order.
    if (active && order.count > 1 && order.position > 0) {
        auto* orderButton = new TripOrderButton(
            order.position, order.count, !_moving,
            bindCoroutine(
                [](QPointer<SelectedDriverProfilePage> page, QString tripId, int to) -> QCoro::Task<> {
                    if (page) co_await page->moveProfileTrip(tripId, to);
                },
                QPointer<SelectedDriverProfilePage>(this), id));
        orderButton->setObjectName(QStringLiteral("profile-order-") + id);
        head->addWidget(orderButton);
    }
    // Shown only while the trip is under way and only when the page was given a handler for it, as
    // the click calls tripIncidents without testing it again.
    if (status == QLatin1String("in_progress") && _inputs.tripIncidents) {
        const auto unseen = _inputs.unseenIncidentsByTrip.find(id);
        const int count = unseen == _inputs.unseenIncidentsByTrip.end() ? 0 : unseen->second;
        auto* incidents = new QToolButton;
        incidents->setObjectName(QStringLiteral("profile-incidents-") + id);
        incidents->setToolTip(korvelan::tr("Incidencias del viaje"));
        incidents->setAutoRaise(true);
        auto* inside = new QHBoxLayout(incidents);
        inside->setContentsMargins(2, 2, 2, 2);
        inside->addWidget(new IncidentPulseIcon(count > 0, 26));
        // A tool button takes its size from its own icon and text, not from a layout put inside
        // it, so the size is set by hand. The 26 pixel icon and its 2 pixel margins need 30, which
        // fits in 34.
        incidents->setFixedSize(34, 34);
        connect(incidents, &QToolButton::clicked, this, [this, trip] { launch(_scope(_inputs.tripIncidents(trip))); });
        head->addWidget(new ActivityBadge(count, incidents, korvelan::tr("incidencias sin ver")));
    }
    QColor tint = colour;
    tint.setAlpha(theme::profile::kStatusTintAlpha);
    // The first match decides the text: a deposited trip reads "Tramo finalizado" even if its
    // status is still "scheduled".
    QLabel* chip = line(deposited                              ? korvelan::tr("Tramo finalizado")
                        : status == QLatin1String("scheduled") ? korvelan::tr("Asignado")
                                                               : profile_trips::statusLabel(status),
                        13, QFont::DemiBold, colour);
    chip->setWordWrap(false);
    chip->setObjectName(QStringLiteral("profile-trip-status"));
    // The background is written as #AARRGGBB to carry the tint's alpha. The plain name() used for
    // the text gives only #RRGGBB and would make the background as solid as the text, hiding it.
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                            .arg(colour.name(), tint.name(QColor::HexArgb)));
    head->addWidget(chip);
    rows->addLayout(head);

    const int count = static_cast<int>(stops.size());
    for (int i = 0; i < count; ++i) {
        const Json& stop = stops[static_cast<std::size_t>(i)];
        // A stop's own id, or the trip's id and the stop's index when it has none: the second stop
        // of trip 7 becomes "7-1". The index keeps stops without an id apart within a trip.
        const auto stopKey = [&](const Json& s, int index) {
            const QString own = textOf(s, "id");
            return own.isEmpty() ? id + QLatin1Char('-') + QString::number(index) : own;
        };
        if (i > 0) {
            const Json& previous = stops[static_cast<std::size_t>(i - 1)];
            // The connector above stop i belongs to the stop before it, so it is given that stop
            // and index i - 1. This yields the same key that the previous stop's marker was given.
            rows->addWidget(stopConnector(previous, stopKey(previous, i - 1)));
        }
        auto* stopRow = new QHBoxLayout;
        stopRow->setSpacing(10);
        stopRow->addWidget(stopMarker(records::stop::reached(stop), stopKey(stop, i)), 0, Qt::AlignTop);
        const Json* time = field(stop, "appointment_at");
        // For a deposited trip the hour tells what happened and not what was planned: the first
        // field present wins, from finished_at back to appointment_at. A stop with only arrived_at
        // and appointment_at shows the arrival. If none is present, time ends as null.
        if (deposited) {
            for (const char* key : {"finished_at", "started_at", "arrived_at", "appointment_at"}) {
                if ((time = field(stop, key))) break;
            }
        }
        QLabel* hour = line(profile_trips::hour(time), 14, QFont::DemiBold);
        hour->setObjectName(QStringLiteral("profile-stop-hour"));
        hour->setMinimumWidth(46);
        stopRow->addWidget(hour, 0, Qt::AlignTop);
        const QString kind = textOf(stop, "kind");
        // The reference is tested before the kind, so a trailer pick-up reads "Recogida" even when
        // its kind is "load" or "unload".
        const QString kindText = textOf(stop, "reference") == QLatin1String("RECOGIDA_REMOLQUE")
                                     ? korvelan::tr("Recogida")
                                 : kind == QLatin1String("load")   ? korvelan::tr("Carga")
                                 : kind == QLatin1String("unload") ? korvelan::tr("Descarga")
                                                                   : korvelan::tr("Parada");
        const QString business = textOf(stop, "business_name");
        const QString place = textOf(stop, "place");
        // An empty name or address is as good as none: never a bare "Parada ·".
        const QString where = !business.trimmed().isEmpty() ? business
                              : !place.trimmed().isEmpty()  ? place
                                                            : korvelan::tr("Sin dirección");
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label = new QPushButton;
        label->setObjectName(QStringLiteral("profile-stop-label"));
        label->setFlat(true);
        label->setCursor(Qt::PointingHandCursor);
        label->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
        label->setFont(theme::font(15, QFont::Medium));
        // The button draws its line itself: a place of any length shows its start.
        setShownText(label, outsideLine(label->font(), kindText + QStringLiteral(" · ") + where));
        connect(label, &QPushButton::clicked, this, open);
        texts->addWidget(label, 0, Qt::AlignLeft);
        // The place gets a line of its own only when the business name took the label; otherwise
        // the label already shows it, or says that there is no address.
        if (!business.trimmed().isEmpty()) {
            QLabel* second = line(place, 13, QFont::Normal, theme::kInkMuted);
            second->setObjectName(QStringLiteral("profile-stop-place"));
            texts->addWidget(second);
        }
        const QString dock = textOf(stop, "dock").trimmed();
        if (!dock.isEmpty()) {
            QLabel* dockLine = line(dockText(dock, true), 13, QFont::Normal, theme::kInkMuted);
            dockLine->setObjectName(QStringLiteral("profile-stop-dock"));
            texts->addWidget(dockLine);
        }
        stopRow->addLayout(texts, 1);
        rows->addLayout(stopRow);
    }

    const std::function<QCoro::Task<>()> reloadTrip = bindCoroutine(
        [](QPointer<SelectedDriverProfilePage> page) -> QCoro::Task<> {
            if (page) co_await page->reload();
        },
        QPointer<SelectedDriverProfilePage>(this));
    // Null when there is no deposit card to show for this trip, and then no row is added.
    if (QWidget* deposit = trailerDepositCard(*_inputs.api, _navigator, trip, reloadTrip, false))
        rows->addWidget(deposit);
    // Offered only on someone else's profile, and only when the page was given the means to edit
    // trips.
    if (!_inputs.own && _inputs.editTrip) {
        rows->addWidget(new TrafficCompleteButton(*_inputs.api, trip, true, reloadTrip,
                                                  [this](const QString& text) { showFloatingSnack(this, text); }));
    }
    const QString note = textOf(trip, "closing_note");
    if (!note.trimmed().isEmpty()) rows->addWidget(line(note, 14, QFont::Normal, theme::kInkMuted));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    rows->addWidget(divider);
    auto* albaran = new QPushButton(cardDocumentIcon(), QString());
    albaran->setObjectName(QStringLiteral("profile-trip-albaran"));
    albaran->setFont(theme::font(14, QFont::Medium));
    albaran->setFlat(true);
    albaran->setCursor(Qt::PointingHandCursor);
    albaran->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0;"));
    setShownText(albaran, korvelan::tr("Ver albarán") + QStringLiteral("  ›"));
    connect(albaran, &QPushButton::clicked, this, [this, trip] {
        // Without a documents handler the button falls back to opening the trip. The choice is
        // made at the click, not when the card is drawn.
        launch(_scope(tripAction(trip, _inputs.openDocuments ? _inputs.openDocuments : _inputs.openTrip)));
    });
    rows->addWidget(albaran);
    // A closed, cancelled or transferred trip gets no change buttons, nor does any trip on the
    // member's own profile. An unknown status does get the row, since the test names the statuses
    // that are left out.
    if (!_inputs.own && status != QLatin1String("closed") && status != QLatin1String("cancelled") &&
        status != QLatin1String("transferred")) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        QPushButton* edit = actionButton(QStringLiteral("profile-trip-edit"), korvelan::tr("Editar viaje"));
        // Dressed as the trailer and cancellation buttons beside it.
        changes::styleOutlined(edit);
        // The button stays in place but disabled when the status does not allow editing or no edit
        // handler was given, so the three buttons keep their equal widths.
        edit->setEnabled(canEditTrafficTrip(status) && static_cast<bool>(_inputs.editTrip));
        connect(edit, &QPushButton::clicked, this,
                [this, trip] { launch(_scope(tripAction(trip, _inputs.editTrip))); });
        buttons->addWidget(edit, 1);
        buttons->addWidget(new TripTrailerButton(*_inputs.api, trip, true, reloadTrip), 1);
        buttons->addWidget(new CargoCancellationButton(*_inputs.api, trip, true, false, reloadTrip), 1);
        rows->addLayout(buttons);
    }
    auto* card = new SoftCard(box);
    card->setObjectName(QStringLiteral("profile-trip-") + id);
    card->setProperty("tripNumber", number);
    return card;
}

// Lists every trip the page holds, not only today's, and names each by its reference instead of
// its number in the day. The card is built anew on each call and shows the trips as they are at
// that moment.
QWidget* SelectedDriverProfilePage::documentsTab() {
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(line(korvelan::tr("Documentos de los viajes"), 17, QFont::Bold));
    rows->addWidget(line(korvelan::tr("Elige un viaje para consultar sus albaranes y carta de porte."), 14,
                         QFont::Normal, theme::kInkMuted));
    for (const Json& trip : _trips) {
        auto* entry = new QPushButton(cardDocumentIcon(), QString());
        entry->setObjectName(QStringLiteral("profile-document-entry"));
        entry->setFont(theme::font(14, QFont::Medium));
        entry->setFlat(true);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 0;"));
        setShownText(entry, outsideLine(entry->font(), korvelan::tr("Viaje {0}", {textOf(trip, "reference")})));
        connect(entry, &QPushButton::clicked, this, [this, trip] {
            // The handler is optional: the entry is drawn without it, and a click then does
            // nothing.
            if (_inputs.openTrip) launch(_scope(_inputs.openTrip(trip)));
        });
        rows->addWidget(entry);
    }
    auto* card = new SoftCard(box);
    card->setObjectName(QStringLiteral("profile-documents"));
    return card;
}

// Builds the card from person() on each call. The coordinator flag is tested before the contractor
// one, so a coordinator's profile has the traffic heading and no plate line.
QWidget* SelectedDriverProfilePage::dataTab() {
    const Json& shown = person();
    const bool coordinator = _inputs.trafficProfile;
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(line(coordinator          ? korvelan::tr("Perfil de tráfico")
                         : _inputs.contractor ? korvelan::tr("Datos del autónomo")
                                              : korvelan::tr("Datos del conductor"),
                         17, QFont::Bold));
    if (!coordinator) {
        const QString plate = textOf(shown, "plate");
        rows->addWidget(
            line(korvelan::tr("Matrícula: {0}", {plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate}), 14));
    }
    // The raw values, as the service names them.
    rows->addWidget(line(korvelan::tr("Estado: {0}", {textOf(shown, "state")}), 14));
    rows->addWidget(line(korvelan::tr("Tipo: {0}", {textOf(shown, "role")}), 14));
    // A driver's or contractor's data can be edited from any view of the profile, a coordinator's
    // only from their own.
    if (!coordinator || _inputs.own) {
        QPushButton* edit =
            actionButton(QStringLiteral("profile-edit"), korvelan::tr("Editar datos y acceso"), pencilIcon());
        connect(edit, &QPushButton::clicked, this, [this] { launch(editSettings()); });
        rows->addWidget(edit, 0, Qt::AlignLeft);
    }
    auto* card = new SoftCard(box);
    card->setObjectName(QStringLiteral("profile-data"));
    // Drawn only when the tab is chosen, never by a load.
    card->setStyleSheet(FormLayout::formStyleSheet());
    return card;
}

}  // namespace korvelan
