// vorlix-pipe's envelope arguments: what reaches sendmail, and what never
// does. A stand-in sendmail records its arguments; the filter is /bin/true
// (deliver).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "pipe/pipe_adapter.h"
#include "platform/fd.h"

namespace vorlix::pipe {
namespace {

// One run of the pipe: the envelope given to it, and the exit code and sendmail arguments expected
// back.
struct Case {
    const char* name;
    std::string sender;
    std::vector<std::string> recipients;
    int exit_code;
    std::string sendmail_args;  // one argument a line; "" when sendmail must not run
};

TEST(PipeArguments, AnAddressWithALineBreakNeverReachesSendmail) {
    const std::vector<Case> cases = {
        {"plain",
         "alice@example.org",
         {"bob@example.test", "carol@example.test"},
         0,
         "-G\n-i\n-f\nalice@example.org\n--\nbob@example.test\ncarol@example.test\n"},
        {"null sender", "", {"bob@example.test"}, 0, "-G\n-i\n-f\n\n--\nbob@example.test\n"},
        {"LF in a recipient",
         "alice@example.org",
         {"bob@example.test", "x@y\nmallory@evil"},
         65,
         ""},
        {"CR in a recipient", "alice@example.org", {"bob@example.test\r"}, 65, ""},
        {"LF in the sender", "alice@example.org\nmallory@evil", {"bob@example.test"}, 65, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so that an args file left by an earlier row cannot be taken
        // for this one's.
        testing::Sandbox sandbox;
        std::string root = sandbox.root();
        ASSERT_EQ(::mkdir((root + "/state").c_str(), 0700), 0);
        // The script writes args into its own directory, found through $0, one argument a line.
        sandbox.write("sendmail",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
        ASSERT_EQ(::chmod((root + "/sendmail").c_str(), 0700), 0);
        sandbox.write("message", "Subject: minutes\r\n\r\nthe minutes\r\n");
        platform::Fd input(::open((root + "/message").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(input.valid());
        std::vector<std::string> args = {"--log",    "stderr",    "-d",         root + "/state",
                                         "--filter", "/bin/true", "--sendmail", root + "/sendmail",
                                         "-f",       c.sender,    "--"};
        // Recipients go in last, after the "--", each as one element with its line breaks intact.
        args.insert(args.end(), c.recipients.begin(), c.recipients.end());
        EXPECT_EQ(run_pipe(args, input.get()), c.exit_code);
        // An empty expectation can stand for "not run" because a run records at least its fixed
        // options.
        if (c.sendmail_args.empty())
            EXPECT_FALSE(sandbox.exists("args"));
        else
            EXPECT_EQ(sandbox.read("args"), c.sendmail_args);
    }
}

}  // namespace
}  // namespace vorlix::pipe
