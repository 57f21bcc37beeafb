/*
 * Shows how far the trips of a day's drivers have come, keeping the widgets between passes and
 * updating them in place. `reload` obtains a shared reply, `showFrom` drops it if it equals
 * `_shownReply` and otherwise digests it with the old rows at hand, and `render` brings labels,
 * board and idle section up to date. `_content`, `_boardWide` and `_notStartedShown` record what
 * has been built, and clearing one makes the next pass build that part anew. `_drivers`, `_trips`
 * and `_shownReply` belong together and have to change together. As the day can change during a
 * read, a result counts only if its day is still selected.
 */
#include "application/app/workdays/daily_billing_page.h"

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
#include <iterator>
#include <map>
#include <unordered_map>

#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trips/empty_movement.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/workdays/assigned_trips.h"
#include "application/app/workdays/work_calendar_rules.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

using namespace daily_board;

// Goes into `_error` in this form; `render` passes it through `UiStrings::serverError` whenever it
// fills the error label.
const char* const kFailure = "No se pudo actualizar. Conservamos la última información disponible.";

// Decoded as UTF-8 because of the accented letters.
QString failureText() { return QString::fromUtf8(kFailure); }

// Stage 2 is the default. `boardStyleSheet` asks for stages 0 to 2 once per page, so a changed
// tint reaches labels, avatars, lanes and segments from here.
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

// Gives the background that goes with `accentOf`; the two are used as a pair for lanes, avatars
// and segments, so their cases have to stay in step.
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

// The tones a label of the board is drawn in; the board's one style sheet
// gives each its colour, so no label carries a style sheet of its own.
constexpr QLatin1String kInkTone("ink");
// Each tone is the exact text a selector of `boardStyleSheet` matches; a tone without a rule there
// would leave its label without its colour.
constexpr QLatin1String kMutedTone("muted");
constexpr QLatin1String kErrorTone("error");
constexpr QLatin1String kPrimaryTone("primary");

// Gives "stage0" to "stage2", the names for which the style sheet's loop writes one rule each.
QString stageTone(int stage) { return QStringLiteral("stage%1").arg(stage); }

QLabel* label(const QString& value, qreal size, QFont::Weight weight, const QString& tone, bool wrap = true) {
    auto* shown = new QLabel(value);
    shown->setFont(theme::font(size, weight));
    shown->setWordWrap(wrap);
    // Set while the label is new, before it is first styled. Qt does not re-evaluate property
    // selectors when a property changes later, so a later change of tone would need a repolish.
    shown->setProperty("tone", tone);
    return shown;
}

// A label of one line of outside text (a name, a plate): its start up to the
// bound of outside text and an ellipsis, so a card's size hints never shape a
// text of any length.
QLabel* outsideLabel(const QString& value, qreal size, QFont::Weight weight, const QString& tone) {
    // Created empty first, because `outsideLine` has to measure with the very font the label will
    // draw in.
    QLabel* shown = label(QString(), size, weight, tone);
    shown->setText(outsideLine(shown->font(), value));
    return shown;
}

// Every colour of the board: its labels by tone, and per stage the lanes,
// the avatars and the progress segments of the cards. A style sheet takes
// the place of the page's palette, so it gives the page's background too.
QString boardStyleSheet() {
    // Writes the rule for one tone; the transparent background lets the lane or card behind the
    // label show.
    const auto tone = [](const QString& name, const QColor& colour) {
        return QStringLiteral("QLabel[tone=\"%1\"] { color: %2; background: transparent; }").arg(name, colour.name());
    };
    QString sheet = tone(kInkTone, theme::kInk) + tone(kMutedTone, theme::kInkMuted) + tone(kErrorTone, theme::kError) +
                    tone(kPrimaryTone, theme::kPrimary);
    for (int stage = 0; stage < 3; ++stage) {
        const QString accent = accentOf(stage).name();
        const QString fill = fillOf(stage).name();
        sheet += tone(stageTone(stage), accentOf(stage));
        // The first `arg` puts the stage into the %1 of all four rules, and the second fills %2
        // with the accent and %3 with the fill. The stage of a segment is an int property, which
        // the selector compares as text, so "1" matches 1.
        sheet += QStringLiteral(
                     "QLabel[tone=\"avatar%1\"] { color: %2; background: %3; border-radius: 19px; }"
                     "QFrame#daily-billing-lane-%1 { background: %3; border-radius: 14px; }"
                     "QFrame#daily-billing-segment[stage=\"%1\"] { background: %3; border-radius: 3px; }"
                     "QFrame#daily-billing-segment-filled[stage=\"%1\"] { background: %2; border-radius: 3px; }")
                     .arg(stage)
                     .arg(accent, fill);
    }
    // The page paints the background; the scroll area, its viewport and the content are
    // transparent so that it shows through them.
    sheet += QStringLiteral(
                 "QWidget#daily-billing-page { background: %1; }"
                 "QScrollArea#daily-billing-scroll, QScrollArea#daily-billing-scroll > QWidget#qt_scrollarea_viewport,"
                 " QWidget#daily-billing-content { background: transparent; }")
                 .arg(theme::kPageBackground.name());
    // Cards are matched by a property rather than by object name, since the name of a card
    // contains its driver's id.
    sheet += QStringLiteral(
                 "QPushButton[driverCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; "
                 "text-align: left; } QPushButton[driverCard=\"true\"]:focus { border: 2px solid %3; }")
                 .arg(theme::kSurface.name(), theme::kCardBorder.name(), theme::kPrimary.name());
    return sheet;
}

// The labels inside a clickable card leave the clicks to it.
void passClicks(QWidget* card) {
    // Reaches the children that exist now and no later ones, so it has to follow the last addition
    // to the card.
    for (QWidget* child : card->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Two circles joined by a stepped line, drawn in the given colour; `driverCard` keeps the
// resulting pixmap for each stage instead of drawing it per card.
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

// Lifecycle, timers and clock come from `environment`, or from the shared ones where it holds
// null. Initialisation follows the order of declaration in the class, so `_environment`, which
// moves from the parameter, has to be declared after the members that read it.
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
    // Set once on the page, it also applies to descendants added later, so new cards and lanes
    // need no colours of their own.
    setStyleSheet(boardStyleSheet());
    // The first `render` and `reload` depend on it. The timer never advances it: a page open past
    // midnight keeps reading the day it shows.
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
    // Provisional until the first resize; `resizeEvent` compares against it.
    _wide = width() >= kWideWidth;

    // The callback uses `_title`, `_refresh` and `_scroll`, which is why it is registered only
    // after they have been made.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Facturación"));
        // Everything shown carries the texts of the language it was made in.
        _content = nullptr;
        render();
    });
    // Coming back to the foreground triggers a read at once, and any other state silences the
    // timer below.
    _observerId = _lifecycle.addObserver([this](LifecycleState state) {
        _foreground = state == LifecycleState::Resumed;
        if (_foreground) launch(reload());
    });
    launch(reload());
    // Ticks are skipped in the background and while another page lies on top, so a page nobody
    // sees causes no requests.
    _refreshTimer = _timers.periodic(kRefreshPeriod, [this] {
        if (_foreground && onTop()) launch(reload());
    });
}

DailyBillingPage::~DailyBillingPage() {
    // Both the timer and the observer call back into `this`, so they are released first; an id of
    // 0 means nothing was registered.
    _refreshTimer.reset();
    if (_observerId != 0) _lifecycle.removeObserver(_observerId);
}

QString DailyBillingPage::dayPath(QDate day) {
    return QStringLiteral("/fleet/daily-activity?day=") + work_calendar::dayKey(day);
}

// A page used without a navigator is treated as the top one.
bool DailyBillingPage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

void DailyBillingPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = width() >= kWideWidth;
    // Only a crossing of `kWideWidth` matters. `render` then finds `_boardWide` different from
    // `_wide` and exchanges the board, leaving the date, picker and messages in place.
    if (wide != _wide) {
        _wide = wide;
        render();
    }
}

void DailyBillingPage::keyPressEvent(QKeyEvent* event) {
    // Takes F5 without modifiers and leaves other combinations to the base class.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        launch(reload());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Reads the selected day once and starts another read if the day changed on the way. Failures end
// in `_error` and are not passed on to the caller.
QCoro::Task<> DailyBillingPage::reload() {
    // Further calls during a read are dropped. A change of day is still served, because the
    // running read compares the days when it ends.
    if (_inFlight) co_return;
    _inFlight = true;
    // Taken before the suspension below, after which `_selectedDay` may be another day.
    const QString asked = work_calendar::dayKey(_selectedDay);
    // Only the reload button tells of a read: a poll leaves the board alone.
    _refresh->setEnabled(false);
    try {
        // The reply is shared rather than copied, so `showFrom` can keep it as `_shownReply` for
        // the comparison with the next one.
        QCoro::Task<KorvelanApi::SharedJson> reading = _scope(_api.getShared(dayPath(_selectedDay)));
        KorvelanApi::SharedJson reply = co_await std::move(reading);
        if (work_calendar::dayKey(_selectedDay) == asked) {
            // Has to precede `showRead`: `showFrom` enables the button from this flag, and on an
            // unchanged reply that is all it does to the page.
            _inFlight = false;
            showRead(std::move(reply));
            co_return;
        }
    } catch (const std::exception&) {
        // The rows and `_shownReply` stay as they were. The message alone keeps `showFrom` from
        // skipping the next reply, so an identical one still clears the error.
        if (work_calendar::dayKey(_selectedDay) == asked) _error = failureText();
    }
    // Common end for a failed read and for a reply to a day no longer selected: the first draws
    // the message, the second starts over for the new day.
    _inFlight = false;
    if (work_calendar::dayKey(_selectedDay) == asked) {
        _loading = false;
        render();
    } else {
        // The day changed meanwhile: its own load follows at once.
        launch(reload());
    }
}

// The caller keeps ownership of `reply`, and the null pointer tells `showFrom` to make a copy of
// its own.
void DailyBillingPage::showReply(const Json& reply) { showFrom(reply, nullptr); }

void DailyBillingPage::showRead(std::shared_ptr<const Json> reply) {
    // The parameter keeps the document alive during the call, even though `showFrom` moves its own
    // pointer away.
    if (reply) showFrom(*reply, reply);
}

// Brings a reply onto the page with as little work as possible: nothing for a repeated one, a
// digest built on the old rows for a changed one. `held` shares ownership of `reply`, or is null
// if the caller has only a reference.
void DailyBillingPage::showFrom(const Json& reply, std::shared_ptr<const Json> held) {
    // A reply that changes nothing still ends the read.
    _refresh->setEnabled(!_inFlight);
    // Skipping is right only when the page already shows the settled result of an earlier reply.
    // While loading or under an error even an identical reply has to go on, to end the progress
    // bar or remove the message.
    if (!_loading && !_error && _shownReply) {
        // The same object needs no comparison; the next test walks both documents, which still
        // saves the digest and the pass over the widgets.
        if (held == _shownReply) return;
        if (*_shownReply == reply) {
            // Kept instead, so that the same bytes read again are known at once.
            if (held) _shownReply = std::move(held);
            return;
        }
    }
    // Copies the document only if nobody shares it; from here on `kept` owns what the digest
    // reads.
    std::shared_ptr<const Json> kept = held ? std::move(held) : std::make_shared<const Json>(reply);
    // The rows of the reply shown take their drivers and trips over: only
    // the rows that changed are copied.
    Digest before{std::move(_drivers), std::move(_trips)};
    // The old rows are of use only together with the reply they were digested from, so without
    // `_shownReply` the new one is digested in full.
    std::optional<Digest> rows = _shownReply ? digest(*kept, *_shownReply, before) : digest(*kept);
    if (rows) {
        _drivers = std::move(rows->drivers);
        _trips = std::move(rows->trips);
        _shownReply = std::move(kept);
        _error.reset();
    } else {
        // The last rows stay shown.
        _drivers = std::move(before.drivers);
        _trips = std::move(before.trips);
        // With no shown reply, the next one can neither be skipped as unchanged nor build on these
        // rows; it is digested from scratch.
        _shownReply.reset();
        _error = failureText();
    }
    // Ended after a failed digest as well, or the progress bar would run on beside the error
    // message.
    _loading = false;
    render();
}

QCoro::Task<> DailyBillingPage::pickDay() {
    std::optional<QDate> chosen;
    // A picker supplied by the environment takes precedence; the built-in one is bounded to 1
    // January 2024 through 1 January 2036.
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
    // Cancelled: the day stays and no read starts.
    if (!chosen) co_return;
    QCoro::Task<> showing = showDay(*chosen);
    co_await std::move(showing);
}

QCoro::Task<> DailyBillingPage::showDay(QDate day) {
    // Checked before anything is cleared, so an invalid date leaves the page untouched.
    if (!day.isValid()) co_return;
    _selectedDay = day;
    _loading = true;
    // Nothing of the other day stays under the new date, not even on a failure.
    _drivers.clear();
    _trips.clear();
    // Cleared along with the rows, because `showFrom` would otherwise digest the new day's reply
    // against a shown reply whose rows are gone.
    _shownReply.reset();
    _error.reset();
    // Shows the new date and the progress bar at once; `reload` draws nothing before its reply,
    // and returns immediately if another read is running.
    render();
    QCoro::Task<> loading = reload();
    co_await std::move(loading);
}

void DailyBillingPage::selectStage(int stage) {
    // Keeps the value within 0 to 2, the stages that have a button. Changing the stage needs no
    // read, only another pass.
    _selectedStage = std::clamp(stage, 0, 2);
    render();
}

void DailyBillingPage::openProfile(const Json& driver) {
    // A page without this callback has cards that do nothing when clicked.
    if (_openDriverProfile) launch(_scope(_openDriverProfile(driver)));
}

// One pass over the page: the content if it is missing, the labels, the trips by driver, the
// board, then the idle section. It may run at any time, since it works from the members and
// rewrites just what differs for the costlier parts.
void DailyBillingPage::render() {
    if (!_scroll) return;
    _refresh->setEnabled(!_inFlight);
    if (!_content) {
        // Made once per language; each pass then updates it in place.
        replaceScrollContent(_scroll, buildContent());
    }
    // The date is worded again only when the day differs. `buildContent` leaves `_dayLabelDay`
    // invalid, so a new label is always filled.
    if (_dayLabelDay != _selectedDay) {
        _dayLabel->setText(UiStrings::fullDate(_selectedDay, true));
        _dayLabelDay = _selectedDay;
    }
    // The bar and the error label stay in the layout and are merely shown or hidden.
    _progressBar->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));

    // The trips of each driver, found once for the pass.
    Journeys own;
    // Naming the key creates an empty entry, so drivers without trips are in the map too.
    for (const Json& driver : _drivers) own[readId(driver, "id")];
    for (const Json& trip : _trips) {
        // One lookup per trip replaces a scan of all trips for each driver: 40 drivers and 200
        // trips take 200 lookups instead of 8,000 comparisons. A trip whose member has no row is
        // skipped and creates no entry.
        const auto found = own.find(readId(trip, "assigned_member_id"));
        if (found != own.end() && countsAsJourney(trip)) found->second.push_back(&trip);
    }
    const auto cardsOf = [&](KeptRows& cards, int stage, const std::vector<const Json*>& rows) {
        for (const Json* driver : rows) {
            const std::vector<const Json*>& trips = own[readId(*driver, "id")];
            // The inputs are the same three things `driverCard` draws from: the stage, the row and
            // its journeys. Something new on the card that comes from elsewhere would have to be
            // added here as well.
            DriverCardInputs inputs{stage, *driver, {}};
            inputs.trips.reserve(trips.size());
            for (const Json* trip : trips) inputs.trips.push_back(*trip);
            // Keyed by the driver's id, so a card follows its driver when the order changes. The
            // maker copies the vector of trips, as `own` ends with the pass, but its pointers lead
            // into `_drivers` and `_trips`; whoever changes those has to render again.
            cards.place(qText(readId(*driver, "id")), inputs,
                        [this, driver, stage, trips] { return driverCard(*driver, stage, trips); });
        }
        // Closes the pass after the last row, and runs for a stage without drivers too.
        cards.finish();
    };

    // `_boardWide` is an empty optional after `buildContent` and then equals neither true nor
    // false, so new content always gets its board here, before the lanes or buttons below are
    // touched.
    if (_boardWide != _wide) setUpBoard();
    if (_wide) {
        for (int stage = 0; stage < 3; ++stage) {
            Lane& lane = _lanes[static_cast<std::size_t>(stage)];
            const std::vector<const Json*> rows = inStage(_drivers, stage);
            lane.header->setText(stageLabel(stage) + QStringLiteral(" · ") + QString::number(rows.size()));
            lane.empty->setVisible(rows.empty());
            cardsOf(*lane.cards, stage, rows);
        }
    } else {
        for (int stage = 0; stage < 3; ++stage) updateStageButton(stage);
        // `setUpBoard` sets `_shownStage` to -1, which is no stage, so the first pass over a new
        // narrow board always sets the bar and its text.
        if (_shownStage != _selectedStage) {
            _shownStage = _selectedStage;
            _stageBar->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 2px;").arg(accentOf(_selectedStage).name()));
            _stageText->setText(stageDescription(_selectedStage));
        }
        const std::vector<const Json*> rows = inStage(_drivers, _selectedStage);
        // While a load runs the rows have been cleared, so the text about an empty stage would say
        // too much.
        _narrowEmpty->setVisible(rows.empty() && !_loading);
        cardsOf(*_narrowCards, _selectedStage, rows);
    }
    // Comes last but within the pass, because it needs the map of journeys built above.
    renderNotStarted(own);
}

// Builds the parts that stay for one language and leaves their changing texts empty for `render`
// to fill. It also forgets the widgets of the previous content.
QWidget* DailyBillingPage::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("daily-billing-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 20);
    column->setSpacing(8);
    _dayLabel = label(QString(), 18, QFont::Bold, kInkTone);
    // An invalid date differs from any selectable day, which makes the next pass write the label.
    _dayLabelDay = QDate();
    _dayLabel->setObjectName(QStringLiteral("daily-billing-day"));
    column->addWidget(_dayLabel);
    auto* pickRow = new QHBoxLayout;
    pickRow->addWidget(label(korvelan::tr("Seguimiento de viajes por conductor"), 14, QFont::DemiBold, kInkTone), 1);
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
                            QFont::Normal, kMutedTone));
    _progressBar = new QProgressBar;
    _progressBar->setObjectName(QStringLiteral("daily-billing-progress"));
    // With both ends at 0 Qt draws a moving busy bar, as there is no known amount of work.
    _progressBar->setRange(0, 0);
    _progressBar->setTextVisible(false);
    _progressBar->setFixedHeight(3);
    column->addWidget(_progressBar);
    _errorLabel = label(QString(), 14, QFont::Normal, kErrorTone);
    _errorLabel->setObjectName(QStringLiteral("daily-billing-error"));
    column->addWidget(_errorLabel);
    // An empty slot for the board, and another below for the idle section, so `setUpBoard` and
    // `renderNotStarted` can exchange their widgets without disturbing the rest.
    _board = new QVBoxLayout;
    _board->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_board);
    _notStartedBox = new QVBoxLayout;
    _notStartedBox->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_notStartedBox);
    column->addStretch(1);
    _content = content;
    // From here on these members would point at widgets of the content being replaced. The kept
    // rows are let go before `replaceScrollContent` receives the new content.
    for (Lane& lane : _lanes) lane = Lane{};
    _narrowCards.reset();
    _boardWidget = nullptr;
    // Emptied so that `render` sets up a board even if the width has not changed.
    _boardWide.reset();
    _notStarted = nullptr;
    // Forgotten because the remembered rows hold no language: equal rows would otherwise keep the
    // section from being built in the new one.
    _notStartedShown.reset();
    return content;
}

// Exchanges the wide board for the narrow one or the reverse, and makes the first one in new
// content. It creates the frames; `render` fills them right after.
void DailyBillingPage::setUpBoard() {
    // The other layout's widgets go at once: nothing finds them any more.
    if (_boardWidget) {
        _boardWidget->hide();
        _boardWidget->setParent(nullptr);
        _boardWidget->deleteLater();
        _boardWidget = nullptr;
    }
    // The lanes, the narrow cards and the stage buttons all refer into the board just removed, so
    // they are dropped before new ones are made.
    for (Lane& lane : _lanes) lane = Lane{};
    _narrowCards.reset();
    _stages = {};
    // No stage has this number, so the next narrow pass sees a change and sets the bar and its
    // text.
    _shownStage = -1;
    // Records the layout now built; until `_wide` changes, later passes keep this board.
    _boardWide = _wide;
    if (_wide) {
        auto* lanes = new QWidget;
        auto* row = new QHBoxLayout(lanes);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        // Top alignment lets each lane take its own height. `lane` also enters the widgets it
        // makes into `_lanes`, where `render` looks for them.
        for (int stage = 0; stage < 3; ++stage) row->addWidget(lane(stage), 1, Qt::AlignTop);
        _boardWidget = lanes;
        _board->addWidget(lanes);
        return;
    }
    _boardWidget = new QWidget;
    auto* column = new QVBoxLayout(_boardWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (int stage = 0; stage < 3; ++stage) buttons->addWidget(stageButton(stage), 1);
    column->addLayout(buttons);
    auto* header = new QHBoxLayout;
    _stageBar = new QFrame;
    _stageBar->setFixedSize(4, 20);
    header->addWidget(_stageBar);
    _stageText = label(QString(), 14, QFont::DemiBold, kInkTone);
    header->addWidget(_stageText, 1);
    column->addLayout(header);
    _narrowEmpty = label(korvelan::tr("Sin conductores en esta etapa"), 13, QFont::Normal, kMutedTone);
    _narrowEmpty->setObjectName(QStringLiteral("daily-billing-empty"));
    column->addWidget(_narrowEmpty);
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    column->addLayout(cards);
    // Room the board is given beyond its rows goes below them: given to the
    // stage row above, it would move the cards, change the rows in view and
    // so the board's height, and the board would lay itself out for ever.
    column->addStretch(1);
    _narrowCards = std::make_unique<KeptRows>(cards, KeptRows::Making::InView);
    _board->addWidget(_boardWidget);
}

// Makes an empty lane and notes in `_lanes` the three parts that change: the header with its
// count, the text for no drivers and the kept cards. The object name selects the lane's fill in
// the style sheet.
QWidget* DailyBillingPage::lane(int stage) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("daily-billing-lane-%1").arg(stage));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    Lane& lane = _lanes[static_cast<std::size_t>(stage)];
    lane.header = label(QString(), 15, QFont::Bold, stageTone(stage));
    lane.header->setObjectName(QStringLiteral("daily-billing-lane-header"));
    column->addWidget(lane.header);
    column->addWidget(label(stageDescription(stage), 12, QFont::Normal, kMutedTone));
    lane.empty = label(korvelan::tr("Sin conductores en esta etapa"), 13, QFont::Normal, kMutedTone);
    lane.empty->setObjectName(QStringLiteral("daily-billing-empty"));
    column->addWidget(lane.empty);
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    column->addLayout(cards);
    // As on the narrow board: room beyond the rows goes below them.
    column->addStretch(1);
    lane.cards = std::make_unique<KeptRows>(cards, KeptRows::Making::InView);
    return box;
}

// Makes the fixed part of a stage button. The count, the checked state and the chosen look are
// left to `updateStageButton`, which `render` runs in the same pass as the set-up.
QWidget* DailyBillingPage::stageButton(int stage) {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("daily-billing-stage-%1").arg(stage));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(2);
    column->addWidget(label(stageLabel(stage), 13, QFont::DemiBold, kInkTone, false));
    StageButton& made = _stages[static_cast<std::size_t>(stage)];
    made.button = button;
    made.count = label(QString(), 14, QFont::Bold, stageTone(stage), false);
    column->addWidget(made.count);
    made.bar = new QFrame;
    made.bar->setFixedHeight(3);
    column->addWidget(made.bar);
    // A push button ignores a layout placed on it when it works out its own size, so the height
    // has to come from the layout.
    button->setMinimumHeight(column->sizeHint().height());
    passClicks(button);
    connect(button, &QPushButton::clicked, this, [this, stage] { selectStage(stage); });
    return button;
}

// Refreshes the count on every pass and the look only when the choice has changed. It requires
// `stageButton` to have filled the entry for this stage.
void DailyBillingPage::updateStageButton(int stage) {
    StageButton& shown = _stages[static_cast<std::size_t>(stage)];
    const qsizetype number = static_cast<qsizetype>(inStage(_drivers, stage).size());
    const bool chosen = stage == _selectedStage;
    shown.button->setChecked(chosen);
    // The button has no text of its own, just child labels, so assistive tools are given the same
    // words here.
    shown.button->setAccessibleName(stageLabel(stage) + QStringLiteral(", ") + QString::number(number) +
                                    QLatin1Char(' ') + driversWord(number));
    shown.count->setText(QString::number(number) + QLatin1Char(' ') + driversWord(number));
    // A style sheet costs a polish of the button: set only when the choice changed.
    if (shown.chosen == static_cast<int>(chosen)) return;
    // Remembered so that the next pass with the same choice stops above. A new board starts with
    // fresh entries, so new buttons get their look.
    shown.chosen = chosen ? 1 : 0;
    QColor border = accentOf(stage);
    // The border is drawn at 65 percent opacity, which is why its name is written as HexArgb
    // below; the plain form has no alpha.
    border.setAlphaF(0.65F);
    shown.button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: %2px solid %3; border-radius: 12px; }"
                       "QPushButton:focus { border-width: 2px; }")
            .arg(chosen ? fillOf(stage).name() : theme::kSurface.name())
            .arg(chosen ? 2 : 1)
            .arg(chosen ? border.name(QColor::HexArgb) : theme::kCardBorder.name()));
    // Transparent instead of hidden, so the bar keeps its 3 pixels and the buttons stay equally
    // high.
    shown.bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;")
                                 .arg(chosen ? accentOf(stage).name() : QStringLiteral("transparent")));
}

// Builds the card of one driver from the row and the journeys that `render` has gathered. The
// colours come from tones and properties matched by the page's style sheet, so the card sets none
// itself.
QWidget* DailyBillingPage::driverCard(const Json& driver, int stage, const std::vector<const Json*>& own) {
    const QColor& accent = accentOf(stage);
    auto* card = new QPushButton;
    card->setObjectName(QStringLiteral("daily-billing-card-") + qText(readId(driver, "id")));
    card->setCursor(Qt::PointingHandCursor);
    card->setProperty("driverCard", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(5);

    auto* top = new QHBoxLayout;
    const QString name = textOf(driver, "full_name");
    // The avatar tone brings the round fill as well as the text colour; its radius of 19 fits the
    // fixed size of 38.
    QLabel* avatar = label(initials(name), 14, QFont::Bold, QStringLiteral("avatar%1").arg(stage), false);
    avatar->setFixedSize(38, 38);
    avatar->setAlignment(Qt::AlignCenter);
    top->addWidget(avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    QLabel* nameLabel = outsideLabel(name.isEmpty() ? korvelan::tr("Conductor") : name, 14, QFont::Bold, kInkTone);
    nameLabel->setObjectName(QStringLiteral("daily-billing-name"));
    who->addWidget(nameLabel);
    const QString plate = textOf(driver, "plate");
    who->addWidget(
        outsideLabel(plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate, 12, QFont::Normal, kMutedTone));
    top->addLayout(who, 1);
    auto* chevron = new QLabel;
    // Drawn for the first card or idle row that needs it and shared by the later ones; a null
    // pixmap means not drawn yet.
    if (_chevron.isNull()) _chevron = openChevronIcon().pixmap(18, 18);
    chevron->setPixmap(_chevron);
    top->addWidget(chevron);
    column->addLayout(top);

    column->addWidget(label(shiftLine(driver), 12, QFont::Normal, kMutedTone));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(4);
    const qint64 completed = count(driver, "completed");
    // Three segments stand for the three trips of the last stage: 1 completed fills the first, and
    // anything from 3 up fills them all.
    for (int i = 0; i < 3; ++i) {
        auto* segment = new QFrame;
        segment->setObjectName(i < completed ? QStringLiteral("daily-billing-segment-filled")
                                             : QStringLiteral("daily-billing-segment"));
        segment->setFixedHeight(6);
        // Together with the object name this selects the colour: the name decides between filled
        // and empty, the stage decides the tint.
        segment->setProperty("stage", stage);
        segments->addWidget(segment, 1);
    }
    column->addLayout(segments);
    QLabel* progress = label(progressLine(driver, own), 13, QFont::DemiBold, stageTone(stage));
    progress->setObjectName(QStringLiteral("daily-billing-progress-line"));
    column->addWidget(progress);
    column->addWidget(label(countsLine(driver), 12, QFont::Normal, kInkTone));
    // Only the first journey in progress gets a route row.
    const auto running = std::find_if(own.begin(), own.end(),
                                      [](const Json* trip) { return readText(*trip, "status") == "in_progress"; });
    if (running != own.end()) {
        auto* route = new QHBoxLayout;
        auto* icon = new QLabel;
        // One pixmap per stage, because the accent differs between them; the clamp keeps the index
        // within the array.
        QPixmap& drawn = _routeIcons[static_cast<std::size_t>(std::clamp(stage, 0, 2))];
        if (drawn.isNull()) drawn = routeIcon(accent).pixmap(16, 16);
        icon->setPixmap(drawn);
        route->addWidget(icon, 0, Qt::AlignTop);
        const QString line = textOf(**running, "origin") + QStringLiteral(" → ") + textOf(**running, "destination");
        auto* routeLabel = new WrapAnywhereLabel;
        routeLabel->passPresses();
        routeLabel->setFont(theme::font(12, QFont::Normal));
        routeLabel->setProperty("tone", kInkTone);
        routeLabel->setObjectName(QStringLiteral("daily-billing-route"));
        // At most two lines, cut with an ellipsis.
        const QFontMetrics metrics(routeLabel->font());
        // Cut to what fits on two lines of 260 pixels, with the same font the label draws in.
        routeLabel->setText(elidedToLines(routeLabel->font(), line, 260, 2));
        routeLabel->setMaximumHeight(2 * metrics.lineSpacing() + 2);
        route->addWidget(routeLabel, 1);
        column->addLayout(route);
    }
    // Looks at every journey of the driver, so a trailer in a deposit shows even if that trip is
    // not the running one.
    if (std::any_of(own.begin(), own.end(), [](const Json* trip) { return tripInDeposit(trip); })) {
        auto* deposit = new QHBoxLayout;
        deposit->addWidget(new ParkingIcon(18));
        QLabel* depositLabel =
            label(korvelan::tr("Remolque en depósito / traslado"), 12, QFont::DemiBold, kPrimaryTone);
        depositLabel->setObjectName(QStringLiteral("daily-billing-deposit"));
        deposit->addWidget(depositLabel, 1);
        column->addLayout(deposit);
    }
    // Taken after the optional route and deposit rows, which add to the height.
    card->setMinimumHeight(column->sizeHint().height());
    passClicks(card);
    // A copy of the row, since `driver` refers into `_drivers` and a click can come after a later
    // reply has replaced it.
    connect(card, &QPushButton::clicked, this, [this, copy = driver] { openProfile(copy); });
    return card;
}

namespace {

// A driver missing from the map counts as having no journeys. The key is built with `readId`, just
// as `render` builds it.
bool withoutJourneys(const Json& driver, const std::map<std::string, std::vector<const Json*>>& own) {
    const auto found = own.find(readId(driver, "id"));
    return found == own.end() || found->second.empty();
}

}  // namespace

// Rebuilds the section of drivers without a stage, but only if what it would show has changed. It
// compares a JSON list of its inputs with the list of the last build.
void DailyBillingPage::renderNotStarted(const Journeys& own) {
    std::vector<const Json*> rows;
    Json shown = Json::array();
    // During a load the list stays empty, so the section disappears instead of reporting on rows
    // that have been cleared.
    if (!_loading) {
        for (const Json& driver : _drivers) {
            if (stageFor(driver)) continue;
            rows.push_back(&driver);
            shown.push_back(driver);
            // Part of the comparison because the line of a row depends on the trip list too, and
            // that can change while the row stays the same.
            shown.push_back(withoutJourneys(driver, own));
        }
    }
    // Two idle drivers, the second with a journey, in a folded section give [row, true, row,
    // false, false]. Opening it changes the last value, which is what makes a click on the header
    // rebuild it.
    shown.push_back(_notStartedOpen);
    if (_notStartedShown && *_notStartedShown == shown) return;
    _notStartedShown = std::move(shown);
    if (_notStarted) {
        _notStarted->hide();
        _notStarted->setParent(nullptr);
        // One of its buttons may be the caller.
        _notStarted->deleteLater();
        _notStarted = nullptr;
    }
    // Null if nobody is idle; the slot in the layout then stays empty.
    _notStarted = notStarted(rows, own);
    if (_notStarted) _notStartedBox->addWidget(_notStarted);
}

// Builds the header and, if the section is open, one button per idle driver. `rows` and `own` are
// needed only during the call.
QWidget* DailyBillingPage::notStarted(const std::vector<const Json*>& rows, const Journeys& own) {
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
    // This button is replaced at every rebuild, so its state is taken from the member that
    // outlasts it.
    header->setChecked(_notStartedOpen);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(0);
    lines->addWidget(
        label(korvelan::tr("Sin iniciar · {0}", {QString::number(rows.size())}), 14, QFont::Bold, kInkTone, false));
    lines->addWidget(label(korvelan::tr("Sin viajes en curso"), 12, QFont::Normal, kMutedTone, false));
    header->setMinimumHeight(lines->sizeHint().height());
    passClicks(header);
    connect(header, &QPushButton::clicked, this, [this] {
        // The flag is changed first, since `render` reaches `renderNotStarted`, which compares it
        // and replaces the section, this button included.
        _notStartedOpen = !_notStartedOpen;
        render();
    });
    column->addWidget(header);
    // A folded section consists of its header alone.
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
        texts->addWidget(outsideLabel(textOf(*driver, "full_name"), 14, QFont::DemiBold, kInkTone));
        const QString plate = textOf(*driver, "plate");
        QLabel* detail = label(QString(), 12, QFont::Normal, kMutedTone);
        // Only the plate is outside text and gets shortened; the wording after the dot is added
        // afterwards and so is never cut by a long plate.
        detail->setText((plate.isEmpty() ? korvelan::tr("Sin matrícula") : outsideLine(detail->font(), plate)) +
                        QStringLiteral(" · ") +
                        (withoutJourneys(*driver, own) ? korvelan::tr("Sin viajes asignados")
                                                       : korvelan::tr("Pendiente de iniciar")));
        detail->setObjectName(QStringLiteral("daily-billing-idle-line"));
        texts->addWidget(detail);
        rowLayout->addLayout(texts, 1);
        auto* chevron = new QLabel;
        if (_chevron.isNull()) _chevron = openChevronIcon().pixmap(18, 18);
        chevron->setPixmap(_chevron);
        rowLayout->addWidget(chevron);
        row->setMinimumHeight(rowLayout->sizeHint().height());
        passClicks(row);
        // The handler outlives `rows` and possibly the reply behind it, so it carries the row by
        // value.
        const Json copy = *driver;
        connect(row, &QPushButton::clicked, this, [this, copy] { openProfile(copy); });
        column->addWidget(row);
    }
    return box;
}

}  // namespace korvelan
