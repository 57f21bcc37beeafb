#pragma once
// Names, plates, places, addresses, file names and notices come from the
// service and from other members, and they may look like markup. Qt reads
// any label or tooltip text that looks like HTML as rich text, and rich text
// loads the images it names from local files (a pipe would freeze the
// program, /dev/zero fill its memory). Plain text is therefore the default of
// the whole program, given here once rather than by every page.
#include <string>

class QCoreApplication;
class QMessageBox;
class QString;

namespace korvelan {

// From then on every label of `application` whose format was left automatic
// shows its text as plain text, from the first time Qt hands the label
// over (a parent, a font, a style) and at the latest when it is polished,
// before it is measured or shown. A label that shows our own markup opts in
// with setTextFormat(Qt::RichText) and escapes every outside value in it
// (QString::toHtmlEscaped); automatic is not an opt-in. Tooltips, of widgets
// and of the items of item views, are shown as plainToolTip makes them:
// plain, bounded and without bidi controls. Once per application; later
// calls do nothing.
void showPlainTextByDefault(QCoreApplication& application);

// `text` as QToolTip::showText shows it as plain text, bounded and without
// bidi controls: unchanged when it is short and Qt takes it for plain text
// anyway; else cut after kToolTipCharacters, its words longer than
// kToolTipWord broken where they must be, and escaped into rich text, which
// the tooltip wraps within some eighty characters. A name as wide as a
// hundred screens thus shows as a tooltip of a few lines.
QString plainToolTip(const QString& text);
inline constexpr int kToolTipCharacters = 400;
inline constexpr int kToolTipWord = 40;

// `text` without the bidirectional controls (embeddings, overrides,
// isolates and marks), which show what follows them in another order: a file
// named "dni" U+202E "fdp.exe" reads "dniexe.pdf". Outside names lose them
// where they are shown, as saved names lose every format character.
QString withoutBidiControls(const QString& text);
// The same for UTF-8 text, in place (a reply's decoded strings); true when
// anything was removed.
bool removeBidiControls(std::string& utf8);

// The box's text as a bold heading: our own markup around `heading`, which is
// escaped, whoever wrote it. The informative text stays plain.
void setBoldHeading(QMessageBox& box, const QString& heading);

}  // namespace korvelan
