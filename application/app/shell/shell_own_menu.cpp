// The own menu's entries: language, photo, legal documents, the guide,
// offline files, the own settings and the own profile.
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

}  // namespace

// Pushes the page and returns at once; nothing here waits for it to close.
void AuthenticatedShell::openZoneEvents(const QString& path, const QString& title, bool allZonesNote) {
    if (_ended || !_navigator) return;
    places::ZoneEventsEnvironment environment{_environment.lifecycle, _environment.timers};
    _navigator->push(new places::ZoneEventsPage(_state->api(), path, title, allZonesNote, _navigator, environment));
}

// The values fill DriverJourneysCounts by position, so their order must match its fields. Offers
// are reduced to whether there are some, not how many.
DriverJourneysCounts AuthenticatedShell::boardCounts() const {
    const AuthenticatedShellState& s = *_state;
    return {s.incidentsByTrip(), s.unreadNotifications(), s.unreadChat(), !s.offers().empty()};
}

// Maps a menu entry's text value to its action. Each action is launched and not awaited, so the
// menu handler returns while the page or sheet is still open. A value without a branch does
// nothing, so a new entry needs one here.
void AuthenticatedShell::runMenu(const QString& value) {
    if (_ended) return;
    if (value == QLatin1String("locations")) launch(_places->openSharedLocations());
    else if (value == QLatin1String("offline-files")) launch(openOfflineFiles());
    else if (value == QLatin1String("settings")) launch(openOwnSettings());
    else if (value == QLatin1String("language")) launch(chooseLanguage());
    else if (value == QLatin1String("guide")) launch(openUsageGuide());
    else if (value == QLatin1String("legal")) launch(openLegalDocuments());
    else if (value == QLatin1String("summary")) launch(_members->showPersonalSummary());
    else if (value == QLatin1String("logout")) launch(signOut());
}

QCoro::Task<> AuthenticatedShell::signOut(bool forgetUser) {
    // Every step runs even when one before it failed, so the member always
    // leaves the shell. Push registration does not exist on the desktop.
    const std::function<void()> onLogout = _state->inputs().onLogout;
    // A throw from logout is written to the log and goes no further, so control still arrives at
    // the callback below.
    try {
        // Runs to its end even when the shell goes meanwhile.
        QCoro::Task<> signingOut = _scope(_state->api().logout(forgetUser));
        co_await std::move(signingOut);
    } catch (const std::exception& error) {
        qWarning("Sign-out: the session on this device could not be fully ended: %s", error.what());
    }
    // onLogout was copied before the wait, so it is called from this coroutine's own copy. An
    // empty callback must be skipped, since calling an empty std::function throws.
    if (!_ended && onLogout) onLogout();
}

// Shows the sheet, waits for its answer and hands a chosen code to applyLanguage. While
// _languageSheet is set, a second request ends here, so two sheets do not stack.
QCoro::Task<> AuthenticatedShell::chooseLanguage() {
    if (_ended || _languageSheet) co_return;
    auto* sheet = new LanguageSheet(UiStrings::currentLanguage(), this);
    // The dialog deletes itself once closed, so its answer has to be taken through dialogAnswer
    // and not from the pointer afterwards.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    _languageSheet = sheet;
    if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
    // open() returns immediately, unlike exec(), so the waiting is done by the coroutine and no
    // nested event loop runs.
    sheet->open();
    // The function reading chosen() holds a plain pointer and is valid only while the sheet
    // exists.
    QCoro::Task<DialogAnswer<QString>> closing =
        _scope(dialogAnswer(QPointer<QDialog>(sheet), [sheet] { return sheet->chosen(); }));
    const QString code = (co_await std::move(closing)).chosen;
    // An empty code means that the sheet closed without a choice; nothing is saved.
    if (code.isEmpty()) co_return;
    co_await applyLanguage(code);
}

// Saves the language at the service first, then changes the profile, then tells the owner through
// onLanguageChanged. If the save throws, neither of the later steps happens and the old language
// stays. With code "fr" and a reply that has no preferred_language, "fr" itself is normalized and
// used; a preferred_language in the reply takes precedence over the code asked for.
QCoro::Task<> AuthenticatedShell::applyLanguage(QString code) {
    if (_ended) co_return;
    try {
        QCoro::Task<Json> saving =
            _scope(_state->api().patch(QStringLiteral("/me/language"), Json{{"language", code.toStdString()}}));
        const Json reply = co_await std::move(saving);
        const std::optional<std::string> preferred =
            reply.is_object() ? records::readOptionalText(reply, "preferred_language") : std::nullopt;
        // The service's answer is used only in a form the tables know.
        const QString language = UiStrings::normalize(preferred ? qText(*preferred) : code);
        // setOwnProfile replaces the whole profile, so a copy is taken and one key changed. A
        // value that is not an object is swapped for an empty one first, because setting a key on
        // an array or a string would throw.
        Json profile = _state->profile();
        if (!profile.is_object()) profile = Json::object();
        profile["preferred_language"] = language.toStdString();
        // Stored before the callback runs, so whatever the callback redraws already finds the new
        // language in the profile.
        _state->setOwnProfile(std::move(profile));
        if (const auto& changed = _state->inputs().onLanguageChanged) changed(language);
        // Tested again because the callback above may have ended the shell. showError carries this
        // success message as well as failures.
        if (!_ended) showError(KorvelanI18n::get(QStringLiteral("language_saved")));
    } catch (const std::exception& error) {
        showError(shellErrorText(error));
    }
}

// Picks one image file and passes it to uploadPhoto, which reports its own failures; the catch
// here is for the picker. The extension list narrows the choice by file name and says nothing
// about the content.
QCoro::Task<> AuthenticatedShell::choosePhoto() {
    if (_ended) co_return;
    try {
        QCoro::Task<std::optional<PickedResult>> picking = _scope(pickBoundedFiles(
            {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")}, false));
        const std::optional<PickedResult> picked = co_await std::move(picking);
        // A cancelled picker, with no result or an empty one, ends quietly without a message.
        if (!picked || picked->isEmpty()) co_return;
        co_await uploadPhoto(picked->first());
    } catch (const std::exception& error) {
        showError(shellErrorText(error));
    }
}

// Sends the picture, then writes the service's answer into the profile, tells the avatars and
// reads the photo back for the shell. The size tests come first so that an oversized file causes
// no request.
QCoro::Task<> AuthenticatedShell::uploadPhoto(PickedFile file) {
    if (_ended) co_return;
    // Either measure over the limit refuses the file; one of exactly kPhotoLimit passes.
    if (file.bytes.size() > kPhotoLimit || file.size > kPhotoLimit) {
        showError(korvelan::tr("La foto supera 10 MB."));
        co_return;
    }
    // Comes after the size test, so a file whose stated size is too large but whose bytes are
    // empty still gets the message. An empty file within the limit is dropped silently.
    if (file.bytes.isEmpty()) co_return;
    try {
        // Plain bytes: the service reads the image's type from its content.
        QCoro::Task<Json> sending = _scope(_state->api().transfers().upload(
            file.bytes, QStringLiteral("/me/photo"), file.name, QStringLiteral("application/octet-stream")));
        const Json reply = co_await std::move(sending);
        // The upload may finish after the shell has ended; the profile and the avatars are then
        // left alone.
        if (_ended) co_return;
        Json profile = _state->profile();
        if (!profile.is_object()) profile = Json::object();
        const Json* has = reply.is_object() ? jsonMember(reply, "has_profile_photo") : nullptr;
        // The upload has succeeded by now, so a missing or non-boolean flag counts as true. A
        // reply with false gives false, while one with the text "no" gives true.
        profile["has_profile_photo"] = has && has->is_boolean() ? has->get<bool>() : true;
        const Json* version = reply.is_object() ? jsonMember(reply, "photo_version") : nullptr;
        // Without a version in the reply the key becomes null, so the previous picture's version
        // is not carried over to the new one.
        profile["photo_version"] = version ? *version : Json(nullptr);
        // The profile comes first, so the new photo keys are in place before the avatars are told
        // of a change and before the picture is read again. loadPhoto swallows its own exceptions,
        // so a failed read after a good upload shows no error.
        _state->setOwnProfile(std::move(profile));
        if (_photos) MemberAvatar::changed(*_photos, _state->myId(), *_environment.clock);
        co_await _state->loadPhoto();
    } catch (const std::exception& error) {
        showError(shellErrorText(error));
    }
}

// Reads the legal texts in the current language, opens them at the terms and waits until the page
// closes. _openingLegalDocuments covers that whole span, so a repeated click neither loads the
// texts twice nor stacks a second page.
QCoro::Task<> AuthenticatedShell::openLegalDocuments() {
    if (_ended || _openingLegalDocuments) co_return;
    // Set before the first wait, because another click can arrive while the request is still
    // running.
    _openingLegalDocuments = true;
    try {
        QCoro::Task<Json> reading = _scope(_state->api().legalDocuments(UiStrings::currentLanguage()));
        Json bundle = co_await std::move(reading);
        if (!_ended && _navigator) {
            // The page's link to the guide may be used after the shell has gone, so it goes
            // through a guarded pointer.
            QPointer<AuthenticatedShell> self(this);
            auto* page = new LegalDocumentsPage(
                std::move(bundle), QStringLiteral("terms"),
                [self] {
                    if (self) launch(self->openUsageGuide());
                },
                _navigator);
            _navigator->push(page);
            // Waiting here keeps the flag set for as long as the page is open.
            QCoro::Task<> closing = _scope(untilClosed(page));
            co_await std::move(closing);
        }
    } catch (const std::exception& error) {
        showError(shellErrorText(error));
    }
    // Reached after success, after a failed read and when the shell ended during the read;
    // otherwise the entry would stay blocked.
    _openingLegalDocuments = false;
}

// Opens the guide from the menu and from the legal page alike. The timers are passed by reference,
// so the environment must hold them.
QCoro::Task<> AuthenticatedShell::openUsageGuide() {
    if (_ended || !_navigator) co_return;
    // Signed in: the member's own role, and reading is acknowledged.
    auto* page = new UserGuidePage(_state->api(), _state->role(), true, _navigator, *_environment.timers);
    _navigator->push(page);
    // The wait makes the returned task last as long as the page, so a caller can await the guide's
    // closing.
    QCoro::Task<> closing = _scope(untilClosed(page));
    co_await std::move(closing);
}

// The library needs a navigator to be shown in, so without one the entry does nothing. The task
// completes when the page closes.
QCoro::Task<> AuthenticatedShell::openOfflineFiles() {
    if (_ended || !_navigator) co_return;
    auto* page = new LocalLibraryPage(_state->api(), _navigator);
    _navigator->push(page);
    QCoro::Task<> closing = _scope(untilClosed(page));
    co_await std::move(closing);
}

// Gathers a snapshot of the member, the company and the working day for the settings page. Changes
// come back through onSaved and onPasswordChanged, so nothing has to be read once the page has
// closed.
QCoro::Task<> AuthenticatedShell::openOwnSettings() {
    if (_ended || !_navigator) co_return;
    ProfileSettingsInputs inputs;
    inputs.api = &_state->api();
    inputs.member = _state->profile();
    inputs.own = true;
    inputs.shiftActive = _state->workingDayActive();
    // The callbacks below belong to the page and may run once the shell is gone, hence the guarded
    // pointer.
    QPointer<AuthenticatedShell> self(this);
    // A new password ends the sessions: the member signs in again.
    inputs.onPasswordChanged = bindCoroutine(
        [](QPointer<AuthenticatedShell> shell) -> QCoro::Task<> {
            // Passes false for forgetUser, so signing out after a password change does not ask
            // logout to forget the user.
            if (shell) co_await shell->signOut(false);
        },
        self);
    inputs.onSaved = [self](const Json& saved) {
        // The saved record replaces the shell's whole profile; an answer that is not an object is
        // ignored and the old profile stays.
        if (self && saved.is_object()) self->_state->setOwnProfile(saved);
    };
    inputs.navigator = _navigator;
    // The company code comes from the company record and the username from the membership, not
    // from the profile that the page edits.
    inputs.companyCode = qText(records::company::code(_state->company()));
    inputs.username = qText(records::member::username(_state->membership()));
    inputs.timers = _environment.timers;
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, new ProfileSettingsPage(std::move(inputs))));
    co_await std::move(closing);
}

// Builds the member's own profile page for the current layout. Counts, profile, photo and role are
// copied in as they stand now, so a later change needs a newly built page, while the callbacks act
// on the shell when they are called. Traffic gets the work card and the archive, a contractor the
// shift control and the carrier documents; a driver gets neither a bottom panel nor onDocuments.
QWidget* AuthenticatedShell::ownProfilePage() {
    AuthenticatedShellState& s = *_state;
    const ShellLayout layout = s.layout();
    const bool traffic = layout == ShellLayout::Traffic;
    const bool contractor = layout == ShellLayout::Contractor;
    DriverProfileInputs inputs;
    inputs.own = true;
    inputs.trafficProfile = traffic;
    inputs.contractor = contractor;
    inputs.notificationCount = s.unreadNotifications();
    inputs.chatUnreadCount = s.unreadChat();
    // The traffic page is given no counts for single trips, so the field keeps its default there.
    if (!traffic) inputs.unseenIncidentsByTrip = s.incidentsByTrip();
    inputs.api = &s.api();
    inputs.member = s.profile();
    inputs.photoBytes = s.ownPhoto();
    inputs.onChangePhoto = [this] { launch(_scope(choosePhoto())); };
    inputs.onBack = [this] { _state->goSection(section::kHome); };
    inputs.onNotifications = [this] { _state->goSection(section::kNotifications); };
    // The role is captured by value: traffic opens the staff summary, the other layouts the
    // personal one.
    inputs.onSummary = [this, traffic] {
        launch(traffic ? _members->staffSummary() : _members->showPersonalSummary());
    };
    QPointer<AuthenticatedShell> self(this);
    inputs.onOwnSettings = bindCoroutine(
        [](QPointer<AuthenticatedShell> shell) -> QCoro::Task<> {
            if (shell) co_await shell->openOwnSettings();
        },
        self);
    // A factory, so the button is created when the page asks for it. _profileMenu then points at
    // the button made last.
    inputs.menu = [this, traffic]() -> QWidget* {
        auto* menu = new OwnMenuButton(
            traffic, [this](const QString& value) { runMenu(value); }, theme::kInk);
        menu->setFixedSize(40, 40);
        _profileMenu = menu;
        return menu;
    };
    // Returns the task itself, so the page can wait until the trip has closed.
    inputs.openTrip = [this](Json trip) { return _tripActions->openTrip(std::move(trip)); };
    // A driver's or contractor's own trip card leads to the trip's consignment note.
    if (!traffic) inputs.openDocuments = [this](Json trip) { return _tripActions->openDeCA(std::move(trip)); };
    // A new truck plate chosen here is the shell's own profile from now on.
    inputs.onProfileChanged = [this](const Json& changed) {
        // A change that arrives after the shell has ended, or that is not an object, leaves the
        // profile as it is.
        if (!_ended && changed.is_object()) _state->setOwnProfile(changed);
    };
    if (traffic) {
        inputs.onChat = [this] { launch(_scope(_chat->openDriverChats())); };
        inputs.onCall = [this] {
            // Traffic staff reach their team through a fixed conversation id in place of a
            // member's id, while the other layouts use callTraffic.
            launch(_scope(_chat->openConversation(QStringLiteral("traffic-staff"), korvelan::tr("Equipo de tráfico"))));
        };
        // The panel factory captures the client, the navigator and a copy of the environment, so
        // it can run without reaching through the shell. The client is a plain pointer and must
        // outlive the factory.
        KorvelanApi* api = &s.api();
        QPointer<Navigator> navigator = _navigator;
        const ShellEnvironment environment = _environment;
        inputs.bottomPanel = [api, navigator, environment]() -> QWidget* {
            TrafficWorkCardEnvironment card;
            card.lifecycle = environment.lifecycle;
            card.timers = environment.timers;
            card.clock = environment.clock;
            return new TrafficWorkCard(*api, std::nullopt, navigator, card);
        };
        // The id is fixed while the page is built, so the archive opened is the one of the member
        // shown.
        const QString me = s.myId();
        inputs.onDocuments = bindCoroutine(
            [](QPointer<AuthenticatedShell> shell, QString id) -> QCoro::Task<> {
                if (shell) co_await shell->_workdays->openArchive(id);
            },
            self, me);
    } else {
        inputs.onChat = [this] { launch(_scope(_chat->openTrafficChat())); };
        inputs.onCall = [this] { launch(_scope(_chat->callTraffic())); };
        inputs.tripIncidents = [this](Json trip) {
            // Looked up at the moment of the tap, so a count polled since the page was built is
            // used. With {"17": 2}, trip 17 passes 2 and trip 18, which is absent, passes 0. The
            // id must be read before the trip is moved into the call.
            const auto unseen = _state->incidentsByTrip().find(QString::fromStdString(readId(trip, "id")));
            return _tripActions->ownTripIncidents(std::move(trip),
                                                  unseen == _state->incidentsByTrip().end() ? 0 : unseen->second);
        };
        if (contractor) {
            // Captured as a plain value: the control shows the working day as it was when the page
            // was built.
            const bool working = s.workingDayActive();
            inputs.bottomPanel = [working]() -> QWidget* {
                // A carrier's working day runs from the truck's phone only.
                return new ShiftControl({working, true, false, false, {}});
            };
            const QString me = s.myId();
            // A contractor's documents open through _offers, while traffic's open through the
            // workday archive.
            inputs.onDocuments = bindCoroutine(
                [](QPointer<AuthenticatedShell> shell, QString id) -> QCoro::Task<> {
                    if (shell) co_await shell->_offers->openCarrierDocuments(id, QString());
                },
                self, me);
        }
    }
    inputs.navigator = _navigator;
    inputs.photos = _photos.get();
    inputs.lifecycle = _environment.lifecycle;
    inputs.timers = _environment.timers;
    inputs.clock = _environment.clock;
    // The inputs are moved away here, so every field must be set above this line.
    auto* page = new SelectedDriverProfilePage(std::move(inputs), this);
    page->setObjectName(QStringLiteral("profile-page"));
    // Tags the page with the section that was current when it was built.
    page->setProperty("shellSection", s.section());
    return page;
}

}  // namespace korvelan
