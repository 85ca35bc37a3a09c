// NAME
//   format - the log texts with their values filled in
// SYNOPSIS
//   format_text(pattern, {values...})
// DESCRIPTION
//   The log texts keep the printf form in which administrators know them
//   ("Total Score : %i \nMessage rejected\n\n"). format_text fills "%s"
//   with a text (an absent text prints "(null)"; a text ends at its first
//   NUL byte, as a C string does), "%i" with a signed 32-bit number,
//   "%.1f" with a number with one decimal place and "%%" with "%". The
//   pattern is always one of the system's own texts, never outside input.
//   A text value is shown input (a name-file line, a header value, a list
//   line): each CR or LF in it is written as a blank, so that no input can
//   start a log line of its own. Only a TimeText, the run's timestamp, is
//   written as it is, its LF included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix {

// The run's time text: the 25-character asctime form, LF included. A type
// of its own, so that format_text keeps its line end.
struct TimeText : std::string {
    using std::string::string;
    TimeText() = default;
    TimeText(std::string text) : std::string(std::move(text)) {}
};

struct FormatValue {
    enum class Kind { text, own_text, absent, integer, decimal } kind;
    std::string_view text;
    std::int64_t integer = 0;
    double decimal = 0;

    FormatValue(std::string_view t) : kind(Kind::text), text(t) {}
    FormatValue(const std::string& t) : kind(Kind::text), text(t) {}
    FormatValue(const TimeText& t) : kind(Kind::own_text), text(t) {}
    FormatValue(const char* t) : kind(t ? Kind::text : Kind::absent), text(t ? t : "") {}
    FormatValue(const std::optional<std::string>& t)
        : kind(t ? Kind::text : Kind::absent), text(t ? std::string_view(*t) : "") {}
    FormatValue(int v) : kind(Kind::integer), integer(v) {}
    FormatValue(std::int64_t v) : kind(Kind::integer), integer(v) {}
    FormatValue(double v) : kind(Kind::decimal), decimal(v) {}
};

std::string format_text(std::string_view pattern, std::initializer_list<FormatValue> values = {});

}  // namespace vorlix
