#pragma once
// The building blocks the trip cards share: texts in the theme's fonts and
// colours, labelled lines and a joined title.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace korvelan {

// A word-wrapped plain-text label.
QLabel* cardText(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
                 const QString& objectName = {});
// The translated label, ": ", the value.
QString labelledLine(const QString& label, const QString& value);
// The parts joined by " · "; blank parts are left out.
QString joinedTitle(const QStringList& parts);

}  // namespace korvelan
