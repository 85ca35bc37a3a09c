// One pass of the ban consumer after another, over blacklist files that the
// filter's writer fills, replaces and breaks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <tuple>
#include <utility>

#include "bans/bans.h"
#include "bombing/blacklist.h"
#include "harness/harness.h"
#include "platform/directory.h"
#include "platform/platform.h"

namespace vorlix::bans {
namespace {

using vorlix::testing::file_bytes;

// Each test gets its own sandbox, and pass() runs the whole consumer once over it. Whatever one
// pass knows of an earlier one comes from the files below the state directory, so the tests drive
// it by changing the blacklists between passes and comparing the tables after them.
class BansRun : public ::testing::Test {
  protected:
    // The sandbox's work/ is the state directory; its bin/ holds the
    // filter and the vorlix.ini that gives Bann_Time.
    void SetUp() override {
        // Bann_Time counts hours: with 2, a record 3600 seconds old is in force and one of 3 *
        // 3600 seconds has run out.
        box_.settings("Bann_Time=2\r\n");
        // Taken once, so that all records of a test are dated from the same moment.
        now_ = static_cast<double>(platform::now());
    }

    // Replaces the whole file, where append() adds to the one that is there. A failed ASSERT
    // leaves just this helper, not the calling test.
    void write(const std::string& file, const std::string& bytes) {
        ASSERT_EQ(platform::write_file_atomically(dir_ + "/" + file, bytes, 0644), 0);
    }
    void append(const std::string& file, const std::string& bytes) {
        platform::append_bytes(dir_ + "/" + file, bytes);
    }
    static std::string record(const std::string& key, double time) {
        return platform::to_text_mode(ban_record(key, time));
    }
    // Returns the exit status of the pass: 0 when it succeeds, 1 when a blacklist is malformed.
    int pass() {
        return run_bans(
            {"--state-dir", dir_, "--filter", box_.bin() + "/vorlix", "--reject-text", "banned"});
    }
    // The tables lie in bans/ below the state directory, while the blacklists lie in the directory
    // itself.
    std::string table(const std::string& file) { return file_bytes(dir_ + "/bans/" + file); }

    // Must stay declared before dir_, whose initialiser calls it: members are initialised in the
    // order of their declaration.
    vorlix::testing::Sandbox box_;
    std::string dir_ = box_.work();
    double now_ = 0;
};

// The tests compare this table whole, head included, so an extra line fails them. A table without
// bans is the head alone.
const std::string cidr_head = "# written by vorlix-bans: client addresses banned by vorlix\n";
const std::string sender_head = "# written by vorlix-bans: senders banned by vorlix\n";

TEST_F(BansRun, WritesTheBansInForceAndNothingElse) {
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[0.0.0.0]", now_) +
                                 record("[198.51.100.1]", now_ - 3 * 3600) +
                                 record("[not an address]", now_));
    append("blacklist_sender_temp",
           record("bomber@example.net", now_ - 3600) + record("with blank@example.net", now_));
    append("blacklist_domain_temp", record("bad.example", now_));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
    EXPECT_EQ(table("sender_access"), sender_head + "bomber@example.net REJECT banned\n");
    // The line break in front ties the match to the start of a line.
    EXPECT_NE(table("client_name_access").find("\nbad.example REJECT banned\n"), std::string::npos);
    std::string nft = table("vorlix.nft");
    // The flush comes first so that a load replaces the set's content. The timeout is the time
    // left of 7200 seconds, so just its first digit is compared: 7199 or 7195 both pass, however
    // long the test has taken.
    EXPECT_NE(nft.find("flush set inet vorlix banned\n"
                       "add element inet vorlix banned { 192.0.2.7 timeout 7"),
              std::string::npos)
        << nft;

    // A pass with nothing new changes nothing.
    std::string state = table("state");
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("state"), state);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
}

// The first pass sees just "[192." of the second record. It must succeed, list the whole record
// and remember a position before the torn one, so that the second pass reads it from its first
// byte.
TEST_F(BansRun, ATornRecordIsReadOnceItIsWhole) {
    std::string late = record("[192.0.2.9]", now_);
    append("blacklist_temp", record("[192.0.2.7]", now_) + late.substr(0, 5));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
    append("blacklist_temp", late.substr(5));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"),
              cidr_head + "192.0.2.7 REJECT banned\n192.0.2.9 REJECT banned\n");
}

// The new file is shorter than what the first pass consumed, so going on from the old position
// would miss its record. The bans of .7 and .8 are no longer in any blacklist and must come from
// the saved state. The new .1 is listed first: the lines follow the addresses, not the order of
// arrival.
TEST_F(BansRun, AReplacedOrShortenedFileIsReadFromItsStart) {
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[192.0.2.8]", now_));
    ASSERT_EQ(pass(), 0);
    // Replaced by a shorter file: read from its start; earlier bans stay in force.
    write("blacklist_temp", record("[192.0.2.1]", now_));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head +
                                               "192.0.2.1 REJECT banned\n192.0.2.7 REJECT "
                                               "banned\n192.0.2.8 REJECT banned\n");
}

TEST_F(BansRun, AMalformedFileChangesNoTable) {
    append("blacklist_sender_temp", record("bomber@example.net", now_));
    ASSERT_EQ(pass(), 0);
    std::string before = table("sender_access");
    // A valid new ban in another blacklist, read in the same pass as the malformed file. It must
    // not reach its table either: the client table stays at its head.
    append("blacklist_temp", record("[192.0.2.7]", now_));
    append("blacklist_sender_temp", std::string("x\0garbage!!!!\r\r\n\r\n", 19));
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(table("sender_access"), before);
    EXPECT_EQ(table("client_access.cidr"), cidr_head);
}

}  // namespace
}  // namespace vorlix::bans

namespace vorlix::bans {
namespace {

TEST_F(BansRun, ALineBreakInTheRejectTextStartsNoTableLine) {
    append("blacklist_temp", record("[192.0.2.7]", now_));
    ASSERT_EQ(run_bans({"--state-dir", dir_, "--filter", box_.bin() + "/vorlix", "--reject-text",
                        "5.7.1 go\r\n0.0.0.0/0 OK"}),
              0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT 5.7.1 go0.0.0.0/0 OK\n");
}

}  // namespace
}  // namespace vorlix::bans

namespace vorlix::bans {
namespace {

// The exit status and the standard output of a shell command line.
std::pair<int, std::string> shell(const std::string& command) {
    // The status -1 stands for a command that could not be started, and below also for one ended
    // by a signal.
    std::pair<int, std::string> result{-1, ""};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Reads to the end of the output before closing, so that the command is not cut off while it
    // still writes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.second.append(buffer, n);
    // Waits for the command to end and gives its wait status, which needs the macros below to
    // become an exit status.
    int status = ::pclose(pipe);
    result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The tables as the peers read them: Postfix's lookup tables through
// postmap, the nftables file loaded twice into a network namespace of its
// own (so that the machine's firewall is not touched).
TEST_F(BansRun, ThePeersLoadTheTables) {
    bool postmap = ::access("/usr/sbin/postmap", X_OK) == 0;
    // Loading a set takes root and a network namespace of its own. The trial run of "true" finds
    // out whether the machine allows one, and runs only when the two cheaper checks hold.
    bool nft = ::geteuid() == 0 && ::access("/usr/sbin/nft", X_OK) == 0 &&
               shell("unshare -n true").first == 0;
    // One of the two tools is enough: each half below runs by itself.
    if (!postmap && !nft) GTEST_SKIP() << "needs postmap, or nft and unshare as root";
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[198.51.100.9]", now_));
    append("blacklist_sender_temp", record("bomber@example.net", now_));
    append("blacklist_domain_temp", record("bad.example", now_));
    ASSERT_EQ(pass(), 0);
    const std::string bans = dir_ + "/bans/";
    if (postmap) {
        // An empty main.cf in a directory of its own keeps postmap from reading the machine's
        // Postfix configuration.
        platform::make_directory(dir_ + "/postfix", 0755);
        platform::write_file_atomically(dir_ + "/postfix/main.cf", "", 0644);
        const std::string postmap_c = "/usr/sbin/postmap -c " + dir_ + "/postfix ";
        // A hash table must be built into its indexed file before it can be queried. The cidr
        // table is read as plain text and needs no such step.
        for (const char* table : {"sender_access", "client_name_access"})
            EXPECT_EQ(shell(postmap_c + "hash:" + bans + table).first, 0) << table;
        // A found key prints its action, without the key, and exits with 0.
        const std::pair<int, std::string> found{0, "REJECT banned\n"};
        EXPECT_EQ(shell(postmap_c + "-q bomber@example.net hash:" + bans + "sender_access"), found);
        EXPECT_EQ(shell(postmap_c + "-q bad.example hash:" + bans + "client_name_access"), found);
        EXPECT_EQ(shell(postmap_c + "-q 198.51.100.9 cidr:" + bans + "client_access.cidr"), found);
        // An address that is in no line of the table makes postmap exit with 1.
        EXPECT_EQ(shell(postmap_c + "-q 192.0.2.8 cidr:" + bans + "client_access.cidr").first, 1);
    }
    if (nft) {
        const std::string load = "nft -f " + bans + "vorlix.nft";
        // Both loads and the listing share one unshare call, because the namespace and its set
        // vanish with the last process in it. The second load meets the set of the first and must
        // succeed too.
        auto [status, listed] = shell("unshare -n sh -c '" + load + " && " + load +
                                      " && nft list set inet vorlix banned'");
        EXPECT_EQ(status, 0) << listed;
        // The time left of a two-hour ban, a second or so after it began.
        for (const char* address : {"192.0.2.7", "198.51.100.9"})
            EXPECT_TRUE(listed.find(std::string(address) + " timeout 2h expires") != listed.npos ||
                        listed.find(std::string(address) + " timeout 1h59m5") != listed.npos)
                << listed;
        // A set without elements loads as well.
        box_.settings("Bann_Time=0\r\n");
        // The pass reads Bann_Time anew. With 0 the bans saved by the earlier pass are no longer
        // in force, so the set is written without elements.
        ASSERT_EQ(pass(), 0);
        std::tie(status, listed) = shell("unshare -n sh -c '" + load +
                                         " && nft list set inet "
                                         "vorlix banned'");
        EXPECT_EQ(status, 0) << listed;
        // nft lists an "elements" part just for a set that has some.
        EXPECT_EQ(listed.find("elements"), std::string::npos) << listed;
    }
}

}  // namespace
}  // namespace vorlix::bans
