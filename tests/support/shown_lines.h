#pragma once
// The lines a wrap-anywhere label shows at a width, counted as it lays its
// text out: in its font, its wrap mode and its frame, not from a box's height.
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <vector>

#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::testing {

// Where each line the label shows at `width` starts in its text.
inline std::vector<int> lineStarts(const WrapAnywhereLabel& label, int width) {
    // Asking for a height lets the label give its document its wrap mode.
    label.heightForWidth(width);
    std::vector<int> starts;
    const auto* own = label.findChild<QTextDocument*>();
    if (!own) return starts;
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDefaultTextOption(own->defaultTextOption());
    document.setPlainText(label.text());
    document.rootFrame()->setFrameFormat(own->rootFrame()->frameFormat());
    document.setTextWidth(width);
    document.size();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            starts.push_back(block.position() + layout->lineAt(i).textStart());
    }
    return starts;
}

inline int shownLines(const WrapAnywhereLabel& label, int width) {
    return static_cast<int>(lineStarts(label, width).size());
}

}  // namespace korvelan::testing
