#include "platform/ui/outside_line.h"

#include <QFontMetrics>

#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

QString outsideLine(const QFontMetrics& metrics, const QString& text) {
    return elidedToLines(metrics, text, outsideTextWidth(metrics, text), 1);
}

}  // namespace korvelan
