/*
 * Shows one member's profile: a title bar, a header with actions, a tab row and the chosen tab,
 * either to the member himself or to somebody looking at him. Trips come in through reload(),
 * which reads them with their stops; applyLoaded() stores them and decides whether anything
 * changed, and renderLoad() redraws the status area and the tab. Changes to the member come in
 * through setMember(), setOwnState() or setUpdatedMember() and redraw the header as well. Moving a
 * trip or acting on one ends with a fresh reload. With trafficProfile set there is no poller, and
 * reload() returns at once.
 */
#include "application/app/people/member_profile_page.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/member_profile_parts.h"
#include "application/app/people/profile_settings_page.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/board_visibility.h"
#include "application/app/trips/changes/cargo_cancellation.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/app/trips/changes/trip_driver_button.h"
#include "application/app/trips/changes/trip_trailer_button.h"
#include "application/app/trips/detail/trip_detail_slots.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/scheduled_trip_label.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/app/trips/trip_edit_policy.h"
#include "application/app/trips/trip_order_button.h"
#include "application/app/trips/trip_work_order.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/app/workdays/traffic_assignments_panel.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/components/activity_badge.h"
#include "application/components/floating_snack.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/profile_colours.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "application/records/trip.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {

namespace member = records::member;
using namespace profile_parts;
using profile_trips::StopsByTrip;

// Keeps the buttons of `row` side by side in even shares while every text
// fits its share of `host`'s width, and stands them one under another when one
// does not (a narrow window, a language with long words).
class EvenOrStacked : public QObject {
public:
    // The host is the parent, so this object dies with it and the caller keeps no pointer. The row
    // and the items have to live as long as the host does.
    EvenOrStacked(QWidget* host, QBoxLayout* row, QList<QWidget*> items)
        : QObject(host), _host(host), _row(row), _items(std::move(items)) {
        host->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only watched: returning false lets the host handle its own resize as usual.
        if (watched == _host && event->type() == QEvent::Resize) place();
        return false;
    }

private:
    // Measures by size hints and not by present widths, so the answer does not depend on how the
    // row stands now. With three items, the widest 160, and a spacing of 10, the row needs 3 * 160
    // + 2 * 10 = 500 pixels: a room of 520 keeps it side by side, one of 490 stacks it.
    void place() {
        const QMargins margins = _host->layout() ? _host->layout()->contentsMargins() : QMargins();
        const int room = _host->width() - margins.left() - margins.right();
        int widest = 0;
        for (QWidget* item : _items) widest = std::max(widest, item->sizeHint().width());
        const auto count = static_cast<int>(_items.size());
        const bool fits = widest * count + _row->spacing() * (count - 1) <= room;
        const QBoxLayout::Direction direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Setting the direction makes the layout work again and may bring another resize, so it is
        // set only when it differs.
        if (_row->direction() != direction) _row->setDirection(direction);
    }

    QWidget* _host;
    QBoxLayout* _row;
    QList<QWidget*> _items;
};

// Drops a widget the page made anew: out of the tree at once, deleted once
// the event loop runs (one of its buttons may be the caller).
void discard(QWidget* widget) {
    // Null is accepted, since the first drawing has nothing to drop. The caller must clear or
    // replace his own pointer afterwards, because the widget is deleted later on.
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The page's icons are drawn once.
const QIcon& calendarIcon() {
    // The lambda runs on the first call only. It draws a sheet from (4, 6) to (20, 20), a line
    // under its heading at y 10 and two rings at x 8 and x 16.
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            p.drawRect(QRectF(4, 6, 16, 14));
            p.drawLine(QPointF(4, 10), QPointF(20, 10));
            p.drawLine(QPointF(8, 4), QPointF(8, 8));
            p.drawLine(QPointF(16, 4), QPointF(16, 8));
        },
        theme::kPrimary);
    return icon;
}

// A failed read becomes "none" here instead of an exception, so one trip without stops does not
// throw away the whole load in reload(). The path is taken by value because the coroutine may
// still need it after the caller's text is gone.
QCoro::Task<std::optional<Json>> stopsOrNone(KorvelanApi& api, QString path) {
    try {
        QCoro::Task<Json> reading = api.getList(std::move(path));
        co_return co_await std::move(reading);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The stops of a reply sorted by their order (missing counts as 0).
Json sortedStops(const Json& list) {
    // Entries that are no objects are left out, and a list that is no array gives an empty array.
    std::vector<Json> stops;
    if (list.is_array()) {
        for (const Json& stop : list) {
            if (stop.is_object()) stops.push_back(stop);
        }
    }
    const auto orderOf = [](const Json& stop) {
        const Json* order = field(stop, "order");
        return order && order->is_number() ? order->get<double>() : 0.0;
    };
    // The sort is stable, so stops with the same order keep the sequence of the reply. Orders 2,
    // missing and 1 come out as missing (0), 1, 2.
    std::stable_sort(stops.begin(), stops.end(), [&](const Json& a, const Json& b) { return orderOf(a) < orderOf(b); });
    Json out = Json::array();
    for (Json& stop : stops) out.push_back(std::move(stop));
    return out;
}

}  // namespace

// Builds the lasting frame once: the title bar, the scroll area and three empty boxes that the
// render methods fill later. The boxes must exist before anything is drawn, so the poller, the
// language hook and the first load come at the end.
SelectedDriverProfilePage::SelectedDriverProfilePage(DriverProfileInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _navigator(_inputs.navigator) {
    theme::setUpPage(this, QStringLiteral("member-profile-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar: the way back, the title, the bell and the own menu.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("profile-title-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 4);
    const bool coordinator = _inputs.trafficProfile;
    // On one's own profile the owner of the page decides where back leads, and without onBack
    // there is no button at all. On somebody else's profile the page pops itself, but only while
    // it is on top.
    if (_inputs.own) {
        if (_inputs.onBack) {
            TextButton* back = pageBackButton(QStringLiteral("profile-back"), _inputs.onBack);
            back->setToolTip(coordinator          ? korvelan::tr("Volver al mapa")
                             : _inputs.contractor ? korvelan::tr("Volver a viajes para autónomos")
                                                  : korvelan::tr("Volver a Mis viajes"));
            row->addWidget(back);
        }
    } else {
        QPointer<Navigator> navigator = _navigator;
        row->addWidget(pageBackButton(QStringLiteral("profile-back"), [navigator, this] {
            if (navigator && navigator->isOnTop(this)) navigator->pop();
        }));
    }
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("profile-title"));
    _title->setFont(theme::font(20, QFont::Bold));
    row->addWidget(_title, 1);
    // The coordinator's profile gets no reload button, as reload() does nothing for it.
    if (!coordinator) {
        row->addWidget(pageReloadButton(QStringLiteral("profile-reload"), [this] { launch(reload()); }));
    }
    if (_inputs.onNotifications) {
        auto* bell = new QToolButton;
        bell->setObjectName(QStringLiteral("profile-notifications"));
        bell->setIcon(bellIcon(theme::kInk));
        bell->setIconSize(QSize(24, 24));
        bell->setAutoRaise(true);
        bell->setToolTip(korvelan::tr("Notificaciones"));
        connect(bell, &QToolButton::clicked, this, [this] { _inputs.onNotifications(); });
        // The badge exists only when onNotifications is given, so code that sets its count has to
        // test _bell first.
        _bell = new ActivityBadge(_inputs.notificationCount, bell, korvelan::tr("sin leer"));
        row->addWidget(_bell);
    }
    if (_inputs.menu) {
        if (QWidget* menu = _inputs.menu()) row->addWidget(menu);
    }
    outer->addWidget(bar);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("profile-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);
    // The content stays for the page's life; its parts are redrawn apart, so
    // a load touches only the load's state and the tab it changed.
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("profile-content"));
    auto* centre = new QHBoxLayout(_content);
    centre->setContentsMargins(16, 8, 16, 24);
    auto* columnWidget = new QWidget(_content);
    columnWidget->setMaximumWidth(860);
    centre->addWidget(columnWidget, 1, Qt::AlignTop);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The loop runs over the addresses of the three members and fills each in turn, so the order
    // of this list is the order on the page: header, load state, tab. Comparing the address picks
    // out the header's box, which gets a holder of its own.
    for (QVBoxLayout** box : {&_topBox, &_statusBox, &_tabBox}) {
        *box = new QVBoxLayout;
        (*box)->setContentsMargins(0, 0, 0, 0);
        (*box)->setSpacing(12);
        if (box == &_topBox) {
            // The header and the tab row take the form buttons' look. The
            // sheet sits on this lasting holder alone: the trip cards stay out
            // of its reach, so a reload never has them restyled.
            auto* holder = new QWidget(columnWidget);
            holder->setObjectName(QStringLiteral("profile-top"));
            holder->setStyleSheet(FormLayout::formStyleSheet());
            holder->setLayout(*box);
            column->addWidget(holder);
        } else {
            column->addLayout(*box);
        }
    }
    column->addStretch(1);
    _scroll->setWidget(_content);
    // The panel goes under the scroll area and not into it, so it stays in view while the content
    // scrolls. The function may return null, which adds nothing.
    if (_inputs.bottomPanel) {
        if (QWidget* panel = _inputs.bottomPanel()) {
            panel->setParent(this);
            outer->addWidget(panel);
        }
    }

    // No load ever runs for a coordinator, so nothing would clear _loading later and the progress
    // bar would stay; it is cleared here.
    if (coordinator) {
        _loading = false;
    } else {
        // The lifecycle and the timers come from the inputs when given, and otherwise from the
        // running application.
        Lifecycle& lifecycle = _inputs.lifecycle ? *_inputs.lifecycle : Lifecycle::instance();
        TimerSource& timers = _inputs.timers ? *_inputs.timers : systemTimers();
        // The poller asks for a silent reload, so a background load shows no progress bar and
        // leaves an error in place until its result is known.
        _poller = std::make_unique<ForegroundPoller>(
            std::chrono::seconds(kPollSeconds), [this] { return onTop(); }, [this] { launch(reload(true)); }, [] {},
            lifecycle, timers);
        _poller->start();
    }
    UiStrings::localized(this, [this] { redrawAll(); });
    if (!coordinator) launch(reload());
}

// The callbacks of the poller hold this page, so it is disposed of in the destructor's body, while
// the fields they use are still there.
SelectedDriverProfilePage::~SelectedDriverProfilePage() {
    if (_poller) _poller->dispose();
}

// A member changed on this page goes before the one from the inputs, until setMember() or
// setOwnState() brings a newer one and drops the change. Code that draws the member must read him
// here and not from _inputs, or it would show the state before the edit.
const Json& SelectedDriverProfilePage::person() const { return _updatedMember ? *_updatedMember : _inputs.member; }

QString SelectedDriverProfilePage::personId() const { return qText(member::id(person())); }

// The day is counted in local time, not in UTC: at UTC+2, 22:30 UTC on the 3rd is already the 4th.
// It decides which trips count as today's.
QDate SelectedDriverProfilePage::today() const {
    const Clock& clock = _inputs.clock ? *_inputs.clock : systemClock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
}

bool SelectedDriverProfilePage::isToday(const Json& trip) const { return belongsToDailyBoard(trip, today()); }

bool SelectedDriverProfilePage::polling() const { return _poller && _poller->isArmed(); }

// Without a navigator nothing can cover the page, so it counts as being on top.
bool SelectedDriverProfilePage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

// Takes the service's reply after an edit made from this page. It is stored first, so that
// person() already gives the new member when the owner is told and when everything is redrawn.
void SelectedDriverProfilePage::setUpdatedMember(const Json& changed) {
    _updatedMember = changed;
    if (_inputs.onProfileChanged) _inputs.onProfileChanged(changed);
    render();
}

void SelectedDriverProfilePage::setMember(const Json& changed) {
    // The same member is ignored only when no change made here is laid over him. Otherwise the
    // call goes on, drops that change and shows the member given.
    if (changed == _inputs.member && !_updatedMember) return;
    _inputs.member = changed;
    _updatedMember.reset();
    renderTop();
    // Only the data tab shows the member itself; the other tabs keep their
    // panels (and what the user did in them).
    if (_selectedTab == 3) renderTab();
}

void SelectedDriverProfilePage::setOwnState(const Json& member, int notifications, int chatUnread,
                                            std::map<QString, int> unseenIncidents, std::optional<QByteArray> photo) {
    // The bell lives in the title bar and is set apart from the rest, so a new count of
    // notifications alone redraws nothing else.
    if (_bell) _bell->setCount(notifications);
    _inputs.notificationCount = notifications;
    // The comparison is with person(), so getting back the member that was just edited here counts
    // as no change. Photo, chat count and unseen incidents each force a redraw when they differ.
    const bool same = member == person() && chatUnread == _inputs.chatUnreadCount &&
                      unseenIncidents == _inputs.unseenIncidentsByTrip && photo == _inputs.photoBytes;
    if (same) return;
    _inputs.member = member;
    _updatedMember.reset();
    _inputs.chatUnreadCount = chatUnread;
    _inputs.unseenIncidentsByTrip = std::move(unseenIncidents);
    _inputs.photoBytes = std::move(photo);
    render();
}

void SelectedDriverProfilePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page that is hidden and shown again gets another show event; the flag keeps the report
    // from opening a second time.
    if (_shownOnce) return;
    _shownOnce = true;
    if (_inputs.openExtrasOnStart) {
        // After the first frame, once.
        QTimer::singleShot(0, this, [this] {
            ExtrasReportEnvironment environment;
            environment.clock = _inputs.clock;
            openPage(new ExtrasReportPage(*_inputs.api, personId(), true, _inputs.openTrip, _navigator, environment));
        });
    }
}

// Takes over the page: the callers make it with new and give it no parent, so without a navigator
// it must be deleted here.
void SelectedDriverProfilePage::openPage(QWidget* page) {
    if (!_navigator) {
        delete page;
        return;
    }
    launch(_scope(pushUntilClosed(_navigator, page)));
}

// Reads the trips of the member, then the stops of those that need them, and hands both to
// applyLoaded() in one go. The reload button, the poller and the trip actions all come through
// here.
QCoro::Task<> SelectedDriverProfilePage::reload(bool silent) {
    // A call during a running load is dropped and not queued: it returns at once, without waiting
    // for the load in progress.
    if (_inputs.trafficProfile || _reloading) co_return;
    // From here on, each way out has to pass applyLoaded(), which clears the flag; a return before
    // it would block all later loads.
    _reloading = true;
    if (!silent) {
        _loading = true;
        _error.reset();
        renderLoad();
    }
    try {
        const QString id = personId();
        QCoro::Task<Json> reading = _scope(_inputs.api->getList(
            QStringLiteral("/trips?member_id=") + queryComponent(id) + QStringLiteral("&include_activity=true")));
        const Json reply = co_await std::move(reading);
        // The day is taken once, after the reply, so a load that runs across midnight still judges
        // its trips by a single date.
        const QDate day = today();
        // Every trip of the day and every upcoming one asks for its stops at
        // once; they are applied together with the trips.
        struct Pending {
            // An entry has either the stops that came inside the trip or a request for them, never
            // both.
            std::string id;
            std::optional<Json> carried;
            std::optional<QCoro::Task<std::optional<Json>>> read;
        };
        std::vector<Pending> pending;
        std::vector<Json> trips;
        if (reply.is_array()) {
            for (const Json& trip : reply) {
                if (!trip.is_object()) continue;
                // The trip is kept before the tests below, which only decide whether its stops are
                // read. Trips of other days and trips without an id still go into the list.
                trips.push_back(trip);
                if (!belongsToDailyBoard(trip, day) && !isUpcomingAssignedTrip(trip, day)) continue;
                const Json* tripId = field(trip, "id");
                if (!tripId) continue;
                Pending entry;
                entry.id = jsonText(*tripId);
                const Json* stops = field(trip, "stops");
                if (stops && stops->is_array()) {
                    entry.carried = *stops;
                } else {
                    // A QCoro task starts running when it is called, so these requests are all
                    // under way before the loop below waits for the first. The wait is then about
                    // that of the slowest and not the sum.
                    entry.read = stopsOrNone(
                        *_inputs.api, QStringLiteral("/trips/") + pathSegment(entry.id) + QStringLiteral("/stops"));
                }
                pending.push_back(std::move(entry));
            }
        }
        StopsByTrip stops;
        // When the stops of a trip could not be read, those of the last load stay. A trip whose
        // stops were never read gets no entry, which differs from an entry with an empty list.
        for (Pending& entry : pending) {
            std::optional<Json> list = entry.carried;
            if (entry.read) list = co_await _scope(std::move(*entry.read));
            if (list) {
                stops[entry.id] = sortedStops(*list);
            } else if (const auto known = _stops.find(entry.id); known != _stops.end()) {
                stops[entry.id] = known->second;
            }
        }
        applyLoaded(std::move(trips), std::move(stops), false);
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Only a failure gets here, as the good way returns above. The empty lists are not stored,
    // because the last argument says the load failed.
    applyLoaded({}, {}, true);
}

void SelectedDriverProfilePage::applyLoaded(std::vector<Json> trips, StopsByTrip stops, bool failed) {
    // The progress bar must go after a visible load, and a new day sorts the same trips
    // differently, so both count as a change even when the data is equal.
    bool changed = _loading || today() != _shownDay;
    if (!failed) {
        // The comparison has to come before the moves below, which overwrite the old trips and
        // stops. A poll on the same day with equal data and no error showing leaves this false,
        // and the page is not touched.
        changed = changed || _error || !dayboard::sameTrips(trips, _trips) || !dayboard::sameStops(stops, _stops);
        _stops = std::move(stops);
        _trips = std::move(trips);
        _error.reset();
    } else {
        // A failure keeps what the last good load showed.
        changed = true;
    }
    // Both flags are cleared before renderLoad(), since renderStatus() reads _loading to decide
    // whether the progress bar stays.
    _reloading = false;
    _loading = false;
    // A poll that brought nothing new redraws nothing.
    if (changed) renderLoad();
}

// Puts trips on the page as if a load had just brought them, without asking the service.
void SelectedDriverProfilePage::applyLoad(std::vector<Json> trips, StopsByTrip stops) {
    applyLoaded(std::move(trips), std::move(stops), false);
}

// Waits for the action to end before loading again, so the trips shown are those the service holds
// after it. The trip and the action are taken by value, as they have to last while the coroutine
// waits.
QCoro::Task<> SelectedDriverProfilePage::tripAction(Json trip, ProfileTripAction action) {
    if (!action) co_return;
    QCoro::Task<> running = _scope(action(std::move(trip)));
    co_await std::move(running);
    QCoro::Task<> reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<> SelectedDriverProfilePage::moveProfileTrip(QString tripId, int position) {
    // Only one move is saved at a time. A second one would start from an order that the first is
    // still changing.
    if (_moving) co_return;
    // Only the active trips can be moved. They are copied into values here, because the list holds
    // pointers and movedOrder() works on the trips themselves.
    const profile_trips::TripLists lists = profile_trips::tripLists(_trips, _stops, today());
    std::vector<Json> all;
    for (const Json* trip : lists.active) all.push_back(*trip);
    const std::optional<std::vector<Json>> merged = dayboard::movedOrder(all, _stops, tripId, position);
    // No new order means there is nothing to save, so the page is neither locked nor redrawn.
    if (!merged) co_return;
    QStringList before;
    QStringList after;
    // Both lists hold the same ids, in the old and the new order: trips A, B and C with C moved to
    // the front give A, B, C and C, A, B.
    for (const Json& trip : all) before << qText(records::trip::id(trip));
    for (const Json& trip : *merged) after << qText(records::trip::id(trip));
    // The flag is set before the drawing and cleared before the next one, so the tab is redrawn at
    // both ends of the saving.
    _moving = true;
    renderLoad();
    try {
        QCoro::Task<> saving = _scope(persistTripOrder(*_inputs.api, personId(), today(), before, after));
        co_await std::move(saving);
    } catch (const std::exception& error) {
        // The failure shows as a passing message and not through _error, which belongs to loading.
        // The reload below runs in either case and brings back the order the service really has.
        showFloatingSnack(this, shownFailure(error));
    }
    _moving = false;
    renderLoad();
    QCoro::Task<> reloading = reload();
    co_await std::move(reloading);
}

// Counts the freight trips of the last good load and shows the sums in a sheet, without asking the
// service.
void SelectedDriverProfilePage::openDriverSummary() {
    int total = 0;
    int closed = 0;
    int open = 0;
    int cancelled = 0;
    for (const Json& trip : _trips) {
        if (!profile_trips::freightTrip(trip, _stops)) continue;
        // The total takes in trips of any status, so the other three numbers need not add up to
        // it: with 10 trips, 6 closed, 2 open and 1 cancelled, one is in some other status.
        ++total;
        const QString status = textOf(trip, "status");
        if (status == QLatin1String("closed")) ++closed;
        else if (status == QLatin1String("open")) ++open;
        else if (status == QLatin1String("cancelled")) ++cancelled;
    }
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("profile-summary-sheet"));
    // The sheet deletes itself on closing; otherwise each press would leave another one behind
    // until the page goes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(korvelan::tr("Resumen personal"));
    sheet->setStyleSheet(theme::styleSheet());
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(8);
    column->addWidget(line(korvelan::tr("Resumen personal"), 18, QFont::Bold));
    const auto count = [](int n) { return QString::number(n); };
    for (const QString& text :
         {korvelan::tr("Viajes totales: {0}", {count(total)}), korvelan::tr("Completados: {0}", {count(closed)}),
          korvelan::tr("Viajes abiertos: {0}", {count(open)}), korvelan::tr("Cancelados: {0}", {count(cancelled)})}) {
        QLabel* label = line(text, 15);
        label->setObjectName(QStringLiteral("profile-summary-line"));
        column->addWidget(label);
    }
    sheet->setMinimumWidth(360);
    _summary = sheet;
    if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
    // open() returns at once and runs no event loop of its own, unlike exec(), so the page goes on
    // working behind the sheet.
    sheet->open();
}

// Segment 1, and segment 2 when the owner handles documents, lead away from the page and leave
// _selectedTab alone. Coming back therefore shows the tab that was there before. Any other segment
// becomes the tab.
void SelectedDriverProfilePage::selectSegment(int segment) {
    const QString id = personId();
    if (segment == 1) {
        if (_inputs.contractor) {
            WorkCalendarOptions options;
            options.trafficMode = true;
            options.memberId = id;
            options.memberName = qText(member::fullName(person(), korvelan::tr("Conductor").toStdString()));
            options.onOpenTrip = _inputs.openTrip;
            WorkCalendarEnvironment environment;
            environment.lifecycle = _inputs.lifecycle;
            environment.timers = _inputs.timers;
            environment.clock = _inputs.clock;
            openPage(new WorkCalendarPage(*_inputs.api, std::move(options), _navigator, environment));
        } else {
            const bool ownCoordinator = _inputs.own && _inputs.trafficProfile;
            ExtrasReportEnvironment environment;
            environment.clock = _inputs.clock;
            // A driver on his own profile gives his id and false; traffic looking at a driver
            // gives the id and true; a coordinator on his own profile gives no id and true.
            openPage(new ExtrasReportPage(*_inputs.api, ownCoordinator ? std::nullopt : std::optional<QString>(id),
                                          _inputs.own ? _inputs.trafficProfile : true, _inputs.openTrip, _navigator,
                                          environment));
        }
        return;
    }
    // Without onDocuments the segment goes on below and becomes a tab of this page, drawn by
    // documentsTab().
    if (segment == 2 && _inputs.onDocuments) {
        launch(_scope(_inputs.onDocuments()));
        return;
    }
    _selectedTab = segment;
    // The header and the tab row stay: they show nothing of the tab but its
    // highlight. Only the tab is drawn anew.
    if (_top) {
        if (auto* chosen = _top->findChild<QPushButton*>(QStringLiteral("profile-tab-%1").arg(segment)))
            chosen->setChecked(true);
    }
    // The object has to be named and made before the drawing: it lasts to the end of the method
    // and so spans the whole redraw.
    ScrollAnchor::Keep keep(this);
    renderTab();
}

QCoro::Task<> SelectedDriverProfilePage::editPlate() {
    QCoro::Task<std::optional<Json>> editing = _scope(editProfileTruckPlate(this, *_inputs.api, person(), _inputs.own));
    const std::optional<Json> changed = co_await std::move(editing);
    // No value, or one that is no object, leaves the profile as it is.
    if (changed && changed->is_object()) setUpdatedMember(*changed);
}

QCoro::Task<> SelectedDriverProfilePage::editSettings() {
    // One's own settings are left to the owner of the page. Only somebody else's are opened and
    // followed from here.
    if (_inputs.own) {
        if (_inputs.onOwnSettings) co_await _scope(_inputs.onOwnSettings());
        co_return;
    }
    if (!_navigator) co_return;
    // The settings page writes its reply here and this coroutine reads it after the page has
    // closed. Sharing it keeps it alive for whichever of the two lasts longer. Several saves
    // overwrite each other, so the last one counts.
    auto saved = std::make_shared<std::optional<Json>>();
    ProfileSettingsInputs settings;
    settings.api = _inputs.api;
    settings.member = person();
    settings.navigator = _navigator;
    settings.timers = _inputs.timers;
    settings.onSaved = [saved](const Json& reply) { *saved = reply; };
    QCoro::Task<> showing = _scope(pushUntilClosed(_navigator, new ProfileSettingsPage(std::move(settings))));
    co_await std::move(showing);
    // The profile changes only after the settings page has closed, and so once per visit; closing
    // it without saving changes nothing.
    if (*saved && (*saved)->is_object()) setUpdatedMember(**saved);
}

// --- Rendering ----------------------------------------------------------------------

void SelectedDriverProfilePage::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    const bool coordinator = _inputs.trafficProfile;
    // The coordinator is tested first, so a profile with both flags set gets the traffic title.
    _title->setText(coordinator          ? korvelan::tr("Perfil de tráfico")
                    : _inputs.contractor ? korvelan::tr("Perfil del autónomo")
                                         : korvelan::tr("Perfil del conductor"));
    renderTop();
    renderStatus();
    renderTab();
}

void SelectedDriverProfilePage::redrawAll() {
    // render() alone would keep the trips tab that is already there. Dropping it first makes
    // renderTrips() start from nothing, so that its texts are made again as well.
    dropTripsTab();
    render();
}

void SelectedDriverProfilePage::renderLoad() {
    // The header is left out on purpose: a load changes nothing in it, and so its buttons and the
    // focus on them survive each poll.
    renderStatus();
    // The data tab shows nothing of a load.
    if (_selectedTab != 3) renderTab();
}

void SelectedDriverProfilePage::renderTop() {
    // The button that had the focus gets it back in the new header.
    QWidget* focused = focusWidget();
    // The name has to be read before the old header is dropped, as the focus leaves with it. A
    // focus outside the header is not noted and stays where it is.
    const QString focusName = focused && _top && _top->isAncestorOf(focused) ? focused->objectName() : QString();
    discard(_top);
    _top = new QWidget;
    auto* column = new QVBoxLayout(_top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(header());
    // This button is for those looking at somebody else's profile, and only when the owner of the
    // page can add trips.
    if (!_inputs.own && _inputs.addTrip) {
        QPushButton* add = actionButton(QStringLiteral("profile-add-trip"), korvelan::tr("Añadir viaje"));
        // The page's main action for traffic: filled, the others outlined.
        add->setProperty("outlined", false);
        connect(add, &QPushButton::clicked, this, [this] {
            // The page and the function go in as parameters and not as captures. The lambda is a
            // temporary that ends with this statement, while the parameters live on in the
            // coroutine. The QPointer tells whether the page is still there once the trip has been
            // added.
            launch(_scope(
                [](QPointer<SelectedDriverProfilePage> self, std::function<QCoro::Task<>()> addTrip) -> QCoro::Task<> {
                    co_await addTrip();
                    if (self) co_await self->reload();
                }(this, _inputs.addTrip)));
        });
        column->addWidget(add);
    }
    if (_inputs.contractor) column->addWidget(line(korvelan::tr("Autónomo"), 17, QFont::Bold));
    QPushButton* workDay =
        actionButton(QStringLiteral("profile-work-calendar"), korvelan::tr("Jornada laboral"), calendarIcon());
    connect(workDay, &QPushButton::clicked, this, [this] {
        // A handler from the owner replaces the calendar entirely. Without one, the calendar opens
        // here for the member as he is at the press.
        if (_inputs.onWorkDay) {
            _inputs.onWorkDay();
            return;
        }
        WorkCalendarOptions options;
        options.trafficMode = _inputs.contractor;
        options.memberId = personId();
        options.memberName = qText(member::fullName(person(), korvelan::tr("Conductor").toStdString()));
        options.onOpenTrip = _inputs.openTrip;
        WorkCalendarEnvironment environment;
        environment.lifecycle = _inputs.lifecycle;
        environment.timers = _inputs.timers;
        environment.clock = _inputs.clock;
        openPage(new WorkCalendarPage(*_inputs.api, std::move(options), _navigator, environment));
    });
    column->addWidget(workDay, 0, Qt::AlignLeft);
    column->addWidget(tabBar());

    // The card shows only on one's own profile and only while the member still has to change his
    // password. It goes by itself once a redraw finds that no longer so.
    if (_inputs.own && member::passwordChangeRequired(person())) {
        auto* box = new QWidget;
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->addWidget(
            line(korvelan::tr("Contraseña temporal"), 15, QFont::Bold, theme::profile::temporaryPassword()));
        rows->addWidget(
            line(korvelan::tr("La contraseña es temporal. El conductor podrá cambiarla desde su perfil."), 14));
        QPushButton* change =
            actionButton(QStringLiteral("profile-temporary-password"), korvelan::tr("Cambiar contraseña"));
        connect(change, &QPushButton::clicked, this, [this] {
            if (_inputs.onOwnSettings) launch(_scope(_inputs.onOwnSettings()));
        });
        rows->addWidget(change, 0, Qt::AlignLeft);
        auto* card = new SoftCard(box);
        card->setObjectName(QStringLiteral("profile-temporary-card"));
        column->addWidget(card);
    }
    _topBox->addWidget(_top);
    if (!focusName.isEmpty()) {
        // The buttons are new, so the old one can be found again only by its object name. Names in
        // the header must therefore stay the same from one drawing to the next.
        if (auto* again = _top->findChild<QWidget*>(focusName)) again->setFocus();
    }
}

void SelectedDriverProfilePage::renderStatus() {
    // Bar and error line are made when first needed and kept while they apply, so repeated calls
    // neither add a second one nor restart the bar.
    if (_loading && !_progress) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("profile-progress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(3);
        _progress = progress;
        // The bar goes in at the front and the error line at the end, so the bar stands above an
        // error that is already showing.
        _statusBox->insertWidget(0, _progress);
    } else if (!_loading && _progress) {
        discard(_progress);
        // The pointer must be cleared together with the widget, as the next load tests it to know
        // whether a bar has to be made.
        _progress = nullptr;
    }
    if (_error) {
        if (!_errorLine) {
            _errorLine = line(QString(), 14, QFont::Normal, theme::kError);
            _errorLine->setObjectName(QStringLiteral("profile-error"));
            _statusBox->addWidget(_errorLine);
        }
        // _error keeps the failure as it came; the text for it is worked out at each drawing, so a
        // redraw after a change of language does it again.
        _errorLine->setText(UiStrings::serverError(*_error));
    } else if (_errorLine) {
        discard(_errorLine);
        _errorLine = nullptr;
    }
}

void SelectedDriverProfilePage::renderTab() {
    const bool coordinator = _inputs.trafficProfile;
    // The trips tab is the one that lasts: it has a widget of its own that renderTrips() may go on
    // using. The other tabs are thrown away and built anew each time, which is why setMember() and
    // renderLoad() call here only when they must.
    if (_selectedTab == 0 && !coordinator) {
        discard(_tab);
        _tab = nullptr;
        renderTrips();
        return;
    }
    // Leaving the trips tab drops its cards too, so coming back to it builds them from the trips
    // last loaded.
    dropTripsTab();
    discard(_tab);
    if (_selectedTab == 0) {
        AssignmentsPanelEnvironment environment;
        environment.lifecycle = _inputs.lifecycle;
        environment.timers = _inputs.timers;
        environment.clock = _inputs.clock;
        // A coordinator on his own profile gives the panel no member; anybody else's profile gives
        // it the id of the member shown.
        const std::optional<QString> whose = _inputs.own ? std::nullopt : std::optional<QString>(personId());
        _tab = new TrafficAssignmentsPanel(whose, *_inputs.api, _inputs.openTrip, _navigator, std::move(environment));
    } else if (_selectedTab == 2) {
        _tab = documentsTab();
    } else {
        // selectSegment() leaves before storing segment 1, so what reaches this branch is the data
        // tab, number 3 in the other tests.
        _tab = dataTab();
    }
    _tabBox->addWidget(_tab);
}

// The cards go before the widget, and the pointers are cleared so that nothing reaches into the
// dropped tab. Calling this with no trips tab present does nothing.
void SelectedDriverProfilePage::dropTripsTab() {
    _cards.reset();
    discard(_tripsTab);
    _tripsTab = nullptr;
    _tripsDate = nullptr;
}

// Builds the card with the avatar, the member's lines, his state and the three actions from
// person() as he is now. It updates nothing later: a change shows only when renderTop() calls it
// again. The card comes back without a parent and the caller places it.
QWidget* SelectedDriverProfilePage::header() {
    const Json& shown = person();
    const bool coordinator = _inputs.trafficProfile;
    const QString name = qText(member::fullName(shown, korvelan::tr("Conductor").toStdString()));
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    MemberAvatar::Fields avatarFields;
    avatarFields.api = _inputs.photos;
    avatarFields.memberId = personId();
    avatarFields.fullName = name;
    avatarFields.radius = 32;
    avatarFields.initialPhoto = _inputs.photoBytes;
    if (const auto version = member::photoVersion(shown)) avatarFields.photoVersion = qText(*version);
    avatarFields.hasProfilePhoto = member::hasProfilePhoto(shown);
    auto* avatar = new MemberAvatar(avatarFields);
    avatar->setObjectName(QStringLiteral("profile-avatar"));
    if (_inputs.own && _inputs.onChangePhoto) {
        // The avatar is the photo's button on one's own profile.
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("profile-avatar-button"));
        button->setAccessibleName(korvelan::tr("Cambiar foto de perfil"));
        button->setAutoRaise(true);
        auto* inside = new QHBoxLayout(button);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addWidget(avatar);
        // A radius of 32 makes an avatar 64 wide; the button adds 2 pixels on each side.
        button->setFixedSize(68, 68);
        connect(button, &QToolButton::clicked, this, [this] { _inputs.onChangePhoto(); });
        top->addWidget(button, 0, Qt::AlignTop);
    } else {
        top->addWidget(avatar, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* nameLine = line(name, 20, QFont::Bold);
    nameLine->setObjectName(QStringLiteral("profile-name"));
    texts->addWidget(nameLine);
    // A coordinator gets his role as plain text here, a driver his plate as a button that edits
    // it. Both carry the same object name, as only one of them is made.
    if (coordinator) {
        QLabel* roleLine =
            line(member::role(shown) == "owner" ? korvelan::tr("Líder") : korvelan::tr("Jefe de tráfico"), 15,
                 QFont::Medium, theme::kInkMuted);
        roleLine->setObjectName(QStringLiteral("profile-second-line"));
        texts->addWidget(roleLine);
    } else {
        const QString plate = textOf(shown, "plate");
        auto* plateLine = new QPushButton;
        plateLine->setObjectName(QStringLiteral("profile-second-line"));
        plateLine->setFlat(true);
        plateLine->setCursor(Qt::PointingHandCursor);
        plateLine->setStyleSheet(
            QStringLiteral(
                "text-align: left; padding: 0; min-height: 0px; font-size: 15px; font-weight: 500; color: %1;")
                .arg(theme::kPrimary.name()));
        plateLine->setFont(theme::font(15, QFont::Medium));
        // The button draws the plate itself: a line of it, the whole in the
        // tooltip.
        const QString shownPlate =
            plate.isEmpty() ? korvelan::tr("Sin matrícula") : outsideLine(plateLine->font(), plate);
        setShownText(plateLine, korvelan::tr("Matrícula · {0}", {shownPlate}));
        // The tooltip is set only when the line shows something other than the plate as stored.
        // The empty plate is left out, as the text standing in for it differs as well.
        if (shownPlate != plate && !plate.isEmpty()) plateLine->setToolTip(plate);
        connect(plateLine, &QPushButton::clicked, this, [this] { launch(editPlate()); });
        texts->addWidget(plateLine, 0, Qt::AlignLeft);
    }
    const QString phone = textOf(shown, "telephone");
    QLabel* phoneLine =
        line(phone.isEmpty() ? korvelan::tr("Sin teléfono") : phone, 14, QFont::Normal, theme::kInkMuted);
    phoneLine->setObjectName(QStringLiteral("profile-phone"));
    texts->addWidget(phoneLine);
    // A missing identity number is shown in the error colour as pending instead of being left out,
    // so that the gap is noticed.
    if (!coordinator) {
        const QString identity = textOf(shown, "identity_number");
        QLabel* identityLine =
            line(korvelan::tr("DNI / NIE · {0}", {identity.isEmpty() ? korvelan::tr("Pendiente") : identity}), 14,
                 QFont::Normal, identity.isEmpty() ? theme::kError : theme::kInkMuted);
        identityLine->setObjectName(QStringLiteral("profile-identity"));
        texts->addWidget(identityLine);
    }
    top->addLayout(texts, 1);
    // Only "active" counts as active. Any other state, or none, gets the warning sign.
    const bool active = textOf(shown, "state") == QLatin1String("active");
    auto* state = new QLabel;
    state->setObjectName(QStringLiteral("profile-state"));
    state->setPixmap((active ? checkCircleIcon(theme::profile::active()) : checkCircleIcon(theme::profile::pending()))
                         .pixmap(28, 28));
    if (!active) {
        QPixmap warning(28, 28);
        // A new pixmap holds undefined pixels, so it must be cleared before the triangle and the
        // exclamation mark are drawn on it.
        warning.fill(Qt::transparent);
        QPainter painter(&warning);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::profile::pending(), 2.2));
        QPainterPath triangle;
        triangle.moveTo(14, 3);
        triangle.lineTo(26, 25);
        triangle.lineTo(2, 25);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(14, 10), QPointF(14, 17));
        painter.drawPoint(QPointF(14, 21));
        state->setPixmap(warning);
    }
    // The state is shown by an icon alone, so its meaning is given in words to screen readers and,
    // in the tooltip, to the pointer.
    state->setAccessibleName(active ? korvelan::tr("Activo") : korvelan::tr("Pendiente o suspendido"));
    state->setToolTip(state->accessibleName());
    top->addWidget(state, 0, Qt::AlignTop);
    rows->addLayout(top);

    if (_inputs.own && _inputs.onChangePhoto) {
        QPushButton* photo =
            actionButton(QStringLiteral("profile-change-photo"), korvelan::tr("Cambiar foto de perfil"));
        connect(photo, &QPushButton::clicked, this, [this] { _inputs.onChangePhoto(); });
        rows->addWidget(photo, 0, Qt::AlignLeft);
    }
    // The base class is used because the direction is not fixed: EvenOrStacked turns the row into
    // a column when the texts need it.
    auto* actions = new QBoxLayout(QBoxLayout::LeftToRight);
    actions->setSpacing(10);
    QPushButton* chat =
        actionButton(QStringLiteral("profile-chat"), korvelan::tr("Chat"), chatBubbleIcon(theme::kPrimary));
    chat->setMinimumWidth(160);
    connect(chat, &QPushButton::clicked, this, [this] {
        if (_inputs.onChat) _inputs.onChat();
    });
    // The three share the row evenly and line up under the badge's room, or
    // stand one under another where a text would not fit its share.
    auto* chatBadge = new ActivityBadge(_inputs.chatUnreadCount, chat, korvelan::tr("sin leer"));
    chatBadge->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    actions->addWidget(chatBadge, 1);
    // The same button has three meanings: the team chat for a coordinator on his own profile,
    // traffic for a driver on his, and the member himself for everybody else. The handler is
    // onCall each time, so the owner of the page has to supply the one that fits the text.
    const QString callText = _inputs.own ? (coordinator ? korvelan::tr("Chat general") : korvelan::tr("Llamar tráfico"))
                                         : korvelan::tr("Llamar");
    const bool teamChat = _inputs.own && coordinator;
    QPushButton* call = actionButton(QStringLiteral("profile-call"), callText,
                                     teamChat ? groupIcon(theme::kPrimary) : phoneIcon(theme::kPrimary));
    call->setEnabled(!(coordinator && !_inputs.own && phone.trimmed().isEmpty() && phone.isEmpty()));
    connect(call, &QPushButton::clicked, this, [this] {
        if (_inputs.onCall) _inputs.onCall();
    });
    actions->addWidget(call, 1, Qt::AlignBottom);
    QPushButton* summary = actionButton(QStringLiteral("profile-summary"), korvelan::tr("Resumen"), bookIcon());
    // The owner's summary goes first; without one the page counts its own trips.
    connect(summary, &QPushButton::clicked, this, [this] {
        if (_inputs.onSummary) _inputs.onSummary();
        else openDriverSummary();
    });
    actions->addWidget(summary, 1, Qt::AlignBottom);
    rows->addLayout(actions);
    // Nothing is stored, as the box owns the object. It is made after the three buttons are in the
    // row and does its first measuring when the box gets its size.
    new EvenOrStacked(box, actions, {chatBadge, call, summary});
    auto* card = new SoftCard(box);
    card->setObjectName(QStringLiteral("profile-header"));
    return card;
}

}  // namespace korvelan
