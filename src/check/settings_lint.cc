/*
 * Finds out which line of the settings file each key reads, and reports lines and values that do
 * not do what they seem to. read_settings_file loads the text, divides it into NUL-ended lines and
 * parses it. lint_settings then goes over it from both sides: lint_line asks which key reads a
 * given line, lint_key asks which line a given key reads and checks the value. Both use
 * settings_find_key, so the findings follow the lookup itself, and the offset of a line's start is
 * what ties a match to its line. The findings are sorted by line at the end.
 */
#include "check/settings_lint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "check/server_lint.h"
#include "core/format.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// What a key that reads as 0 switches off, for the keys whose default
// value is not 0 and on which behaviour depends. Keys that nothing reads
// (whitelist, blacklist, Body_Scan_Multipart) and Bann_Time, which is
// never written anywhere, are left out: a 0 there changes nothing.
struct ZeroEffect {
    // Without a trailing "=", since rows are looked up with the result of key_name, and with exact
    // case.
    std::string_view key;
    // Replaces the caller's severity when the key reads as 0.
    Severity severity;
    std::string_view effect;
};

// The array size must equal the number of rows: a size too large leaves rows with an empty key,
// one too small does not compile. Trigger_Value alone is an error, because a 0 there changes the
// verdict of ordinary messages.
const std::array<ZeroEffect, 17> zero_effects{{
    {"From_address", Severity::warning, "the address list is not read"},
    {"content_type", Severity::warning, "the Content-Type: header is not read"},
    {"content_transfer_encoding", Severity::warning,
     "the Content-Transfer-Encoding: header is not read"},
    {"Subject", Severity::warning, "no empty-subject score and no subject list"},
    {"Body_Scan", Severity::warning,
     "no body stage: no empty-body score, no link scan, no body list"},
    {"Body_Scan_Size", Severity::warning, "the whole message is examined, whatever its size"},
    {"Bombing_Amount", Severity::warning,
     "with Mailbombing on, the second rejection of a sender within the window bans it"},
    {"Bombing_time", Severity::warning,
     "with Mailbombing on, no rejection counts as recent and nothing is ever banned"},
    {"Trigger_Value", Severity::error, "every message with a positive total score is refused"},
    {"Empty_Subject", Severity::warning, "an empty or short subject scores nothing"},
    {"Minimum_subject_size", Severity::warning,
     "only an empty subject, \"Re:\" or \"FWD: \" counts as short"},
    {"Empty_body", Severity::warning, "an empty or short body scores nothing"},
    {"Minimum_body_size", Severity::warning, "no body counts as short by its size"},
    {"Stop", Severity::warning,
     "the subject and body lists are read to the end after the total passes Trigger_Value"},
    {"Log", Severity::warning, "the filter log vorlix.log is not written"},
    {"IP_link", Severity::warning, "direct IP links score nothing (no link scan)"},
    {"Log_errors", Severity::warning, "file failures are not written to vorlix_error.log"},
}};

// Gives nullptr for a key without a row, which callers take as "a 0 here needs no explanation".
const ZeroEffect* zero_effect(std::string_view key) {
    for (const ZeroEffect& row : zero_effects)
        if (row.key == key) return &row;
    return nullptr;
}

// Folds ASCII letters only, whatever the locale; other bytes stay as they are.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_nocase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

// A key as a name: the relation file's keys without their "=".
std::string_view key_name(std::string_view key) {
    return key.ends_with('=') ? key.substr(0, key.size() - 1) : key;
}

// One line of the divided text. The views point into the text given to settings_lines, so that
// text must outlive the line and stay unchanged.
struct SettingsLine {
    // Offset of the line in the text; compared with SettingsMatch::line to tell whether a key
    // reads this line.
    std::size_t start = 0;
    std::int64_t number = 0;
    std::string_view text;  // up to its NUL
    std::string_view name;  // before its "=", trailing blanks removed
};

std::vector<SettingsLine> settings_lines(std::string_view text) {
    std::vector<SettingsLine> lines;
    std::int64_t number = 0;
    // Steps with next_settings_line, as settings_line_number does, so both give a line the same
    // number. Empty lines are kept and counted.
    for (std::size_t at = 0; at < text.size(); at = next_settings_line(text, at)) {
        std::string_view line = text.substr(at);
        line = line.substr(0, line.find('\0'));
        // The key part: up to the "=" and the blanks that may stand before it.
        std::string_view name = line.substr(0, line.find('='));
        // The search for a blank starts at the second character, so "Stop =1" gives "Stop", while
        // " Stop=1" keeps its leading blank as " Stop" and matches no key. lint_line relies on
        // this to report such lines.
        if (!name.empty()) name = name.substr(0, name.find_first_of(" \t", 1));
        lines.push_back({at, ++number, line, name});
    }
    return lines;
}

// Gives nullptr when no line starts at that offset, which includes npos, the offset of a key that
// was not found.
const SettingsLine* line_at(const std::vector<SettingsLine>& lines, std::size_t start) {
    for (const SettingsLine& line : lines)
        if (line.start == start) return &line;
    return nullptr;
}

// Counts the insertions, deletions and changes that turn a into b, ignoring case. One row is
// enough: after step i, row[j] is the distance between the first i characters of a and the first j
// of b. For "Lg" and "Log" the row goes from 0 1 2 3 to 1 0 1 2 and then 2 1 1 1, so the distance
// is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before row[j] is overwritten: it is the cost of a
            // deletion here and the diagonal of the next column.
            std::size_t above = row[j];
            std::size_t change = diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view nearest_key(std::string_view name) {
    std::string_view best;
    std::size_t best_distance = npos;
    for (const SettingsKey& key : settings_keys()) {
        std::size_t d = edit_distance(name, key_name(key.key));
        // A strict comparison, so on a tie the key that comes earlier in the table wins. There is
        // no limit on the distance: even a name unlike every key gets a suggestion.
        if (d < best_distance) {
            best_distance = d;
            best = key_name(key.key);
        }
    }
    return best;
}

// Compares the full name without case, so a line whose name merely begins with a key is not that
// key's own line.
const SettingsKey* own_key(std::string_view name) {
    for (const SettingsKey& key : settings_keys())
        if (same_nocase(name, key_name(key.key))) return &key;
    return nullptr;
}

// What `key` reads from the file, as a text.
std::string read_value(std::string_view text, const SettingsKey& key) {
    // Keys found by their whole name and keys found by their beginning have separate readers. The
    // choice must follow key.whole, or the message could show a value from another line than the
    // one the key reads.
    if (key.whole) {
        if (key.text) return settings_whole_str(text, key.key).value_or("unset");
        return std::to_string(settings_whole_int(text, key.key));
    }
    if (key.text) return settings_str(text, key.key).value_or("unset");
    return std::to_string(settings_int(text, key.key));
}

// What the checks share for one file. It holds references only, so the file, the lines and the
// findings must outlive it.
struct Lint {
    const SettingsFile& file;
    const std::vector<SettingsLine>& lines;
    Findings& findings;

    void add(std::int64_t line, Severity severity, std::string text) const {
        add_finding(findings, file.path, line, severity, std::move(text));
    }
};

// Integer keys whose value counts only within a range, and what a value
// outside it stands for.
struct ValueRange {
    // Compared with the table's key as it stands, not with the result of key_name.
    std::string_view key;
    // Both bounds belong to the range: a Bombing_IPv6_Prefix of 1 or 128 passes, 0 or 129 is
    // reported.
    std::int32_t low;
    std::int32_t high;
    std::string_view outside;
};

// With INT32_MAX as its upper bound, the timeout is reported only when it is negative.
const std::array<ValueRange, 2> value_ranges{{
    {"Bombing_IPv6_Prefix", 1, 128, "an IPv6 client is counted by its /64"},
    {"Tracking_Server_Timeout", 0, INT32_MAX, "the limit is 200 ms"},
}};

void lint_range(const Lint& lint, const SettingsKey& key, const SettingsLine& line) {
    for (const ValueRange& range : value_ranges) {
        if (range.key != key.key) continue;
        // Reads through the whole-name lookup, so a key added to value_ranges must be one that is
        // found that way.
        std::int32_t value = settings_whole_int(lint.file.text, key.key);
        if (value < range.low || value > range.high)
            lint.add(line.number, Severity::warning,
                     format_text("the value of \"%s\" is %i, outside %i to %i: %s",
                                 {key.key, value, range.low, range.high, range.outside}));
    }
}

// A line that no key of its own reads: a typo, a line that begins with a
// blank, or the line of a key that an earlier line hides.
void lint_line(const Lint& lint, const SettingsLine& line) {
    if (line.text.empty()) return;
    if (const SettingsKey* own = own_key(line.name)) {
        SettingsMatch match = settings_find_key(lint.file.text, *own);
        // The key reads this very line, so there is nothing to report here; lint_key judges the
        // value.
        if (match.line == line.start) return;
        // A key found by its whole name reads no line with blanks before
        // its "=".
        if (own->whole && line.text.find('=') != npos &&
            !same_nocase(line.text.substr(0, line.text.find('=')), line.name)) {
            lint.add(line.number, Severity::warning,
                     format_text("\"%s\" is never read here: its line is found only without "
                                 "blanks before the \"=\"",
                                 {key_name(own->key)}));
            return;
        }
        // The line that the lookup stopped at instead. If the key matched no line there is none to
        // name, and nothing is reported.
        const SettingsLine* first = line_at(lint.lines, match.line);
        if (first == nullptr) return;
        // Tells a plain duplicate from a line of another name. If Log is found by its beginning, a
        // Log_errors line above the Log line catches the lookup, and Log takes the value that
        // stands there.
        if (same_nocase(first->name, line.name)) {
            lint.add(line.number, Severity::warning,
                     format_text("\"%s\" is never read here: line %i sets it first",
                                 {key_name(own->key), first->number}));
        } else {
            lint.add(line.number, Severity::warning,
                     format_text("\"%s\" is never read here: its lookup stops at line %i "
                                 "(\"%s\"), which begins with the same text, and reads %s there",
                                 {key_name(own->key), first->number, first->text,
                                  read_value(lint.file.text, *own)}));
        }
        return;
    }
    // Tested before the unknown-key message, since a leading blank stays in the name and would
    // otherwise make a known key look unknown. front() needs the test for an empty line at the
    // top.
    if (line.text.front() == ' ' || line.text.front() == '\t') {
        lint.add(line.number, Severity::warning,
                 "the line begins with a blank: no key is found on it");
        return;
    }
    std::string text = format_text("unknown key \"%s\": no setting reads this line", {line.name});
    // An unknown name can still have an effect: a key found by its beginning may stop at this
    // line. The first such key in table order is named, and the nearest known key is added to the
    // message either way.
    for (const SettingsKey& key : settings_keys()) {
        if (settings_find_key(lint.file.text, key).line == line.start) {
            text = format_text("unknown key \"%s\": the lookup of \"%s\" reads this line",
                               {line.name, key_name(key.key)});
            break;
        }
    }
    lint.add(line.number, Severity::warning,
             text + format_text(" (nearest known key: \"%s\")", {nearest_key(line.name)}));
}

// "; <what 0 switches off>" for a key that reads as 0.
std::string zero_tail(std::string_view key, Severity& severity) {
    // Without a row the result is empty and severity stays as the caller set it, so callers give
    // it a value first. lint_key also takes an empty result for a missing key as a reason to
    // report nothing.
    const ZeroEffect* effect = zero_effect(key);
    if (effect == nullptr) return {};
    severity = effect->severity;
    return "; " + std::string(effect->effect);
}

// The value of an integer key as read_decimal reads it: white space, a
// sign, digits; reports a value without digits, text after the digits and
// a number beyond 32 bits.
void lint_number(const Lint& lint, std::string_view key, const SettingsLine& line,
                 std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    std::size_t digits = i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    // The value shown in the messages comes from read_decimal itself; the scan around it only
    // finds out where the digits begin and end.
    std::int32_t reads = read_decimal(value);
    // No digit was passed, as with an empty value, "abc" or a lone "-".
    if (i == digits) {
        Severity severity = Severity::warning;
        std::string tail = zero_tail(key, severity);
        lint.add(line.number, severity,
                 format_text("the value of \"%s\" is not a number: it reads as 0", {key}) + tail);
        return;
    }
    std::string_view rest = value.substr(i);
    // Blanks after the number are accepted: "5 " gives no finding, "5 min" is reported.
    if (rest.find_first_not_of(" \t") != npos)
        lint.add(line.number, Severity::warning,
                 format_text("text after the number of \"%s\" is ignored: it reads as %i",
                             {key, reads}));
    std::string_view number = value.substr(digits, i - digits);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    // With leading zeros gone, more than ten digits cannot fit. At exactly ten the texts have
    // equal length, so comparing them as text orders them as numbers: "2147483648" is reported and
    // "2147483647" is not, while "0000000000012" was cut to "12" and passes.
    if (number.size() > 10 || (number.size() == 10 && number > "2147483647"))
        lint.add(
            line.number, Severity::warning,
            format_text("the value of \"%s\" does not fit 32 bits: it reads as %i", {key, reads}));
}

// The line that one key reads, and what it reads there.
void lint_key(const Lint& lint, const SettingsKey& key) {
    const std::string_view name = key_name(key.key);
    SettingsMatch match = settings_find_key(lint.file.text, key);
    if (match.line == npos) {
        std::int32_t default_value =
            read_decimal(key.default_line.substr(key.default_line.find('=') + 1));
        if (key.text || default_value == 0) return;
        Severity severity = Severity::warning;
        std::string tail = zero_tail(name, severity);
        if (tail.empty()) return;
        lint.add(0, severity, format_text("\"%s\" is missing and reads as 0", {name}) + tail);
        return;
    }
    const SettingsLine* line = line_at(lint.lines, match.line);
    if (line == nullptr) return;
    // A key read from the line of a longer key: reported here unless the
    // key's own line comes later (that line reports it).
    if (!same_nocase(line->name, name)) {
        // If the key has its own line further down, lint_line reports the conflict there. Without
        // this test the same conflict would be reported twice.
        bool own_later =
            std::any_of(lint.lines.begin(), lint.lines.end(), [&](const SettingsLine& l) {
                return l.start > line->start && same_nocase(l.name, name);
            });
        if (!own_later) {
            std::int32_t number = settings_int(lint.file.text, key.key);
            Severity severity = Severity::warning;
            // Only an integer key that reads 0 from the borrowed line gets the explanation of what
            // is switched off; a text key keeps the plain warning.
            std::string tail = !key.text && number == 0 ? zero_tail(name, severity) : "";
            lint.add(line->number, severity,
                     format_text("\"%s\" has no line of its own above this one and reads this "
                                 "line, which begins with the same text: it reads as %s",
                                 {name, read_value(lint.file.text, key)}) +
                         tail);
        }
        return;
    }
    // A line without "=" has no value offset. The return below is needed, because substr with npos
    // would throw.
    if (match.value == npos) {
        Severity severity = Severity::warning;
        std::string tail = key.text ? std::string() : zero_tail(name, severity);
        lint.add(line->number, severity,
                 format_text("no \"=\" on the first line that begins with \"%s\": it reads as %s",
                             {name, key.text ? "unset" : "0"}) +
                     tail);
        return;
    }
    std::string_view value = std::string_view(lint.file.text).substr(match.value);
    // Cut at the NUL, or the value would run on through all the lines that follow.
    value = value.substr(0, value.find('\0'));
    if (!key.text) {
        lint_number(lint, name, *line, value);
        lint_range(lint, key, *line);
    } else if (!value.empty() && value.front() == ' ') {
        lint.add(line->number, Severity::warning,
                 format_text("the value of \"%s\" begins with a blank, which is part of the name",
                             {name}));
    }
}

}  // namespace

// Counts the line starts at or before the offset, from 1. With lines starting at 0, 8 and 15, the
// offsets 8 and 10 both give 2. An empty text gives 0.
std::int64_t settings_line_number(std::string_view text, std::size_t offset) {
    std::int64_t number = 0;
    for (std::size_t at = 0; at < text.size() && at <= offset; at = next_settings_line(text, at))
        ++number;
    return number;
}

SettingsFile read_settings_file(const SettingsPlace& place) {
    SettingsFile file;
    file.path = settings_path(place);
    platform::FileRead read = platform::read_file(file.path);
    // Only ENOENT from the open step means that the file is missing. Any other failure is
    // unreadable and returns early, leaving the text and the settings as they were constructed.
    if (read.failed == platform::ReadStep::open && read.error == ENOENT) {
        file.state = SettingsFile::State::missing;
    } else if (read.failed != platform::ReadStep::ok) {
        file.state = SettingsFile::State::unreadable;
        file.error = read.error;
        return file;
    } else if (read.bytes.empty()) {
        file.state = SettingsFile::State::empty;
    }
    // A missing or empty file is given the default text by the run.
    file.text = file.state == SettingsFile::State::read ? std::move(read.bytes)
                                                        : std::string(default_settings_text());
    // The text is divided in place before it is parsed; line offsets, lookups and line numbers all
    // refer to the divided text.
    split_settings_lines(file.text);
    file.settings = parse_settings(file.text);
    return file;
}

void lint_settings(const SettingsFile& file, Findings& findings) {
    // Only a file that was read goes on to the line checks. For a missing or empty file the text
    // is the default one, so findings about its lines would point at lines the file does not have.
    switch (file.state) {
        case SettingsFile::State::missing:
            add_finding(findings, file.path, 0, Severity::note,
                        "no settings file: the filter creates it with the default text");
            return;
        case SettingsFile::State::empty:
            add_finding(findings, file.path, 0, Severity::note,
                        "the file is empty: the filter writes the default text into it");
            return;
        case SettingsFile::State::unreadable:
            add_finding(findings, file.path, 0, Severity::error,
                        format_text("cannot be read (%s): every setting reads as 0",
                                    {std::strerror(file.error)}));
            return;
        case SettingsFile::State::read:
            break;
    }
    const std::vector<SettingsLine> lines = settings_lines(file.text);
    const Lint lint{file, lines, findings};
    // Marks where this call's findings begin, so that the sort leaves those already in the list
    // where they are.
    const std::size_t first = findings.size();
    for (const SettingsLine& line : lines) lint_line(lint, line);
    for (const SettingsKey& key : settings_keys()) lint_key(lint, key);
    lint_tracking_list(file, findings);
    // In the order of the lines; what concerns the whole file comes last.
    auto order = [](const Finding& f) { return f.line == 0 ? INT64_MAX : f.line; };
    std::stable_sort(findings.begin() + static_cast<std::ptrdiff_t>(first), findings.end(),
                     [&](const Finding& a, const Finding& b) { return order(a) < order(b); });
}

}  // namespace vorlix
