/*
 * Declares the options common to both adapters and turns their parsed text into an AdapterConfig.
 * Defaults live as text in the option rows and take the same path through the parsers as typed
 * values. The reader stops at the first bad value, so after a false return the config is only
 * partly filled.
 */
#include "adapter/adapter_config.h"

#include "platform/directory.h"

namespace vorlix::adapter {

std::vector<OptionSpec> shared_options() {
    return {
        {"state-dir", 'd', "DIR", "/var/lib/vorlix",
         "the filter's current directory: its logs, tracking, ban files, and the spool"},
        {"filter", 0, "PATH", "vorlix beside this program", "the filter executable"},
        {"timeout", 't', "TIME", "30s",
         "longest filter run (s, ms or m); a filter that overruns it is killed"},
        {"on-failure", 0, "accept|tempfail", "accept",
         "when the filter crashed, timed out or did not start: deliver unfiltered, or "
         "try again later (451 / exit 75)"},
        {"max-size", 0, "SIZE", "10M",
         "larger messages (k, M, G; 0 for no limit) are delivered unfiltered"},
        {"keep-spool", 0, "", "", "keep each message's name file and message file in the spool"},
    };
}

bool read_shared_options(const std::vector<OptionSpec>& specs, const ParsedOptions& options,
                         AdapterConfig& config, std::string& error) {
    config.state_dir = platform::absolute_path(options.value(specs, "state-dir"));
    // Drops trailing slashes so that the joined paths hold one slash, but keeps a lone "/", which
    // would otherwise become empty.
    while (config.state_dir.size() > 1 && config.state_dir.back() == '/')
        config.state_dir.pop_back();
    config.spool_dir = config.state_dir + "/spool";
    config.filter.state_dir = config.state_dir;
    // The row's default for "filter" is help text and not a path, so has() decides here, where the
    // other rows simply use their default.
    config.filter.filter = options.has("filter")
                               ? platform::absolute_path(options.value(specs, "filter"))
                               : default_filter_path();
    auto timeout = parse_duration_ms(options.value(specs, "timeout"));
    // Accepts 1 ms up to one hour; the upper bound also keeps the narrowing to int below exact.
    if (!timeout || *timeout <= 0 || *timeout > 3'600'000) {
        error = "bad --timeout " + options.value(specs, "timeout");
        return false;
    }
    config.filter.timeout_ms = static_cast<int>(*timeout);
    std::string failure = options.value(specs, "on-failure");
    if (failure != "accept" && failure != "tempfail") {
        error = "bad --on-failure " + failure + " (accept or tempfail)";
        return false;
    }
    config.on_failure = failure == "accept" ? FailureAction::accept : FailureAction::tempfail;
    // A size of 0 parses as a value and means no limit, so only an empty optional is an error.
    auto size = parse_size(options.value(specs, "max-size"));
    if (!size) {
        error = "bad --max-size " + options.value(specs, "max-size");
        return false;
    }
    config.max_size = *size;
    config.keep_spool = options.has("keep-spool");
    return true;
}

}  // namespace vorlix::adapter
