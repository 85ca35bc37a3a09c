/*
 * Turns the log's time texts, mail dates and period bounds into keys, and keys back into text. A
 * key is the decimal number yyyymmddhhmmss, so that comparing two keys compares their times, and 0
 * stands for no valid time. Run times and absolute bounds are taken digit by digit as written,
 * while mail dates and relative bounds go through time_t and come out in the process's local zone.
 */
#include "report/period.h"

#include <array>
#include <cstdio>

#include "report/bytes.h"

namespace vorlix::report {

namespace {

constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Counts from 1; an unknown name gives 0, which make_key refuses.
int month_number(std::string_view name) {
    for (std::size_t i = 0; i < months.size(); ++i)
        if (is(name, months[i])) return static_cast<int>(i) + 1;
    return 0;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The number of `width` digits at `at`; -1 when one is not a digit (a
// blank may stand before a single digit).
int number_at(std::string_view text, std::size_t at, std::size_t width) {
    // Lets a caller ask for a field that runs past the end of the text and get -1 for it.
    if (at + width > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        // Only the first place may be blank: " 7" gives 7, but two blanks give -1.
        if (text[i] == ' ' && i == at && width > 1) continue;
        if (!digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The range checks also catch the -1 of number_at, so callers can pass its results on unchecked. 7
// March 2026, 09:05:02 becomes 20260307090502; second 60 is let through for a leap second.
TimeKey make_key(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return 0;
    // The cast comes first because the product outgrows 32 bits.
    return ((((static_cast<TimeKey>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 +
            minute) *
               100 +
           second;
}

}  // namespace

// The length is checked first, which keeps the fixed positions inside the line. "Sat Mar  7
// 09:05:02 2026" gives 20260307090502; the weekday's letters are not looked at.
TimeKey read_run_time(std::string_view line) {
    // "Www Mmm dd hh:mm:ss yyyy"
    if (line.size() != 24 || line[3] != ' ' || line[7] != ' ' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ')
        return 0;
    return make_key(number_at(line, 20, 4), month_number(line.substr(4, 3)), number_at(line, 8, 2),
                    number_at(line, 11, 2), number_at(line, 14, 2), number_at(line, 17, 2));
}

TimeKey key_of(std::time_t time) {
    std::tm local{};
    // Uses the reentrant form, which fills the caller's own struct instead of a shared one.
    if (::localtime_r(&time, &local) == nullptr) return 0;
    return make_key(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec);
}

// Reads the date as if it were UTC, takes the written offset off and turns the result into local
// time, so that it can be compared with the other keys.
TimeKey date_line_key(std::string_view text) {
    // [Www, ]d Mmm yyyy hh:mm[:ss] +hhmm
    std::size_t comma = text.find(',');
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // sscanf needs a terminated text, which a view does not promise; the copy is also bounded.
    std::string copy(text.substr(0, 64));
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // One byte more than the widths %3s and %7s below, for the terminator; these sizes and widths
    // must change together.
    char month[4] = "";
    char zone[8] = "";
    int fields = std::sscanf(copy.c_str(), "%2d %3s %4d %2d:%2d:%2d %7s", &day, month, &year, &hour,
                             &minute, &second, zone);
    // Without seconds, "09:05 +0100" stops the first pattern after five fields, and the second one
    // is tried. The zone may be absent in both.
    if (fields < 6) {
        second = 0;
        fields = std::sscanf(copy.c_str(), "%2d %3s %4d %2d:%2d %7s", &day, month, &year, &hour,
                             &minute, zone);
        if (fields < 5) return 0;
    }
    int month_index = month_number(month);
    // The key serves only as a range check here; it is still in the sender's zone and is not
    // returned.
    if (month_index == 0 || make_key(year, month_index, day, hour, minute, second) == 0) return 0;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month_index - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would apply the local zone.
    std::time_t time = ::timegm(&utc);
    std::string_view offset = zone;
    // A zone in another form, such as "GMT", shifts nothing.
    if (offset.size() == 5 && (offset[0] == '+' || offset[0] == '-')) {
        int hours = number_at(offset, 1, 2), minutes = number_at(offset, 3, 2);
        if (hours >= 0 && minutes >= 0) {
            std::time_t shift = hours * 3600 + minutes * 60;
            // A zone ahead of UTC is taken off: 09:05 +0100 is 08:05 UTC.
            time += offset[0] == '+' ? -shift : shift;
        }
    }
    return key_of(time);
}

// Takes either an age counted back from `now`, where "2d" means 172800 seconds earlier and `bound`
// plays no part, or a date. Gives 0 for a text that is neither.
TimeKey parse_period_bound(std::string_view text, std::time_t now, Bound bound) {
    if (text.size() >= 2 && digit(text[0])) {
        char unit = text.back();
        std::string_view count = text.substr(0, text.size() - 1);
        bool plain = true;
        for (char c : count) plain = plain && digit(c);
        // Scale 0 marks a text without a unit, such as a date, which goes on to the checks below.
        std::time_t scale = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        if (plain && scale != 0 && count.size() <= 6)
            return key_of(now - static_cast<std::time_t>(std::stol(std::string(count))) * scale);
    }
    // YYYY-MM-DD[( |T)hh:mm[:ss]]
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) return 0;
    // The lengths let through above keep this and the later fixed positions inside the text.
    if (text[4] != '-' || text[7] != '-') return 0;
    int year = number_at(text, 0, 4), month = number_at(text, 5, 2), day = number_at(text, 8, 2);
    // An upper bound takes in the whole of its last unit: "2026-03-07" ends at 23:59:59, and
    // "2026-03-07 09:05" at 09:05:59. A lower bound fills up with zeros.
    bool until = bound == Bound::until;
    if (text.size() == 10)
        return make_key(year, month, day, until ? 23 : 0, until ? 59 : 0, until ? 59 : 0);
    if (text[10] != ' ' && text[10] != 'T') return 0;
    if (text[13] != ':') return 0;
    int hour = number_at(text, 11, 2), minute = number_at(text, 14, 2);
    int second = until ? 59 : 0;
    if (text.size() == 19) {
        if (text[16] != ':') return 0;
        second = number_at(text, 17, 2);
    }
    if (hour < 0 || minute < 0 || second < 0) return 0;
    return make_key(year, month, day, hour, minute, second);
}

// Takes the key apart two digits at a time from the right: 20260307090502 gives "2026-03-07
// 09:05:02".
std::string key_text(TimeKey key) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
        static_cast<long long>(key / 10000000000), static_cast<long long>(key / 100000000 % 100),
        static_cast<long long>(key / 1000000 % 100), static_cast<long long>(key / 10000 % 100),
        static_cast<long long>(key / 100 % 100), static_cast<long long>(key % 100));
    return text;
}

}  // namespace vorlix::report
