#pragma once
// The building blocks the trip cards share: texts in the theme's fonts and
// colours and a joined title.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace korvelan {

// A plain-text label that wraps, anywhere if it must (see
// WrapAnywhereLabel), and passes presses to its card.
QLabel* cardText(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
                 const QString& objectName = {});
// The parts joined by " · "; blank parts are left out.
QString joinedTitle(const QStringList& parts);

}  // namespace korvelan
