#include "run/bombing_record.h"

#include <cerrno>
#include <optional>

#include "bombing/ipv6_prefix.h"
#include "core/format.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

// The lines of a tracker failure, with the tracker's own time; the run goes
// on after each of them: an error stop here would deliver a message
// already judged spam.
void report_failure(const Logs& logs, const TrackingResult& result) {
    std::string line = format_text("%s %i, \n", {logs.time_text, result.error});
    switch (result.failed) {
        case TrackingStep::open:
            // A lock that another run held for the whole wait.
            if (result.error == EWOULDBLOCK)
                line = format_text("%s tracking_lock %i \n", {logs.time_text, result.error});
            error_line(logs, line);
            break;
        case TrackingStep::size:
            if (!logs.log_errors) break;
            error_line(logs, line);
            platform::print_stdout("Unable to determine length of tracking.\n");
            break;
        case TrackingStep::buffer:
            error_line_always(logs, line);
            break;
        case TrackingStep::write:
            // The old file is still in place, whole.
            error_line(logs,
                       format_text("%s tracking_write %i \n", {logs.time_text, result.error}));
            break;
        case TrackingStep::ok:
            break;
    }
}

}  // namespace

void bombing_record(RunContext& context, const RunEffects& effects) {
    const Settings& settings = context.settings;
    if (settings.Mailbombing == 0 || context.bombing_recorded) return;
    context.bombing_recorded = true;
    const Envelope& envelope = context.envelope;
    // A run without a sender is counted under the empty text, as an empty
    // MAIL FROM is; the rejection is still counted for the other two keys.
    std::string_view sender = envelope.sender ? std::string_view(*envelope.sender) : "";
    // An IPv6 client is counted by its prefix instead of address 0.
    const std::string prefix =
        envelope.client_ipv6 ? ipv6_prefix_key(*envelope.client_ipv6,
                                               ipv6_prefix_length(settings.Bombing_IPv6_Prefix))
                             : std::string();
    const TrackingKeys keys{envelope.client_ip, envelope.ip_line_rest, sender, prefix};
    std::optional<ServerRecord> server;
    if (settings.Tracking_Server) {
        server = effects.record_on_server(
            {*settings.Tracking_Server, settings.Tracking_Server_Password_File,
             settings.Tracking_Server_Timeout},
            keys, settings.Bann_Time, settings.Bombing_Amount, settings.Bombing_time);
        if (server->answered) {
            context.logs.time_text = platform::time_text(server->now);
            return;
        }
    }
    // Without a server that answers, the record is made in the local file.
    TrackingResult result = effects.record_rejection(
        keys, settings.Bann_Time, settings.Bombing_Amount, settings.Bombing_time);
    // From here on the lines of the run carry the tracker's time.
    context.logs.time_text = platform::time_text(result.now);
    if (server)
        error_line(context.logs, format_text("%s tracking_server %i \n",
                                             {context.logs.time_text, server->failure.error}));
    report_failure(context.logs, result);
}

}  // namespace vorlix
