/*
 * Draws one truck's map marker in two forms that share the same geometry and painting.
 * LiveTruckMarker::layout places the parts from the box size, and paintTruck draws from that. A
 * truck at rest becomes a painted image, kept by plate; a selected one becomes a
 * LiveTruckMarkerWidget, which paints the same truck and lays a card of real child widgets above
 * it. The map layer makes that widget once and then passes new data through setMarker, which
 * rebuilds the card only when something it shows has changed. The callbacks are read from the
 * stored marker at the moment of a click or tap.
 */
#include "application/app/fleet/live_truck_marker.h"

#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/ui_theme.h"
#include "application/components/widget_shadow.h"
#include "application/i18n/tr.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/wrap_anywhere_label.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <memory>

namespace korvelan::fleet {

namespace {

// layout() adds this padding around the measured plate and paintTruck() takes it off again, so
// both must use the same values.
constexpr double kTagPadX = 7, kTagPadY = 3;
constexpr double kCardRadius = 15;
// Room around the box for the shadows.
constexpr double kShadowRoom = 8;

// Measuring in layout() and drawing in paintTruck() both go through this font; a different one in
// either place would make the tag too wide or cut the plate.
QFont plateFont() { return theme::font(12, QFont::ExtraBold); }

// A plate is outside text: the tag measures no more of it than a line shows.
QString shownPlate(const QString& plate) { return outsideLine(plateFont(), plate); }

// The painted truck of a plate, one object while any marker holds it: the
// marker layer keeps an image per object, so a fleet read again each second
// does not paint every truck anew.
std::shared_ptr<const MarkerContent> truckContent(const QString& plate) {
    // The weak pointers keep no image alive. Once the last marker holding a plate's content lets
    // go, lock() gives null and the content is made anew.
    static QHash<QString, std::weak_ptr<const MarkerContent>> kept;
    if (const auto it = kept.constFind(plate); it != kept.cend())
        if (std::shared_ptr<const MarkerContent> content = it->lock()) return content;
    // Plates no marker shows any more are forgotten now and then.
    if (kept.size() >= 256) kept.removeIf([](const auto& entry) { return entry.value().expired(); });
    // The plate is captured by value because the content can outlive this call. The margins give
    // the shadows room outside the box.
    std::shared_ptr<const MarkerContent> content =
        paintedContent([plate](QPainter& p, const QRectF& box) { LiveTruckMarker::paintTruck(p, box, plate); },
                       QMarginsF(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom));
    // Replaces an expired entry of the same plate, so a plate has at most one entry.
    kept.insert(plate, content);
    return content;
}

// Sets the opacity outright; an alpha the colour already had is replaced, not multiplied.
QColor faded(const QColor& colour, double opacity) {
    QColor c = colour;
    c.setAlphaF(float(opacity));
    return c;
}

// Two triangles pointing down, the dark one inset to leave a white edge. For the 20 by 12 pointer
// the white one has its tip at (10, 12), the dark one runs from x 4 to 16 with its tip at (10, 8).
void paintTip(QPainter& p, const QRectF& area) {
    const double w = area.width(), t = area.height();
    const QPointF o = area.topLeft();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::map::kOnTruck);
    p.drawPolygon(QPolygonF({o, o + QPointF(w / 2, t), o + QPointF(w, 0)}));
    p.setBrush(theme::map::kTruckInk);
    p.drawPolygon(QPolygonF({o + QPointF(4, 0), o + QPointF(w / 2, t - 4), o + QPointF(w - 4, 0)}));
}

// A soft round shadow: rings of falling opacity around a circle.
void paintRoundShadow(QPainter& p, const QPointF& centre, double radius, double blur) {
    p.setPen(Qt::NoPen);
    const int steps = 5;
    // The discs overlap, so the shade builds up inwards. For the badge, with radius 21 and blur 5,
    // the radii are 26, 25, 24, 23 and 22: the outer pixel gets a fifth of the shade, while the
    // area under the badge gets all five layers.
    for (int i = steps; i >= 1; --i) {
        QColor c = theme::map::kTruckShadow;
        c.setAlphaF(c.alphaF() / float(steps));
        p.setBrush(c);
        const double r = radius + blur * i / steps;
        p.drawEllipse(centre + QPointF(0, 1), r, r);
    }
}

// One line of text on the card, cut with an ellipsis when it does not fit.
class CardText : public QWidget {
public:
    // The text, font and colour are fixed for the widget's life; changed data arrives as a new
    // CardText when the card is rebuilt.
    CardText(QString text, const QFont& font, const QColor& colour, QWidget* parent = nullptr)
        : QWidget(parent), _text(std::move(text)), _font(font), _colour(colour) {
        // Ignoring the width hint keeps a long name from widening the card; the row gets what the
        // layout has left and the text is cut to that.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleName(outsideLine(_font, _text));
    }
    QSize sizeHint() const override {
        // Outside text: only what a line could show is measured.
        return QSize(outsideTextWidth(QFontMetrics(_font), _text), int(std::ceil(QFontMetricsF(_font).height())));
    }
    // A zero minimum width lets the line shrink as far as the layout asks.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }
    QColor colour() const { return _colour; }
    const QString& text() const { return _text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(_font);
        p.setPen(_colour);
        // Cut once for each width: the card is painted every frame it moves.
        if (_shownWidth != width()) {
            // The width alone can serve as the key because text and font do not change. It starts
            // at -1, which no widget width equals, so the first paint does the cut.
            _shown = elidedToLines(_font, _text, width(), 1);
            _shownWidth = width();
        }
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, _shown);
    }

private:
    QString _text;
    QFont _font;
    QColor _colour;
    QString _shown;
    int _shownWidth = -1;
};

// The card's buttons: an icon or a short text in white, with a ring while
// they hold the keyboard focus.
class CardButton : public QAbstractButton {
public:
    CardButton(QSize size, QWidget* parent = nullptr) : QAbstractButton(parent), _size(size) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // An icon button keeps the size it was given. With text that size is the least width: at 72 px
    // wide, a text of 60 px leaves it at 72, one of 80 px makes it 88. The height stays as given.
    QSize sizeHint() const override {
        if (text().isEmpty()) return _size;
        const QFontMetricsF m(font());
        return QSize(std::max(_size.width(), int(std::ceil(m.horizontalAdvance(text()))) + 8), _size.height());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the 1.5 px focus ring, whose stroke reaches 0.75 px outside
        // its rectangle and would otherwise be clipped at the edge.
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(faded(theme::map::kOnTruck, isDown() ? 0.22 : 0.12));
            p.drawRoundedRect(area, 8, 8);
        }
        if (hasFocus()) {
            p.setPen(QPen(theme::map::kOnTruck, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(area, 8, 8);
        }
        // Text wins over an icon: a button that has both shows only the text.
        if (!text().isEmpty()) {
            p.setFont(font());
            p.setPen(theme::map::kOnTruck);
            p.drawText(rect(), Qt::AlignCenter, text());
        } else {
            const QSize s = iconSize();
            icon().paint(&p, QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
        }
    }

private:
    QSize _size;
};

// The card's dark face; the widget's own children lie on it.
class CardFace : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The rounded corners use the radius that rebuildCard() also gives to the shadow, so the
        // two outlines match.
        p.setBrush(theme::map::kTruckInk);
        p.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

}  // namespace

// All offsets count from the box's centre. In a box of 240 by 400 the centre is (120, 200): the
// badge spans y 179 to 221, the pointer 217 to 229, the tag ends at 175, and the card ends at 142
// and may be 138 high, which puts its top at 4.
LiveTruckMarker::Layout LiveTruckMarker::layout(const QSizeF& box, const QString& plate) {
    const double w = box.width(), h = box.height(), c = h / 2, cx = w / 2;
    Layout out;
    out.badge = QRectF(cx - kBadge / 2, c - kBadge / 2, kBadge, kBadge);
    out.tip = QRectF(QPointF(cx - kTip.width() / 2, c + 17), kTip);
    // A plate of spaces counts as blank, which leaves plateTag empty; painting and hit testing
    // both check for that.
    if (!plate.trimmed().isEmpty()) {
        const QFontMetricsF m(plateFont());
        // The tag is no wider than the box. The lower bound of 0 keeps the text width from going
        // negative in a box narrower than the two paddings.
        const double text = std::min(m.horizontalAdvance(shownPlate(plate)), std::max(0.0, w - 2 * kTagPadX));
        const double tagW = text + 2 * kTagPadX, tagH = m.height() + 2 * kTagPadY;
        out.plateTag = QRectF(cx - tagW / 2, c - 25 - tagH, tagW, tagH);
    }
    out.cardLeft = 4;
    out.cardRight = w - 4;
    out.cardBottom = c - 58;
    // Normally the card stops 4 px below the box's top. In a low box the minimum wins and the card
    // rises out of it: at a height of 200 the bottom is 42 and the height 80, so the top is at
    // -38. overflowOf() makes room for this.
    out.cardMaxHeight = std::clamp(c - 62, kCardMinHeight, kCardMaxHeight);
    return out;
}

// The state is read back from the displayed text, so whoever fills statusLine must use this same
// translated phrase, in the same language, or the card loses its traffic colour.
bool LiveTruckMarker::inTraffic() const { return statusLine.contains(tr("En atasco · ")); }

void LiveTruckMarker::paintTruck(QPainter& p, const QRectF& box, const QString& plate) {
    const Layout l = layout(box.size(), plate);
    p.save();
    // layout() works in the box's own coordinates, so the painter is moved to the box's corner
    // first; save and restore keep the caller's painter as it was.
    p.translate(box.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundShadow(p, l.badge.center(), kBadge / 2, 5);
    // Drawn before the badge, which then covers the pointer's top 4 px, so the two join without a
    // seam.
    paintTip(p, l.tip);
    // The white outline lies inside the badge's 42 px.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::map::kOnTruck);
    p.drawEllipse(l.badge);
    p.setBrush(theme::map::kTruckInk);
    // Leaves a white ring 3 px wide around a dark disc of 36 px.
    p.drawEllipse(l.badge.adjusted(3, 3, -3, -3));
    paintLineIcon(p, QRectF(l.badge.center() - QPointF(12.5, 12.5), QSizeF(25, 25)), drawTruck, theme::map::kOnTruck,
                  1.8);
    if (l.plateTag) {
        const QRectF tag = *l.plateTag;
        p.setPen(Qt::NoPen);
        p.setBrush(faded(theme::map::kTruckShadow, 0.12));
        p.drawRoundedRect(tag.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 1), 6.5, 6.5);
        p.setBrush(theme::map::kOnTruck);
        p.drawRoundedRect(tag, 6, 6);
        p.setFont(plateFont());
        p.setPen(theme::map::kTruckInk);
        const QFontMetricsF m(plateFont());
        const QRectF text = tag.adjusted(kTagPadX, kTagPadY, -kTagPadX, -kTagPadY);
        // The tag was sized from this same text, so the spare half pixel keeps rounding from
        // cutting a plate that just fits.
        p.drawText(text, Qt::AlignCenter, m.elidedText(shownPlate(plate), Qt::ElideRight, text.width() + 0.5));
    }
    p.restore();
}

Marker LiveTruckMarker::marker(const LatLng& point, const QSizeF& size, const QPointF& alignment,
                               const QString& key) const {
    Marker m;
    m.point = point;
    m.size = size;
    m.alignment = alignment;
    m.key = key;
    if (selected) {
        // The lambdas below run after this call, so they hold their own copy of the data,
        // callbacks included, and not a pointer to this object.
        const LiveTruckMarker data = *this;
        const QMarginsF margins = LiveTruckMarkerWidget::overflowOf(size);
        // The layer and the widget must get the same margins: boxRect() uses them to find the
        // marker's box inside the larger widget.
        m.widgetOverflow = margins;
        m.makeWidget = [data, size, margins] { return new LiveTruckMarkerWidget(data, size, margins); };
        // Feeds new data to the widget already on the map, which lets the card keep its focus and
        // scroll position. A widget of another class is left alone.
        m.updateWidget = [data, size, margins](QWidget* w) {
            if (auto* widget = qobject_cast<LiveTruckMarkerWidget*>(w)) widget->setMarker(data, size, margins);
        };
        return m;
    }
    // Only the image form carries content, tooltip and onTap. The selected form has returned
    // above, and its widget calls onTap from its own mouse handling.
    m.content = truckContent(plate);
    m.tooltip = tr("Camión {0}", {plate});
    m.cursor = Qt::PointingHandCursor;
    m.onTap = onTap;
    return m;
}

// ---------------------------------------------------------------- the selected marker

QMarginsF LiveTruckMarkerWidget::overflowOf(const QSizeF& box) {
    const auto l = LiveTruckMarker::layout(box, QString());
    const double cardTop = l.cardBottom - l.cardMaxHeight;
    // Only the top can need more than the shadow's room. With a box 200 high the card's top is at
    // -38, so the top margin is 38 + 8 = 46; with one 400 high it is at 4 and the margin is 8.
    return QMarginsF(kShadowRoom, std::max(0.0, -cardTop) + kShadowRoom, kShadowRoom, kShadowRoom);
}

LiveTruckMarkerWidget::LiveTruckMarkerWidget(LiveTruckMarker marker, QSizeF box, QMarginsF margins, QWidget* parent)
    : QWidget(parent), _box(box), _margins(margins) {
    setAttribute(Qt::WA_TranslucentBackground);
    _marker = std::move(marker);
    // The namespace is spelled out because inside a QObject class a plain tr would find
    // QObject::tr, which does not take this argument list. The marker is stored first, as this
    // line and rebuildCard() read it.
    setAccessibleName(korvelan::tr("Camión {0}", {_marker.plate}));
    rebuildCard();
}

void LiveTruckMarkerWidget::setMarker(LiveTruckMarker marker, QSizeF box, QMarginsF margins) {
    // Compared before the move below empties the argument. The list holds what the card shows or
    // is placed by, so a new displayed field must be added here or its changes will not appear.
    // Callbacks are left out: the buttons look them up in _marker when clicked, so replacing
    // _marker is enough.
    const bool same = marker.driverName == _marker.driverName && marker.plate == _marker.plate &&
                      marker.statusLine == _marker.statusLine && marker.signalLine == _marker.signalLine &&
                      marker.presenceLine == _marker.presenceLine && marker.trailerPlate == _marker.trailerPlate &&
                      box == _box && margins == _margins;
    _marker = std::move(marker);
    _box = box;
    _margins = margins;
    // Moving every frame must not rebuild the card: it would lose the focus.
    if (!same) {
        setAccessibleName(korvelan::tr("Camión {0}", {_marker.plate}));
        rebuildCard();
        update();
    }
}

// The marker's box in widget coordinates: the widget is larger than the box by the margins, so the
// box starts at the left and top margin.
QRectF LiveTruckMarkerWidget::boxRect() const { return QRectF(QPointF(_margins.left(), _margins.top()), _box); }

QRect LiveTruckMarkerWidget::cardGeometry() const { return _card ? _card->geometry() : QRect(); }

void LiveTruckMarkerWidget::rebuildCard() {
    // Takes the scroll area, the content and the buttons with it, so _scroll and _content are
    // invalid until they are assigned again below. On the first call the pointer is null and
    // nothing happens.
    delete _card;
    _card = new CardFace(this);
    castShadow(_card, kCardRadius, theme::map::kTruckShadow, 10);
    auto* outer = new QVBoxLayout(_card);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(_card);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's face shows through the scrolling area.
    QPalette clear = _scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    _scroll->setPalette(clear);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->verticalScrollBar()->setStyleSheet(theme::scrollBarStyleSheet());
    outer->addWidget(_scroll);

    // Has no parent yet; setWidget() below hands it to the scroll area, which then owns it.
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(12, 5, 8, 7);
    column->setSpacing(2);

    const QColor white = theme::map::kOnTruck;
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    // The stretch gives the name all the width the close button does not need.
    nameRow->addWidget(new CardText(_marker.driverName, theme::font(15, QFont::Bold), white), 1);
    auto* close = new CardButton(QSize(28, 28));
    close->setIcon(closeIcon(theme::map::kOnTruck));
    close->setIconSize(QSize(17, 17));
    close->setToolTip(korvelan::tr("Cerrar información"));
    close->setAccessibleName(korvelan::tr("Cerrar información"));
    // The callback is fetched at click time and may be unset. The connection ends with the button,
    // so a rebuild leaves no old ones behind.
    QObject::connect(close, &QAbstractButton::clicked, this, [this] {
        if (_marker.onClose) _marker.onClose();
    });
    nameRow->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(nameRow);
    column->addWidget(new CardText(_marker.plate, theme::font(15), white));
    // The row is one colour throughout: the traffic colour when the line holds the traffic phrase,
    // otherwise faded white.
    auto* status = new CardText(_marker.statusLine, theme::font(12),
                                _marker.inTraffic() ? theme::map::kInTrafficText : faded(white, 0.7));
    status->setObjectName(QStringLiteral("statusLine"));
    column->addWidget(status);
    // A missing value adds no row, so the card gets lower and placeCard() moves its top down.
    if (_marker.presenceLine)
        column->addWidget(new CardText(*_marker.presenceLine, theme::font(11), faded(white, 0.7)));
    if (_marker.trailerPlate)
        column->addWidget(
            new CardText(korvelan::tr("Remolque · {0}", {*_marker.trailerPlate}), theme::font(11), faded(white, 0.7)));
    column->addWidget(new CardText(_marker.signalLine, theme::font(10), faded(white, 0.6)));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(0);
    auto* driver = new CardButton(QSize(72, 32));
    driver->setText(korvelan::tr("Ver perfil"));
    driver->setFont(theme::font(12));
    driver->setObjectName(QStringLiteral("driverButton"));
    QObject::connect(driver, &QAbstractButton::clicked, this, [this] {
        if (_marker.onDriver) _marker.onDriver();
    });
    auto* log = new CardButton(QSize(36, 36));
    log->setIcon(windingRouteIcon(theme::map::kOnTruck));
    log->setIconSize(QSize(20, 20));
    log->setToolTip(korvelan::tr("Ver registro"));
    log->setAccessibleName(korvelan::tr("Ver registro"));
    log->setObjectName(QStringLiteral("shiftLogButton"));
    QObject::connect(log, &QAbstractButton::clicked, this, [this] {
        if (_marker.onShiftLog) _marker.onShiftLog();
    });
    auto* zones = new CardButton(QSize(36, 36));
    zones->setIcon(warehouseIcon(theme::map::kOnTruck));
    zones->setIconSize(QSize(20, 20));
    zones->setToolTip(korvelan::tr("Llegadas / salidas GPS"));
    zones->setAccessibleName(korvelan::tr("Llegadas / salidas GPS"));
    zones->setObjectName(QStringLiteral("zoneEventsButton"));
    QObject::connect(zones, &QAbstractButton::clicked, this, [this] {
        if (_marker.onZoneEvents) _marker.onZoneEvents();
    });
    // The equal stretches push the text button to the left edge and the zone button to the right,
    // with the log button in the gap between them.
    actions->addWidget(driver);
    actions->addStretch(1);
    actions->addWidget(log);
    actions->addStretch(1);
    actions->addWidget(zones);
    column->addLayout(actions);
    close->setObjectName(QStringLiteral("closeButton"));

    // Comes after the column is filled, since a scroll area expects its widget to have its layout
    // by then. It also switches the content's background fill back on, which is why transparency
    // is set again below.
    _scroll->setWidget(_content);
    _content->setAttribute(Qt::WA_TranslucentBackground);
    _scroll->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // A child created while its parent is already on screen stays hidden until told otherwise, so
    // a rebuilt card needs this call.
    _card->setVisible(_marker.selected);
    placeCard();
}

// The card grows upwards from a fixed bottom edge. In a box of 240 by 400, content 120 high gives
// a card from y 22 to 142; content 170 high is held to 138, starts at y 4 and scrolls. The margins
// from boxRect() are then added.
void LiveTruckMarkerWidget::placeCard() {
    if (!_card) return;
    const auto l = LiveTruckMarker::layout(_box, _marker.plate);
    const QRectF box = boxRect();
    const double width = l.cardRight - l.cardLeft;
    // The width comes first so that the height asked for next belongs to the final width.
    _content->setFixedWidth(int(width));
    const double wanted = _content->sizeHint().height();
    const double height = std::min(wanted, l.cardMaxHeight);
    _card->setGeometry(QRect(qRound(box.left() + l.cardLeft), qRound(box.top() + l.cardBottom - height), qRound(width),
                             qRound(height)));
    // The bar is allowed only when the content really exceeds the limit, so rounding the card's
    // height cannot bring one up.
    _scroll->setVerticalScrollBarPolicy(wanted > l.cardMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void LiveTruckMarkerWidget::resizeEvent(QResizeEvent*) { placeCard(); }

void LiveTruckMarkerWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Child widgets are painted after their parent, so the card lies over the truck wherever they
    // meet.
    LiveTruckMarker::paintTruck(p, boxRect(), _marker.plate);
}

// Compares squared distances from the badge's centre with 21 squared, 441: a point 14 across and
// 15 down (421) hits, 15 and 15 (450) misses. The plate tag counts as a full rectangle, and the
// part of the pointer below the badge does not count.
bool LiveTruckMarkerWidget::onTruck(const QPointF& position) const {
    const auto l = LiveTruckMarker::layout(_box, _marker.plate);
    const QPointF local = position - boxRect().topLeft();
    const QPointF d = local - l.badge.center();
    if (d.x() * d.x() + d.y() * d.y() <= (LiveTruckMarker::kBadge / 2) * (LiveTruckMarker::kBadge / 2)) return true;
    return l.plateTag && l.plateTag->contains(local);
}

void LiveTruckMarkerWidget::mousePressEvent(QMouseEvent* event) {
    _pressedOnTruck = event->button() == Qt::LeftButton && onTruck(event->position());
    // Elsewhere the widget is see-through: the press belongs to the map.
    if (_pressedOnTruck) event->accept();
    else event->ignore();
}

void LiveTruckMarkerWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressedOnTruck) {
        event->ignore();
        return;
    }
    // Cleared before the callback runs, because the callback may lead to new marker data or
    // another press.
    _pressedOnTruck = false;
    event->accept();
    // The release must land on the truck too, so sliding off it before letting go cancels the tap.
    if (onTruck(event->position()) && _marker.onTap) _marker.onTap();
}

}  // namespace korvelan::fleet
