/*
 * A new state, new texts or a new width all end in relayout(), which derives the sizes from the
 * window width, the bar width and the text scale, and places the child widgets by hand instead of
 * through a Qt layout. State comes in through setState() and texts through retranslate(), both by
 * way of applyState(); widths come from the bar's own resize event or from an event filter on its
 * top-level window. These paths share _state, so new texts are laid out with the name, role and
 * counts already held. Clicks leave through the callbacks in _actions.
 */
#include "application/app/shell/traffic_header.h"
#include "application/components/line_icons.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "application/app/shell/shell_state.h"
#include "application/components/activity_badge.h"
#include "application/components/korvelan_brand.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Indexed by TrafficHeader::Button, so the order must follow the enum: entry 2, shell-journeys,
// belongs to Journeys. A button added to the enum needs a name here too, or the constructor's loop
// reads past the end.
const char* const kButtonNames[] = {"shell-chat",    "shell-map",           "shell-journeys",
                                    "shell-drivers", "shell-notifications", "shell-profile"};

QIcon iconOf(TrafficHeader::Button which) {
    switch (which) {
    case TrafficHeader::Chat:
        return chatBubbleIcon(theme::kSurface);
    case TrafficHeader::Map:
        return globeIcon(theme::kSurface);
    case TrafficHeader::Journeys:
        return truckIcon(theme::kSurface);
    case TrafficHeader::Drivers:
        return groupIcon(theme::kSurface);
    case TrafficHeader::Notifications:
        return bellIcon(theme::kSurface);
    // Profile lands here, and so would a button added to the enum without a case of its own.
    default:
        return personIcon(theme::kSurface);
    }
}

// The first arg() call fills %1 and %2, and each later one takes the lowest number left, so the
// radius must come before the border colour. The radius loses its fraction: 19.5 gives 19px.
QString buttonStyle(qreal radius) {
    return QStringLiteral(
               "QToolButton { background: %1; border: none; border-radius: %3px; }"
               "QToolButton[highlighted=\"true\"] { background: %2; }"
               "QToolButton:hover { border: 1px solid %4; }"
               "QToolButton:focus { border: 2px solid %4; }")
        .arg(theme::kBrandDarkEnd.name(), theme::kPrimary.name())
        .arg(static_cast<int>(radius))
        .arg(theme::kSurface.name());
}

}  // namespace

// Both limits are strict: a window of exactly 860 at a scale of exactly 1.3 still gets the wide
// layout, and passing either limit is enough to leave it.
bool TrafficHeader::compactFor(qreal windowWidth, qreal textScale) {
    return windowWidth < kCompactBelow || textScale > kCompactTextScale;
}

TrafficHeader::Geometry TrafficHeader::geometryFor(qreal windowWidth, qreal barWidth, qreal textScale) {
    Geometry g;
    g.compact = compactFor(windowWidth, textScale);
    if (!g.compact) {
        // A bar of 860 gives 430 - 198 = 232. The block stays at 150 for bars of 696 or less and
        // at 280 from 956 up.
        g.blockWidth = std::clamp(barWidth / 2 - 198, 150.0, 280.0);
        g.brandWidth = 150;
        g.buttonWidth = 52;
        g.buttonHeight = 44;
        g.buttonMargin = 3;
        g.iconSize = 26;
    } else {
        const qreal w = windowWidth;
        g.blockWidth = std::clamp(0.29 * (w - 48), 78.0, 200.0);
        g.brandWidth = g.blockWidth;
        // The six buttons share what the block leaves, less 2 each for their margins. A window of
        // 400 has a block of 0.29 * 352 = 102.08, so a button gets 241.92 / 6 - 2 = 38.32 and its
        // icon 18.39. At 302 and below the buttons stay at 26.
        const qreal size = std::clamp((w - 48 - g.blockWidth - 8) / 6 - 2, 26.0, 48.0);
        g.buttonWidth = size;
        g.buttonHeight = size;
        g.buttonMargin = 1;
        g.iconSize = std::clamp(0.48 * size, 15.0, 23.0);
    }
    return g;
}

QString TrafficHeader::tooltipOf(Button which) {
    switch (which) {
    case Chat:
        return korvelan::tr("Chat");
    case Map:
        return korvelan::tr("Mapa");
    case Journeys:
        return korvelan::tr("Viajes autónomos");
    case Drivers:
        return korvelan::tr("Conductores");
    case Notifications:
        return korvelan::tr("Notificaciones");
    default:
        return korvelan::tr("Perfil");
    }
}

TrafficHeader::TrafficHeader(Actions actions, qreal textScale, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _textScale(textScale) {
    setObjectName(QStringLiteral("traffic-header"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    _back = new QToolButton(this);
    _back->setObjectName(QStringLiteral("shell-back"));
    _back->setIcon(backArrowIcon(theme::kSurface));
    _back->setIconSize(QSize(22, 22));
    _back->setAutoRaise(true);
    _back->setCursor(Qt::PointingHandCursor);
    _back->setStyleSheet(buttonStyle(kBackSize / 2.0));
    connect(_back, &QToolButton::clicked, this, [this] {
        if (_actions.back) _actions.back();
    });

    _block = new QWidget(this);
    _name = new QLabel(_block);
    _name->setObjectName(QStringLiteral("traffic-header-name"));
    _name->setFont(theme::font(13, QFont::DemiBold));
    _name->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSurface.name()));
    _role = new QLabel(_block);
    _role->setObjectName(QStringLiteral("traffic-header-role"));
    _role->setFont(theme::font(11));
    _role->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBrandTagline.name()));

    for (int i = 0; i < ButtonCount; ++i) {
        auto* button = new QToolButton;
        button->setObjectName(QString::fromLatin1(kButtonNames[i]));
        button->setIcon(iconOf(static_cast<Button>(i)));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        // An empty callback makes the click do nothing. The index is captured by value because the
        // loop variable is gone by the time of a click.
        connect(button, &QToolButton::clicked, this, [this, i] {
            if (_actions.buttons[i]) _actions.buttons[i]();
        });
        // From here on the bar positions the badge, not the button: relayout() moves _badges[i]
        // and gives _buttons[i] only its icon size and style.
        _buttons[i] = button;
        _badges[i] = new ActivityBadge(0, button, QStringLiteral("sin leer"), this);
    }
    // This has to follow the creation of the widgets, because the callback runs through
    // retranslate() and applyState() into relayout(), which touches them all and also makes the
    // brand, still null until then.
    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
}

void TrafficHeader::retranslate() {
    _back->setToolTip(korvelan::tr("Atrás"));
    _back->setAccessibleName(korvelan::tr("Atrás"));
    for (int i = 0; i < ButtonCount; ++i) {
        _buttons[i]->setToolTip(tooltipOf(static_cast<Button>(i)));
        _buttons[i]->setAccessibleName(tooltipOf(static_cast<Button>(i)));
    }
    // Called directly because _state has not changed, and setState() would drop an equal state.
    applyState();
}

// Only Journeys and Drivers can light up; the other buttons stay plain whatever the section.
bool TrafficHeader::highlighted(Button which) const {
    if (which == Journeys) return _state.section == shell_section::kJourneys;
    if (which == Drivers) return _state.section == shell_section::kMembers;
    return false;
}

void TrafficHeader::setState(const State& state) {
    // The shell sets its state every second: the same again changes nothing
    // (the first is laid out with the texts, when the bar is made).
    if (state == _state) return;
    _state = state;
    applyState();
}

void TrafficHeader::applyState() {
    // Must be settled before relayout(), which starts the block at 8 without the back button and
    // at 8 + 40 + 4 = 52 with it.
    _back->setVisible(_state.section != shell_section::kHome);
    // The name is set, cut to the block, as the bar is laid out below.
    _name->setToolTip(_state.name);
    _role->setText(_state.roleLabel);
    _badges[Chat]->setCount(_state.unreadChat);
    _badges[Notifications]->setCount(_state.unreadNotifications);
    for (int i = 0; i < ButtonCount; ++i) {
        const bool on = highlighted(static_cast<Button>(i));
        // Qt does not re-evaluate a property selector when the property changes, so the new
        // background needs the unpolish and polish. A property never set reads as false, so a
        // button that starts plain is skipped.
        if (_buttons[i]->property("highlighted").toBool() != on) {
            _buttons[i]->setProperty("highlighted", on);
            _buttons[i]->style()->unpolish(_buttons[i]);
            _buttons[i]->style()->polish(_buttons[i]);
        }
    }
    relayout();
}

void TrafficHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool TrafficHeader::eventFilter(QObject* watched, QEvent* event) {
    // The compact sizes follow the window width, which can change while the bar's own width does
    // not. The event is only observed and still reaches the window.
    if (watched == _watchedWindow && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

void TrafficHeader::relayout() {
    QWidget* top = window();
    // The bar can be moved to another window after it is made, so the filter follows window() at
    // each layout. A bar that is its own window needs none, as resizeEvent() already leads here.
    if (top != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        if (top && top != this) top->installEventFilter(this);
    }
    const qreal barWidth = width();
    const qreal windowWidth = top && top != this ? top->width() : barWidth;
    const Geometry g = geometryFor(windowWidth, barWidth, _textScale);
    const bool brandChanged = !_brand || _brand->boxWidth() != g.brandWidth;
    _geometry = g;

    int x = kPadding;
    // isHidden() reflects what applyState() asked for; isVisible() would also be false while the
    // window is not shown yet, and the block would be placed too far left.
    if (!_back->isHidden()) {
        _back->setGeometry(x, (kHeight - kBackSize) / 2, kBackSize, kBackSize);
        x += kBackSize + 4;
    }
    if (brandChanged) {
        // The brand gets its width at construction, so another width means another widget, and a
        // pointer taken earlier from brand() is then no longer valid. The show() call is needed
        // because a child added to a visible parent stays hidden.
        delete _brand;
        _brand = new KorvelanBrand(g.brandWidth, 22, _block);
        _brand->setObjectName(QStringLiteral("traffic-header-brand"));
        _brand->show();
    }
    const int blockWidth = static_cast<int>(g.blockWidth);
    // Brand, name and role stacked in the bar's 56, each line as tall as its text.
    _block->setGeometry(x, 2, blockWidth, kHeight - 4);
    _brand->setGeometry(0, 0, static_cast<int>(g.brandWidth), 22);
    _name->setGeometry(0, 21, blockWidth, 17);
    _role->setGeometry(0, 37, blockWidth, 15);
    // The name comes from the service and may be of any length: only what
    // could show in the block is measured.
    _name->setText(elidedToLines(_name->font(), _state.name, blockWidth, 1));

    // Whole pixels from here on: 38.32 becomes 38, and the positions below build on the cut value.
    const int size = static_cast<int>(g.buttonWidth);
    const int height = static_cast<int>(g.buttonHeight);
    const int icon = static_cast<int>(g.iconSize);
    const int margin = static_cast<int>(g.buttonMargin);
    // The shell sets its state every second: a style sheet set again, even
    // the same, polishes and repaints every button.
    const QString style = buttonStyle(std::min(size, height) / 2.0);
    for (int i = 0; i < ButtonCount; ++i) {
        _buttons[i]->setIconSize(QSize(icon, icon));
        if (_buttons[i]->styleSheet() != style) _buttons[i]->setStyleSheet(style);
    }
    const int y = (kHeight - height) / 2;
    if (!g.compact) {
        // Spread evenly over the right half of the bar.
        const qreal left = barWidth / 2;
        const qreal cell = (barWidth - kPadding - left) / static_cast<int>(ButtonCount);
        for (int i = 0; i < ButtonCount; ++i) {
            // In a bar of 1000 a cell is (1000 - 8 - 500) / 6 = 82 wide, so the first button
            // starts at 500 + 15 = 515 and the second at 597.
            const int bx = static_cast<int>(left + cell * i + (cell - size) / 2);
            _badges[i]->setGeometry(bx, y - 5, size + 8, height + 5);
        }
    } else {
        // Aligned to the right after the block.
        int bx = static_cast<int>(barWidth) - kPadding - ButtonCount * (size + 2 * margin) + margin;
        // With a size of 38 in a bar of 400, the first badge starts at 400 - 8 - 240 + 1 = 153 and
        // the others follow every 40.
        for (int i = 0; i < ButtonCount; ++i) {
            _badges[i]->setGeometry(bx, y - 5, size + 8, height + 5);
            bx += size + 2 * margin;
        }
    }
}

void TrafficHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::kBrandDarkStart);
}

}  // namespace korvelan
