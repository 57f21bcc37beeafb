#pragma once
// Texts on widgets that take mnemonics (buttons, labels with a buddy). There
// a single "&" marks the next letter as a keyboard shortcut and is not shown,
// so a translated text such as "Terms & privacy" would lose its ampersand.
// Every text put on such a widget goes through setShownText, which makes the
// widget show it exactly as written.
#include <QString>

class QAbstractButton;
class QLabel;

namespace korvelan {

// The text with every "&" doubled, which such widgets show as one "&".
QString escapeMnemonics(const QString& text);

void setShownText(QAbstractButton* button, const QString& text);
// A label takes mnemonics only while it has a buddy: set the buddy first.
void setShownText(QLabel* label, const QString& text);

}  // namespace korvelan
