// Renders each shared component as a page would show it and saves the
// images under the build tree (renders/<name>@<scale>x.png), so that their
// look can be checked by eye at the normal scale and at twice the scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "application/components/activity_badge.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/korvelan_brand.h"
#include "application/components/lazy_section_list.h"
#include "application/components/member_avatar.h"
#include "application/components/profile_phone_dialog.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "tests/application/components/fake_photo_source.h"

using namespace korvelan;
using korvelan::testing::FakePhotoSource;

namespace {

// Shows the widget, lets pending layout work run, then grabs it and writes the image. The scale in
// the file name is the pixmap's pixel ratio: a page 560 wide at ratio 2 gives 1120 pixels and a
// name ending in @2x. The ratio must be whole, because it is rounded: at 1.5 it would become 2 and
// the width check would fail. The widget stays with the caller.
QString save(QWidget* widget, const QString& name) {
    widget->show();
    QApplication::processEvents();
    const QPixmap pixmap = widget->grab();
    const int scale = static_cast<int>(std::lround(pixmap.devicePixelRatio()));
    // Saving an image does not create missing directories.
    QDir().mkpath(KORVELAN_RENDER_DIR);
    // The second arg works on the result of the first, so a name must not contain a percent marker
    // of its own.
    const QString path = QStringLiteral(KORVELAN_RENDER_DIR "/%1@%2x.png").arg(name).arg(scale);
    EXPECT_TRUE(pixmap.toImage().save(path)) << path.toStdString();
    EXPECT_EQ(pixmap.width(), widget->width() * scale);
    return path;
}

// Makes a page without a parent, which the caller deletes once it is saved; that also deletes the
// components laid out on it. The colour goes into the palette, so no style sheet rule cascades
// from the page into the components under test.
QWidget* surface(const QColor& colour) {
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    return widget;
}

// Makes a label without a parent; the layout it is added to gives it one. Wrapping lets a long
// text grow downwards instead of forcing its column wider.
QLabel* text(const QString& content, qreal size, QFont::Weight weight = QFont::Normal, QColor colour = theme::kInk) {
    auto* label = new QLabel(content);
    label->setFont(theme::font(size, weight));
    // HexArgb writes the colour as #AARRGGBB, so a translucent ink keeps its alpha; the default
    // form of name() drops it.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
    label->setWordWrap(true);
    return label;
}

// Simple line icons, drawn here so that the test needs no icon theme.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw, QColor ink = theme::kInk) {
    QIcon icon;
    // One pixmap of 24 pixels and one of 48, so the icon has a sharp image at both scales.
    for (int scale : {1, 2}) {
        QPixmap pixmap(24 * scale, 24 * scale);
        // Set before the painter is made: the 48-pixel pixmap then measures 24 units, and the same
        // drawing coordinates fit both sizes.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap holds undefined pixels, which would show around the lines.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        draw(p);
        // The painter has to let go of the pixmap before the icon takes its copy.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Draws on the 24 × 24 grid that drawnIcon sets up, as the other icons do, and passes the ink
// through so that a page can ask for white on a dark header.
QIcon bellIcon(QColor ink = theme::kInk) {
    return drawnIcon(
        [](QPainter& p) {
            QPainterPath bell;
            bell.moveTo(6, 17);
            bell.lineTo(6, 11);
            // The first two points steer the curve and the last is its end: from (6, 11) up to the
            // top at (12, 4.5). The next curve mirrors it about x = 12.
            bell.cubicTo(6, 7, 8.5, 4.5, 12, 4.5);
            bell.cubicTo(15.5, 4.5, 18, 7, 18, 11);
            bell.lineTo(18, 17);
            bell.closeSubpath();
            p.drawPath(bell);
            p.drawLine(QPointF(4, 17), QPointF(20, 17));
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // Starting at 180 degrees and sweeping 180 more draws the lower half, hanging under
            // the rim.
            p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
        },
        ink);
}

QIcon chatIcon(QColor ink = theme::kInk) {
    return drawnIcon(
        [](QPainter& p) {
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
            p.drawPath(bubble);
            // The bubble's lower edge is at 4.5 + 12 = 16.5, so both lines of the tail start on it
            // and meet at (7, 20.5).
            p.drawLine(QPointF(8, 16.5), QPointF(7, 20.5));
            p.drawLine(QPointF(7, 20.5), QPointF(12, 16.5));
        },
        ink);
}

QIcon warningIcon(QColor ink = theme::kInk) {
    return drawnIcon(
        [](QPainter& p) {
            QPainterPath triangle;
            triangle.moveTo(12, 4);
            triangle.lineTo(21, 19.5);
            triangle.lineTo(3, 19.5);
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(QPointF(12, 10), QPointF(12, 14));
            // With a round cap, a single point comes out as a dot as wide as the pen, 2 units.
            p.drawPoint(QPointF(12, 17));
        },
        ink);
}

QIcon truckIcon(QColor ink = theme::kInk) {
    return drawnIcon(
        [](QPainter& p) {
            p.drawRect(QRectF(2.5, 6.5, 11, 9));
            QPainterPath cab;
            cab.moveTo(13.5, 9.5);
            cab.lineTo(18, 9.5);
            cab.lineTo(21.5, 13);
            cab.lineTo(21.5, 15.5);
            cab.lineTo(13.5, 15.5);
            // Left open on its left side, because the box already draws that edge at x = 2.5 + 11
            // = 13.5.
            p.drawPath(cab);
            // The wheels reach up to 17.5 - 1.8 = 15.7, just under the body's lower edge at 15.5.
            p.drawEllipse(QPointF(7, 17.5), 1.8, 1.8);
            p.drawEllipse(QPointF(17.5, 17.5), 1.8, 1.8);
        },
        ink);
}

// Makes a round button: the corner radius of 20 is half its fixed side of 40, so the two have to
// change together. The accessible name stands in for the caption it lacks.
QToolButton* iconButton(const QIcon& icon, const QString& name) {
    auto* button = new QToolButton;
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setAccessibleName(name);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: #EEF2F8; }"));
    return button;
}

// Paints a simple portrait and returns it as JPEG bytes, the form in which a photo source delivers
// it. It is taller than wide, 240 × 300, so the avatar has to fit a picture that is not square
// into its circle. The shapes are painted back to front, each covering part of the one before.
QByteArray portraitPhoto(QColor top, QColor bottom) {
    QImage image(240, 300, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    // Covers the whole image, whose pixels are undefined until painted.
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 215, 185));
    p.drawEllipse(QPointF(120, 125), 52, 60);
    p.setBrush(QColor(60, 45, 40));
    // A half turn from three o'clock gives the upper half of the ellipse, from y = 58 to 103,
    // which covers the top of the face.
    p.drawChord(QRectF(66, 58, 108, 90), 0, 180 * 16);
    p.setBrush(QColor(40, 60, 110));
    // The centre lies below the picture's edge at 300, so just the upper part shows, from y = 330
    // - 120 = 210 down.
    p.drawEllipse(QPointF(120, 330), 110, 120);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Builds an avatar in its final state, ready to be grabbed. Without a photo the member is marked
// as having none, so the initial shows and no request is made.
MemberAvatar* avatar(FakePhotoSource& api, const QString& id, const QString& name, qreal radius,
                     std::optional<QByteArray> photo = std::nullopt) {
    MemberAvatar::Fields fields;
    fields.api = &api;
    fields.memberId = id;
    fields.fullName = name;
    fields.radius = radius;
    fields.hasProfilePhoto = photo.has_value();
    auto* widget = new MemberAvatar(fields);
    // The constructor has just sent the request, so last() is this avatar's own. Answering it here
    // means that the picture does not depend on the event loop.
    if (photo) api.last()->succeed(*photo);
    return widget;
}

// Builds a strip of fixed size with the brand at its left end. Its layout is a QHBoxLayout ending
// in a stretch; WorkspacePage relies on both when it appends its buttons.
QWidget* brandHeader(int width, int height, qreal brandHeight) {
    auto* header = new QWidget;
    header->setFixedSize(width, height);
    header->setAttribute(Qt::WA_StyledBackground);
    // The style rule names this object, so the gradient stays on the strip and does not reach the
    // widgets inside it.
    header->setObjectName(QStringLiteral("header"));
    header->setStyleSheet(QStringLiteral(
        "#header { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1F6FE0, stop:1 #5243E0); }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 0, 24, 0);
    // The brand's box is six times as wide as it is high: a height of 34 gives 204 × 34.
    row->addWidget(new KorvelanBrand(brandHeight * 6, brandHeight), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

// Builds one list row whose texts follow from its index, so that neighbouring rows differ. Index 3
// gives plate 4121, the Zaragoza route (3 divides by 3) and 219 km. The row has no parent when it
// is returned.
QWidget* tripRow(int index) {
    auto* row = new QWidget;
    auto* card = new SoftCard;
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* plate = text(QStringLiteral("%1 KRV").arg(4100 + index * 7), 15, QFont::DemiBold);
    auto* route = text(index % 3 == 0 ? QStringLiteral("Zaragoza → Valencia") : QStringLiteral("Madrid → Bilbao"), 14,
                       QFont::Normal, theme::kInkMuted);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(plate);
    column->addWidget(route);
    // The stretch gives the spare width to the texts and pushes the distance to the right edge.
    line->addLayout(column, 1);
    line->addWidget(text(QStringLiteral("%1 km").arg(180 + index * 13), 14, QFont::DemiBold, theme::kPrimary));
    card->setChild(content);
    auto* outer = new QVBoxLayout(row);
    // The gap between cards is part of the row itself, below its card.
    outer->setContentsMargins(0, 0, 0, 6);
    outer->addWidget(card);
    return row;
}

}  // namespace

TEST(ComponentRenders, SoftCard) {
    QWidget* page = surface(theme::kPageBackground);
    page->resize(560, 240);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(text("Jornada de hoy", 18, QFont::DemiBold));
    column->addWidget(text("Inicio 07:30 · 4 paradas · 312 km planificados", 14, QFont::Normal, theme::kInkMuted));
    column->addSpacing(10);
    column->addWidget(new GradientButton(
                          "Iniciar jornada", [] {}, truckIcon(), true),
                      0, Qt::AlignLeft);
    layout->addWidget(new SoftCard(content));
    // Takes up the spare height, so the card keeps its natural size instead of filling the page.
    layout->addStretch(1);
    save(page, "soft_card");
    delete page;
}

TEST(ComponentRenders, GradientButton) {
    QWidget* page = surface(Qt::white);
    page->resize(560, 380);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(18);
    layout->addWidget(new GradientButton(
        "Iniciar jornada", [] {}, truckIcon()));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new GradientButton(
        "Guardar", [] {}, {}, true));
    // Passes no action at all, where the other buttons pass a lambda that does nothing, so the two
    // can be compared side by side.
    row->addWidget(new GradientButton("Sin acción", {}, {}, true));
    layout->addLayout(row);
    auto* narrow = new GradientButton("Confirmar la recogida del remolque en el depósito", [] {});
    // Narrower than the long caption needs on one line, to show how the button copes.
    narrow->setFixedWidth(240);
    layout->addWidget(narrow, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    save(page, "gradient_button");
    delete page;
}

TEST(ComponentRenders, KorvelanBrand) {
    QWidget* page = surface(theme::kPageBackground);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(16);
    layout->addWidget(brandHeader(640, 72, 34));
    layout->addWidget(brandHeader(640, 56, 24));
    // Too narrow a box: the row is scaled down to fit.
    auto* tight = new QWidget;
    tight->setFixedSize(200, 56);
    tight->setAttribute(Qt::WA_StyledBackground);
    tight->setStyleSheet(QStringLiteral("background: #12284F; border-radius: 12px;"));
    auto* tightRow = new QHBoxLayout(tight);
    tightRow->setContentsMargins(16, 0, 16, 0);
    // The margins leave 200 - 2 × 16 = 168 for the brand. At the proportion used in brandHeader a
    // height of 40 would ask for 240.
    tightRow->addWidget(new KorvelanBrand(168, 40));
    layout->addWidget(tight, 0, Qt::AlignHCenter);
    // This page is given no size of its own, so it takes the one its layout asks for before it is
    // grabbed.
    page->adjustSize();
    save(page, "korvelan_brand");
    delete page;
}

TEST(ComponentRenders, MemberAvatarAndActivityBadge) {
    FakePhotoSource api;
    QWidget* page = surface(Qt::white);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(20);
    auto* avatars = new QHBoxLayout;
    avatars->setSpacing(18);
    // Written in lower case, yet the circle must show a capital A.
    avatars->addWidget(avatar(api, "1", "ana pop", 16));
    avatars->addWidget(avatar(api, "2", "Borja Ruiz", 24));
    // An empty name falls back to the default initial.
    avatars->addWidget(avatar(api, "3", "", 24));
    avatars->addWidget(avatar(api, "4", "Ștefan Ionescu", 36));
    avatars->addWidget(avatar(api, "5", "Lucía", 24, portraitPhoto(QColor(120, 180, 230), QColor(230, 240, 250))));
    avatars->addWidget(avatar(api, "6", "Marta", 36, portraitPhoto(QColor(240, 190, 120), QColor(250, 235, 220))));
    avatars->addStretch(1);
    layout->addLayout(avatars);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(20);
    // The four badges cover zero and counts of one, two and three digits, so the pill can be
    // checked at each width.
    badges->addWidget(new ActivityBadge(0, iconButton(bellIcon(), "Avisos"), "sin leer"));
    badges->addWidget(new ActivityBadge(3, iconButton(chatIcon(), "Chat"), "sin leer"));
    badges->addWidget(new ActivityBadge(42, iconButton(warningIcon(), "Incidencias"), "sin leer"));
    badges->addWidget(new ActivityBadge(120, iconButton(bellIcon(), "Avisos"), "sin leer"));
    badges->addStretch(1);
    layout->addLayout(badges);
    page->resize(560, 200);
    save(page, "member_avatar_activity_badge");
    // Deletes the avatars while the photo source they point to is still alive.
    delete page;
}

TEST(ComponentRenders, FormLayoutPage) {
    QWidget* page = surface(theme::kPageBackground);
    page->resize(1280, 720);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(brandHeader(1280, 64, 30));

    auto* cardContent = new QWidget;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    // Filled in so that the picture shows the masking dots and not an empty field.
    password->setText("secreto");
    auto* email = new QLineEdit;
    email->setPlaceholderText("Correo de recuperación");
    auto* code = new QLineEdit("KRV-2219");
    auto* outlined = new QPushButton("Cancelar");
    // Set before the button is first shown: a style sheet rule that tests a property is matched
    // when the widget is polished, and a later change would need a repolish.
    outlined->setProperty("outlined", true);
    auto* filled = new QPushButton("Guardar cambios");
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    buttonRow->addStretch(1);
    buttonRow->addWidget(outlined);
    buttonRow->addWidget(filled);
    // The widgets stand in the order listed, so each note has to follow the field it speaks of.
    // The error text is long on purpose of the picture: it has to wrap over several lines without
    // pushing the buttons out of place.
    auto* cardColumn = new FormColumn(
        {text("Seguridad de la cuenta", 20, QFont::DemiBold),
         text("Cambia tu contraseña y mantén al día el correo con el que recuperas el acceso.", 14, QFont::Normal,
              theme::kInkMuted),
         code, password,
         new FieldNote("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número.", FieldNote::Kind::Helper),
         email,
         new FieldNote("El correo no es válido. Revisa que tenga una arroba y un dominio, por ejemplo "
                       "nombre@empresa.es, y que no lleve espacios al principio ni al final; si el problema "
                       "continúa, pide ayuda a tu empresa o prueba con otra dirección de correo distinta de la "
                       "actual para poder seguir con el cambio.",
                       FieldNote::Kind::Error),
         new FixedBox(6), buttons},
        CrossAxisAlignment::Stretch);
    auto* cardLayout = new QVBoxLayout(cardContent);
    // No margins here, so the space around the form comes from the card alone.
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(cardColumn);
    auto* form = new FormLayout({text("Mi cuenta", 26, QFont::Bold), new SoftCard(cardContent),
                                 new GradientButton("Cerrar sesión en todos los dispositivos", [] {})},
                                QMargins(24, 24, 24, 24));
    // The form takes the height the header leaves, 720 - 64 = 656.
    outer->addWidget(form, 1);
    save(page, "form_layout_page");
    delete page;
}

TEST(ComponentRenders, LazySectionList) {
    QWidget* page = surface(theme::kPageBackground);
    page->resize(520, 420);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = text("Viajes de hoy", 20, QFont::DemiBold);
    auto* hint = text("Toca un viaje para ver sus paradas.", 13, QFont::Normal, theme::kInkMuted);
    auto* hintBox = new QWidget;
    auto* hintLayout = new QVBoxLayout(hintBox);
    // The space around the hint belongs to its own box, because the list takes plain widgets and
    // not margins.
    hintLayout->setContentsMargins(0, 2, 0, 10);
    hintLayout->addWidget(hint);
    // Rows come from the callback by index, so 500 of them need not exist up front. The closing
    // text stands after the last row, far below the part that this page shows.
    auto* list = new LazySectionList({title, hintBox}, 500, [](QWidget*, int index) { return tripRow(index); },
                                     {text("No hay más viajes.", 13, QFont::Normal, theme::kInkMuted)});
    layout->addWidget(list);
    save(page, "lazy_section_list");
    delete page;
}

// The components together, as the signed-in client shows them at 1280 × 720.
TEST(ComponentRenders, WorkspacePage) {
    FakePhotoSource api;
    QWidget* page = surface(theme::kPageBackground);
    page->resize(1280, 720);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    QWidget* header = brandHeader(1280, 64, 30);
    // Holds only as long as brandHeader uses a QHBoxLayout; the cast is not checked at run time.
    auto* headerRow = static_cast<QHBoxLayout*>(header->layout());
    headerRow->setSpacing(14);
    auto headerButton = [](const QIcon& icon, const QString& name) {
        QToolButton* button = iconButton(icon, name);
        // Replaces the whole sheet set by iconButton, so the border and radius have to be
        // repeated. An alpha of 40 out of 255 lets the header's gradient show through.
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 20px; background: rgba(255, 255, 255, 40); }"));
        return button;
    };
    // Added after the stretch in the header, so the badges and the avatar line up at its right
    // end.
    headerRow->addWidget(new ActivityBadge(4, headerButton(chatIcon(Qt::white), "Chat"), "sin leer"));
    headerRow->addWidget(new ActivityBadge(0, headerButton(warningIcon(Qt::white), "Incidencias"), "abiertas"));
    headerRow->addWidget(new ActivityBadge(128, headerButton(bellIcon(Qt::white), "Avisos"), "sin leer"));
    headerRow->addSpacing(6);
    headerRow->addWidget(
        avatar(api, "me", "Irene Vidal", 20, portraitPhoto(QColor(150, 200, 240), QColor(235, 245, 252))));
    outer->addWidget(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(8, 0, 24, 0);
    body->setSpacing(8);
    auto* title = text("Viajes de hoy", 22, QFont::Bold);
    auto* list = new LazySectionList({title}, 200, [](QWidget*, int index) { return tripRow(index); }, {});
    // The list has stretch 3 and the side column 2. Of the 1280 - 8 - 24 - 8 = 1240 units left for
    // both, that aims at 744 and 496, as far as their minimum sizes allow.
    body->addWidget(list, 3);

    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 16, 0, 16);
    auto* driverRow = new QWidget;
    auto* driverLayout = new QHBoxLayout(driverRow);
    driverLayout->setContentsMargins(0, 0, 0, 0);
    driverLayout->setSpacing(12);
    // Has no photo, so the page shows an initial here as well as the portrait in the header.
    driverLayout->addWidget(avatar(api, "d1", "Marta Gil", 24));
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    who->addWidget(text("Marta Gil", 16, QFont::DemiBold));
    who->addWidget(text("Conductora · 4521 KRV", 13, QFont::Normal, theme::kInkMuted));
    driverLayout->addLayout(who, 1);
    // The driver's row goes in as one item, so its avatar and names stay side by side within the
    // stacked column.
    auto* cardColumn = new FormColumn(
        {text("Jornada en curso", 18, QFont::DemiBold), driverRow,
         text("Inicio 07:30 · 3 de 5 paradas hechas · 214 km", 14, QFont::Normal, theme::kInkMuted), new FixedBox(4),
         new GradientButton(
             "Ver teléfono", [] {}, {}, true)},
        CrossAxisAlignment::Stretch);
    sideLayout->addWidget(new SoftCard(cardColumn));
    sideLayout->addSpacing(14);
    sideLayout->addWidget(new GradientButton(
        "Nuevo viaje", [] {}, truckIcon()));
    sideLayout->addStretch(1);
    body->addWidget(side, 2);
    outer->addLayout(body, 1);
    save(page, "workspace_page");
    delete page;
}

TEST(ComponentRenders, ProfilePhoneDialog) {
    QWidget page;
    page.resize(640, 400);
    page.show();
    // The number has spaces at both ends, so the picture shows how the dialog presents such input.
    // The callback ignores what it is given, as nothing is submitted here.
    ProfilePhoneDialog* dialog = openProfilePhone(&page, " +34 612 345 678 ", [](const QString&) {});
    // Stops the test here on null, since the lines below use the dialog.
    ASSERT_NE(dialog, nullptr);
    // Fits the dialog to its content before the grab.
    dialog->adjustSize();
    save(dialog, "profile_phone_dialog");
    dialog->close();
}
