// The bombing-record step of a rejection: once per run, off without
// Mailbombing, the tracker's time taken for the later lines, and the
// lines of every tracker failure, after which the run goes on.
#include "run/bombing_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "harness/harness.h"
#include "harness/temp_cwd.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::read_bytes;

constexpr std::uint32_t test_client_ip = 0x0a000001;

// The tracker keeps "tracking" in the current directory, so the base SetUp has to enter the
// temporary directory first. Mailbombing is on for all tests here; the one that wants the step off
// sets it back to 0.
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
        // A marker: if it is still there after the step, no tracker time was taken.
        context.logs.time_text = "Start\n";
    }
};

TEST_F(GlueCase, RecordsOncePerRunAndTakesTheTrackersTime) {
    bombing_record(context, real_effects());
    bombing_record(context, real_effects());
    std::string file = read_bytes("tracking");
    // Two calls but one record: a second one would add times and change the size. Stopping here on
    // a wrong size also keeps the read at offset 32 inside the bytes.
    ASSERT_EQ(file.size(), 74u);
    std::uint64_t bits = 0;
    // The time is stored as a double, copied out by bytes because the offset in the string
    // promises no alignment. The expected text comes from this recorded time and not from the
    // clock, so a second passing in between does no harm.
    std::memcpy(&bits, file.data() + 32, 8);
    auto when = static_cast<std::time_t>(std::bit_cast<double>(bits));
    EXPECT_EQ(context.logs.time_text, platform::time_text(when));
}

TEST_F(GlueCase, OffWithoutMailbombing) {
    context.settings.Mailbombing = 0;
    bombing_record(context, real_effects());
    EXPECT_FALSE(std::filesystem::exists("tracking"));
    EXPECT_EQ(context.logs.time_text, "Start\n");
}

TEST_F(GlueCase, TheLinesOfEachTrackerFailure) {
    // The tracker's clock, as its own time text.
    const std::time_t now = 1797939101;
    const std::string time = platform::time_text(now);
    struct Case {
        const char* name;
        TrackingStep failed;
        int error;
        bool log_errors;
        std::string want;  // the error log's block
    } cases[] = {
        {"cannot be opened", TrackingStep::open, EACCES, true, time + " 13, \n"},
        {"cannot be opened, Log_errors 0", TrackingStep::open, EACCES, false, ""},
        {"the lock was not taken in time", TrackingStep::open, EWOULDBLOCK, true,
         time + " tracking_lock 11 \n"},
        {"the lock, Log_errors 0", TrackingStep::open, EWOULDBLOCK, false, ""},
        {"no length", TrackingStep::size, ESPIPE, true, time + " 29, \n"},
        {"no buffer, whatever Log_errors says", TrackingStep::buffer, ENOMEM, false,
         time + " 12, \n"},
        {"the new file cannot be written", TrackingStep::write, ENOSPC, true,
         time + " tracking_write 28 \n"},
        {"recorded", TrackingStep::ok, 0, true, ""},
    };
    for (const Case& c : cases) {
        // A copy per case keeps the time text and the log blocks of one case out of the next. Both
        // calls below share the copy, which is what makes the second one part of the same run.
        RunContext run = context;
        run.logs.log_errors = c.log_errors;
        RunEffects effects = real_effects();
        int calls = 0;
        // Replaces the tracker alone and returns the row's step and error with the fixed time. The
        // errno can choose the line within one step: open with EACCES gives "13, ", open with
        // EWOULDBLOCK gives "tracking_lock 11".
        effects.record_rejection = [&](const TrackingKeys&, std::int32_t, std::int32_t,
                                       std::int32_t) {
            ++calls;
            return TrackingResult{c.failed, c.error, now};
        };
        bombing_record(run, effects);
        bombing_record(run, effects);  // once per run, failed or not
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(testing::shown(collected(run.logs, run.logs.error_path)),
                  testing::shown(testing::crlf(c.want)))
            << c.name;
        // The time is taken from a failed result too.
        EXPECT_EQ(run.logs.time_text, time) << c.name;
    }
}

}  // namespace
}  // namespace vorlix
