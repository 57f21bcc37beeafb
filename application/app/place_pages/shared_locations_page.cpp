/*
 * Shows shared places as markers on a map, with a search box and, when creation is allowed, a way
 * to add a place. The viewport feed delivers records to accept, which stores them in _places and
 * redraws markers and suggestions; the markers in turn start photo reads, and a photo that arrives
 * redraws them. Typing sets _query, which filters the markers locally at once, while a delayed
 * request fills _serverResults for the suggestion list alone. The render methods work from this
 * state, so whoever changes it must call the matching one.
 */
#include "application/app/place_pages/shared_locations_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/fleet/pin_familiarity.h"
#include "application/app/fleet/pin_feed.h"
#include "application/app/fleet/pin_layer.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/satellite_view.h"
#include "application/app/place_pages/place_map_backdrop.h"
#include "application/app/places/place_record.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/page_controls.h"
#include "application/components/same_ui_data.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::places {

namespace {

using namespace theme::map::shared;

// Keeps only the objects of a list, so later code can look up fields without checking each item. A
// list of one object, a null and a number gives one record, and anything that is not a list gives
// an empty one.
Json objectsOf(const Json& list) {
    Json records = Json::array();
    if (!list.is_array()) return records;
    for (const Json& item : list) {
        if (item.is_object()) records.push_back(item);
    }
    return records;
}

// A parking sign: a rounded square with a "P".
void paintParkingSign(QPainter& painter, const QRectF& box) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlaceSymbol);
    painter.drawRoundedRect(box, box.width() / 5, box.width() / 5);
    QFont font = theme::font(box.height() * 0.72, QFont::Bold);
    painter.setFont(font);
    painter.setPen(kPlaceRing);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("P"));
}

// A warehouse: a block under a pitched roof with a door.
void paintWarehouse(QPainter& painter, const QRectF& box) {
    const double u = box.width() / 10;
    const QPointF c = box.center();
    QPainterPath building;
    building.moveTo(c + QPointF(-4.5 * u, 4.5 * u));
    building.lineTo(c + QPointF(-4.5 * u, -1 * u));
    building.lineTo(c + QPointF(0, -4.5 * u));
    building.lineTo(c + QPointF(4.5 * u, -1 * u));
    building.lineTo(c + QPointF(4.5 * u, 4.5 * u));
    building.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlaceSymbol);
    painter.drawPath(building);
    painter.setBrush(kPlaceRing);
    painter.drawRect(QRectF(c + QPointF(-2 * u, 0.5 * u), QSizeF(4 * u, 4 * u)));
}

// A white disc with a soft shadow holding the photo, or the place's symbol.
std::shared_ptr<const MarkerContent> placeDisc(double side, bool parking, std::optional<QImage> photo) {
    // The lambda owns its copy of the photo because the drawing is cached in _contents and painted
    // later, after the arguments are gone.
    return paintedContent([side, parking, photo = std::move(photo)](QPainter& painter, const QRectF& box) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF disc(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        // The widest and faintest ring is painted first. Ring 4 reaches 2 pixels past the disc at
        // a fifth of the shadow's alpha, ring 1 half a pixel at one half; they overlap, so the
        // shadow darkens towards the disc. Each is shifted down by 1 pixel.
        for (int ring = 4; ring >= 1; --ring) {
            QColor shade = kPlaceShadow;
            shade.setAlphaF(kPlaceShadow.alphaF() / (ring + 1));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shade);
            painter.drawEllipse(disc.adjusted(-ring / 2.0, -ring / 2.0 + 1, ring / 2.0, ring / 2.0 + 1));
        }
        painter.setBrush(kPlaceRing);
        painter.drawEllipse(disc);
        const QRectF inner = disc.adjusted(2, 2, -2, -2);
        if (photo && !photo->isNull()) {
            QPainterPath clip;
            clip.addEllipse(inner);
            painter.setClipPath(clip);
            // Scales the photo to cover the circle, keeping its proportions. With a side of 40 the
            // inner circle is 36 wide, and a photo of 200 by 100 becomes 72 by 36: the clip cuts
            // 18 pixels off the left and right.
            const QSizeF scaled = QSizeF(photo->size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF(inner.center().x() - scaled.width() / 2, inner.center().y() - scaled.height() / 2,
                                     scaled.width(), scaled.height()),
                              *photo);
        } else {
            const double symbol = side * 0.55;
            const QRectF symbolBox(disc.center().x() - symbol / 2, disc.center().y() - symbol / 2, symbol, symbol);
            if (parking) paintParkingSign(painter, symbolBox);
            else paintWarehouse(painter, symbolBox);
        }
        painter.restore();
    });
}

QCoro::Task<bool> photoArrived(SharedTask<QByteArray> photo) {
    try {
        co_await photo;
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QIcon addPlaceIcon(bool adding) {
    if (!adding) return planner::addLocationIcon(theme::kSurface);
    // A pointing hand: the next tap places the new place.
    return lineIcon(
        [](QPainter& painter) {
            painter.setBrush(Qt::NoBrush);
            QPainterPath hand;
            hand.moveTo(9, 21);
            hand.lineTo(6, 15);
            hand.cubicTo(5, 13, 7, 12, 8.5, 13.5);
            hand.lineTo(10, 15);
            hand.lineTo(10, 5);
            hand.cubicTo(10, 3.5, 12.5, 3.5, 12.5, 5);
            hand.lineTo(12.5, 11);
            hand.lineTo(17, 12);
            hand.cubicTo(18.5, 12.4, 19, 13.5, 18.8, 15);
            hand.lineTo(18, 21);
            painter.drawPath(hand);
        },
        theme::kSurface);
}

}  // namespace

// Members are set up in the order of their declaration. _lifecycle reads the member _environment,
// since the parameter has been moved from, so _environment has to stay declared before it.
SharedLocationsPage::SharedLocationsPage(KorvelanApi& api, Navigator* navigator, ShowPin showPin, CreatePin createPin,
                                         SharedLocationsEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _showPin(std::move(showPin)),
      _createPin(std::move(createPin)),
      _environment(std::move(environment)),
      _lifecycle(_environment.lifecycle ? _environment.lifecycle : &Lifecycle::instance()) {
    theme::setUpPage(this, QStringLiteral("shared-locations-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("shared-locations"));
    QLabel* title = titleBar.title;
    titleBar.row->addWidget(new SatelliteViewButton);
    titleBar.row->addWidget(pageReloadButton(QStringLiteral("shared-locations-refresh"), [this] { launch(load()); }));
    outer->addWidget(titleBar.bar);

    auto* top = new QWidget;
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(16, 4, 16, 8);
    topColumn->setSpacing(6);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("shared-locations-search"));
    _search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    _search->setClearButtonEnabled(true);
    // textEdited fires only for the user's own edits, so the clear() in chooseSuggestion does not
    // start another search.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) { searchPins(text); });
    topColumn->addWidget(_search);
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("shared-locations-error"));
    _errorLabel->setWordWrap(true);
    // The message can come from the service, so it is shown as plain text and markup in it is not
    // interpreted.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    topColumn->addWidget(_errorLabel);
    outer->addWidget(top);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("shared-locations-progress"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    // The map and what stands over it: the suggestions at the top, the add
    // button or the read-only chip in the bottom right corner.
    auto* area = new QWidget;
    auto* stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    MapOptions options;
    options.initialCenter = kStartCenter;
    options.initialZoom = kStartZoom;
    options.maxZoom = kMaxZoom;
    Clock& clock = _environment.clock ? *_environment.clock : systemClock();
    TimerSource& timers = _environment.timers ? *_environment.timers : systemTimers();
    _map = new MapView(options, nullptr, clock, timers);
    _map->setObjectName(QStringLiteral("shared-locations-map"));
    _backdrop = new PlaceMapBackdrop(*_map, _environment.baseMap);
    _markers = new MarkerLayer;
    _map->addLayer(_markers);
    // Callbacks handed to the layers, the feed and the lifecycle hold this guarded pointer and do
    // nothing once the page is gone.
    QPointer<SharedLocationsPage> self(this);
    _trailers = new fleet::RoadsideTrailerLayer(
        _api, {}, [self] { return self && (!self->_navigator || self->_navigator->isOnTop(self.data())); },
        _environment.lifecycle, timers, this);
    _map->addLayer(_trailers);
    // The map, the suggestions and the corner share one grid cell and so overlap, the later ones
    // on top. The overlays' alignments keep them at their own height at the edge, which leaves the
    // rest of the map open to taps.
    stack->addWidget(_map, 0, 0);

    auto* card = new QFrame;
    _card = card;
    _card->setObjectName(QStringLiteral("shared-locations-suggestions"));
    _card->setStyleSheet(theme::withColours(
        QStringLiteral("#shared-locations-suggestions { background: {surface}; border: 1px solid {cardBorder};"
                       " border-radius: 12px; }")));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's white shows through the scrolling part.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("shared-locations-suggestion-rows"));
    rows->setStyleSheet(
        theme::withColours(QStringLiteral("#shared-locations-suggestion-rows { background: {surface}; }")));
    _cardRows = new QVBoxLayout(rows);
    _cardRows->setContentsMargins(0, 0, 0, 0);
    _cardRows->setSpacing(0);
    scroll->setWidget(rows);
    cardLayout->addWidget(scroll);
    _card->setMaximumHeight(kSuggestionsHeight);
    auto* cardHolder = new QWidget;
    auto* cardMargins = new QVBoxLayout(cardHolder);
    cardMargins->setContentsMargins(12, 8, 12, 0);
    cardMargins->addWidget(card);
    cardHolder->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    stack->addWidget(cardHolder, 0, 0, Qt::AlignTop);
    _card->hide();

    auto* corner = new QWidget;
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 16, 32);
    // An empty _createPin makes the page read-only for its whole life. The add button is then not
    // made, which is why later code checks _add before use.
    if (_createPin) {
        _add = new QToolButton;
        _add->setObjectName(QStringLiteral("shared-locations-add"));
        _add->setIconSize(QSize(26, 26));
        _add->setFixedSize(56, 56);
        _add->setCursor(Qt::PointingHandCursor);
        _add->setStyleSheet(theme::withColours(
            QStringLiteral("QToolButton { background: {primary}; border: none; border-radius: 16px; }"
                           " QToolButton:focus { border: 2px solid {ink}; }")));
        connect(_add, &QToolButton::clicked, this, [this] { toggleAddMode(); });
        cornerLayout->addWidget(_add);
    } else {
        auto* chip = new QFrame;
        chip->setObjectName(QStringLiteral("shared-locations-read-only"));
        chip->setStyleSheet(theme::withColours(
            QStringLiteral("#shared-locations-read-only { background: {surface}; border: 1px solid {cardBorder};"
                           " border-radius: 16px; }")));
        auto* chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(12, 6, 14, 6);
        chipRow->setSpacing(6);
        auto* lock = new QLabel;
        lock->setPixmap(lineIcon(
                            [](QPainter& painter) {
                                painter.setBrush(Qt::NoBrush);
                                painter.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
                                QPainterPath shackle;
                                shackle.moveTo(8, 11);
                                shackle.lineTo(8, 8);
                                shackle.arcTo(QRectF(8, 3, 8, 8), 180, -180);
                                shackle.lineTo(16, 11);
                                painter.drawPath(shackle);
                            },
                            theme::kInkMuted)
                            .pixmap(18, 18));
        chipRow->addWidget(lock);
        auto* text = new QLabel;
        text->setObjectName(QStringLiteral("shared-locations-read-only-text"));
        text->setFont(theme::font(13, QFont::DemiBold));
        chipRow->addWidget(text);
        UiStrings::localized(text, [text] { setShownText(text, korvelan::tr("Solo lectura")); });
        _readOnly = chip;
        cornerLayout->addWidget(chip);
    }
    stack->addWidget(corner, 0, 0, Qt::AlignBottom | Qt::AlignRight);
    outer->addWidget(area, 1);

    connect(_map, &MapView::mapReady, this, [this] {
        _mapReady = true;
        renderMarkers();
    });
    connect(_map, &MapView::tapped, this, [this](LatLng point, QPointF) { tapAt(point); });
    connect(_map, &MapView::longPressed, this, [this](LatLng point, QPointF) { longPressAt(point); });
    connect(_map, &MapView::cameraChanged, this, [this](const MapCamera&, bool) {
        // The markers' keys depend on whether the world fits the view.
        if (_mapReady) renderMarkers();
    });

    // The starting state is read here; from then on the observer keeps _foreground up to date, and
    // a return to the foreground reads the places again.
    _foreground = _lifecycle->isForeground();
    _lifecycleObserver = _lifecycle->addObserver([self](LifecycleState state) {
        if (!self) return;
        self->_foreground = state == LifecycleState::Resumed;
        if (self->_foreground) launch(self->load());
    });
    _feed = std::make_unique<fleet::ViewportPins>(
        _api, [self] { return self && self->active(); },
        [self](const Json& pins) {
            if (self) self->accept(pins);
        },
        [self](const std::exception& failure) {
            if (!self) return;
            // Service failures carry a message of their own; anything else falls back to what().
            // _places is left alone, so the last known markers stay on the map while the error is
            // shown.
            const auto* api = dynamic_cast<const KorvelanApiException*>(&failure);
            self->_error = api ? api->message() : QString::fromUtf8(failure.what());
            self->render();
        },
        timers);
    _feed->follow(*_map);

    UiStrings::localized(this, [this, title] {
        setShownText(title, korvelan::tr("Mapa de ubicaciones"));
        _search->setPlaceholderText(korvelan::tr("Buscar empresa o dirección"));
        if (_add) _add->setToolTip(korvelan::tr("+ Añadir ubicación"));
        if (_add) _add->setAccessibleName(korvelan::tr("+ Añadir ubicación"));
        render();
        renderSuggestions();
    });
    render();
}

SharedLocationsPage::~SharedLocationsPage() {
    // The QPointers in the callbacks turn null only in the base class destructor, after the
    // members are gone, so the sources of those callbacks are stopped here first. The search
    // timer's lambda holds a plain this and must not outlast the page.
    _lifecycle->removeObserver(_lifecycleObserver);
    _searchTimer.reset();
    _feed->dispose();
    _photos.clear();
}

// Condition handed to the feed: the map is ready, the application is in the foreground and no
// other page covers this one. Without a navigator the page counts as being on top.
bool SharedLocationsPage::active() const {
    return _mapReady && _lifecycle->isForeground() && _foreground &&
           (!_navigator || _navigator->isOnTop(const_cast<SharedLocationsPage*>(this)));
}

// The result does not come back from here: the feed passes it to accept, or a failure to the
// callback given in the constructor.
QCoro::Task<> SharedLocationsPage::load() {
    QCoro::Task<> refreshing = _feed->refresh();
    co_await std::move(refreshing);
}

void SharedLocationsPage::accept(const Json& pins) {
    Json records = objectsOf(pins);
    // Done before the comparison below, so the photo store sees every answer, including one that
    // changes nothing on the screen.
    _photos.accept(records);
    // The same answer again changes nothing on the screen, unless a photo
    // failed meanwhile and the markers should ask for it again.
    if (_loaded && !_error && !_photoRetry && sameUiData(records, _places)) return;
    // An unchanged answer gets here too when an error was showing, so that the message goes away
    // once a read succeeds.
    _places = std::move(records);
    _loaded = true;
    _error.reset();
    _photoRetry = false;
    ++_applied;
    render();
    renderMarkers();
    renderSuggestions();
}

std::vector<Json> SharedLocationsPage::localMatches() const {
    std::vector<Json> matches;
    for (const Json& place : _places) {
        if (pin::isArea(place)) continue;
        // Without a query every place matches: its texts, of any length, are
        // not read at all (the markers are drawn anew on each photo).
        if (_query.isEmpty()) {
            matches.push_back(place);
            continue;
        }
        // Title and address are searched as one lower-case text, matching the lower-cased _query.
        // "Nave Sur" at "Calle Mayor 3" becomes "nave sur calle mayor 3", which the query "sur
        // calle" finds across the gap.
        const QString text = (pin::title(place) + u' ' + pin::address(place)).toLower();
        if (text.contains(_query)) matches.push_back(place);
    }
    return matches;
}

std::vector<Json> SharedLocationsPage::suggestions() const {
    std::vector<Json> rows;
    // Server results may still be there from the last search, as after chooseSuggestion, which
    // clears the query alone; an empty query hides them.
    if (_query.isEmpty()) return rows;
    // The service's rows replace the local ones and are not mixed with them. After an empty or
    // failed reply, and before any reply, the local matches fill the list.
    if (!_serverResults.empty()) rows.assign(_serverResults.begin(), _serverResults.end());
    else rows = localMatches();
    if (rows.size() > std::size_t(kMostSuggestions)) rows.resize(std::size_t(kMostSuggestions));
    return rows;
}

void SharedLocationsPage::searchPins(const QString& text) {
    // Each edit cancels the waiting request, so the service is asked only for a text left alone
    // for kSearchDebounce.
    _searchTimer.reset();
    // Number of this edit, carried along by its request. If the text of edit 4 is already being
    // searched when edit 5 comes, the reply to 4 no longer equals _searchGeneration and is
    // dropped.
    const int generation = ++_searchGeneration;
    _query = text.trimmed().toLower();
    _serverResults = Json::array();
    // Shorter texts are matched against the loaded places only.
    if (_query.size() >= kSearchMinimum) {
        TimerSource& timers = _environment.timers ? *_environment.timers : systemTimers();
        _searchTimer = timers.singleShot(kSearchDebounce,
                                         [this, query = _query, generation] { launch(search(query, generation)); });
    }
    renderMarkers();
    renderSuggestions();
}

QCoro::Task<> SharedLocationsPage::search(QString query, int generation) {
    Json reply;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(pinsSearchPath(query)));
        reply = co_await std::move(reading);
    } catch (const std::exception&) {
        // The local matches stand in for the service's.
        co_return;
    }
    // An answer to an older text is of no use.
    if (generation != _searchGeneration) co_return;
    _serverResults = objectsOf(reply);
    // Only the list is redrawn: the markers follow localMatches, which does not read
    // _serverResults.
    renderSuggestions();
}

void SharedLocationsPage::chooseSuggestion(const Json& place) {
    if (_mapReady) {
        if (const auto position = pin::position(place)) {
            _map->moveCamera(_map->camera().withCenter({position->lat, position->lng}).withZoom(kChosenZoom), true,
                             MapEventKind::Move);
        }
    }
    _search->clearFocus();
    _search->clear();
    // searchPins does not run for this clear, so its work on the query and the views is done here,
    // which brings back the markers the query had hidden.
    _query.clear();
    renderMarkers();
    renderSuggestions();
}

void SharedLocationsPage::toggleAddMode() {
    if (!_createPin) return;
    _addMode = !_addMode;
    render();
}

// A plain tap creates a place only in add mode; longPressAt does so at any time, as long as
// creation is allowed.
void SharedLocationsPage::tapAt(LatLng point) {
    if (_createPin && _addMode) launch(create(point));
}

void SharedLocationsPage::longPressAt(LatLng point) {
    if (_createPin) launch(create(point));
}

QCoro::Task<> SharedLocationsPage::create(LatLng position) {
    if (!_createPin) co_return;
    // Left before the dialog opens, so another tap on the map meanwhile does not ask for a second
    // place.
    _addMode = false;
    render();
    // The dialog, cancelled or not, is followed by a fresh read.
    QCoro::Task<> creating = _scope(_createPin(position));
    co_await std::move(creating);
    _feed->invalidate();
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

// Gives the thumbnail when it is at hand. Otherwise it returns nothing, so the marker shows its
// symbol, and starts a read unless the store already holds one for this id; that keeps repeated
// redraws from asking again for the same photo.
std::optional<QImage> SharedLocationsPage::photo(const Json& place) {
    const std::string id = pin::id(place);
    if (id.empty()) return std::nullopt;
    if (std::optional<QImage> image = _photos.thumbnail(id)) return image;
    if (_photos.holds(id)) return std::nullopt;
    QPointer<SharedLocationsPage> self(this);
    SharedTask<QByteArray> read = _photos.get(id, pinThumbnailLoader(_api, id), [self] {
        if (self) self->_photoRetry = true;
    });
    // When the photo arrives, renderMarkers runs anew and finds it through thumbnail above.
    launch(awaitPhoto(std::move(read)));
    return std::nullopt;
}

QCoro::Task<> SharedLocationsPage::awaitPhoto(SharedTask<QByteArray> photo) {
    QCoro::Task<bool> waiting = _scope(photoArrived(std::move(photo)));
    // A failed read keeps the marker's symbol until the next feed result.
    if (co_await std::move(waiting)) renderMarkers();
}

// Finds or makes the drawing for a place. used collects what this redraw needs and is looked at
// first, so places with equal keys share one drawing; _contents holds those of the previous
// redraw, and only a key found in neither gets a new drawing.
std::shared_ptr<const MarkerContent> SharedLocationsPage::markerContent(
    const Json& place, const std::optional<QImage>& image,
    std::map<QString, std::shared_ptr<const MarkerContent>>& used) {
    const bool shown = image && !image->isNull();
    const bool parking = pin::isParking(place);
    const double side = fleet::businessPinSize(place);
    const std::optional<std::string> version = pin::photoVersion(place);
    // The key names everything the drawing depends on. A place 17 with photo version 3 and side 40
    // gives "photo:17:3:40", so a new version gets a new drawing; without a photo, warehouses of
    // that side share "symbol:w40".
    const QString key = shown ? QStringLiteral("photo:") + qText(pin::id(place)) + u':' +
                                    (version ? qText(*version) : QString()) + u':' + QString::number(side)
                              : QStringLiteral("symbol:") + (parking ? u'p' : u'w') + QString::number(side);
    if (auto kept = used.find(key); kept != used.end()) return kept->second;
    auto found = _contents.find(key);
    std::shared_ptr<const MarkerContent> content =
        found != _contents.end() ? found->second : placeDisc(side, parking, shown ? image : std::nullopt);
    used.emplace(key, content);
    return content;
}

void SharedLocationsPage::render() {
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    // The bar stands for the first read only: once an answer or an error has come, later reads run
    // without it.
    _progress->setVisible(!_loaded && !_error);
    if (_add) _add->setIcon(addPlaceIcon(_addMode));
}

// Rebuilds the full marker list from the local matches. It runs for camera changes and arriving
// photos alike, so it has to stay cheap: drawings are reused through _contents.
void SharedLocationsPage::renderMarkers() {
    const std::optional<MapCamera> camera = _mapReady ? std::optional<MapCamera>(_map->camera()) : std::nullopt;
    QList<Marker> markers;
    std::map<QString, std::shared_ptr<const MarkerContent>> used;
    for (const Json& place : localMatches()) {
        const auto position = pin::position(place);
        if (!position) continue;
        const bool familiar = fleet::familiarMapPin(place);
        const double box = familiar ? fleet::kFleetFamiliarPlaceBox : fleet::kFleetPlaceBox;
        Marker marker;
        marker.point = {position->lat, position->lng};
        marker.size = QSizeF(box, box);
        marker.key = fleet::stablePinMarkerKey(pin::id(place), camera, box);
        marker.tooltip = pin::title(place);
        marker.cursor = Qt::PointingHandCursor;
        marker.content = markerContent(place, pin::hasPhoto(place) ? photo(place) : std::nullopt, used);
        QPointer<SharedLocationsPage> self(this);
        // The lambda takes its own copy of the place, since the list it comes from lasts only for
        // this redraw.
        marker.onTap = [self, place] {
            if (self && self->_showPin) self->_showPin(place);
        };
        markers.append(std::move(marker));
    }
    _markers->setMarkers(std::move(markers));
    // Drawings of photos replaced, sizes left and places gone are not kept.
    _contents = std::move(used);
}

void SharedLocationsPage::renderSuggestions() {
    // The rows are rebuilt from nothing each time. The stretch at the end is an item without a
    // widget, and deleting its null pointer does nothing.
    while (QLayoutItem* item = _cardRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<Json> rows = suggestions();
    _card->setVisible(!_query.isEmpty() && !rows.empty());
    for (const Json& place : rows) {
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("shared-location-suggestion"));
        // Every suggestion's button looks alike: the place tells them apart.
        setRowIdentity(row, QStringLiteral("place-") + QString::fromStdString(pin::id(place)));
        row->setCursor(Qt::PointingHandCursor);
        row->setFlat(true);
        row->setMinimumHeight(52);
        row->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { border: none; border-radius: 8px; background: transparent; }"
                           " QPushButton:hover, QPushButton:focus { background: {hoverFill}; }")));
        auto* texts = new QVBoxLayout(row);
        texts->setContentsMargins(12, 6, 12, 6);
        texts->setSpacing(0);
        auto* title = new QLabel;
        title->setObjectName(QStringLiteral("shared-location-suggestion-title"));
        title->setFont(theme::font(14, QFont::DemiBold));
        title->setTextFormat(Qt::PlainText);
        // A place's name and address are outside text of any length: only
        // what one line shows is measured.
        title->setText(outsideLine(title->font(), pin::title(place)));
        // Lets hover and clicks through to the row's button, which the labels cover.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* address = new QLabel;
        address->setFont(theme::font(13));
        address->setTextFormat(Qt::PlainText);
        address->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
        address->setAttribute(Qt::WA_TransparentForMouseEvents);
        address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        const QString full = pin::address(place);
        address->setToolTip(full);
        // One line of at most 480 pixels; the tooltip above keeps the whole address.
        address->setText(elidedToLines(address->font(), full, 480, 1));
        texts->addWidget(title);
        texts->addWidget(address);
        connect(row, &QPushButton::clicked, this, [this, place] { chooseSuggestion(place); });
        _cardRows->addWidget(row);
    }
    _cardRows->addStretch(1);
    // Three rows need 3 * 52 + 8 = 164, and the card gets 168. When that passes
    // kSuggestionsHeight, the card stays at that limit and the scroll area takes the rest.
    const int wanted = int(rows.size()) * 52 + 8;
    _card->setFixedHeight(std::min(kSuggestionsHeight, wanted + 4));
}

// F5 does the same as the reload button; it is handled here and not passed on, while other keys go
// to the base class.
void SharedLocationsPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvelan::places
