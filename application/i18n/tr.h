#pragma once
// Every user-visible text is written as its Spanish source text and passed
// through tr, which shows it in the current UI language and fills {0}, {1} …
// Inside QObject classes call it as korvelan::tr, since QObject::tr hides it.
// Arguments that are not texts (an absent value, an error) go through
// UiStrings::format.
#include <QString>
#include <QStringList>

namespace korvelan {

QString tr(const QString& source, const QStringList& args = {});
inline QString tr(const char* source, const QStringList& args = {}) { return tr(QString::fromUtf8(source), args); }

// A label and its value, joined as the label's language joins them (the
// table's row ": "): "Remolque: 1234 ABC", in French "Remorque : 1234 ABC".
// The label is taken to be in the UI language unless `labelLanguage` names
// the language it is in (a legal document's labels follow the document).
QString labelledText(const QString& label, const QString& value, const QString& labelLanguage = {});

}  // namespace korvelan
