// vorlix-pipe without --filter runs the filter beside it from its own copy
// of the filter's code, in a fork: the verdicts, the filter's log and what
// reaches sendmail are those of the filter's own process, and a filter
// missing beside it is a filter that could not start.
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

struct FilterCase {
    const char* name;
    std::string subject;
    bool filter_beside;
    std::string verdict;  // of the pipe's log line
    bool reinjected;
    std::string filter_log;  // the filter's log after its time line; "" when it must not run
};

TEST(PipeFilter, TheBuiltInFilterAnswersAsTheFilterProcess) {
    const char* head =
        "Sending IP-Adress: [192.0.2.1]\r\nHELO Adress: \r\nMail From Address: "
        "<alice@example.org>\r\n";
    const std::vector<FilterCase> cases = {
        {"delivered", "minutes", true, "verdict=deliver filter=\"exit 0\"", true,
         std::string(head) + "Total Score : 0 \r\nMessage keept\r\n\r\n"},
        {"refused: discarded", "VIAGRA-SUBJECT", true, "verdict=discard filter=\"exit 3\"", false,
         std::string(head) +
             "SScore : 150 * VIAGRA-SUBJECT\r\nTotal Score : 150 \r\nMessage rejected\r\n\r\n"},
        {"no filter beside the pipe", "minutes", false,
         "verdict=deliver-unfiltered filter=\"not started: No such file or directory\"", true, ""},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Sandbox box;
        box.settings(testing::default_settings(
            {{"From_address", "1"}, {"From_name", "0"}, {"Body_Scan", "0"}, {"Log", "1"}}));
        box.write("bin/subject", "150:*VIAGRA-SUBJECT\r\n");
        box.write("sendmail", "#!/bin/sh\ncat > \"$(dirname \"$0\")/reinjected\"\n");
        ASSERT_EQ(::chmod((box.root() + "/sendmail").c_str(), 0700), 0);
        box.write("message", "From: <alice@example.org>\nTo: <bob@example.test>\nSubject: " +
                                 c.subject + "\n\nthe minutes of the meeting\n");
        fs::copy_file(VORLIX_PIPE_EXECUTABLE, box.bin() + "/vorlix-pipe");
        if (!c.filter_beside) fs::remove(box.bin() + "/vorlix");
        testing::RunOptions options;
        options.program = "bin/vorlix-pipe";
        const std::string input = box.root() + "/message";
        const std::string errors = box.root() + "/errors";
        options.in_child = [input, errors] {
            ::dup2(::open(input.c_str(), O_RDONLY), STDIN_FILENO);
            ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        };
        testing::RunResult run =
            box.run({"--log", "stderr", "-d", box.work(), "--sendmail", box.root() + "/sendmail",
                     "-a", "192.0.2.1", "-f", "alice@example.org", "--", "bob@example.test"},
                    options);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(box.read("errors").find(c.verdict), std::string::npos) << box.read("errors");
        EXPECT_EQ(box.exists("reinjected"), c.reinjected);
        if (c.reinjected) {
            EXPECT_TRUE(box.read("reinjected").ends_with("the minutes of the meeting\r\n"));
        }
        // The filter's log, where the filter's own process writes it.
        std::string log = box.exists("work/vorlix.log") ? box.read("work/vorlix.log") : "";
        if (c.filter_log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(log.substr(log.find("\r\n") + 2), c.filter_log) << testing::shown(log);
        }
    }
}

}  // namespace
}  // namespace vorlix::pipe
