// One pass of the ban consumer after another, over blacklist files that the
// filter's writer fills, replaces and breaks.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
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

// The exit status and the output (both streams) of a shell command line.
std::pair<int, std::string> shell(const std::string& command) {
    // Status -1 stands for "no exit status", so a pipe that can't be opened fails a check for 0
    // instead of passing it.
    std::pair<int, std::string> result{-1, ""};
    // The redirection lands at the end of the line and so covers just its last command. Callers
    // that chain commands with && wrap them in sh -c '...', which puts the output of the whole
    // chain into the pipe.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // The byte count goes along with each append because fread leaves no NUL behind the data. A
    // count of 0, at the end or on an error, ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.second.append(buffer, n);
    int status = ::pclose(pipe);
    // A command killed by a signal has no exit status either and gives -1.
    result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a sandbox of its own. Within a test, the passes are linked through the ban files
// in dir_ and the state file in tables_, so the order of writes and passes matters.
class BansRun : public ::testing::Test {
  protected:
    // The sandbox's work/ is the state directory; its bin/ holds the
    // filter and the vorlix.ini that gives Bann_Time.
    void SetUp() override {
        // The value counts hours: with 2, a record one hour old is in force and one three hours
        // old has ended.
        box_.settings("Bann_Time=2\r\n");
        // The clock is read once. Records of one test share this time however long its passes
        // take, so a ban's time left shrinks a little while the test runs.
        now_ = static_cast<double>(platform::now());
    }

    // Puts a new file in the place of the old one, where append() below lengthens the file that is
    // there. The consumer has to tell the two cases apart.
    void write(const std::string& file, const std::string& bytes) {
        ASSERT_EQ(platform::write_file_atomically(dir_ + "/" + file, bytes, 0644), 0);
    }
    void append(const std::string& file, const std::string& bytes) {
        platform::append_bytes(dir_ + "/" + file, bytes);
    }
    // Text mode turns each LF into CR LF, so the record's ending 0D 0A 0A becomes 0D 0D 0A 0D 0A,
    // the bytes that the filter's writers leave on disk.
    static std::string record(const std::string& key, double time) {
        return platform::to_text_mode(ban_record(key, time));
    }
    // Extra arguments go behind the default ones. A test may therefore repeat an option such as
    // --table-dir, and counts on the later value being the one used.
    int run(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--state-dir",   dir_,       "--table-dir",
                                         tables_,         "--filter", box_.bin() + "/vorlix",
                                         "--reject-text", "banned"};
        args.insert(args.end(), more.begin(), more.end());
        return run_bans(args);
    }
    int pass() { return run(); }
    // A pass, with what it wrote on standard error.
    std::pair<int, std::string> pass_with_errors(std::vector<std::string> more = {}) {
        ::testing::internal::CaptureStderr();
        // The pass must be over before the captured text is fetched, hence two statements and not
        // one braced pair around both calls.
        int status = run(std::move(more));
        return {status, ::testing::internal::GetCapturedStderr()};
    }
    // Reads from wherever tables_ points at that moment; one test moves it to another directory
    // halfway.
    std::string table(const std::string& file) { return file_bytes(tables_ + "/" + file); }

    // Has to stay the first member: dir_ and tables_ are initialised from it, and members are
    // initialised in the order of their declaration.
    vorlix::testing::Sandbox box_;
    std::string dir_ = box_.work();
    std::string tables_ = box_.work() + "/bans";
    double now_ = 0;
};

// The tables are compared byte for byte, so these first lines must match what the consumer writes
// exactly. A table without bans consists of its first line alone.
const std::string cidr_head = "# written by vorlix-bans: client addresses banned by vorlix\n";
const std::string sender_head = "# written by vorlix-bans: senders banned by vorlix\n";
const std::string name_head =
    "# written by vorlix-bans: client names banned by vorlix, each matching that name alone\n";

// Feeds all four ban files at once, with entries that belong in a table, entries that are bans but
// fit no table, and entries that are no ban in force.
TEST_F(BansRun, WritesTheBansInForceAndNothingElse) {
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[0.0.0.0]", now_) +
                                 record("[198.51.100.1]", now_ - 3 * 3600) + record("", now_));
    // Senders that are not a whole address stay bans but go into no table:
    // "example.com" and "postmaster@" would cover a domain or a user anywhere.
    append("blacklist_sender_temp", record("bomber@example.net", now_ - 3600) +
                                        record("with blank@example.net", now_) +
                                        record("example.com", now_) + record("postmaster@", now_));
    append("blacklist_domain_temp", record("bad.example", now_) + record("a b", now_));
    append("blacklist_ipv6_temp", record("[2001:db8:1:2::/64]", now_));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(run({"--verbose"}), 0);
    // The sum is 1 IPv4 address, 4 senders, 2 names and 1 IPv6 prefix. Senders and names that go
    // into no table are counted too.
    EXPECT_TRUE(contains(::testing::internal::GetCapturedStdout(), ": 8 bans in force,"));
    // IPv4 addresses and IPv6 prefixes share one table, written without the brackets of their
    // keys.
    EXPECT_EQ(table("client_access.cidr"),
              cidr_head + "192.0.2.7 REJECT banned\n2001:db8:1:2::/64 REJECT banned\n");
    EXPECT_EQ(table("sender_access"), sender_head + "bomber@example.net REJECT banned\n");
    // The name is anchored at both ends and its dot escaped, so that it matches neither a
    // subdomain nor a name with another character in the dot's place. The name with a blank is
    // left out.
    EXPECT_EQ(table("client_name_access.regexp"), name_head + "/^bad\\.example$/ REJECT banned\n");
    std::string nft = table("vorlix.nft");
    // The sets are flushed before elements are added, so loading the file again replaces the old
    // contents. The expected text stops after the 7 because the seconds left are 7200 or, after a
    // moment, 71 and two more digits.
    EXPECT_TRUE(contains(nft,
                         "flush set inet vorlix banned\n"
                         "flush set inet vorlix banned6\n"
                         "add element inet vorlix banned { 192.0.2.7 timeout 7"))
        << nft;
    EXPECT_TRUE(contains(nft, "add element inet vorlix banned6 { 2001:db8:1:2::/64 timeout 7"));
    std::string state = table("state");
    // Bans that fit no table are still remembered here. A blank inside a key is written as %20,
    // since blanks separate the fields of a line.
    EXPECT_TRUE(contains(state, " postmaster@\n") && contains(state, " example.com\n") &&
                contains(state, " with%20blank@example.net\n"))
        << state;
    // A ban that has ended is not carried along in the state.
    EXPECT_FALSE(contains(state, "198.51.100.1"));

    // A pass with nothing new changes nothing.
    ASSERT_EQ(pass(), 0);
    // An equal state shows that the records were neither read a second time nor entered twice.
    EXPECT_EQ(table("state"), state);
    EXPECT_EQ(table("client_access.cidr"),
              cidr_head + "192.0.2.7 REJECT banned\n2001:db8:1:2::/64 REJECT banned\n");
}

TEST_F(BansRun, ATornRecordIsReadOnceItIsWhole) {
    std::string late = record("[192.0.2.9]", now_);
    // The first five bytes are "[192.", so the file ends in the middle of a key, as it would if
    // the pass came while a record was being written.
    append("blacklist_temp", record("[192.0.2.7]", now_) + late.substr(0, 5));
    // An unfinished record at the end is no error: the status is 0, and nothing is reported as
    // malformed.
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
    // The rest makes sense only together with the five bytes before it. The first pass must
    // therefore have left its read offset at the start of the torn record, not at the end of the
    // file.
    append("blacklist_temp", late.substr(5));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"),
              cidr_head + "192.0.2.7 REJECT banned\n192.0.2.9 REJECT banned\n");
}

TEST_F(BansRun, AReplacedOrShortenedFileIsReadFromItsStart) {
    // Two records, so that the offset kept after this pass lies beyond the end of the one-record
    // file that follows.
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[192.0.2.8]", now_));
    ASSERT_EQ(pass(), 0);
    // Replaced by a shorter file: read from its start; earlier bans stay in force.
    write("blacklist_temp", record("[192.0.2.1]", now_));
    ASSERT_EQ(pass(), 0);
    // Expects the union of both files in ascending order. The bans on .7 and .8 come from the
    // state alone, as their records are gone from disk.
    EXPECT_EQ(table("client_access.cidr"), cidr_head +
                                               "192.0.2.1 REJECT banned\n192.0.2.7 REJECT "
                                               "banned\n192.0.2.8 REJECT banned\n");
}

// A state that cannot be read (here a time no clock gives) is dropped: the
// files are read from their start again, which gives the same bans.
TEST_F(BansRun, AStateThatCannotBeReadStartsOver) {
    append("blacklist_temp", record("[192.0.2.7]", now_));
    ASSERT_EQ(pass(), 0);
    ASSERT_EQ(platform::write_file_atomically(
                  tables_ + "/state",
                  "vorlix-bans state 2\nban address 18446744073709551615 [192.0.2.9]\n", 0600),
              0);
    // The status stays 0: a dropped state is not counted as a failure of the pass.
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
}

TEST_F(BansRun, AMalformedRecordIsSkippedAndThePassGoesOn) {
    // The second record is 5400 seconds old: in force while the ban time is two hours, ended once
    // it is one hour. It is there to show that expiry works in passes that also meet bad records.
    append("blacklist_temp", record("[192.0.2.1]", now_) + record("[192.0.2.2]", now_ - 5400));
    ASSERT_EQ(pass(), 0);
    // Each case is one bad record, the file it goes into and a part of the message expected for
    // it. The one with raw bytes gives its length, 18, because a NUL inside would otherwise end
    // the string early.
    struct Case {
        const char* file;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"blacklist_temp", record("[010.001.1.1]", now_), "not a client address"},
        {"blacklist_temp", record("[00.0.0.0]", now_), "not a client address"},
        {"blacklist_temp", record("[not an address]", now_), "not a client address"},
        {"blacklist_sender_temp", std::string("x\0garbage!!!!\r\r\n\r\n", 18), "not base64"},
        {"blacklist_sender_temp", record("far@example.net", 1e12), "lies in the future"},
        {"blacklist_domain_temp", record("huge.example", 1e300), "lies in the future"},
        {"blacklist_ipv6_temp", record("[2001:db8:1:2::1/64]", now_), "not an IPv6 prefix"},
        {"blacklist_ipv6_temp", record("[2001:db8::/0]", now_), "not an IPv6 prefix"},
    };
    // The addresses and the sender table expected at the end, filled as the loop adds good
    // records.
    std::vector<std::string> addresses = {"192.0.2.1"};
    std::string senders = sender_head;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Must be measured before the append below: the length up to now is the byte at which the
        // bad record will start, and the message has to name it.
        std::uint64_t offset = platform::file_identity(dir_ + "/" + c.file).length;
        std::string good = c.file == std::string("blacklist_temp")
                               ? "[192.0.2." + std::to_string(10 + i) + "]"
                           : c.file == std::string("blacklist_sender_temp")
                               ? "good" + std::to_string(i) + "@example.net"
                           : c.file == std::string("blacklist_domain_temp")
                               ? "good" + std::to_string(i) + ".example"
                               : "[2001:db8:" + std::to_string(i) + "::/48]";
        // The good record directly follows the bad one, so it can only be found if the consumer
        // recognises where the bad record ends.
        append(c.file, c.bytes + record(good, now_));
        if (c.file == std::string("blacklist_temp"))
            addresses.push_back(good.substr(1, good.size() - 2));
        // Appending keeps the order of the table, as good3 sorts before good4.
        if (c.file == std::string("blacklist_sender_temp")) senders += good + " REJECT banned\n";
        auto [status, errors] = pass_with_errors();
        // Status 1 reports the skipped record even though the rest of the pass was carried out.
        EXPECT_EQ(status, 1) << i;
        EXPECT_TRUE(contains(errors, "vorlix-bans: " + dir_ + "/" + c.file +
                                         ": malformed record at byte " + std::to_string(offset) +
                                         " skipped: "))
            << i << ": " << errors;
        EXPECT_TRUE(contains(errors, c.why)) << i << ": " << errors;
        // One line per pass: the bad records of earlier rounds are not reported again.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << i << ": " << errors;
        if (i == 0) box_.settings("Bann_Time=1\r\n");  // expiry goes on: 192.0.2.2 ends
    }
    std::string cidr = table("client_access.cidr");
    // The line break in front ties the match to a whole line; the first entry has one too, from
    // the head line above it.
    for (const std::string& address : addresses)
        EXPECT_TRUE(contains(cidr, "\n" + address + " REJECT banned\n")) << address;
    // The blank at the end keeps this from matching a longer address such as 192.0.2.20.
    EXPECT_FALSE(contains(cidr, "192.0.2.2 "));
    EXPECT_TRUE(contains(cidr, "\n2001:db8:6::/48 REJECT banned\n2001:db8:7::/48 REJECT banned\n"));
    EXPECT_EQ(table("sender_access"), senders);
    EXPECT_TRUE(contains(table("client_name_access.regexp"), "/^good5\\.example$/"));
    // What was skipped is behind the read offsets: the next pass is clean.
    EXPECT_EQ(pass_with_errors(), std::make_pair(0, std::string()));
}

TEST_F(BansRun, ABanFileThatIsALinkOrAFifoIsNotRead) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a consumer that just
    // opened the file would hang here.
    ASSERT_EQ(::mkfifo((dir_ + "/blacklist_temp").c_str(), 0600), 0);
    // The link's target holds a valid record. If the link were followed, the sender would turn up
    // in the table checked below.
    box_.write("elsewhere", record("linked@example.net", now_));
    ASSERT_EQ(
        ::symlink((box_.root() + "/elsewhere").c_str(), (dir_ + "/blacklist_sender_temp").c_str()),
        0);
    // A regular file beside the two refused ones, which must still be read in the same pass.
    append("blacklist_domain_temp", record("bad.example", now_));
    auto [status, errors] = pass_with_errors();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(contains(errors, "/blacklist_temp: is not a regular file; not read\n")) << errors;
    EXPECT_TRUE(contains(errors, "/blacklist_sender_temp: is a symbolic link; not read\n"))
        << errors;
    EXPECT_EQ(table("sender_access"), sender_head);
    EXPECT_TRUE(contains(table("client_name_access.regexp"), "/^bad\\.example$/"));
}

TEST_F(BansRun, ALineBreakInTheRejectTextStartsNoTableLine) {
    append("blacklist_temp", record("[192.0.2.7]", now_));
    append("blacklist_domain_temp", record("bad.example", now_));
    ASSERT_EQ(run_bans({"--state-dir", dir_, "--table-dir", tables_, "--filter",
                        box_.bin() + "/vorlix", "--reject-text", "5.7.1 go $1\r\n0.0.0.0/0 OK"}),
              0);
    EXPECT_EQ(table("client_access.cidr"),
              cidr_head + "192.0.2.7 REJECT 5.7.1 go $10.0.0.0/0 OK\n");
    // A regexp table reads "$" as a substitution: it is doubled there.
    EXPECT_EQ(table("client_name_access.regexp"),
              name_head + "/^bad\\.example$/ REJECT 5.7.1 go $$10.0.0.0/0 OK\n");
}

TEST_F(BansRun, AWrongCommandLineOrTableDirectoryIsRefusedBeforeAnyPass) {
    // The mode is set again by the chmod that follows, because the umask can take write permission
    // away from a newly made directory but has no effect on chmod.
    platform::make_directory(box_.root() + "/open", 0755);
    ::chmod((box_.root() + "/open").c_str(), 0777);
    // This directory would be acceptable by itself, which leaves the link as the reason for the
    // refusal.
    platform::make_directory(box_.root() + "/real", 0755);
    ::symlink((box_.root() + "/real").c_str(), (box_.root() + "/link").c_str());
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--state-dir", box_.root() + "/missing"}, "the state directory does not exist"},
        {{"--nft-family", "bogus"}, "not an nftables family"},
        {{"--nft-set", "a b"}, "--nft-set a b: not a name nft accepts"},
        {{"--nft-set", "set"}, "--nft-set set: not a name nft accepts"},
        {{"--nft-set", "ip"}, "--nft-set ip: not a name nft accepts"},  // ip6 is a keyword
        {{"--nft-table", "9x"}, "--nft-table 9x: not a name nft accepts"},
        {{"--table-dir", box_.root() + "/open"}, "/open: may be written by its group or by others"},
        {{"--table-dir", box_.root() + "/link"}, "/link: is a symbolic link"},
    };
    for (const Case& c : cases) {
        auto [status, errors] = pass_with_errors(c.args);
        // Status 2 means that no pass took place, unlike 1, which a pass returns when it ran but
        // had something to report.
        EXPECT_EQ(status, 2) << c.says;
        EXPECT_TRUE(contains(errors, c.says)) << errors;
    }
    // The state file serves as the trace of a pass: it must be missing behind the link, in the
    // open directory and in the default table directory.
    EXPECT_FALSE(box_.exists("real/state"));
    EXPECT_FALSE(box_.exists("open/state"));
    EXPECT_FALSE(box_.exists("work/bans/state"));
}

// A uid that no user has: a throwaway second user for setpriv.
uid_t throwaway_uid() {
    // Looks for the first number without a user entry from 64123 to 64999. If all are taken the
    // result is 0, root's own uid, which the caller treats as "none".
    for (uid_t uid = 64123; uid < 65000; ++uid)
        if (::getpwuid(uid) == nullptr) return uid;
    return 0;
}

// Run as root, the consumer never writes where a less privileged user
// could have planted a link: the filter's user owns the state directory,
// and so any table directory inside it, which is refused; in a table
// directory of root's own, a link is replaced, never followed.
TEST_F(BansRun, LinksPlantedByAnotherUserAreNeverFollowed) {
    uid_t uid = throwaway_uid();
    if (::geteuid() != 0 || uid == 0 || shell("setpriv --version").first != 0)
        GTEST_SKIP() << "needs root and setpriv";
    ::chmod(box_.root().c_str(), 0711);
    // With mode 0711 on the sandbox root, the second user can pass through it to reach this
    // directory, which it now owns and can fill.
    ASSERT_EQ(::chown(dir_.c_str(), uid, uid), 0);
    // Clearing the supplementary groups matters because the command would otherwise keep those of
    // root.
    const std::string as_user = "setpriv --reuid=" + std::to_string(uid) +
                                " --regid=" + std::to_string(uid) + " --clear-groups -- ";
    // Nothing creates this file on purpose. A write through one of the links would create it, so
    // its absence shows that no link was followed.
    const std::string target = box_.root() + "/target";
    auto [status, out] =
        shell(as_user + "sh -c 'mkdir " + tables_ + " && ln -s " + target + " " + tables_ +
              "/client_access.cidr && ln -s " + target + " " + tables_ + "/state'");
    ASSERT_EQ(status, 0) << out;
    append("blacklist_temp", record("[192.0.2.7]", now_));
    // Refused because of the directory's owner, before the links inside come into play.
    auto [refused, errors] = pass_with_errors();
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(contains(errors, tables_ + ": is owned by uid " + std::to_string(uid))) << errors;
    EXPECT_FALSE(box_.exists("target"));

    // From here on the tables go to a directory that root makes outside the state directory, so
    // its owner is no ground for refusal and the links themselves are put to the test.
    tables_ = box_.root() + "/tables";
    ASSERT_EQ(platform::make_directory(tables_, 0755), 0);
    for (const char* file : {"client_access.cidr", "state", "vorlix.nft"})
        ASSERT_EQ(::symlink(target.c_str(), (tables_ + "/" + file).c_str()), 0);
    ASSERT_EQ(pass(), 0);
    EXPECT_FALSE(box_.exists("target"));
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link and describe its target.
    ASSERT_EQ(::lstat((tables_ + "/client_access.cidr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(table("client_access.cidr"), cidr_head + "192.0.2.7 REJECT banned\n");
}

// The README and the manual page show the firewall table that the test
// below loads beside the sets.
TEST(BansDocuments, ShowTheFirewallExample) {
    const std::string source = VORLIX_SOURCE_DIR;
    std::string example = file_bytes(source + "/examples/vorlix-bans.nft");
    std::size_t table = example.find("table inet vorlix {");
    // Has to come before the erase: with npos the whole text would be erased, and an empty string
    // is found in every document.
    ASSERT_NE(table, std::string::npos);
    example.erase(0, table);
    EXPECT_TRUE(contains(file_bytes(source + "/README.md"), example));
    EXPECT_TRUE(contains(file_bytes(source + "/man/vorlix-bans.8"), example));
}

// The tables as the peers read them: Postfix's lookup tables through
// postmap, the nftables files loaded into a network namespace of its own
// (so that the machine's firewall is not touched).
TEST_F(BansRun, ThePeersLoadTheTables) {
    // The two peers are checked independently, and the test is skipped only if neither can be
    // used. The nft part also needs root and a trial run of unshare, as a system may refuse new
    // network namespaces.
    bool postmap = ::access("/usr/sbin/postmap", X_OK) == 0;
    bool nft = ::geteuid() == 0 && ::access("/usr/sbin/nft", X_OK) == 0 &&
               shell("unshare -n true").first == 0;
    if (!postmap && !nft) GTEST_SKIP() << "needs postmap, or nft and unshare as root";
    append("blacklist_temp", record("[192.0.2.7]", now_) + record("[198.51.100.9]", now_));
    append("blacklist_sender_temp", record("bomber@example.net", now_) +
                                        record("postmaster@", now_) + record("example.com", now_));
    append("blacklist_domain_temp", record("mail.example.net", now_));
    // The /64 inside the /48 stays out of the interval set while the /48 lasts.
    append("blacklist_ipv6_temp", record("[2001:db8:1:2::/64]", now_) +
                                      record("[2001:db8:5::/48]", now_) +
                                      record("[2001:db8:5:1::/64]", now_));
    ASSERT_EQ(pass(), 0);
    const std::string bans = tables_ + "/";
    if (postmap) {
        // A configuration directory with an empty main.cf keeps the machine's own Postfix settings
        // out of the lookups.
        platform::make_directory(dir_ + "/postfix", 0755);
        platform::write_file_atomically(dir_ + "/postfix/main.cf", "", 0644);
        const std::string postmap_c = "/usr/sbin/postmap -c " + dir_ + "/postfix ";
        // A hash table has to be built into an indexed file before it can be queried; the regexp
        // and cidr tables are read as text.
        EXPECT_EQ(shell(postmap_c + "hash:" + bans + "sender_access").first, 0);
        const std::pair<int, std::string> found{0, "REJECT banned\n"};
        // Each table is written as type:file. The loop splits it after the colon and puts the
        // directory in between, so "hash:sender_access" becomes "hash:", the path of the table
        // directory and "sender_access".
        struct Lookup {
            const char* table;
            const char* key;
            bool found;
        } lookups[] = {
            {"hash:sender_access", "bomber@example.net", true},
            {"hash:sender_access", "postmaster@example.net", false},
            {"hash:sender_access", "postmaster@", false},
            {"hash:sender_access", "example.com", false},
            {"hash:sender_access", "other@example.net", false},
            {"regexp:client_name_access.regexp", "mail.example.net", true},
            {"regexp:client_name_access.regexp", "MAIL.Example.NET", true},
            {"regexp:client_name_access.regexp", "sub.mail.example.net", false},
            {"regexp:client_name_access.regexp", "example.net", false},
            {"regexp:client_name_access.regexp", "mailxexample.net", false},
            {"regexp:client_name_access.regexp", "mail.example.net.evil", false},
            {"cidr:client_access.cidr", "198.51.100.9", true},
            {"cidr:client_access.cidr", "192.0.2.8", false},
            {"cidr:client_access.cidr", "2001:db8:1:2::7", true},
            {"cidr:client_access.cidr", "2001:db8:1:3::7", false},
            {"cidr:client_access.cidr", "2001:db8:5:ffff::1", true},
        };
        for (const Lookup& l : lookups) {
            std::string table(l.table);
            std::size_t colon = table.find(':');
            auto result = shell(postmap_c + "-q '" + l.key + "' " + table.substr(0, colon + 1) +
                                bans + table.substr(colon + 1));
            // A hit must match in status and text. For a miss postmap exits with 1, so the status
            // is enough.
            if (l.found)
                EXPECT_EQ(result, found) << l.table << " " << l.key;
            else
                EXPECT_EQ(result.first, 1) << l.table << " " << l.key << ": " << result.second;
        }
    }
    if (nft) {
        // The firewall example of the README, with the sets that the pass
        // fills, in either order and twice.
        const std::string example = std::string(VORLIX_SOURCE_DIR) + "/examples/vorlix-bans.nft";
        const std::string load = "nft -f " + bans + "vorlix.nft";
        // All commands run in one sh under one unshare, since every unshare starts with an empty
        // ruleset and the sets would be gone by the next command.
        auto [status, listed] = shell("unshare -n sh -c '" + load + " && nft -f " + example +
                                      " && " + load + " && nft list ruleset'");
        EXPECT_EQ(status, 0) << listed;
        EXPECT_TRUE(contains(listed, "ip6 saddr @banned6 drop")) << listed;
        // The time left of a two-hour ban, a second or so after it began.
        for (const char* element :
             {"192.0.2.7", "198.51.100.9", "2001:db8:1:2::/64", "2001:db8:5::/48"})
            EXPECT_TRUE(contains(listed, std::string(element) + " timeout 2h expires") ||
                        contains(listed, std::string(element) + " timeout 1h59m5"))
                << element << "\n"
                << listed;
        // The /64 lies within the banned /48, and an interval set does not take overlapping
        // elements as separate ones.
        EXPECT_FALSE(contains(listed, "2001:db8:5:1::/64")) << listed;
        // A ban longer than nft keeps a timeout: the longest one it takes.
        box_.settings("Bann_Time=2000000\r\n");
        ASSERT_EQ(pass(), 0);
        // 2000000 hours are 7200000000 seconds, far above the limit, so the value written is cut
        // down to 4294967.
        EXPECT_TRUE(contains(table("vorlix.nft"), "192.0.2.7 timeout 4294967s"));
        // With -c the file is only checked, not applied; the load after it shows what nft makes of
        // the values.
        std::tie(status, listed) = shell("unshare -n nft -c -f " + bans + "vorlix.nft");
        EXPECT_EQ(status, 0) << listed;
        std::tie(status, listed) =
            shell("unshare -n sh -c '" + load + " && nft list table inet vorlix'");
        EXPECT_EQ(status, 0) << listed;
        // The same limit as nft prints it: 49 days, 17 hours, 2 minutes and 47 seconds are 4294967
        // seconds.
        EXPECT_TRUE(contains(listed, "192.0.2.7 timeout 49d17h2m47s") &&
                    contains(listed, "2001:db8:5::/48 timeout 49d17h2m47s"))
            << listed;
        // Sets without elements load as well.
        box_.settings("Bann_Time=0\r\n");
        // A ban time of 0 leaves no ban in force, although the records are still in the files and
        // the state held them a pass ago.
        ASSERT_EQ(pass(), 0);
        std::tie(status, listed) =
            shell("unshare -n sh -c '" + load + " && nft list table inet vorlix'");
        EXPECT_EQ(status, 0) << listed;
        // nft lists an "elements" part only for a set that has some.
        EXPECT_FALSE(contains(listed, "elements")) << listed;
    }
}

}  // namespace
}  // namespace vorlix::bans
