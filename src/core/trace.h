// NAME
//   trace - an observer of the stages, for an explanation of a run
// SYNOPSIS
//   StageTrace, TracedLine, TracedScan, TracedScore, trace_list_line,
//   trace_score, trace_scan_end, trace_stage_end
// DESCRIPTION
//   A real run has no observer (RunContext::trace is null) and does
//   exactly what it does without one. A run that is being explained hands
//   one in; the stages then report each list line with a result other than
//   0 (its file, line number, result, operator and pattern, and the total
//   after it), each score that comes from no list line (an empty subject
//   or body, a direct IP link: the text of its log line), where each list
//   scan ended, and the driver reports each stage that ran. An observer
//   only looks: it changes nothing in the run.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vorlix {

struct RunContext;
struct StageResult;

struct TracedLine {
    std::string_view path;  // the list file
    std::int32_t number = 0;
    std::int32_t result = 0;  // the line's score, or -1 for a line error
    std::string_view operator_text;
    std::string_view pattern;  // for the address list: the line's address field
    std::int32_t total = 0;    // `total_score` after the line
};

struct TracedScan {
    std::string_view path;
    std::int32_t lines_read = 0;
    bool lines_left = false;  // the scan ended before the file did
    std::int32_t total = 0;
};

struct TracedScore {
    std::string_view kind;  // the log line's own: "Score", "BScore"
    std::int32_t score = 0;
    std::string_view what;  // "Empty Subject", "Empty body", "Direct IP-Link"
};

struct StageTrace {
    std::function<void(const TracedLine&)> list_line;
    std::function<void(const TracedScore&)> score;
    std::function<void(const TracedScan&)> scan_end;
    std::function<void(std::string_view stage, const RunContext&, const StageResult&)> stage_end;
    // False for an observer that needs only the lines with a result (and
    // no scan's count of lines read): a list index may then pass over the
    // others, as it does without an observer.
    bool every_line = true;
};

inline void trace_list_line(const StageTrace* trace, const TracedLine& line) {
    if (trace != nullptr && trace->list_line) trace->list_line(line);
}
inline void trace_score(const StageTrace* trace, const TracedScore& score) {
    if (trace != nullptr && trace->score) trace->score(score);
}
inline void trace_scan_end(const StageTrace* trace, const TracedScan& scan) {
    if (trace != nullptr && trace->scan_end) trace->scan_end(scan);
}

}  // namespace vorlix
