/*
 * Builds and runs the main screen of a signed-in member. The constructor creates the shared state,
 * then the helpers for offers, chat, members, trips, incidents, workdays and places, and links
 * them through callbacks. From then on the state's change signal drives compose(), which builds a
 * new page when the page key differs and otherwise passes fresh values to the page, header and
 * dock already there. Input runs the other way: a callback changes the state or launches a
 * coroutine, and the next change redraws. end() closes the shell once; work that may resume later
 * tests its flag or a QPointer first.
 */
#include "application/app/shell/authenticated_shell.h"

#include <QCoroSignal>
#include <QDebug>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "application/account/legal_documents_page.h"
#include "application/account/recovery_email_panel.h"
#include "application/api/api_path.h"
#include "application/api/device_records.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/chat/urgent_staff_messages.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/depots/trailer_handover.h"
#include "application/app/documents/albaran_page.h"
#include "application/app/documents/carta_preview.h"
#include "application/app/documents/deca_page.h"
#include "application/app/documents/local_library_page.h"
#include "application/app/fleet/base_map_layer.h"
#include "application/app/fleet/fleet_map_backdrop.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/fleet/fleet_shift_log.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailers_page.h"
#include "application/app/people/member_profile_page.h"
#include "application/app/people/profile_settings_page.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/places/place_record.h"
#include "application/app/shell/chat_entries.h"
#include "application/app/shell/language_sheet.h"
#include "application/app/shell/members.h"
#include "application/app/shell/notification_inbox.h"
#include "application/app/shell/offers_page.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/place_operations.h"
#include "application/app/shell/shell_dock.h"
#include "application/app/shell/shell_header.h"
#include "application/app/shell/shell_incidents.h"
#include "application/app/shell/shell_support.h"
#include "application/app/shell/tour.h"
#include "application/app/shell/traffic_header.h"
#include "application/app/shell/workday_entries.h"
#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "application/app/trips/board/driver_trips_page.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/trips/board/working_day_control.h"
#include "application/app/trips/detail/trip_detail_slots.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/components/api_error_text.h"
#include "application/components/floating_snack.h"
#include "application/components/member_avatar.h"
#include "application/components/page_waits.h"
#include "application/components/placeholder_page.h"
#include "application/components/ui_theme.h"
#include "application/core/json_value.h"
#include "application/files/file_selection.h"
#include "application/guide/user_guide_page.h"
#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/company.h"
#include "application/records/member.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/storage/secure_storage.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

namespace section = shell_section;

// Resumes at the state's next change.
QCoro::Task<> untilChanged(QPointer<AuthenticatedShellState> state) {
    // With the state already gone the caller resumes at once, so a loop around this call needs an
    // end condition of its own.
    if (!state) co_return;
    auto changing = qCoro(state.data(), &AuthenticatedShellState::changed);
    co_await std::move(changing);
}

}  // namespace

AuthenticatedShell::AuthenticatedShell(ShellInputs inputs, Navigator* navigator,
                                       std::shared_ptr<MemberPhotoSource> photos, ShellEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent), _environment(environment), _navigator(navigator), _photos(std::move(photos)) {
    // Every section and page opens through these: none is left blank.
    if (!inputs.api || !navigator) throw std::invalid_argument("the signed-in shell needs the api and the navigator");
    // The order of construction below counts. The helpers take references to one another, so the
    // state comes first, chat and offers precede members, and the trip actions precede incidents
    // and workdays.
    setObjectName(QStringLiteral("authenticated-shell"));
    setAutoFillBackground(true);
    // Lets the shell itself take the keyboard focus by tab or click, so that keyPressEvent()
    // receives Escape and F5 when no child holds the focus.
    setFocusPolicy(Qt::StrongFocus);
    // The two probes tell the state whether the shell has ended and whether it lies on top.
    // Without a navigator nothing can cover it, so it then counts as on top.
    _state = new AuthenticatedShellState(
        std::move(inputs), environment, [this] { return !_ended; },
        [this] { return !_navigator || _navigator->isOnTop(this); }, this);

    // Copied into the helpers, so that their messages take the same route through showError() as
    // the shell's own.
    const auto snack = [this](const QString& text) { showError(text); };
    _offers = new ShellOffers(*_state, navigator, this, snack, this);
    _chat = new ShellChat(*_state, navigator, this, snack, this);
    _chat->environment = {navigator, environment.lifecycle, environment.timers, _photos.get()};
    _members = new ShellMembers(*_state, navigator, this, *_chat, *_offers, snack, this);
    // Drivers and contractors: every activity-count poll first asks about a
    // newly assigned truck.
    _state->assignmentCheck = [this] { launch(_members->checkVehicleAssignment()); };

    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Created hidden and left out of the column; compose() inserts it above the page when there is
    // a first load error to show.
    _errorLine = new QLabel(this);
    _errorLine->setObjectName(QStringLiteral("shell-error"));
    _errorLine->setWordWrap(true);
    _errorLine->setContentsMargins(16, 6, 16, 6);
    _errorLine->setFont(theme::font(13));
    _errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    _errorLine->hide();

    // Stays out of the column for good, because it floats over the page. Its size and place are
    // therefore set by hand in placeSnackBar(), and compose() has to raise it again.
    _snackBar = new QLabel(this);
    _snackBar->setObjectName(QStringLiteral("shell-snack-bar"));
    _snackBar->setWordWrap(true);
    _snackBar->setFont(theme::font(14));
    _snackBar->setContentsMargins(16, 12, 16, 12);
    _snackBar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; }")
                                 .arg(theme::kInk.name(), theme::kSurface.name()));
    _snackBar->hide();

    // The callbacks gathered here read members such as _incidents and _workdays when they are
    // called, not now. Those are still unset at this point, so none of the callbacks may run
    // before the constructor has created them.
    TripActionsContext trips;
    trips.api = _state->inputs().api;
    trips.host = this;
    trips.navigator = _navigator;
    trips.role = [this] { return _state->role(); };
    trips.traffic = [this] { return _state->traffic(); };
    trips.shown = [this] { return !_ended && _state->shown(); };
    trips.refresh = [this] { return _state->refresh(); };
    trips.refreshIncidentBadge = [this] { return _state->refreshIncidentBadge(); };
    trips.showError = [this](const QString& text) { showError(text); };
    trips.goSection = [this](const QString& target) { _state->goSection(target); };
    trips.cargoControls = [this](const Json& trip, TripAction onChanged) {
        return cargoCancellationButton(*_state->inputs().api, trip, _state->traffic(), std::move(onChanged));
    };
    trips.openZoneEvents = [this](const QString& tripId) {
        openZoneEvents(places::tripZoneEventsPath(tripId), korvelan::tr("Llegadas y salidas GPS"), false);
    };
    // The QPointer is bound as an argument and not captured. A coroutine's parameters are copied
    // into its frame, while captures stay in the lambda object and would be lost if that object
    // went during a wait.
    trips.openSchedule = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString tripId) -> QCoro::Task<> {
            if (!self || !self->_workdays) co_return;
            QCoro::Task<> showing = self->_workdays->openSchedule(std::move(tripId));
            co_await std::move(showing);
        },
        QPointer<AuthenticatedShell>(this));
    trips.pages.deliveryNotes = [this](TripPageRequest request) { return openTripDocuments(request.trip); };
    trips.pages.consignmentNote = [this](TripPageRequest request) { return openConsignmentNote(request.trip); };
    trips.pages.incidentReport = [this](TripPageRequest request) {
        return _incidents->reportPage(std::move(request.trip));
    };
    trips.pages.tripIncidents = [this](TripPageRequest request) {
        return _incidents->tripIncidentsPage(std::move(request.trip));
    };
    // Takes over the context by move, so `trips` must not be read after this line.
    _tripActions = new TripActions(std::move(trips), this);
    _incidents = new ShellIncidents(
        *_state, _navigator, *_tripActions, *_chat, _environment, [this](const QString& text) { showError(text); },
        this);
    _workdays = new ShellWorkdays(*_state, _navigator, *_tripActions, _environment, this);
    // The members helper was built before the trip actions and workdays existed, so its ways to
    // them are set afterwards as callbacks instead of being passed to its constructor.
    _members->addTrip = [this](QString id) { return _tripActions->createTrip(std::move(id)); };
    _members->openCalendar = [this](WorkCalendarOptions options) {
        return _workdays->openCalendar(std::move(options));
    };
    _members->openTrip = [this](Json trip) { return _tripActions->openTrip(std::move(trip)); };
    _members->openDocuments = [this](Json trip) { return _tripActions->showTripAlbaran(std::move(trip)); };
    _members->editTrip = [this](Json trip) { return _tripActions->editAssignedJourney(std::move(trip)); };
    _members->tripIncidents = [this](Json trip) { return _tripActions->showTripIncidents(std::move(trip)); };
    _members->photos = _photos.get();
    _members->environment = _environment;

    PlaceOperationsHost places;
    places.api = _state->inputs().api;
    places.navigator = _navigator;
    places.window = this;
    places.fleet = &_state->fleet();
    places.mounted = [this] { return !_ended; };
    places.profile = [this] { return _state->profile(); };
    places.traffic = [this] { return _state->traffic(); };
    places.home = [this] { return _state->section() == section::kHome; };
    places.members = [this] { return _state->members(); };
    places.showError = [this](const QString& text) { showError(text); };
    places.refresh = [this] { return _state->refresh(); };
    places.openDeposits = [this](const Json& place) { openDeposits(false, place); };
    places.openZoneEvents = [this](const QString& path, const QString& title) { openZoneEvents(path, title, false); };
    // A factory and not one shared layer: each call makes a new map layer. It stays unset when the
    // environment has the backdrop switched off.
    if (_environment.fleetBackdrop) places.baseMap = [] { return new PaleMapLayer(); };
    places.timers = _environment.timers;
    _places = new PlaceOperations(std::move(places), this);
    _chat->showReceivedPins = [this] { launch(_places->showReceivedPins()); };

    // Needs the places, members and incidents helpers, whose methods the fleet callbacks call, so
    // it comes after all three are created.
    wireFleet();
    connect(_state, &AuthenticatedShellState::changed, this, &AuthenticatedShell::compose);
    connect(_state, &AuthenticatedShellState::errorToShow, this, [this](const QString& text) { showError(text); });
    // A new UI language rebuilds every text of the screen.
    UiStrings::localized(this, [this] {
        // An empty key cannot equal the one pageKey() builds, so compose() replaces the page even
        // though the section stays the same. Headers and dock are kept and receive their texts
        // through setState().
        _pageKey.clear();
        compose();
        return 0;
    });
    // Comes after the connections above, so that changes and errors announced while starting
    // already reach compose() and showError().
    _state->start();
    // Kept because the role may read differently later; afterFirstFrame() decides by this value.
    _startedTraffic = _state->traffic();
}

// A destructor's body runs before QWidget deletes the children, so the state and the inbox still
// exist when end() disposes of them.
AuthenticatedShell::~AuthenticatedShell() { end(); }

// The task ends when the page has closed, not when it has opened. Its result is null JSON in each
// case, also without a navigator, so a caller can learn from it when the visit is over but nothing
// about what was done there.
QCoro::Task<Json> AuthenticatedShell::openConsignmentNote(Json trip) {
    if (!_navigator) co_return Json();
    DeCAPageArgs args;
    args.trip = std::move(trip);
    args.openPreview = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString tripId, QString documentId) -> QCoro::Task<> {
            if (!self || !self->_navigator) co_return;
            CartaPreviewArgs preview;
            preview.tripId = std::move(tripId);
            preview.documentId = std::move(documentId);
            // The preview is a page of its own, and this inner task waits for that one to go,
            // independently of the wait for the consignment note below.
            QPointer<QWidget> page =
                openCartaPreview(*self->_navigator, *self->_state->inputs().api, std::move(preview));
            QCoro::Task<> closing = untilGone(page);
            co_await std::move(closing);
        },
        QPointer<AuthenticatedShell>(this));
    QPointer<QWidget> page = openDeCAPage(*_navigator, *_state->inputs().api, std::move(args));
    QCoro::Task<> closing = untilGone(page);
    co_await std::move(closing);
    co_return Json();
}

QCoro::Task<Json> AuthenticatedShell::openTripDocuments(Json trip) {
    if (!_navigator) co_return Json();
    AlbaranPageArgs args;
    // Copied and not moved, because the same trip is bound to openControlDocument just below.
    args.trip = trip;
    args.openControlDocument = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, Json shown) -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> opening = self->_tripActions->openDeCA(std::move(shown));
            co_await std::move(opening);
        },
        QPointer<AuthenticatedShell>(this), trip);
    QPointer<QWidget> page = openAlbaranPage(*_navigator, *_state->inputs().api, std::move(args));
    // As in openConsignmentNote(), the caller is held until the page is gone.
    QCoro::Task<> closing = untilGone(page);
    co_await std::move(closing);
    co_return Json();
}

void AuthenticatedShell::end() {
    if (_ended) return;
    // The flag goes up before dispose(), so that a change or error signalled during the clean-up
    // finds compose() and showError() already closed. It also makes a second call, such as the one
    // from the destructor, do nothing.
    _ended = true;
    _state->dispose();
    _snackTimer.reset();
    if (_urgentInbox) _urgentInbox->dispose();
}

LanguageSheet* AuthenticatedShell::languageSheet() const { return _languageSheet.data(); }

OwnMenuButton* AuthenticatedShell::ownMenu() const {
    // The header exists but stays hidden in some sections, so visibility decides and not mere
    // existence. The fallback may be null.
    if (_header && _header->isVisible()) return _header->ownMenu();
    return _profileMenu;
}

// Names the page that belongs on screen; compose() keeps the present page as long as this text
// stays equal. Whatever must force a fresh page has to be part of the key, and whatever the page
// can take in through a setter should stay out of it, or the page would lose its scroll position
// and input.
QString AuthenticatedShell::pageKey() const {
    const AuthenticatedShellState& s = *_state;
    QString key = QString::number(static_cast<int>(s.layout())) + QLatin1Char(':') + s.section();
    // A new generation gives the day board a fresh state.
    if (s.layout() == ShellLayout::Driver && s.section() == section::kHome) {
        // With the generation at 3 the key ends in ":driver-trips-3"; a step to 4 changes it and
        // compose() builds a new board.
        key += QStringLiteral(":driver-trips-") + QString::number(s.driverBoardGeneration());
    }
    // Lets the directory be rebuilt while its section is already open, where layout and section
    // alone would give the same key.
    if (s.section() == section::kMembers) key += QLatin1Char(':') + QString::number(s.directoryGeneration());
    return key;
}

// May run as often as the state changes. Headers, dock and error line are created at their first
// need and afterwards hidden or shown, so a change of role swaps them without building them again.
// The page comes first, because the later steps place things around it and feed it.
void AuthenticatedShell::compose() {
    if (_ended) return;
    AuthenticatedShellState& s = *_state;
    const QString& current = s.section();
    const bool trafficRole = s.traffic();
    const bool driverHome = s.layout() == ShellLayout::Driver && current == section::kHome;
    // The driver's day board, the notifications and the own profile go without a shell header, for
    // traffic roles as well as for the others.
    const bool withHeader = !driverHome && current != section::kNotifications && current != section::kProfile;

    // The section's page, built anew only when it is another page.
    const QString key = pageKey();
    if (key != _pageKey || !_page) {
        // The header goes back above the body before the page that holds it goes.
        if (auto* fleetMap = qobject_cast<fleet::FleetPage*>(_page); fleetMap && fleetMap->header()) {
            // Left where it is, the header would go with the page deleted below, while the shell
            // would still use its pointer.
            fleetMap->setHeader(nullptr);
            _column->insertWidget(0, _trafficHeader);
        }
        QWidget* page = buildPage();
        if (_page) {
            _column->replaceWidget(_page, page);
            // Deleted later and not at once: compose() can be running inside a click handler of
            // this very page, which still has to return.
            _page->deleteLater();
        } else {
            // The stretch gives the page the height that header, error line and dock leave over.
            // Later pages take over this slot through replaceWidget().
            _column->addWidget(page, 1);
        }
        _page = page;
        _pageKey = key;
    }

    if (trafficRole && withHeader) {
        // Built once, since its actions read the shell's state when clicked. What can change goes
        // in through setState() below on each pass.
        if (!_trafficHeader) {
            TrafficHeader::Actions actions;
            actions.back = [this] { _state->backSection(); };
            actions.buttons[TrafficHeader::Chat] = [this] { _state->goSection(section::kChat); };
            actions.buttons[TrafficHeader::Map] = [this] {
                // Cleared before the section change, because that change can lead straight to
                // compose() and a new map page.
                _state->clearFleetFramed();
                _state->goSection(section::kHome);
                launch(_state->refresh());
            };
            actions.buttons[TrafficHeader::Journeys] = [this] {
                _state->goSection(section::kJourneys);
                launch(_state->refresh());
            };
            actions.buttons[TrafficHeader::Drivers] = [this] {
                _state->goSection(section::kMembers);
                launch(_state->refresh());
            };
            actions.buttons[TrafficHeader::Notifications] = [this] { _state->goSection(section::kNotifications); };
            actions.buttons[TrafficHeader::Profile] = [this] { _state->goSection(section::kProfile); };
            _trafficHeader = new TrafficHeader(std::move(actions), _environment.textScale, this);
            _column->insertWidget(0, _trafficHeader);
        }
        // The role "owner" gets the first title; whichever other role counts as traffic gets the
        // second.
        _trafficHeader->setState(
            {current, s.name(),
             s.role() == QLatin1String("owner") ? korvelan::tr("Líder") : korvelan::tr("Jefe de tráfico"),
             s.unreadChat(), s.unreadNotifications()});
    }
    if (_trafficHeader) {
        // On the fleet map the header lies over the map's top edge, so the
        // map frames the fleet in the whole window.
        auto* fleetMap = qobject_cast<fleet::FleetPage*>(_page);
        const bool overMap = trafficRole && withHeader && fleetMap;
        // Moves the header once per map page. On later passes the page already holds it and
        // nothing has to be moved.
        if (overMap && fleetMap->header() != _trafficHeader) {
            _column->removeWidget(_trafficHeader);
            fleetMap->setHeader(_trafficHeader);
        }
        // Shown at once, as the header was: the column would show a new page
        // only on the next turn of the event loop.
        if (overMap && !fleetMap->testAttribute(Qt::WA_WState_ExplicitShowHide)) fleetMap->show();
        // Set after the move, because Qt hides a widget whose parent changes. For a section
        // without a header, or a role that is no longer traffic, the header stays alive but
        // hidden.
        _trafficHeader->setVisible(trafficRole && withHeader);
    }

    if (!trafficRole && withHeader) {
        if (!_header) {
            ShellHeader::Actions actions;
            actions.back = [this] { _state->backSection(); };
            actions.choosePhoto = [this] { launch(_scope(choosePhoto())); };
            actions.notifications = [this] { _state->goSection(section::kNotifications); };
            actions.menu = [this](const QString& value) { runMenu(value); };
            _header = new ShellHeader(std::move(actions), this);
            _column->insertWidget(0, _header);
        }
        const Json& profile = s.profile();
        // Put together on each pass, so that a new name, photo or photo version reaches the header
        // without rebuilding it. The version stays unset when the profile carries none.
        MemberAvatar::Fields avatar{_photos.get(),
                                    s.myId(),
                                    s.name(),
                                    ShellHeader::kAvatarRadius,
                                    s.ownPhoto(),
                                    records::member::photoVersion(profile).has_value()
                                        ? std::optional<QString>(qText(*records::member::photoVersion(profile)))
                                        : std::nullopt,
                                    records::member::hasProfilePhoto(profile)};
        _header->setState({current, s.name(), s.plate(), s.unreadNotifications(), avatar});
    }
    if (_header) _header->setVisible(!trafficRole && withHeader);

    // The driver's day board is left without this line. The local name hides the method
    // showError() in the rest of the function.
    const bool showError = !driverHome && s.loadError().has_value();
    if (showError) _errorLine->setText(UiStrings::serverError(*s.loadError()));
    // Inserting at the page's index puts the line directly above it. The test for a negative index
    // keeps it from being inserted twice, since it stays in the column while hidden.
    if (showError && _column->indexOf(_errorLine) < 0) _column->insertWidget(_column->indexOf(_page), _errorLine);
    _errorLine->setVisible(showError);

    const bool withDock = !trafficRole && !driverHome;
    if (withDock && !_dock) {
        // Appended to the column and so below the page, whose slot was filled earlier in this
        // pass.
        _dock = new ShellDock(
            [this](const QString& target) {
                _state->goSection(target);
                if (target == section::kHome) launch(_state->refresh());
            },
            this);
        _column->addWidget(_dock);
    }
    if (_dock) {
        _dock->setState(current, s.unreadChat());
        _dock->setVisible(withDock);
    }
    // The casts find out which kind of page is shown; one that does not match gives null and is
    // skipped. This runs on each pass, also right after a build, so a page that is kept does not
    // go on showing old counts.
    if (auto* fleetMap = qobject_cast<fleet::FleetPage*>(_page))
        fleetMap->setCounts({!s.offers().empty(), s.openIncidents()});
    if (auto* board = qobject_cast<DriverJourneysPage*>(_page)) board->setCounts(boardCounts());
    if (auto* own = qobject_cast<SelectedDriverProfilePage*>(_page)) {
        // A traffic role gets an empty incident map here; the counts per trip are passed for the
        // other roles.
        own->setOwnState(s.profile(), s.unreadNotifications(), s.unreadChat(),
                         s.traffic() ? std::map<QString, int>() : s.incidentsByTrip(), s.ownPhoto());
    }
    if (auto* trips = qobject_cast<DriverTripsPage*>(_page)) {
        trips->setView({s.selectedDay(), s.dayTrips(), s.refreshing(), false, s.workingDayActive()});
    }
    // A widget created later lies above its older siblings, so a new page, header or dock would
    // otherwise cover the bar.
    _snackBar->raise();
}

// Chooses by layout as well as section. Home alone has three forms: the day board for the driver
// layout, the fleet map for the traffic layout and the offers for what remains. The result is not
// yet in the column; compose() places it and stores its key.
QWidget* AuthenticatedShell::buildPage() {
    AuthenticatedShellState& s = *_state;
    const QString& current = s.section();
    const ShellLayout layout = s.layout();
    // ownMenu() falls back on this pointer, so it must not go on naming a button of the page that
    // is about to be replaced.
    _profileMenu = nullptr;

    auto placeholder = [this](const QString& title, const QString& name) {
        auto* page = new PlaceholderPage(title, this);
        page->setObjectName(name);
        page->setProperty("shellSection", _state->section());
        return page;
    };

    if (layout == ShellLayout::Driver && current == section::kHome) {
        // The driver's day board fills the screen; its own buttons lead on.
        KorvelanApi& api = s.api();
        DriverJourneysArgs args;
        args.api = &api;
        args.profile = s.profile();
        args.displayName = s.companyName();
        args.openTrip = [this](Json trip) { return _tripActions->openTrip(std::move(trip)); };
        args.openDeCA = [this](Json trip) { return _tripActions->openDeCA(std::move(trip)); };
        args.tripIncidents = [this](Json trip) {
            // The id is read before `trip` is moved into the call. A trip without an entry in the
            // map is passed on with 0 unseen incidents.
            const auto unseen = _state->incidentsByTrip().find(QString::fromStdString(readId(trip, "id")));
            return _tripActions->ownTripIncidents(std::move(trip),
                                                  unseen == _state->incidentsByTrip().end() ? 0 : unseen->second);
        };
        args.openProfile = [this] { _state->goSection(section::kProfile); };
        args.openExtras = [this] {
            _state->goSection(section::kOffers);
            launch(_state->loadOffers(false));
        };
        args.openNotifications = [this] { _state->goSection(section::kNotifications); };
        args.openChat = [this] { _state->goSection(section::kChat); };
        args.openSchedule = [this](QString tripId) { return _workdays->openSchedule(std::move(tripId)); };
        args.openDeposits = [this] { openDeposits(true); };
        args.openZoneEvents = [this](QString path, QString title) { openZoneEvents(path, title, true); };
        QPointer<Navigator> navigator = _navigator;
        // The two factories for trailer cards capture the service client and the navigator, not
        // the shell. The client is held by reference and must outlive the board, while the
        // navigator's QPointer turns null by itself if the navigator goes.
        args.depositCard = [&api, navigator](const Json& trip, std::function<QCoro::Task<>()> onChanged) {
            return trailerDepositCard(api, navigator, trip, std::move(onChanged), true);
        };
        args.handoverActions = [&api, navigator](std::function<QCoro::Task<>()> onChanged) -> QWidget* {
            return new TrailerHandoverActions(api, std::move(onChanged), navigator);
        };
        args.photos = _photos.get();
        args.navigator = _navigator;
        args.lifecycle = _environment.lifecycle;
        args.timers = _environment.timers;
        args.clock = _environment.clock;
        auto* board = new DriverJourneysPage(std::move(args), this);
        board->setProperty("shellSection", s.section());
        board->setCounts(boardCounts());
        return board;
    }
    if (current == section::kHome) {
        if (layout == ShellLayout::Traffic) return fleetPage();
        return new OffersPage(s, *_offers, this);
    }
    if (current == section::kJourneys) {
        if (layout == ShellLayout::Traffic) {
            // Timers and clock are dereferenced here, so the environment has to carry both for the
            // traffic layout.
            auto* board = new AutonomousTripsPage(s.api(), _navigator, this, _environment.lifecycle,
                                                  *_environment.timers, *_environment.clock);
            board->setProperty("shellSection", current);
            return board;
        }
        DriverTripsActions actions;
        actions.openTrip = [this](const Json& trip) { launch(_tripActions->openTrip(trip)); };
        actions.chooseDate = [this] { launch(chooseDate()); };
        actions.refresh = [this] { launch(_state->refresh()); };
        actions.startShift = [this] { startShift(); };
        auto* page = new DriverTripsPage(std::move(actions), this);
        page->setProperty("shellSection", current);
        return page;
    }
    if (current == section::kMembers) {
        StaffDirectoryInputs directory;
        // The counter rises with each build, so no two directory pages of one shell share a key:
        // with the counter at 4, the next page gets "quick-start-directory-5".
        directory.quickStartKey = QStringLiteral("quick-start-directory-") + QString::number(++_directoryBuilds);
        directory.photos = _photos.get();
        directory.lifecycle = _environment.lifecycle;
        directory.timers = _environment.timers;
        directory.clock = _environment.clock;
        // The page hands its add-driver button back through the first callback, and the tour later
        // points at it. The second callback lets the page start the tour itself.
        QWidget* page = _members->membersPage(
            this, std::move(directory), [this](QWidget* button) { _addDriverButton = button; },
            [this] { launch(startQuickStart()); });
        page->setProperty("shellSection", current);
        return page;
    }
    if (current == section::kOffers) return new OffersPage(s, *_offers, this);
    if (current == section::kNotifications) return notificationInbox();
    if (current == section::kChat) {
        QWidget* chat = _chat->chatPage(this);
        chat->setProperty("shellSection", current);
        return chat;
    }
    if (current == section::kProfile) return ownProfilePage();
    // A section this build does not know: its own stand-in.
    return placeholder(current, QStringLiteral("unknown-section"));
}

// The inbox knows nothing of the shell's helpers; its callbacks translate an id or a notification
// into a call on the right one. Each of them tests the QPointer first, because a tap may be
// answered after the shell has gone.
QWidget* AuthenticatedShell::notificationInbox() {
    NotificationInboxActions actions;
    QPointer<AuthenticatedShell> self(this);
    actions.openMessage = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString conversation, QString message) -> QCoro::Task<> {
            if (self) co_await self->_chat->openConversation(conversation, std::nullopt, message);
        },
        self);
    actions.unreadCount = [self](int count) {
        if (self) self->_state->setUnreadNotifications(count);
    };
    actions.back = [self] {
        if (!self) return;
        self->_state->backSection();
        // The badge is read again on leaving, since incidents may have been opened from the inbox
        // meanwhile.
        launch(self->_state->refreshIncidentBadge());
    };
    actions.openConversation = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString conversation) -> QCoro::Task<> {
            if (self) co_await self->_chat->openConversation(conversation);
        },
        self);
    actions.openTrip = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString tripId) -> QCoro::Task<> {
            if (!self) co_return;
            // The callback brings only an id, while the trip actions need the whole record, so it
            // is read first. The id is encoded as one path segment.
            QCoro::Task<Json> reading = self->_state->api().get(QStringLiteral("/trips/") + pathSegment(tripId));
            const Json trip = co_await std::move(reading);
            // The shell may have been closed or destroyed during the read, so it is tested again
            // before a member is touched.
            if (!self || self->_ended) co_return;
            QCoro::Task<> opening = self->_tripActions->openTrip(trip);
            co_await std::move(opening);
        },
        self);
    actions.openIncident = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString incidentId) -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> opening = self->_incidents->openIncidentDetails(std::move(incidentId));
            co_await std::move(opening);
        },
        self);
    actions.openContractorDocuments = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString memberId) -> QCoro::Task<> {
            if (self) co_await self->_offers->openCarrierDocuments(memberId, QString());
        },
        self);
    actions.openVacation = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, Json notification) -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> opening = self->_members->openVacationCalendar(std::move(notification));
            co_await std::move(opening);
        },
        self);
    return new NotificationInbox(std::move(actions), _state->api(), _navigator, *_environment.lifecycle,
                                 *_environment.timers, *_environment.clock, this);
}

void AuthenticatedShell::keyPressEvent(QKeyEvent* event) {
    // The modifiers must equal Alt exactly, so Ctrl+Alt+Left is no back request.
    const bool back = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
                      (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    // A shell covered by another page leaves the back keys alone, so that one key press does not
    // also change the section underneath.
    if (back && !_ended && (!_navigator || _navigator->isOnTop(this))) {
        // False means that the state has dealt with the request, and the event ends here. True
        // lets it run on to the base class, which offers it to the parent.
        if (!_state->handleBackRequest()) {
            event->accept();
            return;
        }
    }
    // Unlike the back keys, F5 asks only that the shell has not ended, not that it lies on top.
    if (event->key() == Qt::Key_F5 && !_ended) {
        launch(_state->refresh());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AuthenticatedShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout moves the snack bar, so it has to follow each new size here, also while it is
    // hidden.
    placeSnackBar();
}

void AuthenticatedShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shell is shown again whenever a page above it closes; the flag keeps the start-up steps
    // to the first time.
    if (_firstFrameScheduled) return;
    _firstFrameScheduled = true;
    // The first frame is drawn by the updates this show posted; a zero
    // timer runs once they are through.
    QTimer::singleShot(0, this, [this] {
        _firstFrameShown = true;
        afterFirstFrame();
    });
}

void AuthenticatedShell::afterFirstFrame() {
    // The zero timer leaves room for end() to run between showing and this call.
    if (_ended) return;
    if (_environment.automaticQuickStart) launch(maybeStartQuickGuide());
    if (_environment.urgentInbox) startUrgentInbox();
    // Chosen by the role at start, as the timers are.
    if (!_startedTraffic) {
        // Arms the recurring check and, if the shell is shown, also asks once now, so that a
        // driver does not wait a whole interval for a newly assigned truck.
        _members->armAssignmentCheck();
        if (_state->shown()) launch(_members->checkVehicleAssignment());
    }
}

UrgentStaffInbox* AuthenticatedShell::urgentInbox() const { return _urgentInbox; }

void AuthenticatedShell::startUrgentInbox() {
    static const QStringList roles = {QStringLiteral("owner"), QStringLiteral("dispatcher"), QStringLiteral("driver"),
                                      QStringLiteral("contractor")};
    // At most one inbox is made, and a role outside the list gets none. The pointer then stays
    // null, which end() allows for.
    if (_urgentInbox || !roles.contains(_state->role())) return;
    UrgentInboxInputs inputs;
    inputs.api = &_state->api();
    inputs.context = [this] { return static_cast<QWidget*>(this); };
    inputs.shown = [this] { return !_ended && _state->shown(); };
    inputs.onTop = [this] { return !_navigator || _navigator->isOnTop(this); };
    inputs.navigator = _navigator;
    inputs.recoveryNotice = bindCoroutine(
        [](QPointer<AuthenticatedShell> self, QString text) -> QCoro::Task<bool> {
            // A shell that is gone answers false, so the waiting inbox still gets a result.
            if (!self) co_return false;
            QCoro::Task<bool> asking = showRecoveryEmailNotice(self, self->_state->api(), text, self->_navigator);
            co_return co_await std::move(asking);
        },
        QPointer<AuthenticatedShell>(this));
    inputs.snackBar = [this](const QString& text) { showError(text); };
    inputs.lifecycle = _environment.lifecycle;
    inputs.timers = _environment.timers;
    _urgentInbox = new UrgentStaffInbox(std::move(inputs), this);
    _urgentInbox->start();
}

// --- Quick-start tour ----------------------------------------------------------------

QuickStartGuide* AuthenticatedShell::quickStartGuide() const { return _guide; }

QWidget* AuthenticatedShell::driversButton() const {
    // Null until compose() has built the traffic header, so a caller has to expect no button.
    return _trafficHeader ? _trafficHeader->button(TrafficHeader::Drivers) : nullptr;
}

QCoro::Task<> AuthenticatedShell::maybeStartQuickGuide() {
    // The tour is for traffic roles, and its progress is stored per company and member, so without
    // a member id there would be nothing to look it up by.
    if (_ended || !_state->api().signedIn() || !_state->traffic() || _state->myId().isEmpty()) co_return;
    QPointer<AuthenticatedShell> self(this);
    const QString companyId = qText(records::company::id(_state->company()));
    QCoro::Task<bool> reading =
        QuickStartProgress::completed(_state->api().records().storage(), companyId, _state->myId());
    // Reading the storage suspends, and the member may leave the home section meanwhile. Hence the
    // full set of tests afterwards, with `self` ahead of those that touch members.
    const bool done = co_await std::move(reading);
    // Tried at this one moment: a covered or hidden shell shows no tour.
    if (done || !self || _ended || !_state->shown() || !_state->resumed() || _state->section() != section::kHome ||
        !_state->onTop())
        co_return;
    QCoro::Task<> starting = startQuickStart();
    co_await std::move(starting);
}

QCoro::Task<> AuthenticatedShell::openDirectoryForGuide() {
    if (_ended) co_return;
    _state->goSection(section::kMembers);
    // Going to the section alone would keep a directory that is already open. The new generation
    // asks for a fresh one.
    _state->rebuildDirectory();
    QCoro::Task<> loading = _state->updateRosterAbsences();
    // The tour waits for this task, so its next step begins after the absences have been loaded.
    co_await std::move(loading);
}

QCoro::Task<> AuthenticatedShell::startQuickStart() {
    // Both the automatic start and the directory's own button end up here. The flag is set before
    // the first wait, so a second call during a running tour returns at once.
    if (_ended || !_state->shown() || !_state->traffic() || _quickStartRunning) co_return;
    _quickStartRunning = true;
    QPointer<AuthenticatedShell> self(this);
    const QString companyId = qText(records::company::id(_state->company()));
    // Ids and storage are taken before the tour, because the shell may be gone when it ends and
    // the progress must still be saved. The storage is held by reference and so has to outlive the
    // tour.
    const QString memberId = _state->myId();
    SecureStorage& storage = _state->api().records().storage();
    QuickStartGuide::Inputs inputs;
    inputs.companyCode = qText(records::company::code(_state->company()));
    inputs.headerTarget = [self]() -> QWidget* { return self ? self->driversButton() : nullptr; };
    // Looked up when the tour asks and not now: the add-driver button comes into being with the
    // members page, which the tour itself opens on the way.
    inputs.directoryTarget = [self]() -> QWidget* { return self ? self->addDriverButton() : nullptr; };
    inputs.openDirectory = bindCoroutine(
        [](QPointer<AuthenticatedShell> self) -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> opening = self->openDirectoryForGuide();
            co_await std::move(opening);
        },
        self);
    try {
        QCoro::Task<bool> showing = showQuickStartGuide(window(), _navigator, std::move(inputs), &_guide);
        const bool finished = co_await std::move(showing);
        // A tour that was broken off is not recorded, so it can be offered again at a later start.
        if (finished) {
            QCoro::Task<> saving = QuickStartProgress::complete(storage, companyId, memberId);
            co_await std::move(saving);
        }
    } catch (...) {
        // Without this a failed tour would leave the flag set, and no tour could start again in
        // this shell. The error itself is passed on.
        if (self) self->_quickStartRunning = false;
        throw;
    }
    if (self) _quickStartRunning = false;
}

// --- Snack bar ---------------------------------------------------------------------

void AuthenticatedShell::showError(const QString& text) {
    if (_ended || text.isEmpty()) return;
    // A page over the shell hides the shell and its own bar: say it over that
    // page, as after a trip saved from a member's profile. (A dialog or sheet
    // leaves the shell shown, and its bar with it.)
    if (_navigator && !isVisible() && window()->isVisible()) {
        // If the navigator has no widget for its top entry, the message falls through to the
        // shell's own bar.
        if (QWidget* top = _navigator->widgetOf(_navigator->top())) {
            showFloatingSnack(top, text);
            return;
        }
    }
    // There is one bar and no queue, so a new message replaces the one on show.
    _snackBar->setText(text);
    // Comes after the text is set, because the bar's height, and with it its position, depends on
    // how the text wraps.
    placeSnackBar();
    _snackBar->show();
    _snackBar->raise();
    // Takes the place of the previous timer, so each message gets the full time and is not hidden
    // at the end of an earlier one's.
    _snackTimer = _environment.timers->singleShot(kSnackBarTime, [this] { _snackBar->hide(); });
}

void AuthenticatedShell::placeSnackBar() {
    // The bar leaves 16 px at either side, within 200 to 560 px: a shell 400 wide gives 368 at x
    // 16, and one 1200 wide gives 560 at x 320. The width is fixed before adjustSize(), which
    // works out the height of the wrapped text from it.
    const int width = std::min(560, std::max(200, this->width() - 32));
    _snackBar->setFixedWidth(width);
    _snackBar->adjustSize();
    const int bottom = (_dock && _dock->isVisible()) ? _dock->height() : 0;
    // Keeps 16 px above the dock, or above the lower edge when no dock shows. With a height of
    // 800, a dock of 60 and a bar of 44, the bar's top lies at 680.
    _snackBar->move((this->width() - width) / 2, this->height() - bottom - _snackBar->height() - 16);
}

// --- Trips and the working day ---------------------------------------------------

QCoro::Task<> AuthenticatedShell::chooseDate() {
    // A second tap while the day picker is open is ignored.
    if (_ended || _choosingDate) co_return;
    _choosingDate = true;
    QCoro::Task<std::optional<QDate>> choosing = _scope(chooseTripDay(this, _state->selectedDay()));
    const std::optional<QDate> day = co_await std::move(choosing);
    // Released before the answer is looked at, so that a cancelled picker does not block the next
    // one.
    _choosingDate = false;
    if (!day || _ended) co_return;
    _state->setSelectedDay(*day);
    // A reload of the previous day still running would make this one a no-op:
    // the new day is loaded once it has ended.
    while (_state->refreshing() && !_ended) {
        // Wakes at whichever change comes next, not just at the end of the reload, hence the loop.
        // It also stops when the shell ends.
        QCoro::Task<> changing = _scope(untilChanged(_state));
        co_await std::move(changing);
    }
    QCoro::Task<> loading = _state->refresh();
    co_await std::move(loading);
}

void AuthenticatedShell::startShift() { showError(startShiftMessage()); }

// --- Fleet map -------------------------------------------------------------------------

void AuthenticatedShell::wireFleet() {
    // The host belongs to the state and not to a page, so the callbacks are set once and serve
    // each map page built later.
    fleet::FleetHost& host = _state->fleet().host();
    host.showError = [this](const QString& text) { showError(text); };
    host.canCreatePins = [this] { return _places->canCreatePins(); };
    host.createPin = [this](LatLng point) { launch(_places->createWarehousePin(point)); };
    host.showPin = [this](const Json& place) { launch(_places->showWarehousePin(place)); };
    // The truck card opens its driver as the staff directory does.
    host.showMember = [this](const Json& member) { launch(_members->showMember(member)); };
    host.chooseVehicle = [this] { return _incidents->chooseVehicle(); };
    host.showShiftLog = [this](const Json& target, const Json& shift) {
        QPointer<AuthenticatedShellState> state(_state);
        // The sheet asks the state for its time texts through a QPointer and shows an empty text
        // if the state has gone.
        auto* sheet = new fleet::FleetShiftLogSheet(
            target, shift, [state](const Json& value) { return state ? state->fleet().signalTime(value) : QString(); },
            this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
        placeAsBottomSheet(sheet, this);
        // open() returns at once instead of running an event loop of its own. Nobody here keeps
        // the sheet, so the attribute above deletes it on closing.
        sheet->open();
    };
}

// Builds the map page for the traffic layout. The fleet data stays in the state, so a page made on
// returning home starts from what was already loaded.
QWidget* AuthenticatedShell::fleetPage() {
    fleet::FleetPageActions actions;
    actions.openDeposits = [this] { openDeposits(false); };
    actions.openOffers = [this] {
        _state->goSection(section::kOffers);
        launch(_state->loadOffers(false));
    };
    actions.openIncidents = [this] { launch(_incidents->manageIncidents()); };
    actions.openZoneEvents = [this](const QString& path, const QString& title) { openZoneEvents(path, title, false); };
    // The roadside trailers' page, as the drivers' trailer pick-up page also opens it.
    actions.openRoadsideTrailers = [this] {
        // Tested at the click, since the page and its button can outlast the moment when the shell
        // ends.
        if (_ended || !_navigator) return;
        fleet::RoadsideTrailersEnvironment environment{_environment.lifecycle, _environment.timers, {}};
        if (_environment.fleetBackdrop) environment.baseMap = [] { return new PaleMapLayer(); };
        _navigator->push(new fleet::RoadsideTrailersPage(_state->api(), _navigator, environment));
    };
    // Clock, timers and lifecycle are dereferenced without a test, so the environment must carry
    // all three wherever this page can be built.
    auto* page = new fleet::FleetPage(_state->fleet(), std::move(actions), *_environment.clock, *_environment.timers,
                                      *_environment.lifecycle, this);
    if (_environment.fleetBackdrop) fleet::addMapBackdrop(*page);
    // The trailers left at the roadside, over the trucks and the searched
    // point; read every 15 s while the map is on top and in the foreground.
    page->addLayer(new fleet::RoadsideTrailerLayer(
        _state->api(), {}, [this] { return !_navigator || _navigator->isOnTop(this); }, _environment.lifecycle,
        *_environment.timers, page));
    page->setProperty("shellSection", _state->section());
    if (_navigator) page->followRoute(*_navigator);
    return page;
}

// Opens the deposits on top of the shell, in the driver's or the office's form. A place narrows
// the page to that parking through its id and lends it the title; without one the options keep
// their defaults. Null comes back when nothing was opened, so callers have to test the result.
QWidget* AuthenticatedShell::openDeposits(bool driverView, const std::optional<Json>& place) {
    if (_ended || !_navigator || !_state->inputs().api) return nullptr;
    DepositsPageOptions options;
    options.driverView = driverView;
    if (place) {
        options.parkingKey = qText(places::pin::id(*place));
        options.title = places::pin::title(*place);
    }
    if (driverView) {
        // A driver gets a task that ends at once: tapping a trip in this view leads nowhere.
        options.openTrip = [](Json) -> QCoro::Task<> { co_return; };
    } else {
        // The page lies on the navigator and not inside the shell, so it may call back after the
        // shell has gone. The bound QPointer then ends the call quietly.
        QPointer<AuthenticatedShell> self(this);
        options.openTrip = bindCoroutine(
            [](QPointer<AuthenticatedShell> shell, Json trip) -> QCoro::Task<> {
                if (!shell) co_return;
                QCoro::Task<> opening = shell->_tripActions->openTrip(std::move(trip));
                co_await std::move(opening);
            },
            self);
    }
    DepositsEnvironment environment{_environment.lifecycle, _environment.timers, {}, _photos.get()};
    if (_environment.fleetBackdrop) environment.baseMap = [] { return new PaleMapLayer(); };
    auto* page = new DepositsPage(*_state->inputs().api, _navigator, std::move(options), std::move(environment));
    _navigator->push(page);
    return page;
}

}  // namespace korvelan
