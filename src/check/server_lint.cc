/*
 * Turns the tracking server settings into findings without opening a connection.
 * lint_tracking_list needs only the settings text and reports under the settings file, while
 * lint_tracking_server follows the configured path to the password file and reports under that
 * file, unless no server list is set. Both give no finding when the setting they start from is
 * absent, and both find line numbers through key_line.
 */
#include "check/server_lint.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/format.h"
#include "platform/directory.h"
#include "platform/platform.h"
#include "store/connection.h"
#include "store/server_address.h"

namespace vorlix {

namespace {

// The common end of three messages, kept in one place so that they agree.
constexpr std::string_view local_record = "every bombing record is made in the local tracking file";

// Keeps the twelve permission bits and drops the file type, so a regular file with mode 0640 gives
// "0640".
std::string octal(mode_t bits) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits & 07777));
    return text;
}

// The line of the settings file that a key found by its whole name reads
// (0: none).
std::int64_t key_line(const SettingsFile& file, std::string_view name) {
    // The name must match the table's spelling exactly, case included. A name that is not in the
    // table gives 0, like a key that is not in the file.
    for (const SettingsKey& key : settings_keys()) {
        if (key.key != name) continue;
        SettingsMatch match = settings_find_key(file.text, key);
        // Needed before the count: with npos as the offset, settings_line_number would count every
        // line and give the last one.
        if (match.line == std::string_view::npos) return 0;
        return settings_line_number(file.text, match.line);
    }
    return 0;
}

}  // namespace

void lint_tracking_list(const SettingsFile& file, Findings& findings) {
    const Settings& settings = file.settings;
    if (!settings.Tracking_Server) return;
    const std::int64_t line = key_line(file, "Tracking_Server");
    store::ServerList list = store::parse_server_list(*settings.Tracking_Server);
    // Each bad address is a finding of its own, all on the one line that holds the list.
    for (const std::string& error : list.errors)
        add_finding(findings, file.path, line, Severity::warning,
                    "an address of \"Tracking_Server\" is left out: " + error);
    // Comes in addition to the findings above: a list of one bad address gives two warnings, one
    // for the address and one for the empty list.
    if (list.servers.empty())
        add_finding(findings, file.path, line, Severity::warning,
                    format_text("\"Tracking_Server\" names no usable address: %s, with a "
                                "tracking_server line in the error log",
                                {local_record}));
    if (settings.Mailbombing == 0)
        add_finding(findings, file.path, line, Severity::note,
                    "\"Tracking_Server\" is set but Mailbombing is off: no record is made");
}

namespace {

void lint_password_file(const SettingsFile& file, const std::string& path,
                        const platform::UserIdentity& user, Findings& findings) {
    // Access is judged for `user`, who need not be the user running the check. A missing or
    // unreadable file returns at once, since mode and content are of interest only after that.
    platform::AccessResult access = platform::user_access(user, path, platform::Access::may_read);
    if (!access.exists) {
        add_finding(findings, path, 0, Severity::warning,
                    format_text("the password file of \"Tracking_Server\" does not exist "
                                "(line %i): no server is asked, and %s",
                                {key_line(file, "Tracking_Server_Password_File"), local_record}));
        return;
    }
    if (!access.allowed) {
        add_finding(findings, path, 0, Severity::warning,
                    format_text("user \"%s\" cannot read the password file: no server is "
                                "asked, and %s",
                                {user.name, local_record}));
        return;
    }
    // Anyone who may read the password may change the shared record.
    std::optional<mode_t> bits = platform::permission_bits(path);
    // Tests the read bits of group and others, 0044: mode 0640 leaves 0040 and is reported, mode
    // 0600 leaves 0 and is not. Without a mode nothing is said.
    if (bits && (*bits & (S_IRGRP | S_IROTH)) != 0)
        add_finding(findings, path, 0, Severity::warning,
                    format_text("the password file can be read by users other than its owner "
                                "(mode %s): it should be readable by the filter's user alone "
                                "(chmod 600)",
                                {octal(*bits)}));
    std::optional<std::string> password;
    // The read is made by the checking process itself. If it fails here no finding is made; only a
    // successful read that yields no password is reported.
    if (store::read_password_file(path, password) == 0 && !password)
        add_finding(findings, path, 1, Severity::warning,
                    "the first line of the password file is empty: no password is sent");
}

}  // namespace

void lint_tracking_server(const RunContext& context, const SettingsFile& settings_file,
                          const platform::UserIdentity& user, Findings& findings) {
    const Settings& settings = context.settings;
    if (!settings.Tracking_Server_Password_File) return;
    if (!settings.Tracking_Server) {
        add_finding(findings, settings_file.path,
                    key_line(settings_file, "Tracking_Server_Password_File"), Severity::note,
                    "\"Tracking_Server_Password_File\" is never read: \"Tracking_Server\" is "
                    "not set");
        return;
    }
    // The setting goes through absolute_path first, and the resulting path is the one that the
    // findings show.
    lint_password_file(settings_file,
                       platform::absolute_path(*settings.Tracking_Server_Password_File), user,
                       findings);
}

}  // namespace vorlix
