// NAME
//   adapter_config - the options that the milter and the pipe adapter share
// SYNOPSIS
//   AdapterConfig, FailureAction, shared_options(), read_shared_options(...)
// DESCRIPTION
//   Both programs spool each message into the state directory, run the
//   filter with a timeout and answer its failures the same way. The rows
//   of shared_options go into each program's own option table, so that
//   both take the same names, defaults and help.
// DIAGNOSTICS
//   read_shared_options returns false with `error` naming the bad value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/filter_call.h"
#include "adapter/options.h"

namespace vorlix::adapter {

// What a filter that crashed, timed out or did not start means for the message.
enum class FailureAction { accept, tempfail };

struct AdapterConfig {
    std::string state_dir;  // absolute
    std::string spool_dir;  // state_dir + "/spool"
    FilterSetup filter;
    FailureAction on_failure = FailureAction::accept;
    std::uint64_t max_size = 0;  // 0: no limit
    bool keep_spool = false;
};

std::vector<OptionSpec> shared_options();
bool read_shared_options(const std::vector<OptionSpec>& specs, const ParsedOptions& options,
                         AdapterConfig& config, std::string& error);

}  // namespace vorlix::adapter
