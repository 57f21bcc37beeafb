/*
 * Turns ISO 8601 text into a microsecond time point and back into UTC text. Parsing moves one
 * cursor from left to right: digits() and take() advance it when they match and leave it in place
 * when they do not, so alternatives can be tried in turn. QDateTime resolves the date, clock time
 * and zone to whole seconds, while microseconds are carried beside it in both directions, because
 * QTime stops at milliseconds.
 */
#include "application/core/service_time.h"

#include <QDateTime>

namespace korvelan {

namespace {

// Reads exactly `count` ASCII digits at `pos`.
bool digits(QStringView text, qsizetype& pos, int count, int& value) {
    // On failure `pos` stays where it was, but `value` may already hold a partial number, so
    // callers must not use it after false.
    if (pos + count > text.size()) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    return true;
}

bool take(QStringView text, qsizetype& pos, char16_t c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

std::optional<ServiceTime> parseServiceTime(QStringView text) {
    text = text.trimmed();
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
    if (!digits(text, pos, 4, year) || !take(text, pos, u'-') || !digits(text, pos, 2, month) ||
        !take(text, pos, u'-') || !digits(text, pos, 2, day)) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;

    std::optional<int> offsetSeconds;  // none: local time
    if (pos < text.size()) {
        // Text that ends after the date skips this block, so "2024-03-01" means local midnight.
        if (!take(text, pos, u'T') && !take(text, pos, u't') && !take(text, pos, u' ')) return std::nullopt;
        if (!digits(text, pos, 2, hour) || !take(text, pos, u':') || !digits(text, pos, 2, minute)) {
            return std::nullopt;
        }
        if (take(text, pos, u':')) {
            if (!digits(text, pos, 2, second)) return std::nullopt;
            if (take(text, pos, u'.') || take(text, pos, u',')) {
                int count = 0;
                while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
                    // Digits past the sixth are consumed but not counted in, so a zone can still
                    // follow: ".1234567Z" gives 123456.
                    if (count < 6) micros = micros * 10 + (text[pos].unicode() - u'0');
                    ++count;
                    ++pos;
                }
                if (count == 0) return std::nullopt;
                // Scales a short fraction up to microseconds: ".5" has count 1 and is multiplied
                // by ten five times, giving 500000.
                for (int i = count; i < 6; ++i) micros *= 10;
            }
        }
        // Checked here because QDateTime takes a valid date with an invalid time as midnight, so
        // "25:00" would otherwise pass. A leap second, 60, is refused too.
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (take(text, pos, u'Z') || take(text, pos, u'z')) {
            offsetSeconds = 0;
        } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
            const int sign = text[pos] == u'-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0;
            if (!digits(text, pos, 2, oh)) return std::nullopt;
            if (take(text, pos, u':')) {
                if (!digits(text, pos, 2, om)) return std::nullopt;
            } else if (pos < text.size()) {
                if (!digits(text, pos, 2, om)) return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600
            // seconds.
            offsetSeconds = sign * (oh * 3600 + om * 60);
        }
        if (pos != text.size()) return std::nullopt;
    }

    const QTime time(hour, minute, second);
    const QDateTime moment =
        offsetSeconds ? QDateTime(date, time, Qt::OffsetFromUTC, *offsetSeconds) : QDateTime(date, time, Qt::LocalTime);
    if (!moment.isValid()) return std::nullopt;
    return ServiceTime(std::chrono::seconds(moment.toSecsSinceEpoch()) + std::chrono::microseconds(micros));
}

QString formatUtcTime(ServiceTime time) {
    using namespace std::chrono;
    // Floor, not truncation, keeps the fraction from going negative before 1970: -0.25 s splits
    // into second -1 and 750000 µs, written "1969-12-31T23:59:59.750Z".
    const auto secs = floor<seconds>(time);
    const qint64 micros = (time - secs).count();
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(secs.time_since_epoch().count(), Qt::UTC);
    QString out = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // 250000 µs is written ".250", while 250001 needs all six digits, ".250001".
    if (micros % 1000 == 0) {
        out += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    } else {
        out += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    }
    return out + u'Z';
}

}  // namespace korvelan
