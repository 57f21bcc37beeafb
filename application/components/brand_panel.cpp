/*
 * Stacks a brand mark and a tagline label at the top of a frame and paints a rounded gradient
 * behind them. The constructor hands the label back through its reference argument: the page
 * writes the text, while the panel owns the label as its parent. paintEvent works from the current
 * size alone, so the route keeps its proportions as the panel is resized.
 */
#include "application/components/brand_panel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "application/components/korvelan_brand.h"
#include "application/components/ui_theme.h"

namespace korvelan {

BrandPanel::BrandPanel(QLabel*& tagline, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("brand-panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(new KorvelanBrand(210, 44, this), 0, Qt::AlignLeft);
    tagline = new QLabel(this);
    tagline->setObjectName(QStringLiteral("tagline"));
    tagline->setWordWrap(true);
    tagline->setFont(theme::font(16));
    QPalette palette = tagline->palette();
    palette.setColor(QPalette::WindowText, theme::kBrandTagline);
    tagline->setPalette(palette);
    layout->addWidget(tagline);
    // The stretch takes the spare height, so the mark and tagline stay at the top and the route
    // has the lower part.
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void BrandPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, theme::kBrandDarkStart);
    fill.setColorAt(1, theme::kBrandDarkEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 22, 22);
    // The route spans 0.56 to 0.86 of the height, which at 300 is 168 to 258; a lower panel keeps
    // just the gradient.
    if (height() < 300) return;

    // A route across the lower part of the panel, with its stops.
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath route;
    const QPointF a(w * 0.10, h * 0.86);
    const QPointF b(w * 0.42, h * 0.66);
    const QPointF c(w * 0.66, h * 0.80);
    const QPointF d(w * 0.90, h * 0.56);
    route.moveTo(a);
    route.cubicTo(QPointF(w * 0.22, h * 0.70), QPointF(w * 0.30, h * 0.64), b);
    route.cubicTo(QPointF(w * 0.54, h * 0.68), QPointF(w * 0.56, h * 0.84), c);
    route.cubicTo(QPointF(w * 0.76, h * 0.76), QPointF(w * 0.80, h * 0.60), d);
    auto faded = [](QColor colour, int alpha) {
        colour.setAlpha(alpha);
        return colour;
    };
    QPen dashes(faded(theme::kSurface, 46), 3, Qt::CustomDashLine, Qt::RoundCap);
    // Dash lengths count in pen widths: 0.1 and 3 with a pen of 3 give 0.3 drawn and 9 skipped,
    // and the round caps turn each short dash into a dot.
    dashes.setDashPattern({0.1, 3});
    painter.setPen(dashes);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(route);
    for (const QPointF& stop : {a, b, c}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(faded(theme::kGradientStart, 70));
        painter.drawEllipse(stop, 11, 11);
        painter.setBrush(theme::kGradientStart);
        painter.drawEllipse(stop, 5, 5);
    }
    painter.setBrush(faded(theme::kGradientEnd, 80));
    painter.drawEllipse(d, 13, 13);
    painter.setBrush(theme::kSurface);
    painter.drawEllipse(d, 5.5, 5.5);
}

}  // namespace korvelan
