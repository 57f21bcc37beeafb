/*
 * Lays out one row with the back button, the photo button, the name over the plate, the bell with
 * its badge and the menu. Presses go out through the Actions callbacks, where an empty one is
 * simply skipped, and everything that varies comes in through setState(). The header keeps no copy
 * of the state, so each call has to bring all the fields.
 */
#include "application/app/shell/shell_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app/shell/own_menu.h"
#include "application/app/shell/shell_state.h"
#include "application/components/activity_badge.h"
#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// The parent may be null, as for the bell, which is then handed to its badge.
QToolButton* roundButton(const QIcon& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

ShellHeader::ShellHeader(Actions actions, QWidget* parent) : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("shell-header"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);

    _back = roundButton(backArrowIcon(theme::kSurface), QStringLiteral("shell-back"), this);
    connect(_back, &QToolButton::clicked, this, [this] {
        if (_actions.back) _actions.back();
    });
    row->addWidget(_back);

    // The avatar inside a button, with a small camera in its corner.
    const int side = static_cast<int>(2 * kAvatarRadius);
    // The radius of 26 gives a side of 52 and a button of 56, which leaves 2 px around the avatar
    // for the focus border. The corner radius is 52 / 2 + 2 = 28, half the button, so its outline
    // is a circle.
    _photo = new QToolButton(this);
    _photo->setObjectName(QStringLiteral("shell-photo"));
    _photo->setFixedSize(side + 4, side + 4);
    _photo->setCursor(Qt::PointingHandCursor);
    _photo->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: %1px; }"
                                         "QToolButton:focus { border: 2px solid %2; }")
                              .arg(side / 2 + 2)
                              .arg(theme::kSurface.name()));
    _avatar = new MemberAvatar(MemberAvatar::Fields{nullptr, {}, {}, kAvatarRadius, {}, {}, {}}, _photo);
    // The avatar covers nearly the whole button; without this attribute it would take the clicks
    // meant for the button. The camera label needs the same.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setGeometry(2, 2, side, side);
    auto* camera = new QLabel(_photo);
    camera->setObjectName(QStringLiteral("shell-photo-camera"));
    camera->setAttribute(Qt::WA_TransparentForMouseEvents);
    camera->setPixmap(cameraIcon(theme::kInk).pixmap(12, 12));
    camera->setAlignment(Qt::AlignCenter);
    camera->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;").arg(theme::kSurface.name()));
    // Placed at 38 with a size of 18, the camera ends at 56, flush with the button's lower right
    // corner. Its 9 px radius is half its size, which makes it round.
    camera->setGeometry(side - 14, side - 14, 18, 18);
    connect(_photo, &QToolButton::clicked, this, [this] {
        if (_actions.choosePhoto) _actions.choosePhoto();
    });
    row->addWidget(_photo);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new WrapAnywhereLabel(QString(), this);
    name->passPresses();
    _name = name;
    _name->setObjectName(QStringLiteral("shell-header-name"));
    _name->setFont(theme::font(15, QFont::DemiBold));
    _name->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSurface.name()));
    // Ignored keeps the text from asking for width: a long name cannot widen the header or push
    // the bell and menu aside. The label gets what the row has left, through the stretch of 1 on
    // the text column.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _plate = new QLabel(this);
    _plate->setObjectName(QStringLiteral("shell-header-plate"));
    _plate->setFont(theme::font(12));
    _plate->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBrandTagline.name()));
    // Cut to its line, as the name above it.
    _plate->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_name);
    texts->addWidget(_plate);
    row->addLayout(texts, 1);

    _bell = roundButton(bellIcon(theme::kSurface), QStringLiteral("shell-bell"), nullptr);
    // The badge takes the parentless bell, and the row holds the badge in its place.
    _bellBadge = new ActivityBadge(0, _bell, QStringLiteral("sin leer"), this);
    connect(_bell, &QToolButton::clicked, this, [this] {
        if (_actions.notifications) _actions.notifications();
    });
    row->addWidget(_bellBadge);

    _menu = new OwnMenuButton(
        false,
        [this](const QString& value) {
            if (_actions.menu) _actions.menu(value);
        },
        theme::kSurface, this);
    _menu->setFixedSize(40, 40);
    row->addWidget(_menu);

    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
}

// These buttons show only icons, so the tooltip explains them to the eye and the accessible name
// to a screen reader.
void ShellHeader::retranslate() {
    _back->setToolTip(korvelan::tr("Atrás"));
    _back->setAccessibleName(korvelan::tr("Atrás"));
    _photo->setToolTip(korvelan::tr("Cambiar foto de perfil"));
    _photo->setAccessibleName(korvelan::tr("Cambiar foto de perfil"));
    _bell->setToolTip(korvelan::tr("Notificaciones"));
    _bell->setAccessibleName(korvelan::tr("Notificaciones"));
}

void ShellHeader::setState(const State& state) {
    _back->setVisible(state.section != shell_section::kHome);
    // At most two lines of the name, the rest cut with an ellipsis.
    const int width = std::max(80, _name->width());
    const QString shown = elidedToLines(_name->font(), state.name, width, 2);
    _name->setText(shown);
    // The name's tooltip is set in full even when nothing was cut, whereas the plate gets one only
    // when its shown text differs from the whole.
    _name->setToolTip(state.name);
    _plate->setText(elidedToLines(_plate->font(), state.plate, std::max(80, _plate->width()), 1));
    _plate->setToolTip(_plate->text() == state.plate ? QString() : state.plate);
    _bellBadge->setCount(state.unreadNotifications);
    _avatar->setFields(state.avatar);
}

void ShellHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::kBrandDarkStart);
}

}  // namespace korvelan
