/*
 * Runs the filter on one message, either as a program of its own or as the built-in code in a
 * fork, and brings both ways down to one ChildResult. From there the path is shared: the result
 * gives the answer through a table and the text that names the end for the log. After a rewritten
 * delivery the name file is read once more to learn which recipients remain.
 */
#include "adapter/filter_call.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter/name_file_writer.h"
#include "platform/platform.h"
#include "run/effects.h"
#include "run/run.h"

namespace vorlix::adapter {

namespace {

struct AnswerRow {
    platform::ChildEnd end;
    // For an exit this is the exit code, for a signal its number, so it means something only
    // together with `end`.
    int code;  // -1: any
    FilterAnswer answer;
};

// How the filter's end becomes an answer; the first matching row wins.
constexpr AnswerRow answer_table[] = {
    {platform::ChildEnd::exited, 0, FilterAnswer::deliver},
    {platform::ChildEnd::exited, 1, FilterAnswer::deliver_rewritten},
    {platform::ChildEnd::exited, 3, FilterAnswer::refuse},
    {platform::ChildEnd::exited, -1, FilterAnswer::failed},
    {platform::ChildEnd::signalled, -1, FilterAnswer::failed},
    {platform::ChildEnd::timed_out, -1, FilterAnswer::failed},
    {platform::ChildEnd::not_started, -1, FilterAnswer::failed},
};

}  // namespace

// Exit 2 passes the rows for 0, 1 and 3 and stops at the one for any exit code, as failed. Signal
// 1 does not match the row of exit 1, because `end` is compared too.
FilterAnswer answer_for(const platform::ChildResult& child) {
    for (const AnswerRow& row : answer_table)
        if (row.end == child.end && (row.code < 0 || row.code == child.code)) return row.answer;
    return FilterAnswer::failed;
}

std::string detail_of(const platform::ChildResult& child) {
    switch (child.end) {
        case platform::ChildEnd::exited:
            return "exit " + std::to_string(child.code);
        case platform::ChildEnd::signalled:
            return "signal " + std::to_string(child.code);
        case platform::ChildEnd::timed_out:
            return "timeout";
        case platform::ChildEnd::not_started:
            return std::string("not started: ") + std::strerror(child.error);
    }
    return "unknown";
}

namespace {

// The built-in filter's run for one message in a fork of this program,
// as the filter's own process would run it.
platform::ChildResult run_built_in(const platform::ChildRequest& request,
                                   const std::string& filter) {
    platform::ChildResult not_started;
    // The path is resolved before the fork, so a missing or non-executable filter returns here
    // with its errno and no process is started.
    std::string resolved = resolved_filter(filter, not_started.error);
    if (resolved.empty()) return not_started;
    return platform::run_forked(request, [&] {
        std::signal(SIGPIPE, SIG_IGN);
        // The cut keeps the last slash. The current directory is asked for inside the callback, so
        // it is that of the run and not of the calling program.
        RunPlaces places{resolved.substr(0, resolved.rfind('/') + 1),
                         platform::current_directory()};
        return vorlix::run_filter({request.argv[1], request.argv[2]}, places, real_effects());
    });
}

}  // namespace

std::string resolved_filter(const std::string& filter, int& error) {
    // realpath needs room for PATH_MAX bytes; the NUL it writes then marks where the string is cut
    // to its real length.
    std::string resolved(PATH_MAX + 1, '\0');
    if (::realpath(filter.c_str(), resolved.data()) == nullptr) {
        error = errno;
        return {};
    }
    resolved.resize(resolved.find('\0'));
    if (::access(resolved.c_str(), X_OK) != 0) {
        error = errno;
        return {};
    }
    return resolved;
}

FilterRun run_filter(const FilterSetup& setup, const std::string& name_file,
                     const std::string& message_file) {
    // The steady clock keeps the measured time right when the system clock is set during a run.
    // The time includes starting the filter.
    auto start = std::chrono::steady_clock::now();
    platform::ChildRequest request;
    request.argv = {setup.filter, name_file, message_file};
    request.directory = setup.state_dir;
    request.quiet = true;
    request.timeout_ms = setup.timeout_ms;
    FilterRun run;
    run.child = setup.built_in ? run_built_in(request, setup.filter) : platform::run_child(request);
    run.answer = answer_for(run.child);
    run.detail = detail_of(run.child);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

const char* answer_name(FilterAnswer answer) {
    switch (answer) {
        case FilterAnswer::deliver:
            return "deliver";
        case FilterAnswer::deliver_rewritten:
            return "deliver-rewritten";
        case FilterAnswer::refuse:
            return "refuse";
        case FilterAnswer::failed:
            return "failed";
    }
    return "failed";
}

bool read_kept_recipients(const std::string& name_file, const std::vector<std::string>& original,
                          std::vector<std::string>& kept) {
    platform::FileRead names = platform::read_file(name_file);
    // On a failed read `kept` stays as the caller passed it.
    if (names.failed != platform::ReadStep::ok) return false;
    kept = kept_recipients(original, names.bytes);
    return true;
}

std::string message_report(const MessageReport& report) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", report.seconds);
    // Values from the SMTP session stay on this line.
    return "queue=" + clean_value(report.queue_id.empty() ? "-" : report.queue_id) +
           " client=" + clean_value(report.client) + " sender=<" + clean_value(report.sender) +
           "> recipients=" + std::to_string(report.recipients) + " verdict=" + report.verdict +
           " filter=\"" + report.filter + "\" time=" + seconds + "s";
}

std::string default_filter_path() {
    // The name is joined on without a slash, so the directory has to end in one.
    return platform::program_directory() + "vorlix";
}

}  // namespace vorlix::adapter
