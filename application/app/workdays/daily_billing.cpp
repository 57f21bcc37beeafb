/*
 * Shows how far the trips of a day's drivers have come, as a board of three stages with the idle
 * drivers below it. The functions of `daily_board` turn a reply into name-sorted rows and one flat
 * list of tagged trips, then derive stage, order and wording from them. `reload` fetches the
 * chosen day, `showReply` stores the digest in `_drivers` and `_trips`, and `render` gives the
 * scroll area a newly built content made from those members. Construction, the reload button, F5,
 * a return to the foreground, the timer and a newly picked day all lead to `reload`, where
 * `_inFlight` admits one read at a time. The day may change while a read is suspended, so its
 * result is used only if its day is still the selected one.
 */
#include "application/app/workdays/daily_billing.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "application/api/korvelan_api.h"
#include "application/app/components/action_icons.h"
#include "application/app/components/line_icons.h"
#include "application/app/components/page_controls.h"
#include "application/app/components/shown_text.h"
#include "application/app/components/ui_theme.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/workdays/assigned_trips.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace daily_board {

namespace {

QString text(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// Kept in `_error` in this wording; `buildContent` passes it through `UiStrings::serverError` at
// the moment the label is made.
const char* const kFailure = "No se pudo actualizar. Conservamos la última información disponible.";

// The literal holds accented letters as UTF-8, and reading it as Latin-1 would turn each of them
// into two wrong characters.
QString failureText() { return QString::fromUtf8(kFailure); }

}  // namespace

// Reads a counter leniently, so that one odd field cannot spoil a row: a missing member or a value
// that is not a number counts as 0.
qint64 count(const Json& driver, std::string_view key) {
    const Json* value = jsonMember(driver, key);
    if (!value || !value->is_number()) return 0;
    if (value->is_number_integer()) return value->get<qint64>();
    const double real = value->get<double>();
    // Converting a double beyond the range of qint64 is undefined, hence the clamp before the
    // cast; NaN and infinities give 0. The cast cuts the fraction, so 2.9 becomes 2.
    return std::isfinite(real) ? static_cast<qint64>(std::clamp(real, -1e12, 1e12)) : 0;
}

// Tells three replies apart. A missing or null "drivers" is a day without rows and gives an empty
// digest; "drivers" of another type gives nullopt, which `showReply` treats as a failure and so
// keeps the old rows; an array is digested row by row.
std::optional<Digest> digest(const Json& reply) {
    Digest result;
    const Json* drivers = jsonMember(reply, "drivers");
    if (!drivers || drivers->is_null()) return result;
    if (!drivers->is_array()) return std::nullopt;
    // Each row is copied once: its trips go to the trips list, tagged, and
    // not a second time inside the row.
    std::vector<const Json*> kept;
    // Entries that are not objects and people of other roles drop out here, and their trips with
    // them, since trips are later collected from the kept rows alone.
    for (const Json& row : *drivers) {
        if (!row.is_object()) continue;
        const std::string role = readText(row, "role");
        if (role == "driver" || role == "contractor") kept.push_back(&row);
    }
    // The names are read once into sort keys instead of at every comparison. The pointers refer
    // into `reply`, which the caller keeps alive for the whole call.
    std::vector<std::pair<QString, const Json*>> keys;
    keys.reserve(kept.size());
    for (const Json* row : kept) keys.emplace_back(text(*row, "full_name"), row);
    // QString's `<` compares code units, not by the rules of a language. The stable sort leaves
    // drivers of the same name in the order of the reply, so they don't swap places between two
    // reads of the same data.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.drivers.reserve(keys.size());
    for (const auto& entry : keys) {
        const Json& row = *entry.second;
        Json copy = Json::object();
        for (auto item = row.begin(); item != row.end(); ++item) {
            if (item.key() != "trips") copy[item.key()] = item.value();
        }
        const Json* trips = jsonMember(row, "trips");
        if (trips && trips->is_array()) {
            // Taken as raw JSON, so a numeric id stays a number and a text id stays a text; a row
            // without one tags its trips with null.
            const Json id = row.value("id", Json());
            for (const Json& trip : *trips) {
                if (!trip.is_object()) continue;
                Json tagged = trip;
                // Once the trips lie in one flat list, this tag is what `journeys` uses to find
                // the driver of a trip.
                tagged["assigned_member_id"] = id;
                result.trips.push_back(std::move(tagged));
            }
        }
        result.drivers.push_back(std::move(copy));
    }
    return result;
}

// Sorts a driver into a column of the board: 3 or more completed give 2, 1 or 2 give 1. With none
// completed, a trip pending or in progress or an active shift gives 0. What remains has no stage
// and is listed by `notStarted`; a driver whose trips are all paused and whose shift is not active
// ends up there.
std::optional<int> stageFor(const Json& driver) {
    const qint64 completed = count(driver, "completed");
    // The higher threshold is tested first, because a driver with 4 completed trips would also
    // pass the test for 1.
    if (completed >= 3) return 2;
    if (completed >= 1) return 1;
    if (count(driver, "in_progress") > 0 || count(driver, "pending") > 0) return 0;
    // A driver on shift belongs on the board even before any trip has been assigned.
    if (readText(driver, "shift_state") == "active") return 0;
    return std::nullopt;
}

// Returns pointers into `drivers`, valid until that vector is changed or destroyed; callers use
// them within one build of the content.
std::vector<const Json*> inStage(const std::vector<Json>& drivers, int stage) {
    std::vector<const Json*> rows;
    for (const Json& driver : drivers) {
        // An empty optional never equals a number, so drivers without a stage match none of the
        // three.
        if (stageFor(driver) == stage) rows.push_back(&driver);
    }
    // Those with the fewest completed trips come first: in stage 1, a driver with one trip
    // precedes one with two. Equal counts keep the name order from `digest`, which is why the sort
    // has to be stable.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json* a, const Json* b) { return count(*a, "completed") < count(*b, "completed"); });
    return rows;
}

// Collects the trips of one driver that count as journeys, in the order of the reply. It walks the
// whole trip list on each call, and the result points into `trips`.
std::vector<const Json*> journeys(const Json& driver, const std::vector<Json>& trips) {
    std::vector<const Json*> result;
    const std::string id = readId(driver, "id");
    for (const Json& trip : trips) {
        // Both sides go through `readId`, so the tag and the driver's id are compared in the same
        // text form.
        if (readId(trip, "assigned_member_id") != id) continue;
        const std::string status = readText(trip, "status");
        // Trips in these states, and movements of an empty trailer below, are left out of the
        // progress line, the route and the deposit mark. `countsLine` works from the row's own
        // counters and still includes the paused ones.
        if (status == "paused" || status == "cancelled" || status == "transferred") continue;
        if (isEmptyTrailerMovement(trip)) continue;
        result.push_back(&trip);
    }
    return result;
}

// Takes the first character of the first two words: "Ana María López" gives "AM", and a single
// word gives one letter. Repeated spaces make no empty pieces.
QString initials(const QString& name) {
    QString result;
    int taken = 0;
    for (const QString& piece : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (taken == 2) break;
        result += piece.left(1);
        ++taken;
    }
    result = result.toUpper();
    // One letter is enough to keep the result, so "4 Ana" gives "4A", while "12 34" has none and
    // gives an empty text instead of "13".
    for (const QChar c : result) {
        if (c.isLetter()) return result;
    }
    return {};
}

// A missing or unknown shift state reads the same as no recorded shift.
QString shiftLine(const Json& driver) {
    const std::string state = readText(driver, "shift_state");
    if (state == "active") return tr("En jornada");
    if (state == "finished") return tr("Jornada finalizada");
    return tr("Sin jornada registrada");
}

// Words the driver's next step from two sources: the journeys say whether a trip is running, the
// row's counters say whether work is left.
QString progressLine(const Json& driver, const std::vector<const Json*>& journeys) {
    const bool running = std::any_of(journeys.begin(), journeys.end(),
                                     [](const Json* trip) { return readText(*trip, "status") == "in_progress"; });
    // The running trip is the one after those completed: with 2 completed the line speaks of trip
    // 3.
    if (running) return tr("Viaje {0} en curso", {QString::number(count(driver, "completed") + 1)});
    // Reached only with no journey running. A counter may still report a trip in progress, for
    // instance an empty movement that `journeys` leaves out, and the line below then applies.
    if (count(driver, "pending") == 0 && count(driver, "in_progress") == 0) return tr("Viajes del día completados");
    return tr("Pendiente de iniciar el siguiente");
}

// The assigned total is the sum of four counters: 2 completed, 1 pending, 1 in progress and 1
// paused read "Completados: 2 · Asignados: 5".
QString countsLine(const Json& driver) {
    const qint64 completed = count(driver, "completed");
    const qint64 assigned =
        completed + count(driver, "pending") + count(driver, "in_progress") + count(driver, "paused");
    return tr("Completados: {0} · Asignados: {1}", {QString::number(completed), QString::number(assigned)});
}

// Stage 2 falls under the default, here and in the other per-stage choices, so a new stage needs a
// case of its own in every one of them.
QString stageLabel(int stage) {
    switch (stage) {
    case 0:
        return tr("En marcha");
    case 1:
        return tr("Para planificar");
    default:
        return tr("3+ completados");
    }
}

QString stageDescription(int stage) {
    switch (stage) {
    case 0:
        return tr("Sin viajes completados");
    case 1:
        return tr("Uno o dos viajes completados");
    default:
        return tr("Tres o más viajes completados");
    }
}

// Only exactly 1 takes the singular; 0 reads "Conductores".
QString driversWord(qsizetype number) { return number == 1 ? tr("Conductor") : tr("Conductores"); }

}  // namespace daily_board

namespace {

using namespace daily_board;

// Returns a reference to a theme constant rather than to a local, so `driverCard` may hold on to
// it while it builds.
const QColor& accentOf(int stage) {
    switch (stage) {
    case 0:
        return theme::kBoardRunningAccent;
    case 1:
        return theme::kBoardPlanAccent;
    default:
        return theme::kBoardDoneAccent;
    }
}

QString textOf(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// The counterpart of `accentOf`: a lane or an avatar takes its background here and its text colour
// there, so the stages of both have to agree.
const QColor& fillOf(int stage) {
    switch (stage) {
    case 0:
        return theme::kBoardRunningFill;
    case 1:
        return theme::kBoardPlanFill;
    default:
        return theme::kBoardDoneFill;
    }
}

// Creates a label without a parent; the layout it is added to gives it one. The transparent
// background lets the fill of the lane or card show through.
QLabel* label(const QString& value, qreal size, QFont::Weight weight, const QColor& colour, bool wrap = true) {
    auto* shown = new QLabel(value);
    shown->setFont(theme::font(size, weight));
    shown->setWordWrap(wrap);
    shown->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return shown;
}

// The labels inside a clickable card leave the clicks to it.
void passClicks(QWidget* card) {
    // Finds just the descendants that exist at this moment, so callers run it after the last label
    // has been added.
    for (QWidget* child : card->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Draws two small circles, lower left and upper right, joined by a line that steps up between
// them. The line starts at x 8 and ends at x 16, near the edges of the circles rather than at
// their centres.
QIcon routeIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(6, 18), 2.5, 2.5);
            p.drawEllipse(QPointF(18, 6), 2.5, 2.5);
            p.drawPolyline(QPolygonF({QPointF(8, 18), QPointF(14, 18), QPointF(14, 6), QPointF(16, 6)}));
        },
        colour);
}

}  // namespace

// A null lifecycle, timer source or clock in `environment` falls back to the shared one. Members
// are initialised in the order of their declaration, whatever this list says, so those read from
// `environment` belong before `_environment`, which moves from it.
DailyBillingPage::DailyBillingPage(KorvelanApi& api, MemberCallback openDriverProfile, Navigator* navigator,
                                   DailyBillingEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _openDriverProfile(std::move(openDriverProfile)),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()),
      _timers(environment.timers ? *environment.timers : systemTimers()),
      _clock(environment.clock ? *environment.clock : systemClock()),
      _environment(std::move(environment)) {
    theme::setUpPage(this, QStringLiteral("daily-billing-page"));
    // Has to be set before the first `render` and `reload`, which both read it. Afterwards it
    // changes only in `showDay`, so a page left open past midnight goes on polling the day it
    // shows.
    _selectedDay = localNow(_clock).date();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageTitleBar bar = pageTitleBar(this, _navigator, QStringLiteral("daily-billing"));
    _title = bar.title;
    _refresh = pageReloadButton(QStringLiteral("daily-billing-reload"), [this] { launch(reload()); });
    bar.row->addWidget(_refresh);
    outer->addWidget(bar.bar);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("daily-billing-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);
    // A first guess from the width at construction; `resizeEvent` corrects it once the page is
    // laid out.
    _wide = width() >= kWideWidth;

    // Registered after `_title`, `_refresh` and `_scroll` exist, because the callback uses them.
    // The labels hold translated text, so the content is rebuilt as a whole rather than
    // relabelled.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Facturación"));
        render();
    });
    // A return to the foreground reads at once instead of waiting for the next tick. Any state
    // other than Resumed makes the timer below skip its reads.
    _observerId = _lifecycle.addObserver([this](LifecycleState state) {
        _foreground = state == LifecycleState::Resumed;
        if (_foreground) launch(reload());
    });
    launch(reload());
    // The tick passes without a read while the app is in the background or another page covers
    // this one.
    _refreshTimer = _timers.periodic(kRefreshPeriod, [this] {
        if (_foreground && onTop()) launch(reload());
    });
}

DailyBillingPage::~DailyBillingPage() {
    // The timer and the observer both hold callbacks that capture `this`, so they are ended before
    // the members go. An id of 0 stands for no registration.
    _refreshTimer.reset();
    if (_observerId != 0) _lifecycle.removeObserver(_observerId);
}

QString DailyBillingPage::dayPath(QDate day) {
    return QStringLiteral("/fleet/daily-activity?day=") + work_calendar::dayKey(day);
}

// Without a navigator nothing can cover the page, so it counts as being on top.
bool DailyBillingPage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

void DailyBillingPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = width() >= kWideWidth;
    // Rebuilds only when the width crosses `kWideWidth`; dragging the window edge otherwise leaves
    // the widgets as they are.
    if (wide != _wide) {
        _wide = wide;
        render();
    }
}

void DailyBillingPage::keyPressEvent(QKeyEvent* event) {
    // Only plain F5 reloads; with a modifier held the key goes on to the base class.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        launch(reload());
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> DailyBillingPage::reload() {
    // A call during a running read is dropped, not queued. No day is lost by it: if `showDay`
    // changed the day meanwhile, the running read notices at its end and starts the next.
    if (_inFlight) co_return;
    _inFlight = true;
    // Remembered before the first suspension, because `_selectedDay` can change while the reply is
    // awaited.
    const QString asked = work_calendar::dayKey(_selectedDay);
    // Drawn with `_inFlight` set, which greys out the reload button for the length of the read.
    render();
    try {
        QCoro::Task<Json> reading = _scope(_api.get(dayPath(_selectedDay)));
        const Json reply = co_await std::move(reading);
        if (work_calendar::dayKey(_selectedDay) == asked) {
            // Cleared before `showReply`, whose `render` sets the reload button from it; the other
            // way round the button would stay disabled after the read.
            _inFlight = false;
            showReply(reply);
            co_return;
        }
    } catch (const std::exception&) {
        // Adds the message and leaves `_drivers` and `_trips` alone, so the last rows stay
        // readable below it. A failure for a day no longer shown leaves no message.
        if (work_calendar::dayKey(_selectedDay) == asked) _error = failureText();
    }
    // Reached after a failure and after a reply for another day. If the user moves from 7 to 8
    // March during a read, the reply for the 7th is dropped here and a read for the 8th begins.
    _inFlight = false;
    if (work_calendar::dayKey(_selectedDay) == asked) {
        _loading = false;
        render();
    } else {
        // The day changed meanwhile: its own load follows at once.
        launch(reload());
    }
}

// Takes over a digest that succeeded, or reports one that did not; either way the loading state
// ends and the page is drawn again.
void DailyBillingPage::showReply(const Json& reply) {
    std::optional<Digest> rows = digest(reply);
    if (rows) {
        _drivers = std::move(rows->drivers);
        _trips = std::move(rows->trips);
        _error.reset();
    } else {
        _error = failureText();
    }
    _loading = false;
    render();
}

QCoro::Task<> DailyBillingPage::pickDay() {
    std::optional<QDate> chosen;
    // A picker from the environment replaces the built-in one, and it alone then decides which
    // days can be chosen.
    if (_environment.pickDay) {
        QCoro::Task<std::optional<QDate>> picking = _scope(_environment.pickDay(this, _selectedDay));
        chosen = co_await std::move(picking);
    } else {
        PickerTexts texts;
        texts.title = korvelan::tr("Elegir fecha");
        QCoro::Task<std::optional<QDate>> picking =
            _scope(pickBoundedDate(this, _selectedDay, QDate(2024, 1, 1), QDate(2036, 1, 1), texts, _navigator));
        chosen = co_await std::move(picking);
    }
    // No date means that the picker was cancelled; the page stays on its day without a new read.
    if (!chosen) co_return;
    QCoro::Task<> showing = showDay(*chosen);
    co_await std::move(showing);
}

// Switches to another day, and ignores an invalid date before anything is touched.
QCoro::Task<> DailyBillingPage::showDay(QDate day) {
    if (!day.isValid()) co_return;
    _selectedDay = day;
    // Set here and not by a poll, so the progress bar appears for a change of day but not for each
    // periodic read.
    _loading = true;
    // Nothing of the other day stays under the new date, not even on a failure.
    _drivers.clear();
    _trips.clear();
    _error.reset();
    // Needed besides the one in `reload`, which returns before drawing if an older read is still
    // running; the new date would otherwise appear only after that read.
    render();
    QCoro::Task<> loading = reload();
    co_await std::move(loading);
}

void DailyBillingPage::selectStage(int stage) {
    // Bounds the value to the three stages: 5 becomes 2 and -1 becomes 0. The rows are already
    // here, so a redraw is enough.
    _selectedStage = std::clamp(stage, 0, 2);
    render();
}

void DailyBillingPage::openProfile(const Json& driver) {
    // Without a callback a click on a card does nothing.
    if (_openDriverProfile) launch(_scope(_openDriverProfile(driver)));
}

void DailyBillingPage::render() {
    // Does nothing as long as there is no scroll area to fill.
    if (!_scroll) return;
    _refresh->setEnabled(!_inFlight);
    replaceScrollContent(_scroll, buildContent());
}

// Builds the page from top to bottom out of the members alone, without reading or changing the
// data, so it can be repeated at any time.
QWidget* DailyBillingPage::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("daily-billing-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 20);
    column->setSpacing(8);
    QLabel* day = label(UiStrings::fullDate(_selectedDay, true), 18, QFont::Bold, theme::kInk);
    day->setObjectName(QStringLiteral("daily-billing-day"));
    column->addWidget(day);
    auto* pickRow = new QHBoxLayout;
    pickRow->addWidget(label(korvelan::tr("Seguimiento de viajes por conductor"), 14, QFont::DemiBold, theme::kInk), 1);
    auto* pick = new QPushButton;
    pick->setObjectName(QStringLiteral("daily-billing-pick"));
    pick->setProperty("outlined", true);
    pick->setIcon(planner::calendarIcon());
    pick->setCursor(Qt::PointingHandCursor);
    setShownText(pick, korvelan::tr("Elegir fecha"));
    connect(pick, &QPushButton::clicked, this, [this] { launch(pickDay()); });
    pickRow->addWidget(pick);
    column->addLayout(pickRow);
    column->addWidget(label(korvelan::tr("Revisa la duración y los pendientes antes de asignar más trabajo."), 13,
                            QFont::Normal, theme::kInkMuted));
    if (_loading) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("daily-billing-progress"));
        // A range from 0 to 0 makes Qt show a busy indicator instead of a percentage, as the
        // length of a read is unknown.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(3);
        column->addWidget(progress);
    }
    if (_error) {
        QLabel* error = label(UiStrings::serverError(*_error), 14, QFont::Normal, theme::kError);
        error->setObjectName(QStringLiteral("daily-billing-error"));
        column->addWidget(error);
    }
    // The wide page shows the three stages side by side; the narrow one offers a button for each
    // and lists the drivers of the chosen stage.
    if (_wide) {
        auto* lanes = new QHBoxLayout;
        lanes->setSpacing(12);
        // Aligned to the top, so a lane with one card keeps its own height beside a lane with ten.
        for (int stage = 0; stage < 3; ++stage) lanes->addWidget(lane(stage), 1, Qt::AlignTop);
        column->addLayout(lanes);
    } else {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        for (int stage = 0; stage < 3; ++stage) buttons->addWidget(stageButton(stage), 1);
        column->addLayout(buttons);
        auto* header = new QHBoxLayout;
        auto* bar = new QFrame;
        bar->setFixedSize(4, 20);
        bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(accentOf(_selectedStage).name()));
        header->addWidget(bar);
        header->addWidget(label(stageDescription(_selectedStage), 14, QFont::DemiBold, theme::kInk), 1);
        column->addLayout(header);
        const std::vector<const Json*> rows = inStage(_drivers, _selectedStage);
        // During a load the rows have been cleared, so an empty list does not yet mean that nobody
        // is in this stage.
        if (rows.empty() && !_loading) {
            QLabel* none = label(korvelan::tr("Sin conductores en esta etapa"), 13, QFont::Normal, theme::kInkMuted);
            none->setObjectName(QStringLiteral("daily-billing-empty"));
            column->addWidget(none);
        }
        for (const Json* driver : rows) column->addWidget(driverCard(*driver, _selectedStage));
    }
    // Withheld for the same reason, and skipped when `notStarted` finds nobody and returns null.
    if (!_loading) {
        if (QWidget* rest = notStarted()) column->addWidget(rest);
    }
    column->addStretch(1);
    return content;
}

QWidget* DailyBillingPage::lane(int stage) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("daily-billing-lane-%1").arg(stage));
    // The selector names this one frame, so the fill and the rounded corners are not inherited by
    // the frames of the cards inside it.
    box->setStyleSheet(QStringLiteral("QFrame#daily-billing-lane-%1 { background: %2; border-radius: 14px; }")
                           .arg(stage)
                           .arg(fillOf(stage).name()));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    const std::vector<const Json*> rows = inStage(_drivers, stage);
    QLabel* header = label(stageLabel(stage) + QStringLiteral(" · ") + QString::number(rows.size()), 15, QFont::Bold,
                           accentOf(stage));
    header->setObjectName(QStringLiteral("daily-billing-lane-header"));
    column->addWidget(header);
    column->addWidget(label(stageDescription(stage), 12, QFont::Normal, theme::kInkMuted));
    if (rows.empty()) {
        QLabel* none = label(korvelan::tr("Sin conductores en esta etapa"), 13, QFont::Normal, theme::kInkMuted);
        none->setObjectName(QStringLiteral("daily-billing-empty"));
        column->addWidget(none);
    }
    for (const Json* driver : rows) column->addWidget(driverCard(*driver, stage));
    return box;
}

QWidget* DailyBillingPage::stageButton(int stage) {
    const qsizetype number = static_cast<qsizetype>(inStage(_drivers, stage).size());
    const bool chosen = stage == _selectedStage;
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("daily-billing-stage-%1").arg(stage));
    button->setCheckable(true);
    button->setChecked(chosen);
    button->setCursor(Qt::PointingHandCursor);
    // The visible texts are child labels and the button itself has none, so a screen reader needs
    // this name, for example "En marcha, 4 Conductores".
    button->setAccessibleName(stageLabel(stage) + QStringLiteral(", ") + QString::number(number) + QLatin1Char(' ') +
                              driversWord(number));
    QColor border = accentOf(stage);
    // The alpha survives only in the HexArgb form of the name used below; the plain `name()` would
    // drop it.
    border.setAlphaF(0.65F);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: %2px solid %3; border-radius: 12px; }"
                                         "QPushButton:focus { border-width: 2px; }")
                              .arg(chosen ? fillOf(stage).name() : theme::kSurface.name())
                              .arg(chosen ? 2 : 1)
                              .arg(chosen ? border.name(QColor::HexArgb) : theme::kCardBorder.name()));
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(2);
    column->addWidget(label(stageLabel(stage), 13, QFont::DemiBold, theme::kInk, false));
    column->addWidget(label(QString::number(number) + QLatin1Char(' ') + driversWord(number), 14, QFont::Bold,
                            accentOf(stage), false));
    auto* bar = new QFrame;
    bar->setFixedHeight(3);
    // The bar is there on every button and merely transparent on those not chosen, so choosing a
    // stage leaves the row's height alone.
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;")
                           .arg(chosen ? accentOf(stage).name() : QStringLiteral("transparent")));
    column->addWidget(bar);
    // A QPushButton computes its size hint from its own text and icon, not from a layout placed on
    // it, so without this the labels would be squeezed.
    button->setMinimumHeight(column->sizeHint().height());
    passClicks(button);
    connect(button, &QPushButton::clicked, this, [this, stage] { selectStage(stage); });
    return button;
}

QWidget* DailyBillingPage::driverCard(const Json& driver, int stage) {
    const QColor& accent = accentOf(stage);
    const QColor& fill = fillOf(stage);
    // These point into `_trips` and serve only while the card is being built; the click handler
    // keeps nothing of them.
    const std::vector<const Json*> own = journeys(driver, _trips);
    auto* card = new QPushButton;
    card->setObjectName(QStringLiteral("daily-billing-card-") + qText(readId(driver, "id")));
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; "
                                       "text-align: left; } QPushButton:focus { border: 2px solid %3; }")
                            .arg(theme::kSurface.name(), theme::kCardBorder.name(), theme::kPrimary.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(5);

    auto* top = new QHBoxLayout;
    const QString name = textOf(driver, "full_name");
    QLabel* avatar = label(initials(name), 14, QFont::Bold, accent, false);
    // A square of 38 with a corner radius of 19 makes a circle.
    avatar->setFixedSize(38, 38);
    avatar->setAlignment(Qt::AlignCenter);
    // Replaces the style sheet that `label` set, so the text colour has to be given again along
    // with the fill.
    avatar->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 19px;").arg(accent.name(), fill.name()));
    top->addWidget(avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    QLabel* nameLabel = label(name.isEmpty() ? korvelan::tr("Conductor") : name, 14, QFont::Bold, theme::kInk);
    nameLabel->setObjectName(QStringLiteral("daily-billing-name"));
    who->addWidget(nameLabel);
    const QString plate = textOf(driver, "plate");
    who->addWidget(label(plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate, 12, QFont::Normal, theme::kInkMuted));
    top->addLayout(who, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(openChevronIcon().pixmap(18, 18));
    top->addWidget(chevron);
    column->addLayout(top);

    column->addWidget(label(shiftLine(driver), 12, QFont::Normal, theme::kInkMuted));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(4);
    const qint64 completed = count(driver, "completed");
    // Three segments, filled from the left: 2 completed fill two, and 5 fill three, as there is no
    // more room.
    for (int i = 0; i < 3; ++i) {
        auto* segment = new QFrame;
        segment->setObjectName(i < completed ? QStringLiteral("daily-billing-segment-filled")
                                             : QStringLiteral("daily-billing-segment"));
        segment->setFixedHeight(6);
        segment->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 3px;").arg((i < completed ? accent : fill).name()));
        segments->addWidget(segment, 1);
    }
    column->addLayout(segments);
    QLabel* progress = label(progressLine(driver, own), 13, QFont::DemiBold, accent);
    progress->setObjectName(QStringLiteral("daily-billing-progress-line"));
    column->addWidget(progress);
    column->addWidget(label(countsLine(driver), 12, QFont::Normal, theme::kInk));
    // The first journey in progress supplies the route; a driver without one gets no route row.
    const auto running = std::find_if(own.begin(), own.end(),
                                      [](const Json* trip) { return readText(*trip, "status") == "in_progress"; });
    if (running != own.end()) {
        auto* route = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(routeIcon(accent).pixmap(16, 16));
        route->addWidget(icon, 0, Qt::AlignTop);
        const QString line = textOf(**running, "origin") + QStringLiteral(" → ") + textOf(**running, "destination");
        QLabel* routeLabel = label(line, 12, QFont::Normal, theme::kInk);
        routeLabel->setObjectName(QStringLiteral("daily-billing-route"));
        // At most two lines, cut with an ellipsis.
        const QFontMetrics metrics(routeLabel->font());
        // `elidedText` measures a single line, so the room for two lines is given as one width:
        // twice 260, or 520 pixels.
        routeLabel->setText(metrics.elidedText(line, Qt::ElideRight, 2 * 260));
        routeLabel->setMaximumHeight(2 * metrics.lineSpacing() + 2);
        route->addWidget(routeLabel, 1);
        column->addLayout(route);
    }
    // Any of the driver's journeys counts here, not just the one in progress.
    if (std::any_of(own.begin(), own.end(), [](const Json* trip) { return tripInDeposit(trip); })) {
        auto* deposit = new QHBoxLayout;
        deposit->addWidget(new ParkingIcon(18));
        QLabel* depositLabel =
            label(korvelan::tr("Remolque en depósito / traslado"), 12, QFont::DemiBold, theme::kPrimary);
        depositLabel->setObjectName(QStringLiteral("daily-billing-deposit"));
        deposit->addWidget(depositLabel, 1);
        column->addLayout(deposit);
    }
    // Measured last, as the route and deposit rows are optional and change the height.
    card->setMinimumHeight(column->sizeHint().height());
    passClicks(card);
    // The handler keeps its own copy of the row, because `driver` refers into `_drivers`, which
    // the next reply replaces.
    connect(card, &QPushButton::clicked, this, [this, copy = driver] { openProfile(copy); });
    return card;
}

// Lists the drivers without a stage under a header that folds, and returns null if there are none,
// so no empty section appears.
QWidget* DailyBillingPage::notStarted() {
    std::vector<const Json*> rows;
    for (const Json& driver : _drivers) {
        if (!stageFor(driver)) rows.push_back(&driver);
    }
    if (rows.empty()) return nullptr;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("daily-billing-not-started"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto* header = new QPushButton;
    header->setObjectName(QStringLiteral("daily-billing-not-started-toggle"));
    header->setProperty("outlined", true);
    header->setCursor(Qt::PointingHandCursor);
    header->setCheckable(true);
    // The button is new on each build; its state comes from `_notStartedOpen`, the member that
    // survives the rebuild.
    header->setChecked(_notStartedOpen);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(0);
    lines->addWidget(
        label(korvelan::tr("Sin iniciar · {0}", {QString::number(rows.size())}), 14, QFont::Bold, theme::kInk, false));
    lines->addWidget(label(korvelan::tr("Sin viajes en curso"), 12, QFont::Normal, theme::kInkMuted, false));
    header->setMinimumHeight(lines->sizeHint().height());
    passClicks(header);
    connect(header, &QPushButton::clicked, this, [this] {
        _notStartedOpen = !_notStartedOpen;
        render();
    });
    column->addWidget(header);
    // Folded, the section is just its header with the number of drivers.
    if (!_notStartedOpen) return box;
    for (const Json* driver : rows) {
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("daily-billing-idle-") + qText(readId(*driver, "id")));
        row->setProperty("outlined", true);
        row->setCursor(Qt::PointingHandCursor);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 8, 10, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(label(textOf(*driver, "full_name"), 14, QFont::DemiBold, theme::kInk));
        const QString plate = textOf(*driver, "plate");
        // The stage came from the row's counters, while this asks the trip list, so a driver
        // listed here can still have a trip waiting to start.
        QLabel* detail = label((plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate) + QStringLiteral(" · ") +
                                   (journeys(*driver, _trips).empty() ? korvelan::tr("Sin viajes asignados")
                                                                      : korvelan::tr("Pendiente de iniciar")),
                               12, QFont::Normal, theme::kInkMuted);
        detail->setObjectName(QStringLiteral("daily-billing-idle-line"));
        texts->addWidget(detail);
        rowLayout->addLayout(texts, 1);
        auto* chevron = new QLabel;
        chevron->setPixmap(openChevronIcon().pixmap(18, 18));
        rowLayout->addWidget(chevron);
        row->setMinimumHeight(rowLayout->sizeHint().height());
        passClicks(row);
        // Copied for the same reason as on the cards: `rows` ends with this call, and `_drivers`
        // with the next reply.
        const Json copy = *driver;
        connect(row, &QPushButton::clicked, this, [this, copy] { openProfile(copy); });
        column->addWidget(row);
    }
    return box;
}

}  // namespace korvelan
