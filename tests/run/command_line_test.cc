// The filter's own --help and --version: only a command line made of one of
// them alone is answered; every other command line is a mail server's call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/version.h"
#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

TEST(CommandLine, VersionAndHelpAloneAnswerWithoutTouchingAFile) {
    struct Row {
        const char* argument;
        std::string want_start;
    } rows[] = {
        {"--version", std::string("vorlix ") + version_text + "\n"},
        {"--help", "Usage: vorlix NAMEFILE MESSAGEFILE\n"},
    };
    for (const Row& row : rows) {
        Sandbox box;
        testing::RunResult result = box.run({row.argument});
        EXPECT_EQ(result.exit_code, 0) << row.argument;
        EXPECT_TRUE(result.stdout_text.starts_with(row.want_start)) << result.stdout_text;
        EXPECT_EQ(box.files("bin"), std::vector<std::string>{"vorlix"}) << row.argument;
        EXPECT_TRUE(box.files("work").empty()) << row.argument;
    }
    Sandbox box;
    // The usage names the program directory where the settings are read.
    EXPECT_NE(box.run({"--help"}).stdout_text.find("\n  " + box.bin() + "/\n"), std::string::npos);
}

TEST(CommandLine, OtherSpellingsAreMessageFiles) {
    for (const char* argument : {"-h", "-V", "--HELP", "--help=1", "--versions", " --help"}) {
        Sandbox box;
        box.settings(default_settings());
        testing::RunResult result = box.run({argument});
        EXPECT_EQ(result.exit_code, 0) << argument;  // the message file cannot be opened
        EXPECT_EQ(result.stdout_text, "") << argument;
        EXPECT_TRUE(box.exists("work/vorlix_error.log")) << argument;
    }
}

TEST(CommandLine, FilesNamedLikeTheOptionsAreFilesBesideASecondArgument) {
    const std::string names = "[10.0.0.1]\nH\n<s@x.org>\n\nr@a.b\n";
    // A short subject: 20 points, above a trigger of 10.
    const std::string message =
        crlf("From: S <s@x.org>\nSubject: Hi\n\nThe body of this message.\n");
    const std::vector<std::vector<std::string>> calls{{"--help", "--version"},
                                                      {"--version", "--help"}};
    for (const std::vector<std::string>& arguments : calls) {
        Sandbox box;
        box.settings(default_settings({{"Trigger_Value", "10"}}));
        box.write("work/" + arguments[0], names);
        box.write("work/" + arguments[1], message);
        testing::RunResult result = box.run(arguments);
        EXPECT_EQ(result.exit_code, 3) << arguments[0];
        EXPECT_EQ(result.stdout_text, "") << arguments[0];
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
                  crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\nMail From Address: "
                       "<s@x.org>\nScore : 20, Empty Subject\nTotal Score : 20 \nMessage "
                       "rejected\n\n"))
            << arguments[0];
    }
}

}  // namespace
}  // namespace vorlix
