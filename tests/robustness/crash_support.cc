/*
 * Prepares sandboxes for runs of the program, starts and reaps those runs, and inspects what they
 * leave on disk. A test fills a sandbox with spam_fixture, passes the process ID from start_run to
 * finish_run_process, then compares the files with the shared texts or counts records and strays.
 * Each started process must be reaped once, since its exit status and memory peak are available
 * only then. The helpers keep no state of their own between calls.
 */
#include "robustness/crash_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "bombing/tracking_layout.h"
#include "harness/tracking_file.h"

namespace vorlix::testing {

const char* const spam_names_text =
    "[198.51.100.23]\r\nmx.cheap-meds.example\r\n<deals@cheap-meds.example>\r\n\r\n"
    "bob@example.net\r\ncarol@example.net\r\n";
const char* const spam_message_text =
    "Received: from mx.cheap-meds.example ([198.51.100.23])\r\n"
    "From: \"Cheap Pharmacy\" <deals@cheap-meds.example>\r\n"
    "List-Id: <offers.cheap-meds.example>\r\nTo: bob@example.net\r\n"
    "Subject: Cheap pills, no prescription\r\n\r\n"
    "our pills are guaranteed to work. click here: http://198.51.100.23/order\r\n";

pid_t start_run(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                const std::string& cwd) {
    std::string program = sandbox.bin() + "/vorlix";
    std::string directory = sandbox.root() + "/" + cwd;
    // execv takes pointers to writable characters, so the arguments are copied. The pointers stay
    // valid because the copies are complete before the first one is taken. All of this happens
    // before the fork, which leaves the child only system calls.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv{program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Standard error is not redirected, so messages of the run still reach the test's output.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
        }
        // The child leaves with _exit, so stdio buffers inherited from the test are not flushed
        // twice. Code 125 means the directory could not be entered, 126 that the program could not
        // be executed.
        if (::chdir(directory.c_str()) != 0) ::_exit(125);
        ::execv(program.c_str(), argv.data());
        ::_exit(126);
    }
    return pid;
}

Finished finish_run_process(pid_t pid) {
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Finished f;
    // A run killed by SIGKILL, signal 9, gives 137.
    f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    f.peak_kib = usage.ru_maxrss;
    return f;
}

void spam_fixture(const Sandbox& sandbox, bool relations,
                  const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> settings = {
        {"Trigger_Value", "50"},
        {"Log_errors", "1"},
        {"remove_list_lines", "1"},
        {"check_relations", relations ? "1" : "0"}};
    // The extra settings go after the fixture's own, so a repeated name comes later in the list.
    settings.insert(settings.end(), extra.begin(), extra.end());
    sandbox.settings(default_settings(settings));
    sandbox.write("bin/adress", "30:@cheap-meds.example>\r\n");
    sandbox.write("bin/subject", "20:*cheap\r\n15:wpills\r\n");
    sandbox.write("bin/body", "25:*guaranteed\r\n20:*click here\r\n");
    sandbox.write("bin/relation", "[bob@example.net ]\r\n+deals\r\n\r\n[end\r\n");
    sandbox.write("work/names", spam_names_text);
    sandbox.write("work/message", spam_message_text);
}

std::string tracking_with(std::size_t records) {
    std::uint64_t recent = recent_time_bits(60);
    TrackingSections sections;
    for (std::size_t i = 0; i < records; ++i) {
        std::string n = std::to_string(i);
        sections[ip_section].push_back(
            {ip_key(0x0a000000 + static_cast<std::uint32_t>(i)), {recent}});
        sections[domain_section].push_back({"relay" + n + ".example", {recent}});
        sections[address_section].push_back({"user" + n + "@x.example", {recent, recent}});
    }
    return tracking_bytes(sections);
}

long blacklist_records(const std::string& bytes) {
    // key, NUL, 12 base64 characters, CR CR LF, CR LF.
    static const std::string end = "\r\r\n\r\n";
    long count = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t stop = bytes.find(end, at);
        if (stop == std::string::npos) return -1;
        std::string_view record(bytes.data() + at, stop - at);
        std::size_t nul = record.find('\0');
        // A record with a 3-character key has 16 bytes before its ending: 16 - 3 - 1 leaves the
        // required 12. Empty input gives 0, and bytes after the last ending give -1.
        if (nul == std::string_view::npos || record.size() - nul - 1 != 12) return -1;
        ++count;
        at = stop + end.size();
    }
    return count;
}

std::size_t count_from_environment(const char* variable, std::size_t fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return fallback;
    // Text that does not start with a number gives 0, not the fallback.
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

std::vector<std::string> stray_files(const Sandbox& sandbox, const std::string& dir,
                                     const std::vector<std::string>& known) {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.root() + "/" + dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) stray.push_back(name);
    }
    return stray;
}

}  // namespace vorlix::testing
