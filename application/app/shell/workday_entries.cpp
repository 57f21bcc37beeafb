#include "application/app/shell/workday_entries.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/app/components/shown_text.h"
#include "application/app/shell/shell_support.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

TripOpener tripOpener(QPointer<TripActions> trips) {
    return bindCoroutine(
        [](QPointer<TripActions> actions, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening = actions->openTrip(std::move(trip));
            co_await std::move(opening);
        },
        std::move(trips));
}

}  // namespace

ShellWorkdays::ShellWorkdays(AuthenticatedShellState& state, Navigator* navigator, TripActions& trips,
                             ShellEnvironment environment, QObject* parent)
    : QObject(parent), _state(state), _navigator(navigator), _trips(trips), _environment(environment) {}

QCoro::Task<> ShellWorkdays::pushAndWait(QWidget* page) {
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, page));
    co_await std::move(closing);
}

QCoro::Task<> ShellWorkdays::openSchedule(QString tripId) {
    if (!_state.shown() || tripId.isEmpty()) co_return;
    JourneyScheduleEnvironment environment;
    environment.lifecycle = _environment.lifecycle;
    environment.timers = _environment.timers;
    QCoro::Task<> showing =
        pushAndWait(new JourneySchedulePage(_state.api(), std::move(tripId), _navigator, environment));
    co_await std::move(showing);
}

QCoro::Task<> ShellWorkdays::openArchive(QString memberId) {
    if (!_state.shown()) co_return;
    QPointer<TripActions> trips(&_trips);
    // The traffic roles read a trip's delivery notes there.
    const TripOpener openDocuments = bindCoroutine(
        [](QPointer<TripActions> actions, Json trip) -> QCoro::Task<> {
            if (!actions) co_return;
            QCoro::Task<> opening = actions->showTripAlbaran(std::move(trip));
            co_await std::move(opening);
        },
        trips);
    QCoro::Task<> showing = pushAndWait(
        new TrafficArchivePage(_state.api(), tripOpener(trips), openDocuments, true, std::move(memberId), _navigator));
    co_await std::move(showing);
}

QCoro::Task<> ShellWorkdays::openExtras(std::optional<QString> memberId, bool showPeopleFilter) {
    if (!_state.shown()) co_return;
    ExtrasReportEnvironment environment;
    environment.clock = _environment.clock;
    QCoro::Task<> showing = pushAndWait(new ExtrasReportPage(_state.api(), std::move(memberId), showPeopleFilter,
                                                             tripOpener(&_trips), _navigator, environment));
    co_await std::move(showing);
}

void ShellWorkdays::addTrafficEntries(QVBoxLayout* column, QWidget* page, std::optional<QString> memberId) {
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("profile-workdays"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(4, 8, 4, 8);
    rows->setSpacing(12);
    auto* documents = new QPushButton;
    documents->setObjectName(QStringLiteral("profile-archive"));
    documents->setProperty("outlined", true);
    documents->setMinimumHeight(40);
    documents->setCursor(Qt::PointingHandCursor);
    UiStrings::localized(documents, [documents] { setShownText(documents, korvelan::tr("Documentos")); });
    const QString archiveOf = memberId.value_or(_state.myId());
    connect(documents, &QPushButton::clicked, this, [this, archiveOf] { launch(openArchive(archiveOf)); });
    rows->addWidget(documents, 0, Qt::AlignLeft);

    AssignmentsPanelEnvironment environment;
    environment.lifecycle = _environment.lifecycle;
    environment.timers = _environment.timers;
    environment.clock = _environment.clock;
    rows->addWidget(new TrafficAssignmentsPanel(std::move(memberId), _state.api(), tripOpener(&_trips), _navigator,
                                                std::move(environment)));
    rows->addStretch(1);
    scroll->setWidget(holder);
    // The stand-in's own card keeps the height it needs above the list.
    if (QLayoutItem* card = column->count() > 0 ? column->itemAt(0) : nullptr; card && card->widget()) {
        QWidget* box = card->widget();
        const int width = box->sizeHint().width();
        box->setMinimumHeight(box->hasHeightForWidth() ? box->heightForWidth(width) : box->sizeHint().height());
    }
    column->addWidget(scroll, 1);
}

}  // namespace korvelan
