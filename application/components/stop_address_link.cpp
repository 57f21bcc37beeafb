/*
 * Wraps a child widget so that a click or a key opens driving directions to an address. Both kinds
 * of input end in open(), which builds the address's URL, hands it to the desktop and reports a
 * failure through the snack bar callback. Whether the link works at all is settled in the
 * constructor and kept in _active.
 */
#include "application/components/stop_address_link.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/components/ui_theme.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/desktop_services.h"

namespace korvelan {

QUrl googleMapsDirections(const QString& address) {
    QUrl url = AppConfiguration::directionsService();
    url.setPath(QStringLiteral("/maps/dir/"));
    // The address is encoded first, since a raw "&" would end the destination early. A single
    // arg() call keeps codes such as %20 in it from being taken for placeholders.
    url.setQuery(QStringLiteral("api=1&destination=%1&travelmode=driving").arg(queryComponent(address.trimmed())),
                 QUrl::StrictMode);
    return url;
}

// A blank address leaves a plain container: no hand cursor, no keyboard focus and no reaction to
// clicks.
StopAddressLink::StopAddressLink(const QString& address, QWidget* child,
                                 std::function<void(const QString&)> showSnackBar, QWidget* parent)
    : QWidget(parent),
      _address(address),
      _active(!address.trimmed().isEmpty()),
      _showSnackBar(std::move(showSnackBar)) {
    setObjectName(QStringLiteral("stop-address-link"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    if (child) layout->addWidget(child);
    if (_active) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        UiStrings::localized(this, [this] { setAccessibleName(korvelan::tr("Abrir dirección en Google Maps")); });
    }
}

bool StopAddressLink::open() {
    if (!_active) return false;
    if (openExternalUrl(googleMapsDirections(_address))) return true;
    if (_showSnackBar) _showSnackBar(korvelan::tr("No se pudo abrir Google Maps. Inténtalo de nuevo."));
    return false;
}

void StopAddressLink::mouseReleaseEvent(QMouseEvent* event) {
    // The release comes to the widget that took the press even if the pointer has left it, so
    // moving away before letting go cancels the click.
    if (_active && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StopAddressLink::keyPressEvent(QKeyEvent* event) {
    if (_active && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StopAddressLink::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::kPrimary, 1.5));
    // The inset is half the pen's width of 1.5, which keeps the whole focus outline inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

}  // namespace korvelan
