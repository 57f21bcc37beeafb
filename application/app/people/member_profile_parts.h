#pragma once

// What the member profile's page and its tabs both draw with.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include "application/components/ui_theme.h"
#include "application/core/json_value.h"

class QLabel;
class QPushButton;

namespace korvelan::profile_parts {

// The member of `object` named `key`, or null when absent or null.
const Json* field(const Json& object, const char* key);
QString textOf(const Json& object, const char* key);
QLabel* line(const QString& text, qreal size, QFont::Weight weight = QFont::Normal, const QColor& colour = theme::kInk);
QPushButton* actionButton(const QString& name, const QString& text, const QIcon& icon = {});
const QIcon& cardDocumentIcon();
// A trip's colour in the archive: running, closed or deposited, other.
QColor statusColour(const QString& status, bool deposited);

}  // namespace korvelan::profile_parts
