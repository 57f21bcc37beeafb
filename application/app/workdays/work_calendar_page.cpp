/*
 * Fetches one month of a member's work calendar from the server and draws it as a day grid with
 * the chosen day's detail below. load() turns the reply into fields, and render() rebuilds the
 * scroll area's content from those fields. Clicks, the timer, F5 and a return to the foreground
 * end in load() or render(), never in edits to single widgets. Writes go through mutate(), which
 * lets one run at a time and reloads after success. The code runs as coroutines that suspend on
 * replies and dialogs, so fields may have changed by the time one resumes.
 */
#include "application/app/workdays/work_calendar_page.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/components/api_error_text.h"
#include "application/components/flow_layout.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

using namespace work_calendar;

// Height of a grid row in pixels at normal text size; the constructor scales it.
constexpr qreal kRowHeight = 64;
// Counted as QString::size() counts, in UTF-16 units, so an emoji outside the basic plane uses up
// two.
constexpr int kNoteLimit = 1500;

QString text(const Json& object, std::string_view key) { return qText(readText(object, key)); }

QLabel* label(const QString& value, qreal size, QFont::Weight weight, const QColor& colour, const QString& name = {}) {
    return trip_detail::label(value, size, weight, colour, name);
}

// One day of the month grid: its fill, the chosen day's border, the number
// and a dot for a worked day or, failing that, for trip activity.
class DayCell final : public QAbstractButton {
public:
    // Painting reads _chosen and not the button's checked state, so a click changes the cell's
    // look only when selectDay() rebuilds the grid with new cells.
    DayCell(int day, QColor fill, bool chosen, std::optional<QColor> dot, int height, QWidget* parent = nullptr)
        : QAbstractButton(parent), _day(day), _fill(fill), _chosen(chosen), _dot(dot) {
        setCheckable(true);
        setChecked(chosen);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(height);
        setMinimumWidth(36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(_chosen ? QPen(theme::kCalendarChosen, 2) : Qt::NoPen);
        // The dashed focus ring replaces the empty pen only on a cell that isn't chosen; the
        // chosen one keeps its solid border even with the focus.
        if (hasFocus() && !_chosen) p.setPen(QPen(theme::kInkFaint, 1, Qt::DashLine));
        p.setBrush(_fill.alpha() > 0 ? QBrush(_fill) : Qt::NoBrush);
        p.drawRoundedRect(box, 10, 10);
        p.setPen(theme::kInk);
        p.setFont(theme::font(15, _chosen ? QFont::Bold : QFont::Normal));
        // The number and the dot hang from the top of the box, so taller rows add space below
        // them. In a 64 px cell the box starts at 2, the number fills 10 to 34 and the dot is
        // centred at 44.
        const QRectF numberBox(box.left(), box.top() + 8, box.width(), 24);
        p.drawText(numberBox, Qt::AlignCenter, QString::number(_day));
        if (_dot) {
            p.setPen(Qt::NoPen);
            p.setBrush(*_dot);
            p.drawEllipse(QPointF(box.center().x(), numberBox.bottom() + 10), 3, 3);
        }
    }

private:
    int _day;
    QColor _fill;
    bool _chosen;
    std::optional<QColor> _dot;
};

QPushButton* outlinedButton(const QString& name, const QString& caption) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setProperty("outlined", true);
    button->setMinimumHeight(38);
    button->setCursor(Qt::PointingHandCursor);
    setShownText(button, caption);
    return button;
}

QIcon beachIcon(const QColor& colour = theme::kPrimary) {
    return lineIcon(
        [](QPainter& p) {
            // QPainter measures angles in sixteenths of a degree, anticlockwise from three
            // o'clock, so this is the upper half of the ellipse.
            p.drawArc(QRectF(4, 4, 16, 12), 0, 180 * 16);
            p.drawLine(QPointF(12, 4), QPointF(12, 20));
            p.drawLine(QPointF(4, 20), QPointF(20, 20));
        },
        colour);
}

QIcon arrowIcon(bool forward) {
    return lineIcon(
        [forward](QPainter& p) {
            // The tip lies 6 units to the side the arrow points to: x runs from 9 to 15 for
            // forward and from 15 to 9 for back.
            const qreal x = forward ? 9 : 15;
            const qreal tip = forward ? 15 : 9;
            p.drawPolyline(QPolygonF({QPointF(x, 6), QPointF(tip, 12), QPointF(x, 18)}));
        },
        theme::kInk);
}

// A window-modal dialog of the page, a route while it is open.
QDialog* pageDialog(QWidget* page, const QString& name, const QString& title) {
    auto* dialog = new QDialog(page);
    dialog->setObjectName(name);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    dialog->setStyleSheet(theme::styleSheet());
    return dialog;
}

// Opens `dialog` and resumes once it finished or went; gives its result.
QCoro::Task<int> runDialog(QPointer<QDialog> dialog, QPointer<Navigator> navigator, RouteKind kind) {
    if (navigator) navigator->pushOverlay(dialog, kind);
    // open() returns at once, unlike exec(); the coroutine suspends at the co_await below while
    // the event loop goes on, so timer ticks and replies still arrive behind the dialog.
    dialog->open();
    QCoro::Task<int> closing = dialogFinished(dialog);
    const int result = co_await std::move(closing);
    // The dialog is a child of the page and can be destroyed with it. The QPointer is null in that
    // case, and deleting null does nothing.
    delete dialog.data();
    co_return result;
}

}  // namespace

WorkCalendarPage::WorkCalendarPage(KorvelanApi& api, WorkCalendarOptions options, Navigator* navigator,
                                   WorkCalendarEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _options(std::move(options)),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()),
      _timers(environment.timers ? *environment.timers : systemTimers()),
      _clock(environment.clock ? *environment.clock : systemClock()),
      _rowHeight(qRound(kRowHeight * std::clamp<qreal>(environment.textScale, 1.0, 1.5))) {
    theme::setUpPage(this, QStringLiteral("work-calendar-page"));
    // An invalid start date counts as none. Today comes from _clock, so an injected clock also
    // decides the first month loaded.
    _selected = _options.fromDate && _options.fromDate->isValid() ? *_options.fromDate : localNow(_clock).date();
    // Stands in until a reply names the member. Empty means unknown, and addNote() then sends no
    // member at all.
    _calendarMemberId = _options.memberId.value_or(QString());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageTitleBar bar = pageTitleBar(this, _navigator, QStringLiteral("work-calendar"));
    _title = bar.title;
    bar.row->addWidget(pageReloadButton(QStringLiteral("work-calendar-reload"), [this] { launch(load()); }));
    outer->addWidget(bar.bar);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("work-calendar-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);

    // Registered only after the title and the scroll area exist, because the callback writes to
    // the first and fills the second.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Jornada laboral"));
        render();
    });

    // Coming back to the foreground reloads at once instead of waiting for the next tick. In every
    // other state _foreground is false, which keeps tick() idle.
    _observerId = _lifecycle.addObserver([this](LifecycleState state) {
        _foreground = state == LifecycleState::Resumed;
        if (_foreground) launch(load());
    });
    launch(load());
    _refreshTimer = _timers.periodic(kRefreshPeriod, [this] { tick(); });
}

// The timer and the observer both call back into this object, so both are ended here, before any
// field goes. An id of 0 means that no observer was registered.
WorkCalendarPage::~WorkCalendarPage() {
    _refreshTimer.reset();
    if (_observerId != 0) _lifecycle.removeObserver(_observerId);
}

QString WorkCalendarPage::monthPath(QDate month, const std::optional<QString>& memberId) {
    QString path = QStringLiteral("/work-calendar?month=") + monthKey(month);
    // Without a member the parameter is left out altogether; it is not sent empty.
    if (memberId) path += QStringLiteral("&member_id=") + queryComponent(*memberId);
    return path;
}

// A page without a navigator, or one whose navigator is gone, counts as being on top, so its
// periodic refresh goes on.
bool WorkCalendarPage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

void WorkCalendarPage::tick() {
    // A tick must not start a load over a running one: the new load would raise _generation and
    // discard the earlier reply, and with replies slower than the period none would ever be shown.
    if (!_foreground || _loading || _busy) return;
    if (onTop()) launch(load());
}

void WorkCalendarPage::keyPressEvent(QKeyEvent* event) {
    // Only the bare key reloads; F5 with Ctrl, Shift or another modifier goes to the base class
    // like any other key.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Loads the month of _selected. Calls may overlap, and the last one started wins: each takes a
// number from _generation and gives up once that is no longer current. If March takes 5 and a
// quick click makes April take 6, March's reply finds 5 != 6 and touches no field. The old days
// stay in place while the request runs, and also when the request fails.
QCoro::Task<> WorkCalendarPage::load() {
    const int generation = ++_generation;
    _loading = true;
    _error.reset();
    render();
    try {
        QCoro::Task<Json> reading = _scope(_api.get(monthPath(_selected, _options.memberId)));
        const Json reply = co_await std::move(reading);
        // This check has to come before the first field is written, or a late reply would put
        // another month's days and permissions under the current heading.
        if (generation != _generation) co_return;
        _days.clear();
        // Keyed by the reply's own date text, while the grid and the detail look days up by
        // dayKey(). The two spellings must match, otherwise a day appears as one without a record.
        for (const Json* day : records::readObjects(reply, "days")) _days[text(*day, "date")] = *day;
        _vacations = orderedRequests(readList(reply, "vacations"), _options.focusRequestId.value_or(QString()));
        const Permissions allowed = permissions(reply, _options.trafficMode);
        _canRequest = allowed.requestVacation;
        _canManage = allowed.manageVacations;
        _canNotes = allowed.addNotes;
        // Emptying the list here keeps request cards out of both places that draw them, above the
        // month and below the detail.
        if (_options.trafficMode) _vacations.clear();
        const std::string member = readId(reply, "member_id");
        // The member named in the reply takes precedence over the one the page was opened with;
        // notes are then written for that member.
        _calendarMemberId = member.empty() ? _options.memberId.value_or(QString()) : qText(member);
        _loaded = true;
    } catch (const std::exception& failure) {
        // A superseded load keeps its failure to itself, since the message would belong to a month
        // no longer asked for.
        if (generation == _generation) _error = apiErrorText(failure);
    }
    // Checked again because a stale load that failed also arrives here. It must leave _loading
    // alone: the newer load is still running and clears the flag itself.
    if (generation != _generation) co_return;
    _loading = false;
    render();
}

// Gives true only if the write itself succeeded. A refusal because another write is running gives
// false without calling the action and without setting an error. A failed reload after a good
// write still gives true, since load() catches its own failure and puts it in _error.
QCoro::Task<bool> WorkCalendarPage::mutate(std::function<QCoro::Task<Json>()> action, std::optional<QDate> then) {
    if (_busy) co_return false;
    // Stays set through the reload as well, so that ticks are skipped and the write buttons stay
    // disabled until the new state is on screen.
    _busy = true;
    _error.reset();
    render();
    bool done = false;
    try {
        QCoro::Task<Json> writing = _scope(action());
        co_await std::move(writing);
        done = true;
    } catch (const std::exception& failure) {
        _error = apiErrorText(failure);
    }
    // After a failed write there is no reload: load() starts by clearing _error, which would wipe
    // the message just set.
    if (done) {
        // Selected before the reload because load() takes its month from _selected.
        if (then && then->isValid()) _selected = *then;
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    }
    _busy = false;
    render();
    co_return done;
}

// Gives true only for the confirming button. Going back and pressing Escape both reject the dialog
// and give false.
QCoro::Task<bool> WorkCalendarPage::confirm(QString title, QString message) {
    QDialog* dialog = pageDialog(this, QStringLiteral("work-calendar-confirm"), title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->addWidget(label(title, 17, QFont::Bold, theme::kInk));
    column->addWidget(label(message, 14, QFont::Normal, theme::kInk, QStringLiteral("work-calendar-confirm-message")));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* back = outlinedButton(QStringLiteral("work-calendar-confirm-back"), korvelan::tr("Volver"));
    auto* yes = new QPushButton;
    yes->setObjectName(QStringLiteral("work-calendar-confirm-yes"));
    yes->setMinimumHeight(38);
    setShownText(yes, korvelan::tr("Confirmar"));
    row->addWidget(back);
    row->addWidget(yes);
    column->addLayout(row);
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    yes->setDefault(true);
    yes->setFocus();
    connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QCoro::Task<int> running = _scope(runDialog(dialog, _navigator, RouteKind::Dialog));
    const int answer = co_await std::move(running);
    co_return answer == QDialog::Accepted;
}

// Redraws from the days already held and sends no request, which is enough for clicks in the grid,
// as it offers only days of the month on show. An invalid date leaves the selection as it was.
void WorkCalendarPage::selectDay(QDate day) {
    if (!day.isValid()) return;
    _selected = day;
    render();
}

// The new month's heading and grid appear at once, because load() renders before it waits for the
// reply.
void WorkCalendarPage::stepMonth(int delta) {
    _selected = monthStep(_selected, delta);
    launch(load());
}

// Asks for a note and posts it. Does nothing when notes aren't allowed or a write is running.
QCoro::Task<> WorkCalendarPage::addNote() {
    if (!_canNotes || _busy) co_return;
    // Fixed before the dialog opens, so the title, the draft and the post all refer to the same
    // day even if the selection moves in the meantime.
    const QString day = dayKey(_selected);
    QDialog* dialog = pageDialog(this, QStringLiteral("work-calendar-note"), korvelan::tr("Observación · {0}", {day}));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->addWidget(label(korvelan::tr("Observación · {0}", {day}), 17, QFont::Bold, theme::kInk));
    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("work-calendar-note-text"));
    field->setPlaceholderText(korvelan::tr("Hoy se trabajó más, día libre…"));
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // The field is between two and five text lines high, plus 16 px: with a line spacing of 18 px,
    // from 52 to 106.
    field->setMinimumHeight(2 * line + 16);
    field->setMaximumHeight(5 * line + 16);
    // A draft is present only if an earlier save for this same day didn't go through.
    auto unsaved = _unsavedNotes.find(day);
    if (unsaved != _unsavedNotes.end()) field->setPlainText(unsaved->second);
    auto* counter = label(QString(), 12, QFont::Normal, theme::kInkMuted, QStringLiteral("work-calendar-note-count"));
    counter->setAlignment(Qt::AlignRight);
    // Holds the text to the limit and refreshes the counter. Setting the cut text fires
    // textChanged again, so this runs once more inside itself; that inner run finds exactly 1500
    // units, cuts nothing and ends the recursion. Pasting up to 1510 drops the last 10, wherever
    // the paste went in.
    const auto count = [field, counter] {
        QString value = field->toPlainText();
        if (value.size() > kNoteLimit) {
            value.truncate(kNoteLimit);
            field->setPlainText(value);
            // setPlainText() leaves the cursor at the start, so without this further typing would
            // go in front of the note.
            field->moveCursor(QTextCursor::End);
        }
        counter->setText(QStringLiteral("%1/%2").arg(value.size()).arg(kNoteLimit));
    };
    // Called once by hand because the signal isn't connected yet; the counter thus starts at
    // 0/1500 or at the length of the restored draft.
    count();
    connect(field, &QPlainTextEdit::textChanged, dialog, count);
    column->addWidget(field);
    column->addWidget(counter);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* back = outlinedButton(QStringLiteral("work-calendar-note-back"), korvelan::tr("Volver"));
    auto* save = new QPushButton;
    save->setObjectName(QStringLiteral("work-calendar-note-save"));
    save->setMinimumHeight(38);
    setShownText(save, korvelan::tr("Guardar mensaje"));
    row->addWidget(back);
    row->addWidget(save);
    column->addLayout(row);
    // Carries the text out of the dialog: by the time this coroutine resumes, runDialog() has
    // deleted the dialog along with its field. It is shared because the click handler and this
    // coroutine both hold it.
    auto chosen = std::make_shared<QString>();
    connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [dialog, field, chosen] {
        const QString trimmed = field->toPlainText().trimmed();
        // A note of nothing but white space isn't accepted; the dialog simply stays open.
        if (trimmed.isEmpty()) return;
        *chosen = trimmed;
        dialog->accept();
    });
    dialog->resize(460, dialog->sizeHint().height());
    QCoro::Task<int> running = _scope(runDialog(dialog, _navigator, RouteKind::Dialog));
    const int answer = co_await std::move(running);
    if (answer != QDialog::Accepted || chosen->isEmpty()) co_return;
    Json body = {{"day", day.toStdString()}, {"body", chosen->toStdString()}};
    if (!_calendarMemberId.isEmpty()) body["member_id"] = _calendarMemberId.toStdString();
    // A refused note waits for the next "Añadir observación" of its day.
    _unsavedNotes[day] = *chosen;
    // The body is copied into the action, which mutate() keeps until the write has ended.
    QCoro::Task<bool> writing =
        mutate([this, body] { return _api.post(QStringLiteral("/work-calendar/notes"), body); });
    // The draft goes only after a successful save. It also remains when mutate() declines because
    // another write began while the dialog was open.
    if (co_await std::move(writing)) _unsavedNotes.erase(day);
}

// Waits until the opened trip is done with, then reloads, since the trip's data may have changed
// there. Without an opener a click on a trip card has no effect.
QCoro::Task<> WorkCalendarPage::openTrip(Json trip) {
    if (!_options.onOpenTrip) co_return;
    QCoro::Task<> opening = _scope(_options.onOpenTrip(std::move(trip)));
    co_await std::move(opening);
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

// Builds all content anew on every call. Whatever must outlast a refresh, such as the chosen day
// or an unsaved draft, therefore belongs in a field and not in a widget.
void WorkCalendarPage::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    if (!_scroll) return;
    replaceScrollContent(_scroll, buildContent());
}

QWidget* WorkCalendarPage::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("work-calendar-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 20);
    column->setSpacing(10);

    if (_options.memberName && !_options.memberName->isEmpty())
        column->addWidget(
            label(*_options.memberName, 22, QFont::Bold, theme::kInk, QStringLiteral("work-calendar-name")));
    column->addWidget(label(korvelan::tr("Horas registradas automáticamente · No se pueden modificar"), 12,
                            QFont::Normal, theme::kInkMuted));

    // Either permission brings up the list button, while the request button needs _canRequest.
    // Someone who only manages sees the list alone.
    if (_canRequest || _canManage) {
        auto* buttons = new QWidget;
        auto* flow = new FlowLayout(buttons, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        if (_canRequest) {
            auto* ask = outlinedButton(QStringLiteral("vacation-request"), korvelan::tr("Solicitar vacaciones"));
            ask->setIcon(beachIcon());
            ask->setEnabled(!_busy);
            connect(ask, &QPushButton::clicked, this, [this] { launch(chooseVacation(std::nullopt)); });
            flow->addWidget(ask);
        }
        auto* list = outlinedButton(QStringLiteral("vacation-list"),
                                    _canManage ? korvelan::tr("Vacaciones") : korvelan::tr("Mis vacaciones"));
        list->setIcon(planner::calendarIcon());
        // The list also waits for a running load, unlike the request button beside it, which is
        // held back only by a write.
        list->setEnabled(!_loading && !_busy);
        connect(list, &QPushButton::clicked, this, [this] { launch(showVacations()); });
        flow->addWidget(list);
        column->addWidget(buttons);
    }

    // A refresh of a month already shown gets no bar, so the periodic reload doesn't push the
    // content down. The bar appears for writes and for loads until one has succeeded. The range 0
    // to 0 makes it a busy indicator without a percentage.
    if ((_loading && !_loaded) || _busy) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("work-calendar-progress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(3);
        column->addWidget(progress);
    }
    // Shown together with the data held from the last good load, which a failed request doesn't
    // clear.
    if (_error) {
        column->addWidget(label(UiStrings::serverError(*_error), 14, QFont::Normal, theme::kError,
                                QStringLiteral("work-calendar-error")));
    }
    // Pending requests stand above the month; buildDetail() puts all the others below the day's
    // trips, so none is drawn twice.
    for (const Json& request : _vacations) {
        if (text(request, "status") == QLatin1String("pending")) column->addWidget(requestCard(request));
    }

    auto* month = new QHBoxLayout;
    auto* previous = new QToolButton;
    previous->setObjectName(QStringLiteral("work-calendar-previous"));
    previous->setIcon(arrowIcon(false));
    previous->setAutoRaise(true);
    previous->setToolTip(korvelan::tr("Mes anterior"));
    previous->setAccessibleName(korvelan::tr("Mes anterior"));
    auto* next = new QToolButton;
    next->setObjectName(QStringLiteral("work-calendar-next"));
    next->setIcon(arrowIcon(true));
    next->setAutoRaise(true);
    next->setToolTip(korvelan::tr("Mes siguiente"));
    next->setAccessibleName(korvelan::tr("Mes siguiente"));
    connect(previous, &QToolButton::clicked, this, [this] { stepMonth(-1); });
    connect(next, &QToolButton::clicked, this, [this] { stepMonth(1); });
    markStepper(previous);
    markStepper(next);
    QLabel* monthName =
        label(UiStrings::monthYear(_selected), 17, QFont::Bold, theme::kInk, QStringLiteral("work-calendar-month"));
    monthName->setAlignment(Qt::AlignCenter);
    month->addWidget(previous);
    month->addWidget(monthName, 1);
    month->addWidget(next);
    column->addLayout(month);
    column->addWidget(buildGrid());

    QLabel* legend =
        label(_options.trafficMode
                  ? korvelan::tr("● Oscuro: jornada registrada · Azul: actividad en viajes")
                  : korvelan::tr("Amarillo: vacaciones pendientes · Verde: vacaciones aceptadas") + QLatin1Char('\n') +
                        korvelan::tr("● Oscuro: jornada registrada · Azul: actividad en viajes"),
              12, QFont::Normal, theme::kInkMuted, QStringLiteral("work-calendar-legend"));
    column->addWidget(legend);
    column->addWidget(
        label(UiStrings::fullDate(_selected, true), 16, QFont::Bold, theme::kInk, QStringLiteral("work-calendar-day")));
    // Until a load has succeeded, a running one or an error holds the detail back. Otherwise the
    // page would claim that no work was recorded on a day it knows nothing about.
    if (_loaded || (!_loading && !_error)) column->addWidget(buildDetail());
    column->addStretch(1);
    return content;
}

// Row 0 carries the weekday names and the days start in row 1. Every day of the month gets a cell,
// with or without a record in _days.
QWidget* WorkCalendarPage::buildGrid() {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("work-calendar-grid"));
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const QStringList names = UiStrings::weekdays();
    for (int i = 0; i < 7 && i < names.size(); ++i) {
        QLabel* name = label(names[i], 12, QFont::DemiBold, theme::kInkMuted);
        name->setAlignment(Qt::AlignCenter);
        grid->addWidget(name, 0, i);
        grid->setColumnStretch(i, 1);
    }
    const QDate first(_selected.year(), _selected.month(), 1);
    const int blanks = leadingBlanks(first);
    QColor chosenFill = theme::kCalendarChosen;
    chosenFill.setAlphaF(0.18F);
    for (int day = 1; day <= first.daysInMonth(); ++day) {
        const QDate date(first.year(), first.month(), day);
        const QString key = dayKey(date);
        const auto found = _days.find(key);
        // A day without a record becomes an empty object, so the reads below give their defaults
        // and need no case of their own.
        const Json record = found != _days.end() ? found->second : Json::object();
        const bool worked = records::isTrue(record, "worked");
        const Json& count = record.is_object() ? record.value("performed_trip_count", Json()) : Json();
        // In traffic mode listed trips count as activity even when the reply gives no count above
        // zero.
        const bool activity = (count.is_number() && count.get<double>() > 0) ||
                              (_options.trafficMode && !readList(record, "trips").empty());
        // Blank in traffic mode whatever the record says, which removes both the absence colours
        // and their spoken text.
        const QString absence = _options.trafficMode ? QString() : text(record, "vacation_status");
        const bool chosen = date == _selected;
        QColor fill(Qt::transparent);
        // An absence colour takes precedence over the chosen day's tint; that day is still
        // recognisable by the border DayCell draws.
        if (absence == QLatin1String("approved")) fill = theme::kCalendarApproved;
        else if (absence == QLatin1String("pending")) fill = theme::kCalendarPending;
        else if (chosen) fill = chosenFill;
        std::optional<QColor> dot;
        if (worked) dot = theme::kCalendarWorked;
        else if (activity) dot = theme::kCalendarChosen;
        auto* cell = new DayCell(day, fill, chosen, dot, _rowHeight);
        cell->setObjectName(QStringLiteral("work-calendar-cell-") + key);
        // The cell paints its state only as colours and a dot, so the accessible name puts work
        // and absences into words.
        QString spoken = key;
        if (worked) spoken += korvelan::tr(", día trabajado");
        if (absence == QLatin1String("approved")) spoken += korvelan::tr(", vacaciones aceptadas");
        else if (absence == QLatin1String("pending")) spoken += korvelan::tr(", vacaciones pendientes");
        cell->setAccessibleName(spoken);
        connect(cell, &QAbstractButton::clicked, this, [this, date] { selectDay(date); });
        // The position counts the empty places before the 1st. With 6 blanks, day 1 has index 6
        // and goes to row 1, column 6; day 2 has index 7 and goes to row 2, column 0; day 31 has
        // index 36 and goes to row 6, column 1.
        const int index = blanks + day - 1;
        grid->addWidget(cell, 1 + index / 7, index % 7);
    }
    return holder;
}

// Reads the chosen day from _days only, so it can be rebuilt at any time without a request. A day
// without a record still gets its headings, a zero trip count and the card saying there are no
// trips.
QWidget* WorkCalendarPage::buildDetail() {
    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("work-calendar-detail"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto found = _days.find(dayKey(_selected));
    const Json record = found != _days.end() ? found->second : Json::object();

    column->addWidget(
        label(records::isTrue(record, "worked")
                  ? korvelan::tr("Jornada registrada: {0}", {workDuration(record.value("work_minutes", Json()))})
                  : korvelan::tr("Sin jornada registrada"),
              15, QFont::DemiBold, theme::kInk, QStringLiteral("work-calendar-worked")));
    for (const Json* shift : records::readObjects(record, "shifts")) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(clockIcon(theme::kInkMuted).pixmap(18, 18));
        row->addWidget(icon, 0, Qt::AlignTop);
        // A shift still running has "Activa" in place of its end time, whatever finished_at holds.
        const QString span = timeText(shift->value("started_at", Json())) + QStringLiteral(" – ") +
                             (records::isTrue(*shift, "active") ? korvelan::tr("Activa")
                                                                : timeText(shift->value("finished_at", Json())));
        const QString below = text(*shift, "source") == QLatin1String("traffic")
                                  ? korvelan::tr("Jornada de tráfico")
                                  : korvelan::tr("Matrícula: {0}", {text(*shift, "plate")});
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(label(span, 14, QFont::DemiBold, theme::kInk, QStringLiteral("work-calendar-shift")));
        lines->addWidget(label(below, 12, QFont::Normal, theme::kInkMuted));
        row->addLayout(lines, 1);
        column->addLayout(row);
    }

    column->addWidget(label(korvelan::tr("Observaciones"), 15, QFont::Bold, theme::kInk));
    for (const Json* note : records::readObjects(record, "notes")) {
        column->addWidget(
            label(text(*note, "body"), 14, QFont::Normal, theme::kInk, QStringLiteral("work-calendar-note-body")));
        column->addWidget(
            label(text(*note, "author_name") + QStringLiteral(" · ") + timeText(note->value("created_at", Json())), 12,
                  QFont::Normal, theme::kInkMuted));
    }
    if (_canNotes) {
        auto* add = outlinedButton(QStringLiteral("work-calendar-add-note"), korvelan::tr("Añadir observación"));
        add->setEnabled(!_busy);
        connect(add, &QPushButton::clicked, this, [this] { launch(addNote()); });
        column->addWidget(add, 0, Qt::AlignLeft);
    }

    const Json& performed = record.value("performed_trip_count", Json());
    // This line is always present; a count that boundedWhole() can't give as a whole number within
    // the bound appears as 0.
    column->addWidget(
        label(korvelan::tr("Viajes con actividad: {0}",
                           {QString::number(boundedWhole(performed, -kCountBound, kCountBound).value_or(0))}),
              15, QFont::DemiBold, theme::kInk, QStringLiteral("work-calendar-trip-count")));
    // These pointers lead into `record`, a local copy that ends with this method. They serve only
    // while the cards are built and must not be captured by a click handler.
    const std::vector<const Json*> trips = records::readObjects(record, "trips");
    if (readList(record, "trips").empty()) {
        auto* none = label(korvelan::tr("No hay viajes para esta fecha."), 14, QFont::Normal, theme::kInkMuted,
                           QStringLiteral("work-calendar-no-trips"));
        column->addWidget(new SoftCard(none));
    }
    const Json& movements = record.value("trailer_movement_count", Json());
    // Unlike the trip count above, this line appears only when there is something to count.
    if (movements.is_number() && movements.get<double>() > 0) {
        column->addWidget(label(korvelan::tr("Traslados de remolque vacío: {0}",
                                             {QString::number(boundedWhole(movements, 0, kCountBound).value_or(0))}),
                                14, QFont::Normal, theme::kInk));
    }
    for (const Json* trip : trips) {
        auto* card = new QPushButton;
        card->setObjectName(QStringLiteral("work-calendar-trip-") + qText(readId(*trip, "id")));
        card->setProperty("outlined", true);
        card->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 10, 10);
        auto* lines = new QVBoxLayout;
        const bool empty = isEmptyTrailerMovement(*trip, readList(*trip, "stops"));
        QLabel* title = label(
            empty ? korvelan::tr("Traslado de remolque vacío") : korvelan::tr("Viaje {0}", {text(*trip, "reference")}),
            14, QFont::Bold, theme::kInk);
        QLabel* summary = label(tripSummary(*trip, _selected), 13, QFont::Normal, theme::kInkMuted);
        for (QLabel* part : {title, summary}) {
            // Presses reach the card. The label keeps its selectable document,
            // the one that wraps and cuts outside text: without it, every
            // measure shapes the whole reference or place name.
            if (auto* outside = dynamic_cast<WrapAnywhereLabel*>(part)) outside->passPresses();
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(part);
        }
        row->addLayout(lines, 1);
        auto* chevron = new QLabel;
        chevron->setPixmap(openChevronIcon().pixmap(18, 18));
        row->addWidget(chevron);
        // A QPushButton takes its size hint from its caption and icon, not from a layout placed on
        // it. Without this minimum the card would be as low as an empty button and cut off its two
        // lines.
        card->setMinimumHeight(row->sizeHint().height());
        // The handler outlives `record`, so it takes the trip by value.
        const Json copy = *trip;
        connect(card, &QPushButton::clicked, this, [this, copy] { launch(openTrip(copy)); });
        column->addWidget(card);
    }
    // These cards belong to the whole list of requests and not to the chosen day, so they stay the
    // same when another day is selected.
    for (const Json& request : _vacations) {
        if (text(request, "status") != QLatin1String("pending")) column->addWidget(requestCard(request));
    }
    return detail;
}

}  // namespace korvelan
