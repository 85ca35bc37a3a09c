// The logs of whole runs: one block per run and log, written whatever
// ended the run, and the error log of the start of the run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

const std::string message =
    "From: Sam <s@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";

std::string repeated(const std::string& block, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += block;
    return out;
}

TEST(LogBlocks, OverlappingRunsLeaveWholeBlocks) {
    // Many lines per run in the filter log (one per recipient) and a line
    // in the error log of the current directory.
    Sandbox box;
    std::string name_file = "[10.0.0.1]\r\nH\r\n<s@x.org>\r\n\r\n";
    std::string recipients;
    for (int i = 0; i < 30; ++i) {
        std::string recipient = "r";
        recipient.append(std::to_string(i)).append("@a.b");
        name_file.append(recipient).append("\r\n");
        recipients.append("Mail to: ").append(recipient).append("\n");
    }
    box.settings(default_settings(
        {{"log_all_recipients", "1"}, {"Log_directory", box.root() + "/nowhere"}}));
    box.write("work/nf", name_file);
    box.write("work/msg", message);
    const int runs = 40;
    for (const testing::RunResult& result : box.run_together({"nf", "msg"}, runs))
        EXPECT_EQ(result.exit_code, 0);
    const std::string filter_block = crlf(
        "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\nMail From Address: <s@x.org>\n" +
        recipients + "Total Score : 0 \nMessage keept\n\n");
    const std::string error_block =
        crlf("<TIME>\n Log Path " + box.root() + "/nowhere does not exist! \n");
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")), repeated(filter_block, runs));
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")), repeated(error_block, runs));
}

TEST(LogBlocks, TheStartOfTheRunAndLaterLinesShareTheErrorLog) {
    // vorlix.ini cannot be opened: its lines, then the client address line
    // (written whatever Log_errors says), in one file in their order.
    Sandbox box;
    std::filesystem::create_directory(box.bin() + "/vorlix.ini");
    box.write("work/nf", "[10.0.0.300]\r\nH\r\n<s@x.org>\r\n\r\nr@a.b\r\n");
    box.write("work/msg", message);
    testing::RunResult result = box.run({"nf", "msg"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
              crlf("<TIME>\n Open " + box.bin() +
                   "/vorlix.ini missmatched 21, \n<TIME>\n file_size vorlixini 9, \nUnable to "
                   "determine length of inifile.\nError in IP adress. Must be a number between 0 "
                   "an 255 \n"));
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")), crlf("Total Score : 0 \nMessage keept\n\n"));
}

TEST(LogBlocks, ALogDirectoryThatIsTheCurrentOneByAnotherName) {
    // "." names the current directory: its error log is the early one, and
    // both blocks end up in it in order.
    Sandbox box;
    box.settings(default_settings({{"Log_directory", "."}}));
    box.write("work/msg", message);
    EXPECT_EQ(box.run({"missing", "msg"}).exit_code, 0);
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
              crlf("<TIME>\n 2, missing File does not exist! \n"));
    EXPECT_EQ(box.files("work"), (std::vector<std::string>{"msg", "vorlix_error.log"}));
}

TEST(LogBlocks, ALogThatCannotBeOpenedLeavesTheVerdict) {
    // Both logs are directories: their blocks are dropped, the verdict
    // stands.
    Sandbox box;
    box.write("bin/adress", "200:<s@x.org>\r\n");
    box.write("work/nf", "[10.0.0.1]\r\nH\r\n<s@x.org>\r\n\r\nr@a.b\r\n");
    box.write("work/msg", message);
    std::filesystem::create_directory(box.work() + "/vorlix.log");
    std::filesystem::create_directory(box.work() + "/vorlix_error.log");
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    box.settings(default_settings({{"check_relations", "1"}}));
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    box.write("bin/adress", "");
    box.write("work/nf", "[10.0.0.1]\r\nH\r\n<s@x.org>\r\n\r\nr@a.b\r\n");
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf("[10.0.0.1]\nH\n<s@x.org>\n\nr@a.b\n"));
    EXPECT_EQ(box.files("work"), (std::vector<std::string>{"msg", "nf"}));
}

TEST(LogBlocks, AnInternalFailureWritesTheLinesSoFar) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory needs more than the limit allows";
#else
    // A message of 8 MiB, examined whole, under an address space of 14 MiB:
    // it is read, and the index of its body that a long body list calls
    // for cannot be had. The run fails open and its lines up to the failure
    // are written, with the failure's line.
    Sandbox box;
    box.settings(default_settings({{"Body_Scan_Size", "0"}, {"body_file", "body"}}));
    std::string list;
    for (int i = 0; i < 100; ++i) list += "1:=never-in-any-body-" + std::to_string(i) + "\r\n";
    box.write("bin/body", list);
    box.write("work/nf", "[10.0.0.1]\r\nH\r\n<s@x.org>\r\n\r\nr@a.b\r\n");
    box.write("work/msg", "From: S <s@x.org>\r\nSubject: A fine subject\r\n\r\n" +
                              std::string(std::size_t{8} << 20, 'a'));
    testing::RunOptions options;
    options.internal_error_expected = true;
    options.in_child = [] {
        rlimit limit{std::size_t{14} << 20, std::size_t{14} << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    };
    EXPECT_EQ(box.run({"nf", "msg"}, options).exit_code, 0);
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")), crlf("<TIME>\n internal_error 0 \n"));
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
              crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\nMail From Address: "
                   "<s@x.org>\n"));
#endif
}

}  // namespace
}  // namespace vorlix
