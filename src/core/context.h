// NAME
//   context - the run context and the outcome vocabulary of one run
// SYNOPSIS
//   RunContext, Verdict, Outcome, StageResult
// DESCRIPTION
//   One run handles one message. The driver owns the context for the whole
//   run and hands it to each stage in turn. A stage returns "go on", a
//   verdict for finish_run (an Outcome with the stage's verdict text), or
//   an error stop; only the driver turns these into log lines and exit
//   codes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "core/format.h"
#include "core/log.h"
#include "core/message.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace vorlix {

class ListCache;  // lists/list_cache.h

enum class Verdict { accept, reject, drop, bypass_all };

// Every way a run can end with a verdict; finish_run holds the table of
// what each one writes, records and returns.
enum class Outcome {
    too_many_recipients,
    all_bypassed,
    no_recipient_left,
    no_sender,
    no_header_end,
    short_body,
    no_loop,
    address_score,
    self_mailing,
    white_key,
    name_score,
    subject_score,
    body_score,
    final_reject,
    final_accept,
};

struct StageResult {
    // record_and_go_on: the stage judged the message spam without ending the
    // run (`Stop` zero); the driver counts the rejection for the bombing
    // defence and goes on with the next stage.
    enum class Kind { go_on, record_and_go_on, finish, error_stop };
    Kind kind = Kind::go_on;
    Outcome outcome = Outcome::final_accept;
    std::string verdict_text;  // the stage's verdict text, without the runtime line

    static StageResult go_on() { return {}; }
    static StageResult record_and_go_on() {
        return {Kind::record_and_go_on, Outcome::final_accept, {}};
    }
    static StageResult finish(Outcome outcome, std::string verdict_text = {}) {
        return {Kind::finish, outcome, std::move(verdict_text)};
    }
    static StageResult error_stop() { return {Kind::error_stop, Outcome::final_accept, {}}; }
    bool ends_run() const { return kind == Kind::finish || kind == Kind::error_stop; }
};

// What the address list hands on to the key check: the markers of the line
// on which its scan stopped, and that line's key text.
struct AddressMarkers {
    bool key_marker = false;      // "/KEY" or "/WKEY" was found
    bool no_loop_marker = false;  // "/NL" was found
    bool white_key = false;       // the marker is "/WKEY"
    // The `entry key`: the text between the first double quote after the
    // marker and the next one, in the folded line. Absent when the line has
    // no such pair; an absent or empty key is never found in a body.
    std::optional<std::string> entry_key;
};

struct RunContext {
    // Start-up.
    std::time_t start_time = 0;
    std::vector<std::string> arguments;  // without the program name
    bool two_arguments = false;
    std::string current_directory;  // without a trailing '/'
    std::string program_directory;  // with its trailing '/'
    Settings settings;
    Logs logs;

    // Envelope and message.
    Envelope envelope;
    Message message;
    HeaderFacts facts;

    // Scoring.
    std::int32_t total_score = 0;
    bool verdict_logged = false;
    bool bombing_recorded = false;  // a run makes at most one bombing record
    AddressMarkers markers;

    // An observer of the stages (an explanation of the run); null in a
    // real run.
    const StageTrace* trace = nullptr;

    // The lists kept in memory between runs by a long-lived caller; null
    // in a run of its own (lists/list_cache.h).
    ListCache* list_cache = nullptr;

    // Recipient relations (check_relations non-zero).
    std::string bypass_part;
    std::string filtered_part;
    std::int32_t bypassed_count = 0;
    std::int32_t filtered_count = 0;

    const std::string& name_file() const { return arguments[0]; }
    // The message file: the second argument with a name file, else the first.
    const std::string* message_file() const {
        if (two_arguments) return &arguments[1];
        return arguments.empty() ? nullptr : &arguments[0];
    }
};

// `total` + `score` with the low 32 bits kept, as 32-bit arithmetic gives.
inline std::int32_t add_score(std::int32_t total, std::int32_t score) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                     static_cast<std::uint32_t>(score));
}

// "Runtime: %.1f Seconds\n" when `log_runtime` is set, else empty.
inline std::string runtime_line(const RunContext& context) {
    if (context.settings.log_runtime == 0) return {};
    double seconds = static_cast<double>(platform::now() - context.start_time);
    return format_text("Runtime: %.1f Seconds\n", {seconds});
}

}  // namespace vorlix
