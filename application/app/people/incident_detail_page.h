#pragma once
// IncidentDetailPage: one incident with its trip, reported as read after
// each load has been drawn, and the controls that settle it for the viewer's
// role, the incident's kind and its status. Only the newest started load is
// shown, so a slow older reply cannot bring back a control already used.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "application/app/people/incident_pages.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class IncidentDetailPage : public QWidget {
    Q_OBJECT
public:
    IncidentDetailPage(IncidentPageInputs inputs, QString incidentId, QWidget* parent = nullptr);

    // The trip map handed to the trip and document openers.
    static Json tripSummary(const Json& incident);
    // The action controls' object names shown for a viewer and an incident,
    // in their order on the page.
    static QStringList controlsFor(bool traffic, const Json& incident);

    QCoro::Task<> load();
    QCoro::Task<> action(QString name, Json body = Json::object());
    QCoro::Task<> cancellationDecision(bool resume);
    QCoro::Task<> moveTrailer();

    const std::optional<Json>& incident() const { return _incident; }
    const std::optional<QString>& errorText() const { return _error; }
    bool busy() const { return _busy; }
    QString incidentId() const { return _incidentId; }
    // The question open over the page, if any.
    QWidget* dialog() const { return _dialog; }
    QPushButton* control(const QString& objectName) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    QWidget* content();
    QWidget* actionControls(const Json& incident);

    IncidentPageInputs _in;
    QString _incidentId;
    std::optional<Json> _incident;
    std::optional<QString> _error;
    bool _busy = false;
    std::uint64_t _generation = 0;

    QLabel* _title = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _dialog;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
