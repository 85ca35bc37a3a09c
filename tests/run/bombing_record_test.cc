// The bombing-record step of a rejection: once per run, off without
// Mailbombing, the tracker's time taken for the later lines, and which
// tracker failures end the run.
#include "run/bombing_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "harness/temp_cwd.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::read_bytes;

constexpr std::uint32_t test_client_ip = 0x0a000001;

struct GlueCase : testing::InTempDirectory {
    RunContext context;
    void SetUp() override {
        testing::InTempDirectory::SetUp();
        context.settings.Mailbombing = 1;
        context.settings.Bombing_Amount = 5;
        context.settings.Bombing_time = 15;
        context.envelope.client_ip = test_client_ip;
        context.envelope.ip_line_rest = "abc";
        context.envelope.sender = "s@x.o";
        context.logs.time_text = "Start\n";
    }
};

TEST_F(GlueCase, RecordsOncePerRunAndTakesTheTrackersTime) {
    EXPECT_TRUE(bombing_record(context, real_effects()));
    EXPECT_TRUE(bombing_record(context, real_effects()));
    std::string file = read_bytes("tracking");
    ASSERT_EQ(file.size(), 74u);
    std::uint64_t bits = 0;
    std::memcpy(&bits, file.data() + 32, 8);
    auto when = static_cast<std::time_t>(std::bit_cast<double>(bits));
    EXPECT_EQ(context.logs.time_text, platform::time_text(when));
}

TEST_F(GlueCase, OffWithoutMailbombing) {
    context.settings.Mailbombing = 0;
    EXPECT_TRUE(bombing_record(context, real_effects()));
    EXPECT_FALSE(std::filesystem::exists("tracking"));
    EXPECT_EQ(context.logs.time_text, "Start\n");
}

TEST_F(GlueCase, AnOpenFailureEndsTheRun) {
    std::filesystem::create_directory("tracking");
    EXPECT_FALSE(bombing_record(context, real_effects()));
    EXPECT_EQ(std::string(collected(context.logs, "vorlix_error.log")),
              context.logs.time_text.substr(0, 24) + "\r\n 21, \r\n");
    context.logs.log_errors = false;
    context.bombing_recorded = false;
    context.logs.blocks.clear();
    EXPECT_FALSE(bombing_record(context, real_effects()));
    EXPECT_TRUE(context.logs.blocks.empty());
}

TEST_F(GlueCase, ALengthFailureLetsTheRunGoOn) {
    ASSERT_EQ(::mkfifo("tracking", 0600), 0);
    EXPECT_TRUE(bombing_record(context, real_effects()));
    EXPECT_EQ(std::string(collected(context.logs, "vorlix_error.log")),
              context.logs.time_text.substr(0, 24) + "\r\n 29, \r\n");
}

}  // namespace
}  // namespace vorlix
