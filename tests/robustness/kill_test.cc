// Runs killed at a random moment. Every run has the relations rewrite, the
// list-line cut and a bombing record to make, over a large tracking file,
// so that kills land while the files are being written. After each kill the
// name file and the message file are each as before or as after a whole
// run, the tracking file parses and every blacklist record is whole; after
// one more normal run (once the leftovers are old enough to be known as
// leftovers) no temporary file is left.
//
// VORLIX_KILL_RUNS=n sets the number of killed runs (scripts/crash_tests.sh
// runs 500).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>

#include "bombing/tracking_layout.h"
#include "robustness/crash_support.h"

namespace vorlix::testing {
namespace {

const std::vector<std::pair<std::string, std::string>> bombing = {
    {"Mailbombing", "1"}, {"Bombing_Amount", "3"}, {"Bombing_time", "5"}};

const std::vector<std::string> known_work_files = {"names",
                                                   "message",
                                                   "tracking",

                                                   "vorlix.log",
                                                   "vorlix_error.log",
                                                   "blacklist_temp",
                                                   "blacklist_domain_temp",
                                                   "blacklist_sender_temp"};

TEST(CrashSafety, KilledRunsLeaveOldOrNewFiles) {
    std::size_t runs = count_from_environment("VORLIX_KILL_RUNS", 40);
    Sandbox sandbox;
    spam_fixture(sandbox, true, bombing);
    sandbox.write("work/tracking", tracking_with(20000));

    // A whole run: what "new" is, and how long a run takes.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(finish_run_process(start_run(sandbox, {"names", "message"})).exit_code, 1);
    auto took = std::chrono::steady_clock::now() - started;
    const std::string new_names = sandbox.read("work/names");
    const std::string new_message = sandbox.read("work/message");
    ASSERT_NE(new_names, spam_names_text);
    ASSERT_NE(new_message, spam_message_text);
    long span_us = std::max<long>(
        200, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count() *
                               3 / 2));

    std::mt19937 random(20261223);
    std::size_t killed = 0;
    for (std::size_t i = 0; i < runs; ++i) {
        sandbox.write("work/names", spam_names_text);
        sandbox.write("work/message", spam_message_text);
        pid_t pid = start_run(sandbox, {"names", "message"});
        long wait_us = std::uniform_int_distribution<long>(0, span_us)(random);
        timespec pause{wait_us / 1000000, (wait_us % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(pid, SIGKILL);
        if (finish_run_process(pid).exit_code == 128 + SIGKILL) ++killed;

        std::string names = sandbox.read("work/names");
        std::string message = sandbox.read("work/message");
        std::string tracking = sandbox.read("work/tracking");
        ASSERT_TRUE(names == spam_names_text || names == new_names)
            << "run " << i << ": torn name file \"" << shown(names) << "\"";
        ASSERT_TRUE(message == spam_message_text || message == new_message)
            << "run " << i << ": torn message file \"" << shown(message) << "\"";
        ASSERT_TRUE(parse_tracking(tracking).has_value()) << "run " << i << ": torn tracking file";
        for (const char* name :
             {"blacklist_temp", "blacklist_domain_temp", "blacklist_sender_temp"}) {
            std::string path = std::string("work/") + name;
            if (!sandbox.exists(path)) continue;
            ASSERT_GE(blacklist_records(sandbox.read(path)), 0)
                << "run " << i << ": torn record in " << name;
        }
    }
    RecordProperty("killed", static_cast<int>(killed));
    std::cout << killed << " of " << runs << " runs killed before their end\n";

    // A temporary file can belong to a run still at work, so a run clears
    // only those left unchanged for ten minutes: age what the kills left.
    for (const std::string& name : stray_files(sandbox, "work", known_work_files)) {
        std::string path = sandbox.work() + "/" + name;
        struct timeval old_times[2] = {{std::time(nullptr) - 11 * 60, 0},
                                       {std::time(nullptr) - 11 * 60, 0}};
        ::utimes(path.c_str(), old_times);
    }
    sandbox.write("work/names", spam_names_text);
    sandbox.write("work/message", spam_message_text);
    EXPECT_EQ(finish_run_process(start_run(sandbox, {"names", "message"})).exit_code, 1);
    EXPECT_EQ(stray_files(sandbox, "work", known_work_files), std::vector<std::string>{})
        << "temporary files left after a normal run";
    EXPECT_EQ(stray_files(sandbox, "bin",
                          {"vorlix", "vorlix.ini", "adress", "subject", "body", "relation"}),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace vorlix::testing
