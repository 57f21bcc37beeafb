#pragma once
// The small trailer pictures of the trailer, trip and fleet pages: the
// outline of a semi-trailer in the colour of the text around it, and the
// round blue "P" of a parking.
#include <QColor>
#include <QIcon>
#include <QWidget>
#include "application/components/ui_theme.h"

class QPainter;

namespace korvelan {

// Draws the semi-trailer outline into `target` (its own 24 by 24 grid scaled
// to the rectangle), lines only.
void paintTrailer(QPainter& painter, const QRectF& target, const QColor& colour);

// The outline as an icon for buttons and text fields.
QIcon trailerIcon(const QColor& colour);

class TrailerIcon : public QWidget {
public:
    explicit TrailerIcon(int size, QWidget* parent = nullptr);

    // The colour of the last painting (the text colour of the palette).
    QColor paintedColour() const { return _painted; }
    int paintCount() const { return _paints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor _painted;
    int _paints = 0;
};

// The round blue "P" in `target`, and as an icon for buttons.
void paintParking(QPainter& painter, const QRectF& target);
QIcon parkingIcon();
// The "P" in a ring, lines only: the parking sign of a filled button, which
// draws its icon in one colour (the round icon would be a blank disc there).
QIcon parkingOutlineIcon();

class ParkingIcon : public QWidget {
public:
    static inline const QColor& kFill = theme::kParkingIconFill;

    explicit ParkingIcon(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvelan
