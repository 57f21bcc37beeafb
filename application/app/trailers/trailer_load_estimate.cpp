/*
 * Turns a trailer row into one of three views and builds the matching widget. The choice is made
 * once, while the constructor initialises its members; the constructor then lays out the labels,
 * and painting later reads the same stored view to decide on the badge's background. The row
 * itself is not kept, so a changed row needs a new widget.
 */
#include "application/app/trailers/trailer_load_estimate.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"

namespace korvelan {

// The badge is tested first and wins over the note. A row with percent 62 and confirmed false
// gives a badge; with confirmed true, or a percent that is not a number, it falls through to the
// dock and state test below.
LoadEstimateView loadEstimateView(const Json& row) {
    const Json* estimate = jsonMember(row, "load_estimate");
    if (estimate && estimate->is_object()) {
        const Json* percent = jsonMember(*estimate, "percent");
        const Json* confirmed = jsonMember(*estimate, "confirmed");
        // Only an explicit false: a missing flag may mean a confirmed load.
        if (percent && percent->is_number() && confirmed && confirmed->is_boolean() && !confirmed->get<bool>())
            return {LoadEstimateView::Kind::Badge, qText(numberText(*percent))};
    }
    if (!qText(readText(row, "dock")).isEmpty() && readText(row, "state") == "available")
        return {LoadEstimateView::Kind::Note, {}};
    return {};
}

TrailerLoadEstimate::TrailerLoadEstimate(const Json& row, QWidget* parent)
    : QWidget(parent), _view(loadEstimateView(row)) {
    setObjectName(QStringLiteral("trailer-load-estimate"));
    auto* column = new QVBoxLayout(this);
    // The name has the form #rrggbb, which the style sheets below can take as it is.
    const QString ink = kBadgeInk.name();
    switch (_view.kind) {
    case LoadEstimateView::Kind::Nothing:
        column->setContentsMargins(0, 0, 0, 0);
        setFixedSize(0, 0);
        // An explicitly hidden child stays hidden when its parent is shown, and a layout reserves
        // no room for it.
        hide();
        return;
    case LoadEstimateView::Kind::Note: {
        column->setContentsMargins(0, 0, 0, 0);
        auto* note = new QLabel(korvelan::tr("Estimación disponible a partir de 3 horas."));
        note->setObjectName(QStringLiteral("load-estimate-note"));
        note->setWordWrap(true);
        note->setFont(theme::font(12));
        note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        column->addWidget(note);
        return;
    }
    case LoadEstimateView::Kind::Badge: {
        // These margins keep the text clear of the rounded background that paintEvent draws; the
        // note has no background and therefore no margins.
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(2);
        auto* title = new QLabel(korvelan::tr("Probabilidad estimada de estar cargada: {0}%", {_view.percent}));
        title->setObjectName(QStringLiteral("load-estimate-percent"));
        title->setWordWrap(true);
        title->setFont(theme::font(14, QFont::Bold));
        title->setStyleSheet(QStringLiteral("color: %1;").arg(ink));
        auto* line = new QLabel(korvelan::tr("Estimación por tiempo · carga sin confirmar"));
        line->setObjectName(QStringLiteral("load-estimate-line"));
        line->setWordWrap(true);
        line->setFont(theme::font(12));
        line->setStyleSheet(QStringLiteral("color: %1;").arg(ink));
        column->addWidget(title);
        column->addWidget(line);
        return;
    }
    }
}

// Qt paints a parent before its children, so the labels end up on top of this background. The
// other two kinds leave the widget unpainted.
void TrailerLoadEstimate::paintEvent(QPaintEvent*) {
    if (_view.kind != LoadEstimateView::Kind::Badge) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadgeFill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

}  // namespace korvelan
