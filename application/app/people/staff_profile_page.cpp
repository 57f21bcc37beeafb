/*
 * Shows one coordinator's profile by stacking a waiting view, which doubles as the error view,
 * with an embedded profile page built after the first good load. The constructor, the poller and
 * the retry button all go through load(), which checks the reply, stores either a profile or an
 * error, and lets render() pick the view from those two fields. The embedded page calls back into
 * this one for trips, chat, calls, the month summary and the archive. Requests are awaited through
 * the page's scope, since the code after them touches the page's members.
 */
#include "application/app/people/staff_profile_page.h"

#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/workdays/traffic_archive.h"
#include "application/app/workdays/traffic_work_card.h"
#include "application/components/floating_snack.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/progress_ring.h"
#include "application/components/same_ui_data.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

namespace member = records::member;

// A member's name comes from outside and may be one word of any length.
QLabel* sheetLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new WrapAnywhereLabel(text);
    label->setFont(theme::font(size, weight));
    return label;
}

}  // namespace

// Tolerates odd replies: a missing or non-array "days" gives zero totals, and an entry that is not
// an object is skipped. Minutes and worked days are summed independently, so a day without
// "worked": true still adds its minutes. For example, 480 minutes worked, 95 minutes not marked
// worked and a stray number give 575 minutes and 1 worked day.
StaffProfilePage::MonthTotals StaffProfilePage::monthTotals(const Json& reply) {
    MonthTotals totals;
    const Json* days = reply.is_object() ? jsonMember(reply, "days") : nullptr;
    if (!days || !days->is_array()) return totals;
    for (const Json& day : *days) {
        if (!day.is_object()) continue;
        const Json* minutes = jsonMember(day, "work_minutes");
        // Minutes for which boundedWhole gives no value count as 0, so one bad entry does not
        // spoil the month.
        if (minutes) totals.minutes += boundedWhole(*minutes, -kCountBound, kCountBound).value_or(0);
        const Json* worked = jsonMember(day, "worked");
        if (worked && worked->is_boolean() && worked->get<bool>()) ++totals.workedDays;
    }
    return totals;
}

// The month is padded to two digits: 9 March 2025 gives "2025-03". The same text goes into the
// calendar query and onto the summary sheet.
QString StaffProfilePage::monthText(QDate date) {
    return QStringLiteral("%1-%2").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0'));
}

// _navigator is read from _inputs, not from the moved parameter, so _inputs must stay declared
// before it.
StaffProfilePage::StaffProfilePage(StaffProfileInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _navigator(_inputs.navigator) {
    theme::setUpPage(this, QStringLiteral("staff-profile-page"));
    const Json* id = _inputs.member.is_object() ? jsonMember(_inputs.member, "id") : nullptr;
    // A missing or null id leaves the text empty; otherwise it becomes the form that load()
    // compares with the reply's id.
    _memberId = id && !id->is_null() ? qText(jsonText(*id)) : QString();
    _stack = new QStackedLayout(this);

    // Waiting and failure: the title, a progress ring or the error and "Reintentar".
    _wait = new QWidget(this);
    auto* column = new QVBoxLayout(_wait);
    column->setContentsMargins(16, 10, 16, 16);
    PageTitleBar bar = pageTitleBar(_wait, _navigator, QStringLiteral("staff-profile"));
    _waitTitle = bar.title;
    column->addWidget(bar.bar);
    column->addStretch(1);
    _spinner = new ProgressRing(_wait);
    _spinner->setFixedSize(40, 40);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    _waitText = sheetLine(QString(), 15);
    _waitText->setObjectName(QStringLiteral("staff-profile-error"));
    _waitText->setAlignment(Qt::AlignCenter);
    _waitText->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    column->addWidget(_waitText);
    _retry = new QPushButton;
    _retry->setObjectName(QStringLiteral("staff-profile-retry"));
    _retry->setMinimumHeight(40);
    _retry->setCursor(Qt::PointingHandCursor);
    _retry->setStyleSheet(FormLayout::formStyleSheet());
    connect(_retry, &QPushButton::clicked, this, [this] { launch(load()); });
    column->addWidget(_retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    _stack->addWidget(_wait);

    _poller = ForegroundPoller::started(
        std::chrono::seconds(kPollSeconds), [this] { return onTop(); }, [this] { launch(load()); }, _inputs.lifecycle,
        _inputs.timers);
    UiStrings::localized(this, [this] { render(); });
    launch(load());
}

StaffProfilePage::~StaffProfilePage() {
    // Runs before any member is destroyed: the poller's callbacks capture this page and reach its
    // fields, so it is disposed of while they still exist.
    if (_poller) _poller->dispose();
}

// Without a navigator the page counts as being on top, so polling is not held back.
bool StaffProfilePage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

// The date is taken in local time, which decides the month near midnight: 23:30 UTC on 31 March is
// already 1 April at UTC+2, so the summary asks for April.
QDate StaffProfilePage::today() const {
    const Clock& clock = _inputs.clock ? *_inputs.clock : systemClock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
}

QCoro::Task<> StaffProfilePage::load() {
    // A call made while another load is running is dropped, not queued. Nothing suspends between
    // this test and setting the flag, so two loads cannot both pass.
    if (_busy) co_return;
    _busy = true;
    try {
        QCoro::Task<Json> reading = _scope(
            _inputs.api->get(QStringLiteral("/staff/members/") + pathSegment(_memberId) + QStringLiteral("/profile")));
        const Json reply = co_await std::move(reading);
        // Ids are compared as text: the service may send a number.
        const Json* id = reply.is_object() ? jsonMember(reply, "id") : nullptr;
        const bool same = id && !id->is_null() && qText(jsonText(*id)) == _memberId;
        // The reply must carry the requested id and a traffic role. The exception is caught below,
        // so a refused profile takes the same path to the error view as a failed request.
        if (!same || !member::isTrafficRole(member::role(reply))) {
            throw KorvelanApiException(korvelan::tr("Conductor no encontrado"));
        }
        if (_inputs.onProfileChanged) _inputs.onProfileChanged(reply);
        // Must be worked out before _profile and _error are overwritten. A pending error counts as
        // a change even when the data is identical, because render() has to bring the profile back
        // in place of the error view. An unchanged poll skips render(), though onProfileChanged
        // has still been told.
        const bool changed = !_profile || !sameUiData(*_profile, reply) || _error.has_value();
        _profile = reply;
        _error.reset();
        _busy = false;
        _loading = false;
        if (changed) render();
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Both flags are cleared before render(), which would otherwise keep the spinner up and hide
    // the error and the retry button.
    _busy = false;
    _loading = false;
    render();
}

void StaffProfilePage::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    _waitTitle->setText(korvelan::tr("Perfil de tráfico"));
    setShownText(_retry, korvelan::tr("Reintentar"));
    // An error outranks a profile already loaded, so a failed poll covers the embedded page. That
    // page stays in the stack, and the next good load returns to it. The spinner belongs to the
    // first load: _loading is not set again, so a retry leaves the error text up until its result
    // arrives.
    if (!_profile || _error) {
        _spinner->setVisible(_loading);
        _waitText->setVisible(!_loading);
        _waitText->setText(_error.value_or(QString()));
        _retry->setVisible(!_loading);
        _stack->setCurrentWidget(_wait);
        return;
    }
    if (_page) {
        // A changed profile from the poll: the page shown follows it and keeps
        // its tab, its work card and its assignments.
        _page->setMember(*_profile);
        _stack->setCurrentWidget(_page);
        return;
    }
    DriverProfileInputs inputs;
    inputs.api = _inputs.api;
    inputs.member = *_profile;
    inputs.trafficProfile = true;
    // The page travels as a coroutine argument rather than a lambda capture: arguments are copied
    // into the coroutine's frame, while captures live in the closure, which may be gone by the
    // time the coroutine resumes. The QPointer turns null if the page is destroyed first.
    QPointer<StaffProfilePage> self(this);
    inputs.openTrip = bindCoroutine(
        [](QPointer<StaffProfilePage> page, Json chosen) -> QCoro::Task<> {
            if (page && page->_inputs.openTrip) co_await page->_inputs.openTrip(std::move(chosen));
        },
        self);
    inputs.onChat = [this] {
        if (_inputs.onChat) _inputs.onChat();
    };
    inputs.onCall = [this] {
        if (_inputs.onCall) _inputs.onCall();
    };
    inputs.onWorkDay = _inputs.onCalendar;
    inputs.onSummary = [this] { launch(summary()); };
    inputs.onDocuments = bindCoroutine(
        [](QPointer<StaffProfilePage> page) -> QCoro::Task<> {
            if (page) co_await page->documents();
        },
        self);
    KorvelanApi* api = _inputs.api;
    const QString id = _memberId;
    QPointer<Navigator> navigator = _navigator;
    TrafficWorkCardEnvironment cardEnvironment;
    cardEnvironment.lifecycle = _inputs.lifecycle;
    cardEnvironment.timers = _inputs.timers;
    cardEnvironment.clock = _inputs.clock;
    // Captures what the card needs by value instead of this page, so building the panel does not
    // depend on the page's fields.
    inputs.bottomPanel = [api, id, navigator, cardEnvironment]() -> QWidget* {
        return new TrafficWorkCard(*api, id, navigator, cardEnvironment);
    };
    // The wrapped page is part of this route: it is never pushed itself.
    inputs.navigator = _navigator;
    inputs.photos = _inputs.photos;
    inputs.lifecycle = _inputs.lifecycle;
    inputs.timers = _inputs.timers;
    inputs.clock = _inputs.clock;
    auto* page = new SelectedDriverProfilePage(std::move(inputs), this);
    _page = page;
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
}

QCoro::Task<> StaffProfilePage::summary() {
    // Fixed before the request, so the sheet names the month that was asked for even if the month
    // turns while waiting.
    const QString month = monthText(today());
    try {
        QCoro::Task<Json> reading = _scope(_inputs.api->get(QStringLiteral("/work-calendar?month=") + month +
                                                            QStringLiteral("&member_id=") + queryComponent(_memberId)));
        const Json reply = co_await std::move(reading);
        const MonthTotals totals = monthTotals(reply);
        auto* sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("staff-summary-sheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle(korvelan::tr("Resumen de jornada"));
        sheet->setStyleSheet(theme::styleSheet());
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(20, 16, 20, 20);
        column->setSpacing(8);
        const Json* name = _profile ? jsonMember(*_profile, "full_name") : nullptr;
        column->addWidget(sheetLine(name && !name->is_null() ? qText(jsonText(*name)) : QString(), 20, QFont::Bold));
        column->addWidget(sheetLine(korvelan::tr("Resumen de jornada"), 15));
        QLabel* hours = sheetLine(
            korvelan::tr("{0} h {1} min", {QString::number(totals.minutes / 60), QString::number(totals.minutes % 60)}),
            24, QFont::Bold);
        hours->setObjectName(QStringLiteral("staff-summary-hours"));
        column->addWidget(hours);
        QLabel* days =
            sheetLine(korvelan::tr("{0} días trabajados · {1}", {QString::number(totals.workedDays), month}), 15);
        days->setObjectName(QStringLiteral("staff-summary-days"));
        column->addWidget(days);
        sheet->setMinimumWidth(360);
        // The sheet deletes itself on closing, and _summary, being a QPointer, then reads null.
        _summary = sheet;
        if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
        sheet->open();
    } catch (const std::exception& error) {
        // A failed summary is reported in a passing message and leaves _error alone, so the
        // profile stays on screen.
        showFloatingSnack(this, shownFailure(error));
    }
}

// Does nothing without a navigator, which is needed to push the archive. The task lasts until the
// archive is closed, so whoever awaits it resumes after that.
QCoro::Task<> StaffProfilePage::documents() {
    if (!_navigator) co_return;
    QPointer<StaffProfilePage> self(this);
    const TripOpener open = bindCoroutine(
        [](QPointer<StaffProfilePage> page, Json chosen) -> QCoro::Task<> {
            if (page && page->_inputs.openTrip) co_await page->_inputs.openTrip(std::move(chosen));
        },
        self);
    const TripOpener documents = bindCoroutine(
        [](QPointer<StaffProfilePage> page, Json chosen) -> QCoro::Task<> {
            if (page && page->_inputs.openDocuments) co_await page->_inputs.openDocuments(std::move(chosen));
        },
        self);
    QCoro::Task<> showing = _scope(pushUntilClosed(
        _navigator, new TrafficArchivePage(*_inputs.api, open, documents, true, _memberId, _navigator)));
    co_await std::move(showing);
}

}  // namespace korvelan
