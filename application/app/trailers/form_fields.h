#pragma once
// The small parts the trailer forms share: a field's caption, a caption over
// its field, a height of whole lines and a length limit for multi-line input.
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QString;
class QWidget;

namespace korvelan {

// A caption in the field-label style, with `field` as its buddy.
QLabel* fieldCaption(QWidget* field, const QString& name);
// The caption over its field.
QWidget* captionedField(QLabel* caption, QWidget* field);
// The height of `lines` lines of `field`'s text with the form's padding.
int linesHeight(const QWidget* field, int lines);
// Cuts what is typed or pasted into `field` beyond `limit` characters.
void limitPlainText(QPlainTextEdit* field, int limit);
// `box` with its text in a label that wraps, so a long sentence never widens
// the form; a click on the text toggles the box. The caller fills `text`.
QWidget* wrappedCheckRow(QCheckBox* box, QLabel* text);
// The form's error line: plain text in the error colour, wrapping.
QLabel* formErrorLine(const QString& name);

}  // namespace korvelan
