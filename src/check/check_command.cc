/*
 * Turns the arguments of the checker into one run and its exit code. The arguments become an
 * Options value, the two directories are then fixed in a RunContext, and the flags choose between
 * explaining a message, asking the servers and linting. A step that fails writes its own message
 * on `err` and its caller only gives the exit code. The directories must be set before the
 * settings are read, because the paths of the settings file are built from them.
 */
#include "check/check_command.h"

#include <optional>

#include "check/access_lint.h"
#include "check/explain.h"
#include "check/finding.h"
#include "check/list_lint.h"
#include "check/ping.h"
#include "check/server_lint.h"
#include "check/settings_lint.h"
#include "core/version.h"
#include "platform/platform.h"
#include "platform/user_access.h"

namespace vorlix {

namespace {

// Shares its number with the exit status for errors in the usage text, so a caller cannot tell an
// unusable command line from error findings by the status alone.
constexpr int usage_error = 2;

constexpr std::string_view usage_text =
    "usage: vorlix-check [--prog-dir DIR] [--cwd DIR] [--user NAME]\n"
    "       vorlix-check [--prog-dir DIR] [--cwd DIR] --explain [NAMEFILE] MESSAGEFILE\n"
    "       vorlix-check [--prog-dir DIR] [--cwd DIR] --ping\n"
    "       vorlix-check --help | --version\n"
    "\n"
    "Checks the settings, list and relation files that vorlix reads with DIR as\n"
    "its program directory (default: the directory of vorlix-check) and its\n"
    "current directory (default: the current directory), and whether user NAME\n"
    "(default: the user running the check) may read and write them. Prints one\n"
    "line per finding, \"file:line: severity: text\" (line 0: the whole file).\n"
    "With --explain, runs the filter's stages on one message without any side\n"
    "effect and prints what each stage did. With --ping, asks each server of\n"
    "Tracking_Server whether it answers and which one is the primary that the\n"
    "bombing record is made on (exit status 0; 2 when it would be made in the\n"
    "local tracking file).\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings, 2 errors.\n";

// An option that was not given stays empty, which differs from one given as "". The defaults are
// filled in later, by set_up_directories and run_lint.
struct Options {
    std::optional<std::string> program_directory;
    std::optional<std::string> current_directory;
    std::optional<std::string> user;
    bool explain = false;
    bool ping = false;
    std::vector<std::string> files;  // the explained message's files
};

// The value of an option that takes one; false when it is missing.
bool take_value(const std::vector<std::string>& arguments, std::size_t& i,
                std::optional<std::string>& value) {
    // On success `i` is left on the value, so that the caller's loop steps past it. The value is
    // taken as it stands, even with leading dashes: in "--user --ping" the user name is "--ping".
    // An option given twice keeps its last value.
    if (i + 1 >= arguments.size()) return false;
    value = arguments[++i];
    return true;
}

std::optional<Options> parse_options(const std::vector<std::string>& arguments, std::ostream& err) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool ok = true;
        // A file name is accepted only once --explain has been seen: "--explain msg" works, while
        // "msg --explain" ends in the unknown-argument branch. A name that begins with "--" is
        // never taken as a file.
        if (a == "--prog-dir")
            ok = take_value(arguments, i, options.program_directory);
        else if (a == "--cwd")
            ok = take_value(arguments, i, options.current_directory);
        else if (a == "--user")
            ok = take_value(arguments, i, options.user);
        else if (a == "--explain")
            options.explain = true;
        else if (a == "--ping")
            options.ping = true;
        else if (options.explain && !a.starts_with("--"))
            options.files.push_back(a);
        else {
            err << "vorlix-check: unknown argument \"" << a << "\"\n" << usage_text;
            return std::nullopt;
        }
        if (!ok) {
            err << "vorlix-check: " << a << " needs a value\n" << usage_text;
            return std::nullopt;
        }
    }
    // Checked after the loop, since the two flags may come in either order.
    if (options.explain && options.ping) {
        err << "vorlix-check: --explain and --ping do not go together\n" << usage_text;
        return std::nullopt;
    }
    // With two files the name file comes first; with one it is the message file. None, or three
    // and more, is refused.
    if (options.explain && (options.files.empty() || options.files.size() > 2)) {
        err << "vorlix-check: --explain takes a name file and a message file, or a message "
               "file\n"
            << usage_text;
        return std::nullopt;
    }
    return options;
}

// The run's directories: the program directory with its trailing "/",
// the current directory without one. The check works in the current
// directory, so that relative names in the settings mean what they mean
// to the filter.
bool set_up_directories(const Options& options, RunContext& context, std::ostream& err) {
    // A relative program directory is completed before the change of directory below, so that it
    // is relative to where the command was started: from /srv, "--prog-dir conf --cwd /tmp" gives
    // "/srv/conf/". An empty value gets the current directory and a slash in front, so back()
    // never meets an empty string.
    std::string program = options.program_directory.value_or(platform::program_directory());
    if (!program.starts_with('/')) program = platform::current_directory() + "/" + program;
    if (program.back() != '/') program += '/';
    context.program_directory = program;
    if (options.current_directory && !platform::change_directory(*options.current_directory)) {
        err << "vorlix-check: cannot enter " << *options.current_directory << "\n";
        return false;
    }
    // Asked from the platform after the change, so a relative --cwd value does not end up in the
    // context as it was typed.
    context.current_directory = platform::current_directory();
    return true;
}

// The first path needs no slash, because set_up_directories has ended the program directory with
// one.
SettingsPlace settings_place(const RunContext& context) {
    return {context.program_directory + "vorlix.ini", context.current_directory + "/vorlix.ini"};
}

int run_lint(const Options& options, RunContext& context, std::ostream& out, std::ostream& err) {
    // The lookup of the user comes before any file is read, so an unknown name ends the run
    // without findings.
    platform::UserIdentity user = platform::current_user();
    if (options.user) {
        std::optional<platform::UserIdentity> found = platform::find_user(*options.user);
        if (!found) {
            err << "vorlix-check: no user \"" << *options.user << "\"\n";
            return usage_error;
        }
        user = *found;
    }
    SettingsFile settings_file = read_settings_file(settings_place(context));
    // Must come before the lints that take the context: until here it holds only default settings.
    context.settings = settings_file.settings;
    Findings findings;
    lint_settings(settings_file, findings);
    lint_lists(context, settings_file, findings);
    lint_relations(context, settings_file, findings);
    lint_access(context, settings_file, user, findings);
    lint_tracking_server(context, settings_file, user, findings);
    // Findings are printed after the last check, in the order in which they stand in the shared
    // list; the exit code is taken from the same list.
    for (const Finding& finding : findings) out << finding_line(finding);
    return check_exit_code(findings);
}

}  // namespace

int check_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Counts only as the sole argument. Together with others, --help reaches parse_options and is
    // refused as unknown; the same holds for --version.
    if (arguments.size() == 1 && arguments[0] == "--help") {
        out << usage_text;
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "vorlix-check " << version_text << "\n";
        return 0;
    }
    std::optional<Options> options = parse_options(arguments, err);
    if (!options) return usage_error;
    RunContext context;
    if (!set_up_directories(*options, context, err)) return usage_error;
    if (options->explain) {
        int code = explain_message(options->files,
                                   {context.program_directory, context.current_directory}, out);
        // A negative code means that nothing was explained, and becomes 2. Other codes are those
        // of the filter run and pass unchanged.
        return code < 0 ? usage_error : code;
    }
    if (options->ping)
        return ping_servers(read_settings_file(settings_place(context)).settings, out);
    return run_lint(*options, context, out, err);
}

}  // namespace vorlix
