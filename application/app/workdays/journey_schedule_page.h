#pragma once
// JourneySchedulePage: a trip's schedule report as the service builds it,
// kept fresh every 15 s while the trip runs or its road route is still being
// prepared, and saved as a PDF for the report's current content.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/app/workdays/schedule_report_body.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QProgressBar;
class QScrollArea;

namespace korvelan {

class ForegroundPoller;
class GradientButton;
class KorvelanApi;
class Lifecycle;
class Navigator;

struct JourneyScheduleEnvironment {
    Lifecycle* lifecycle = nullptr;  // Lifecycle::instance() when none
    TimerSource* timers = nullptr;   // systemTimers() when none
    fleet::RouteBaseMapFactory routeBaseMap;
};

class JourneySchedulePage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(15);
    static constexpr Duration kFreshReadLimit = std::chrono::seconds(30);
    static constexpr Duration kExportLimit = std::chrono::seconds(65);

    JourneySchedulePage(KorvelanApi& api, QString tripId, Navigator* navigator,
                        JourneyScheduleEnvironment environment = {}, QWidget* parent = nullptr);
    ~JourneySchedulePage() override;

    // Reads the report again; dropped while a load or an export runs.
    QCoro::Task<> load();
    // Exports the report as a PDF and saves it where the user chooses.
    QCoro::Task<> download();

    static QString reportPath(const QString& tripId, bool withRoute);

    const QString& tripId() const { return _tripId; }
    const std::optional<Json>& report() const { return _report; }
    const std::optional<QString>& errorText() const { return _errorText; }
    bool loading() const { return _loading; }
    bool downloading() const { return _downloading; }
    ScheduleReportBody* body() const { return _body; }
    GradientButton* downloadButton() const { return _download; }
    QScrollArea* scrollArea() const { return _scroll; }

private:
    void render();
    bool onTop() const;
    void tick();

    KorvelanApi& _api;
    QString _tripId;
    QPointer<Navigator> _navigator;
    Lifecycle& _lifecycle;
    TimerSource& _timers;

    std::optional<Json> _report;
    std::optional<QString> _errorText;
    bool _loading = false;
    bool _downloading = false;
    std::unique_ptr<ForegroundPoller> _poller;

    QLabel* _title;
    QProgressBar* _progress;
    QLabel* _error;
    ScheduleReportBody* _body;
    QScrollArea* _scroll;
    GradientButton* _download;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
