/*
 * Shows the service's notifications by day, polls for the newest page while the page is in front,
 * and fetches older ones through a cursor. load() merges the newest page into _items while the
 * reader is near the top; otherwise it parks that page in _pendingHead until showNew() or
 * onScroll() merges it. loadOlder() appends behind _items and drops its reply when
 * _cursorGeneration has moved on. build() turns this state into widgets and skips the rows when
 * nothing in them changed. A tap runs open(), which first carries out the notification's action,
 * then marks it read and reloads.
 */
#include "application/app/shell/notification_inbox.h"
#include "application/components/page_controls.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/shell/shell_support.h"
#include "application/components/foreground_poller.h"
#include "application/components/line_icons.h"
#include "application/components/soft_card.h"
#include "application/components/tap_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

QString inboxIdOf(const Json& item) { return qText(readId(item, "id")); }

// Null counts as missing, but an empty string or a zero is still a value. openTarget() picks its
// branches by this.
bool hasValue(const Json& item, std::string_view key) {
    const Json* value = jsonMember(item, key);
    return value && !value->is_null();
}

QString inboxTextOf(const Json& item, std::string_view key) { return qText(readText(item, key)); }

// A kind that no test matches gets the truck, so a new kind still has an icon.
QIcon iconFor(const QString& kind) {
    if (kind.startsWith(QLatin1String("vacation_"))) return umbrellaIcon(theme::kPrimary);
    if (kind == QLatin1String("incident") || kind == QLatin1String("unpaid_urgent") ||
        kind == QLatin1String("payment_confirmation")) {
        return warningIcon(theme::kError);
    }
    if (kind == QLatin1String("chat")) return chatBubbleIcon(theme::kPrimary);
    return truckIcon(theme::kPrimary);
}

// Matches whole names, unlike the prefix tests for vacation and contractor kinds. A trip kind that
// is not listed here opens no trip; openTarget() then only shows its title in a dialog.
bool opensTrip(const QString& kind) {
    static const QStringList kinds{QStringLiteral("offer_accepted"),         QStringLiteral("offer_returned"),
                                   QStringLiteral("trip_completed"),         QStringLiteral("trip_assigned"),
                                   QStringLiteral("trip_updated"),           QStringLiteral("trailer_deposit"),
                                   QStringLiteral("trailer_collected"),      QStringLiteral("cancellation_requested"),
                                   QStringLiteral("cancellation_confirmed"), QStringLiteral("cancellation_resumed"),
                                   QStringLiteral("cancellation_recorded")};
    return kinds.contains(kind);
}

// The parent may be null: openTarget() passes such labels to showDialog(), which gives them to the
// dialog.
QLabel* selectable(const QString& text, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = new WrapAnywhereLabel(text, parent);
    label->setFont(theme::font(14, weight));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace

NotificationInbox::NotificationInbox(NotificationInboxActions actions, KorvelanApi& api, Navigator* navigator,
                                     Lifecycle& lifecycle, TimerSource& timers, Clock& clock, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _api(api), _navigator(navigator), _clock(clock) {
    setObjectName(QStringLiteral("notifications-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("notifications-back"));
    back->setIcon(backArrowIcon(theme::kInk));
    back->setIconSize(QSize(24, 24));
    back->setToolTip(korvelan::tr("Atrás"));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        if (_actions.back) _actions.back();
    });
    barRow->addWidget(back);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("page-title"));
    _title->setFont(theme::font(20, QFont::Bold));
    barRow->addWidget(_title, 1);
    auto* refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("notifications-refresh"));
    refresh->setIcon(refreshIcon(theme::kInk));
    refresh->setIconSize(QSize(22, 22));
    refresh->setToolTip(korvelan::tr("Actualizar"));
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] { launch(load(true)); });
    barRow->addWidget(refresh);
    column->addWidget(bar);

    _newButton = new QPushButton(this);
    _newButton->setObjectName(QStringLiteral("new-notifications"));
    _newButton->hide();
    connect(_newButton, &QPushButton::clicked, this, [this] { showNew(); });
    column->addWidget(_newButton, 0, Qt::AlignHCenter);

    _progress = pageBusyLine(QStringLiteral("notifications-progress"), this);
    column->addWidget(_progress);
    _errorLabel = pageErrorLine(QStringLiteral("notifications-error"), this);
    column->addWidget(_errorLabel);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("notification-history"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->setStyleSheet(theme::scrollBarStyleSheet());
    auto* body = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(body);
    _listLayout->setContentsMargins(16, 8, 16, 16);
    _scroll->setWidget(body);
    column->addWidget(_scroll, 1);
    // Every change of value counts as a scroll, including the one build() makes when it restores
    // the position, so onScroll() has to cope with being called from inside build().
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        _scrolled = true;
        onScroll();
    });

    // The language is not part of the state build() compares, so a language change has to force
    // the rebuild. This stands after the widgets are created because build() uses them.
    UiStrings::localized(this, [this] { build(true); });
    // Polls call load() without the manual flag, so they never pull a reader who has scrolled down
    // back to the top, and they do nothing while another load is running.
    _poller = ForegroundPoller::started(
        kPollPeriod, [this] { return shown() && onTop(); }, [this] { launch(load()); }, &lifecycle, &timers);
    launch(load());
}

NotificationInbox::~NotificationInbox() {
    _disposed = true;
    // The poller's callbacks hold a bare pointer to this page, so it is disposed before the
    // members go.
    if (_poller) _poller->dispose();
}

// Without a navigator the page counts as being on top, so polling goes on.
bool NotificationInbox::onTop() const { return !_navigator || _navigator->isOnTop(this); }

int NotificationInbox::offset() const { return _scroll->verticalScrollBar()->value(); }

// The result is local time, which decides the day heading as well as the hour:
// "2024-03-01T23:30:00Z" in a zone one hour ahead of UTC is 00:30 on 2 March. A missing or
// unreadable date gives none.
std::optional<QDateTime> NotificationInbox::moment(const Json& notification) {
    const QDateTime parsed = QDateTime::fromString(inboxTextOf(notification, "created_at"), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
}

// Tells whether a known item belongs behind the newest page, taking the last row as the oldest, so
// rows must come newest first. At equal moments the ids decide, compared as text: with a last row
// "b", an item "c" counts as older and "a" does not. An item or last row without a readable date
// gives true, so the item is kept, not lost.
bool NotificationInbox::olderThanHead(const Json& item, const std::vector<Json>& rows) {
    if (rows.empty()) return true;
    const std::optional<QDateTime> mine = moment(item);
    const std::optional<QDateTime> last = moment(rows.back());
    if (!mine || !last) return true;
    if (*mine < *last) return true;
    if (*mine > *last) return false;
    return inboxIdOf(item) > inboxIdOf(rows.back());
}

QString NotificationInbox::dayTitle(const QDateTime& moment, const QDate& today) {
    const QDate day = moment.date();
    QString prefix;
    if (day == today) prefix = korvelan::tr("Hoy") + QStringLiteral(" · ");
    else if (day == today.addDays(-1)) prefix = korvelan::tr("Ayer") + QStringLiteral(" · ");
    return prefix + UiStrings::fullDate(moment);
}

// A missing or null "items" is an empty page. Any other value that is not a list throws, which
// load() and loadOlder() turn into the error line; entries that are not maps are skipped.
std::vector<Json> NotificationInbox::rowsOf(const Json& page) {
    const Json* items = jsonMember(page, "items");
    std::vector<Json> rows;
    if (!items || items->is_null()) return rows;
    if (!items->is_array()) throw std::runtime_error("notification page items are not a list");
    for (const Json& item : *items) {
        if (item.is_object()) rows.push_back(item);
    }
    return rows;
}

// Puts the newest page in front of the older items already loaded. A known item that is absent
// from rows yet not older than the last row is dropped, as the service no longer lists it: with
// rows at 10:00 and 09:00, a known 09:30 goes and a known 08:00 stays. When the page is complete,
// or on a reset, rows alone become the list.
void NotificationInbox::mergeHead(const std::vector<Json>& rows, bool complete, bool reset) {
    std::vector<Json> merged = rows;
    if (!complete && !reset) {
        for (const Json& item : _items) {
            const QString id = inboxIdOf(item);
            const bool inRows =
                std::any_of(rows.begin(), rows.end(), [&](const Json& r) { return inboxIdOf(r) == id; });
            if (!inRows && olderThanHead(item, rows)) merged.push_back(item);
        }
    }
    _items = std::move(merged);
    // rows can be _pendingHead itself, as in showNew() and onScroll(), so it is cleared only after
    // the last use of rows.
    _pendingHead.clear();
    _pendingCount = 0;
    _pendingComplete = false;
}

QCoro::Task<> NotificationInbox::load(bool manual) {
    if (!shown()) co_return;
    if (_loading) {
        if (!manual) co_return;
        // A manual refresh always ends with fresh data.
        QPointer<NotificationInbox> self(this);
        // load(true) looks at _loading again after the wait. If several manual refreshes were
        // waiting, the first to resume starts a load and the others wait once more.
        co_await qCoro(this, &NotificationInbox::loadEnded);
        if (!self || !self->shown()) co_return;
        co_await self->load(true);
        co_return;
    }
    _loading = true;
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/notifications?order=chronological")));
        const Json page = co_await std::move(reading);
        const std::vector<Json> rows = rowsOf(page);
        // Counted against _items only, so rows already parked in _pendingHead count again on each
        // poll. With three waiting and one more arriving the result is four, which replaces the
        // old count and is not added to it.
        int fresh = 0;
        for (const Json& row : rows) {
            const QString id = inboxIdOf(row);
            if (std::none_of(_items.begin(), _items.end(), [&](const Json& item) { return inboxIdOf(item) == id; }))
                ++fresh;
        }
        // Judged after the reply has come, so it reflects where the reader is now and not where
        // they were when the request started.
        const bool atTop = manual || !_scrolled || offset() < kTopZone;
        const Json* cursor = jsonMember(page, "next_cursor");
        // Without a cursor there is nothing older, so this page is the whole list.
        const bool complete = !cursor || cursor->is_null();

        const Json* count = jsonMember(page, "unread_count");
        // A missing or non-numeric count shows as 0.
        _unread = count ? static_cast<int>(jsonDouble(*count).value_or(0)) : 0;
        // An ordinary poll leaves the cursor alone, because the older pages stay in _items: with
        // three pages loaded it must still point behind the third. The first load, a manual
        // refresh and a complete page start the list over, so they take the new cursor, and the
        // raised generation makes a loadOlder() under way discard its reply.
        if (!_loadedOnce || manual || complete) {
            _nextCursor = complete ? std::nullopt : std::optional<QString>(qText(jsonText(*cursor)));
            ++_cursorGeneration;
        }
        if (!_loadedOnce || atTop) {
            mergeHead(rows, complete, manual);
        } else {
            // The member reads further down: nothing moves; items are only
            // refreshed in place and the newer ones wait behind the button.
            for (Json& item : _items) {
                const QString id = inboxIdOf(item);
                for (const Json& row : rows) {
                    if (inboxIdOf(row) == id) item = row;
                }
            }
            // The completeness is kept with the rows, since mergeHead() needs it later to decide
            // whether older items survive.
            _pendingHead = rows;
            _pendingCount = fresh;
            _pendingComplete = complete;
        }
        _loadedOnce = true;
        _error.reset();
        build();
        if (_actions.unreadCount) _actions.unreadCount(_unread);
        // Only new rows cause the jump; a poll that merely refreshed known ones leaves the
        // position alone.
        if (atTop && fresh > 0) jumpToTopLater(true);
    } catch (const std::exception& failure) {
        // The items loaded so far stay on screen below the error line.
        if (shown()) {
            _error = shellErrorText(failure);
            build();
        }
    }
    // Cleared before the signal, otherwise a manual refresh resumed by loadEnded would find a load
    // still running and wait again. Both lines are reached after a handled failure too, so that
    // the waiting refresh gets its turn.
    _loading = false;
    emit loadEnded();
}

QCoro::Task<> NotificationInbox::loadOlder() {
    // Remembered before the request: if it starts at generation 4 and a manual refresh raises it
    // to 5, the reply continues a list that has been replaced and must not be appended.
    const int generation = _cursorGeneration;
    if (_loadingOlder || !_nextCursor || !shown()) co_return;
    _loadingOlder = true;
    // Shows the button disabled with "…" while the page is being read.
    build();
    try {
        // The cursor is opaque text, so it is encoded to keep its characters from being read as
        // part of the query: "a+b=" is sent as "a%2Bb%3D".
        const QString path = QStringLiteral("/notifications?order=chronological&before=") +
                             QString::fromUtf8(QUrl::toPercentEncoding(*_nextCursor));
        QCoro::Task<Json> reading = _scope(_api.get(path));
        const Json page = co_await std::move(reading);
        // A newest-page load replaced the cursor meanwhile: this page is stale.
        if (generation == _cursorGeneration) {
            for (const Json& row : rowsOf(page)) {
                const QString id = inboxIdOf(row);
                // An older page may repeat an item that is already listed; each id is appended
                // once.
                if (std::none_of(_items.begin(), _items.end(), [&](const Json& item) { return inboxIdOf(item) == id; }))
                    _items.push_back(row);
            }
            const Json* cursor = jsonMember(page, "next_cursor");
            _nextCursor =
                !cursor || cursor->is_null() ? std::nullopt : std::optional<QString>(qText(jsonText(*cursor)));
            _error.reset();
        }
    } catch (const std::exception& failure) {
        // A failure leaves _nextCursor as it was, so the same page can be asked for again. The
        // error of a stale request is not shown.
        if (shown() && generation == _cursorGeneration) _error = shellErrorText(failure);
    }
    _loadingOlder = false;
    if (shown()) build();
}

void NotificationInbox::onScroll() {
    if (offset() < kTopZone && _pendingCount > 0) {
        // mergeHead() sets the pending count to 0 before build() runs, so a scroll change caused
        // by build() does not merge a second time.
        mergeHead(_pendingHead, _pendingComplete);
        build();
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Reads ahead before the end is reached; _loadingOlder keeps further scroll steps from
    // starting the same request. A list too short to scroll sends no value changes, so there the
    // button in the list is the way to older pages.
    if (bar->maximum() - bar->value() < kOlderZone && _nextCursor && !_loadingOlder && _loadedOnce) launch(loadOlder());
}

void NotificationInbox::showNew() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    mergeHead(_pendingHead, _pendingComplete);
    build();
    // The click asked for the newest items, so this jump does not depend on the current position.
    jumpToTopLater(false);
}

void NotificationInbox::jumpToTopLater(bool whenInTopZone) {
    QPointer<NotificationInbox> self(this);
    // Runs in a later turn of the event loop, after the rebuild in progress has finished. The
    // position is tested again then, so a reader who has meanwhile left the top zone is not pulled
    // back.
    QTimer::singleShot(0, this, [self, whenInTopZone] {
        if (!self || !self->shown()) return;
        if (whenInTopZone && self->offset() >= kTopZone) return;
        self->_scroll->verticalScrollBar()->setValue(0);
    });
}

void NotificationInbox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load(true));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NotificationInbox::build(bool force) {
    // The header parts are set before the comparison below, so the unread count, the new-items
    // button and the error change even when no row is rebuilt.
    _title->setText(korvelan::tr("Notificaciones · {0}", {QString::number(_unread)}));
    _newButton->setText(QStringLiteral("↑ ") +
                        korvelan::tr("Nuevas notificaciones ({0})", {QString::number(_pendingCount)}));
    _newButton->setVisible(_pendingCount > 0);
    // The busy line belongs to the first load only; later polls run without it.
    _progress->setVisible(!_loadedOnce && !_error);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));

    // A poll that brought nothing new rebuilds no row.
    Json shownList = Json::array();
    // Whatever a row displays has to be in this state, or a change to it would not reach the
    // screen until something else changes.
    for (const Json& item : _items) shownList.push_back(item);
    Json shownState = {{"items", std::move(shownList)},
                       {"more", _nextCursor.has_value()},
                       {"older", _loadingOlder},
                       {"loaded", _loadedOnce}};
    if (!force && _rows && shownState == _shownState) return;
    _shownState = std::move(shownState);

    // Read before the rows are swapped, because the swap can change the scroll range and with it
    // the value.
    const int keep = offset();
    QWidget* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count())
            .toLocalTime()
            .date();
    std::optional<QDate> previous;
    bool first = true;
    for (const Json& item : _items) {
        const std::optional<QDateTime> when = moment(item);
        // A heading opens each run of items of one day. An item without a date gets none and
        // resets previous, so two items of 2 March with an undated one between them produce the
        // heading twice.
        if (when && (first || !previous || *previous != when->date())) {
            auto* heading = new QLabel(dayTitle(*when, today), rows);
            heading->setObjectName(QStringLiteral("notification-day-") + when->date().toString(Qt::ISODate));
            heading->setFont(theme::font(13, QFont::DemiBold));
            heading->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
            heading->setContentsMargins(4, first ? 0 : 8, 4, 0);
            column->addWidget(heading);
        }
        previous = when ? std::optional<QDate>(when->date()) : std::nullopt;
        first = false;
        column->addWidget(row(item));
    }
    if (_loadedOnce) {
        if (_items.empty()) {
            auto* empty = new QLabel(korvelan::tr("No hay notificaciones."), rows);
            empty->setObjectName(QStringLiteral("notifications-empty"));
            empty->setAlignment(Qt::AlignCenter);
            column->addWidget(empty);
        } else if (!_nextCursor) {
            auto* end = new QLabel(korvelan::tr("Sin más notificaciones"), rows);
            end->setObjectName(QStringLiteral("notifications-end"));
            end->setAlignment(Qt::AlignCenter);
            end->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
            column->addWidget(end);
        } else {
            auto* older = new QPushButton(
                _loadingOlder ? QStringLiteral("…") : korvelan::tr("Cargar notificaciones anteriores"), rows);
            older->setObjectName(QStringLiteral("older-notifications"));
            older->setEnabled(!_loadingOlder);
            connect(older, &QPushButton::clicked, this, [this] { launch(loadOlder()); });
            column->addWidget(older, 0, Qt::AlignHCenter);
        }
    }
    column->addStretch(1);
    // The button for older items sits inside these rows and its click can lead here, so the old
    // widget is only taken out and hidden now; it is destroyed when control is back in the event
    // loop.
    if (_rows) {
        _listLayout->removeWidget(_rows);
        _rows->hide();
        _rows->deleteLater();
    }
    _rows = rows;
    _listLayout->addWidget(rows);
    // The list keeps its place across rebuilds.
    _scroll->widget()->adjustSize();
    // setValue() clamps to the current range, so the body has to take its new size first or a
    // place far down would be cut short.
    _scroll->verticalScrollBar()->setValue(keep);
}

QWidget* NotificationInbox::row(const Json& item) {
    auto* inner = new QWidget;
    auto* line = new QHBoxLayout(inner);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* icon = new QLabel(inner);
    // Drawn at the screen's pixel ratio to stay sharp: at a ratio of 2 the 24-pixel icon is
    // rendered with 48 pixels a side.
    icon->setPixmap(iconFor(inboxTextOf(item, "kind")).pixmap(QSize(24, 24), devicePixelRatioF()));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new WrapAnywhereLabel(UiStrings::notice(item), inner);
    title->passPresses();
    title->setFont(theme::font(14, QFont::DemiBold));
    texts->addWidget(title);
    if (const std::optional<QDateTime> when = moment(item)) {
        auto* time =
            new QLabel(QLocale(UiStrings::currentLanguage()).toString(when->time(), QStringLiteral("HH:mm")), inner);
        time->setFont(theme::font(12));
        time->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
        texts->addWidget(time);
    }
    line->addLayout(texts, 1);
    const bool read = readBool(item, "read");
    auto* mark = new QLabel(read ? QStringLiteral("✓") : QStringLiteral("●"), inner);
    mark->setObjectName(read ? QStringLiteral("read-tick") : QStringLiteral("unread-dot"));
    mark->setStyleSheet(theme::withColours(read ? QStringLiteral("color: {inkMuted};")
                                                : QStringLiteral("color: {primary}; font-size: 10px;")));
    line->addWidget(mark);

    // The card holds its own copy of the item, so a tap opens what the row shows even after _items
    // has been replaced.
    auto* card = new TapCard([this, item] { launch(open(item)); });
    card->setObjectName(inboxIdOf(item));
    // The colours go in first, then arg() puts the id into every %1. The id selector is needed
    // because QLabel is a QFrame too: a plain QFrame rule would draw the border around the labels
    // inside the card.
    card->setStyleSheet(
        theme::withColours(
            QStringLiteral(
                "QFrame#%1 { background: {surface}; border: 1px solid {cardBorder}; border-radius: 14px; } "
                "QFrame#%1:hover { background: {hoverFill}; } QFrame#%1:focus { border: 2px solid {primary}; }"))
            .arg(inboxIdOf(item)));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 10, 14, 10);
    cardLayout->addWidget(inner);
    return card;
}

// Completes when the dialog has closed, without telling how. The body becomes a child of the
// dialog, which deletes itself on closing, so the caller must not use the body afterwards.
QCoro::Task<> NotificationInbox::showDialog(QString title, QWidget* body, QString button) {
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("notification-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new WrapAnywhereLabel(title, dialog);
    heading->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(heading);
    body->setParent(dialog);
    column->addWidget(body);
    auto* close = new QPushButton(button, dialog);
    close->setObjectName(QStringLiteral("notification-dialog-close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    _dialog = dialog;
    if (_navigator) _navigator->pushOverlay(dialog);
    dialog->open();
    // The wait goes through _scope and holds the dialog by QPointer, since the dialog deletes
    // itself on closing.
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    co_await std::move(closing);
    _dialog = nullptr;
}

// Runs the action of the notification's kind; false when the page went
// before a dialog could open.
QCoro::Task<> NotificationInbox::openTarget(const Json& notification) {
    // A kind that needs a target but has none falls through to the last branch: "incident" without
    // target_id only shows its title. An action the shell did not set is skipped without an error,
    // and open() still marks the notification read.
    const QString kind = inboxTextOf(notification, "kind");
    const bool target = hasValue(notification, "target_id");
    const QString targetId = inboxTextOf(notification, "target_id");
    if (kind == QLatin1String("staff_account") && target) {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/staff/actions/") + pathSegment(targetId)));
        const Json action = co_await std::move(reading);
        // The page may have gone while the reply was on its way. Throwing, instead of returning,
        // keeps open() from marking as read something that was never shown.
        if (!shown()) throw ScopeEnded{};
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(selectable(inboxTextOf(action, "subject_name"), body, QFont::Bold));
        column->addWidget(selectable(inboxTextOf(action, "reason"), body));
        {
            QCoro::Task<> dialog = showDialog(korvelan::tr("Registro de administración"), body, korvelan::tr("Cerrar"));
            co_await std::move(dialog);
        }
    } else if (kind == QLatin1String("truck_assigned")) {
        if (!shown()) throw ScopeEnded{};
        const QString title =
            hasValue(notification, "title") ? inboxTextOf(notification, "title") : korvelan::tr("Camión asignado");
        {
            QCoro::Task<> dialog =
                showDialog(korvelan::tr("Camión asignado"), selectable(title, nullptr), korvelan::tr("De acuerdo"));
            co_await std::move(dialog);
        }
        // The acknowledgement waits until the notice has been closed. If the request throws, the
        // notification is not marked read either, so it can be opened again.
        if (target) {
            QCoro::Task<Json> acknowledging = _scope(_api.post(QStringLiteral("/me/vehicle-assignment/") +
                                                               pathSegment(targetId) + QStringLiteral("/acknowledge")));
            co_await std::move(acknowledging);
        }
    } else if (kind.startsWith(QLatin1String("contractor_")) && target) {
        if (_actions.openContractorDocuments) {
            QCoro::Task<> step = _scope(_actions.openContractorDocuments(targetId));
            co_await std::move(step);
        }
    } else if (kind.startsWith(QLatin1String("vacation_"))) {
        if (_actions.openVacation) {
            QCoro::Task<> step = _scope(_actions.openVacation(notification));
            co_await std::move(step);
        }
    } else if ((kind == QLatin1String("incident") || kind == QLatin1String("unpaid_urgent") ||
                kind == QLatin1String("payment_confirmation")) &&
               target) {
        if (_actions.openIncident) {
            QCoro::Task<> step = _scope(_actions.openIncident(targetId));
            co_await std::move(step);
        }
    } else if (kind == QLatin1String("chat") &&
               (hasValue(notification, "conversation_id") || hasValue(notification, "sender_id"))) {
        // The conversation is named by its own id if there is one, else by the sender. A message
        // id then selects openMessage, which gets both ids; without it the conversation is opened
        // as a whole.
        const QString conversation = hasValue(notification, "conversation_id")
                                         ? inboxTextOf(notification, "conversation_id")
                                         : inboxTextOf(notification, "sender_id");
        if (hasValue(notification, "message_id")) {
            if (_actions.openMessage) {
                QCoro::Task<> step =
                    _scope(_actions.openMessage(conversation, inboxTextOf(notification, "message_id")));
                co_await std::move(step);
            }
        } else if (_actions.openConversation) {
            {
                QCoro::Task<> step = _scope(_actions.openConversation(conversation));
                co_await std::move(step);
            }
        }
    } else if (opensTrip(kind) && target) {
        if (_actions.openTrip) {
            QCoro::Task<> step = _scope(_actions.openTrip(targetId));
            co_await std::move(step);
        }
    } else {
        // The fallback for unknown kinds and for those lacking their target: the title is shown as
        // it came, in text that can be selected.
        if (!shown()) throw ScopeEnded{};
        {
            QCoro::Task<> dialog =
                showDialog(korvelan::tr("Notificaciones"), selectable(inboxTextOf(notification, "title"), nullptr),
                           korvelan::tr("Cerrar"));
            co_await std::move(dialog);
        }
    }
}

// The notification is taken by value because a rebuild during the waits can delete the tapped card
// together with its copy; openTarget() refers to the one held here.
QCoro::Task<> NotificationInbox::open(Json notification) {
    // One notification at a time: a second tap is ignored until the action, the read mark and the
    // reload are over.
    if (_opening) co_return;
    _opening = true;
    const QString id = inboxIdOf(notification);
    try {
        QCoro::Task<> acting = openTarget(notification);
        co_await std::move(acting);
        QCoro::Task<Json> marking =
            _scope(_api.post(QStringLiteral("/notifications/") + pathSegment(id) + QStringLiteral("/read")));
        co_await std::move(marking);
        if (shown()) {
            // The tick shows before the reload brings it.
            for (Json& item : _items) {
                if (inboxIdOf(item) == id) item["read"] = true;
            }
            build();
            // Not a manual load, so it keeps the reader's place and returns at once if a poll is
            // already running. The unread count in the title changes only with a reply, not with
            // the tick set above.
            QCoro::Task<> reloading = load();
            co_await std::move(reloading);
        }
    } catch (const std::exception& failure) {
        if (shown()) {
            _error = shellErrorText(failure);
            build();
        }
    }
    // Reset after a handled failure as well, or no further notification could be opened on this
    // page.
    _opening = false;
}

}  // namespace korvelan
