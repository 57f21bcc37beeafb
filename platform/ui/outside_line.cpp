#include "platform/ui/outside_line.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

QString outsideLine(const QFont& font, const QString& text) {
    // As wide as the text laid out as a line (a pixel more than its advance),
    // up to the bound of outside text: the text that fits shows whole.
    QTextLayout layout(text.left(2 * kOutsideLineCharacters), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    const int natural = static_cast<int>(std::ceil(line.naturalTextWidth()));
    const int bound = QFontMetrics(font).averageCharWidth() * kOutsideLineCharacters;
    return elidedToLines(font, text, std::min(natural, bound), 1);
}

}  // namespace korvelan
