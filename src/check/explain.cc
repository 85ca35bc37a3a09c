/*
 * Runs the filter on one message and prints what it did and what it would have changed. The run
 * gets two sets of callbacks: a trace that turns stages, scans and list lines into text, and
 * effects that note an action instead of performing it. Both write into one Explanation by
 * reference, which must therefore outlive the run. The text is printed only after run_filter
 * returns: the trace, the exit code, the effects, then the log blocks.
 */
#include "check/explain.h"

#include <array>
#include <string_view>

#include "check/settings_lint.h"
#include "core/format.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "run/finish_run.h"

namespace vorlix {

namespace {

// One row of the table below. Rows are found by their outcome and not by position, so their order
// is free.
struct OutcomeName {
    Outcome outcome;
    std::string_view text;
};

// Every way a run ends, in the words of the explanation.
const std::array<OutcomeName, 15> outcome_names{{
    {Outcome::too_many_recipients, "more recipients than max_number_of_recipients"},
    {Outcome::all_bypassed, "every recipient is bypassed by a relation"},
    {Outcome::no_recipient_left, "no recipient is left"},
    {Outcome::no_sender, "no sender"},
    {Outcome::no_header_end, "no blank line ends the header"},
    {Outcome::short_body, "the body is shorter than 5 bytes"},
    {Outcome::no_loop, "the sender is among the recipients (no loop)"},
    {Outcome::address_score, "the address list total is above the trigger"},
    {Outcome::self_mailing, "self mailing without its key"},
    {Outcome::white_key, "a white key is found"},
    {Outcome::name_score, "the sender-name list total is above the trigger"},
    {Outcome::subject_score, "the subject list total is above the trigger"},
    {Outcome::body_score, "the body stage total is above the trigger"},
    {Outcome::final_reject, "the final total is above the trigger"},
    {Outcome::final_accept, "the final total is not above the trigger"},
}};

// An outcome without a row gives an empty text, and the verdict line then ends in "()". A new
// outcome needs a row and a larger array size.
std::string_view outcome_text(Outcome outcome) {
    for (const OutcomeName& row : outcome_names)
        if (row.outcome == outcome) return row.text;
    return {};
}

// Indexed by the numeric value of the verdict, without a bounds check, so the names must keep the
// order of the enumeration and grow with it.
constexpr std::array<std::string_view, 4> verdict_names{"accept", "reject", "drop", "bypass_all"};

// A value from the input in double quotes, every byte outside printable
// ASCII (and the quote and the backslash) as \xHH.
std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed, and a byte above 127 would then be negative and spoil both the
        // comparisons and the index into `hex`. Byte 0xE9 is 233: 233 >> 4 is 14 and 233 & 15 is
        // 9, which gives \xe9.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126 || c == '"' || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A missing value prints (none) without quotes, so it differs from an empty one, which prints "".
// The explicit view picks the other overload; a plain std::string converts to both parameter types
// and the call would be ambiguous.
std::string quoted(const std::optional<std::string>& text) {
    return text ? quoted(std::string_view(*text)) : "(none)";
}

// The stored bytes of a log or name file, one "  | " line per line.
std::string shown_lines(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        // Only CR LF ends a line; a lone LF stays inside it. "a\r\nb" gives two lines, "a\r\n"
        // gives one, and empty input none. Without a CR LF, `end` is npos, substr takes the whole
        // rest and the loop stops after it.
        std::size_t end = bytes.find("\r\n");
        std::string_view line = bytes.substr(0, end);
        out += "  | " + std::string(line) + "\n";
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 2);
    }
    return out;
}

std::string envelope_lines(const RunContext& context) {
    const Envelope& e = context.envelope;
    std::string out = "envelope: ip line " + quoted(std::string_view(e.ip_line)) + ", helo " +
                      quoted(std::string_view(e.helo)) + ", sender " + quoted(e.sender) +
                      ", self-addressed " + std::to_string(e.self_addressed) + "\n";
    for (std::string_view recipient : e.recipients)
        out += "envelope recipient: " + quoted(recipient) + "\n";
    return out;
}

// The switch has no default, so that a compiler can warn about a kind without a case; the return
// after it covers values outside the enumeration.
std::string stage_result(const StageResult& result) {
    switch (result.kind) {
        case StageResult::Kind::go_on:
            return "goes on";
        case StageResult::Kind::record_and_go_on:
            return "counts a rejection and goes on";
        case StageResult::Kind::error_stop:
            return "error stop";
        case StageResult::Kind::finish:
            return "ends the run";
    }
    return {};
}

// What one explained run saw, in the order in which it happened.
struct Explanation {
    // Trace text, effects and logs are kept apart because they are printed in separate blocks,
    // with the exit code after the first.
    std::string lines;
    std::string effects;
    std::vector<LogBlock> logs;
};

// The callbacks hold `e` by reference and the trigger by value, so the trace may be used only
// while `e` exists.
StageTrace tracing(Explanation& e, std::int32_t Trigger_Value) {
    StageTrace trace;
    trace.list_line = [&e](const TracedLine& line) {
        e.lines += format_text("line %s:%i: result %i, operator %s, pattern %s, total %i\n",
                               {line.path, line.number, line.result, quoted(line.operator_text),
                                quoted(line.pattern), line.total});
    };
    // A scan that left lines unread is explained by its total. With a trigger of 10, a total of 4
    // gets the wording about the first scoring line, while 10 or more gets "not below
    // Trigger_Value 10".
    trace.scan_end = [&e, Trigger_Value](const TracedScan& scan) {
        if (scan.lines_left)
            e.lines += format_text(scan.total < Trigger_Value
                                       ? "scan %s: stopped after line %i, total %i (the first "
                                         "line that scores ends the scan)\n"
                                       : "scan %s: stopped after line %i, total %i (not below "
                                         "Trigger_Value %i)\n",
                                   {scan.path, scan.lines_read, scan.total, Trigger_Value});
        else
            e.lines += format_text("scan %s: read to the end, %i lines, total %i\n",
                                   {scan.path, scan.lines_read, scan.total});
    };
    // Stages are recognised by their name text: if the run gave "name file" or "message" another
    // name, the extra lines would vanish without an error. These lines go before the stage's own
    // line.
    trace.stage_end = [&e](std::string_view stage, const RunContext& context,
                           const StageResult& result) {
        if (stage == "name file") e.lines += envelope_lines(context);
        if (stage == "message")
            e.lines += "message: sender " + quoted(context.envelope.sender) + ", subject " +
                       quoted(context.facts.subject_text) + ", from " +
                       quoted(context.facts.from_text) + "\n";
        e.lines += format_text("stage %s: %s, total %i\n",
                               {stage, stage_result(result), context.total_score});
        // The outcome is read only for a stage that finishes the run. An error stop gets a fixed
        // text instead, and the other kinds add no verdict.
        if (result.kind == StageResult::Kind::finish)
            e.lines += format_text(
                "verdict: %s (%s)\n",
                {verdict_names[static_cast<std::size_t>(outcome_verdict(result.outcome))],
                 outcome_text(result.outcome)});
        if (result.kind == StageResult::Kind::error_stop)
            e.lines += "verdict: error stop (the message is delivered unfiltered)\n";
    };
    return trace;
}

// The members are filled by position, so the order of these functions must follow the declaration
// of RunEffects. They keep `e` by reference, like the trace. The log blocks are copied, and a
// later call would replace those of an earlier one.
RunEffects recorders(Explanation& e) {
    return {
        [&e](const std::vector<LogBlock>& blocks) { e.logs = blocks; },
        [&e](const std::string& path, std::string_view bytes) {
            e.effects += "effect: replace the name file " + path + ":\n" + shown_lines(bytes);
            return 0;
        },
        [&e](const std::string& path, std::uint64_t) {
            e.effects += "effect: cut the List- lines of " + path + "\n";
            return 0;
        },
        [&e](const TrackingKeys& keys, std::int32_t, std::int32_t, std::int32_t) {
            // The highest byte is the first number of the address: 0xC0A80101 prints as
            // 192.168.1.1. With an IPv6 prefix set, the prefix is shown and `client_ip` is left
            // out.
            std::uint32_t ip = keys.client_ip;
            if (!keys.ipv6_prefix.empty())
                e.effects +=
                    format_text("effect: bombing record for client prefix %s, text %s, sender %s\n",
                                {keys.ipv6_prefix, quoted(keys.ip_line_rest), quoted(keys.sender)});
            else
                e.effects += format_text(
                    "effect: bombing record for client %i.%i.%i.%i, text %s, sender %s\n",
                    {static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 255),
                     static_cast<int>((ip >> 8) & 255), static_cast<int>(ip & 255),
                     quoted(keys.ip_line_rest), quoted(keys.sender)});
            // Reports no failed step, together with the real clock, as a successful
            // record_rejection would.
            return TrackingResult{TrackingStep::ok, 0, platform::now()};
        },
        [&e](const std::string& source, const std::string& target) {
            e.effects += "effect: copy " + source + " to " + target + "\n";
        },
        [&e](const std::string& path) { e.effects += "effect: delete " + path + "\n"; },
        [&e](const TrackingServerSettings& server, const TrackingKeys&, std::int32_t, std::int32_t,
             std::int32_t) {
            e.effects += "effect: the bombing record goes to the tracking server " +
                         quoted(std::string_view(server.servers)) +
                         " (the local tracking file when none answers)\n";
            // No server is contacted; `answered` is set so that the result reads as an answer, and
            // the time comes from the local clock.
            ServerRecord record;
            record.answered = true;
            record.now = platform::now();
            return record;
        },
    };
}

}  // namespace

// Gives the exit code of the filter run, or -1 when the settings file is missing or empty and no
// run was started.
int explain_message(const std::vector<std::string>& files, const RunPlaces& places,
                    std::ostream& out) {
    // Read before the run for two reasons: to stop early when there are no settings to explain,
    // and to give the trace its Trigger_Value. run_filter gets only the places, not these
    // settings.
    SettingsFile settings = read_settings_file(
        {places.program_directory + "vorlix.ini", places.current_directory + "/vorlix.ini"});
    if (settings.state == SettingsFile::State::missing ||
        settings.state == SettingsFile::State::empty) {
        out << "settings: " << settings.path
            << (settings.state == SettingsFile::State::missing ? " is missing" : " is empty")
            << ": a run would write the default text into it, so nothing is explained\n";
        return -1;
    }
    out << "settings: " << settings.path << "\n";
    Explanation e;
    StageTrace trace = tracing(e, settings.settings.Trigger_Value);
    int code = run_filter(files, places, recorders(e), &trace);
    out << e.lines << "exit code: " << code << "\n" << e.effects;
    // The logs are appended last, when the run ends.
    for (const LogBlock& block : e.logs)
        out << "effect: append to " << block.path << ":\n" << shown_lines(block.bytes);
    return code;
}

}  // namespace vorlix
