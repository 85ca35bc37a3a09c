// vorlix-pipe --status-header, run whole as pipe(8) runs it: the message
// that reaches sendmail begins with X-Vorlix-Status made of the run's own
// scores (folded, CR LF as the rest of the message); a refused message is
// discarded, and a run that failed gives no field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix::pipe {
namespace {

namespace fs = std::filesystem;

struct StatusCase {
    const char* name;
    std::string subject;
    std::string filter;           // relative to the sandbox
    std::string reinjected_head;  // what sendmail reads up to "From:"; "-": sendmail not run
};

TEST(PipeStatus, TheFieldReachesSendmailBeforeTheMessage) {
    const std::string minutes =
        "X-Vorlix-Status: No, score=-44 trigger=99 hits=AScore(-50 alice@example.org)\r\n"
        " SScore(1 * minutes) SScore(2 * minutes) SScore(3 * minutes)\r\n";
    const std::vector<StatusCase> cases = {
        {"folded", "minutes", "bin/vorlix", minutes},
        // Shorter than Minimum_subject_size: a score of no list line, before the sender's.
        {"a short subject", "lunch", "bin/vorlix",
         "X-Vorlix-Status: No, score=-30 trigger=99 hits=Score(20 Empty Subject)\r\n"
         " AScore(-50 alice@example.org)\r\n"},
        {"refused: discarded", "VIAGRA-SUBJECT", "bin/vorlix", "-"},
        {"the filter failed: no field", "minutes", "bin/missing", ""},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Sandbox box;
        box.settings(testing::default_settings(
            {{"From_address", "1"}, {"From_name", "0"}, {"Body_Scan", "0"}, {"Log", "1"}}));
        box.write("bin/adress", "-50:<alice@example.org>\r\n");
        box.write("bin/subject",
                  "150:*VIAGRA-SUBJECT\r\n1:*minutes\r\n2:*minutes\r\n"
                  "3:*minutes\r\n");
        box.write("sendmail", "#!/bin/sh\ncat > \"$(dirname \"$0\")/reinjected\"\n");
        ASSERT_EQ(::chmod((box.root() + "/sendmail").c_str(), 0700), 0);
        const std::string message =
            "From: Alice <alice@example.org>\nTo: <bob@example.test>\n"
            "Subject: " +
            c.subject + "\n\nthe minutes of the meeting\n";
        box.write("message", message);
        fs::copy_file(VORLIX_PIPE_EXECUTABLE, box.bin() + "/vorlix-pipe");
        testing::RunOptions options;
        options.program = "bin/vorlix-pipe";
        const std::string input = box.root() + "/message";
        options.in_child = [input] {
            int fd = ::open(input.c_str(), O_RDONLY);
            ::dup2(fd, STDIN_FILENO);
        };
        testing::RunResult run =
            box.run({"--log", "stderr", "--status-header", "-d", box.work(), "--filter",
                     box.root() + "/" + c.filter, "--sendmail", box.root() + "/sendmail", "-a",
                     "192.0.2.1", "-n", "client.example.org", "-h", "client.example.org", "-f",
                     "alice@example.org", "--", "bob@example.test"},
                    options);
        EXPECT_EQ(run.exit_code, 0);
        if (c.reinjected_head == "-") {
            EXPECT_FALSE(box.exists("reinjected"));
            continue;
        }
        std::string got = box.read("reinjected");
        EXPECT_EQ(got.substr(0, got.find("From:")), c.reinjected_head) << testing::shown(got);
        EXPECT_TRUE(got.ends_with("the minutes of the meeting\r\n")) << testing::shown(got);
    }
}

}  // namespace
}  // namespace vorlix::pipe
