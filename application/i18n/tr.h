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

// A translated label and its value, joined as the UI language joins them:
// "Remolque: 1234 ABC", in French "Remorque : 1234 ABC".
QString labelledText(const QString& label, const QString& value);

}  // namespace korvelan
