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

QString labelledText(const QString& label, const QString& value) {
    // French sets a space before the colon, as the table's French rows do.
    const bool spaced = UiStrings::currentLanguage() == QLatin1String("fr");
    return label + (spaced ? QStringLiteral(" : ") : QStringLiteral(": ")) + value;
}

}  // namespace korvelan
