#include "application/i18n/tr.h"

#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

TrArgs textArgs(const QStringList& args) {
    TrArgs out;
    out.reserve(args.size());
    for (const QString& a : args) out.append(TrArg(a));
    return out;
}

}  // namespace

QString tr(const QString& source, const QStringList& args) { return UiStrings::format(source, textArgs(args)); }

QString labelledText(const QString& label, const QString& value, const QString& labelLanguage) {
    // The separator alone is the row: a row "{0}: {1}" would be a template
    // that any received text holding ": " matches.
    static const QString separator = QStringLiteral(": ");
    const QString language = labelLanguage.isEmpty() ? UiStrings::currentLanguage() : labelLanguage;
    return label + UiStrings::lookup(language, separator) + value;
}

}  // namespace korvelan
