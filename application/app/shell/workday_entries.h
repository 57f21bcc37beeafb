#pragma once
// The shell's doors into the working-day pages: a trip's schedule report for
// the trip pages, a member's archive and the work calendar.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "application/app/shell/shell_state.h"
#include "application/app/workdays/work_calendar_page.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class Navigator;
class TripActions;

class ShellWorkdays : public QObject {
    Q_OBJECT
public:
    ShellWorkdays(AuthenticatedShellState& state, Navigator* navigator, TripActions& trips,
                  ShellEnvironment environment, QObject* parent = nullptr);

    // Pushes the trip's schedule report; completes when it is closed.
    QCoro::Task<> openSchedule(QString tripId);
    // Pushes the archive of `memberId`'s assignments; completes when closed.
    QCoro::Task<> openArchive(QString memberId);
    // Pushes a work calendar; its trips open through the trip pages.
    QCoro::Task<> openCalendar(WorkCalendarOptions options);

private:
    QCoro::Task<> pushAndWait(QWidget* page);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    TripActions& _trips;
    ShellEnvironment _environment;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
