// A place's other names: what the place dialog makes of the typed lines, the
// check it applies before sending, and the texts of their own table.
#include <gtest/gtest.h>

#include "application/app/places/pin_alias_names.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::places {
namespace {

// Lines end at \n, \r\n or a lone \r. Each is trimmed and its inner runs of blanks become one
// space before repeats are dropped, so "  Nave  " counts as a repeat of "Nave". Case matters:
// "nave" stays a second name. The order of first appearance is kept.
TEST(PinAliasNames, TypedLinesBecomeOneCleanNameEach) {
    const struct {
        const char* typed;
        QStringList names;
    } cases[] = {
        {"", {}},
        {"\n  \r\n\t\n", {}},
        {"Nave 4\r\n\r\nMuelle norte\r\n", {"Nave 4", "Muelle norte"}},
        {"\rNave 4\r\rMuelle norte", {"Nave 4", "Muelle norte"}},
        {"   Puerta \t  sur   de   carga \t", {"Puerta sur de carga"}},
        {"Nave\nNave\nnave\n  Nave  ", {"Nave", "nave"}},
        {"Ñandú Logística\nŁódź Magazyn", {"Ñandú Logística", "Łódź Magazyn"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePinAliasNames(QString::fromUtf8(c.typed)), c.names) << c.typed;
}

// Length is counted in code points, not in QString units: 180 trucks take 360 units and pass,
// while one truck takes two units and is still too short.
TEST(PinAliasNames, TheDialogTakesAtMostTwentyNamesOfTwoTo180CodePoints) {
    // Twenty equal names pass, so the check counts entries and leaves the removal of repeats to
    // the parser.
    const QStringList twenty(20, QStringLiteral("ab"));
    const QString emoji = QString::fromUtf8("🚚");
    // The emoji rows below prove nothing unless the truck really takes two units, so the test
    // stops here if it doesn't.
    ASSERT_EQ(emoji.size(), 2);  // one code point, two UTF-16 units
    const struct {
        const char* what;
        QStringList names;
        bool accepted;
    } cases[] = {
        {"none", {}, true},
        {"twenty of two", twenty, true},
        {"a 21st", twenty + QStringList{QStringLiteral("cd")}, false},
        {"one character", {QStringLiteral("Nave"), QStringLiteral("x")}, false},
        {"180 characters", {QString(180, QLatin1Char('n'))}, true},
        {"181 characters", {QString(181, QLatin1Char('n'))}, false},
        {"180 code points of 360 units", {emoji.repeated(180)}, true},
        {"181 code points", {emoji.repeated(181)}, false},
        {"one code point of two units", {emoji}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pinAliasNamesAcceptable(c.names), c.accepted) << c.what;
    // Repeats typed over the limit collapse before the count.
    const QString typed = QStringList(25, QStringLiteral("Nave 4")).join(QLatin1Char('\n'));
    // The 25 equal lines become a single name in the parser. Checked unparsed, they would be over
    // the limit of 20.
    EXPECT_TRUE(pinAliasNamesAcceptable(parsePinAliasNames(typed)));
}

// Items of another type are skipped, not converted: 12 doesn't become "12". A null list and a
// missing key both read as no names.
TEST(PinAliasNames, OnlyTextItemsOfTheRecordAreNames) {
    EXPECT_EQ(pinAliasNames(Json::parse(R"({"alternate_names": [12, "Nave 4", null, "Muelle"]})")),
              (QStringList{"Nave 4", "Muelle"}));
    EXPECT_TRUE(pinAliasNames(Json::parse(R"({"alternate_names": null})")).isEmpty());
    EXPECT_TRUE(pinAliasNames(Json::object()).isEmpty());
}

TEST(PinAliasNames, TextsComeFromTheTextTableInTheCurrentLanguage) {
    // The language is process-wide, so it is put back as soon as the one label that depends on it
    // has been read. The calls after that name their language.
    const QString before = UiStrings::currentLanguage();
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(pinAliasLabel(PinAliasText::SheetPrefix), QStringLiteral("Auch bekannt als"));
    UiStrings::setCurrentLanguage(before);
    // The German addresses the user as "Sie", as every row of the table does.
    EXPECT_EQ(pinAliasLabel(PinAliasText::InvalidNames, QStringLiteral("de")),
              QString::fromUtf8("Prüfen Sie die Namen: jeweils 2 bis 180 Zeichen, höchstens 20."));

    EXPECT_EQ(pinAliasLabel(PinAliasText::InvalidNames, QStringLiteral("en")),
              QString::fromUtf8("Check the names: 2–180 characters each, maximum 20."));
    EXPECT_EQ(pinAliasLabel(PinAliasText::InputLabel, QStringLiteral("bg")),
              QString::fromUtf8("Други имена на същото място"));
    // A language outside the eight reads Spanish.
    EXPECT_EQ(pinAliasLabel(PinAliasText::InputHint, QStringLiteral("xx")),
              QString::fromUtf8("Un nombre por línea · máximo 20"));
    // Every language has its own five texts.
    for (const QString& language : UiStrings::languageCodes()) {
        // Walks the enum by number, 0 to 4. A sixth text needs a higher bound here to be checked.
        for (int index = 0; index < 5; ++index) {
            const auto text = PinAliasText(index);
            EXPECT_FALSE(pinAliasLabel(text, language).isEmpty()) << language.toStdString() << index;
            // Spanish is also what an unknown language falls back to, so a text equal to the
            // Spanish one would point to a missing translation. Spanish itself is left out, as it
            // would be compared with itself.
            if (language != QLatin1String("es")) {
                EXPECT_NE(pinAliasLabel(text, language), pinAliasLabel(text, QStringLiteral("es")))
                    << language.toStdString() << index;
            }
        }
    }
}

}  // namespace
}  // namespace korvelan::places
