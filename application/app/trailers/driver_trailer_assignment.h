#pragma once
// A driver's one trailer: the two-step change (a preview of what the change
// would do, a confirmation of what the user saw) and the card of the profile
// settings that shows and edits it.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QToolButton;

namespace korvelan {

class KorvelanApi;
class ProgressRing;

// The plate as the assignment sends it: outer blanks gone, upper case.
QString assignmentPlate(const QString& typed);

// The lines of the confirmation dialog after the plate, in order; each with
// whether it is a warning (red).
struct AssignmentLine {
    QString text;
    bool warning = false;
};
QList<AssignmentLine> assignmentPreviewLines(const Json& preview, const QString& plate);

// Asks the service what giving `plate` to `memberId` would do, shows it, and
// confirms it with the preview's expected state. Answers the confirmation's
// reply, or nothing when the user cancelled or `over` is gone. Failures of
// either request reach the caller.
QCoro::Task<std::optional<Json>> confirmTrailerAssignment(QWidget* over, KorvelanApi& api, QString memberId,
                                                          QString plate);

class DriverTrailerAssignmentCard : public QWidget {
    Q_OBJECT
public:
    DriverTrailerAssignmentCard(KorvelanApi& api, QString memberId, bool editable, QWidget* parent = nullptr);

    std::optional<QString> plate() const { return _plate; }
    std::optional<QString> errorText() const { return _error; }
    bool busy() const { return _busy; }

    QCoro::Task<> load();
    QCoro::Task<> edit();

signals:
    void loaded();

private:
    void refresh();

    KorvelanApi& _api;
    QString _memberId;
    bool _editable;
    std::optional<QString> _plate;
    std::optional<QString> _error;
    bool _busy = false;
    QLabel* _plateLabel = nullptr;
    QLabel* _errorLabel = nullptr;
    QToolButton* _action = nullptr;
    ProgressRing* _ring = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
