#pragma once
// The shell's doors into the working-day pages: a trip's schedule report for
// the trip pages, and, until the member profile pages come with the people
// layer, provisional entries on the profile stand-ins of the traffic roles:
// the assignments panel and the archive under "Documentos".
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "application/app/shell/shell_state.h"
#include "platform/async/page_scope.h"

class QVBoxLayout;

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
    // Pushes the extras report of `memberId` (none: everybody, with the
    // filter by person); completes when it is closed.
    QCoro::Task<> openExtras(std::optional<QString> memberId, bool showPeopleFilter);
    // Provisional: the panel of `memberId` (none: the signed-in member) and
    // its archive entry, under `column` of a profile stand-in.
    void addTrafficEntries(QVBoxLayout* column, QWidget* page, std::optional<QString> memberId);

private:
    QCoro::Task<> pushAndWait(QWidget* page);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    TripActions& _trips;
    ShellEnvironment _environment;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
