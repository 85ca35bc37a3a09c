// The ban records that /metrics counts: appended records, a record read
// while its writer is halfway through it, and files that are started afresh.
#include "milter/metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "harness/harness.h"

namespace vorlix::milter {
namespace {

using testing::Sandbox;

const std::string record = std::string("[192.0.2.1]\0", 12) + "AAAAAAAAQUA=\r\r\n\r\n";

void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::map<std::string, std::uint64_t> counted(BanFiles& bans) {
    std::map<std::string, std::uint64_t> out;
    for (const BanFiles::Count& count : bans.counts()) out[count.file] = count.records;
    return out;
}

TEST(BanFiles, CountsTheRecordsAppendedSinceTheStart) {
    Sandbox box;
    const std::string ip = box.work() + "/blacklist_temp";
    const std::string sender = box.work() + "/blacklist_sender_temp";
    box.write(ip, record + record);  // before the start: not counted
    BanFiles bans(box.work());
    EXPECT_EQ(counted(bans)["blacklist_temp"], 0u);

    // A writer halfway through a record, its end cut inside CR CR LF CR LF.
    append(ip, record.substr(0, record.size() - 2));
    append(sender, record);
    EXPECT_EQ(counted(bans)["blacklist_temp"], 0u);
    EXPECT_EQ(counted(bans)["blacklist_sender_temp"], 1u);
    append(ip, record.substr(record.size() - 2) + record);
    EXPECT_EQ(counted(bans)["blacklist_temp"], 2u);

    // Replaced by a consumer that starts the file afresh: all of it is new.
    box.write(ip + ".new", record);
    ASSERT_EQ(std::rename((ip + ".new").c_str(), ip.c_str()), 0);
    EXPECT_EQ(counted(bans)["blacklist_temp"], 3u);
    // Emptied in place, then written again.
    box.write(sender, "");
    EXPECT_EQ(counted(bans)["blacklist_sender_temp"], 1u);
    append(sender, record);
    EXPECT_EQ(counted(bans)["blacklist_sender_temp"], 2u);

    std::map<std::string, std::uint64_t> all = counted(bans);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all["blacklist_domain_temp"], 0u);
}

}  // namespace
}  // namespace vorlix::milter
