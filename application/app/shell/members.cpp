/*
 * Runs the shell's operations on members: the staff directory, profiles, account creation, two
 * summaries, the vacation calendar and the truck assignment notice. membersPage hands the
 * directory callbacks that lead back into the coroutines here, which push a page or dialog and
 * resume once it has closed. Since the shell can go away during such a wait, they test
 * _state.shown() before starting and again before further work on the shell. Changed members go
 * into the shared members model or trigger a refresh of the state, so the other views follow.
 */
#include "application/app/shell/members.h"

#include <QCloseEvent>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/chat/urgent_staff_messages.h"
#include "application/app/people/create_worker_dialog.h"
#include "application/app/people/invite_contractor_page.h"
#include "application/app/people/member_profile_page.h"
#include "application/app/people/staff_profile_page.h"
#include "application/app/shell/chat_entries.h"
#include "application/app/shell/members_model.h"
#include "application/app/shell/offers_page.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/shell_support.h"
#include "application/app/workdays/daily_billing_page.h"
#include "application/components/gradient_button.h"
#include "application/components/profile_phone_dialog.h"
#include "application/components/same_ui_data.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/records/member.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

namespace member = records::member;

QString nameOf(const Json& record) { return qText(member::fullName(record)); }

// A JSON value taken as text, as ids and plates are.
QString textOf(const Json& object, const char* key) {
    // A non-object, a missing key and a JSON null all end as an empty string, so callers need just
    // isEmpty() to detect an absent value.
    const Json* value = object.is_object() ? jsonMember(object, key) : nullptr;
    return value && !value->is_null() ? qText(jsonText(*value)) : QString();
}

}  // namespace

// --- Truck assignment notice -------------------------------------------------------

VehicleAssignmentDialog::VehicleAssignmentDialog(const QString& plate, QWidget* parent) : QDialog(parent) {
    // The object names set in this constructor let the text and the button be looked up from
    // outside; the plate goes into the sentence's {0}.
    setObjectName(QStringLiteral("vehicle-assignment-dialog"));
    setWindowTitle(korvelan::tr("Camión asignado"));
    setStyleSheet(theme::styleSheet());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(korvelan::tr("Camión asignado"), this);
    title->setFont(theme::font(20, QFont::DemiBold));
    column->addWidget(title);
    auto* content = new QLabel(korvelan::tr("Se te ha asignado el camión {0}.", {plate}), this);
    content->setObjectName(QStringLiteral("vehicle-assignment-text"));
    content->setWordWrap(true);
    content->setFont(theme::font(20));
    column->addWidget(content);
    _ok = new QPushButton(escapeMnemonics(korvelan::tr("De acuerdo")), this);
    _ok->setObjectName(QStringLiteral("vehicle-assignment-ok"));
    // As the default button it also answers Enter, which keyPressEvent lets through.
    _ok->setDefault(true);
    _ok->setMinimumHeight(40);
    connect(_ok, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(_ok, 0, Qt::AlignRight);
    setMinimumWidth(360);
}

void VehicleAssignmentDialog::keyPressEvent(QKeyEvent* event) {
    // Only the button closes it: the notice must be acknowledged.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would turn Escape into reject(), so the key is consumed here;
        // other keys go on to the base class.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// result() starts out as Rejected and becomes Accepted through accept(), which the button calls. A
// close from the title bar before that finds Rejected and is ignored, while the closing that
// follows the button passes.
void VehicleAssignmentDialog::closeEvent(QCloseEvent* event) {
    // The window's own close is refused too; "De acuerdo" closes it.
    if (result() == QDialog::Accepted) event->accept();
    else event->ignore();
}

// --- Operations ----------------------------------------------------------------------

ShellMembers::ShellMembers(AuthenticatedShellState& state, Navigator* navigator, QWidget* host, ShellChat& chat,
                           ShellOffers& offers, std::function<void(const QString&)> showError, QObject* parent)
    : QObject(parent),
      _state(state),
      _navigator(navigator),
      _host(host),
      _chat(chat),
      _offers(offers),
      _showError(std::move(showError)) {
    // The navigator and this object are passed as coroutine parameters, not captured: parameters
    // are copied into the coroutine's frame and survive its suspensions, whereas captures live in
    // the lambda object. Both are QPointers, so they read as null once their object is gone. The
    // host and the company are supplied at the call.
    _createWorkerDialog = bindCoroutine(
        [](QPointer<Navigator> navigator, QPointer<ShellMembers> self, QWidget* host,
           Json company) -> QCoro::Task<std::optional<Json>> {
            if (!self || !host) co_return std::nullopt;
            auto* dialog = new korvelan::CreateWorkerDialog(self->_state.api(), QStringLiteral("driver"),
                                                            std::move(company), host);
            dialog->setNotify(self->_showError);
            dialog->setWindowModality(Qt::WindowModal);
            self->_createDialog = dialog;
            if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
            dialog->open();
            // The dialog is a child of the host and can be destroyed with it during the wait. The
            // guard then turns null, and deleting null does nothing.
            QPointer<QDialog> guard(dialog);
            // The lambda hands over what the dialog created as part of the answer, because the
            // dialog itself is deleted before the value is returned.
            QCoro::Task<DialogAnswer<std::optional<Json>>> closing =
                dialogAnswer(guard, [dialog] { return dialog->created(); });
            const DialogAnswer<std::optional<Json>> answer = co_await std::move(closing);
            // Gone now, so the page under it is on top again.
            delete guard.data();
            // A dismissed dialog and a vanished shell both come back as nullopt, so createMember
            // treats them alike.
            if (!answer.accepted()) co_return std::nullopt;
            co_return answer.chosen;
        },
        QPointer<Navigator>(_navigator), QPointer<ShellMembers>(this));
}

// Completes the inputs the caller began: the entries assigned here replace earlier values, and
// anything else set in `inputs` reaches the page unchanged. The callbacks capture this object, so
// the page must not call them after it has been destroyed.
QWidget* ShellMembers::membersPage(QWidget* parent, StaffDirectoryInputs inputs,
                                   const std::function<void(QWidget*)>& attachAddDriver,
                                   std::function<void()> startGuide) {
    inputs.api = &_state.api();
    inputs.role = QString::fromStdString(member::role(_state.membership()));
    inputs.navigator = _navigator;
    inputs.openGuide = std::move(startGuide);
    // A callback without a result has nobody to await it, so the coroutine is launched, wrapped in
    // _scope. The callbacks for creating, refreshing and urgent messages return their task
    // instead, which lets the page wait for the end.
    inputs.showMember = [this](const Json& record) { launch(_scope(showMember(record))); };
    inputs.openExtras = [this](const Json& record) { launch(_scope(showMemberExtras(record))); };
    inputs.createMember = [this] { return createMember(); };
    inputs.inviteContractor = [this] { launch(_scope(inviteContractor())); };
    inputs.openBilling = [this] { launch(_scope(openBilling())); };
    inputs.refresh = [this] { return _state.refresh(); };
    inputs.urgentMessage = [this](Json record) { return urgentMessage(std::move(record)); };
    auto* page = new StaffDirectory(std::move(inputs), parent);
    // The create button exists only once the page is built, so the caller's hook runs last; an
    // empty hook is skipped.
    if (attachAddDriver) attachAddDriver(page->createButton());
    return page;
}

QCoro::Task<> ShellMembers::inviteContractor() {
    if (!_state.shown() || !_navigator) co_return;
    QCoro::Task<> showing = pushAndWait(new InviteContractorPage(_state.api(), _navigator));
    co_await std::move(showing);
}

QCoro::Task<> ShellMembers::urgentMessage(Json record) {
    if (!_state.shown() || !_navigator) co_return;
    // Takes the record by move; the coroutine owns its copy, so the caller's JSON may change or
    // vanish while the message is being written.
    QCoro::Task<> composing = _scope(composeUrgentStaffMessage(_host, _state.api(), std::move(record), _navigator));
    co_await std::move(composing);
}

QCoro::Task<> ShellMembers::openBilling() {
    if (!_state.shown() || !_navigator) co_return;
    // The board's day, its refresh and its pause in the background are the
    // shell's.
    DailyBillingEnvironment billing;
    billing.lifecycle = environment.lifecycle;
    billing.timers = environment.timers;
    billing.clock = environment.clock;
    // The board's row tells the day, not the member: the profile opens on the
    // member as the company's list has them (telephone, identity number...).
    auto* page = new DailyBillingPage(
        _state.api(),
        [this](Json row) {
            // Looks the row's id up in the members model and prefers the fuller record found
            // there. With no match the row itself is used, and a row that is no object passes
            // through and is turned away by showSelectedDriverProfile.
            Json known = row.is_object() ? _state.membersModel().find(qText(member::id(row))).value_or(row) : row;
            return showSelectedDriverProfile(std::move(known));
        },
        _navigator, std::move(billing));
    co_await pushAndWait(page);
}

void ShellMembers::dial(const QString& phone) {
    // The desktop places no call: the number is shown to be copied.
    openProfilePhone(_host, phone, _showError, _navigator);
}

// The common way to open a page from here: it completes when the page has closed, so code after
// the await runs with the user back on the shell.
QCoro::Task<> ShellMembers::pushAndWait(QWidget* page) {
    QCoro::Task<> closing = _scope(pushUntilClosed(_navigator, page));
    co_await std::move(closing);
}

// Picks the view by role and access state. The user's own record leads to the profile section,
// another traffic role to the staff profile, a contractor with access "pending_review" to the
// carrier documents, and everyone else to the driver profile. The order matters: the contractor
// test has to come before the general case, which would otherwise take that record too.
QCoro::Task<> ShellMembers::showMember(Json record) {
    // Only the traffic roles open other members.
    if (!_state.shown() || !_state.traffic() || !record.is_object()) co_return;
    const std::string role = member::role(record);
    const QString id = qText(member::id(record));
    if (member::isTrafficRole(role)) {
        // Opening oneself switches the section instead of pushing a second profile page on top.
        if (id == _state.myId()) {
            _state.goSection(shell_section::kProfile);
            co_return;
        }
        StaffProfileInputs inputs;
        inputs.api = &_state.api();
        inputs.member = record;
        const QString name = nameOf(record);
        const QString phone = qText(member::telephone(record));
        // The id and name are captured by value, as the callback may run while this coroutine is
        // suspended and must not lean on its locals.
        inputs.onChat = [this, id, name] { launch(_scope(_chat.openConversation(id, name))); };
        inputs.onCall = [this, phone] { dial(phone); };
        inputs.onCalendar = [this, id, name] {
            // Tested at the click, not when the page is built, so an opener that is unset at that
            // moment makes the button do nothing instead of calling an empty function.
            if (!openCalendar) return;
            WorkCalendarOptions options;
            options.trafficMode = false;
            options.memberId = id;
            // An empty name leaves memberName unset, which differs from passing an empty text.
            if (!name.isEmpty()) options.memberName = name;
            launch(_scope(openCalendar(std::move(options))));
        };
        inputs.openTrip = openTrip;
        inputs.openDocuments = openDocuments;
        // A colleague's loaded profile shows everywhere; nothing reloads.
        inputs.onProfileChanged = [this](const Json& changed) { _state.membersModel().update(changed); };
        inputs.navigator = _navigator;
        inputs.photos = photos;
        inputs.lifecycle = environment.lifecycle;
        inputs.timers = environment.timers;
        inputs.clock = environment.clock;
        auto* page = new StaffProfilePage(std::move(inputs));
        co_await pushAndWait(page);
        co_return;
    }
    // A contractor under review gets the documents in place of a profile, and no refresh follows
    // when they close.
    if (role == "contractor" && member::accessState(record, "") == "pending_review") {
        QCoro::Task<> reviewing = _offers.openCarrierDocuments(id, nameOf(record));
        co_await std::move(reviewing);
        co_return;
    }
    QCoro::Task<> showing = showSelectedDriverProfile(record);
    co_await std::move(showing);
    // The await above lasts as long as the profile is open, so whether the shell is still shown
    // has to be asked again before the state is reloaded.
    if (_state.shown()) {
        QCoro::Task<> refreshing = _state.refresh();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> ShellMembers::showMemberExtras(Json record) {
    if (!record.is_object()) co_return;
    // The record is this coroutine's own copy, so the marker never shows up in the caller's JSON.
    // showSelectedDriverProfile reads it and strips it again.
    record["open_extras"] = true;
    QCoro::Task<> showing = showSelectedDriverProfile(std::move(record));
    co_await std::move(showing);
}

QCoro::Task<> ShellMembers::showSelectedDriverProfile(Json record) {
    if (!_state.shown() || !record.is_object()) co_return;
    DriverProfileInputs inputs;
    // Has to be read here, before the marker is erased and the record is moved into the inputs
    // further down.
    inputs.openExtrasOnStart = member::openExtras(record);
    inputs.contractor = member::role(record) == "contractor";
    const QString id = qText(member::id(record));
    const QString name = nameOf(record);
    const QString phone = qText(member::telephone(record));
    inputs.onChat = [this, id, name] { launch(_scope(_chat.openConversation(id, name))); };
    inputs.onCall = [this, phone] { dial(phone); };
    if (inputs.contractor) {
        // The documents coroutine may still be pending when this object goes, so it receives a
        // weak pointer as a parameter and ends without doing anything if that has turned null.
        QPointer<ShellMembers> self(this);
        inputs.onDocuments = bindCoroutine(
            [](QPointer<ShellMembers> members, QString memberId, QString memberName) -> QCoro::Task<> {
                if (members) co_await members->_offers.openCarrierDocuments(memberId, memberName);
            },
            self, id, name);
    }
    // Traffic plans trips for drivers and contractors alike.
    if (addTrip) {
        // Copies the function, so the page keeps a working one even if the member is reassigned
        // later. When addTrip is unset, the page's own entry stays empty.
        const auto plan = addTrip;
        inputs.addTrip = [plan, id] { return plan(id); };
    }
    inputs.api = &_state.api();
    inputs.openTrip = openTrip;
    inputs.openDocuments = openDocuments;
    inputs.editTrip = editTrip;
    inputs.tripIncidents = tripIncidents;
    inputs.onProfileChanged = [this](const Json& changed) {
        // Every holder of the member sees the change: the model is shared.
        _state.membersModel().update(changed);
        // Launched rather than awaited, because this callback is a plain function. The model
        // already holds the change, so views need not wait for the reply.
        if (_state.shown()) launch(_state.refresh());
    };
    // The extras marker is the page's, not part of the member.
    record.erase("open_extras");
    // The move comes after the id, name, phone and role have been taken out; reading them from the
    // record afterwards would find a moved-from value.
    inputs.member = std::move(record);
    inputs.navigator = _navigator;
    inputs.photos = photos;
    inputs.lifecycle = environment.lifecycle;
    inputs.timers = environment.timers;
    inputs.clock = environment.clock;
    co_await pushAndWait(new SelectedDriverProfilePage(std::move(inputs)));
}

QCoro::Task<> ShellMembers::createMember() {
    // The bound coroutine is set in the constructor; the test keeps an empty one from being
    // called.
    if (!_state.shown() || !_createWorkerDialog) co_return;
    QCoro::Task<std::optional<Json>> creating = _scope(_createWorkerDialog(_host, _state.company()));
    const std::optional<Json> created = co_await std::move(creating);
    // Nothing is refreshed or announced when the dialog was cancelled or the shell went away
    // meanwhile.
    if (!created || !_state.shown()) co_return;
    QCoro::Task<> refreshing = _state.refresh();
    co_await std::move(refreshing);
    // The message comes after the refresh, so by then the reload has finished; shown() is tested
    // once more because that was another wait.
    if (_state.shown() && _showError) {
        _showError(korvelan::tr("Cuenta creada. El correo con los datos de acceso está preparado para enviarse."));
    }
}

// --- Summaries ---------------------------------------------------------------------------

QString ShellMembers::monthKey(QDate date) {
    // Pads the month to two digits with a zero: March 2031 gives "2031-03", December gives
    // "2031-12".
    return QStringLiteral("%1-%2").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0'));
}

// Tells an empty calendar from a malformed one: a reply with no "days", or with null there, gives
// zero totals, while "days" of any other non-list type gives nullopt, which staffSummary turns
// into an error. For example, one day with 480 minutes and worked true plus one with 30 minutes
// and worked false give 510 minutes and 1 worked day.
std::optional<ShellMembers::WorkTotals> ShellMembers::workTotals(const Json& reply) {
    WorkTotals totals;
    const Json* days = reply.is_object() ? jsonMember(reply, "days") : nullptr;
    if (!days || days->is_null()) return totals;
    if (!days->is_array()) return std::nullopt;
    for (const Json& day : *days) {
        // One odd entry does not spoil the month: it is left out and the sum goes on.
        if (!day.is_object()) continue;
        const Json* minutes = jsonMember(day, "work_minutes");
        // Minutes that boundedWhole does not accept count as 0. The lower bound is negative, so a
        // negative entry is let in and lowers the total.
        if (minutes) totals.minutes += boundedWhole(*minutes, -kCountBound, kCountBound).value_or(0);
        const Json* worked = jsonMember(day, "worked");
        // Just a JSON true counts as a worked day; the number 1 or the text "true" does not.
        // Minutes and worked days are counted independently of each other.
        if (worked && worked->is_boolean() && worked->get<bool>()) ++totals.workedDays;
    }
    return totals;
}

// Shared by both summaries: shows a title, one label per line and a muted note, and completes when
// the sheet has closed. Without a host or a shown shell it returns at once, and the caller is told
// nothing.
QCoro::Task<> ShellMembers::showSheet(QString title, QStringList lines, QString note) {
    if (!_host || !_state.shown()) co_return;
    auto* sheet = new QDialog(_host);
    sheet->setObjectName(QStringLiteral("summary-sheet"));
    // Deletion on close happens later, through the event loop. The explicit delete at the end
    // removes the sheet sooner, and the guard makes it harmless if the sheet is already gone.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(title);
    sheet->setStyleSheet(theme::styleSheet());
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(8);
    auto* handle = new QFrame(sheet);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(theme::kInputBorder.name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, sheet);
    heading->setObjectName(QStringLiteral("summary-title"));
    heading->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(heading);
    for (const QString& line : lines) {
        auto* label = new QLabel(line, sheet);
        label->setObjectName(QStringLiteral("summary-line"));
        label->setFont(theme::font(15));
        column->addWidget(label);
    }
    auto* hint = new QLabel(note, sheet);
    hint->setObjectName(QStringLiteral("summary-note"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    column->addWidget(hint);
    // Keeps the sheet from demanding more width than its window has: 480 in a wide window, 400 in
    // one 400 wide.
    sheet->setMinimumWidth(std::min(480, _host->window()->width()));
    _summarySheet = sheet;
    if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
    sheet->open();
    QPointer<QDialog> guard(sheet);
    QCoro::Task<int> closing = _scope(dialogFinished(guard));
    co_await std::move(closing);
    // Gone now, so the shell is on top again.
    delete guard.data();
}

QCoro::Task<> ShellMembers::staffSummary() {
    if (!_state.shown()) co_return;
    try {
        // The month comes from the machine's local date, and the same text is used in the request
        // and shown in the second line.
        const QString month = monthKey(QDate::currentDate());
        QCoro::Task<Json> reading = _scope(_state.api().get(QStringLiteral("/work-calendar?month=") + month));
        const Json reply = co_await std::move(reading);
        if (!_state.shown()) co_return;
        const std::optional<WorkTotals> totals = workTotals(reply);
        // Thrown to this function's own handler, so a malformed reply reaches the user by the same
        // path as a failed request.
        if (!totals) throw std::runtime_error("work calendar: \"days\" is not a list");
        // Whole hours come from integer division and the minutes from the remainder: 510 minutes
        // read as 8 h 30 min.
        const QStringList lines = {
            korvelan::tr("{0} h {1} min",
                         {QString::number(totals->minutes / 60), QString::number(totals->minutes % 60)}),
            korvelan::tr("{0} días trabajados · {1}", {QString::number(totals->workedDays), month})};
        co_await showSheet(korvelan::tr("Resumen de jornada"), lines,
                           korvelan::tr("Registro de horas de tu calendario."));
    } catch (const std::exception& error) {
        // If the shell is no longer shown the error is dropped, since there is no place left to
        // display it.
        if (_state.shown() && _showError) _showError(shellErrorText(error));
    }
}

QCoro::Task<> ShellMembers::showPersonalSummary() {
    if (!_state.shown()) co_return;
    try {
        QCoro::Task<Json> reading = _scope(_state.api().getList(QStringLiteral("/trips")));
        const Json trips = co_await std::move(reading);
        if (!_state.shown()) co_return;
        int closed = 0;
        int open = 0;
        int cancelled = 0;
        for (const Json& trip : trips) {
            // Stricter than workTotals: a single entry that is no object abandons the whole
            // summary, because the total below is the size of the list and would include it.
            if (!trip.is_object()) throw std::runtime_error("trips: an entry is not a trip");
            // A missing or unfamiliar status falls in none of the three counters but stays in the
            // total. Five trips with 2 closed, 1 open, 1 cancelled and 1 without status show a
            // total of 5 and parts adding up to 4.
            const QString status = textOf(trip, "status");
            if (status == QLatin1String("closed")) ++closed;
            else if (status == QLatin1String("open")) ++open;
            else if (status == QLatin1String("cancelled")) ++cancelled;
        }
        const QStringList lines = {korvelan::tr("Viajes totales: {0}", {QString::number(trips.size())}),
                                   korvelan::tr("Cerrados: {0}", {QString::number(closed)}),
                                   korvelan::tr("Viajes abiertos: {0}", {QString::number(open)}),
                                   korvelan::tr("Cancelados: {0}", {QString::number(cancelled)})};
        co_await showSheet(korvelan::tr("Resumen personal"), lines,
                           korvelan::tr("Datos calculados con tus viajes guardados en Korvelan."));
    } catch (const std::exception& error) {
        if (_state.shown() && _showError) _showError(shellErrorText(error));
    }
}

// Opens the calendar on the vacation request a notification points to. Unlike the summaries it
// catches nothing, so a missing id or a failed request reaches whoever awaits the task.
QCoro::Task<> ShellMembers::openVacationCalendar(Json notification) {
    QString requestId = textOf(notification, "vacation_id");
    // The notification's "vacation_id" has priority; "target_id" is consulted just when that is
    // absent, null or empty.
    if (requestId.isEmpty()) requestId = textOf(notification, "target_id");
    if (requestId.isEmpty()) throw KorvelanApiException(korvelan::tr("Solicitud no encontrada."));
    QCoro::Task<Json> reading = _scope(_state.api().get(QStringLiteral("/vacations/") + pathSegment(requestId)));
    const Json request = co_await std::move(reading);
    if (!_state.shown() || !openCalendar) co_return;
    WorkCalendarOptions options;
    const QString memberId = textOf(request, "member_id");
    // Fields that come back empty leave their option unset rather than set to an empty text.
    if (!memberId.isEmpty()) options.memberId = memberId;
    const QString name = textOf(request, "driver_name");
    if (!name.isEmpty()) options.memberName = name;
    options.focusRequestId = requestId;
    // Keeps just the date part, so "2031-03-07T08:00:00" is read as "2031-03-07". An empty or
    // unreadable text gives an invalid date, and fromDate stays unset.
    const QDate from = QDate::fromString(textOf(request, "from_date").left(10), Qt::ISODate);
    if (from.isValid()) options.fromDate = from;
    QCoro::Task<> showing = _scope(openCalendar(std::move(options)));
    co_await std::move(showing);
}

// --- Truck assignment --------------------------------------------------------------------

QCoro::Task<> ShellMembers::checkVehicleAssignment() {
    // Leaves at once unless the check is armed, the user is not in a traffic role, and the shell
    // is shown, resumed and on top. The loading flag turns away a second call while an earlier one
    // is still waiting.
    if (!_assignmentCheckArmed || _state.traffic() || _assignmentCheckLoading || !_state.shown() || !_state.resumed() ||
        !_state.onTop())
        co_return;
    // Stays set across the requests and the open dialog, so repeated polls cannot stack a second
    // notice. The early returns below must clear it themselves, as otherwise no later poll would
    // get through.
    _assignmentCheckLoading = true;
    try {
        QCoro::Task<Json> reading = _scope(_state.api().get(QStringLiteral("/me/vehicle-assignment")));
        const Json reply = co_await std::move(reading);
        if (!_state.shown()) {
            _assignmentCheckLoading = false;
            co_return;
        }
        const Json* profile = reply.is_object() ? jsonMember(reply, "profile") : nullptr;
        const bool profileIsMap = profile && profile->is_object();
        // The profile is taken over just when it belongs to the signed-in member and differs from
        // the one held; an unchanged profile therefore causes no update.
        if (profileIsMap && textOf(*profile, "id") == _state.myId() && !sameUiData(*profile, _state.profile())) {
            _state.setOwnProfile(*profile);
        }
        const Json* assignment = reply.is_object() ? jsonMember(reply, "assignment") : nullptr;
        // No assignment is the ordinary outcome of a poll: the profile may have been updated
        // above, and the check ends here without a notice.
        if (!assignment || !assignment->is_object()) {
            _assignmentCheckLoading = false;
            co_return;
        }
        const Json held = *assignment;
        // When the reply brought no profile object, the member is read separately, so the shell's
        // own profile is renewed before the notice appears.
        if (!profileIsMap) {
            QCoro::Task<Json> readingMe = _scope(_state.api().get(QStringLiteral("/me")));
            Json me = co_await std::move(readingMe);
            if (!_state.shown()) {
                _assignmentCheckLoading = false;
                co_return;
            }
            _state.setOwnProfile(std::move(me));
        }
        if (_host) {
            auto* dialog = new VehicleAssignmentDialog(textOf(held, "plate"), _host);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            _assignmentDialog = dialog;
            // Refuses the navigator's back for this overlay, in line with the dialog's refusal of
            // Escape and of the window's close.
            if (_navigator) _navigator->setBackRefused(_navigator->pushOverlay(dialog, RouteKind::Dialog));
            dialog->open();
            QPointer<QDialog> guard(dialog);
            QCoro::Task<int> closing = _scope(dialogFinished(guard));
            co_await std::move(closing);
            // Finished: gone now, so the shell is on top for the next poll.
            delete guard.data();
        }
        if (_state.shown()) {
            // Sent after the wait for the dialog, not when it opens. If the request fails, the
            // handler below swallows the error and a later poll asks the server again.
            QCoro::Task<Json> acknowledging =
                _scope(_state.api().post(QStringLiteral("/me/vehicle-assignment/") + pathSegment(textOf(held, "id")) +
                                             QStringLiteral("/acknowledge"),
                                         Json::object()));
            co_await std::move(acknowledging);
        }
    } catch (const std::exception&) {
        // The next poll asks again; nothing to tell the member.
    }
    // Reached after success and after a caught exception alike, so a failed check does not block
    // the following ones.
    _assignmentCheckLoading = false;
}

}  // namespace korvelan
