// The tracking file: its bytes after rejections, the counting window, the
// bans, and files that do not fit their header.
#include "bombing/tracker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <random>

#include "bombing/tracking_layout.h"
#include "harness/temp_cwd.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// An independent builder of the file layout, for the expected bytes.
std::string le32(std::uint64_t v) {
    std::string s;
    // The low byte goes first, whatever the host's order: 0x0A000001 becomes 01 00 00 0A.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
std::string le64(double t) {
    // A time is stored as the bit pattern of its double, so the expected bytes match exactly,
    // without rounding, even for a value that is not a number.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    return le32(bits & 0xffffffff) + le32(bits >> 32);
}
std::string stamp(const std::vector<double>& times) {
    std::string s;
    for (double t : times) s += le64(t);
    return s;
}

// One record of any section, before the length or end field is added. Text keys are held without
// their NUL; layout adds it.
struct Entry {
    std::string key;  // the IP section: "" + 4 bytes via ip_entry
    std::vector<double> times;
};
Entry ip_entry(std::uint32_t ip, std::vector<double> times) {
    return {le32(ip), std::move(times)};
}

// Builds a whole file from its records: a header of 24 bytes with an offset and a count for each
// section, then the sections in order. The body comes first because the header needs offsets that
// are known once the earlier sections are complete.
std::string layout(const std::vector<Entry>& ips, const std::vector<Entry>& domains,
                   const std::vector<Entry>& addresses) {
    std::string body;
    // An IP record starts with its number of times and has a key of fixed length, so it needs no
    // NUL. With one time it takes 4 + 4 + 8 = 16 bytes.
    for (const Entry& e : ips) body += le32(e.times.size()) + e.key + stamp(e.times);
    std::uint64_t domain_at = 24 + body.size();
    auto text_section = [&](const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            // A text record starts with the offset in the file where it ends, not with its length.
            // The key abc with one time, placed at 40, ends at 40 + 4 + 3 + 1 + 8 = 56.
            std::uint64_t end = 24 + body.size() + 4 + e.key.size() + 1 + 8 * e.times.size();
            body += le32(end) + e.key + std::string(1, '\0') + stamp(e.times);
        }
    };
    text_section(domains);
    // This must be read after the domain records are added and before the address records are,
    // since it is the point where the one section ends and the other starts.
    std::uint64_t address_at = 24 + body.size();
    text_section(addresses);
    return le32(24) + le32(ips.size()) + le32(domain_at) + le32(domains.size()) + le32(address_at) +
           le32(addresses.size()) + body;
}

const TrackingKeys keys{0x0A000001, "abc", "s@x.o"};
constexpr double t0 = 1.7e9;
constexpr double hour = 3600;

// The file after a single rejection of these keys at the given time; also what a rejection must
// leave when the old file is unusable or its records are gone after a ban.
std::string fresh(double now) {
    return layout({ip_entry(keys.client_ip, {now})}, {{"abc", {now}}}, {{"s@x.o", {now}}});
}

TEST(Tracking, NewFileLayout) {
    TrackingRebuild got = rebuild_tracking("", keys, t0, 5, 15);
    // A rest of 3 and a sender of 5 characters: domain section at 40,
    // address section at 56, 74 bytes.
    std::string want = le32(24) + le32(1) + le32(40) + le32(1) + le32(56) + le32(1) + le32(1) +
                       le32(0x0A000001) + le64(t0) + le32(56) + std::string("abc\0", 4) + le64(t0) +
                       le32(74) + std::string("s@x.o\0", 6) + le64(t0);
    EXPECT_EQ(got.content, want);
    EXPECT_EQ(got.content.size(), 74u);
    EXPECT_EQ(got.banned, (std::array<bool, 3>{}));
    EXPECT_FALSE(got.started_afresh);
}

TEST(Tracking, FiveRejectionsAreKeptAndTheSixthBansEveryKey) {
    // The content of each round is the input of the next, starting from an empty file, which
    // counts as new and not as malformed.
    std::string file;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        double now = t0 + 60 * i;
        TrackingRebuild r = rebuild_tracking(file, keys, now, 5, 15);
        EXPECT_EQ(r.banned, (std::array<bool, 3>{})) << i;
        file = r.content;
        times.push_back(now);
    }
    EXPECT_EQ(file,
              layout({ip_entry(keys.client_ip, times)}, {{"abc", times}}, {{"s@x.o", times}}));

    // The sixth call finds five recent times for each key, which reaches the amount of 5. All
    // three records go, and what is left is the bare header of 24 bytes.
    TrackingRebuild sixth = rebuild_tracking(file, keys, t0 + 300, 5, 15);
    EXPECT_EQ(sixth.banned, (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(sixth.content, layout({}, {}, {}));
    // Counting starts afresh.
    EXPECT_EQ(rebuild_tracking(sixth.content, keys, t0 + 360, 5, 15).content, fresh(t0 + 360));
}

// An age is cut down to whole hours and must be below the window to count. With a window of 15, a
// time exactly 15 hours old is dropped, while one a second younger has an age of 14 whole hours
// and is kept. A time in the future has a negative age, so it counts as well.
TEST(Tracking, TheWindowCountsWholeHours) {
    const double now = t0 + 100 * hour;
    struct Case {
        const char* name;
        std::vector<double> stored;
        std::int32_t amount, window;
        std::vector<double> kept;  // the record's times afterwards, now included
        bool banned;
    } cases[] = {
        {"exactly the window old is dropped", {now - 15 * hour}, 5, 15, {now}, false},
        {"one second younger is kept",
         {now - 15 * hour + 1},
         5,
         15,
         {now - 15 * hour + 1, now},
         false},
        {"all aged out keeps only the new time",
         {now - 90 * hour, now - 20 * hour},
         5,
         15,
         {now},
         false},
        {"old times do not count towards a ban",
         {now - 30 * hour, now - 4, now - 3, now - 2, now - 1},
         5,
         15,
         {now - 4, now - 3, now - 2, now - 1, now},
         false},
        {"the amount of recent times bans",
         {now - 5, now - 4, now - 3, now - 2, now - 1},
         5,
         15,
         {},
         true},
        {"amount 0: the second rejection bans", {now - 1}, 0, 15, {}, true},
        {"amount 0: an aged-out record is left out unbanned", {now - 20 * hour}, 0, 15, {}, false},
        {"a future time is recent", {now + 5 * hour}, 5, 15, {now + 5 * hour, now}, false},
        {"a stored value that is not a number is dropped",
         {std::bit_cast<double>(~0ull)},
         5,
         15,
         {now},
         false},
    };
    for (const Case& c : cases) {
        // The stored times go into the address section alone; the other two start empty and so
        // gain a fresh record in every case.
        std::string old = layout({}, {}, {{"s@x.o", c.stored}});
        TrackingRebuild r = rebuild_tracking(old, keys, now, c.amount, c.window);
        std::vector<Entry> addresses;
        // An empty list means that the record is gone. This happens on a ban, but also with amount
        // 0 when the old times have aged out, so the ban flag is checked separately below.
        if (!c.kept.empty()) addresses.push_back({"s@x.o", c.kept});
        EXPECT_EQ(r.content, layout({ip_entry(keys.client_ip, {now})}, {{"abc", {now}}}, addresses))
            << c.name;
        EXPECT_EQ(r.banned[address_section], c.banned) << c.name;
    }
}

TEST(Tracking, RecordsWithARecentTimeAreCopiedAndOrderIsKept) {
    // The stored t0 is 50 hours old here, far outside the window of 15, while the times a few
    // seconds before now are inside it.
    const double now = t0 + 50 * hour;
    // A record of another key is copied unchanged when one of its times is
    // recent, its old times included, and left out when none is; so is a
    // second record of the current key: only the first one counts.
    std::string old =
        layout({ip_entry(0x01020304, {t0}), ip_entry(keys.client_ip, {now - 10}),
                ip_entry(0x05060708, {t0, now - 6})},
               {{"zzz", {t0}}, {"abc", {now - 9}}, {"abc", {now - 8}}, {"abc", {t0}}, {"", {}}},
               {{"other@x.o", {t0, now - 7}}});
    // Of the three abc records the first gains the new time, the second is copied without it, and
    // the third, with nothing but t0, is dropped, as is the empty key without times. The sender
    // has no record yet, so one is added at the end of its section.
    TrackingRebuild r = rebuild_tracking(old, keys, now, 5, 15);
    EXPECT_EQ(r.content, layout({ip_entry(keys.client_ip, {now - 10, now}),
                                 ip_entry(0x05060708, {t0, now - 6})},
                                {{"abc", {now - 9, now}}, {"abc", {now - 8}}},
                                {{"other@x.o", {t0, now - 7}}, {"s@x.o", {now}}}));
}

TEST(Tracking, SourcesSharingTheAddressCountTogether) {
    std::string file = rebuild_tracking("", keys, t0, 5, 15).content;
    // Another sender with the same address and host: these two records now hold two times each,
    // while each sender has a record with one.
    TrackingKeys second{keys.client_ip, "abc", "t@y.o"};
    file = rebuild_tracking(file, second, t0 + 1, 5, 15).content;
    EXPECT_EQ(file, layout({ip_entry(keys.client_ip, {t0, t0 + 1})}, {{"abc", {t0, t0 + 1}}},
                           {{"s@x.o", {t0}}, {"t@y.o", {t0 + 1}}}));
}

TEST(Tracking, AHeaderThatDoesNotFitStartsAfresh) {
    // The sections of this file start at 24, 40 and 56, and it is 80 bytes long. Each case below
    // damages one thing in it, apart from the random bytes.
    const std::string valid = layout({ip_entry(1, {t0})}, {{"dom", {t0}}}, {{"a@b", {t0, t0}}});
    // Overwrites one 4-byte field. In the header the offsets of the three sections are at 0, 8 and
    // 16, and their counts at 4, 12 and 20.
    auto with_field = [&](std::size_t at, std::uint32_t value) {
        std::string s = valid;
        s.replace(at, 4, le32(value));
        return s;
    };
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    std::string noise(200, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // These come to 40 and 56. The case without a NUL sets the end of the domain record to 47: the
    // key takes bytes 44 to 46 and its NUL sits at 47, just outside. The gap case moves the
    // address section to 64, though the domain record ends at 56.
    const std::uint32_t domain_at = 24 + 16, address_at = domain_at + 4 + 4 + 8;
    struct Case {
        const char* name;
        std::string old;
    } cases[] = {
        {"random bytes", noise},
        {"shorter than the header", valid.substr(0, 10)},
        {"truncated", valid.substr(0, valid.size() - 3)},
        {"IP section not at 24", with_field(0, 28)},
        {"IP count past the end", with_field(4, 1000)},
        {"IP times past the section", with_field(24, 3)},
        {"domain offset past the end", with_field(8, 5000)},
        {"sections out of order", with_field(16, domain_at - 4)},
        {"address count past the end", with_field(20, 2)},
        {"domain record runs over its section", with_field(domain_at, address_at + 8)},
        {"a gap before the address section", with_field(16, address_at + 8)},
        {"key without its NUL", with_field(domain_at, domain_at + 7)},
    };
    for (const Case& c : cases) {
        TrackingRebuild r = rebuild_tracking(c.old, keys, t0, 5, 15);
        // A malformed file is reported through this flag, and its records are given up as a whole:
        // none of the valid ones is rescued.
        EXPECT_TRUE(r.started_afresh) << c.name;
        EXPECT_EQ(r.content, fresh(t0)) << c.name;
    }
    // Bytes after the content are leftovers of a longer earlier content.
    EXPECT_FALSE(rebuild_tracking(valid + "leftover", keys, t0, 5, 15).started_afresh);
}

// record_rejection works on names relative to the current directory, so each test gets an empty
// one of its own.
class TrackingFile : public testing::InTempDirectory {};

TEST_F(TrackingFile, FirstRejectionCreatesTheFile) {
    TrackingResult r = record_rejection(keys.client_ip, "abc", "s@x.o", 24, 5, 15);
    ASSERT_EQ(r.failed, TrackingStep::ok);
    // The result carries the time that was stored, so the bytes can be compared exactly although
    // the clock moves on.
    EXPECT_EQ(read_bytes("tracking"), fresh(static_cast<double>(r.now)));
    EXPECT_FALSE(std::filesystem::exists("blacklist_temp"));
}

TEST_F(TrackingFile, ABanRemovesTheRecordsAndTheFileEndsWithItsContent) {
    double now = static_cast<double>(platform::now());
    // Five times, the oldest about 4 hours old, are all inside the window of 15 hours, so one more
    // rejection bans each key.
    std::vector<double> recent{now - 4 * hour, now - 3 * hour, now - 2 * hour, now - hour, now};
    std::string old =
        layout({ip_entry(keys.client_ip, recent)}, {{"abc", recent}}, {{"s@x.o", recent}}) + "tail";
    write_bytes("tracking", old);
    TrackingResult r = record_rejection(keys.client_ip, "abc", "s@x.o", 24, 5, 15);
    ASSERT_EQ(r.failed, TrackingStep::ok);
    // The leftover tail must be gone too: the file is exactly the 24 bytes of an empty layout.
    EXPECT_EQ(read_bytes("tracking"), layout({}, {}, {}));
    EXPECT_EQ(read_bytes("blacklist_temp").substr(0, 11), std::string("[10.0.0.1]\0", 11));
    EXPECT_EQ(read_bytes("blacklist_domain_temp").size(), 3u + 1 + 12 + 3 + 2);
    EXPECT_EQ(read_bytes("blacklist_sender_temp").substr(0, 6), std::string("s@x.o\0", 6));
}

TEST_F(TrackingFile, AMalformedFileIsWrittenOverAsANewFile) {
    std::string old(300, '\xee');
    write_bytes("tracking", old);
    TrackingResult r = record_rejection(keys.client_ip, "abc", "s@x.o", 24, 5, 15);
    ASSERT_EQ(r.failed, TrackingStep::ok);
    EXPECT_EQ(read_bytes("tracking"), fresh(static_cast<double>(r.now)));
}

TEST_F(TrackingFile, TheFileIsReplacedAsAWhole) {
    const double then = static_cast<double>(platform::now()) - hour;
    const std::string old = fresh(then);
    write_bytes("tracking", old);
    // Set explicitly so that the umask plays no part; the new file must take over these permission
    // bits.
    ASSERT_EQ(::chmod("tracking", 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat("tracking", &before), 0);
    TrackingResult r = record_rejection(keys.client_ip, "abc", "s@x.o", 24, 5, 15);
    ASSERT_EQ(r.failed, TrackingStep::ok);
    struct stat after {};
    ASSERT_EQ(::stat("tracking", &after), 0);
    // Another inode under the same name shows that a new file took the old one's place, rather
    // than the old one being written over.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Nothing is left beside the file: neither the new content's
    // temporary name nor the old content.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tracking"});
    double now = static_cast<double>(r.now);
    EXPECT_EQ(read_bytes("tracking"), layout({ip_entry(keys.client_ip, {then, now})},
                                             {{"abc", {then, now}}}, {{"s@x.o", {then, now}}}));
}

TEST_F(TrackingFile, AFailedWriteLeavesTheOldFile) {
    const std::string old = fresh(t0);
    write_bytes("tracking", old);
    // Files may not grow to the old one's size: the new content, as long
    // as the old, cannot be written (EFBIG, not a signal).
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The old file has 74 bytes, so the limit is 73. Its times have long aged out, so the new
    // content again has one time per record and needs 74. The hard limit stays as it was, which
    // allows the soft one to be raised again.
    rlimit limit{old.size() - 1, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    TrackingResult r = record_rejection(keys.client_ip, "abc", "s@x.o", 24, 5, 15);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    // The limit and the signal handler hold for the whole process, so both are put back before the
    // checks.
    EXPECT_EQ(r.failed, TrackingStep::write);
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_EQ(read_bytes("tracking"), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tracking"});
}

TEST_F(TrackingFile, FailuresNameTheirStep) {
    // The directory is empty, so the plain remove below can clear the name for the pipe.
    std::filesystem::create_directory("tracking");
    TrackingResult open = record_rejection(1, "", "", 24, 5, 15);
    EXPECT_EQ(open.failed, TrackingStep::open);
    EXPECT_EQ(open.error, EISDIR);
    std::filesystem::remove("tracking");
    // A pipe can be opened but not measured by seeking, so the failure moves on from the open step
    // to the size step.
    ASSERT_EQ(::mkfifo("tracking", 0600), 0);
    TrackingResult size = record_rejection(1, "", "", 24, 5, 15);
    EXPECT_EQ(size.failed, TrackingStep::size);
    EXPECT_EQ(size.error, ESPIPE);
}

}  // namespace
}  // namespace vorlix
