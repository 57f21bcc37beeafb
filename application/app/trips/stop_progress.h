#pragma once
// How far a trip got at a stop: the reached test, and the marker and the
// connector drawn beside a list of stops.
#include <QString>
#include <QWidget>

#include "application/core/json_value.h"

namespace korvelan {

// Any of the arrival, start and end of the stop is recorded.
bool stopReached(const Json& stop);

// An 11 × 11 round marker, blue once reached, grey before; its object name
// is "stop-marker-" + the stop id.
class StopMarker : public QWidget {
    Q_OBJECT
public:
    StopMarker(bool reached, const QString& stopId, QWidget* parent = nullptr);
    bool reached() const { return _reached; }
    QSize sizeHint() const override { return {11, 11}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _reached;
};

// A 2 × 18 bar under a marker's centre (4.5 from the left, 6 below it), blue
// once the stop is finished; object name "stop-connector-" + the stop id.
class StopConnector : public QWidget {
    Q_OBJECT
public:
    StopConnector(const Json& stop, const QString& stopId, QWidget* parent = nullptr);
    bool finished() const { return _finished; }
    QSize sizeHint() const override { return {11, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _finished;
};

QWidget* stopMarker(bool reached, const QString& stopId, QWidget* parent = nullptr);
QWidget* stopConnector(const Json& stop, const QString& stopId, QWidget* parent = nullptr);

}  // namespace korvelan
