// A full disk: the current directory is a small tmpfs, filled to the last
// byte before the run; the logs go to a directory elsewhere. The run that
// rewrites the name file, cuts the message and makes a bombing record must
// leave the name file, the message file and the tracking file as they
// were (or, where a write still fitted, whole and new), report each write
// that failed, and leave no temporary file. The tmpfs is mounted in a
// mount namespace of a child process, so it goes away with the child;
// where mounting is not allowed the test is skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bombing/tracking_layout.h"
#include "robustness/crash_support.h"

namespace vorlix::testing {
namespace {

// Mounts a tmpfs of `size` over `dir` in a new mount namespace of this
// process. Gives "" or why it cannot.
std::string mount_small_tmpfs(const std::string& dir, const char* size) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return "";
}

void fill_up(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    std::ofstream tail(path + "2", std::ios::binary);  // the last partial page
    while (tail.put('x')) tail.flush();
}

// Everything happens in the child; it sends its findings through `report`
// and exits 0 (checked), 2 (skipped) or 1 (failed).
int full_disk_child(const Sandbox& sandbox, int report) {
    auto say = [&](const std::string& text) {
        [[maybe_unused]] ssize_t ignored = ::write(report, text.data(), text.size());
    };
    std::string why = mount_small_tmpfs(sandbox.work(), "256k");
    if (!why.empty()) {
        say(why);
        return 2;
    }
    spam_fixture(sandbox, true,
                 {{"Mailbombing", "1"},
                  {"Bombing_Amount", "3"},
                  {"Bombing_time", "5"},
                  {"Log_directory", sandbox.root() + "/logs"}});
    std::filesystem::create_directories(sandbox.root() + "/logs");
    const std::string tracking = tracking_with(600);
    sandbox.write("work/tracking", tracking);
    fill_up(sandbox.work() + "/filler");

    int code = finish_run_process(start_run(sandbox, {"names", "message"})).exit_code;
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        say(what + "\n");
    };
    std::string errors = file_bytes(sandbox.root() + "/logs/vorlix_error.log");
    std::string now_tracking = sandbox.read("work/tracking");
    bool tracking_failed = errors.find("tracking_write 28 ") != std::string::npos;
    bool rewrite_failed = errors.find("rewrite_name_file 28 ") != std::string::npos;
    expect(parse_tracking(now_tracking).has_value(), "the tracking file does not parse");
    expect(now_tracking != tracking || tracking_failed,
           "the tracking file is unchanged and no tracking_write line reports it");
    expect(!tracking_failed || now_tracking == tracking,
           "a failed tracking write changed the tracking file");
    expect(sandbox.read("work/names") == spam_names_text || !rewrite_failed,
           "the failed rewrite changed the name file");
    expect(rewrite_failed || sandbox.read("work/names") != spam_names_text,
           "the name file is unchanged and no rewrite_name_file line reports it");
    expect(!rewrite_failed || code == 0,
           "a failed rewrite must fail open (exit code " + std::to_string(code) + ")");
    expect(sandbox.read("work/message") == spam_message_text ||
               errors.find("open_message_file") == std::string::npos,
           "the failed cut changed the message file");
    std::vector<std::string> stray =
        stray_files(sandbox, "work",
                    {"names", "message", "tracking", "filler", "filler2", "blacklist_temp",
                     "blacklist_domain_temp", "blacklist_sender_temp"});
    for (const std::string& name : stray) expect(false, "left behind: " + name);
    say("error log: \"" + shown(errors) + "\"\n");
    return failures == 0 ? 0 : 1;
}

TEST(FullDisk, WritesFailCleanlyAndAreReported) {
    Sandbox sandbox;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        int code = full_disk_child(sandbox, pipe_ends[1]);
        ::_exit(code);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no tmpfs can be mounted here: " << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    std::cout << report;
}

}  // namespace
}  // namespace vorlix::testing
