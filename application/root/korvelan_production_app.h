#pragma once
// The application root: it owns the program's one service client, restores a
// saved session at start, holds the signed-in membership and company, and
// chooses the first page of the frame. Pages sign in, sign out and change the
// UI language through the callbacks it hands them.
//
// KorvelanProductionAppState is the root's state and logic without a display
// (tests drive it against the fake service); KorvelanProductionApp is the
// frame that shows the chosen page and keeps it in step.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QStackedWidget;

namespace korvelan {

class BackgroundShiftRecovery;
class DeviceLocation;
class KorvelanApi;
class Navigator;
class SecureStorage;

// The first page of the frame, in the order the choice tries them.
enum class RootScreen {
    Progress,
    // The device's secure storage (the keyring) cannot be reached: the
    // session can be neither read nor kept, so nothing else can follow.
    StorageUnavailable,
    SavedAccountUnlock,
    OfflineStartup,
    OfflineShift,
    SignIn,
    InitialPasswordChange,
    ContractorOnboarding,
    Shell,
};

class KorvelanProductionAppState : public QObject {
    Q_OBJECT
public:
    explicit KorvelanProductionAppState(std::shared_ptr<KorvelanApi> api, QObject* parent = nullptr);
    ~KorvelanProductionAppState() override;

    KorvelanApi& api() const { return *_api; }
    const std::shared_ptr<KorvelanApi>& sharedApi() const { return _api; }

    // Installs the root's callbacks on the client and starts the first load.
    void start();
    // Stops answering: later results are dropped, callbacks are removed and
    // the client's connections closed.
    void dispose();
    bool disposed() const { return _disposed; }
    // Awaits the state's service calls: a coroutine that resumes after the
    // state has gone stops there.
    const PageScope& scope() const { return _scope; }

    // The state the screen choice reads.
    const std::optional<Json>& membership() const { return _membership; }
    const std::optional<Json>& company() const { return _company; }
    bool loading() const { return _loading; }
    bool storageUnavailable() const { return _storageUnavailable; }
    bool unlockPending() const { return _unlockPending; }
    const std::optional<QString>& offlineMessage() const { return _offlineMessage; }
    const std::optional<Json>& offlineShift() const { return _offlineShift; }
    bool reconnecting() const { return _reconnecting; }
    const QString& language() const { return _language; }
    bool languageChosen() const { return _languageChosen; }
    bool passwordLoginRequired() const { return _passwordLoginRequired; }
    qint64 generation() const { return _generation; }

    RootScreen screen() const;
    // Company id and membership id ("null" for a missing company); a new
    // value starts a new shell.
    QString shellIdentity() const;
    // The company the shell is given: the signed-in one, or {"name": "Korvelan"}.
    Json shellCompany() const;
    // The membership's full name as text, "" when missing.
    QString memberFullName() const;

    // Restores and loads the saved session. `unlocked`: the device unlock
    // was just passed.
    QCoro::Task<> loadSession(bool unlocked = false);
    // The offline working-day record of the phones; none on the desktop.
    QCoro::Task<std::optional<Json>> recoverOfflineContext();
    // The record made of a stored session context and the member's cached
    // working day, or none when they do not make a usable one. `now` and the
    // shift's times are microseconds since the Unix epoch.
    static std::optional<Json> offlineShiftRecord(const std::optional<Json>& context, const std::optional<Json>& shift,
                                                  bool pendingEnd, qint64 nowMicroseconds);
    // The member whose working day an offline record may carry, from a
    // stored session context; none when it may carry none.
    static std::optional<QString> offlineShiftMember(const std::optional<Json>& context);

    // A sign-in reply with "membership" and "company" maps; throws without them.
    void onLogin(const Json& reply);
    // The user is gone; the caller has ended the session at the service.
    void onLogout();
    void onLanguageChanged(const QString& code);
    // The client lost the session: back to sign-in with the re-login notice.
    void requirePasswordLogin();
    QCoro::Task<> reconnectOffline();

    // The saved-account unlock page's two ways out.
    QCoro::Task<> unlockedByDevice();
    QCoro::Task<> switchUser();

    // Runs before the client erases an account's local data.
    QCoro::Task<> beforeLocalErasure();

    // The invitation code of a contractor-join route name, or none when the
    // name opens nothing.
    static std::optional<QString> contractorJoinCode(const QString& routeName);

    // The offline start page's text.
    static QString offlineText();
    // The text shown when the device's secure storage cannot be reached.
    static QString storageUnavailableText();

signals:
    // A field that the screen choice or the frame reads changed.
    void changed();
    // Every page, sheet and dialog above the first must close.
    void closePagesAboveFirst();

private:
    bool current(qint64 generation) const { return !_disposed && generation == _generation; }
    void applyPreferredLanguage(const Json& membership);
    void stopBackgroundWork();
    QCoro::Task<> handleLoadFailure(qint64 generation, std::exception_ptr failure);
    QCoro::Task<> signOutRefusedSession(qint64 generation);

    std::shared_ptr<KorvelanApi> _api;
    std::shared_ptr<BackgroundShiftRecovery> _backgroundRecovery;
    std::optional<Json> _membership;
    std::optional<Json> _company;
    bool _loading = true;
    bool _storageUnavailable = false;
    bool _unlockPending = false;
    std::optional<QString> _offlineMessage;
    std::optional<Json> _offlineShift;
    bool _reconnecting = false;
    QString _language;
    bool _languageChosen = false;
    bool _passwordLoginRequired = false;
    bool _reauthBusy = false;
    qint64 _generation = 0;
    bool _started = false;
    bool _disposed = false;
    PageScope _scope;  // last: it ends first
};

// The frame: title, locale and theme of the client, and the page stack whose
// first page the screen choice decides.
class KorvelanProductionApp : public QWidget {
    Q_OBJECT
public:
    // The program's root: its client keeps the session in `storage` (the
    // keyring when null).
    explicit KorvelanProductionApp(std::shared_ptr<SecureStorage> storage = nullptr, QWidget* parent = nullptr);
    // A root around a client made elsewhere (tests).
    explicit KorvelanProductionApp(std::shared_ptr<KorvelanApi> api, QWidget* parent = nullptr);
    ~KorvelanProductionApp() override;

    KorvelanProductionAppState& state() const { return *_state; }
    Navigator& navigator() const { return *_navigator; }
    // The page the screen choice installed.
    QWidget* firstPage() const { return _firstPage; }
    RootScreen shownScreen() const { return _shownScreen; }

    // The route generator: opens the page that `routeName` names, if any;
    // true when it opened one.
    bool openRoute(const QString& routeName);

    // The root that holds `widget`, or null.
    static KorvelanProductionApp* of(const QWidget* widget);

private:
    void setUp();
    void rebuild();
    QWidget* buildFirstPage(RootScreen screen);
    QString pageKey(RootScreen screen) const;

    KorvelanProductionAppState* _state = nullptr;
    QStackedWidget* _stack = nullptr;
    Navigator* _navigator = nullptr;
    QPointer<QWidget> _firstPage;
    QString _firstPageKey;
    RootScreen _shownScreen = RootScreen::Progress;
    // The device's position for the fleet map's start: the system's in the
    // program, none in a root made around a test's client.
    DeviceLocation* _location = nullptr;
};

}  // namespace korvelan
