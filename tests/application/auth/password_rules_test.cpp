// The shared rules for a new password and an e-mail address.
#include <gtest/gtest.h>

#include <QString>

#include "application/account/password_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Runs the password and e-mail rules over tables of cases, each with a reason that is printed when
// its row fails. Inputs at the length limits are put together by joining a unit many times; the
// unit is a string and not a character because an emoji takes two UTF-16 units, and a count of
// zero gives an empty string. The password hint depends on the UI language shared by the whole
// process, so its test sets that back to Spanish at the end.
QString repeat(const QString& unit, int count) {
    QString out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(PasswordRule, Cases) {
    const QString emoji = QString::fromUtf8("😀");
    // Lengths are counted in code points: "Ab1" and 253 emojis make 256 and pass, though the
    // QString holds 3 + 506 = 509 units. Letters of any script with case count as upper or lower,
    // but a digit has to be ASCII.
    const struct {
        const char* why;
        QString password;
        bool valid;
    } cases[] = {
        {"eight code points with upper, lower and digit", "Abcdefg1", true},
        {"seven such code points", "Abcdef1", false},
        {"256 code points", QStringLiteral("Ab1") + repeat("x", 253), true},
        {"257 code points", QStringLiteral("Ab1") + repeat("x", 254), false},
        // Seven UTF-16 units would be eight; it is one code point.
        {"an emoji counts once: 7 code points", QStringLiteral("Abcde1") + emoji, false},
        {"an emoji counts once: 8 code points", QStringLiteral("Abcdef1") + emoji, true},
        {"an emoji counts once towards 256", QStringLiteral("Ab1") + repeat(emoji, 253), true},
        {"257 with emojis", QStringLiteral("Ab1") + repeat(emoji, 254), false},
        {"the only upper-case letter is É", QString::fromUtf8("Éabcdef1"), true},
        {"the only lower-case letter is ñ", QString::fromUtf8("ABCDEFñ1"), true},
        {"Cyrillic letters have case too", QString::fromUtf8("Пароль12"), true},
        {"the only digit is not ASCII", QString::fromUtf8("Abcdefg٣"), false},
        {"no lower-case letter", "ABCDEF1!", false},
        {"no upper-case letter", "abcdef1!", false},
        {"no digit", "Abcdefgh", false},
        {"letters without case count as neither", QString::fromUtf8("中文中文中文A1"), false},
        {"spaces count and are allowed", " Abcde1 ", true},
        {"leading and trailing spaces count towards the length", " Abcd1 ", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validNewPassword(c.password), c.valid) << c.why;
}

TEST(PasswordRule, HintFollowsTheUiLanguage) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(newPasswordHint(), QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(newPasswordHint(),
              UiStrings::lookup(QStringLiteral("de"), QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, "
                                                                     "minúscula y número.")));
    // If the lookup gave back its Spanish key for want of a German text, the comparison above
    // would still hold. This one fails then, since the key begins with "Usa entr".
    EXPECT_NE(newPasswordHint().left(8), QStringLiteral("Usa entr"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

TEST(EmailRule, Cases) {
    // 64 + 1 + 189 = 254 characters, with labels of at most 63.
    const QString domain254 = repeat("a", 63) + "." + repeat("b", 63) + "." + repeat("c", 57) + ".com";
    const QString address254 = repeat("l", 64) + "@" + domain254;
    // Guards the test's own input: a slip in the counts above would move the limit being tested.
    ASSERT_EQ(address254.size(), 254);
    // Limits come in pairs where possible: a label of 63 letters passes and one of 64 fails, and
    // the last label needs two letters, so "demo.es" passes and "demo.e" does not.
    const struct {
        const char* why;
        QString address;
        bool valid;
    } cases[] = {
        {"plain", "ana@demo.example", true},
        {"spaces around are trimmed", "  ana@demo.es \t", true},
        {"dots and symbols in the local part", "a.b+c!#$%&'*/=?^_`{|}~-@x.io", true},
        {"254 characters", address254, true},
        {"255 characters", "l" + address254, false},
        {"a local part of 65 characters", repeat("l", 65) + "@demo.es", false},
        {"two dots in a row in the domain", "ana@demo..example", false},
        {"a label that begins with a hyphen", "ana@-demo.example", false},
        {"a label that ends with a hyphen", "ana@demo-.example", false},
        {"a label of 64 characters", "ana@" + repeat("d", 64) + ".example", false},
        {"a label of 63 characters", "ana@" + repeat("d", 63) + ".example", true},
        {"a last label of one letter", "ana@demo.e", false},
        {"a last label with a digit", "ana@demo.e1", false},
        {"two @", "ana@b@demo.es", false},
        {"no @", "ana.demo.es", false},
        {"two dots in a row in the local part", "an..a@demo.es", false},
        {"a non-ASCII letter", QString::fromUtf8("añа@demo.es"), false},
        {"a space inside", "an a@demo.es", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validEmailAddress(c.address), c.valid) << c.why;
}

}  // namespace
