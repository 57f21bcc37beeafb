/*
 * Shows a list of arrivals and departures read from one API path and keeps it current. The path
 * helpers build that address for a pin, shift, trip or member, and the page polls it without
 * knowing which one it has. The constructor, the timer, the reload button and F5 all go through
 * load(), which replaces the events or records an error and then calls render(). render() derives
 * the whole view from the stored state, so state changes first and drawing follows. The title,
 * detail and direction functions read loosely typed JSON and put up with absent fields.
 */
#include "application/app/place_pages/zone_events_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::places {

namespace {

// Gives the empty text when the key is absent or holds something other than a string, so callers
// can chain and compare fields without checking types first.
QString eventText(const Json& event, const char* key) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// The first of the keys that holds a text, else the empty text.
QString firstText(const Json& event, std::initializer_list<const char*> keys) {
    // An empty string counts as absent, so company_name "" with title "Norte" gives "Norte".
    for (const char* key : keys) {
        const QString text = eventText(event, key);
        if (!text.isEmpty()) return text;
    }
    return {};
}

// A door with an arrow going in (an entry) or coming out.
QIcon doorIcon(bool entry) {
    // Both drawings stay between 4 and 20 on each axis. For an entry the frame stands on the right
    // and the arrow tip stops inside it at x = 14; for an exit the frame stands on the left and
    // the arrow runs out to x = 20.
    return lineIcon(
        [entry](QPainter& p) {
            if (entry) {
                p.drawPolyline(QPolygonF({QPointF(13, 4), QPointF(19, 4), QPointF(19, 20), QPointF(13, 20)}));
                p.drawLine(QPointF(4, 12), QPointF(14, 12));
                p.drawPolyline(QPolygonF({QPointF(10, 8), QPointF(14, 12), QPointF(10, 16)}));
            } else {
                p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(5, 4), QPointF(5, 20), QPointF(11, 20)}));
                p.drawLine(QPointF(10, 12), QPointF(20, 12));
                p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
            }
        },
        theme::map::zones::kBlue);
}

// Encodes the slash too, so an id such as "a/b" becomes "a%2Fb" and stays one path segment. The
// encoded bytes are plain ASCII, so reading them as Latin-1 loses nothing.
QString segment(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

}  // namespace

// Any other kind, including a missing or unknown one, counts as an exit. That agrees with
// zoneEventTitle(), whose last branch also words it as a departure, so icon and title match.
bool zoneEventIsEntry(const Json& event) {
    const QString kind = eventText(event, "kind");
    return kind == QLatin1String("arrival") || kind == QLatin1String("site_enter") ||
           kind == QLatin1String("dock_enter");
}

QString zoneEventTitle(const Json& event) {
    const QString kind = eventText(event, "kind");
    if (kind == QLatin1String("site_enter")) {
        // The site's own name or nothing: a bare label does not name a site.
        return korvelan::tr("Entrada recinto") + QStringLiteral(" · ") + firstText(event, {"company_name", "title"});
    }
    // Unlike a site entry, these kinds may fall back to the label: a dock_exit with only label
    // "M3" reads "Salida muelle · M3".
    const QString name = firstText(event, {"company_name", "title", "label"});
    QString text;
    if (kind == QLatin1String("dock_enter")) {
        text = korvelan::tr("Entrada muelle · {0}");
    } else if (kind == QLatin1String("dock_exit")) {
        text = korvelan::tr("Salida muelle · {0}");
    } else if (kind == QLatin1String("site_exit")) {
        text = korvelan::tr("Salida recinto · {0}");
    } else if (kind == QLatin1String("arrival")) {
        // Only an arrival looks at area_role; a waiting area is worded as parking, any other role
        // or none as a plain arrival.
        text = eventText(event, "area_role") == QLatin1String("waiting") ? korvelan::tr("Llegada parking · {0}")
                                                                         : korvelan::tr("Llegada a {0}");
    } else {
        text = korvelan::tr("Salida de {0}");
    }
    return UiStrings::format(text, {name});
}

// Plate, separator, then the time in the computer's local zone, for example "1234 ABC · 05/03/2025
// 14:07". When the time can't be parsed the text ends after the separator.
QString zoneEventDetail(const Json& event) {
    QString detail = eventText(event, "plate") + QStringLiteral(" · ");
    if (const std::optional<ServiceTime> at = parseServiceTime(eventText(event, "occurred_at"))) {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
        detail += QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    return detail;
}

QString placeZoneEventsPath(const QString& pinId) { return QStringLiteral("/pins/%1/zone-events").arg(segment(pinId)); }
QString shiftZoneEventsPath(const QString& shiftId) {
    return QStringLiteral("/fleet/shifts/%1/zone-events").arg(segment(shiftId));
}
QString tripZoneEventsPath(const QString& tripId) {
    return QStringLiteral("/trips/%1/zone-events").arg(segment(tripId));
}
// Both values go in through one arg() call, which fills the places in a single pass. With chained
// calls, the "%2" inside an encoded "a%2Fb" would be taken for the second placeholder.
QString memberZoneEventsPath(const QString& memberId, const QString& dayKey) {
    return QStringLiteral("/members/%1/zone-events?day=%2").arg(segment(memberId), segment(dayKey));
}

ZoneEventsPage::ZoneEventsPage(KorvelanApi& api, QString path, QString title, bool allZonesNote, Navigator* navigator,
                               ZoneEventsEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _path(std::move(path)),
      _title(std::move(title)),
      _allZonesNote(allZonesNote),
      _navigator(navigator),
      _lifecycle(environment.lifecycle ? environment.lifecycle : &Lifecycle::instance()) {
    theme::setUpPage(this, QStringLiteral("zone-events-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("zone-events"));
    _titleLabel = titleBar.title;
    _titleLabel->setWordWrap(true);
    _refresh = pageReloadButton(QStringLiteral("zone-events-refresh"), [this] { launch(load()); });
    titleBar.row->addWidget(_refresh);
    outer->addWidget(titleBar.bar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("zone-events-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    const auto textLine = [](const QString& name, const QColor& colour) {
        auto* label = new WrapAnywhereLabel;
        label->setObjectName(name);
        label->setFont(theme::font(14));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        return label;
    };
    _note = textLine(QStringLiteral("zone-events-note"), theme::kInkMuted);
    column->addWidget(_note);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("zone-events-progress"));
    // An empty range makes the bar a moving busy indicator, since the progress of a request is
    // unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLabel = textLine(QStringLiteral("zone-events-error"), theme::kError);
    column->addWidget(_errorLabel);
    _empty = textLine(QStringLiteral("zone-events-empty"), theme::kInkMuted);
    column->addWidget(_empty);
    _rows = new QWidget;
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(4);
    _kept = std::make_unique<KeptRows>(_rowsLayout);
    column->addWidget(_rows);
    // Takes up the spare height, so a short list stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    TimerSource& timers = environment.timers ? *environment.timers : systemTimers();
    _timer = timers.periodic(kRefreshPeriod, [this] { tick(); });

    // Rows are matched by event data, which a language change leaves untouched, so they have to be
    // dropped for render() to make them again with new texts.
    UiStrings::localized(this, [this] {
        // The rows carry the texts of the language they were made in.
        _kept->clear();
        render();
    });
    // Comes last because load() calls render(), which touches every widget made above.
    launch(load());
}

// The timer's callback holds this page, so the timer goes before the other members are destroyed.
ZoneEventsPage::~ZoneEventsPage() { _timer.reset(); }

// A poll is skipped, not queued, while the app is in the background or another page covers this
// one; the next period checks again. Without a navigator only the foreground counts.
void ZoneEventsPage::tick() {
    if (!_lifecycle->isForeground()) return;
    if (_navigator && !_navigator->isOnTop(this)) return;
    launch(load());
}

QCoro::Task<> ZoneEventsPage::load() {
    // Timer, button and F5 can overlap. A call made while a request is running returns at once, so
    // two replies never compete for _events.
    if (_busy) co_return;
    _busy = true;
    // Disables the reload button for the duration of the request; the rows already shown stay.
    render();
    try {
        QCoro::Task<Json> request = _scope(_api.getList(_path));
        Json reply = co_await std::move(request);
        Json events = Json::array();
        for (Json& item : reply) {
            // Entries that aren't objects are dropped here, so the rest of the page can look up
            // keys in every event.
            if (item.is_object()) events.push_back(std::move(item));
        }
        _events = std::move(events);
        _error.reset();
    } catch (const KorvelanApiException& failure) {
        // A failure leaves _events alone, so the last good rows stay on screen under the error.
        // The error itself lasts until a load succeeds.
        _error = failure.message();
    } catch (const std::exception& failure) {
        _error = QString::fromUtf8(failure.what());
    }
    _busy = false;
    // Cleared after success and failure alike and not set again here, so later polls run without
    // showing the progress bar.
    _loading = false;
    render();
}

void ZoneEventsPage::render() {
    setShownText(_titleLabel, _title);
    _refresh->setEnabled(!_busy);
    _note->setVisible(_allZonesNote);
    if (_allZonesNote) {
        setShownText(_note, korvelan::tr("Se registran todas las zonas visitadas, aunque no coincidan con el viaje."));
    }
    _progress->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    // _error keeps the raw message and is translated at each drawing, so it follows a change of
    // language.
    if (_error) setShownText(_errorLabel, UiStrings::serverError(*_error));
    // An empty list is announced only after a load has ended without error; otherwise "no events"
    // could stand beside a failure.
    const bool empty = !_loading && _events.empty() && !_error;
    _empty->setVisible(empty);
    if (empty) setShownText(_empty, korvelan::tr("Todavía no hay llegadas o salidas confirmadas por GPS."));

    // A poll that brings the same events keeps every row; a changed event is
    // drawn again alone.
    for (const Json& event : _events) {
        const Json* id = jsonMember(event, "id");
        // The id identifies the row between polls, for example "event:42", while the event passed
        // next to it shows whether the content changed.
        const QString key = QStringLiteral("event:") + (id ? qText(jsonId(*id)) : QString());
        // The lambda refers to an element of _events, so it must not be kept beyond this call: the
        // next load replaces the array.
        _kept->place(key, event, [this, &event] { return eventRow(event); });
    }
    _kept->finish();
}

QWidget* ZoneEventsPage::eventRow(const Json& event) {
    {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("zone-event-row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        auto* icon = new QLabel;
        icon->setPixmap(doorIcon(zoneEventIsEntry(event)).pixmap(QSize(24, 24)));
        icon->setAlignment(Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new WrapAnywhereLabel;
        title->setObjectName(QStringLiteral("zone-event-title"));
        title->setFont(theme::font(15, QFont::DemiBold));
        setShownText(title, zoneEventTitle(event));
        auto* detail = new WrapAnywhereLabel;
        detail->setObjectName(QStringLiteral("zone-event-detail"));
        detail->setFont(theme::font(13));
        QPalette muted = detail->palette();
        muted.setColor(QPalette::WindowText, theme::kInkMuted);
        detail->setPalette(muted);
        setShownText(detail, zoneEventDetail(event));
        texts->addWidget(title);
        texts->addWidget(detail);
        auto* gps = new QLabel(QStringLiteral("GPS"));
        gps->setFont(theme::font(11, QFont::DemiBold));
        QPalette mark = gps->palette();
        mark.setColor(QPalette::WindowText, theme::map::zones::kBlueGrey);
        gps->setPalette(mark);
        line->addWidget(icon);
        // The texts take all the spare width, which keeps the GPS mark at the right edge.
        line->addLayout(texts, 1);
        line->addWidget(gps, 0, Qt::AlignVCenter);
        return row;
    }
}

QStringList ZoneEventsPage::shownTexts() const {
    QStringList texts;
    // isHidden() tells whether render() hid the label itself; isVisible() would also be false
    // whenever the page is not on screen.
    if (!_note->isHidden()) texts << _note->text();
    if (!_errorLabel->isHidden()) texts << _errorLabel->text();
    if (!_empty->isHidden()) texts << _empty->text();
    for (int i = 0; i < _rowsLayout->count(); ++i) {
        QWidget* row = _rowsLayout->itemAt(i)->widget();
        if (!row) continue;
        // Found by the object names that eventRow() sets, so the names must change in both places
        // together. Each row yields one entry, the title and detail parted by a line break.
        const auto* title = row->findChild<QLabel*>(QStringLiteral("zone-event-title"));
        const auto* detail = row->findChild<QLabel*>(QStringLiteral("zone-event-detail"));
        texts << title->text() + u'\n' + detail->text();
    }
    return texts;
}

// F5 is consumed here and does nothing while a load is running; other keys go on to the base
// class.
void ZoneEventsPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvelan::places
