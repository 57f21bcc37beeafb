#pragma once
// A control that draws its own line of text (a button, a list's row) shows
// outside text, which may be one word of any length, as one line: as wide as
// the text up to kOutsideLineCharacters average characters, the rest cut with
// an ellipsis. Its widget then never asks for more than a page gives.
#include <QString>

class QFont;

namespace korvelan {

QString outsideLine(const QFont& font, const QString& text);

}  // namespace korvelan
