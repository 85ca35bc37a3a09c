// The list-line cut: which runs rewrite the message file, and the bytes
// that they leave in it.
#include "run/cut_list_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

const std::string name_file = crlf("[10.0.0.1]\nH\n<sam@x.org>\n\nr@a.b\n");
const std::string body = "The body of the message.\r\nSecond line.\r\n";

struct CutRun : ::testing::Test {
    Sandbox box;
    testing::RunResult run(const std::string& message_name, const std::string& message,
                           std::vector<std::pair<std::string, std::string>> settings) {
        box.settings(default_settings(settings));
        box.write("work/nf", name_file);
        box.write("work/" + message_name, message);
        return box.run({"nf", message_name});
    }
    ino_t inode(const std::string& path) {
        struct stat st {};
        return ::stat((box.root() + "/" + path).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(CutRun, Table) {
    const std::string three =
        "Received: from x\r\nList-Id: <l.x.org>\r\nSubject: A fine subject\r\n\r\n";
    const std::vector<std::pair<std::string, std::string>> on = {{"remove_list_lines", "1"}};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string message;
        std::string want;  // empty: the file is not touched
        int exit_code;
    } cases[] = {
        {"the cut drops the header from the first List- line", on, three + body,
         "Received: from x\r\n\r\n" + body, 0},
        {"off", {{"remove_list_lines", "0"}}, three + body, "", 0},
        {"no List- line", on, "Received: from x\r\nSubject: A fine subject\r\n\r\n" + body, "", 0},
        {"a List- line at the very start is not recorded", on,
         "List-Id: <l.x.org>\r\nSubject: A fine subject\r\n\r\n" + body, "", 0},
        {"the next List- line is recorded instead", on,
         "list-help: <x>\r\nReceived: from x\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\n" +
             body,
         "list-help: <x>\r\nReceived: from x\r\n\r\n" + body, 0},
        {"a rejected message is not cut",
         {{"remove_list_lines", "1"}, {"Trigger_Value", "-1"}},
         three + body,
         "",
         3},
        {"a final refusal with relations and nothing bypassed is not cut",
         {{"remove_list_lines", "1"},
          {"check_relations", "1"},
          {"Trigger_Value", "-1"},
          {"Body_Scan", "0"}},
         three + body,
         "",
         3},
        {"a refusal by the address list with relations is cut",
         {{"remove_list_lines", "1"},
          {"check_relations", "1"},
          {"address_file", box.bin() + "/refuse"}},
         three + body,
         "Received: from x\r\n\r\n" + body,
         1},
        {"an accepted message with relations is cut",
         {{"remove_list_lines", "1"}, {"check_relations", "1"}},
         three + body,
         "Received: from x\r\n\r\n" + body,
         1},
        {"LF line ends keep their bytes before the cut", on,
         "Received: from x\nList-Id: <l>\nSubject: A fine subject\n\nThe body of the message.\n",
         "Received: from x\n\r\nThe body of the message.\n", 0},
        {"a base64 body goes back as it is in the file",
         {{"remove_list_lines", "1"}, {"Body_Scan", "1"}},
         "List-Help: <x>\r\nReceived: x\r\nList-Id: <l>\r\nContent-Transfer-Encoding: "
         "base64\r\nSubject: A fine subject\r\n\r\nVGhlIGJvZHkgb2YgdGhlIG1lc3NhZ2Uu\r\n",
         "List-Help: <x>\r\nReceived: x\r\n\r\nVGhlIGJvZHkgb2YgdGhlIG1lc3NhZ2Uu\r\n",
         0},
    };
    for (const Case& c : cases) {
        // A body list that runs the body stage and never scores.
        box.write("bin/body", "1:=never-in-any-body\r\n");
        box.write("bin/refuse", "200:<sam@x.org>\r\n");
        box.write("work/msg", c.message);
        ino_t before = inode("work/msg");
        auto result = run("msg", c.message, c.settings);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        if (c.want.empty()) {
            EXPECT_EQ(box.read("work/msg"), c.message) << c.name;
            EXPECT_EQ(inode("work/msg"), before) << c.name << ": the file was rewritten";
        } else {
            EXPECT_EQ(box.read("work/msg"), c.want) << c.name;
        }
        EXPECT_EQ(box.files("work"), (std::vector<std::string>{"msg", "nf", "vorlix.log"}))
            << c.name;
    }
}

TEST_F(CutRun, AMessageLargerThanTheScanKeepsItsWholeBody) {
    std::string long_body;
    for (int i = 0; i < 400; ++i)
        long_body += "line " + std::to_string(i) + " of the long body\r\n";
    long_body += "LAST";
    ASSERT_GT(long_body.size(), 2u * 1024 + 1);
    auto result =
        run("msg", "Received: x\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\n" + long_body,
            {{"remove_list_lines", "1"}, {"Body_Scan_Size", "2"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(box.read("work/msg"), "Received: x\r\n\r\n" + long_body);
}

TEST_F(CutRun, AFailedRewriteLeavesTheFile) {
    // The name is too long for the temporary file beside it.
    const std::string name(245, 'm');
    const std::string message =
        "Received: x\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\n" + body;
    struct Case {
        const char* name;
        const char* log_errors;
        int exit_code;
        std::string errors;
    } cases[] = {
        {"with Log_errors: an error stop", "1", 0, "<TIME>\n open_message_file 36 \n"},
        {"without: the outcome's own code", "0", 1, "<missing>"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        auto result = run(
            name, message,
            {{"remove_list_lines", "1"}, {"check_relations", "1"}, {"Log_errors", c.log_errors}});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(box.read("work/" + name), message) << c.name;
        EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
                  c.errors == "<missing>" ? c.errors : crlf(c.errors))
            << c.name;
    }
}

}  // namespace
}  // namespace vorlix
