/*
 * Keeps one day's list of assigned trips in step with the service and draws it as cards. The
 * constructor, the date button and the poll lead to load(), which reads the list for _selectedDay
 * into _items or fills _error; render() then rebuilds the whole view from those fields. A flag and
 * a comparison of day keys let the day change while a request runs, and _followToday decides
 * whether the poll may move it. A click on a card leaves through the _openTrip callback, one on
 * its clock button through a page pushed on the navigator.
 */
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/components/tappable_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_icons.h"
#include "application/components/api_error_text.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {}  // namespace

// The environment's pointers become references here, so a lifecycle, timer source or clock passed
// in must outlive the panel.
TrafficAssignmentsPanel::TrafficAssignmentsPanel(std::optional<QString> memberId, KorvelanApi& api, TripOpener openTrip,
                                                 Navigator* navigator, AssignmentsPanelEnvironment environment,
                                                 QWidget* parent)
    : QWidget(parent),
      _memberId(std::move(memberId)),
      _api(api),
      _openTrip(std::move(openTrip)),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()),
      _timers(environment.timers ? *environment.timers : systemTimers()),
      _clock(environment.clock ? *environment.clock : systemClock()),
      _pickDay(std::move(environment.pickDay)),
      _routeBaseMap(std::move(environment.routeBaseMap)) {
    setObjectName(QStringLiteral("traffic-assignments-panel"));
    setStyleSheet(FormLayout::formStyleSheet());
    if (!_pickDay) _pickDay = assignmentDayPicker(this, navigator);
    // Set before render() and load() are first used: both read _selectedDay, for the button's text
    // and for the request.
    _selectedDay = localToday(_clock);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _title = cardText(QString(), 18, QFont::Bold, theme::kInk, QStringLiteral("assignments-title"));
    _dayButton = new QPushButton;
    _dayButton->setObjectName(QStringLiteral("assignments-day"));
    _dayButton->setProperty("outlined", true);
    _dayButton->setIcon(planner::calendarIcon());
    _dayButton->setMinimumHeight(40);
    _dayButton->setCursor(Qt::PointingHandCursor);
    connect(_dayButton, &QPushButton::clicked, this, [this] { launch(chooseDay()); });
    _errorLabel = cardText(QString(), 14, QFont::Normal, theme::kError, QStringLiteral("assignments-error"));
    _empty = cardText(QString(), 14, QFont::Normal, theme::kInkMuted, QStringLiteral("assignments-empty"));
    auto* dayRow = new QHBoxLayout;
    dayRow->addWidget(_dayButton);
    dayRow->addStretch(1);
    column->addWidget(_title);
    column->addLayout(dayRow);
    column->addWidget(_errorLabel);
    column->addWidget(_empty);
    _list = new QVBoxLayout;
    _list->setSpacing(8);
    column->addLayout(_list);

    UiStrings::localized(this, [this] { render(); });
    launch(load());
    // Both actions handed to the poller are refreshDay(), so whichever one it runs also moves the
    // day past midnight. The poller is made last, once the widgets that render() writes to exist.
    _poller = std::make_unique<ForegroundPoller>(
        kPollPeriod, [this] { return onTop(); }, [this] { refreshDay(); }, [this] { refreshDay(); }, _lifecycle,
        _timers);
    _poller->start();
}

// The poller's callbacks hold this panel, so it is disposed while the members they use are still
// alive.
TrafficAssignmentsPanel::~TrafficAssignmentsPanel() {
    if (_poller) _poller->dispose();
}

// Without a navigator there is no page that could cover the panel, so it counts as on top and
// polling goes on.
bool TrafficAssignmentsPanel::onTop() const { return !_navigator || _navigator->isOnTop(this); }

// The member is named only when one was given; without it the query carries just the day. The id
// is escaped because it comes in as free text.
QString TrafficAssignmentsPanel::requestPath(QDate day) const {
    QString path = QStringLiteral("/traffic/my-assigned-trips?day=") + assignedDayKey(day);
    if (_memberId) path += QStringLiteral("&member_id=") + queryComponent(*_memberId);
    return path;
}

// Reads the day that is chosen when the call starts. A call made while another runs returns at
// once and relies on the running one to notice a changed day. Example: the 3rd is loading and the
// 5th is picked; the picker's own load() returns, the reply for the 3rd is not stored, and the
// running call then loads the 5th.
QCoro::Task<> TrafficAssignmentsPanel::load() {
    if (_inFlight) co_return;
    _inFlight = true;
    // Taken before the wait, since _selectedDay may be another day when the reply arrives.
    const QString key = assignedDayKey(_selectedDay);
    try {
        QCoro::Task<Json> reading = _scope(_api.get(requestPath(_selectedDay)));
        const Json reply = co_await std::move(reading);
        if (assignedDayKey(_selectedDay) == key) {
            // Cleared before the reply's shape is checked: a reply whose items are not an array
            // leaves an empty list, and entries that are not objects are skipped.
            _items.clear();
            const Json& list = readList(reply, "items");
            if (list.is_array()) {
                for (const Json& item : list) {
                    if (item.is_object()) _items.push_back(item);
                }
            }
            _error.reset();
        }
    } catch (const std::exception& error) {
        // _items stays as it was, so a failed poll shows its error above the last list instead of
        // emptying it.
        _error = apiErrorText(error);
    }
    // Must be cleared before the follow-up load() below, which would otherwise return at once.
    _inFlight = false;
    render();
    // The day changed while this one loaded: the chosen day is asked now.
    if (assignedDayKey(_selectedDay) != key) {
        QCoro::Task<> next = load();
        co_await std::move(next);
    }
}

// While following, the first poll after midnight moves the day and renders at once, so the button
// shows the new date before the reply. A day picked by hand is kept and just read again.
void TrafficAssignmentsPanel::refreshDay() {
    const QDate today = localToday(_clock);
    if (_followToday && _selectedDay != today) {
        _selectedDay = today;
        render();
    }
    launch(load());
}

QCoro::Task<> TrafficAssignmentsPanel::chooseDay() {
    // The last day offered is the moment 24 hours from now.
    const QDate last = localNow(_clock).addSecs(24 * 3600).date();
    QCoro::Task<std::optional<QDate>> picking = _scope(_pickDay(_selectedDay, kFirstAssignmentDay, last));
    const std::optional<QDate> day = co_await std::move(picking);
    // A dismissed picker changes neither the day nor whether the panel follows today.
    if (!day) co_return;
    _selectedDay = *day;
    // Picking today resumes following it; another day stops the poll from moving the date until
    // today is picked again.
    _followToday = *day == localToday(_clock);
    render();
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

// The pushed page gets the panel's own lifecycle and timers, so it runs on the same sources. The
// map factory is copied, not moved, because later calls need it too.
void TrafficAssignmentsPanel::openSchedule(const QString& tripId) {
    if (!_navigator || tripId.isEmpty()) return;
    JourneyScheduleEnvironment environment;
    environment.lifecycle = &_lifecycle;
    environment.timers = &_timers;
    environment.routeBaseMap = _routeBaseMap;
    _navigator->push(new JourneySchedulePage(_api, tripId, _navigator, std::move(environment)));
}

QList<QWidget*> TrafficAssignmentsPanel::cards() const {
    QList<QWidget*> out;
    for (int i = 0; i < _list->count(); ++i) {
        if (QWidget* widget = _list->itemAt(i)->widget()) out << widget;
    }
    return out;
}

// Builds the row for one trip: texts that take the free width, then the schedule button, all
// inside a tappable card.
QWidget* TrafficAssignmentsPanel::card(const Json& item) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(cardText(qText(readText(item, "reference")), 15, QFont::DemiBold, theme::kInk,
                              QStringLiteral("assignment-reference")));
    texts->addWidget(
        cardText(assignmentLine(item), 13, QFont::Normal, theme::kInkMuted, QStringLiteral("assignment-line")));
    row->addLayout(texts, 1);
    const QString id = qText(readId(item, "id"));
    auto* schedule = new QToolButton;
    schedule->setObjectName(QStringLiteral("assignment-schedule"));
    schedule->setIcon(clockIcon());
    schedule->setIconSize(QSize(22, 22));
    schedule->setAutoRaise(true);
    schedule->setCursor(Qt::PointingHandCursor);
    schedule->setToolTip(korvelan::tr("Ver horario"));
    schedule->setAccessibleName(korvelan::tr("Ver horario"));
    connect(schedule, &QToolButton::clicked, this, [this, id] { openSchedule(id); });
    row->addWidget(schedule, 0, Qt::AlignVCenter);
    // The handler holds its own copy of the item, so it does not depend on _items, which load()
    // clears and refills.
    auto* shown = new TappableCard(box, [this, item] {
        if (_openTrip) launch(_openTrip(item));
    });
    shown->setObjectName(QStringLiteral("assignment-card"));
    return shown;
}

void TrafficAssignmentsPanel::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    _title->setText(korvelan::tr(_memberId ? "Viajes asignados" : "Viajes asignados por mí"));
    setShownText(_dayButton, UiStrings::fullDate(_selectedDay));
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(*_error);
    _empty->setVisible(_items.empty());
    _empty->setText(
        korvelan::tr(_memberId ? "No hay viajes para esta fecha." : "No hay viajes asignados por ti en esta fecha."));
    // takeAt() hands over the layout entry but not its widget, so both are deleted here; without
    // the first delete the old cards would stay as children of the panel.
    while (QLayoutItem* entry = _list->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    for (const Json& item : _items) _list->addWidget(card(item));
}

}  // namespace korvelan
