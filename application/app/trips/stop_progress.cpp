/*
 * Draws the dots and bars that run beside a list of stops. Each widget fixes its state when
 * constructed, the marker from the caller's flag and the connector from the stop itself, so later
 * changes to the stop need new widgets.
 */
#include "application/app/trips/stop_progress.h"

#include <QPainter>

#include "application/components/ui_theme.h"
#include "application/records/trip.h"

namespace korvelan {

bool stopReached(const Json& stop) { return records::stop::reached(stop); }

StopMarker::StopMarker(bool reached, const QString& stopId, QWidget* parent) : QWidget(parent), _reached(reached) {
    setObjectName(QStringLiteral("stop-marker-") + stopId);
    setFixedSize(11, 11);
}

void StopMarker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_reached ? theme::kStopReached : theme::kStopMarkerPending);
    painter.drawEllipse(QRectF(0, 0, 11, 11));
}

StopConnector::StopConnector(const Json& stop, const QString& stopId, QWidget* parent)
    : QWidget(parent), _finished(records::stop::recorded(stop, records::stop::Progress::Finished)) {
    setObjectName(QStringLiteral("stop-connector-") + stopId);
    setFixedSize(11, 24);
}

void StopConnector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bar spans 4.5 to 6.5, centred on 5.5 like the 11 wide marker, and 6 + 18 = 24 takes it
    // to the widget's bottom edge.
    painter.fillRect(QRectF(4.5, 6, 2, 18), _finished ? theme::kStopReached : theme::kStopConnectorPending);
}

QWidget* stopMarker(bool reached, const QString& stopId, QWidget* parent) {
    return new StopMarker(reached, stopId, parent);
}

QWidget* stopConnector(const Json& stop, const QString& stopId, QWidget* parent) {
    return new StopConnector(stop, stopId, parent);
}

}  // namespace korvelan
