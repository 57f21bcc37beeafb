/*
 * Draws a rounded panel with a button that mirrors a flag kept by the owner. A click changes
 * nothing here by itself: it calls the owner's toggle, and the new value comes back through
 * setShowCompanies, which updates icon, tooltip and checked state together.
 */
#include "application/app/fleet/fleet_display_controls.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/i18n/tr.h"

namespace korvelan::fleet {

namespace {

// A white eye for the dark panel, crossed out while the places are hidden.
QIcon panelEye(bool crossed) {
    return lineIcon([crossed](QPainter& p) { drawEye(p, crossed); }, theme::fleet::kOnPanel);
}

}  // namespace

FleetDisplayControls::FleetDisplayControls(bool showCompanies, std::function<void()> toggle, QWidget* parent)
    : QWidget(parent), _showCompanies(showCompanies), _toggle(std::move(toggle)) {
    setObjectName(QStringLiteral("fleet-display-controls"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(4, 4, 4, 4);
    _column->setSpacing(4);
    _companies = new QToolButton(this);
    _companies->setObjectName(QStringLiteral("company-pins-visibility-toggle"));
    _companies->setCheckable(true);
    _companies->setAutoRaise(true);
    _companies->setMinimumSize(kButtonSize, kButtonSize);
    _companies->setIconSize(QSize(22, 22));
    _companies->setFocusPolicy(Qt::StrongFocus);
    // Qt has already flipped the checkable button when clicked arrives, so the handler first puts
    // it back to match the flag and then asks for the change.
    connect(_companies, &QToolButton::clicked, this, [this] {
        // The button shows the shell's flag, not its own checked state.
        _companies->setChecked(!_showCompanies);
        if (_toggle) _toggle();
    });
    _column->addWidget(_companies);
    refresh();
}

void FleetDisplayControls::setShowCompanies(bool show) {
    // The page passes the flag on each overlay refresh; an unchanged one must not rebuild the
    // icon.
    if (show == _showCompanies) return;
    _showCompanies = show;
    refresh();
}

void FleetDisplayControls::setSatelliteSwitch(QWidget* control) {
    if (!control) return;
    // The panel becomes the parent and deletes the control with itself. Index 0 puts it above the
    // button added in the constructor.
    control->setParent(this);
    _column->insertWidget(0, control);
}

void FleetDisplayControls::refresh() {
    _companies->setIcon(panelEye(!_showCompanies));
    const QString tip = _showCompanies ? korvelan::tr("Ocultar empresas") : korvelan::tr("Mostrar empresas");
    _companies->setToolTip(tip);
    _companies->setAccessibleName(tip);
    // Hidden places show the button as selected.
    _companies->setChecked(!_showCompanies);
}

void FleetDisplayControls::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, theme::fleet::kPanel);
}

}  // namespace korvelan::fleet
