#include "application/app/places/pin_alias_names.h"

#include <QRegularExpression>
#include <QSet>
#include <array>

#include "application/app/places/place_record.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::places {

namespace {

struct AliasTexts {
    const char* language;
    std::array<const char*, 5> texts;
};

// Spanish first: it answers for any language outside the table.
const AliasTexts kAliasTexts[] = {
    {"es",
     {"Otros nombres del mismo lugar", "Un nombre por línea · máximo 20",
      "Añade nombres que aparecen en los documentos. Usa este pin para un único lugar.", "También conocido como",
      "Revisa los nombres: entre 2 y 180 caracteres cada uno, máximo 20."}},
    {"ro",
     {"Alte denumiri ale aceluiași loc", "O denumire pe rând · maximum 20",
      "Adaugă denumirile din documente. Folosește acest pin pentru un singur sediu.", "Cunoscut și ca",
      "Verifică denumirile: între 2 și 180 de caractere fiecare, maximum 20."}},
    {"en",
     {"Other names for this location", "One name per line · maximum 20",
      "Add names used in documents. Use this pin for a single physical location.", "Also known as",
      "Check the names: 2–180 characters each, maximum 20."}},
    {"fr",
     {"Autres noms du même lieu", "Un nom par ligne · 20 au maximum",
      "Ajoutez les noms utilisés dans les documents. Ce repère représente un seul site.", "Également appelé",
      "Vérifiez les noms : 2 à 180 caractères chacun, 20 au maximum."}},
    {"it",
     {"Altri nomi dello stesso luogo", "Un nome per riga · massimo 20",
      "Aggiungi i nomi riportati nei documenti. Questo segnaposto rappresenta una sola sede.", "Conosciuto anche come",
      "Controlla i nomi: da 2 a 180 caratteri ciascuno, massimo 20."}},
    {"bg",
     {"Други имена на същото място", "Едно име на ред · най-много 20",
      "Добавете имената от документите. Този маркер представлява само един обект.", "Известно още като",
      "Проверете имената: от 2 до 180 знака всяко, най-много 20."}},
    {"de",
     {"Weitere Namen dieses Standorts", "Ein Name pro Zeile · höchstens 20",
      "Ergänze die Namen aus den Dokumenten. Dieser Marker steht für einen einzigen Standort.", "Auch bekannt als",
      "Prüfe die Namen: jeweils 2 bis 180 Zeichen, höchstens 20."}},
    {"pl",
     {"Inne nazwy tego samego miejsca", "Jedna nazwa w wierszu · maksymalnie 20",
      "Dodaj nazwy używane w dokumentach. Ten znacznik oznacza tylko jeden obiekt.", "Znane również jako",
      "Sprawdź nazwy: od 2 do 180 znaków każda, maksymalnie 20."}},
};

qsizetype aliasCodePoints(const QString& text) { return text.toUcs4().size(); }

}  // namespace

QString pinAliasLabel(PinAliasText text) { return pinAliasLabel(text, UiStrings::currentLanguage()); }

QString pinAliasLabel(PinAliasText text, const QString& language) {
    const QString code = UiStrings::normalize(language);
    const AliasTexts* found = &kAliasTexts[0];
    for (const AliasTexts& entry : kAliasTexts) {
        if (code == QLatin1String(entry.language)) found = &entry;
    }
    return QString::fromUtf8(found->texts.at(static_cast<std::size_t>(text)));
}

QStringList pinAliasNames(const Json& place) { return pin::alternateNames(place); }

QStringList parsePinAliasNames(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList names;
    QSet<QString> seen;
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
    if (names.size() > kMaxPinAliasNames) return false;
    for (const QString& name : names) {
        const qsizetype length = aliasCodePoints(name);
        if (length < kMinPinAliasLength || length > kMaxPinAliasLength) return false;
    }
    return true;
}

}  // namespace korvelan::places
