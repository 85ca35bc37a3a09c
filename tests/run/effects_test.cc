// The effects seam: an in-process run with recorders in place of the real
// effects changes no file, and the recorders see every change that the run
// would make, in its order, with the log blocks last.
#include "run/effects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/temp_cwd.h"
#include "run/run.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::read_bytes;
using testing::write_bytes;

// Puts one line of text per effect into a single list, so one comparison checks which effects ran,
// with what arguments and in what order.
struct Recorder {
    std::vector<std::string> calls;
    // Kept apart from the calls because the blocks hold times, which must be masked before they
    // can be compared.
    std::vector<LogBlock> blocks;
    // The functions fill RunEffects by position, so their order must follow its members. Each
    // holds a pointer to this recorder, which must therefore stay in place until the run has
    // ended.
    RunEffects effects() {
        return {
            [this](const std::vector<LogBlock>& b) {
                calls.push_back("append_logs");
                // Keeps the blocks of the latest call only; a second call would still show as
                // another append_logs in the list.
                blocks = b;
            },
            [this](const std::string& path, std::string_view bytes) {
                calls.push_back("replace_name_file " + path + " " + std::string(bytes));
                return 0;
            },
            [this](const std::string& path, std::uint64_t header_end) {
                calls.push_back("cut_list_lines " + path + " " + std::to_string(header_end));
                return 0;
            },
            [this](const TrackingKeys& keys, std::int32_t, std::int32_t, std::int32_t) {
                // The three numbers after the keys are left unnamed and out of the line, so no
                // expectation here depends on them.
                calls.push_back("record_rejection " + std::to_string(keys.client_ip) + " " +
                                std::string(keys.ip_line_rest) + " " + std::string(keys.sender));
                return TrackingResult{};
            },
            [this](const std::string& source, const std::string& target) {
                calls.push_back("copy_file " + source + " " + target);
            },
            [this](const std::string& path) { calls.push_back("delete_file " + path); },
            [this](const TrackingServerSettings& server, const TrackingKeys&, std::int32_t,
                   std::int32_t, std::int32_t) {
                // Has its own name in the list, so a run that turned to a server could not pass
                // for one that used record_rejection.
                calls.push_back("record_on_server " + server.servers);
                ServerRecord record;
                record.answered = true;
                return record;
            },
        };
    }
};

// The base set-up must run first: the current directory is read after it, and the input files are
// written by relative path.
struct InProcessRun : testing::InTempDirectory {
    std::string here;
    RunPlaces places;
    void SetUp() override {
        testing::InTempDirectory::SetUp();
        here = std::filesystem::current_path().string();
        std::filesystem::create_directory("bin");
        // The program directory ends in a slash and the working directory does not; the expected
        // log path adds its own.
        places = {here + "/bin/", here};
        write_bytes("nf", crlf("[10.0.0.1] mx\nH\n<sam@x.org>\n\nr@a.b\nq@a.b\n"));
        write_bytes("msg",
                    "From: Sam <sam@x.org>\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\nThe "
                    "body of the message.\r\n");
        write_bytes("bin/relation", "[r@a.b]\r\n+sam\r\n\r\n[");
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(here))
            names.push_back(std::filesystem::relative(entry.path(), here).string());
        // Directory iteration has no fixed order, so without the sort two equal listings could
        // compare as different.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(InProcessRun, RecordersSeeEveryChangeAndNothingIsTouched) {
    write_bytes(
        "bin/vorlix.ini",
        default_settings({{"check_relations", "1"}, {"debug", "1"}, {"remove_list_lines", "1"}}));
    // Taken after the settings are written, or the new vorlix.ini would itself count as a change.
    const std::vector<std::string> before = files();
    Recorder recorder;
    EXPECT_EQ(run_filter({"nf", "msg"}, places, recorder.effects()), 1);
    EXPECT_EQ(files(), before);
    // The 64 is the header's length with its blank line: 23 bytes for From, 14 for List-Id, 25 for
    // Subject and 2 for the empty line. The name file is handed over whole, with both recipients.
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{
                  "copy_file nf namefile1", "copy_file msg messagefile1", "delete_file namefile1",
                  "delete_file messagefile1",
                  "replace_name_file nf " + crlf("[10.0.0.1] mx\nH\n<sam@x.org>\n\nr@a.b\nq@a.b\n"),
                  "cut_list_lines msg 64", "append_logs"}));
    ASSERT_EQ(recorder.blocks.size(), 1u);
    EXPECT_EQ(recorder.blocks[0].path, here + "/vorlix.log");
    EXPECT_EQ(mask_times(recorder.blocks[0].bytes),
              crlf("<TIME>\nSending IP-Adress: [10.0.0.1] mx\nHELO Adress: H\nMail From Address: "
                   "<sam@x.org>\nMail to: r@a.b sent without filtering. Bypassed by user "
                   "relation.\nTotal Score : 0 \nMessage keept\n\n"));
}

TEST_F(InProcessRun, TheBombingRecordAndTheSettingsPlace) {
    // No vorlix.ini yet: it is created in the given program directory, not
    // beside the test program.
    write_bytes("bin/adress", "200:<sam@x.org>\r\n");
    Recorder recorder;
    // The recorders do not stop the settings file from being created: that change goes to the disk
    // and not through the effects.
    EXPECT_EQ(run_filter({"nf", "msg"}, places, recorder.effects()), 3);
    EXPECT_TRUE(std::filesystem::exists("bin/vorlix.ini"));
    write_bytes("bin/vorlix.ini", default_settings({{"Mailbombing", "1"}}));
    // Drops what the first run recorded, so that the list below is the second run's alone.
    recorder.calls.clear();
    EXPECT_EQ(run_filter({"nf", "msg"}, places, recorder.effects()), 3);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"record_rejection 167772161 mx sam@x.org", "append_logs"}));
    EXPECT_FALSE(std::filesystem::exists("tracking"));
    EXPECT_FALSE(std::filesystem::exists("vorlix.log"));
}

TEST_F(InProcessRun, TheRealEffectsWriteTheLogsOnce) {
    write_bytes("bin/vorlix.ini", default_settings());
    EXPECT_EQ(run_filter({"nf", "msg"}, places, real_effects()), 0);
    // Compares the whole file, so a block appended twice would fail.
    EXPECT_EQ(mask_times(read_bytes("vorlix.log")),
              crlf("<TIME>\nSending IP-Adress: [10.0.0.1] mx\nHELO Adress: H\nMail From Address: "
                   "<sam@x.org>\nTotal Score : 0 \nMessage keept\n\n"));
}

}  // namespace
}  // namespace vorlix
