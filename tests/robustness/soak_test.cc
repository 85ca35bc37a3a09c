// Overlapping runs in one directory, all refused, with the bombing defence
// on and a low Bombing_Amount (3: the fourth refusal within the window bans
// the key and starts its count afresh). No update may be lost: for each of
// the three keys, the times recorded plus four times the bans equal the
// refused runs. Every blacklist record is whole, and the filter log is the
// runs' blocks one after the other, each whole.
//
// VORLIX_SOAK_PARALLEL and VORLIX_SOAK_ROUNDS set the size
// (scripts/crash_tests.sh runs 64 x 100).
#include <gtest/gtest.h>

#include "bombing/tracking_layout.h"
#include "robustness/crash_support.h"

namespace vorlix::testing {
namespace {

const std::vector<std::pair<std::string, std::string>> soak_settings = {
    {"Mailbombing", "1"}, {"Bombing_Amount", "3"}, {"Bombing_time", "5"}, {"Log", "1"}};

TEST(Soak, OverlappingRunsLoseNoUpdate) {
    std::size_t parallel = count_from_environment("VORLIX_SOAK_PARALLEL", 16);
    std::size_t rounds = count_from_environment("VORLIX_SOAK_ROUNDS", 6);

    // One run alone: its filter-log block.
    std::string block;
    {
        Sandbox alone;
        spam_fixture(alone, false, soak_settings);
        ASSERT_EQ(finish_run_process(start_run(alone, {"names", "message"})).exit_code, 3);
        block = mask_times(alone.read("work/vorlix.log"));
    }

    Sandbox sandbox;
    spam_fixture(sandbox, false, soak_settings);
    std::size_t refused = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < parallel; ++i)
            pids.push_back(start_run(sandbox, {"names", "message"}));
        for (pid_t pid : pids) {
            int code = finish_run_process(pid).exit_code;
            EXPECT_EQ(code, 3);
            if (code == 3) ++refused;
        }
    }

    std::optional<TrackingSections> sections = parse_tracking(sandbox.read("work/tracking"));
    ASSERT_TRUE(sections.has_value()) << "the tracking file does not parse";
    const std::string keys[3] = {ip_key(0xc6336417), "mx.cheap-meds.example",
                                 "deals@cheap-meds.example"};
    const char* const files[3] = {"work/blacklist_temp", "work/blacklist_domain_temp",
                                  "work/blacklist_sender_temp"};
    for (std::size_t s = 0; s < 3; ++s) {
        std::size_t times = 0;
        for (const TrackRecord& record : (*sections)[s])
            if (record.key == keys[s]) {
                times = record.times.size();
                break;
            }
        long bans = sandbox.exists(files[s]) ? blacklist_records(sandbox.read(files[s])) : 0;
        ASSERT_GE(bans, 0) << files[s] << " holds a torn record";
        EXPECT_EQ(times + 4 * static_cast<std::size_t>(bans), refused)
            << files[s] << ": " << times << " times recorded, " << bans << " bans";
    }

    std::string log = mask_times(sandbox.read("work/vorlix.log"));
    std::size_t whole = 0;
    while (whole * block.size() < log.size() &&
           log.compare(whole * block.size(), block.size(), block) == 0)
        ++whole;
    EXPECT_EQ(whole * block.size(), log.size())
        << "block " << whole + 1 << " of the filter log is not whole: \""
        << shown(log.substr(whole * block.size(), 2 * block.size())) << "\"";
    EXPECT_EQ(whole, refused);
}

}  // namespace
}  // namespace vorlix::testing
