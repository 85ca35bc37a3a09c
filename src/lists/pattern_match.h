// NAME
//   pattern_match - one line of a pattern list against a text
// SYNOPSIS
//   LastPattern, trim_pattern_text(text), match_pattern_line(text, line,
//   last_pattern), pattern_of_line(line, facts),
//   pattern_line_misses(text, line, facts),
//   next_pattern_line(text, bytes, cursor, line),
//   is_pattern_operator(op)
// DESCRIPTION
//   A pattern line of the sender-name, subject and body lists is
//   score ":" operator pattern. The operator says how the pattern is
//   looked for in the text:
//     "="  exactly             "*"  letters in any case
//     "U"  in capitals         "w"  any case, as a whole word
//     "W"  in capitals, as a whole word (first occurrence only)
//     "B"  in capitals, at a word start (first occurrence only)
//     "b"  any case, at a word start
//     "@"  an address in the text ends with the pattern
//     "!"  the host of an "http://" address fits the pattern
//   Any other operator makes the line an error when its pattern occurs in
//   the text. "=", "U", "W" and "B" read the text only up to its first NUL
//   byte; the others read it by its length. The matcher writes into the
//   line: a NUL over its first ":", the trimming of the text after it and,
//   for "U", "W" and "B", the pattern in capitals. Each line is passed
//   once. pattern_line_misses is the quick look that passes over most
//   lines of a long list: a well-formed line whose pattern occurs nowhere
//   in the text, in any case, gives 0 whatever its operator, and is not
//   written.
// DIAGNOSTICS
//   match_pattern_line gives the line's score on a match, 0 when the line
//   does not match, and -1 for a line that cannot be read (shorter than
//   two characters, no ":", a score of 0, nothing after the operator, an
//   unknown operator whose pattern occurs, or a matching line of score
//   -1). It writes no log line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lists/list_file.h"
#include "lists/pattern_text.h"

namespace vorlix {

// The trimmed text after the ":" of the line examined last, as the score
// lines show it: its first character is the operator, the rest the
// pattern (in capitals for "U", "W" and "B"). It refers into the line.
// Empty when the line did not get as far as its trimming, so that a score
// line never shows another line's pattern.
struct LastPattern {
    std::string_view text;

    std::string_view operator_text() const { return text.substr(0, 1); }
    std::string_view pattern() const { return text.empty() ? text : text.substr(1); }
};

// Trims the text (up to its first NUL, or all of `text`) in place: the
// blanks before the first character, the blanks right after it and the
// blanks at the end are removed (blanks: spaces only). The trimmed text is
// moved to the start and followed by a NUL when it became shorter; the
// result refers to it.
std::string_view trim_pattern_text(std::span<char> text);

// Whether `op` is one of the operators above.
bool is_pattern_operator(char op);

std::int32_t match_pattern_line(const PatternText& text, std::span<char> line,
                                LastPattern& last_pattern);

// The pattern of a well-formed line without a NUL (its bytes as read,
// `facts` theirs), as the matcher trims it; none for a line that only the
// matcher can judge. Every operator needs the pattern to occur in the
// text, letters in any case: a line whose pattern does not gives 0 and
// nothing else.
std::optional<std::string_view> pattern_of_line(std::string_view line, const LineFacts& facts);

// True when the line (its bytes as read, `facts` theirs) is well-formed
// and plainly gives 0: its pattern is longer than the text or cannot occur
// in it. False when match_pattern_line must decide.
bool pattern_line_misses(const PatternText& text, std::string_view line, const LineFacts& facts);

// Takes the next line that match_pattern_line must see, as split_list_line
// takes lines, passing over those that pattern_line_misses lets go (their
// result is 0). False when no line is left.
bool next_pattern_line(const PatternText& text, std::string& bytes, ListCursor& cursor,
                       ListLine& line);

}  // namespace vorlix
