/*
 * Shows one trip's schedule report with a reload action and a PDF button. load() reads the report
 * and download() exports it; both leave their outcome in _report, _errorText and the two busy
 * flags, and render() sets the widgets from those fields, so whoever changes one must call it
 * afterwards. The poller calls tick(), which reads again only for a report that can still change.
 * load() is dropped while an export runs, but an export may start while a load is in flight.
 */
#include "application/app/workdays/journey_schedule_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/app/workdays/reload_button.h"
#include "application/app/workdays/time_limit.h"
#include "application/components/api_error_text.h"
#include "application/components/foreground_poller.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {

const char* const kOffline = "Sin conexión con Korvelan. Comprueba Internet o inténtalo después.";

QIcon pdfIcon() {
    return lineIcon(
        [](QPainter& p) {
            // One stroke draws the sheet from (14, 3) round to its slanted corner and back, then
            // goes on through (14, 7) to (18, 7) for the fold.
            p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21), QPointF(18, 7),
                                      QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)}));
            p.drawLine(QPointF(9, 12), QPointF(15, 12));
            p.drawLine(QPointF(9, 16), QPointF(15, 16));
        },
        theme::kOnAccent);
}

}  // namespace

QString JourneySchedulePage::reportPath(const QString& tripId, bool withRoute) {
    return QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/horario") +
           (withRoute ? QStringLiteral("?include_route=true") : QString());
}

JourneySchedulePage::JourneySchedulePage(KorvelanApi& api, QString tripId, Navigator* navigator,
                                         JourneyScheduleEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _tripId(std::move(tripId)),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()),
      _timers(environment.timers ? *environment.timers : systemTimers()) {
    theme::setUpPage(this, QStringLiteral("journey-schedule-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    // Pops only while this page is on top, so a click that comes late, with another page above,
    // does not close that page.
    TextButton* back = trip_detail::textButton(QString(), QStringLiteral("schedule-back"), [this] {
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = trip_detail::label(QString(), 18, QFont::Bold, theme::kInk, QStringLiteral("schedule-page-title"));
    _title->setTextInteractionFlags(Qt::NoTextInteraction);
    QToolButton* refresh =
        reloadButton(this, QStringLiteral("schedule-refresh"), theme::kPrimary, [this] { launch(load()); });
    barRow->addWidget(back);
    barRow->addWidget(_title, 1);
    barRow->addWidget(refresh);
    outer->addWidget(bar);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("schedule-progress"));
    // An empty range turns the bar into a busy indicator, as the read reports no progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    ScheduleBodyEnvironment bodyEnvironment;
    bodyEnvironment.lifecycle = &_lifecycle;
    bodyEnvironment.timers = &_timers;
    bodyEnvironment.pageIsCurrent = [this] { return onTop(); };
    bodyEnvironment.baseMap = environment.routeBaseMap;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    _error = trip_detail::label(QString(), 14, QFont::Normal, theme::kError, QStringLiteral("schedule-error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _body = new ScheduleReportBody(std::move(bodyEnvironment));
    column->addWidget(_error);
    column->addWidget(_body);
    column->addStretch(1);
    // One scroll area for the page's life: reloads keep the position.
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("schedule-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidget(content);
    outer->addWidget(_scroll, 1);

    auto* bottom = new QWidget;
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 12);
    _download = new GradientButton(
        QString(), [this] { launch(download()); }, pdfIcon());
    _download->setObjectName(QStringLiteral("schedule-download"));
    bottomRow->addWidget(_download);
    outer->addWidget(bottom);

    // rebuild() is called outright because render() goes through setReport(), which returns early
    // for an unchanged report and would leave the body's old wording in place.
    UiStrings::localized(this, [this, back] {
        back->setLabel(korvelan::tr("Volver"));
        _title->setText(korvelan::tr("Horario del viaje"));
        _body->rebuild();
        render();
    });

    // load() runs up to its first wait at once and calls render(), so all widgets must exist by
    // now. The poller's last callback loads whatever the report says, unlike tick().
    launch(load());
    _poller = std::make_unique<ForegroundPoller>(
        kPollPeriod, [this] { return onTop(); }, [this] { tick(); }, [this] { launch(load()); }, _lifecycle, _timers);
    _poller->start();
}

JourneySchedulePage::~JourneySchedulePage() {
    // The destructor body runs before any member is destroyed, so the poller is disposed of while
    // the page is still whole.
    if (_poller) _poller->dispose();
}

// Without a navigator, or once it is destroyed and the QPointer reads null, the page counts as on
// top.
bool JourneySchedulePage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

void JourneySchedulePage::tick() {
    // Without a report nothing says that the trip still runs. A report with active false and a
    // route no longer pending is not read again from here.
    if (!_report) return;
    if (records::isTrue(*_report, "active") || records::isTrue(readMap(*_report, "route"), "pending")) {
        launch(load());
    }
}

QCoro::Task<> JourneySchedulePage::load() {
    // _loading is set before the first wait, so a second call from the poller or F5 meanwhile
    // returns here.
    if (_loading || _downloading) co_return;
    _loading = true;
    render();
    try {
        // The road route is always asked for, so that the map can show it.
        QCoro::Task<Json> reading = _scope(_api.get(reportPath(_tripId, true)));
        Json reply = co_await std::move(reading);
        // Replaced only after the reply is in: when the read throws, the former report stays on
        // show under the error text.
        _report = std::move(reply);
        _errorText.reset();
    } catch (const std::exception& error) {
        _errorText = apiErrorText(error);
    }
    _loading = false;
    render();
}

// Waits in turn for a fresh read, the export and the save. The first two have a time limit; the
// save has none, as the user may take any time over it. The fresh reply is used for its
// report_hash alone and is not put in _report.
QCoro::Task<> JourneySchedulePage::download() {
    if (!_report || _downloading) co_return;
    _downloading = true;
    _errorText.reset();
    render();
    try {
        // The PDF is made for what the report holds now, not for what is shown.
        QCoro::Task<Json> reading =
            _scope(withinTimeLimit(_timers, kFreshReadLimit, _api.get(reportPath(_tripId, false))));
        const Json fresh = co_await std::move(reading);
        QCoro::Task<QByteArray> exporting =
            _scope(withinTimeLimit(_timers, kExportLimit,
                                   _api.transfers().exportSchedule(_tripId, qText(readText(fresh, "report_hash")),
                                                                   UiStrings::currentLanguage())));
        const QByteArray pdf = co_await std::move(exporting);
        QCoro::Task<std::optional<QString>> saving = _scope(saveDownload(
            pdf, korvelan::tr("Descargar PDF"), QStringLiteral("horario-") + _tripId + QStringLiteral(".pdf"),
            QStringList{QStringLiteral("pdf")}, SaveFileType::Custom));
        co_await std::move(saving);
    } catch (const TimeLimitExceeded&) {
        // Caught ahead of the general handler so that a time limit gives this fixed text instead
        // of apiErrorText().
        _errorText = QString::fromUtf8(kOffline);
    } catch (const std::exception& error) {
        _errorText = apiErrorText(error);
    }
    _downloading = false;
    render();
}

void JourneySchedulePage::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    // The bar shows for reads made with no report yet; a poll over a shown report runs without it.
    _progress->setVisible(_loading && !_report);
    _error->setVisible(_errorText.has_value());
    if (_errorText) _error->setText(UiStrings::serverError(*_errorText));
    _body->setVisible(_report.has_value());
    if (_report) _body->setReport(*_report, _tripId);
    _download->setLabel(korvelan::tr(_downloading ? "Preparando PDF…" : "Descargar PDF"));
    _download->setEnabled(_report.has_value() && !_downloading);
}

}  // namespace korvelan
