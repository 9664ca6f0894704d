#include "records/dates.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Dates {

namespace {
const QDateTime& referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference;
}
} // namespace

namespace {
// The moments the records file can hold: years 1 to 9999 in UTC, whatever offset the text carried.
constexpr qint64 firstIsoSecond = -62'135'596'800; // 0001-01-01T00:00:00Z
constexpr qint64 lastIsoSecond = 253'402'300'799; // 9999-12-31T23:59:59Z

char32_t unit(QChar c)
{
    return c.unicode();
}
char32_t unit(char c)
{
    return static_cast<unsigned char>(c);
}

// Characters are compared as code units, so UTF-16 and UTF-8 text share one parser.
template <typename Text>
std::optional<QDateTime> parseIsoText(const Text& text)
{
    const auto size = static_cast<qsizetype>(text.size());
    auto digits = [&text](qsizetype at, qsizetype count) -> int {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char32_t c = unit(text[i]);
            if (c < U'0' || c > U'9')
                return -1;
            value = value * 10 + static_cast<int>(c - U'0');
        }
        return value;
    };
    auto at = [&text](qsizetype i) { return unit(text[i]); };

    // yyyy-MM-ddTHH:mm:ss then "Z", "+HH:mm" or "+HHmm", nothing before or after.
    if (size != 20 && size != 24 && size != 25)
        return std::nullopt;
    if (at(4) != U'-' || at(7) != U'-' || at(10) != U'T' || at(13) != U':' || at(16) != U':')
        return std::nullopt;
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int offset = 0;
    if (size == 20) {
        if (at(19) != U'Z')
            return std::nullopt;
    } else {
        const char32_t sign = at(19);
        if (sign != U'+' && sign != U'-')
            return std::nullopt;
        const int hours = digits(20, 2);
        qsizetype minutesAt = 22;
        if (size == 25) {
            if (at(22) != U':')
                return std::nullopt;
            minutesAt = 23;
        }
        const int minutes = digits(minutesAt, 2);
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (sign == U'-' ? -1 : 1);
    }
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    // Days since 1970-01-01 by the civil calendar, without building a QDate and a QTime (the records file
    // holds three moments per record).
    const qint64 y = month <= 2 ? year - 1 : year;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = era * 146097 + dayOfEra - 719468;
    const qint64 seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    if (seconds < firstIsoSecond || seconds > lastIsoSecond)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}
} // namespace

std::optional<QDateTime> parseIso(QStringView text)
{
    return parseIsoText(text);
}

std::optional<QDateTime> parseIso(std::string_view text)
{
    return parseIsoText(text);
}

QString formatIso(const QDateTime& moment)
{
    // Written by hand: the records file holds three moments per record.
    const qint64 msecs = moment.toMSecsSinceEpoch();
    // A moment beyond what parseIso reads is written as the nearest one it reads, so a saved file always
    // loads again.
    const qint64 seconds
        = std::clamp(msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000), firstIsoSecond, lastIsoSecond);
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const qint64 secondOfDay = seconds - days * 86400;
    const QDate date = QDate::fromJulianDay(days + 2440588);
    char16_t text[20];
    auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = static_cast<char16_t>(u'0' + value % 10);
    };
    put(0, date.year(), 4);
    text[4] = u'-';
    put(5, date.month(), 2);
    text[7] = u'-';
    put(8, date.day(), 2);
    text[10] = u'T';
    put(11, static_cast<int>(secondOfDay / 3600), 2);
    text[13] = u':';
    put(14, static_cast<int>(secondOfDay / 60 % 60), 2);
    text[16] = u':';
    put(17, static_cast<int>(secondOfDay % 60), 2);
    text[19] = u'Z';
    return QString(reinterpret_cast<const QChar*>(text), 20);
}

double toReferenceSeconds(const QDateTime& moment)
{
    return static_cast<double>(referenceDate().msecsTo(moment)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    return referenceDate().addMSecs(std::llround(seconds * 1000.0));
}

} // namespace Dates
