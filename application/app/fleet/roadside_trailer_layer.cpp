/*
 * Paints the roadside trailers as map markers and keeps them in step with the service. The
 * constructor, the poll timer and the return to the foreground all start read(), which filters the
 * reply, compares it with the list it holds and, on a difference, rebuilds the markers and tells
 * the host. _loading keeps these triggers from overlapping. A tap goes to the host's handler or,
 * without one, to the detail sheet.
 */
#include "application/app/fleet/roadside_trailer_layer.h"

#include "application/components/map_colours.h"
#include "application/components/ui_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>

#include "application/api/korvelan_api.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/fleet/roadside_trailer_sheet.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/outside_line.h"

namespace korvelan::fleet {

namespace {

using namespace theme::map::roadside;
// Pixel sizes that fit together in a marker 76 high: the tag takes 22, a gap 1 and the badge 42,
// so the badge ends at 65. The arrow starts at 76 - 12 = 64, just inside the badge's rim, so no
// gap shows between them. Change one and check the others.
constexpr double kTagHeight = 22;
constexpr double kBadge = 42;
constexpr double kBadgeBorder = 3;
constexpr double kArrow = 12;
constexpr double kIcon = 26;

void paintMarker(QPainter& painter, const QRectF& box, const QString& outsidePlate) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The plate tag, its text shrunk to fit the box's width.
    // The theme's face, like the trucks' plates: the painter's own font is
    // whatever the surface was given.
    QFont font = theme::font(13, QFont::Bold);
    // Outside text: no more of it is measured than a line shows.
    const QString plate = outsideLine(font, outsidePlate);
    QFontMetricsF metrics(font);
    const double room = box.width() - 12;
    const double wide = metrics.horizontalAdvance(plate);
    // With a box 108 wide there is room for 96; a plate 128 wide gets 13 * 96 / 128 = 9.75, cut to
    // 9 pixels. Below 7 it shrinks no further. The test for a width above 0 avoids a division by
    // zero when an empty plate meets a box narrower than 12.
    if (wide > room && wide > 0) {
        font.setPixelSize(std::max(7, static_cast<int>(13 * room / wide)));
        metrics = QFontMetricsF(font);
    }
    // Uses the metrics of the shrunk font, so the tag fits the text with 6 pixels on each side,
    // but it stays within the box.
    const double tagWidth = std::min(box.width(), metrics.horizontalAdvance(plate) + 12);
    const QRectF tag(box.center().x() - tagWidth / 2, box.top(), tagWidth, kTagHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWhite);
    painter.drawRoundedRect(tag, 6, 6);
    painter.setFont(font);
    painter.setPen(kInk);
    painter.drawText(tag, Qt::AlignCenter, plate);

    // The badge with a soft shadow.
    const QRectF badge(box.center().x() - kBadge / 2, box.top() + kTagHeight + 1, kBadge, kBadge);
    // Goes from the widest, faintest ring to the narrowest: ring 4 has a fifth of the shadow's
    // opacity, ring 1 half. The layers add up, so the shadow is darkest next to the badge.
    for (int ring = 4; ring >= 1; --ring) {
        QColor shade = kShadow;
        shade.setAlphaF(kShadow.alphaF() / (ring + 1));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawEllipse(badge.adjusted(-ring / 2.0, -ring / 2.0 + 1, ring / 2.0, ring / 2.0 + 1));
    }
    painter.setBrush(kInk);
    painter.setPen(QPen(kWhite, kBadgeBorder));
    // A pen is centred on its outline, so the circle is drawn half a border smaller to keep the
    // outer edge at the badge's size.
    painter.drawEllipse(badge.adjusted(kBadgeBorder / 2, kBadgeBorder / 2, -kBadgeBorder / 2, -kBadgeBorder / 2));
    const QRectF icon(badge.center().x() - kIcon / 2, badge.center().y() - kIcon / 2, kIcon, kIcon);
    paintRoadsideTrailerIcon(painter, icon, kWhite);

    // The pointer down to the trailer's point.
    const double tipTop = box.bottom() - kArrow;
    QPainterPath arrow(QPointF(box.center().x() - kArrow / 2, tipTop));
    arrow.lineTo(box.center().x() + kArrow / 2, tipTop);
    arrow.lineTo(box.center().x(), box.bottom());
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kInk);
    painter.drawPath(arrow);
    painter.restore();
}

}  // namespace

void paintRoadsideTrailerIcon(QPainter& painter, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape is laid out on a grid 24 units wide and scaled by the width alone, so the box
    // should be square. At 26 pixels a unit is about 1.08.
    const double u = box.width() / 24;
    const QPointF o = box.topLeft();
    auto at = [&](double x, double y) { return o + QPointF(x * u, y * u); };
    painter.setPen(QPen(colour, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(at(6, 5), at(22, 16)), 1.5 * u, 1.5 * u);
    painter.drawLine(at(6, 14), at(1.5, 14));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(at(11, 16.5), QSizeF(4 * u, 4 * u)));
    painter.drawEllipse(QRectF(at(16, 16.5), QSizeF(4 * u, 4 * u)));
    painter.restore();
}

RoadsideTrailerLayer::RoadsideTrailerLayer(KorvelanApi& api, LoadedHandler onLoaded, std::function<bool()> isCurrent,
                                           Lifecycle* lifecycle, TimerSource& timers, QObject* parent)
    : MarkerLayer({}, parent),
      _api(api),
      _onLoaded(std::move(onLoaded)),
      _isCurrent(std::move(isCurrent)),
      _lifecycle(lifecycle ? lifecycle : &Lifecycle::instance()) {
    _foreground = _lifecycle->isForeground();
    _observer = _lifecycle->addObserver([this](LifecycleState state) {
        // An unknown state counts as foreground, so polling goes on where the state cannot be
        // told.
        _foreground = state == LifecycleState::Resumed || state == LifecycleState::Unknown;
        if (_foreground) launch(read());
    });
    // Skipped ticks are not made up for: a page that becomes current again waits for the next
    // tick, up to 15 s.
    _timer = timers.periodic(kPollPeriod, [this] {
        if (_foreground && (!_isCurrent || _isCurrent())) launch(read());
    });
    // The markers' names follow the UI language.
    connect(UiStrings::notifier(), &UiLanguageNotifier::languageChanged, this, [this] { rebuild(); });
    // The first read asks neither for the foreground nor for the current page, so the list is
    // fetched even if the layer is made behind another page.
    launch(read());
}

// Both callbacks hold a bare pointer to this layer, and the lifecycle object can outlive it, so
// the observer has to be removed here.
RoadsideTrailerLayer::~RoadsideTrailerLayer() {
    _timer.reset();
    _lifecycle->removeObserver(_observer);
}

QCoro::Task<> RoadsideTrailerLayer::read() {
    if (_loading) co_return;
    // Set before the first suspension, so a tick that falls together with a return to the
    // foreground sends one request. A failed read passes through the catch and reaches the reset
    // below as well; otherwise polling would stop for good.
    _loading = true;
    try {
        QCoro::Task<Json> request = _scope(_api.getList(kPath));
        const Json reply = co_await std::move(request);
        Json shown = roadside::shownRecords(reply);
        // The answer's JSON text decides: an unchanged list draws nothing again.
        if (shown.dump() != _records.dump()) {
            // Stored before rebuild(), which draws from _records; the host is told last, when list
            // and markers agree. The list starts empty, so a first reply without trailers counts
            // as unchanged and does neither.
            _records = std::move(shown);
            rebuild();
            if (_onLoaded) _onLoaded(_records);
        }
    } catch (const std::exception&) {
        // The last markers stay; the next tick tries again.
    }
    _loading = false;
}

// The handler is looked up at the time of the tap, so markers already on the map use a new one
// without a rebuild.
void RoadsideTrailerLayer::setOnTrailerTapped(std::function<void(const Json&)> onTapped) {
    _onTapped = std::move(onTapped);
}

Marker RoadsideTrailerLayer::markerFor(const Json& record) const {
    Marker marker;
    const std::optional<LatLng> at = roadside::position(record);
    // The fallback point is for a record passed in directly; those kept by read() have a position.
    marker.point = at.value_or(LatLng{});
    marker.size = kMarkerSize;
    // Places the marker above its point, so the arrow's tip at the bottom centre of the box marks
    // the spot.
    marker.alignment = QPointF(0, -1);
    marker.key = roadside::markerKey(record);
    const QString plate = roadside::plate(record);
    marker.tooltip = roadsideLabel(Roadside::Title) + u' ' + plate;
    marker.cursor = Qt::PointingHandCursor;
    marker.content = paintedContent([plate](QPainter& painter, const QRectF& box) { paintMarker(painter, box, plate); },
                                    QMarginsF(3, 3, 3, 4));
    // The map may keep a marker's tap longer than the layer lives, so it holds a guarded pointer
    // and its own copy of the record. The cast is needed because this method is const.
    QPointer<RoadsideTrailerLayer> self(const_cast<RoadsideTrailerLayer*>(this));
    marker.onTap = [self, record] {
        if (!self) return;
        if (self->_onTapped) {
            self->_onTapped(record);
        } else if (self->host()) {
            showRoadsideTrailer(self->host()->hostWidget(), record);
        }
    };
    return marker;
}

// Replaces the whole set from the stored records without a request, which is why a language change
// can use it; that raises the counter too.
void RoadsideTrailerLayer::rebuild() {
    ++_rebuilds;
    QList<Marker> markers;
    for (const Json& record : _records) markers << markerFor(record);
    setMarkers(std::move(markers));
}

}  // namespace korvelan::fleet
