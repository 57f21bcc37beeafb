/*
 * Shows one list of records twice, as a layer on a map and as rows beneath it. Two paths fill
 * _records: read(), which asks the API itself, and loaded(), the callback handed to the map layer;
 * each replaces the whole list and ends in render(). render() rebuilds the rows in record order,
 * so a row number is also the index that openRecord() looks up. The constructor makes every widget
 * before it registers the language callback and starts the first read, because both lead to
 * render(), which uses the widgets unchecked.
 */
#include "application/app/fleet/roadside_trailers_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailer_sheet.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_attribution.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"

namespace korvelan::fleet {

namespace {

// The pixmap has 44 pixels at ratio 2, so the painter works in 22 × 22 units, the icon size set on
// the list, and the drawing stays sharp on a dense screen.
QIcon trailerRowIcon() {
    QPixmap pixmap(QSize(44, 44));
    pixmap.setDevicePixelRatio(2);
    // A new pixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintRoadsideTrailerIcon(painter, QRectF(0, 0, 22, 22), theme::kInk);
    // The icon takes a copy of the pixmap, so painting on it has to be over by then.
    painter.end();
    return QIcon(pixmap);
}

QIcon chevronIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        },
        theme::kInkFaint);
}

// The label is made without a parent; the layout it is added to gives it one. Its colour goes in
// as WindowText, the palette role a QLabel draws its text with.
QLabel* textLine(const QString& name, const QColor& colour) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme::font(14));
    label->setContentsMargins(16, 8, 16, 8);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

RoadsideTrailersPage::RoadsideTrailersPage(KorvelanApi& api, Navigator* navigator, Environment environment,
                                           QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator) {
    theme::setUpPage(this, QStringLiteral("roadside-trailers-page"));
    // Timers left out of the environment fall back to the system's.
    TimerSource& timers = environment.timers ? *environment.timers : systemTimers();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("roadside"));
    _title = titleBar.title;
    _refresh = pageReloadButton(QStringLiteral("roadside-refresh"), [this] { launch(read()); });
    titleBar.row->addWidget(_refresh);
    outer->addWidget(titleBar.bar);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("roadside-progress"));
    // A range of 0 to 0 turns the bar into a busy indicator, as the length of a read is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);
    _errorLabel = textLine(QStringLiteral("roadside-error"), theme::kError);
    outer->addWidget(_errorLabel);
    _empty = textLine(QStringLiteral("roadside-empty"), theme::kInkMuted);
    outer->addWidget(_empty);

    MapOptions options;
    options.initialCenter = LatLng{kStartLatitude, kStartLongitude};
    options.initialZoom = kStartZoom;
    options.maxZoom = kMaxZoom;
    options.backgroundColor = theme::map::roadside::kBackground;
    options.gestures = allMapGestures();
    _map = new MapView(options);
    _map->setObjectName(QStringLiteral("roadside-map"));
    // The factory may be unset or may return null; the map then keeps its background colour. The
    // base goes in before the trailer layer so that it lies beneath it.
    if (environment.baseMap) {
        if (MapLayer* base = environment.baseMap()) _map->addLayer(base);
    }
    // The layer's callbacks hold this guarded pointer instead of the bare page, so a call that
    // comes after the page is gone finds null and does not touch it.
    QPointer<RoadsideTrailersPage> self(this);
    // The second callback answers whether the page is uncovered. Without a navigator there is
    // nothing to ask, so it answers true.
    _layer = new RoadsideTrailerLayer(
        api,
        [self](const Json& records) {
            if (self) self->loaded(records);
        },
        [self] { return self && self->_navigator ? self->_navigator->isOnTop(self.data()) : true; },
        environment.lifecycle, timers);
    _layer->setOnTrailerTapped([self](const Json& record) {
        if (self) showRoadsideTrailer(self, record, self->_navigator);
    });
    _map->addLayer(_layer);
    AttributionOptions credits;
    credits.text = kCredits;
    credits.textOnly = true;
    auto* attribution = new MapAttribution(credits);
    attribution->setObjectName(QStringLiteral("roadside-credits"));
    // Left and top stay free, which pins the credits 4 pixels from the right and bottom edges.
    _map->addOverlay(attribution, MapView::anchored(std::nullopt, std::nullopt, 4, 4));
    // The stretch of 1 gives the map the spare height; the list below has a fixed height from
    // fitList().
    outer->addWidget(_map, 1);

    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("roadside-list"));
    _list->setIconSize(QSize(22, 22));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setFont(theme::font(14));
    _list->setSpacing(2);
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openRecord(_list->row(item)); });
    outer->addWidget(_list);
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), _list);
    // With this context the shortcut fires only while the list itself has the focus. Without a
    // current row it passes -1, which openRecord() turns away.
    enter->setContext(Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, [this] { openRecord(_list->currentRow()); });
    fitList();

    // The title and the texts render() writes depend on the language, so they are set in this
    // callback and not once above.
    UiStrings::localized(this, [this] {
        _title->setText(title());
        render();
    });
    launch(read());
}

RoadsideTrailersPage::~RoadsideTrailersPage() = default;

QString RoadsideTrailersPage::title() const { return roadsideLabel(Roadside::PageTitle); }

// _loading is set before the wait, so a second call from the button or F5 ends at once. If the
// request or the reading of its reply throws, _records keeps the last good list and the error is
// shown above it.
QCoro::Task<> RoadsideTrailersPage::read() {
    if (_loading) co_return;
    _loading = true;
    render();
    try {
        QCoro::Task<Json> request = _scope(_api.getList(RoadsideTrailerLayer::kPath));
        const Json reply = co_await std::move(request);
        _records = roadside::shownRecords(reply);
        _error.reset();
    } catch (const std::exception&) {
        _error = roadsideLabel(Roadside::RefreshFailed);
    }
    // This must come before render(), which reads the flag to enable the button and hide the
    // progress bar.
    _loading = false;
    render();
}

// The map is centred once. _centred is set only when the first record has a position, so a list
// that is empty or starts with an unplaced trailer leaves the chance to a later load. After that,
// loads no longer move the camera.
void RoadsideTrailersPage::loaded(const Json& records) {
    _records = records;
    if (!_centred && !_records.empty()) {
        if (const std::optional<LatLng> first = roadside::position(_records.front())) {
            _centred = true;
            _map->controller()->move(*first, kTrailerZoom);
        }
    }
    render();
}

void RoadsideTrailersPage::openRecord(int row) {
    // One sheet at a time: a row does nothing while something covers the page.
    if (_navigator && !_navigator->isOnTop(this)) return;
    // Covers the -1 of a missing current row as well as a row past the end.
    if (row < 0 || row >= static_cast<int>(_records.size())) return;
    const Json record = _records[static_cast<std::size_t>(row)];
    // A record without a position leaves the map where it is, but its sheet still opens.
    if (const std::optional<LatLng> at = roadside::position(record)) _map->controller()->move(*at, kRowZoom);
    showRoadsideTrailer(this, record, _navigator);
}

void RoadsideTrailersPage::render() {
    _refresh->setEnabled(!_loading);
    _progress->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    if (_error) setShownText(_errorLabel, *_error);
    // While a read runs an empty list means nothing yet, so the notice waits for its end.
    const bool empty = _records.empty() && !_loading;
    _empty->setVisible(empty);
    if (empty) setShownText(_empty, roadsideLabel(Roadside::NoTrailers));
    _list->clear();
    // Plates, loads and names come from outside: a row shows a line of each.
    const QFont font = _list->font();
    for (const Json& record : _records) {
        const QString subtitle = roadside::loadText(record) + QStringLiteral(" · ") + roadside::driverName(record);
        // The line break gives each row two lines: the plate, then the load and the driver.
        auto* item = new QListWidgetItem(
            trailerRowIcon(), outsideLine(font, roadside::plate(record)) + u'\n' + outsideLine(font, subtitle));
        item->setData(Qt::UserRole, roadside::markerKey(record));
        item->setToolTip(roadside::plate(record));
        _list->addItem(item);
        auto* chevron = new QLabel;
        chevron->setPixmap(chevronIcon().pixmap(QSize(18, 18)));
        chevron->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Clicks pass through the chevron to the list, so a tap on it counts as a tap on the row.
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The item has to be in the list before it can carry a widget; the list then owns the
        // chevron.
        _list->setItemWidget(item, chevron);
    }
}

// The height follows the screen, not the page: 800 pixels give 216, while 1000 would give 270 and
// are held at 220. Without a screen 800 is assumed.
void RoadsideTrailersPage::fitList() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 800;
    _list->setFixedHeight(std::min(kListMaxHeight, static_cast<int>(screenHeight * kListShare)));
}

void RoadsideTrailersPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The page may have come to another screen since the last fit.
    fitList();
}

void RoadsideTrailersPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(read());
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvelan::fleet
