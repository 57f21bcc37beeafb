// The absence requests of the work calendar: their cards, a new request or
// new dates, a manager's decision, the requester's cancellation and the list
// of all the member's requests.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/components/api_error_text.h"
#include "application/components/flow_layout.h"
#include "application/components/line_icons.h"
#include "application/components/page_waits.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

using namespace work_calendar;

QString text(const Json& object, std::string_view key) { return qText(readText(object, key)); }

QDate keyDate(const Json& object, std::string_view key) {
    // Gives an invalid date when the text does not parse, so every use below tests isValid()
    // before relying on it.
    return QDate::fromString(text(object, key).left(10), Qt::ISODate);
}

QString datesOf(const Json& request) {
    return text(request, "from_date") + QStringLiteral(" → ") + text(request, "to_date");
}

// Medical leave and days off have their own drawings; whatever else comes in gets the last one,
// the same fallback as in vacationKind.
QIcon kindIcon(const QString& kind) {
    if (kind == QLatin1String("medical")) {
        return lineIcon(
            [](QPainter& p) {
                p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
                p.drawLine(QPointF(12, 8), QPointF(12, 16));
                p.drawLine(QPointF(8, 12), QPointF(16, 12));
            },
            theme::kMedicalLeave);
    }
    if (kind == QLatin1String("day_off")) {
        return lineIcon(
            [](QPainter& p) {
                p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
                p.drawLine(QPointF(4, 10), QPointF(20, 10));
                p.drawLine(QPointF(8, 3), QPointF(8, 7));
                p.drawLine(QPointF(16, 3), QPointF(16, 7));
            },
            theme::kPrimary);
    }
    return lineIcon(
        [](QPainter& p) {
            // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle.
            // Starting at 0, the three o'clock position, it runs anticlockwise and forms the upper
            // half.
            p.drawArc(QRectF(4, 4, 16, 12), 0, 180 * 16);
            p.drawLine(QPointF(12, 4), QPointF(12, 20));
            p.drawLine(QPointF(4, 20), QPointF(20, 20));
        },
        theme::kPrimary);
}

QIcon planeIcon() {
    return lineIcon(
        [](QPainter& p) {
            // drawPolyline does not close its shape, so the first point is repeated at the end.
            p.drawPolyline(
                QPolygonF({QPointF(3, 13), QPointF(21, 7), QPointF(14, 20), QPointF(11, 14), QPointF(3, 13)}));
            p.drawLine(QPointF(11, 14), QPointF(21, 7));
        },
        theme::kPrimary);
}

// Only builds the dialog, as a child of the page. It stays hidden until runSheet opens it, and
// runSheet also deletes it, so a sheet made here should be passed on to that function.
QDialog* sheetDialog(QWidget* page, const QString& name, const QString& title) {
    auto* sheet = new QDialog(page);
    sheet->setObjectName(name);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(title);
    sheet->setStyleSheet(theme::styleSheet());
    return sheet;
}

// Gives the sheet its layout with the handle and the heading on top. Callers append their rows to
// the returned column, which belongs to the sheet.
QVBoxLayout* sheetColumn(QDialog* sheet, const QString& heading) {
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(8);
    auto* handle = new QFrame(sheet);
    handle->setObjectName(QStringLiteral("sheet-handle"));
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(theme::kInputBorder.name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(trip_detail::label(heading, 18, QFont::DemiBold, theme::kInk));
    return column;
}

QPushButton* sheetRow(const QString& name, const QIcon& icon, const QString& caption) {
    // Created without a parent: adding the row to the sheet's column hands it over to the sheet.
    auto* row = new QPushButton;
    row->setObjectName(name);
    row->setProperty("outlined", true);
    row->setIcon(icon);
    row->setIconSize(QSize(22, 22));
    row->setMinimumHeight(44);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("text-align: left; padding-left: 12px;"));
    setShownText(row, caption);
    return row;
}

// Opens `sheet` and resumes once it went; gives its result code.
QCoro::Task<int> runSheet(QPointer<QDialog> sheet, QPointer<Navigator> navigator) {
    if (navigator) navigator->pushOverlay(sheet, RouteKind::Sheet);
    // open() returns at once instead of blocking, so the wait for the end is set up right after
    // it, before control goes back to the event loop and the user can close the sheet.
    sheet->open();
    QCoro::Task<int> closing = dialogFinished(sheet);
    const int result = co_await std::move(closing);
    // The sheet is a child of the page and may have been destroyed during the wait. The QPointer
    // is then null and the delete does nothing. After this line callers must not touch their own
    // raw pointer to the sheet.
    delete sheet.data();
    co_return result;
}

}  // namespace

QString WorkCalendarPage::listMemberId() const {
    // The member of the loaded calendar wins over the one given in the page's options. With
    // neither, the result is empty and showVacations asks for the list without a member filter.
    return _calendarMemberId.isEmpty() ? _options.memberId.value_or(QString()) : _calendarMemberId;
}

// Builds one request's card: title, dates and the buttons that requestActions grants. The buttons
// only start the coroutines below; the card itself changes no state.
QWidget* WorkCalendarPage::requestCard(const Json& request) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(
        trip_detail::label(requestTitle(request), 15, QFont::Bold, theme::kInk, QStringLiteral("vacation-card-title")));
    column->addWidget(trip_detail::label(datesOf(request), 13, QFont::Normal, theme::kInkMuted));
    const std::vector<RequestAction> actions = requestActions(request, _canManage, _canRequest);
    // A request that is no longer pending, or a user with neither right, gets no button row at all
    // and so no empty gap under the dates.
    if (!actions.empty()) {
        auto* row = new QWidget;
        auto* flow = new FlowLayout(row, 8);
        flow->setContentsMargins(0, 6, 0, 0);
        const bool vacation = vacationKind(request) == QLatin1String("vacation");
        for (RequestAction action : actions) {
            auto* button = new QPushButton;
            button->setProperty("outlined", true);
            button->setMinimumHeight(34);
            button->setCursor(Qt::PointingHandCursor);
            // The state is read when the card is built, so the cards must be rebuilt for the
            // buttons to follow _busy. The coroutines test _busy again when they start.
            button->setEnabled(!_busy);
            switch (action) {
            case RequestAction::EditDates:
                button->setObjectName(QStringLiteral("vacation-edit"));
                setShownText(button, korvelan::tr("Editar fechas"));
                // The request is captured by value, here and for the other buttons, because the
                // click comes long after the reference passed to this method may have gone.
                connect(button, &QPushButton::clicked, this, [this, request] { launch(chooseVacation(request)); });
                break;
            case RequestAction::Approve:
                button->setObjectName(QStringLiteral("vacation-approve"));
                // Only the caption depends on the kind; the decision sent is "approved" either
                // way.
                setShownText(button, vacation ? korvelan::tr("Aceptar vacaciones") : korvelan::tr("Aceptar solicitud"));
                connect(button, &QPushButton::clicked, this,
                        [this, request] { launch(decide(request, QStringLiteral("approved"))); });
                break;
            case RequestAction::Reject:
                button->setObjectName(QStringLiteral("vacation-reject"));
                setShownText(button, korvelan::tr("No aceptar"));
                connect(button, &QPushButton::clicked, this,
                        [this, request] { launch(decide(request, QStringLiteral("rejected"))); });
                break;
            case RequestAction::Cancel:
                button->setObjectName(QStringLiteral("vacation-cancel"));
                setShownText(button, korvelan::tr("Cancelar solicitud"));
                connect(button, &QPushButton::clicked, this, [this, request] { launch(cancelRequest(request)); });
                break;
            }
            flow->addWidget(button);
        }
        column->addWidget(row);
    }
    auto* card = new SoftCard(body);
    card->setObjectName(QStringLiteral("vacation-card-") + qText(readId(request, "id")));
    return card;
}

// Serves both a new request and a change of dates: without a request it first asks for the kind,
// with one it keeps that request's kind and goes straight to the dates. The argument is taken by
// value because it is still needed after the waits, when a caller's object could be gone.
QCoro::Task<> WorkCalendarPage::chooseVacation(std::optional<Json> request) {
    if (_busy) co_return;
    QString kind = request ? vacationKind(*request) : QStringLiteral("vacation");
    if (!request) {
        QDialog* sheet = sheetDialog(this, QStringLiteral("vacation-kind-sheet"), korvelan::tr("Solicitar vacaciones"));
        QVBoxLayout* column = sheetColumn(sheet, korvelan::tr("Solicitar vacaciones"));
        // Shared between the row handlers and this coroutine: the handlers go with the sheet,
        // which runSheet deletes, while the choice is read after that.
        auto picked = std::make_shared<QString>();
        const struct {
            const char* kind;
            QString caption;
            QIcon icon;
        } rows[] = {{"vacation", korvelan::tr("Vacaciones"), planeIcon()},
                    {"medical", korvelan::tr("Baja médica"), kindIcon(QStringLiteral("medical"))},
                    {"day_off", korvelan::tr("Día libre"), kindIcon(QStringLiteral("day_off"))}};
        for (const auto& entry : rows) {
            const QString value = QString::fromLatin1(entry.kind);
            QPushButton* row = sheetRow(QStringLiteral("vacation-kind-") + value, entry.icon, entry.caption);
            connect(row, &QPushButton::clicked, sheet, [sheet, picked, value] {
                *picked = value;
                // The choice must be stored before accept(), which ends the dialog and lets the
                // waiting coroutine go on to read it.
                sheet->accept();
            });
            column->addWidget(row);
        }
        sheet->setMinimumWidth(360);
        QCoro::Task<int> running = _scope(runSheet(sheet, _navigator));
        const int answer = co_await std::move(running);
        // Closing the sheet without picking a row ends here, before a date picker opens or
        // anything is sent.
        if (answer != QDialog::Accepted || picked->isEmpty()) co_return;
        kind = *picked;
    }

    const QDate today = localNow(_clock).date();
    QDate first = today;
    std::optional<DateRange> initial;
    if (request) {
        const QDate from = keyDate(*request, "from_date");
        const QDate to = keyDate(*request, "to_date");
        // New dates normally start today at the earliest. A request that began earlier moves the
        // bound back so that its own range still fits: with today 2026-03-10 and a start on
        // 2026-03-07, the first day offered is 2026-03-07.
        if (from.isValid() && from < today) first = from;
        // The picker gets a preset range only when both dates parse; half a range is treated as
        // none.
        if (from.isValid() && to.isValid()) initial = DateRange{from, to};
    }
    // The last day of the fifth year ahead: for a day in 2026 this is 2031-12-31.
    const QDate last(today.year() + 5, 12, 31);
    QString help;
    if (kind == QLatin1String("medical")) help = korvelan::tr("Selecciona la baja médica");
    else if (kind == QLatin1String("day_off")) help = korvelan::tr("Selecciona el día libre");
    else help = request ? korvelan::tr("Ajustar fechas de vacaciones") : korvelan::tr("Selecciona tus vacaciones");
    PickerTexts texts;
    texts.title = help;
    texts.accept = request ? korvelan::tr("Guardar fechas") : korvelan::tr("Solicitar");
    texts.cancel = korvelan::tr("Volver");
    QCoro::Task<std::optional<DateRange>> picking =
        _scope(pickBoundedRange(this, initial, first, last, help, texts, _navigator));
    const std::optional<DateRange> range = co_await std::move(picking);
    // Leaving the picker without a range drops the whole action, including a kind chosen before.
    if (!range) co_return;

    Json body = {{"from_date", dayKey(range->first).toStdString()}, {"to_date", dayKey(range->last).toStdString()}};
    const QString id = request ? qText(readId(*request, "id")) : QString();
    if (!request) {
        // The kind is sent only when the request is created; a change of dates leaves it out and
        // so cannot alter it.
        body["kind"] = kind.toStdString();
    } else {
        // The service refuses the move when the dates changed since they were shown.
        body["expected_from_date"] = readText(*request, "from_date");
        body["expected_to_date"] = readText(*request, "to_date");
    }
    const bool isNew = !request;
    // The request is made only when mutate calls this function. Body and id are captured as
    // copies, so the call does not depend on this coroutine's locals. A new request is posted; an
    // existing one is patched under its id.
    const auto write = [this, body, id, isNew] {
        return isNew ? _api.post(QStringLiteral("/vacations"), body)
                     : _api.patch(QStringLiteral("/vacations/") + pathSegment(id), body);
    };
    // The reload after the write shows the month where the request starts.
    QCoro::Task<bool> writing = mutate(write, range->first);
    co_await std::move(writing);
}

// Sends a manager's answer after a confirmation. The status goes to the service as it stands,
// "approved" or "rejected" from the card's buttons; for the title, anything but "approved" counts
// as a refusal.
QCoro::Task<> WorkCalendarPage::decide(Json request, QString status) {
    if (_busy) co_return;
    const bool vacation = vacationKind(request) == QLatin1String("vacation");
    const QString title = status == QLatin1String("approved")
                              ? (vacation ? korvelan::tr("Aceptar vacaciones") : korvelan::tr("Aceptar solicitud"))
                              : korvelan::tr("No aceptar solicitud");
    QCoro::Task<bool> asking = confirm(title, datesOf(request));
    // Declining the question leaves the request untouched, as nothing has been sent yet.
    if (!co_await std::move(asking)) co_return;
    // The dates shown in the question go along with the answer, as they do for a change of dates,
    // so the decision states which range it was made for.
    const Json body = {{"status", status.toStdString()},
                       {"expected_from_date", readText(request, "from_date")},
                       {"expected_to_date", readText(request, "to_date")}};
    QCoro::Task<bool> writing = mutate([this, body, id = qText(readId(request, "id"))] {
        return _api.patch(QStringLiteral("/vacations/") + pathSegment(id), body);
    });
    co_await std::move(writing);
}

QCoro::Task<> WorkCalendarPage::cancelRequest(Json request) {
    if (_busy) co_return;
    QCoro::Task<bool> asking =
        confirm(korvelan::tr("Cancelar solicitud"), korvelan::tr("¿Quieres cancelar estas vacaciones pendientes?"));
    if (!co_await std::move(asking)) co_return;
    // Cancelling has its own path and an empty body; unlike decide it sends no expected dates. The
    // id is read now and kept in the function, so the request itself need not be captured.
    QCoro::Task<bool> writing = mutate([this, id = qText(readId(request, "id"))] {
        return _api.post(QStringLiteral("/vacations/") + pathSegment(id) + QStringLiteral("/cancel"), Json::object());
    });
    co_await std::move(writing);
}

// Loads the list, shows it in a sheet and, once a row is picked, moves the calendar to the day
// that request starts. It edits nothing itself; the actions stay on the calendar's cards.
QCoro::Task<> WorkCalendarPage::showVacations() {
    const QString member = listMemberId();
    QString path = QStringLiteral("/vacations");
    // The member id is encoded before it joins the query, so special characters in it cannot break
    // up the path.
    if (!member.isEmpty()) path += QStringLiteral("?member_id=") + queryComponent(member);
    Json list;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(path));
        list = co_await std::move(reading);
    } catch (const std::exception& failure) {
        // On failure the page shows the error and no sheet opens, so a failed read is not mistaken
        // for an empty list.
        _error = apiErrorText(failure);
        render();
        co_return;
    }
    const QString heading = _canManage ? korvelan::tr("Vacaciones") : korvelan::tr("Mis vacaciones");
    QDialog* sheet = sheetDialog(this, QStringLiteral("vacations-sheet"), heading);
    QVBoxLayout* column = sheetColumn(sheet, heading);
    auto picked = std::make_shared<std::optional<Json>>();
    bool any = false;
    for (const Json& entry : list) {
        // Entries that are not objects are skipped before `any` is set, so a list made up only of
        // such entries still shows the "no requests" line.
        if (!entry.is_object()) continue;
        any = true;
        QPushButton* row =
            sheetRow(QStringLiteral("vacations-row-") + qText(readId(entry, "id")),
                     kindIcon(vacationKind(entry) == QLatin1String("medical") ? QStringLiteral("medical")
                                                                              : QStringLiteral("vacation")),
                     datesOf(entry) + QLatin1Char('\n') + listStatusLabel(entry));
        // The caption has two lines, dates and status, and needs more than the 44 pixels sheetRow
        // sets.
        row->setMinimumHeight(56);
        // The row opens its request: a chevron at its end says so.
        auto* chevron = new QLabel(row);
        chevron->setObjectName(QStringLiteral("vacations-row-chevron"));
        chevron->setPixmap(openChevronIcon().pixmap(18, 18));
        // The chevron lies on top of the button; without this it would swallow clicks meant for
        // the row.
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* ends = new QHBoxLayout(row);
        ends->setContentsMargins(0, 0, 12, 0);
        // The stretch takes all the free width and pushes the chevron to the right edge, while the
        // button paints its icon and caption itself.
        ends->addStretch(1);
        ends->addWidget(chevron, 0, Qt::AlignVCenter);
        const Json copy = entry;
        connect(row, &QPushButton::clicked, sheet, [sheet, picked, copy] {
            *picked = copy;
            sheet->accept();
        });
        column->addWidget(row);
    }
    if (!any)
        column->addWidget(trip_detail::label(korvelan::tr("No hay solicitudes."), 14, QFont::Normal, theme::kInkMuted,
                                             QStringLiteral("vacations-none")));
    column->addStretch(1);
    sheet->setMinimumWidth(380);
    QCoro::Task<int> running = _scope(runSheet(sheet, _navigator));
    const int answer = co_await std::move(running);
    if (answer != QDialog::Accepted || !*picked) co_return;
    const QDate from = keyDate(**picked, "from_date");
    // Without a readable start there is no day to go to, so the calendar stays where it is.
    if (!from.isValid()) co_return;
    // Set before load() so that the reload already runs with the new day.
    _selected = from;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

}  // namespace korvelan
