/*
 * Runs the filter's executable in a throwaway directory tree and gathers what a test compares:
 * exit code, standard output and the files left behind. Each run passes through start, which forks
 * and executes the program, and then finish, which drains the pipe and reaps the process; the
 * Child handed between them carries a pid and an open descriptor, so each start needs one finish.
 * Around that pair the internal_error entries in the sandbox's error logs are counted before and
 * after, which exposes a failure that exit code 0 would hide. The free functions build settings
 * text and normalise or print bytes for comparison.
 */
#include "harness/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorlix::testing {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vorlix-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = name.data();
    fs::create_directories(bin());
    fs::create_directories(work());
    fs::copy_file(VORLIX_EXECUTABLE, bin() + "/vorlix");
    // This replaces the whole mode, leaving group and others without access until start widens it
    // for an unprivileged run.
    fs::permissions(bin() + "/vorlix", fs::perms::owner_all);
}

Sandbox::~Sandbox() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// With root "/tmp/r", "work/names" becomes "/tmp/r/work/names", while "/etc/x" stays as it is and
// so lies outside the sandbox.
static std::string full(const std::string& root, const std::string& path) {
    return path.starts_with("/") ? path : root + "/" + path;
}

// Missing parent directories are made first, and earlier contents are replaced, not appended to.
void Sandbox::write(const std::string& path, const std::string& bytes) const {
    std::string p = full(root_, path);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Sandbox::read(const std::string& path) const {
    std::ifstream in(full(root_, path), std::ios::binary);
    // A file that cannot be opened gives this marker, so a failed comparison shows it plainly; an
    // empty file gives "" instead.
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Sandbox::exists(const std::string& path) const {
    return fs::exists(full(root_, path));
}

// Descends into subdirectories and gives regular files relative to `dir`, such as "sub/a.txt". The
// sort is needed because directory iteration has no specified order.
std::vector<std::string> Sandbox::files(const std::string& dir) const {
    std::vector<std::string> names;
    std::string base = full(root_, dir);
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), base).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The child's environment: ours, with sanitizer defaults added where none
// are set, so that a sanitizer report ends the run with exit code 86, a
// code that the filter never gives and no test expects.
static std::vector<std::string> child_environment() {
    static const std::pair<const char*, const char*> defaults[] = {
        {"ASAN_OPTIONS", "exitcode=86:abort_on_error=0:detect_leaks=1"},
        {"UBSAN_OPTIONS", "exitcode=86:halt_on_error=1:print_stacktrace=1"},
    };
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
    // A variable that is set but empty counts as set, since getenv then gives a non-null pointer,
    // and it gets no default.
    for (const auto& [name, value] : defaults)
        if (std::getenv(name) == nullptr) variables.push_back(std::string(name) + "=" + value);
    return variables;
}

RunResult Sandbox::run(const std::vector<std::string>& arguments, const std::string& cwd) const {
    RunOptions options;
    options.cwd = cwd;
    return run(arguments, options);
}

RunResult Sandbox::run_with(const std::vector<std::string>& arguments,
                            const std::function<void()>& in_child, const std::string& cwd) const {
    RunOptions options;
    options.cwd = cwd;
    options.in_child = in_child;
    return run(arguments, options);
}

RunResult Sandbox::run(const std::vector<std::string>& arguments, const RunOptions& options) const {
    // Logs pile up over the runs of one sandbox, so the count is taken first; otherwise entries
    // from an earlier run would be charged to this one.
    std::size_t before = internal_errors();
    RunResult result = finish(start(arguments, options));
    check_internal_errors(before, result, options);
    return result;
}

std::vector<RunResult> Sandbox::run_together(const std::vector<std::string>& arguments, int count,
                                             const RunOptions& options) const {
    std::size_t before = internal_errors();
    std::vector<Child> children;
    // All are started before any is finished, so that the runs can overlap. start closes the
    // parent's write end before the next fork, so no later child holds an earlier pipe open and
    // delays its end of file.
    for (int i = 0; i < count; ++i) children.push_back(start(arguments, options));
    std::vector<RunResult> results;
    for (const Child& child : children) results.push_back(finish(child));
    // The check waits until all have ended because they write in the same tree. The count is
    // common to the batch: one new entry is reported once for each run that exited 0.
    for (const RunResult& result : results) check_internal_errors(before, result, options);
    return results;
}

// Without root the process keeps its own ids, so a caller can use the result in both cases.
std::pair<uid_t, gid_t> Sandbox::unprivileged_ids() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody");
    return {nobody->pw_uid, nobody->pw_gid};
}

Sandbox::Child Sandbox::start(const std::vector<std::string>& arguments,
                              const RunOptions& options) const {
    std::vector<std::string> variables = child_environment();
    // These pointers, like those of argv below, point into strings owned by a vector. They are
    // taken once that vector is complete, as growth could move the strings, and the vector must
    // live until execve.
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::string program =
        options.program.empty() ? bin() + "/vorlix" : full(root_, options.program);
    std::string directory = full(root_, options.cwd);
    // Changing ids takes root; any other user is already unprivileged and runs the child as
    // itself.
    bool drop = options.unprivileged && ::geteuid() == 0;
    std::pair<uid_t, gid_t> ids = unprivileged_ids();
    // mkdtemp creates the root with mode 0700. Execute permission on a directory lets others pass
    // through it without listing it. The mode of the working directory is not touched here, and
    // the widened modes stay for later runs.
    if (drop) {
        // The unprivileged child must reach its executable and directories.
        fs::permissions(root_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(bin(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec | fs::perms::group_read |
                                     fs::perms::others_read);
    }
    // Everything the child needs is built before the fork.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Standard input becomes empty, so a program that reads it gets end of file instead of
        // waiting on the terminal. Standard error is left alone and appears in the test's own
        // output.
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The child leaves with _exit so that it does not run the test program's exit handlers or
        // flush its copied buffers. Code 124 marks a failed drop, 125 a failed chdir and 126 a
        // failed execve.
        if (drop &&
            (::setgroups(0, nullptr) != 0 || ::setgid(ids.second) != 0 || ::setuid(ids.first) != 0))
            ::_exit(124);
        // Coming after the drop, this checks access to the directory with the child's final ids.
        if (::chdir(directory.c_str()) != 0) ::_exit(125);
        // The hook sees the final ids and directory, and what it sets that survives execve, such
        // as resource limits, applies to the program.
        if (options.in_child) options.in_child();
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    ::close(pipe_fds[1]);
    // The read end now belongs to the Child, and finish closes it.
    return {pid, pipe_fds[0]};
}

RunResult Sandbox::finish(Child child) const {
    RunResult result;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid. In the other order, a child that filled the pipe would
    // block in write while the parent waited for it to exit.
    while ((n = ::read(child.stdout_fd, buffer, sizeof buffer)) > 0)
        result.stdout_text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.stdout_fd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // Death by a signal is given the shell's way: signal 11 becomes 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The "internal_error" lines in every error log of the sandbox.
std::size_t Sandbox::internal_errors() const {
    std::size_t count = 0;
    // An iteration error ends the walk with the count so far instead of throwing.
    std::error_code error;
    for (fs::recursive_directory_iterator it(root_, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() != "vorlix_error.log" || !it->is_regular_file()) continue;
        std::string text = file_bytes(it->path().string());
        // This counts occurrences, so a line that holds the word twice adds two.
        for (std::size_t at = text.find("internal_error"); at != std::string::npos;
             at = text.find("internal_error", at + 1))
            ++count;
    }
    return count;
}

void Sandbox::check_internal_errors(std::size_t before, const RunResult& result,
                                    const RunOptions& options) const {
    // A run that fails open exits 0, just like an accepted message, so a test that expects 0 would
    // pass unnoticed. Other exit codes already differ from that.
    if (result.exit_code != 0 || options.internal_error_expected) return;
    // Any difference counts, so a log that lost entries is reported too. ADD_FAILURE lets the test
    // go on, and the caller still gets the result.
    if (internal_errors() != before)
        ADD_FAILURE() << "a run that exited 0 failed open with an internal_error line";
}

// An override replaces the value on the line of its key, matched exactly and with case, so the
// order of the defaults stays. {"Trigger_Value", "50"} turns "Trigger_Value=99" into
// "Trigger_Value=50" in place.
std::string default_settings(const std::vector<std::pair<std::string, std::string>>& overrides) {
    static const char* const lines[] = {"whitelist=1",
                                        "blacklist=1",
                                        "blacklist_temp=0",
                                        "returnpath=0",
                                        "recieved=0",
                                        "From_name=0",
                                        "From_address=1",
                                        "to_name=0",
                                        "reply_to=0",
                                        "to_adress=0",
                                        "priority=0",
                                        "content_type=1",
                                        "content_transfer_encoding=1",
                                        "message_id=0",
                                        "mime_version=0",
                                        "Subject=1",
                                        "Body_Scan=1",
                                        "Body_Scan_Size=4",
                                        "Body_Scan_Multipart=1",
                                        "Mailbombing=0",
                                        "Bombing_Amount=5",
                                        "Bombing_time=15",
                                        "Bann_Time=24",
                                        "Trigger_Value=99",
                                        "Empty_Subject=20",
                                        "Minimum_subject_size=7",
                                        "Empty_body=50",
                                        "Minimum_body_size=50",
                                        "Substitud=0",
                                        "Stop=1",
                                        "Log=1",
                                        "IP_link=100",
                                        "Log_directory=",
                                        "Log_errors=1",
                                        "copy_message=0",
                                        "debug=0",
                                        "refuse_self_adressing=0",
                                        "address_file=",
                                        "body_file=",
                                        "subject_file=",
                                        "fromname_file=",
                                        "log_runtime=0",
                                        "log_all_recipients=0",
                                        "log_after_relations=0",
                                        "max_number_of_recipients=0",
                                        "check_relations=0",
                                        "relation_file=",
                                        "remove_list_lines=0"};
    std::vector<std::pair<std::string, std::string>> pending(overrides);
    std::string text;
    for (const char* line : lines) {
        std::string l(line);
        std::string key = l.substr(0, l.find('='));
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->first == key) {
                l = key + "=" + it->second;
                // Each override is used once, and the break must follow because erase invalidates
                // the iterator.
                pending.erase(it);
                break;
            }
        }
        text += l + "\n";
    }
    // What is left had no default line or repeats a key: overriding Stop with 0 and then 1 gives
    // "Stop=0" in place and "Stop=1" at the end.
    for (const auto& [key, value] : pending) text += key + "=" + value + "\n";
    return text;
}

// Expects bare newlines: a "\r\n" already in the text would become "\r\r\n".
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` still
    // ends: "a" to "aa" turns "aba" into "aabaa". An empty `from` would match at every position,
    // so the text is then returned unchanged.
    for (std::size_t at = text.find(from); at != std::string::npos && !from.empty();
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Two logs can then be compared although their runs happened at different times. A day below ten
// may be padded with a space, as in "Mon Jan  5 09:07:03 2024".
std::string mask_times(const std::string& log) {
    static const std::regex time_text(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    // The runtime line counts whole seconds between two readings of the
    // clock, so a quick run that crosses a second boundary shows 1.0.
    static const std::regex one_second("Runtime: 1\\.0 Seconds");
    // Longer runtimes, such as 2.0, are kept and still show up as a difference.
    return std::regex_replace(std::regex_replace(log, time_text, "<TIME>"), one_second,
                              "Runtime: 0.0 Seconds");
}

// A file that cannot be opened gives an empty string here, unlike Sandbox::read.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t differential_cases(std::size_t fallback) {
    const char* text = std::getenv("VORLIX_DIFF_CASES");
    // Text that does not start with a number gives 0 cases, not the fallback.
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

std::string shown(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The backslash is escaped as well, so an escape in the output cannot be confused with
        // literal text.
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            // The byte is unsigned, so both halves index 0 to 15: a carriage return, 13, gives 0
            // and 13, printed as \x0d.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace vorlix::testing
