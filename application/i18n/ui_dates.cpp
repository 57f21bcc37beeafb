// Date helpers of UiStrings, through ICU's skeletons so that every language
// writes dates its own way.
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QHash>
#include <QTimeZone>
#include <memory>

#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

QString fromUnicode(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Pattern generators are costly to make: one per language for the process.
icu::DateTimePatternGenerator* patternGenerator(const QString& language) {
    static QHash<QString, std::shared_ptr<icu::DateTimePatternGenerator>> generators;
    auto it = generators.find(language);
    if (it != generators.end()) return it->get();
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(language.toLatin1().constData()), status));
    if (U_FAILURE(status)) generator.reset();
    generators.insert(language, generator);
    return generator.get();
}

// The calendar date written with the locale's best pattern for `skeleton`.
// The date is formatted at noon UTC in UTC, so no time zone can move it.
QString formatDate(const QDate& date, const char* skeleton) {
    if (!date.isValid()) return {};
    const QString language = UiStrings::currentLanguage();
    icu::DateTimePatternGenerator* generator = patternGenerator(language);
    if (!generator) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, icu::Locale(language.toLatin1().constData()), status);
    if (U_FAILURE(status)) return {};
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("Etc/UTC")));
    const QDateTime noon(date, QTime(12, 0), QTimeZone::utc());
    icu::UnicodeString out;
    format.format(static_cast<UDate>(noon.toMSecsSinceEpoch()), out);
    return fromUnicode(out);
}

QString capitalised(const QString& text) {
    if (text.isEmpty()) return text;
    const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                               ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                               : char32_t(text.at(0).unicode());
    const qsizetype width = first > 0xFFFF ? 2 : 1;
    return QString::fromUcs4(&first, 1).toUpper() + text.mid(width);
}

}  // namespace

QString UiStrings::fullDate(const QDate& date, bool year) {
    return capitalised(formatDate(date, year ? "yMMMMEEEEd" : "MMMMEEEEd"));
}

QString UiStrings::fullDate(const QDateTime& moment, bool year) { return fullDate(moment.toLocalTime().date(), year); }

QStringList UiStrings::weekdays() {
    QStringList names;
    for (int day = 16; day <= 22; ++day) names.append(formatDate(QDate(2026, 11, day), "E"));
    return names;
}

QString UiStrings::monthYear(const QDate& date) { return formatDate(date, "yMMMM"); }

QString UiStrings::monthYear(const QDateTime& moment) { return monthYear(moment.toLocalTime().date()); }

}  // namespace korvelan
