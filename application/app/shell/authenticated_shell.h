#pragma once
// AuthenticatedShell: the main screen of a signed-in member. It owns the
// shell state and composes the screen from it: for owners and dispatchers the
// traffic header over the section's page; for drivers and contractors their
// header, the page and the dock, except a driver's home, which is the day
// board alone. It also carries the own operations that the headers, the dock
// and the own menu run: sign-out, language, profile photo, legal documents,
// user guide and own settings.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/app/shell/shell_state.h"

class QLabel;
class QVBoxLayout;

namespace korvelan {

class LanguageSheet;
class MemberPhotoSource;
class Navigator;
class QuickStartGuide;
class ShellChat;
class ShellIncidents;
class ShellMembers;
class ShellOffers;
class ShellWorkdays;
class PlaceOperations;
class OwnMenuButton;
class ShellDock;
class ShellHeader;
class TrafficHeader;
class TripActions;
class UrgentStaffInbox;
struct DriverJourneysCounts;
struct PickedFile;

class AuthenticatedShell : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPhotoLimit = 10'485'760;
    static constexpr Duration kSnackBarTime = std::chrono::seconds(4);

    // `navigator` holds the pages opened from the shell (and tells whether
    // the shell is on top); `photos` loads the avatars' photos. Throws
    // std::invalid_argument without `inputs.api` or `navigator`.
    AuthenticatedShell(ShellInputs inputs, Navigator* navigator, std::shared_ptr<MemberPhotoSource> photos,
                       ShellEnvironment environment = {}, QWidget* parent = nullptr);
    ~AuthenticatedShell() override;

    AuthenticatedShellState& state() const { return *_state; }
    // Ends the state (timers, heartbeat, observers); the widget stays.
    void end();

    // What is on screen now.
    TrafficHeader* trafficHeader() const { return _trafficHeader; }
    ShellHeader* header() const { return _header; }
    ShellDock* dock() const { return _dock; }
    QLabel* errorLine() const { return _errorLine; }
    QWidget* sectionPage() const { return _page; }
    QLabel* snackBar() const { return _snackBar; }
    // The own menu on screen (the header's, or the own profile's).
    OwnMenuButton* ownMenu() const;

    // --- Own operations ------------------------------------------------------
    void showError(const QString& text);
    // `forgetUser` false keeps the saved user name for the next sign-in.
    QCoro::Task<> signOut(bool forgetUser = true);
    QCoro::Task<> chooseLanguage();
    // The language chosen in the sheet, sent and applied.
    QCoro::Task<> applyLanguage(QString code);
    QCoro::Task<> choosePhoto();
    QCoro::Task<> uploadPhoto(PickedFile file);
    QCoro::Task<> openLegalDocuments();
    QCoro::Task<> openUsageGuide();
    QCoro::Task<> openOfflineFiles();
    QCoro::Task<> openOwnSettings();
    bool openingLegalDocuments() const { return _openingLegalDocuments; }
    // The language sheet while it is open.
    LanguageSheet* languageSheet() const;

    ShellOffers& offers() const { return *_offers; }
    ShellChat& chat() const { return *_chat; }
    ShellMembers& members() const { return *_members; }
    // The incident pages and the vehicle directory.
    ShellIncidents& incidents() const { return *_incidents; }

    // --- Quick-start tour -----------------------------------------------------
    // Once after the first frame: the tour, unless done on this device.
    QCoro::Task<> maybeStartQuickGuide();
    // The tour on request (the staff directory's guide action).
    QCoro::Task<> startQuickStart();
    bool quickStartRunning() const { return _quickStartRunning; }
    QuickStartGuide* quickStartGuide() const;
    // The tour's targets: the traffic header's "Conductores" button and the
    // staff directory's add-driver button, null when not on screen.
    QWidget* driversButton() const;
    QWidget* addDriverButton() const { return _addDriverButton; }
    bool firstFrameShown() const { return _firstFrameShown; }
    // The urgent staff messages, from the first frame to the shell's end.
    UrgentStaffInbox* urgentInbox() const;
    // --- Trips and the working day -----------------------------------------
    // Opens trips and runs the actions on them for every page of the shell.
    TripActions& tripActions() const { return *_tripActions; }
    // The working-day pages: schedules, the assignments panel and archive.
    ShellWorkdays& workdays() const { return *_workdays; }
    // The company places: the place sheet, creating, editing, distributing.
    PlaceOperations& places() const { return *_places; }
    // A chosen day becomes the shown one and is loaded.
    QCoro::Task<> chooseDate();
    // A working day is started on the truck's phone only.
    void startShift();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Pushes the list of automatic arrivals and exits at `path` (a place's, a
    // shift's, a trip's or a driver's day), titled `title`.
    void openZoneEvents(const QString& path, const QString& title, bool allZonesNote);

private:
    void compose();
    QWidget* buildPage();
    QString pageKey() const;
    void runMenu(const QString& value);
    QWidget* notificationInbox();
    // The "profile" section: the own profile page.
    QWidget* ownProfilePage();
    // The shell's counts the driver's day board shows.
    DriverJourneysCounts boardCounts() const;
    // The fleet map of the traffic roles and the shell's hooks of its state.
    QWidget* fleetPage();
    // "Depósitos y parkings": read-only for drivers; `place`: filtered on
    // that company place.
    QWidget* openDeposits(bool driverView, const std::optional<Json>& place = std::nullopt);
    void wireFleet();
    void placeSnackBar();
    void afterFirstFrame();
    void startUrgentInbox();
    QCoro::Task<> openDirectoryForGuide();
    // A trip's attached documents, over the shell until they close.
    QCoro::Task<Json> openTripDocuments(Json trip);
    // A trip's consignment notes, over the shell until they close.
    QCoro::Task<Json> openConsignmentNote(Json trip);

    ShellEnvironment _environment;
    QPointer<Navigator> _navigator;
    std::shared_ptr<MemberPhotoSource> _photos;
    AuthenticatedShellState* _state;
    ShellOffers* _offers;
    ShellChat* _chat;
    ShellMembers* _members;
    ShellWorkdays* _workdays = nullptr;
    PlaceOperations* _places = nullptr;
    QPointer<QWidget> _addDriverButton;
    int _directoryBuilds = 0;
    QPointer<QuickStartGuide> _guide;
    bool _quickStartRunning = false;
    bool _firstFrameShown = false;
    QPointer<UrgentStaffInbox> _urgentInbox;
    bool _firstFrameScheduled = false;
    bool _startedTraffic = false;
    QVBoxLayout* _column;
    TrafficHeader* _trafficHeader = nullptr;
    ShellHeader* _header = nullptr;
    ShellDock* _dock = nullptr;
    QLabel* _errorLine;
    QWidget* _page = nullptr;
    QString _pageKey;
    QPointer<OwnMenuButton> _profileMenu;
    QLabel* _snackBar;
    std::unique_ptr<Timer> _snackTimer;
    QPointer<LanguageSheet> _languageSheet;
    bool _openingLegalDocuments = false;
    bool _choosingDate = false;
    TripActions* _tripActions;
    ShellIncidents* _incidents = nullptr;
    bool _ended = false;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
