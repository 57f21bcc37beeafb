#pragma once
// The people operations of the signed-in shell: the members section (the
// staff directory), opening a member from any list by role and state,
// creating a member, the two small summaries, a vacation's calendar, the
// roster kept fresh by the shell state, and the truck-assignment notice of
// drivers and contractors. The people pages themselves belong to the people
// layer; this is what the shell hands them.
#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/people/staff_directory.h"
#include "application/app/shell/shell_state.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/placeholder_page.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QVBoxLayout;
class QPushButton;

namespace korvelan {

class AuthenticatedShellState;
class MembersModel;
class MemberPhotoSource;
class Navigator;
class ShellChat;
class ShellOffers;

// "Camión asignado": closed only by its one button.
class VehicleAssignmentDialog : public QDialog {
    Q_OBJECT
public:
    VehicleAssignmentDialog(const QString& plate, QWidget* parent = nullptr);
    QPushButton* okButton() const { return _ok; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* _ok;
};

class ShellMembers : public QObject {
    Q_OBJECT
public:
    // Opens the member creation dialog; gives the created member, none when
    // cancelled.
    using CreateWorkerDialog = std::function<QCoro::Task<std::optional<Json>>(QWidget* host, Json company)>;

    ShellMembers(AuthenticatedShellState& state, Navigator* navigator, QWidget* host, ShellChat& chat,
                 ShellOffers& offers, std::function<void(const QString&)> showError, QObject* parent = nullptr);

    // The members section's page, the staff directory: `inputs` brings what
    // the shell has of its own (timers, lifecycle, avatars, the quick-start
    // key), `attachAddDriver` receives its "Crear conductor" button and
    // `startGuide` is its guide action.
    QWidget* membersPage(QWidget* parent, StaffDirectoryInputs inputs,
                         const std::function<void(QWidget*)>& attachAddDriver, std::function<void()> startGuide);
    // "Invitar autónomo" of the directory.
    QCoro::Task<> inviteContractor();
    // "Mensaje urgente" of the directory: the composing dialog for the member.
    QCoro::Task<> urgentMessage(Json member);
    // The daily board of drivers by completed trips.
    QCoro::Task<> openBilling();

    QCoro::Task<> showMember(Json member);
    // The directory's extras chip: the profile opens on the extras report,
    // through a copy, so the directory's map stays as it was.
    QCoro::Task<> showMemberExtras(Json member);
    QCoro::Task<> showSelectedDriverProfile(Json member);
    QCoro::Task<> createMember();
    QCoro::Task<> staffSummary();
    QCoro::Task<> showPersonalSummary();
    // Fails with the service's error, or "Solicitud no encontrada." when the
    // notification names no request.
    QCoro::Task<> openVacationCalendar(Json notification);

    // Starts a new trip for the member `id`; completes when its planning ends.
    std::function<QCoro::Task<>(QString id)> addTrip;
    // Pushes a work calendar and completes when it is closed.
    std::function<QCoro::Task<>(WorkCalendarOptions)> openCalendar;
    // The shell's trip pages: a trip, its delivery notes, a traffic user's
    // edit of an assigned trip, and a trip's incidents.
    std::function<QCoro::Task<>(Json)> openTrip;
    std::function<QCoro::Task<>(Json)> openDocuments;
    std::function<QCoro::Task<>(Json)> editTrip;
    std::function<QCoro::Task<>(Json)> tripIncidents;
    // What the profile pages run on.
    MemberPhotoSource* photos = nullptr;
    ShellEnvironment environment;

    // Drivers and contractors: after the first frame.
    void armAssignmentCheck() { _assignmentCheckArmed = true; }
    QCoro::Task<> checkVehicleAssignment();
    QDialog* assignmentDialog() const { return _assignmentDialog; }
    bool assignmentCheckLoading() const { return _assignmentCheckLoading; }
    // The summary sheet while it is open.
    QDialog* summarySheet() const { return _summarySheet; }
    // The worker creation dialog while it is open.
    QDialog* createDialog() const { return _createDialog; }

    void setCreateWorkerDialog(CreateWorkerDialog open) { _createWorkerDialog = std::move(open); }

    // "2024-03": the month key of the work calendar.
    static QString monthKey(QDate date);
    // Whole minutes and worked days of a work calendar reply's "days"; none
    // when "days" is there but not a list.
    struct WorkTotals {
        qint64 minutes = 0;
        int workedDays = 0;
    };
    static std::optional<WorkTotals> workTotals(const Json& reply);

private:
    void dial(const QString& phone);
    QCoro::Task<> pushAndWait(QWidget* page);
    QCoro::Task<> showSheet(QString title, QStringList lines, QString note);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    QPointer<QWidget> _host;
    ShellChat& _chat;
    ShellOffers& _offers;
    std::function<void(const QString&)> _showError;
    CreateWorkerDialog _createWorkerDialog;
    bool _assignmentCheckArmed = false;
    bool _assignmentCheckLoading = false;
    QPointer<QDialog> _assignmentDialog;
    QPointer<QDialog> _summarySheet;
    QPointer<QDialog> _createDialog;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
