/*
 * Runs the root of the program: a state object works out from the session which first page is due,
 * and a widget shows it. loadSession restores the session, asks for an unlock or reads member and
 * company, and leaves the outcome in a few fields from which screen() picks the page. Changes emit
 * `changed`, and the widget then replaces the page only if its key differs. Loads, sign-ins and
 * sign-outs raise a generation number, and a coroutine that finds its own number outdated drops
 * its result. The state is disposed before the pages are deleted.
 */
#include "application/root/korvelan_production_app.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <exception>

#include "application/account/account_security_page.h"
#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/api/live_gps.h"
#include "application/api/working_day_gps.h"
#include "application/app/documents/contractor_documents.h"
#include "application/app/documents/local_library_page.h"
#include "application/app/shell/authenticated_shell.h"
#include "application/auth/contractor_join_page.h"
#include "application/auth/initial_password_change_page.h"
#include "application/auth/login_page.h"
#include "application/auth/saved_account_unlock_page.h"
#include "application/components/dialog_look.h"
#include "application/components/placeholder_page.h"
#include "application/components/progress_ring.h"
#include "application/components/ui_theme.h"
#include "application/configuration/app_configuration.h"
#include "application/core/service_time.h"
#include "application/files/local_media.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/company.h"
#include "application/records/member.h"
#include "application/records/membership.h"
#include "application/root/service_adapters.h"
#include "platform/async/launch.h"
#include "platform/location/device_location.h"
#include "platform/mapview/vector_tile_map_layer.h"
#include "platform/storage/secure_storage.h"
#include "platform/ui/enter_presses_buttons.h"
#include "platform/ui/freed_memory.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wheel_guard.h"

namespace korvelan {

namespace {

// Throwing the stored exception again is the way to get at its type. The pointer must not be null,
// as std::rethrow_exception requires.
bool storageMissing(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SecureStorageUnavailable&) {
        return true;
    } catch (...) {}
    return false;
}

// True only for the client's signed-out error. Other failures, including errors of other kinds
// from the service, give false and are mostly treated as a lost connection.
bool refusedSession(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        return e.kind() == KorvelanApiException::Kind::SignedOut;
    } catch (...) {}
    return false;
}

// The id of a record as text; "null" when the record or its id is missing.
QString idText(const std::optional<Json>& record) {
    return qText(records::membership::identityPart(record ? &*record : nullptr));
}

// Two reads started together; both are waited for before either result is
// used, and the first read's failure is the one reported.
QCoro::Task<std::pair<Json, Json>> readBoth(std::shared_ptr<KorvelanApi> api, QString first, QString second) {
    // A QCoro task runs as soon as it is called, so both requests are under way before the first
    // wait. The `api` parameter is held by value to keep the client alive until both have ended.
    QCoro::Task<Json> a = api->get(first);
    QCoro::Task<Json> b = api->get(second);
    std::exception_ptr failure;
    Json left;
    Json right;
    try {
        left = co_await std::move(a);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        right = co_await std::move(b);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::make_pair(std::move(left), std::move(right));
}

// Takes the records by value because onLogin launches it without waiting, and the reply they came
// from may be gone before the write is done. A failed write is dropped: the sign-in does not
// depend on it.
QCoro::Task<> storeContextQuietly(std::shared_ptr<KorvelanApi> api, Json membership, Json company) {
    try {
        co_await api->records().cacheSessionContext(std::move(membership), std::move(company));
    } catch (...) {}
}

// A failed save leaves the choice in force for the running program.
QCoro::Task<> saveLanguageQuietly(std::shared_ptr<KorvelanApi> api, QString code) {
    try {
        co_await api->records().saveUiLanguage(std::move(code));
    } catch (...) {}
}

// Stops the background working-day recovery without waiting; it stays alive
// until it has stopped.
QCoro::Task<> stopQuietly(std::shared_ptr<BackgroundShiftRecovery> recovery) {
    try {
        co_await recovery->stop();
    } catch (...) {}
}

// A free function, so that the guarded pointer lives in the coroutine's own frame. A coroutine
// lambda would keep it in the lambda, which dispose() destroys when it clears the handler.
QCoro::Task<> erasureHandler(QPointer<KorvelanProductionAppState> state) {
    if (state) co_await state->beforeLocalErasure();
}

// A centred circular progress indicator and nothing else.
class ProgressPage : public ProgressRing {
public:
    ProgressPage() {
        setObjectName(QStringLiteral("progress-page"));
        setAutoFillBackground(true);
    }
};

// The keyring cannot be reached: what it means and what to do. There is no
// retry: asking again fails the same way until the user has started one.
class StorageUnavailablePage : public QWidget {
public:
    StorageUnavailablePage() {
        setObjectName(QStringLiteral("storage-unavailable-page"));
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* text = new QLabel(this);
        text->setObjectName(QStringLiteral("storage-unavailable"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMaximumWidth(560);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        UiStrings::localized(this, [text] { text->setText(KorvelanProductionAppState::storageUnavailableText()); });
        layout->addWidget(text, 0, Qt::AlignCenter);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// State

KorvelanProductionAppState::KorvelanProductionAppState(std::shared_ptr<KorvelanApi> api, QObject* parent)
    : QObject(parent),
      _api(std::move(api)),
      _backgroundRecovery(std::make_shared<BackgroundShiftRecovery>(*_api)),
      _language(UiStrings::currentLanguage()) {}

// dispose() does its work once, so it does no harm that the frame has usually called it already.
KorvelanProductionAppState::~KorvelanProductionAppState() { dispose(); }

QString KorvelanProductionAppState::offlineText() {
    return korvelan::tr("No se pudo conectar con Korvelan. Tu sesión se conserva.");
}

QString KorvelanProductionAppState::storageUnavailableText() {
    return korvelan::tr(
        "El llavero del sistema no está disponible y Korvelan lo necesita para guardar tu sesión de forma segura. "
        "Inicia el llavero (un servicio Secret Service, por ejemplo GNOME Keyring) o pide ayuda a quien gestiona "
        "este equipo, y vuelve a abrir Korvelan.");
}

void KorvelanProductionAppState::start() {
    if (_started || _disposed) return;
    _started = true;
    // The client is shared and may outlive this object, so its handlers hold a guarded pointer and
    // do nothing once the state is gone. They are set before the load, which may already need
    // them.
    QPointer<KorvelanProductionAppState> self(this);
    _api->onReauthRequired = [self] {
        if (self) self->requirePasswordLogin();
    };
    _api->records().onBeforeLocalErasure = [self] { return erasureHandler(self); };
    launch(loadSession());
}

void KorvelanProductionAppState::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Coroutines still waiting find their generation outdated when they resume and leave the
    // fields alone.
    ++_generation;
    stopBackgroundWork();
    if (_api) {
        // The handlers go before close(), so that closing the client cannot call back into a state
        // that is shutting down.
        _api->onReauthRequired = nullptr;
        _api->records().onBeforeLocalErasure = nullptr;
        _api->close();
    }
}

// The order of the tests is the priority of the pages. Loading hides everything else, even a
// membership left from before, and a missing keyring comes before the unlock and offline pages. A
// member who needs both a new password and the contractor steps gets the password page first.
RootScreen KorvelanProductionAppState::screen() const {
    if (_loading) return RootScreen::Progress;
    if (_storageUnavailable) return RootScreen::StorageUnavailable;
    if (_unlockPending) return RootScreen::SavedAccountUnlock;
    if (_offlineMessage) return RootScreen::OfflineStartup;
    if (_offlineShift) return RootScreen::OfflineShift;
    if (!_membership) return RootScreen::SignIn;
    if (records::membership::needsInitialPasswordChange(*_membership)) return RootScreen::InitialPasswordChange;
    if (records::membership::needsContractorOnboarding(*_membership)) return RootScreen::ContractorOnboarding;
    return RootScreen::Shell;
}

// Company id and membership id, joined by a colon. pageKey uses it, so another member or company
// gets a new page while any other change in the records does not.
QString KorvelanProductionAppState::shellIdentity() const {
    return idText(_company) + QLatin1Char(':') + idText(_membership);
}

// The shell gets an object with a name even when no company is held.
Json KorvelanProductionAppState::shellCompany() const { return _company ? *_company : Json{{"name", "Korvelan"}}; }

QString KorvelanProductionAppState::memberFullName() const {
    return _membership ? qText(records::member::fullName(*_membership)) : QString();
}

// A language saved on the device or picked by the user wins over the one in the member's record.
// Only the field is set here; the frame applies it to the whole process on the next `changed`.
void KorvelanProductionAppState::applyPreferredLanguage(const Json& membership) {
    if (_languageChosen) return;
    _language = UiStrings::normalize(qText(records::member::preferredLanguage(membership)));
}

void KorvelanProductionAppState::stopBackgroundWork() {
    // Neither is awaited; on the desktop neither was ever running.
    launch(stopQuietly(_backgroundRecovery));
    BackgroundWorkSession::configure(false);
}

// `unlocked` is true only when the user has just passed the device unlock. The steps run in order:
// saved language, unfinished erasure, session, unlock question, then the two reads. A failure in
// any step but the language goes to handleLoadFailure.
QCoro::Task<> KorvelanProductionAppState::loadSession(bool unlocked) {
    if (_disposed) co_return;
    std::shared_ptr<KorvelanApi> api = _api;
    // Makes any load still running outdated; from here on this one writes its results only while
    // the number is unchanged.
    const qint64 generation = ++_generation;
    _loading = true;
    _storageUnavailable = false;
    _offlineMessage.reset();
    // Sent before the first wait, so the progress page shows while the load runs.
    emit changed();

    try {
        // Read first and in its own try block: the pages that follow, error pages included, come
        // in the saved language, and a failure here does not fail the load.
        QCoro::Task<std::optional<QString>> reading = _scope(api->records().savedUiLanguage());
        const std::optional<QString> saved = co_await std::move(reading);
        if (!_disposed && saved) {
            _language = UiStrings::normalize(*saved);
            UiStrings::setCurrentLanguage(_language);
            // Counts as a choice, so applyPreferredLanguage leaves it alone when the member's
            // record arrives.
            _languageChosen = true;
        }
    } catch (const std::exception&) {
        // The load goes on in the language it has.
    }

    std::exception_ptr failure;
    try {
        // An erasure that the end of the program interrupted is finished
        // before anything of the old account is used.
        QCoro::Task<bool> erasing = _scope(api->records().retryLocalAccountErasure());
        co_await std::move(erasing);
        QCoro::Task<> restoring = _scope(api->restore());
        co_await std::move(restoring);
        bool needsUnlock = false;
        // Asked again after a successful unlock, the question could lead straight back to the
        // unlock page.
        if (!unlocked) {
            QCoro::Task<bool> asking = _scope(api->records().requiresDeviceUnlock());
            needsUnlock = co_await std::move(asking);
        }
        // With no unlock due and no session neither branch runs, and without a membership screen()
        // then comes to the sign-in page.
        if (needsUnlock) {
            if (current(generation)) _unlockPending = true;
        } else if (api->signedIn()) {
            QCoro::Task<std::pair<Json, Json>> reading =
                _scope(readBoth(api, QStringLiteral("/me"), QStringLiteral("/company/current")));
            auto [me, company] = co_await std::move(reading);
            // A sign-in, sign-out or newer load while the two reads ran makes them outdated, so
            // nothing of them is kept.
            if (!current(generation)) co_return;
            _membership = me;
            _company = company;
            _offlineShift.reset();
            applyPreferredLanguage(me);
            try {
                QCoro::Task<> storing = _scope(api->records().cacheSessionContext(me, company));
                // The cache serves a later start without connection. This load already holds both
                // records, so a failed write is ignored.
                co_await std::move(storing);
            } catch (const std::exception&) {}
        }
    } catch (const std::exception&) {
        // Only stored here, because C++ does not allow co_await inside a catch block; the handling
        // below has to wait for other calls.
        failure = std::current_exception();
    }
    if (failure) {
        if (!current(generation)) co_return;
        // Handling the failure may fail too (a sign-out that cannot reach
        // the storage); the load still ends, on a page that says why.
        std::exception_ptr handlingFailure;
        try {
            co_await handleLoadFailure(generation, failure);
        } catch (const std::exception&) {
            handlingFailure = std::current_exception();
        }
        if (handlingFailure && current(generation)) {
            // The same split as in handleLoadFailure: a missing keyring gets its own page, and any
            // other failure gets the offline page with its retry.
            if (storageMissing(handlingFailure)) {
                _storageUnavailable = true;
            } else {
                _offlineMessage = offlineText();
            }
        }
    }
    if (current(generation)) {
        _loading = false;
        emit changed();
    }
}

// Sorts a failed load into four cases: no keyring, a session the client has already given up,
// tokens refused while the client still counts as signed in, and everything else, which is taken
// as a lost connection. It mostly just sets fields; loadSession ends the loading and emits
// `changed` afterwards.
QCoro::Task<> KorvelanProductionAppState::handleLoadFailure(qint64 generation, std::exception_ptr failure) {
    std::shared_ptr<KorvelanApi> api = _api;
    if (storageMissing(failure)) {
        // Not a connection problem: "Reintentar" could never help.
        _storageUnavailable = true;
        co_return;
    }
    if (refusedSession(failure) && !api->signedIn()) {
        // The client has recorded the session as lost (a refused renewal):
        // back to sign-in with the re-login notice, whatever this load was.
        requirePasswordLogin();
        // requirePasswordLogin has raised the generation and ended the loading itself, so the
        // closing step of loadSession is skipped.
        co_return;
    }
    if (refusedSession(failure)) {
        // Tokens refused: maybe a contractor still onboarding, whose
        // self-service session works where the staff reads do not.
        std::exception_ptr contractorFailure;
        Json session;
        try {
            QCoro::Task<Json> reading = _scope(api->get(QStringLiteral("/contractors/session")));
            session = co_await std::move(reading);
        } catch (const std::exception&) {
            contractorFailure = std::current_exception();
        }
        if (!current(generation)) co_return;
        const Json* membership = records::membership::membership(session);
        const Json* company = records::membership::company(session);
        if (!contractorFailure && membership && company) {
            // The pointers refer to parts of `session`, so both records are copied before it goes
            // out of scope.
            _membership = *membership;
            _company = *company;
            co_return;
        }
        // Only a second refusal proves the session useless. A lost connection or an incomplete
        // reply keeps it and shows the offline page, where the user can try again.
        if (contractorFailure && refusedSession(contractorFailure)) {
            co_await signOutRefusedSession(generation);
            co_return;
        }
        _offlineMessage = offlineText();
        co_return;
    }
    QCoro::Task<std::optional<Json>> recovering = _scope(recoverOfflineContext());
    const std::optional<Json> record = co_await std::move(recovering);
    if (!current(generation)) co_return;
    _offlineShift = record;
    if (record) {
        // screen() tests the message before the shift, so a message left standing would hide the
        // offline working day.
        _offlineMessage.reset();
    } else {
        _offlineMessage = offlineText();
    }
}

QCoro::Task<> KorvelanProductionAppState::signOutRefusedSession(qint64 generation) {
    std::shared_ptr<KorvelanApi> api = _api;
    // Signed out, keeping the user name for the sign-in page; the sign-out
    // runs to its end even if the root goes meanwhile.
    std::exception_ptr failure;
    try {
        QCoro::Task<> signingOut = _scope(api->logout(false));
        co_await std::move(signingOut);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure || !current(generation)) co_return;
    // The service refused these tokens, so the sign-in page follows even
    // when the device could not forget them; without a keyring, though,
    // signing in could not keep the new session either.
    if (storageMissing(failure)) _storageUnavailable = true;
}

QCoro::Task<std::optional<Json>> KorvelanProductionAppState::recoverOfflineContext() {
    // The offline working day is a phone feature: the desktop never recovers
    // one, so a failed start always shows the offline start page.
    if (!PlatformCapabilities::isMobile()) co_return std::nullopt;
    std::shared_ptr<KorvelanApi> api = _api;
    try {
        const std::optional<Json> context = co_await api->records().cachedSessionContext();
        const std::optional<QString> member = offlineShiftMember(context);
        // Without a member there is nobody whose shift could be looked up.
        if (!member) co_return std::nullopt;
        const std::optional<Json> shift = co_await api->gps().cachedActiveShift(*member);
        const std::optional<QString> pendingEnd = co_await api->gps().pendingShiftEnd(*member);
        // Milliseconds scaled to microseconds, the unit offlineShiftRecord expects.
        const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
        co_return offlineShiftRecord(context, shift, pendingEnd.has_value(), now);
    } catch (...) {
        // Any failure while reading the cached data means no shift to resume, and the caller falls
        // back to the offline message.
        co_return std::nullopt;
    }
}

// Gives none when there is no cached context, no membership in it, or no id that
// offlineShiftMemberId accepts. recoverOfflineContext uses it to choose whose shift to read, and
// offlineShiftRecord to write the same member into the record.
std::optional<QString> KorvelanProductionAppState::offlineShiftMember(const std::optional<Json>& context) {
    if (!context) return std::nullopt;
    const Json* membership = records::membership::membership(*context);
    if (!membership) return std::nullopt;
    const std::optional<std::string> id = records::membership::offlineShiftMemberId(*membership);
    if (!id) return std::nullopt;
    return qText(*id);
}

// Works from its arguments alone, the current time included, and gives none unless the member, a
// shift with a text id and both of its times can be read.
std::optional<Json> KorvelanProductionAppState::offlineShiftRecord(const std::optional<Json>& context,
                                                                   const std::optional<Json>& shift, bool pendingEnd,
                                                                   qint64 nowMicroseconds) {
    const std::optional<QString> member = offlineShiftMember(context);
    if (!member || !shift || !shift->is_object()) return std::nullopt;
    const Json* id = jsonMember(*shift, "id");
    if (!id || !id->is_string()) return std::nullopt;
    const std::optional<ServiceTime> start = parseServiceTime(qText(readText(*shift, "started_at")));
    const std::optional<ServiceTime> end = parseServiceTime(qText(readText(*shift, "ends_at")));
    if (!start || !end) return std::nullopt;
    // The limits below are inclusive: a shift of exactly 15 hours that starts at this moment
    // passes, while one that starts later or ends before its start does not.
    const ServiceTime now{std::chrono::microseconds(nowMicroseconds)};
    // A working day lasts at most 15 hours; anything else is not one to resume.
    if (*start > now || *end < *start || *end - *start > std::chrono::hours(15)) return std::nullopt;
    Json record = Json::object();
    record["member_id"] = stdText(*member);
    record["shift"] = *shift;
    // The end is due either because one is already waiting to be sent or because its time has
    // come: with `ends_at` at 18:00 this is false at 17:59 and true from 18:00 on.
    record["pending_end"] = pendingEnd || now >= *end;
    return record;
}

void KorvelanProductionAppState::onLogin(const Json& reply) {
    // Raised first, so that a load still running cannot replace the new session with older
    // records.
    ++_generation;
    const Json* membership = records::membership::membership(reply);
    const Json* company = records::membership::company(reply);
    if (!membership || !company) {
        // Thrown before any session field is touched, so after an incomplete reply the page shown
        // stays the same.
        throw std::runtime_error("sign-in reply without membership or company");
    }
    launch(storeContextQuietly(_api, *membership, *company));
    _unlockPending = false;
    _passwordLoginRequired = false;
    _membership = *membership;
    _company = *company;
    applyPreferredLanguage(*membership);
    emit changed();
}

// Clears only what the pages are chosen from. It does not end the session at the client;
// switchUser does that before calling it.
void KorvelanProductionAppState::onLogout() {
    ++_generation;
    stopBackgroundWork();
    _unlockPending = false;
    _membership.reset();
    _company.reset();
    _offlineShift.reset();
    emit changed();
}

void KorvelanProductionAppState::onLanguageChanged(const QString& code) {
    const QString language = UiStrings::normalize(code);
    UiStrings::setCurrentLanguage(language);
    _languageChosen = true;
    _language = language;
    // The pages change at once and the save follows in the background, so a slow or failing
    // storage does not hold the language back.
    emit changed();
    launch(saveLanguageQuietly(_api, language));
}

// Called by the client when it needs a new sign-in, and by a load whose session turned out to be
// lost. The busy flag stops a nested call, such as one set off by the signals below, from running
// the steps twice.
void KorvelanProductionAppState::requirePasswordLogin() {
    if (_disposed || _reauthBusy) return;
    _reauthBusy = true;
    ++_generation;
    stopBackgroundWork();
    if (!_disposed && !_api->signedIn()) {
        _membership.reset();
        _company.reset();
        _offlineShift.reset();
        _offlineMessage.reset();
        _unlockPending = false;
        _loading = false;
        _passwordLoginRequired = true;
        // Pages pushed above the first one are closed before `changed` swaps the first page, or
        // the sign-in page could end up covered.
        emit closePagesAboveFirst();
        emit changed();
    }
    _reauthBusy = false;
}

// Tries the two reads again without raising the generation or showing the progress page, so what
// is on screen stays until they succeed. A load, sign-in or sign-out that happens meanwhile wins
// over it.
QCoro::Task<> KorvelanProductionAppState::reconnectOffline() {
    if (_reconnecting || _disposed) co_return;
    std::shared_ptr<KorvelanApi> api = _api;
    _reconnecting = true;
    const qint64 generation = _generation;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::pair<Json, Json>> reading =
            _scope(readBoth(api, QStringLiteral("/me"), QStringLiteral("/company/current")));
        auto [me, company] = co_await std::move(reading);
        if (current(generation)) {
            try {
                QCoro::Task<> storing = _scope(api->records().cacheSessionContext(me, company));
                co_await std::move(storing);
            } catch (const std::exception&) {}
            // Checked a second time because the cache write also waited, and a sign-out may have
            // come in between.
            if (current(generation)) {
                _membership = me;
                _company = company;
                _offlineShift.reset();
                _offlineMessage.reset();
                emit changed();
            }
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Only refused tokens end the session. After a lost connection the fields stay as they are,
    // and the user can try again.
    if (failure && current(generation) && refusedSession(failure)) {
        try {
            QCoro::Task<> signingOut = _scope(api->logout(false));
            co_await std::move(signingOut);
        } catch (const std::exception&) {}
        if (!_disposed) {
            _offlineShift.reset();
            _membership.reset();
            _company.reset();
            _offlineMessage.reset();
            emit changed();
        }
    }
    _reconnecting = false;
}

QCoro::Task<> KorvelanProductionAppState::unlockedByDevice() {
    if (_disposed) co_return;
    // loadSession does not reset this flag itself, so without this line the unlock page would
    // return when the load ends.
    _unlockPending = false;
    co_await loadSession(true);
}

QCoro::Task<> KorvelanProductionAppState::switchUser() {
    if (_disposed) co_return;
    stopBackgroundWork();
    // The sign-out runs to its end even if the root goes meanwhile. Its
    // failure only says that the device could not forget everything yet: the
    // client is signed out and its mark keeps the session from coming back,
    // so the sign-in page follows all the same.
    try {
        QCoro::Task<> signingOut = _scope(_api->logout(true));
        co_await std::move(signingOut);
    } catch (const std::exception& error) {
        qWarning("Sign-out: the session on this device could not be fully ended: %s", error.what());
    }
    // Runs whether or not the sign-out succeeded, but not on a state disposed during the wait.
    if (!_disposed) onLogout();
}

QCoro::Task<> KorvelanProductionAppState::beforeLocalErasure() {
    // Part of an account erasure, which must never be cut short: when the
    // root has gone meanwhile, only its own steps are skipped, so this checks
    // instead of awaiting through the scope.
    QPointer<KorvelanProductionAppState> self(this);
    // Held locally, since the state and its own pointer may go while the stop is awaited.
    std::shared_ptr<BackgroundShiftRecovery> recovery = _backgroundRecovery;
    // The stop's failure reaches the client only after the steps below.
    std::exception_ptr stopFailure;
    try {
        co_await recovery->stop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    BackgroundWorkSession::configure(false);
    // The guarded pointer has to be tested first: `_disposed` is a member and may be read only
    // while the object exists.
    if (self && !_disposed) {
        onLogout();
        // Let the frame draw the sign-in page before the erasure starts.
        QTimer frame;
        frame.setSingleShot(true);
        frame.start(0);
        // The state may be deleted during this wait, so nothing below it uses a member.
        co_await frame;
    }
    if (stopFailure) std::rethrow_exception(stopFailure);
}

// Tells a contractor invitation from any other route. In a link with its own scheme the first word
// after the slashes is parsed as the host, so `autonomos` is looked for there as well as in the
// path. None means another kind of route; an invitation without `codigo` gives an empty text
// instead.
std::optional<QString> KorvelanProductionAppState::contractorJoinCode(const QString& routeName) {
    const QUrl url(routeName, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString path = url.path();
    const bool join = path == QLatin1String("/autonomos/registro") ||
                      (url.host() == QLatin1String("autonomos") && path == QLatin1String("/registro"));
    if (!join) return std::nullopt;
    return QUrlQuery(url).queryItemValue(QStringLiteral("codigo"), QUrl::FullyDecoded);
}

// ---------------------------------------------------------------------------
// Frame

KorvelanProductionApp::KorvelanProductionApp(std::shared_ptr<SecureStorage> storage, QWidget* parent)
    : QWidget(parent) {
    auto api = std::make_shared<KorvelanApi>(std::move(storage));
    // Connected before the state exists, so the library is in place when the first load starts.
    connectLocalLibrary(*api, LocalMedia::shared());
    _state = new KorvelanProductionAppState(std::move(api), this);
    _location = new PositioningDeviceLocation(systemTimers(), &PositioningDeviceLocation::defaultSource, this);
    setUp();
}

// Uses a client that is already made and creates no location source, so the shell's environment
// gets none.
KorvelanProductionApp::KorvelanProductionApp(std::shared_ptr<KorvelanApi> api, QWidget* parent) : QWidget(parent) {
    _state = new KorvelanProductionAppState(std::move(api), this);
    setUp();
}

KorvelanProductionApp::~KorvelanProductionApp() {
    // Pages go first: they hold references to the client. The navigator
    // goes before them, so that it does not follow a stack being torn down.
    _state->dispose();
    delete _navigator;
    _navigator = nullptr;
    // Deletes the pages while the state, and with it the client, still exists. The state is a
    // child object and goes later, with the base class.
    delete _stack;
}

// The search starts at the widget itself, so a root finds itself. It gives null for a null widget
// or one outside any root.
KorvelanProductionApp* KorvelanProductionApp::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* root = qobject_cast<const KorvelanProductionApp*>(w)) return const_cast<KorvelanProductionApp*>(root);
    }
    return nullptr;
}

void KorvelanProductionApp::setUp() {
    setObjectName(QStringLiteral("korvelan-root"));
    guardWheelOnUnfocusedChoices(*QCoreApplication::instance());
    // The light scheme of the brand blue, on the light page background.
    setPalette(theme::palette(palette()));
    setAutoFillBackground(true);
    EnterPressesButtons::install();
    DialogLook::install();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    layout->addWidget(_stack);
    _navigator = new Navigator(_stack, this);
    // A closed map page leaves the engine's shared tile caches behind.
    _navigator->setAfterPagesDeleted([] {
        releaseUnusedMapCaches();
        returnFreedMemory();
    });

    connect(_state, &KorvelanProductionAppState::changed, this, &KorvelanProductionApp::rebuild);
    connect(_state, &KorvelanProductionAppState::closePagesAboveFirst, this, [this] { _navigator->popToFirst(); });
    // Puts a first page up before start(), whose load emits `changed` straight away. The
    // connections above have to be made by then, or that signal would be missed.
    rebuild();
    _state->start();
}

// Two states with the same key share one page. The key therefore holds whatever a page receives
// only when it is built: the re-login notice, the offline text, or the identity of member and
// company.
QString KorvelanProductionApp::pageKey(RootScreen screen) const {
    const QString kind = QString::number(static_cast<int>(screen));
    switch (screen) {
    case RootScreen::SignIn:
        return kind + (_state->passwordLoginRequired() ? QStringLiteral(":relogin") : QString());
    case RootScreen::OfflineStartup:
        return kind + QLatin1Char(':') + _state->offlineMessage().value_or(QString());
    case RootScreen::InitialPasswordChange:
    case RootScreen::ContractorOnboarding:
    case RootScreen::Shell:
        return kind + QLatin1Char(':') + _state->shellIdentity();
    default:
        return kind;
    }
}

void KorvelanProductionApp::rebuild() {
    // Once the state is disposed the client is closed, so no new page may be built on it.
    if (_state->disposed()) return;
    // The process-wide language and the standard components' locale always
    // follow the root.
    UiStrings::setCurrentLanguage(UiStrings::normalize(_state->language()));
    QLocale::setDefault(QLocale(_state->language()));
    if (window()) window()->setWindowTitle(QStringLiteral("Korvelan"));

    const RootScreen screen = _state->screen();
    const QString key = pageKey(screen);
    // An unchanged key keeps the page, and with it what the user has open or typed. A first page
    // that no longer exists is built anew even when the key matches.
    if (_firstPage && key == _firstPageKey) {
        // The same member of the same company: the shell reads the new maps.
        if (auto* shell = qobject_cast<AuthenticatedShell*>(_firstPage.data()); shell && _state->membership()) {
            shell->state().setInputs(*_state->membership(), _state->shellCompany());
        }
        return;
    }
    QWidget* page = buildFirstPage(screen);
    // The key is stored before setRoot, so a `changed` that arrives during the swap finds the page
    // up to date and does not build a second one.
    _firstPageKey = key;
    _shownScreen = screen;
    _firstPage = page;
    _navigator->setRoot(page);
}

QWidget* KorvelanProductionApp::buildFirstPage(RootScreen screen) {
    // The callbacks capture this pointer and not the frame. It stays valid for them because the
    // frame's destructor deletes the pages before the state goes.
    KorvelanProductionAppState* state = _state;
    KorvelanApi& api = state->api();
    auto onLogin = [state](const Json& reply) { state->onLogin(reply); };
    auto onLanguage = [state](const QString& code) { state->onLanguageChanged(code); };
    switch (screen) {
    case RootScreen::Progress:
        return new ProgressPage;
    case RootScreen::StorageUnavailable:
        return new StorageUnavailablePage;
    case RootScreen::SavedAccountUnlock:
        // The unlock is handed over as a task the page can wait for, while switching the user is
        // launched and runs on without the page.
        return new SavedAccountUnlockPage(
            api, onLogin, [state] { return state->unlockedByDevice(); }, [state] { launch(state->switchUser()); },
            _navigator);
    case RootScreen::OfflineStartup:
        return new OfflineStartupPage(api, _navigator, state->offlineMessage().value_or(QString()),
                                      [state] { launch(state->loadSession()); });
    case RootScreen::OfflineShift:
        // Needs a shift from recoverOfflineContext, which gives one only on a phone.
        return new PlaceholderPage(QStringLiteral("Korvelan"));
    case RootScreen::SignIn:
        return new LoginPage(api, onLogin, onLanguage, state->passwordLoginRequired(), _navigator);
    case RootScreen::InitialPasswordChange:
        return new InitialPasswordChangePage(api, [state] {
            // The page may report back after dispose(), when nothing must be changed or emitted
            // any more; the other sign-out callbacks below check the same.
            if (!state->disposed()) state->onLogout();
        });
    case RootScreen::ContractorOnboarding: {
        ContractorDocumentsArgs args;
        args.fullName = state->memberFullName();
        args.onboarding = true;
        args.onLogin = onLogin;
        args.onLogout = [state] {
            if (!state->disposed()) state->onLogout();
        };
        return new ContractorDocumentsPage(api, _navigator, std::move(args));
    }
    case RootScreen::Shell: {
        ShellInputs inputs;
        inputs.api = &api;
        // screen() gives Shell only when a membership is held, so the empty object is just a
        // fallback.
        inputs.membership = state->membership().value_or(Json::object());
        inputs.company = state->shellCompany();
        inputs.onLogout = [state] {
            if (!state->disposed()) state->onLogout();
        };
        inputs.onLanguageChanged = onLanguage;
        // `api` is itself a reference, so the capture refers to the client and not to a local
        // variable, and it still holds when the shell calls this after the function has returned.
        inputs.makeAccountSecurityPage = [&api, navigator = _navigator] {
            return new AccountSecurityPage(api, navigator);
        };
        ShellEnvironment environment;
        environment.automaticQuickStart = true;
        environment.fleetBackdrop = true;
        environment.urgentInbox = true;
        // Set only by the constructor that takes the storage.
        if (_location) environment.location = _location;
        return new AuthenticatedShell(std::move(inputs), _navigator, std::make_shared<KorvelanPhotoSource>(api),
                                      environment);
    }
    }
    // Every value that screen() returns has its case above; this line answers for any other.
    return new ProgressPage;
}

// Opens the join page above the current first page and returns true, or returns false and changes
// nothing when the route is not an invitation. An invitation without a code opens the page too,
// with an empty one. A sign-in made there goes through onLogin like any other.
bool KorvelanProductionApp::openRoute(const QString& routeName) {
    const std::optional<QString> code = KorvelanProductionAppState::contractorJoinCode(routeName);
    if (!code) return false;
    KorvelanProductionAppState* state = _state;
    _navigator->push(new ContractorJoinPage(
        state->api(), [state](const Json& reply) { state->onLogin(reply); }, *code, _navigator));
    return true;
}

}  // namespace korvelan
