/*
 * Converts between the program's day-count date-time values and calendar parts, Unix seconds and
 * texts. Encoding and decoding go through DaysFromCivil and CivilFromDays, shifted by
 * kUnixEpochDay. Values before day 0 store their fraction away from zero, so LinearDays and
 * FromLinearDays turn them into a continuous count for Unix arithmetic. Zone offsets come from the
 * C library: localtime_r's tm_gmtoff for an instant, and mktime for a local wall-clock time. The
 * text functions decode first, then write the fixed English names and zero-padded numbers.
 */
#include "support/unitDateRoutines.h"

#include "support/unitErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace wardlark
{

namespace
{

// Days from 0000-03-01 style civil calendar arithmetic (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    // Counting years from March puts 29 February at a year's end, so January and February belong
    // to the year before: 2024-01-15 becomes year 2023, and dayOfYear is (153*10+2)/5 + 14 = 320.
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down for negative years: year -1 gives era -1 and
    // yearOfEra 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and the final shift puts 1970-01-01 at 0: that date
    // gives era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 584388 + 135080 - 719468 =
    // 0.
    return era * 146097 + dayOfEra - 719468; // days since 1970-01-01
}

void CivilFromDays(int64_t days, int& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Removes the leap days the era has had so far before dividing by 365, giving a year from 0 to
    // 399 within the era.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March (0 is March, 11 is February), matching the March-based
    // dayOfYear.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adds back the year that DaysFromCivil took away for January and February.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

constexpr const char* kTimeZoneError = "Failed attempting to retrieve time zone information.";

// A date-time as a plain count of days: before day 0 the stored fraction counts away from zero,
// so it is turned around to make arithmetic on the value continuous.
double LinearDays(TDateTime value)
{
    if (value >= 0)
        return value;
    // Example: -1.25 has whole -1 and fraction 0.25, giving -0.75, which is 1899-12-29 06:00 on a
    // continuous scale.
    const double whole = std::trunc(value);
    return whole + std::fabs(value - whole);
}

TDateTime FromLinearDays(double days)
{
    if (days >= 0)
        return days;
    // The inverse of LinearDays: -0.75 has floor -1 and fraction 0.25, giving -1.25 again.
    const double whole = std::floor(days);
    return whole - (days - whole);
}

// Offset in seconds (local minus UTC) at the instant `moment`.
int64_t OffsetSecondsAtInstant(time_t moment)
{
    tm local{};
    if (localtime_r(&moment, &local) == nullptr)
        throw EWardlarkError(kTimeZoneError);
    // tm_gmtoff is seconds east of UTC, daylight saving included.
    return local.tm_gmtoff;
}

// Offset in seconds in force at a local wall-clock time; mktime with tm_isdst -1 lets the
// time-zone rules decide whether daylight saving applies at that date.
int64_t OffsetSecondsAtLocal(TDateTime localTime)
{
    const TDateParts parts = DecodeDateTime(localTime);
    tm wanted{};
    wanted.tm_year = parts.year - 1900;
    wanted.tm_mon = parts.month - 1;
    wanted.tm_mday = parts.day;
    wanted.tm_hour = parts.hour;
    wanted.tm_min = parts.minute;
    wanted.tm_sec = parts.second;
    wanted.tm_isdst = -1;
    // mktime normalises the fields it is given, so it works on a copy and the wanted fields stay
    // intact for the check below.
    tm normalised = wanted;
    const time_t moment = mktime(&normalised);
    if (moment == static_cast<time_t>(-1))
    {
        // -1 is also the valid answer for one second before the epoch in UTC; mktime fails
        // only when the local fields of -1 are not the ones asked for.
        tm check{};
        const time_t minusOne = -1;
        if (localtime_r(&minusOne, &check) == nullptr || check.tm_year != wanted.tm_year ||
            check.tm_mon != wanted.tm_mon || check.tm_mday != wanted.tm_mday || check.tm_hour != wanted.tm_hour ||
            check.tm_min != wanted.tm_min || check.tm_sec != wanted.tm_sec)
            throw EWardlarkError(kTimeZoneError);
    }
    return OffsetSecondsAtInstant(moment);
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendNumber(std::string& out, int64_t value, int digits)
{
    char buffer[32];
    // The width is a minimum only: a value with more digits is never cut, so a year past 9999
    // prints in full.
    std::snprintf(buffer, sizeof buffer, "%0*lld", digits, static_cast<long long>(value));
    out += buffer;
}

} // namespace

TDateTime Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const double localSeconds =
        static_cast<double>(now.tv_sec + local.tm_gmtoff) + static_cast<double>(now.tv_nsec / 1000000) / 1000.0;
    return localSeconds / kSecondsPerDay + kUnixEpochDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Example: 1970-01-02 12:00 gives 1 + 25569 = 25570 days and 0.5 for the time, so 25570.5;
    // 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
    const double days = static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDay;
    const double time = ((hour * 60.0 + minute) * 60.0 + second + millisecond / 1000.0) / kSecondsPerDay;
    // Before 1899-12-30 the fraction counts away from day 0, as the value's sign says.
    return days >= 0 ? days + time : days - time;
}

TDateParts DecodeDateTime(TDateTime value)
{
    TDateParts parts;
    // Values that name no day of the years 1..9999 (NaN, infinities, corrupt stored doubles)
    // decode as day 0 rather than overflowing the integer conversions below.
    if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0)
        return parts;
    double whole = std::trunc(value);
    // Rounding to the millisecond can reach a full day: 0.9999999999 gives 86400000 ms, which the
    // next step carries into the following day at 00:00:00.000.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * kSecondsPerDay * 1000.0));
    if (ms >= 86400000)
    {
        ms -= 86400000;
        whole += value >= 0 ? 1 : -1;
    }
    // Truncation towards zero picks the stored day even for negative values: -1.25 gives whole -1,
    // which is 1899-12-29.
    const auto days = static_cast<int64_t>(whole) - static_cast<int64_t>(kUnixEpochDay);
    CivilFromDays(days, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    // 1970-01-01 was a Thursday.
    parts.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);
    return parts;
}

TDateTime LocalOffset()
{
    return static_cast<double>(OffsetSecondsAtInstant(time(nullptr))) / kSecondsPerDay;
}

TDateTime LocalOffsetAt(TDateTime localTime)
{
    return static_cast<double>(OffsetSecondsAtLocal(localTime)) / kSecondsPerDay;
}

std::string ZoneText(bool allowGMT, TDateTime offset)
{
    // The sign follows the rounded minutes so that a tiny negative offset never reads "-0000".
    const auto minutes = static_cast<int64_t>(std::llround(offset * 24.0 * 60.0));
    if (allowGMT && minutes == 0)
        return "GMT";
    const int64_t magnitude = minutes < 0 ? -minutes : minutes;
    std::string text = minutes < 0 ? "-" : "+";
    AppendNumber(text, magnitude / 60, 2);
    AppendNumber(text, magnitude % 60, 2);
    return text;
}

std::string RFC822Date(TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    const std::string zone = ZoneText(false, LocalOffsetAt(t));
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %s",
                  kShortDayNames[static_cast<size_t>(parts.dayOfWeek)], parts.day,
                  kShortMonthNames[static_cast<size_t>(parts.month - 1)], parts.year, parts.hour, parts.minute,
                  parts.second, zone.c_str());
    return buffer;
}

std::string DurationText(int64_t ms)
{
    // Unsigned arithmetic keeps the most negative value representable.
    const uint64_t magnitude = ms < 0 ? 0u - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    const uint64_t seconds = magnitude / 1000u;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%02llu:%02llu:%02llu", ms < 0 ? "-" : "",
                  static_cast<unsigned long long>(seconds / 3600u),
                  static_cast<unsigned long long>(seconds / 60u % 60u), static_cast<unsigned long long>(seconds % 60u));
    return buffer;
}

int64_t ToUnixTime(TDateTime t)
{
    // Example: 25569.5 in a zone one hour east gives 43200 local seconds, minus 3600, so 39600.
    const auto localSeconds = static_cast<int64_t>(std::llround((LinearDays(t) - kUnixEpochDay) * kSecondsPerDay));
    return localSeconds - OffsetSecondsAtLocal(t);
}

TDateTime FromUnixTime(int64_t seconds)
{
    return FromLinearDays(static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDay);
}

std::string FormatDateTime(std::string_view pattern, TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    std::string out;
    size_t i = 0;
    while (i < pattern.size())
    {
        const char c = pattern[i];
        // A quote with no closing partner copies the rest of the pattern.
        if (c == '\'' || c == '"')
        {
            const size_t close = pattern.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        const char letter = AsciiLower(c);
        // The run counts repeats of one letter, whatever their case; each case then shrinks the
        // run to the letters it uses, so "dddd" writes the short day name and then reads the last
        // "d" as a day number.
        size_t run = 1;
        while (i + run < pattern.size() && AsciiLower(pattern[i + run]) == letter)
            ++run;
        switch (letter)
        {
        case 'd':
            run = std::min<size_t>(run, 3);
            if (run == 3)
                out += kShortDayNames[static_cast<size_t>(parts.dayOfWeek)];
            else
                AppendNumber(out, parts.day, static_cast<int>(run));
            break;
        case 'm':
            run = std::min<size_t>(run, 3);
            if (run == 3)
                out += kShortMonthNames[static_cast<size_t>(parts.month - 1)];
            else
                AppendNumber(out, parts.month, static_cast<int>(run));
            break;
        case 'y':
            // One or two y write two digits; three or four write four, and any further y start a
            // new run.
            run = std::min<size_t>(run, 4);
            if (run <= 2)
                AppendNumber(out, parts.year % 100, 2);
            else
                AppendNumber(out, parts.year, 4);
            break;
        case 'h':
            run = std::min<size_t>(run, 2);
            AppendNumber(out, parts.hour, static_cast<int>(run));
            break;
        case 'n':
            run = std::min<size_t>(run, 2);
            AppendNumber(out, parts.minute, static_cast<int>(run));
            break;
        case 's':
            run = std::min<size_t>(run, 2);
            AppendNumber(out, parts.second, static_cast<int>(run));
            break;
        case 'z':
            // Two z are taken one at a time, each writing the milliseconds without padding.
            run = run >= 3 ? 3 : 1;
            AppendNumber(out, parts.millisecond, static_cast<int>(run));
            break;
        default:
            run = 1;
            out += c;
            break;
        }
        i += run;
    }
    return out;
}

std::string LongTimeText()
{
    return FormatDateTime("hh:nn:ss", Now());
}

int DayOfYear(TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    // Both values are midnights, so their difference is a whole day count: 2024-03-01 minus
    // 2024-01-01 is 60, giving day 61.
    return static_cast<int>(EncodeDateTime(parts.year, parts.month, parts.day) - EncodeDateTime(parts.year, 1, 1)) + 1;
}

int WeekOfYear(TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    const int isoWeekday = parts.dayOfWeek == 0 ? 7 : parts.dayOfWeek; // Monday 1 .. Sunday 7
    // The week belongs to the year of its Thursday.
    const TDateTime thursday = EncodeDateTime(parts.year, parts.month, parts.day) + (4 - isoWeekday);
    return (DayOfYear(thursday) - 1) / 7 + 1;
}

} // namespace wardlark
