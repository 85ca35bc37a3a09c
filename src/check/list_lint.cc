/*
 * Checks the enabled list files and the relation file and records what a run would skip or never
 * match. For a list, the path setting is checked first; then the file is located, read and split,
 * and each line goes through the run's own matcher with nothing to compare, so that a result of -1
 * comes from the line itself. The line bytes are handed over writable, so the checks work on
 * copies, and the moment at which each copy is taken matters. The relation file is collected whole
 * first, because its checks need its last line.
 */
#include "check/list_lint.h"

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/find.h"
#include "core/format.h"
#include "envelope/relations.h"
#include "lists/address_match.h"
#include "lists/address_stage.h"
#include "lists/list_file.h"
#include "lists/pattern_match.h"
#include "lists/pattern_text.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct ListName {
    ListKind kind;
    std::string_view name;   // how the findings call the list
    std::string_view stage;  // what goes missing without it
};

const std::array<ListName, 4> list_names{{
    {ListKind::address, "address list", "the address list stage"},
    {ListKind::sender_name, "sender-name list", "the sender-name list stage"},
    {ListKind::subject, "subject list", "the subject list stage"},
    {ListKind::body, "body list", "the body stage"},
}};

// One list file being checked.
struct ListLint {
    // Both members are references: the path and the findings must outlive the object, which the
    // callers ensure by keeping the located path in a local.
    const std::string& path;
    Findings& findings;
    void add(std::int64_t line, Severity severity, std::string text) const {
        add_finding(findings, path, line, severity, std::move(text));
    }
};

std::string line_error(std::string_view reason) {
    return format_text(
        "line error (%s): the filter skips the line and reports it in "
        "vorlix_error.log",
        {reason});
}

// Why a line is a line error whatever the sender or text: the checks of
// both matchers that come before any comparison, in their order.
std::string_view error_reason(std::string_view line, bool pattern_line) {
    // Called only after a matcher has returned -1, so the last return for each kind of line is
    // reached by elimination and is not tested. The first check that fails names the reason: the
    // pattern line "5" is too short before its missing ":" is noticed, and "x:ab" gives a score of
    // 0 because text without digits reads as 0.
    if (line.empty()) return "an empty line";
    if (pattern_line && line.size() < 2) return "shorter than two characters";
    std::size_t colon = line.find(':');
    if (colon == npos) return "no \":\" after the score";
    if (read_decimal(line.substr(0, colon)) == 0) return "a score of 0";
    if (pattern_line) return "no pattern after the operator";
    return "fewer than two characters of address after the \":\"";
}

std::int32_t score_of(std::string_view line) {
    std::size_t colon = line.find(':');
    return colon == npos ? 0 : read_decimal(line.substr(0, colon));
}

void report_minus_one(const ListLint& lint, const ListLine& line, std::string_view original) {
    if (score_of(original) == -1)
        lint.add(line.number, Severity::warning,
                 "a score of -1 is the line-error result: when the line matches, it is reported "
                 "as a line error and adds nothing");
}

// Markers written in small letters are no markers.
void lint_marker_case(const ListLint& lint, const ListLine& line, std::string_view original) {
    // The slash is part of each marker, so "/wkey" is reported once: it does not contain "/key".
    for (std::string_view marker : {"/WKEY", "/KEY", "/NL"}) {
        std::size_t at = find_nocase(original, marker);
        if (at != not_found && find_exact(original, marker) == not_found)
            lint.add(line.number, Severity::warning,
                     format_text("\"%s\" is not a marker: markers are written in capitals",
                                 {original.substr(at, marker.size())}));
    }
}

// What a prepared line compares with the sender, as match_address_line
// takes it apart: the form and the compared text (empty when the line is
// a line error).
struct Compared {
    // A default-constructed value is plain with an empty text, which callers have to read as a
    // line error and not as a plain address.
    enum class Form { plain, domain, subdomain } form = Form::plain;
    std::string text;
};

Compared compared_text(std::string_view prepared) {
    std::size_t colon = prepared.find(':');
    if (colon == npos) return {};
    std::string_view field = prepared.substr(colon + 1);
    // The view keeps its full length after preparation, so a NUL inside it marks where the line
    // ends.
    field = field.substr(0, field.find('\0'));
    if (field.size() < 2) return {};
    std::string address = trim_address_text(field.substr(0, field.size() - 1));
    if (address.size() < 2) return {};
    // At least two characters are left here, so m is 1 or more. The domain forms copy from the
    // untrimmed field and take only the length from the trimmed address.
    std::size_t m = address.size() - 1;
    if (address.front() == '@')
        return {Compared::Form::domain, std::string(field.substr(0, m + 1))};
    if (field.front() == '!') return {Compared::Form::subdomain, std::string(field.substr(1, m))};
    return {Compared::Form::plain, address.substr(1, m)};
}

// A key marker without its key, or on a domain entry: the line ends
// before the marker after the domain's last letter, so the compared end
// of the sender keeps the dot before it, and no sender ends that way.
void lint_key_marker(const ListLint& lint, const ListLine& line, std::string_view prepared,
                     const AddressLineMarkers& markers, bool last_line) {
    if (markers.key == not_found) return;
    std::string_view marker = markers.white ? "/WKEY" : "/KEY";
    std::optional<std::string> key = address_entry_key(prepared, markers.key);
    if (!key || key->empty())
        lint.add(line.number, Severity::warning,
                 format_text("%s has no key in double quotes: it never lets a message through",
                             {marker}));
    Compared compared = compared_text(prepared);
    // A plain address may carry a key, so only the two domain forms go on. A domain entry without
    // a key gets both findings.
    if (compared.text.empty() || compared.form == Compared::Form::plain) return;
    std::string text = format_text(
        "%s on a domain entry never acts: the line ends before the marker, so it compares "
        "\"%s\", which no sender ends with",
        {marker, compared.text});
    if (last_line && markers.white)
        text += "; as the last line its key is still looked for when no line scores";
    lint.add(line.number, Severity::warning, text);
}

// The markers of a self-addressed message: "/KEY" as for "/WKEY", and a
// "/NL" without a key marker, which leaves the line uncut, so that a
// closing ">" stays in the compared address and no sender matches it.
void lint_self_markers(const ListLint& lint, const RunContext& context, const ListLine& line,
                       std::string line_copy, bool last_line) {
    // The line is a parameter by value because preparation writes into it; the caller's original
    // stays as it was.
    std::span<char> span(line_copy.data(), line_copy.size());
    AddressLineMarkers markers =
        prepare_address_line(span, true, context.settings.refuse_self_adressing != 0);
    // A line with "/WKEY" was already handled by the first pass in lint_address_line, and checking
    // it again would report it twice.
    if (!markers.white) lint_key_marker(lint, line, line_copy, markers, last_line);
    if (markers.no_loop == not_found || markers.key != not_found) return;
    Compared compared = compared_text(line_copy);
    if (compared.form == Compared::Form::plain && compared.text.ends_with('>'))
        lint.add(line.number, Severity::warning,
                 format_text("/NL without a key marker leaves the line uncut: the compared address "
                             "\"%s\" keeps its \">\" and matches no sender",
                             {compared.text}));
}

void lint_address_line(const ListLint& lint, const RunContext& context, std::string& bytes,
                       const ListLine& line, bool last_line) {
    // Kept before preparation changes the bytes: the score, the marker case and the second
    // preparation need the line as written.
    const std::string original(line.bytes(bytes));
    std::span<char> span(bytes.data() + line.start, line.length);
    // As for a message that is not self-addressed: only "/WKEY" is looked for.
    AddressLineMarkers markers =
        prepare_address_line(span, false, context.settings.refuse_self_adressing != 0);
    // Taken between preparation and matching, so that the error reason and the key check see the
    // bytes that the matcher was given.
    const std::string prepared(span.data(), span.size());
    if (match_address_line({}, span) == -1) {
        lint.add(line.number, Severity::error, line_error(error_reason(prepared, false)));
        return;
    }
    report_minus_one(lint, line, original);
    lint_marker_case(lint, line, original);
    lint_key_marker(lint, line, prepared, markers, last_line);
    lint_self_markers(lint, context, line, original, last_line);
}

void lint_pattern_line(const ListLint& lint, std::string& bytes, const ListLine& line) {
    // Copied first because the matcher gets a writable span, and error_reason has to see the line
    // as written.
    const std::string original(line.bytes(bytes));
    std::span<char> span(bytes.data() + line.start, line.length);
    // Against an empty text a well-formed line gives 0 before its operator
    // is looked at; what is left are the errors of every text.
    const PatternText empty(std::string_view{});
    LastPattern last;
    if (match_pattern_line(empty, span, last) == -1) {
        lint.add(line.number, Severity::error, line_error(error_reason(original, true)));
        return;
    }
    report_minus_one(lint, line, original);
    // The matcher leaves the operator and the pattern in last even when it returns 0. The test for
    // an empty text keeps front() from being called on nothing.
    char op = last.operator_text().empty() ? '\0' : last.operator_text().front();
    if (!is_pattern_operator(op))
        lint.add(line.number, Severity::warning,
                 format_text("\"%s\" is not an operator (= U W B @ ! * w b): the line is a line "
                             "error whenever \"%s\" occurs, and never scores",
                             {last.operator_text(), last.pattern()}));
}

// A path setting that names a missing file silently falls back to the
// default places.
void lint_path_setting(const SettingsFile& settings_file, std::string_view key,
                       const std::optional<std::string>& value, Findings& findings) {
    if (!value || platform::file_exists(*value)) return;
    SettingsMatch match = settings_find(settings_file.text, key);
    std::int64_t number =
        match.line == npos ? 0 : settings_line_number(settings_file.text, match.line);
    add_finding(findings, settings_file.path, number, Severity::warning,
                format_text("\"%s\" names \"%s\", which does not exist: the default places are "
                            "used",
                            {key, *value}));
}

std::string_view setting_key(ListKind kind) {
    switch (kind) {
        case ListKind::address:
            return "address_file";
        case ListKind::sender_name:
            return "fromname_file";
        case ListKind::subject:
            return "subject_file";
        case ListKind::body:
            return "body_file";
    }
    return {};
}

void lint_list(const RunContext& context, const SettingsFile& settings_file, const ListName& list,
               Findings& findings) {
    const ListTexts& texts = list_texts(list.kind);
    // The switch and the path are pointers to members of the settings, so one function serves the
    // four lists.
    if (context.settings.*texts.stage_switch == 0) return;
    // Done before the list is located, because a file found in a default place would hide that the
    // configured one is missing.
    lint_path_setting(settings_file, setting_key(list.kind), context.settings.*texts.path_setting,
                      findings);
    std::optional<std::string> path = list_file_path(context, list.kind);
    if (!path) {
        add_finding(findings, context.program_directory + std::string(texts.default_name), 0,
                    Severity::note,
                    format_text("no %s here or in the current directory: %s is skipped",
                                {list.name, list.stage}));
        return;
    }
    const ListLint lint{*path, findings};
    platform::FileRead read = platform::read_file(*path);
    if (read.failed != platform::ReadStep::ok) {
        lint.add(0, Severity::error,
                 format_text("cannot be read (%s): no line of the %s counts",
                             {std::strerror(read.error), list.name}));
        return;
    }
    if (read.bytes.empty()) {
        lint.add(0, Severity::note, "the file is empty: no line scores");
        return;
    }
    ListCursor cursor;
    ListLine line;
    // Each line is changed in place within its own span, which keeps the offsets of later lines
    // valid. The cursor already stands behind the current line when it is tested below, so
    // reaching the end of the bytes means that this line is the last one.
    while (split_list_line(read.bytes, cursor, line)) {
        if (list.kind == ListKind::address)
            lint_address_line(lint, context, read.bytes, line,
                              cursor.position >= read.bytes.size());
        else
            lint_pattern_line(lint, read.bytes, line);
    }
}

// The relation file's lines, as CR LF, CR or LF end them.
struct RelationLine {
    std::int64_t number;
    std::string_view text;
};

void lint_relation_sections(const ListLint& lint, const std::vector<RelationLine>& lines) {
    // Entry lines and empty lines must alternate after a header, and expect_entry flips with each
    // line: "[a", entry, empty, entry passes. The sequence "[a", entry, empty, empty is reported
    // at its fourth line, and "[a", entry, entry at its third.
    bool in_section = false;
    bool expect_entry = false;
    for (const RelationLine& line : lines) {
        if (line.text.starts_with('[')) {
            in_section = true;
            expect_entry = true;
            continue;
        }
        if (!in_section) continue;
        if (expect_entry && line.text.empty()) {
            lint.add(line.number, Severity::warning,
                     "an empty line where an entry line is expected: it is read as an entry "
                     "that matches every sender (filtered), and no later entry of the section "
                     "is read");
            // Ends the section for this check, so that one slip yields one finding and not one for
            // each later line; the next header starts afresh.
            in_section = false;
        } else if (!expect_entry && !line.text.empty()) {
            lint.add(line.number, Severity::warning,
                     "not read as an entry line: entry lines stand one empty line apart");
            in_section = false;
        }
        expect_entry = !expect_entry;
    }
}

void lint_relation_text(const ListLint& lint, std::string& bytes) {
    // Bytes with no line end at all are not reported here. The other checks still run after this
    // finding, since the splitter takes LF alone as a line end too.
    if (bytes.find('\r') == npos && bytes.find('\n') != npos) {
        lint.add(0, Severity::warning,
                 "the lines end with LF alone: entry lines are found only after CR LF, so no "
                 "entry is read");
    }
    std::vector<RelationLine> lines;
    ListCursor cursor;
    ListLine line;
    while (split_list_line(bytes, cursor, line)) lines.push_back({line.number, line.text(bytes)});
    // The pointers are taken only once the vector is complete, because push_back could move its
    // elements.
    const RelationLine* last = nullptr;
    const RelationLine* last_section = nullptr;
    for (const RelationLine& l : lines) {
        if (!l.text.empty()) last = &l;
        if (l.text.starts_with('[')) last_section = &l;
    }
    if (last != nullptr && !last->text.starts_with('[')) {
        std::string text = "the file does not end with a line that begins with \"[\"";
        if (last_section != nullptr)
            text +=
                format_text(": the section of line %i is never evaluated", {last_section->number});
        lint.add(last->number, Severity::error, text);
    }
    lint_relation_sections(lint, lines);
}

}  // namespace

void lint_lists(const RunContext& context, const SettingsFile& settings_file, Findings& findings) {
    for (const ListName& list : list_names) lint_list(context, settings_file, list, findings);
}

void lint_relations(const RunContext& context, const SettingsFile& settings_file,
                    Findings& findings) {
    if (context.settings.check_relations == 0) return;
    // The key spelled "realtion_file=" wins when it has a value; otherwise the finding blames
    // "relation_file". The choice affects just the name and the line number reported: the path
    // comes from the same member either way.
    const bool primary_key = settings_find(settings_file.text, "realtion_file=").value != npos;
    lint_path_setting(settings_file, primary_key ? "realtion_file" : "relation_file",
                      context.settings.realtion_file, findings);
    std::optional<std::string> path = relation_file_path(context);
    if (!path) {
        add_finding(findings, context.program_directory + "relation", 0, Severity::note,
                    "no relation file here or in the current directory: every recipient is "
                    "filtered");
        return;
    }
    const ListLint lint{*path, findings};
    platform::FileRead read = platform::read_file(*path);
    if (read.failed != platform::ReadStep::ok) {
        lint.add(0, Severity::error,
                 format_text("cannot be read (%s): every message is delivered unfiltered",
                             {std::strerror(read.error)}));
        return;
    }
    if (read.bytes.empty()) {
        lint.add(0, Severity::note, "the file is empty: every recipient is filtered");
        return;
    }
    lint_relation_text(lint, read.bytes);
}

}  // namespace vorlix
