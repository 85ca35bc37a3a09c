// NAME
//   milter_config - the milter's settings and its reply table
// SYNOPSIS
//   MilterConfig, RefuseAction, MilterAction, milter_action(answer, config),
//   action_name(action), reply_text(text)
// DESCRIPTION
//   What the command line sets, read once at start and then only read.
//   milter_action is the one table from the filter's answer to what the
//   milter tells the mail server.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/adapter_config.h"
#include "adapter/filter_call.h"
#include "milter/networks.h"

namespace vorlix::milter {

enum class RefuseAction { reject, tag, discard };

enum class MilterAction {
    accept,            // as addressed (List- fields deleted when cut)
    accept_rewritten,  // the recipients that the name file lists
    reject,            // 550 5.7.1 and the configured text
    tag,               // accept with "X-Vorlix: refused"
    discard,           // accept and drop it
    tempfail,          // 451 4.7.1
};

struct MilterConfig {
    adapter::AdapterConfig shared;
    std::string socket;
    std::vector<Network> skip_networks;
    bool skip_authenticated = false;
    std::string user;
    bool foreground = false;
    bool log_stderr = false;
    RefuseAction on_refuse = RefuseAction::reject;
    std::string reject_text;
    int io_timeout_seconds = 600;   // smfi_settimeout
    bool reply_every_step = false;  // a TCP socket: no step without a reply
    bool status_header = false;     // X-Vorlix-Status on delivered messages (workers only)
    // Pre-started filter processes (milter/workers.h); 0: one filter process per message.
    unsigned workers = 0;
    std::uint64_t worker_messages = 10000;
    std::uint64_t worker_memory = 0;
    std::string executable;  // the milter's own path, the name its workers show
    std::string metrics;     // where /metrics is served (metrics_server.h); empty: not served
};

MilterAction milter_action(adapter::FilterAnswer answer, const MilterConfig& config);
const char* action_name(MilterAction action);

// The text for smfi_setreply: line breaks removed, "%" doubled.
std::string reply_text(const std::string& text);

}  // namespace vorlix::milter
