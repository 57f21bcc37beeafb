/*
 * Looks up the texts for a place's other names and turns typed lines into a clean list. Parsing
 * refuses nothing; count and lengths are judged separately by pinAliasNamesAcceptable(), which
 * expects names already cleaned.
 */
#include "application/app/places/pin_alias_names.h"

#include <QRegularExpression>
#include <QSet>
#include <array>

#include "application/app/places/place_record.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::places {

namespace {

// The Spanish texts, in the order of PinAliasText; the text table holds
// every language.
const std::array<const char*, 5> kAliasTexts = {
    "Otros nombres del mismo lugar", "Un nombre por línea · máximo 20",
    "Añade nombres que aparecen en los documentos. Usa este pin para un único lugar.", "También conocido como",
    "Revisa los nombres: entre 2 y 180 caracteres cada uno, máximo 20."};

// QString::size() counts UTF-16 units, which makes two of many an emoji; UCS-4 counts one per code
// point.
qsizetype aliasCodePoints(const QString& text) { return text.toUcs4().size(); }

}  // namespace

QString pinAliasLabel(PinAliasText text) { return pinAliasLabel(text, UiStrings::currentLanguage()); }

QString pinAliasLabel(PinAliasText text, const QString& language) {
    // at() throws for a value past the table instead of reading beyond it.
    return UiStrings::lookup(language, QString::fromUtf8(kAliasTexts.at(static_cast<std::size_t>(text))));
}

QStringList pinAliasNames(const Json& place) { return pin::alternateNames(place); }

QStringList parsePinAliasNames(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList names;
    QSet<QString> seen;
    // " Dock  A", an empty line, "Dock A" and "B" give "Dock A" and "B"; "dock a" would stay as a
    // further name, since case counts.
    for (const QString& piece : text.split(lineBreaks)) {
        // simplified() trims the ends and turns every inner run of white space into one blank.
        const QString name = piece.simplified();
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        names << name;
    }
    return names;
}

bool pinAliasNamesAcceptable(const QStringList& names) {
    // An empty list passes, so a place may have no other names.
    if (names.size() > kMaxPinAliasNames) return false;
    for (const QString& name : names) {
        const qsizetype length = aliasCodePoints(name);
        if (length < kMinPinAliasLength || length > kMaxPinAliasLength) return false;
    }
    return true;
}

}  // namespace korvelan::places
