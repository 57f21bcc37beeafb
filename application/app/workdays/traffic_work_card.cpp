/*
 * Shows a shift and its running length, and on the signed-in member's card lets them start or
 * finish it. load() reads the current shift into _shift, act() posts a start or a finish and takes
 * the reply as the new _shift, and both end in render(), which derives the view from the fields.
 * The two may overlap, so act() raises _generation to make a read already under way discard its
 * result, and _busy keeps new reads from starting during a write. An error from either blocks the
 * action until a later load() succeeds.
 */
#include "application/app/workdays/traffic_work_card.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/components/api_error_text.h"
#include "application/components/line_icons.h"
#include "application/components/page_waits.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace {

// Upper bound for a shown length: 1,000,000 minutes print as 16666 h 40 min.
constexpr qint64 kMaxShiftMinutes = 1'000'000;

QIcon shiftPlayIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
        },
        theme::kOnAccent);
}

QIcon shiftStopIcon() {
    return lineIcon([](QPainter& p) { p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2); }, theme::kOnAccent);
}

}  // namespace

// A lifecycle, timer source or clock passed in is held by reference and must outlive the card. The
// first load is launched here, without waiting for the first tick.
TrafficWorkCard::TrafficWorkCard(KorvelanApi& api, std::optional<QString> memberId, Navigator* navigator,
                                 TrafficWorkCardEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _memberId(std::move(memberId)),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()),
      _timers(environment.timers ? *environment.timers : systemTimers()),
      _clock(environment.clock ? *environment.clock : systemClock()) {
    setObjectName(QStringLiteral("traffic-work-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("traffic-work-progress"));
    // An empty range makes Qt draw a moving busy bar instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("traffic-work-status"));
    _status->setAlignment(Qt::AlignCenter);
    _status->setFont(theme::font(13, QFont::DemiBold));
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
    _status->setContentsMargins(0, 6, 0, 6);
    column->addWidget(_status);
    auto* errorRow = new QHBoxLayout;
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("traffic-work-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    _retry = new QPushButton;
    _retry->setObjectName(QStringLiteral("traffic-work-retry"));
    _retry->setProperty("outlined", true);
    // Retrying reads the shift again, even when the error came from a start or a finish; the write
    // itself is repeated only by pressing the action button.
    connect(_retry, &QPushButton::clicked, this, [this] { launch(load()); });
    errorRow->addWidget(_errorLabel, 1);
    errorRow->addWidget(_retry);
    column->addLayout(errorRow);
    // On another member's card _action stays null, which render() checks before touching it.
    if (!_memberId) {
        _action = new QPushButton;
        _action->setObjectName(QStringLiteral("traffic-work-action"));
        _action->setFixedHeight(52);
        _action->setFont(theme::font(16, QFont::Bold));
        _action->setIconSize(QSize(22, 22));
        _action->setCursor(Qt::PointingHandCursor);
        connect(_action, &QPushButton::clicked, this, [this] { launch(act()); });
        column->addSpacing(6);
        column->addWidget(_action);
    }
    UiStrings::localized(this, [this] { render(); });

    // Coming back to the foreground loads at once, so a length that stood still meanwhile does not
    // wait for the next tick.
    _observerId = _lifecycle.addObserver([this](LifecycleState state) {
        _foreground = state == LifecycleState::Resumed;
        if (_foreground) launch(load());
    });
    launch(load());
    // The tick does nothing in the background or under another page. Otherwise load() ends in
    // render(), which measures against the clock again, so the length moves on even if the read
    // fails.
    _refreshTimer = _timers.periodic(kRefreshPeriod, [this] {
        if (_foreground && onTop()) launch(load());
    });
}

// The timer and the observer both call back into this card, so they are released before its
// members go.
TrafficWorkCard::~TrafficWorkCard() {
    _refreshTimer.reset();
    if (_observerId != 0) _lifecycle.removeObserver(_observerId);
}

// A running shift is measured to `now` and its finished_at is not looked at. Seconds are cut off:
// 08:00:00 to 08:45:50 gives 45. A start ahead of the local clock, such as 08:00 seen at 07:58,
// would give -2 and is clamped to 0.
qint64 TrafficWorkCard::shiftMinutes(const Json& shift, WallTime now) {
    const std::optional<ServiceTime> start = records::readTime(shift, "started_at");
    std::optional<ServiceTime> end;
    if (records::isTrue(shift, "active")) end = std::chrono::time_point_cast<std::chrono::microseconds>(now);
    else end = records::readTime(shift, "finished_at");
    if (!start || !end) return 0;
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(*end - *start).count();
    return std::clamp<qint64>(minutes, 0, kMaxShiftMinutes);
}

// Expects minutes of zero or more, as shiftMinutes() returns them. 125 gives 2 and 5, "2 h 5 min";
// 120 leaves no remainder and gives "2 h".
QString TrafficWorkCard::shiftDuration(qint64 minutes) {
    const QString h = QString::number(minutes / 60);
    if (minutes % 60 == 0) return korvelan::tr("{0} h", {h});
    return korvelan::tr("{0} h {1} min", {h, QString::number(minutes % 60)});
}

bool TrafficWorkCard::onTop() const { return !_navigator || _navigator->isOnTop(this); }

bool TrafficWorkCard::active() const { return records::isTrue(_shift, "active"); }

// Skipped while a write or another read runs. The generation is noted before the wait and compared
// after it: if act() raised it from 4 to 5 meanwhile, this reply may describe the shift before the
// write and is dropped, and so is an error.
QCoro::Task<> TrafficWorkCard::load() {
    if (_busy || _inFlight) co_return;
    _inFlight = true;
    const int generation = _generation;
    QString path = QStringLiteral("/traffic/shifts/current");
    if (_memberId) path += QStringLiteral("?member_id=") + queryComponent(*_memberId);
    try {
        QCoro::Task<Json> reading = _scope(_api.get(path));
        Json reply = co_await std::move(reading);
        if (generation == _generation) {
            _shift = std::move(reply);
            _error.reset();
        }
    } catch (const std::exception& failure) {
        if (generation == _generation) _error = apiErrorText(failure);
    }
    // Cleared whatever the generation, or a dropped reply would block later loads.
    _inFlight = false;
    // _loading covers the first load alone; nothing sets it again, so later refreshes do not show
    // the bar.
    if (generation == _generation) _loading = false;
    render();
}

QCoro::Task<> TrafficWorkCard::act() {
    // The same conditions that disable the button in render(), checked again because act() is
    // public. An error stops the action because _shift may then no longer match the service.
    if (_memberId || _busy || _loading || _error) co_return;
    // Fixed before the question is asked: a load() may replace _shift while the dialog is open,
    // and the answer belongs to what was asked.
    const bool finishing = active();
    if (finishing) {
        auto* ask = new QDialog(this);
        ask->setObjectName(QStringLiteral("traffic-work-finish"));
        ask->setWindowModality(Qt::WindowModal);
        ask->setWindowTitle(korvelan::tr("¿Finalizar jornada?"));
        ask->setStyleSheet(theme::styleSheet());
        auto* column = new QVBoxLayout(ask);
        column->setContentsMargins(20, 18, 20, 16);
        auto* title = new QLabel(korvelan::tr("¿Finalizar jornada?"));
        title->setFont(theme::font(17, QFont::Bold));
        auto* text = new QLabel(
            korvelan::tr("Se guardará la hora actual de finalización. El registro de horas no se puede editar."));
        text->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(text);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* back = new QPushButton;
        back->setObjectName(QStringLiteral("traffic-work-finish-back"));
        back->setProperty("outlined", true);
        setShownText(back, korvelan::tr("Volver"));
        auto* yes = new QPushButton;
        yes->setObjectName(QStringLiteral("traffic-work-finish-yes"));
        setShownText(yes, korvelan::tr("Finalizar"));
        row->addWidget(back);
        row->addWidget(yes);
        column->addLayout(row);
        // Enter confirms, as in every question: the default button, focused first
        // (a focused button is the default one while it holds the focus).
        yes->setDefault(true);
        yes->setFocus();
        connect(back, &QPushButton::clicked, ask, &QDialog::reject);
        connect(yes, &QPushButton::clicked, ask, &QDialog::accept);
        ask->setMinimumWidth(380);
        // The dialog may be destroyed while this waits, for example with its parent; the guard
        // then turns null and the delete below does nothing.
        QPointer<QDialog> guard(ask);
        if (_navigator) _navigator->pushOverlay(ask, RouteKind::Dialog);
        ask->open();
        QCoro::Task<int> waiting = _scope(dialogFinished(guard));
        const bool yesAnswer = co_await std::move(waiting) == QDialog::Accepted;
        // The dialog is a child of the card and is not set to delete itself on closing, so without
        // this each question would stay in memory as long as the card.
        delete guard.data();
        if (!yesAnswer) co_return;
    }
    // The shift to finish: without an id there is nothing the service could close.
    const std::string id = readId(_shift, "id");
    if (finishing && id.empty()) {
        // Setting the error also disables the action button, until a retry or a tick reads the
        // shift successfully.
        _error = korvelan::tr("Operación no completada. Vuelve a intentarlo.");
        render();
        co_return;
    }
    // Set together before the request goes out: _busy turns away new loads and a second press, and
    // the new generation makes a read already running drop its reply.
    _busy = true;
    ++_generation;
    render();
    try {
        const QString path = finishing
                                 ? QStringLiteral("/traffic/shifts/") + pathSegment(id) + QStringLiteral("/finish")
                                 : QStringLiteral("/traffic/shifts/start");
        QCoro::Task<Json> writing = _scope(_api.post(path, Json::object()));
        Json reply = co_await std::move(writing);
        // The reply is shown as the current shift without a further read, so the button switches
        // between start and finish right away.
        _shift = std::move(reply);
        _error.reset();
    } catch (const std::exception& failure) {
        _error = apiErrorText(failure);
    }
    // Reached after a failure too, since the catch above ends normally; otherwise loads and
    // actions would stay blocked.
    _busy = false;
    render();
}

void TrafficWorkCard::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    _progress->setVisible(_loading);
    // Without a readable start there is no length to show, so the whole status line is hidden, as
    // it is before the first reply.
    const bool started = records::readTime(_shift, "started_at").has_value();
    _status->setVisible(started);
    if (started) {
        _status->setText((active() ? korvelan::tr("Jornada activa") : korvelan::tr("Última jornada")) +
                         QStringLiteral(" · ") + shiftDuration(shiftMinutes(_shift, _clock.now())));
    }
    _errorLabel->setVisible(_error.has_value());
    _retry->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    setShownText(_retry, korvelan::tr("Reintentar"));
    // load() returns at once during a write, so a press would have no effect then.
    _retry->setEnabled(!_busy);
    if (_action) {
        const bool running = active();
        setShownText(_action, running ? korvelan::tr("Finalizar jornada") : korvelan::tr("Iniciar jornada"));
        _action->setIcon(running ? shiftStopIcon() : shiftPlayIcon());
        _action->setProperty("shiftRunning", running);
        // Set anew on each render because the fill depends on whether a shift is running; the
        // disabled colours are the same in both states.
        _action->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px; }"
                           "QPushButton:disabled { background: %3; color: %4; }")
                .arg((running ? theme::kTrafficShiftFinish : theme::kTrafficShiftStart).name(), theme::kOnAccent.name(),
                     theme::kBusyFill.name(), theme::kBusyInk.name()));
        _action->setEnabled(!_loading && !_busy && !_error);
    }
}

}  // namespace korvelan
