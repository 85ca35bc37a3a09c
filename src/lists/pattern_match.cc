#include "lists/pattern_match.h"

#include <array>
#include <cstddef>
#include <vector>

#include "core/find.h"
#include "settings/settings.h"

namespace vorlix {

namespace {

constexpr std::size_t none = not_found;

// The bytes around an occurrence at p of length n within the first `end`
// bytes of the text; the start and the end of the text pass every test.
struct Around {
    std::string_view text;
    std::size_t end;
    bool before_passes(std::size_t p, bool (*is_word)(char)) const {
        return p == 0 || !is_word(text[p - 1]);
    }
    bool after_passes(std::size_t p, std::size_t n, bool (*is_word)(char)) const {
        return p + n >= end || !is_word(text[p + n]);
    }
};

// "=" and "U": the pattern occurs, up to the text's first NUL.
bool occurs_exactly(const PatternText& text, std::string_view pattern) {
    return text.find_exact(pattern, 0, text.to_nul().size()) != none;
}

// "W" and "B": only the first exact occurrence is looked at; its
// neighbours must not be letters (for "B" only the one before it).
bool first_occurrence_stands_alone(const PatternText& text, std::string_view pattern,
                                   bool after_too) {
    Around around{text.to_nul(), text.to_nul().size()};
    std::size_t p = text.find_exact(pattern, 0, around.end);
    if (p == none) return false;
    return around.before_passes(p, is_letter) &&
           (!after_too || around.after_passes(p, pattern.size(), is_letter));
}
bool exact_word(const PatternText& text, std::string_view pattern) {
    return first_occurrence_stands_alone(text, pattern, true);
}
bool exact_word_start(const PatternText& text, std::string_view pattern) {
    return first_occurrence_stands_alone(text, pattern, false);
}

// "*": the pattern occurs, letters in any case.
bool occurs_nocase(const PatternText& text, std::string_view pattern) {
    return text.find_nocase(pattern, 0, text.whole().size()) != none;
}

// "w" and "b": the occurrences in turn, until one has no letter or digit
// before it (and, for "w", after it). After one that does not qualify, the
// search goes on one character after its end: that character is skipped.
bool some_occurrence_stands_alone(const PatternText& text, std::string_view pattern,
                                  bool after_too) {
    const std::size_t t = text.whole().size();
    const std::size_t n = pattern.size();
    Around around{text.whole(), t};
    for (std::size_t from = 0; from <= t;) {
        std::size_t p = text.find_nocase(pattern, from, t);
        if (p == none) return false;
        if (around.before_passes(p, is_letter_or_digit) &&
            (!after_too || around.after_passes(p, n, is_letter_or_digit)))
            return true;
        from = p + n + 1;
    }
    return false;
}
bool word(const PatternText& text, std::string_view pattern) {
    return some_occurrence_stands_alone(text, pattern, true);
}
bool word_start(const PatternText& text, std::string_view pattern) {
    return some_occurrence_stands_alone(text, pattern, false);
}

// "@": for some "@", the characters right before the first blank, CR or
// double quote after it are the pattern. An address that runs to the end
// of the text has no such end and does not count. After each "@" the
// search goes on two characters after it.
bool address_ends_with(const PatternText& text, std::string_view pattern) {
    const std::string_view t = text.whole();
    const std::size_t n = pattern.size();
    // A match needs the pattern somewhere in the text: most lines end here.
    if (text.find_nocase(pattern, 0, t.size()) == none) return false;
    const std::vector<PatternText::AtSign>& signs = text.at_signs();
    std::size_t next = 0;  // the first "@" at or after s
    for (std::size_t s = 0; s <= t.size() && t.size() - s >= n;) {
        while (next < signs.size() && signs[next].at < s) ++next;
        if (next == signs.size()) return false;
        const PatternText::AtSign& sign = signs[next];
        if (sign.stop != none && sign.stop >= n &&
            fold_ascii(t[sign.stop - 1]) == fold_ascii(pattern.back()) &&
            equal_nocase(t.substr(sign.stop - n, n), pattern))
            return true;
        s = sign.at + 2;
    }
    return false;
}

// One host against the pattern of "!". With a "." in the pattern, the two
// last dots must stand on each other: "y.z" fits the hosts y.z and w.y.z,
// not y.z.q. Without one, the host must hold a "." and the pattern.
bool host_fits(std::string_view t, const PatternText::WebAddress& address, std::string_view pattern,
               std::size_t pattern_dot) {
    const std::size_t host_start = address.start + 7;
    if (address.host_last_dot == none) return false;
    std::string_view host = t.substr(host_start, address.host_end - host_start);
    if (pattern_dot == std::string_view::npos) return find_nocase(host, pattern) != none;
    const std::size_t host_dot = address.host_last_dot - host_start;
    if (host_dot < pattern_dot) return false;
    std::string_view from = host.substr(host_dot - pattern_dot);
    return from.size() >= pattern.size() && fold_ascii(from[0]) == fold_ascii(pattern[0]) &&
           equal_nocase(from.substr(0, pattern.size()), pattern);
}

// "!": the hosts of the "http://" addresses in turn. A host shorter than
// the pattern ends the scan; the next address is looked for from ten
// characters after the start of the host. A host of any length is taken
// in full.
bool web_host_fits(const PatternText& text, std::string_view pattern) {
    const std::string_view t = text.whole();
    const std::size_t n = pattern.size();
    if (t.size() < n + 7) return false;
    // A host fits only when the pattern stands in it, so somewhere in the
    // text: most lines end here.
    if (text.find_nocase(pattern, 0, t.size()) == none) return false;
    const std::size_t pattern_dot = pattern.rfind('.');
    const std::vector<PatternText::WebAddress>& addresses = text.web_addresses();
    std::size_t next = 0;  // the first address at or after s
    for (std::size_t s = 0;;) {
        while (next < addresses.size() && addresses[next].start < s) ++next;
        if (next == addresses.size()) return false;
        const PatternText::WebAddress& address = addresses[next];
        const std::size_t host_start = address.start + 7;
        if (address.host_end != none) {
            if (address.host_end - host_start < n) return false;
            if (host_fits(t, address, pattern, pattern_dot)) return true;
        }
        s = host_start + 10;
        if (s > t.size() || t.size() - s < n) return false;
    }
}

struct OperatorRow {
    char op;
    bool capitals;  // the pattern is turned to upper case, in the line
    bool (*matches)(const PatternText&, std::string_view pattern);
};

const std::array<OperatorRow, 9> operator_table{{
    {'=', false, occurs_exactly},
    {'U', true, occurs_exactly},
    {'W', true, exact_word},
    {'B', true, exact_word_start},
    {'@', false, address_ends_with},
    {'!', false, web_host_fits},
    {'*', false, occurs_nocase},
    {'w', false, word},
    {'b', false, word_start},
}};

const OperatorRow* row_of(char op) {
    for (const OperatorRow& row : operator_table)
        if (row.op == op) return &row;
    return nullptr;
}

}  // namespace

bool is_pattern_operator(char op) {
    return row_of(op) != nullptr;
}

std::string_view trim_pattern_text(std::span<char> text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\0') ++end;
    const std::size_t length = end;
    // Most lines have no blank to remove: nothing moves.
    if (length >= 2 && text[0] != ' ' && text[1] != ' ' && text[length - 1] != ' ')
        return {text.data(), length};
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    std::size_t out = 0;
    if (begin < end) {
        text[out++] = text[begin++];
        while (begin < end && text[begin] == ' ') ++begin;
        while (begin < end) text[out++] = text[begin++];
    }
    if (out < length) text[out] = '\0';
    return {text.data(), out};
}

std::int32_t match_pattern_line(const PatternText& text, std::span<char> line,
                                LastPattern& last_pattern) {
    last_pattern = {};
    if (line.size() < 2) return -1;
    std::string_view bytes(line.data(), line.size());
    // The ":" stands near the start of a line: a plain loop beats memchr.
    std::size_t colon = 0;
    while (colon < bytes.size() && bytes[colon] != ':') ++colon;
    if (colon == bytes.size()) return -1;
    line[colon] = '\0';
    const std::int32_t score = read_decimal(bytes.substr(0, colon));
    if (score == 0) return -1;
    std::span<char> after = line.subspan(colon + 1);
    last_pattern.text = trim_pattern_text(after);
    if (last_pattern.text.size() < 2) return -1;  // no pattern after the operator
    std::span<char> pattern = after.subspan(1, last_pattern.text.size() - 1);
    // A pattern longer than the text is not looked for, whatever its operator.
    if (pattern.size() > text.whole().size()) return 0;
    const OperatorRow* row = row_of(after[0]);
    std::string_view wanted(pattern.data(), pattern.size());
    if (row == nullptr) return text.find_nocase(wanted, 0, text.whole().size()) != none ? -1 : 0;
    if (row->capitals)
        for (char& c : pattern) c = upper_ascii(c);
    return row->matches(text, wanted) ? score : 0;
}

std::optional<std::string_view> pattern_of_line(std::string_view line, const LineFacts& facts) {
    if (line.size() < 2 || facts.colon == std::string_view::npos || facts.has(LineFacts::nul))
        return std::nullopt;
    if (score_is_zero(line.substr(0, facts.colon))) return std::nullopt;
    // The trim of trim_pattern_text, read only: the pattern is what stands
    // between the blanks after the operator and the blanks at the end.
    const std::string_view after = line.substr(facts.colon + 1);
    std::size_t begin = 0;
    std::size_t end = after.size();
    while (begin < end && after[begin] == ' ') ++begin;
    while (end > begin && after[end - 1] == ' ') --end;
    if (begin == end) return std::nullopt;
    ++begin;  // the operator
    while (begin < end && after[begin] == ' ') ++begin;
    if (begin == end) return std::nullopt;
    return after.substr(begin, end - begin);
}

bool pattern_line_misses(const PatternText& text, std::string_view line, const LineFacts& facts) {
    std::optional<std::string_view> pattern = pattern_of_line(line, facts);
    // Every operator needs the pattern to occur in the text, in some case.
    return pattern && (pattern->size() > text.whole().size() || !text.may_hold(*pattern));
}

bool next_pattern_line(const PatternText& text, std::string& bytes, ListCursor& cursor,
                       ListLine& line) {
    // The loop of a long list, kept small, so that its state stays in
    // registers.
    while (split_list_line(bytes, cursor, line))
        if (!pattern_line_misses(text, line.bytes(bytes), line.facts)) return true;
    return false;
}

}  // namespace vorlix
