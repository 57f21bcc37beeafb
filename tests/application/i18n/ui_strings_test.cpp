// Lookup, formatting, plural forms, menu labels and the rebuild on a
// language change.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QObject>
#include <memory>
#include <stdexcept>

#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {
namespace {

class UiStringsTest : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

TEST_F(UiStringsTest, NormalisesLanguageCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"de", "de"},    {"en_GB", "en"}, {"ro-RO", "ro"}, {"pl_PL_x", "pl"}, {"bg-", "bg"}, {"EN", "es"},
        {"EN_gb", "es"}, {"pt-BR", "es"}, {"pt", "es"},    {"", "es"},        {"-en", "es"}, {"english", "es"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(UiStrings::normalize(QLatin1String(code)), QLatin1String(expected)) << code;
    }
}

TEST_F(UiStringsTest, CurrentLanguageIsAlwaysNormalised) {
    UiStrings::setCurrentLanguage(QStringLiteral("fr_FR"));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(tr("Cerrar"), QStringLiteral("Fermer"));
    UiStrings::setCurrentLanguage(QStringLiteral("xx"));
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("es"));
    EXPECT_EQ(tr("Cerrar"), QStringLiteral("Cerrar"));
}

TEST_F(UiStringsTest, TranslatesAndFillsPlaceholders) {
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(tr("Paso {0} de {1}", {QStringLiteral("2"), QStringLiteral("5")}), QStringLiteral("Schritt 2 von 5"));
    // A text that is no source text is shown as passed, placeholders filled.
    EXPECT_EQ(tr("Kein Eintrag {1}/{0}", {QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("Kein Eintrag b/a"));
    // A missing argument leaves its placeholder visible.
    EXPECT_EQ(tr("En {0}"), QStringLiteral("In {0}"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(tr("En {0}"), QStringLiteral("En {0}"));
    // One pass: text brought in by an argument is not scanned again.
    EXPECT_EQ(tr("{0} y {1}", {QStringLiteral("{1}"), QStringLiteral("x")}), QStringLiteral("{1} y x"));
    // A placeholder number too large to read stays unchanged.
    EXPECT_EQ(tr("{99999999999999999999}", {QStringLiteral("x")}), QStringLiteral("{99999999999999999999}"));
}

TEST_F(UiStringsTest, FormatTakesAnyValue) {
    EXPECT_EQ(UiStrings::format(QStringLiteral("Paso {0} de {1}"), {TrArg(), 5}), QStringLiteral("Paso  de 5"));
    EXPECT_EQ(UiStrings::format(QStringLiteral("{0}|{1}|{2}"), {Json(nullptr), Json(2.5), Json("t")}),
              QStringLiteral("|2.5|t"));
    // An error argument shows as the failure text of its message.
    EXPECT_EQ(UiStrings::format(QStringLiteral("⚠️ {0}"), {std::runtime_error("boom")}),
              QStringLiteral("⚠️ Operación no completada. Vuelve a intentarlo."));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_EQ(
        UiStrings::format(QStringLiteral("⚠️ {0}"), {TrArg::error(QStringLiteral("Vuelve a iniciar sesión."))}),
        QStringLiteral("⚠️ Please sign in again."));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // A named locale overrides the current language.
    EXPECT_EQ(UiStrings::format(QStringLiteral("Confirmado"), {}, QStringLiteral("ro")), QStringLiteral("Confirmat"));
}

struct TripCase {
    const char* language;
    TrArg count;
    const char* expected;
};

TEST_F(UiStringsTest, TripCountTakesThePluralOfItsLanguage) {
    const TripCase cases[] = {
        {"es", 1, "1 viaje"},     {"es", 0, "0 viajes"},     {"es", 2, "2 viajes"},       {"en", 1, "1 trip"},
        {"en", "1", "1 trip"},    {"en", 21, "21 trips"},    {"fr", 1, "1 trajet"},       {"it", 1, "1 viaggio"},
        {"bg", 1, "1 курс"},      {"bg", 3, "3 курса"},      {"de", 1, "1 Fahrt"},        {"de", 7, "7 Fahrten"},
        {"pl", 1, "1 kurs"},      {"pl", 2, "2 kursy"},      {"pl", 3, "3 kursy"},        {"pl", 4, "4 kursy"},
        {"pl", 22, "22 kursy"},   {"pl", 104, "104 kursy"},  {"pl", 0, "0 kursów"},       {"pl", 5, "5 kursów"},
        {"pl", 12, "12 kursów"},  {"pl", 13, "13 kursów"},   {"pl", 14, "14 kursów"},     {"pl", 112, "112 kursów"},
        {"pl", -2, "-2 kursów"},  {"ro", 1, "1 cursă"},      {"ro", 0, "0 curse"},        {"ro", 2, "2 curse"},
        {"ro", 19, "19 curse"},   {"ro", 20, "20 de curse"}, {"ro", 101, "101 de curse"}, {"ro", "20", "20 de curse"},
        {"en", "un", "un trips"}, {"en", 1.5, "1.5 trips"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UiStrings::format(QStringLiteral("{0} viajes"), {c.count}, QLatin1String(c.language)),
                  QString::fromUtf8(c.expected))
            << c.language << " " << c.count.text().toStdString();
    }
    UiStrings::setCurrentLanguage(QStringLiteral("pl"));
    EXPECT_EQ(tr("{0} viajes", {QStringLiteral("3")}), QStringLiteral("3 kursy"));
    // Without arguments the row's plural stays, placeholder and all.
    EXPECT_EQ(tr("{0} viajes"), QStringLiteral("{0} kursów"));
}

// The join of a label and its value is the table's, in the label's own
// language: French sets a space before the colon, a Spanish label in a French
// interface does not.
TEST_F(UiStringsTest, JoinsALabelAndItsValueAsTheLabelsLanguageDoes) {
    UiStrings::setCurrentLanguage(QStringLiteral("fr"));
    EXPECT_EQ(labelledText(tr("Remolque"), QStringLiteral("1234 ABC")), QStringLiteral("Remorque : 1234 ABC"));
    EXPECT_EQ(labelledText(QStringLiteral("Prestador"), QStringLiteral("X"), QStringLiteral("es")),
              QStringLiteral("Prestador: X"));
    EXPECT_EQ(labelledText(QStringLiteral("Provider"), QStringLiteral("X"), QStringLiteral("en")),
              QStringLiteral("Provider: X"));
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(labelledText(tr("Remolque"), QStringLiteral("1234 ABC")), QStringLiteral("Auflieger: 1234 ABC"));
    EXPECT_EQ(labelledText(QStringLiteral("Prestataire"), QStringLiteral("X"), QStringLiteral("fr")),
              QStringLiteral("Prestataire : X"));
    // The separator is no template: a received text that holds one is still
    // an unknown text.
    EXPECT_EQ(UiStrings::serverError(QStringLiteral("KeyError: 'plate'")),
              tr("Operación no completada. Vuelve a intentarlo."));
}

TEST_F(UiStringsTest, UnknownLanguageLooksUpSpanish) {
    EXPECT_EQ(UiStrings::lookup(QStringLiteral("pt"), QStringLiteral("Cerrar")), QStringLiteral("Cerrar"));
    EXPECT_EQ(UiStrings::lookup(QStringLiteral("en_US"), QStringLiteral("Cerrar")), QStringLiteral("Close"));
    EXPECT_EQ(UiStrings::lookup(QStringLiteral("en"), QStringLiteral("No es una fila")),
              QStringLiteral("No es una fila"));
    // A text without a row shows in Spanish everywhere.
    EXPECT_EQ(UiStrings::lookup(QStringLiteral("de"), QStringLiteral("Texto sin fila")),
              QStringLiteral("Texto sin fila"));
}

TEST_F(UiStringsTest, MenuLabels) {
    const QStringList keys = KorvelanI18n::keys();
    EXPECT_EQ(keys.size(), 45);
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    for (const QString& key : keys) {
        // Every label is a row of the table, so English differs from Spanish
        // except where the words are the same.
        const QString label = KorvelanI18n::label(key);
        EXPECT_NE(UiStrings::lookup(QStringLiteral("pl"), label), QString()) << key.toStdString();
        if (label != QStringLiteral("Chat")) {
            EXPECT_NE(KorvelanI18n::get(key), label) << key.toStdString();
        }
    }
    EXPECT_EQ(KorvelanI18n::get(QStringLiteral("my_trips")), QStringLiteral("My trips"));
    EXPECT_EQ(KorvelanI18n::get(QLocale(QLocale::German), QStringLiteral("language_saved")),
              QStringLiteral("Sprache gespeichert"));
    EXPECT_EQ(KorvelanI18n::get(QLocale(QLocale::Portuguese), QStringLiteral("logout")),
              QStringLiteral("Cerrar sesión"));
    // An unknown key shows itself, translated when it happens to be a source text.
    EXPECT_EQ(KorvelanI18n::get(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
    EXPECT_EQ(KorvelanI18n::get(QStringLiteral("Cerrar")), QStringLiteral("Close"));
}

TEST_F(UiStringsTest, LanguagesInTheirFixedOrder) {
    QStringList shown;
    for (const auto& language : KorvelanLanguage::all()) shown.append(language.code + u':' + language.name);
    EXPECT_EQ(
        shown.join(u' '),
        QStringLiteral("es:Español ro:Română en:English fr:Français it:Italiano bg:Български de:Deutsch pl:Polski"));
}

TEST_F(UiStringsTest, LocalizedComponentsRebuildOnALanguageChange) {
    auto context = std::make_unique<QObject>();
    QString shown;
    int builds = 0;
    const QString first = UiStrings::localized(context.get(), [&] {
        ++builds;
        shown = tr("Cerrar");
        return shown;
    });
    EXPECT_EQ(first, QStringLiteral("Cerrar"));
    UiStrings::setCurrentLanguage(QStringLiteral("it"));
    EXPECT_EQ(shown, QStringLiteral("Chiudi"));
    EXPECT_EQ(builds, 2);
    // Setting the same language again is no change.
    UiStrings::setCurrentLanguage(QStringLiteral("it_IT"));
    EXPECT_EQ(builds, 2);
    // A rebuild that registers again replaces the builder instead of adding one.
    UiStrings::localized(context.get(), [&] {
        ++builds;
        shown = tr("Volver");
    });
    EXPECT_EQ(builds, 3);
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(builds, 4);
    EXPECT_EQ(shown, QStringLiteral("Zurück"));
    // Once the component is gone nothing is rebuilt.
    context.reset();
    UiStrings::setCurrentLanguage(QStringLiteral("pl"));
    EXPECT_EQ(builds, 4);
}

}  // namespace
}  // namespace korvelan
