// Whole runs with the bombing defence: rejections counted across runs,
// bans, and runs that overlap in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bombing/tracking_layout.h"
#include "harness/harness.h"
#include "platform/fd.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

// Runs the filter in a sandbox on one mail that its address list refuses, and checks the exit
// code, the tracking file, the blacklists and the logs. The files in the work directory stay from
// one run to the next, so each refused run adds to the counts of those before it. Later tests make
// the tracking file impossible to open, lock, measure or write, and expect the same verdict each
// time. The last one starts many runs at once and checks that the totals still add up.
const std::string name_file = crlf("[10.0.0.1] mx.example\nH\n<sam@x.org>\n\nr@a.b\n");
const std::string message =
    "From: Sam <sam@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";

// Each test begins with the defence switched on and no tracking file. Tests that change the
// settings write them anew before the next run.
struct BombingRun : ::testing::Test {
    Sandbox box;
    void SetUp() override {
        box.settings(default_settings({{"Mailbombing", "1"}}));
        // These 200 points are what refuse the mail; with an empty list the same mail is accepted.
        box.write("bin/adress", "200:<sam@x.org>\r\n");
        box.write("work/nf", name_file);
        box.write("work/msg", message);
    }
    // Exit code 3 stands for a refused mail, 0 for an accepted one.
    int reject() { return box.run({"nf", "msg"}).exit_code; }
    // The number of times in each section's first record, -1 for none.
    std::array<int, 3> counts() {
        auto sections = parse_tracking(box.read("work/tracking"));
        // The value -2 remains if the file does not parse, which keeps that apart from -1 for a
        // section without records.
        std::array<int, 3> out{-2, -2, -2};
        if (!sections) return out;
        for (std::size_t s = 0; s < 3; ++s)
            out[s] = (*sections)[s].empty() ? -1 : static_cast<int>((*sections)[s][0].times.size());
        return out;
    }
    // The records of a blacklist: key, NUL, 12 characters, 0D 0D 0A 0D 0A.
    int records(const std::string& file, const std::string& key) {
        std::string bytes = box.read("work/" + file);
        std::string head = key + std::string(1, '\0');
        std::size_t size = head.size() + 12 + 5;
        // A length that is not a whole number of records gives -1, so a torn record fails the test
        // instead of being rounded away.
        if (bytes.size() % size != 0) return -1;
        for (std::size_t at = 0; at < bytes.size(); at += size)
            if (bytes.compare(at, head.size(), head) != 0 ||
                bytes.compare(at + head.size() + 12, 5, "\r\r\n\r\n") != 0)
                return -1;
        return static_cast<int>(bytes.size() / size);
    }
};

TEST_F(BombingRun, TheSixthRejectionBansEveryKey) {
    // Each run finds one stored time fewer than the limit needs or adds its own: after run i every
    // first record holds i times, and five times are still no ban.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(reject(), 3);
        EXPECT_EQ(counts(), (std::array<int, 3>{i, i, i})) << i;
    }
    EXPECT_FALSE(box.exists("work/blacklist_temp"));
    ASSERT_EQ(reject(), 3);
    // The sixth run finds five recent times, so it writes the bans and takes the records out. The
    // file remains, with three empty sections.
    EXPECT_EQ(counts(), (std::array<int, 3>{-1, -1, -1}));
    EXPECT_EQ(records("blacklist_temp", "[10.0.0.1]"), 1);
    EXPECT_EQ(records("blacklist_domain_temp", "mx.example"), 1);
    EXPECT_EQ(records("blacklist_sender_temp", "sam@x.org"), 1);
    // Counting restarts after a ban: the seventh rejection leaves one time per key.
    ASSERT_EQ(reject(), 3);
    EXPECT_EQ(counts(), (std::array<int, 3>{1, 1, 1}));
}

TEST_F(BombingRun, OnlyRecordedOutcomesCount) {
    // With the setting at 0 the mail is still refused, but no tracking file appears.
    box.settings(default_settings({{"Mailbombing", "0"}}));
    EXPECT_EQ(reject(), 3);
    EXPECT_FALSE(box.exists("work/tracking"));
    box.settings(default_settings({{"Mailbombing", "1"}}));
    box.write("bin/adress", "");
    EXPECT_EQ(reject(), 0);  // accepted
    EXPECT_FALSE(box.exists("work/tracking"));
}

// The filter log of one refused run.
const std::string refused_log = crlf(
    "<TIME>\nSending IP-Adress: [10.0.0.1] mx.example\nHELO Adress: H\nMail From Address: "
    "<sam@x.org>\nAScore : 200, sam@x.org\nTotal Score : 200 \nMessage rejected\n\n");

TEST_F(BombingRun, ARecordThatCannotBeMadeKeepsTheVerdict) {
    // A directory in place of the file makes the open fail with EISDIR, the 21 in the error log.
    std::filesystem::create_directory(box.work() + "/tracking");
    for (const char* log_errors : {"1", "0"}) {
        box.settings(default_settings({{"Mailbombing", "1"}, {"Log_errors", log_errors}}));
        // Both logs are removed so that each round compares the lines of its own run.
        std::filesystem::remove(box.work() + "/vorlix.log");
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        EXPECT_EQ(reject(), 3) << log_errors;
        EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
                  log_errors == std::string("1") ? crlf("<TIME>\n 21, \n") : "<missing>")
            << log_errors;
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")), refused_log) << log_errors;
    }
}

TEST_F(BombingRun, AStateDirectoryThatCannotBeWrittenKeepsTheVerdict) {
    // An unprivileged run in a directory it may read but not write; the
    // logs go to a directory it may write.
    box.write("logs/.keep", "");
    std::filesystem::permissions(box.root() + "/logs", std::filesystem::perms::all);
    box.settings(default_settings({{"Mailbombing", "1"}, {"Log_directory", box.root() + "/logs"}}));
    for (const char* file : {"bin/vorlix.ini", "bin/adress", "work/nf", "work/msg"})
        std::filesystem::permissions(box.root() + "/" + file,
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    // The execute bit lets the run open nf and msg by name, but without a write bit it cannot
    // create the tracking file: EACCES, the 13 in the log.
    std::filesystem::permissions(box.work(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    testing::RunOptions options;
    options.unprivileged = true;
    EXPECT_EQ(box.run({"nf", "msg"}, options).exit_code, 3);
    EXPECT_EQ(mask_times(box.read("logs/vorlix_error.log")), crlf("<TIME>\n 13, \n"));
    EXPECT_EQ(mask_times(box.read("logs/vorlix.log")), refused_log);
    EXPECT_FALSE(box.exists("work/tracking"));
}

TEST_F(BombingRun, ALockHeldTooLongIsGivenUp) {
    // Another holder keeps the lock for longer than the wait of 10 s: the
    // run gives up, reports it and keeps its verdict.
    ASSERT_EQ(reject(), 3);
    const std::string before = box.read("work/tracking");
    // A flock belongs to the open file description, so this lock shuts out a run that opens the
    // file for itself. It lasts until held closes the descriptor at the end of the test.
    platform::Fd held(::open((box.work() + "/tracking").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // The first rejection has already written to this log; without the removal its lines would be
    // compared too.
    std::filesystem::remove(box.work() + "/vorlix.log");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reject(), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // On Linux 11 is EAGAIN, the error of a lock that would block.
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")), crlf("<TIME>\n tracking_lock 11 \n"));
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")), refused_log);
    EXPECT_EQ(box.read("work/tracking"), before);
}

TEST_F(BombingRun, ATrackingFileWithoutALengthLetsTheRunGoOn) {
    struct Case {
        const char* log_errors;
        std::string errors;  // "<missing>": no error log
        std::string out;
    } cases[] = {
        {"1", crlf("<TIME>\n 29, \n"), "Unable to determine length of tracking.\n"},
        {"0", "<missing>", ""},
    };
    // A pipe has no position to seek to, so asking for its length fails with ESPIPE, the 29 in the
    // log.
    ASSERT_EQ(::mkfifo((box.work() + "/tracking").c_str(), 0600), 0);
    for (const Case& c : cases) {
        box.settings(default_settings({{"Mailbombing", "1"}, {"Log_errors", c.log_errors}}));
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        testing::RunResult result = box.run({"nf", "msg"});
        EXPECT_EQ(result.exit_code, 3) << c.log_errors;
        // Log_errors governs the message on standard output as well as the error log.
        EXPECT_EQ(result.stdout_text, c.out) << c.log_errors;
        EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")), c.errors) << c.log_errors;
    }
}

TEST_F(BombingRun, AFailedWriteIsReportedAndTheRunGoesOn) {
    ASSERT_EQ(reject(), 3);
    const std::string before = box.read("work/tracking");
    // No file may grow past the tracking file's size: its new content, one
    // time longer per record, cannot be written (EFBIG; SIGXFSZ ignored).
    // The filter log, longer already, takes no more lines either.
    auto limited = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Three records each gain one time of 8 bytes, so the new content would be 24 bytes over
        // this limit.
        rlimit limit{before.size(), before.size()};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    for (const char* log_errors : {"1", "0"}) {
        box.settings(default_settings({{"Mailbombing", "1"}, {"Log_errors", log_errors}}));
        // The error log starts anew in each round, so its short entry fits under the limit.
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        EXPECT_EQ(box.run_with({"nf", "msg"}, limited).exit_code, 3) << log_errors;
        EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
                  log_errors[0] == '1' ? crlf("<TIME>\n tracking_write 27 \n") : "<missing>");
        EXPECT_EQ(box.read("work/tracking"), before) << log_errors;
        // The full list of names shows that the failed write left no temporary file behind.
        std::vector<std::string> files{"msg", "nf", "tracking", "vorlix.log"};
        if (log_errors[0] == '1') files.push_back("vorlix_error.log");
        EXPECT_EQ(box.files("work"), files) << log_errors;
    }
}

TEST_F(BombingRun, OverlappingRunsLoseNoUpdate) {
    // 64 runs make 64 / 6 = 10 bans, which use up 60 rejections; the other 4 stay as times in the
    // records. An update lost between two runs would change one of these totals.
    constexpr int runs = 64;
    std::vector<int> exit_codes(runs, -1);
    std::vector<std::thread> threads;
    // Each thread writes its own element, so the vector needs no lock; it is read after all
    // threads are joined.
    for (int i = 0; i < runs; ++i) threads.emplace_back([&, i] { exit_codes[i] = reject(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(exit_codes, std::vector<int>(runs, 3));
    // Every sixth rejection bans; the rest are still counted.
    EXPECT_EQ(records("blacklist_temp", "[10.0.0.1]"), runs / 6);
    EXPECT_EQ(records("blacklist_domain_temp", "mx.example"), runs / 6);
    EXPECT_EQ(records("blacklist_sender_temp", "sam@x.org"), runs / 6);
    EXPECT_EQ(counts(), (std::array<int, 3>{runs % 6, runs % 6, runs % 6}));
}

}  // namespace
}  // namespace vorlix
