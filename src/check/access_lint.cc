/*
 * Asks the platform what one user may do to the files and directories of a run, and turns refusals
 * into findings. lint_access first tests the program directory, then the current directory, and
 * stops at the first one refused, because the checks behind it depend on passing it. After that
 * come the settings file, the lists with the relation file, and the files that a run writes. All
 * of these go through Need, which appends to the caller's findings. context.settings must be
 * filled beforehand, since it decides which files matter.
 */
#include "check/access_lint.h"

#include <array>
#include <string>
#include <string_view>

#include "core/format.h"
#include "envelope/relations.h"
#include "lists/list_file.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

using platform::Access;

// Holds references, so it must not outlive the user and the findings given to lint_access. The
// const methods can still append, because const does not reach through a reference.
struct Need {
    const platform::UserIdentity& user;
    Findings& findings;

    // Reports when `user` may not do `wanted` to `path`; false then.
    bool check(const std::string& path, unsigned wanted, Severity severity,
               std::string_view consequence, std::string_view created = {}) const {
        platform::AccessResult result = platform::user_access(user, path, wanted);
        // A path that does not exist, with no directory refused on the way, passes without a
        // finding: its absence is not a question of access rights.
        if (result.allowed || (!result.exists && result.refused.empty())) return true;
        // may_search adds no word of its own: may_write | may_search is still reported as "write".
        std::string what = wanted & Access::may_write
                               ? (wanted & Access::may_read ? "read and write" : "write")
                               : "read";
        std::string text;
        // `created` is a file to be made in the directory `path`, so it is named only when that
        // directory itself refuses. For vorlix.log in /var/log, a refusal by /var/log gives
        // "cannot create vorlix.log in this directory", one by /var gives "cannot pass the
        // directory /var".
        if (!created.empty() && result.refused == path)
            text = format_text("user \"%s\" cannot create %s in this directory: %s",
                               {user.name, created, consequence});
        else if (result.refused == path || result.refused.empty())
            text = format_text("user \"%s\" cannot %s it: %s", {user.name, what, consequence});
        else
            text = format_text("user \"%s\" cannot pass the directory %s: %s",
                               {user.name, result.refused, consequence});
        add_finding(findings, path, 0, severity, std::move(text));
        return false;
    }

    // A file that is written, or created in its directory when missing.
    void writable(const std::string& directory, std::string_view name, Severity severity,
                  std::string_view consequence) const {
        // Creating an entry takes write and search rights on the directory, while an existing file
        // needs the right on itself. The finding therefore names the directory in one case and the
        // file in the other.
        std::string path = directory + "/" + std::string(name);
        if (platform::file_exists(path))
            check(path, Access::may_write, severity, consequence);
        else
            check(directory, Access::may_write | Access::may_search, severity, consequence, name);
    }
};

std::string without_slash(const std::string& directory) {
    // The size test keeps the root: "/" stays "/", while "/opt/x/" becomes "/opt/x".
    if (directory.size() > 1 && directory.back() == '/')
        return directory.substr(0, directory.size() - 1);
    return directory;
}

void settings_access(const Need& need, const RunContext& context, const SettingsFile& file) {
    // A missing file depends on the directory where it would be created, an empty one on being
    // writable; in the remaining states reading is enough.
    switch (file.state) {
        case SettingsFile::State::missing:
            need.check(without_slash(context.program_directory),
                       Access::may_write | Access::may_search, Severity::error,
                       "every setting reads as 0", "vorlix.ini");
            return;
        case SettingsFile::State::empty:
            need.check(file.path, Access::may_write, Severity::error,
                       "the empty file cannot be filled, and every setting reads as 0");
            return;
        default:
            need.check(file.path, Access::may_read, Severity::error, "every setting reads as 0");
    }
}

void list_access(const Need& need, const RunContext& context) {
    for (ListKind kind :
         {ListKind::address, ListKind::sender_name, ListKind::subject, ListKind::body}) {
        // stage_switch is a pointer to a member of the settings, so one loop can test the switches
        // of four stages.
        if (context.settings.*list_texts(kind).stage_switch == 0) continue;
        std::optional<std::string> path = list_file_path(context, kind);
        if (path) need.check(*path, Access::may_read, Severity::error, "the list is not read");
    }
    if (context.settings.check_relations == 0) return;
    // The run itself looks only at files that it can read: an unreadable
    // file is passed over for the next place.
    for (const std::string& path :
         {context.settings.realtion_file.value_or(""), context.program_directory + "relation",
          context.current_directory + "/relation"}) {
        // The first place that exists is checked and ends the search, whether it can be read or
        // not. An unset setting arrives as empty text and is skipped.
        if (path.empty() || !platform::file_exists(path)) continue;
        need.check(path, Access::may_read, Severity::error,
                   "the relation file is passed over for the next place, or none is read");
        return;
    }
}

void work_access(const Need& need, const RunContext& context) {
    const Settings& settings = context.settings;
    // Log_directory counts only when that path exists; otherwise both logs are checked in the
    // current directory.
    std::string log_directory = context.current_directory;
    if (settings.Log_directory && platform::file_exists(*settings.Log_directory))
        log_directory = *settings.Log_directory;
    need.writable(log_directory, "vorlix.log", Severity::warning, "the filter log is lost");
    need.writable(log_directory, "vorlix_error.log", Severity::warning, "the error log is lost");
    const std::string& cwd = context.current_directory;
    if (settings.Mailbombing != 0) {
        std::string tracking = cwd + "/tracking";
        // An existing tracking file needs both rights at once, more than `writable` asks, hence
        // its own branch; a missing one only has to be created.
        if (platform::file_exists(tracking))
            need.check(tracking, Access::may_read | Access::may_write, Severity::warning,
                       "no rejection is counted for the bombing defence");
        else
            need.writable(cwd, "tracking", Severity::warning,
                          "no rejection is counted for the bombing defence");
        for (std::string_view name :
             {"blacklist_temp", "blacklist_domain_temp", "blacklist_sender_temp"})
            need.writable(cwd, name, Severity::warning, "no ban is recorded");
    }
    // Either setting leads to the same check, so both together add one finding at most. namefile1
    // only supplies the name for the text; the right is tested on the directory.
    if (settings.debug != 0 || settings.copy_message != 0)
        need.check(cwd, Access::may_write | Access::may_search, Severity::warning,
                   "the copies of the input files are not made", "namefile1");
}

}  // namespace

void lint_access(const RunContext& context, const SettingsFile& settings_file,
                 const platform::UserIdentity& user, Findings& findings) {
    const Need need{user, findings};
    // check gives false only after adding its finding, so this early return does not hide the
    // reason.
    if (!need.check(without_slash(context.program_directory), Access::may_search, Severity::error,
                    "nothing in the program directory can be read"))
        return;
    if (!need.check(context.current_directory, Access::may_search, Severity::error,
                    "the run cannot work in its current directory"))
        return;
    settings_access(need, context, settings_file);
    list_access(need, context);
    work_access(need, context);
}

}  // namespace vorlix
