// Date helpers in the UI language, with the time zone pinned to
// Europe/Madrid.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QTimeZone>
#include <ctime>

#include "application/i18n/ui_strings.h"

namespace korvelan {
namespace {

// Checks how dates, months and weekday names are written in several UI languages, and that moments
// are converted to local time first. The language is shared static state: SetUp puts it at
// Spanish, a test may switch it midway with use(), and TearDown restores Spanish. The time zone is
// set once, before the first test.
class DatesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("TZ", "Europe/Madrid");
        // The C library rereads TZ here, so the variable must already be set.
        tzset();
    }
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    static void use(const char* language) { UiStrings::setCurrentLanguage(QLatin1String(language)); }
};

TEST_F(DatesTest, FullDateStartsWithACapital) {
    const QDate date(2026, 11, 16);
    EXPECT_EQ(UiStrings::fullDate(date), QStringLiteral("Lunes, 16 de noviembre de 2026"));
    // Passing false drops the year.
    EXPECT_EQ(UiStrings::fullDate(date, false), QStringLiteral("Lunes, 16 de noviembre"));
    use("en");
    EXPECT_EQ(UiStrings::fullDate(date), QStringLiteral("Monday, November 16, 2026"));
    use("de");
    EXPECT_EQ(UiStrings::fullDate(date), QStringLiteral("Montag, 16. November 2026"));
    use("bg");
    EXPECT_TRUE(UiStrings::fullDate(date).startsWith(QStringLiteral("Понеделник")))
        << UiStrings::fullDate(date).toStdString();
    // A null date gives an empty text.
    EXPECT_EQ(UiStrings::fullDate(QDate()), QString());
}

TEST_F(DatesTest, MomentsAreTakenInLocalTime) {
    // 23:30 UTC on Sunday is already Monday in Madrid.
    const QDateTime moment(QDate(2026, 11, 15), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(UiStrings::fullDate(moment), QStringLiteral("Lunes, 16 de noviembre de 2026"));
    use("fr");
    // Madrid is one hour ahead of UTC in November, so 23:30 on November 30 is 00:30 on December 1,
    // and the month changes too.
    EXPECT_EQ(UiStrings::monthYear(QDateTime(QDate(2026, 11, 30), QTime(23, 30), QTimeZone::utc())),
              QStringLiteral("décembre 2026"));
}

TEST_F(DatesTest, WeekdaysMondayToSunday) {
    EXPECT_EQ(UiStrings::weekdays().join(u' '), QStringLiteral("lun mar mié jue vie sáb dom"));
    use("en");
    EXPECT_EQ(UiStrings::weekdays().join(u' '), QStringLiteral("Mon Tue Wed Thu Fri Sat Sun"));
    use("pl");
    // For Polish the count alone is checked, not the names.
    EXPECT_EQ(UiStrings::weekdays().size(), 7);
}

TEST_F(DatesTest, MonthAndYear) {
    EXPECT_EQ(UiStrings::monthYear(QDate(2025, 3, 7)), QStringLiteral("marzo de 2025"));
    use("it");
    EXPECT_EQ(UiStrings::monthYear(QDate(2025, 3, 7)), QStringLiteral("marzo 2025"));
    use("en");
    EXPECT_EQ(UiStrings::monthYear(QDate(2025, 3, 7)), QStringLiteral("March 2025"));
}

// Holds because SetUpTestSuite pinned TZ, whatever zone the machine uses.
TEST_F(DatesTest, DeviceTimeZone) { EXPECT_EQ(deviceTimeZone(), QStringLiteral("Europe/Madrid")); }

}  // namespace
}  // namespace korvelan
