#include "platform/ui/outside_line.h"

#include <QFontMetrics>

#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

QString outsideLine(const QFont& font, const QString& text) {
    return elidedToLines(font, text, outsideTextWidth(QFontMetrics(font), text), 1);
}

}  // namespace korvelan
