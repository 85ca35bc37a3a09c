// The list-line cut: which runs rewrite the message file, and the bytes
// that they leave in it; the line filter on its own, in chunks of every
// size.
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
using testing::shown;

// Two recipients, so that a relation can bypass one and filter the other.
const std::string name_file = crlf("[10.0.0.1]\nH\n<sam@x.org>\n\nr@a.b\nq@a.b\n");
// Holds a List-Id line of its own, so a cut that ran on past the blank line after the header would
// show as a missing body line.
const std::string body = "The body of the message.\r\nList-Id: in the body\r\nSecond line.\r\n";

// The header with its List- lines and their continuation lines removed.
std::string cut_whole(const std::string& header) {
    // One ListLineCut serves one header, since it carries its state from feed to feed. The empty
    // feed marks the end and lets out bytes still held back: after "List-Id: x\r\nLis" the "Lis"
    // could yet become a List- line, and without that last call it would be lost.
    ListLineCut cut;
    std::string out;
    cut.feed(header, &out);
    cut.feed({}, &out);
    return out;
}

// The rows fix what counts as a line and as a continuation. In "A: 1\nList-Id: x\r\n y\rB:
// 2\r\n\n" the List-Id line ends at CR LF, " y" starts with a space and goes with it up to the
// lone CR, and "B: 2" is kept, which leaves "A: 1\nB: 2\r\n\n".
TEST(ListLineCut, Lines) {
    struct Case {
        const char* name;
        std::string header;
        std::string want;
    } cases[] = {
        {"CR LF lines", "Received: x\r\nList-Id: <l>\r\nSubject: s\r\n\r\n",
         "Received: x\r\nSubject: s\r\n\r\n"},
        {"LF lines keep their line ends", "Received: x\nList-Id: <l>\nSubject: s\n\n",
         "Received: x\nSubject: s\n\n"},
        {"CR alone ends a line", "Received: x\rList-Id: <l>\rSubject: s\r\r",
         "Received: x\rSubject: s\r\r"},
        {"the first line of the message", "List-Id: <l>\r\nSubject: s\r\n\r\n",
         "Subject: s\r\n\r\n"},
        {"letters in any case, every List- line", "lIsT-help: <h>\r\nA: b\r\nLIST-ID: <l>\r\n\r\n",
         "A: b\r\n\r\n"},
        {"continuation lines go with their line",
         "List-Unsubscribe: <a>,\r\n <b>,\r\n\t<c>\r\nSubject: s\r\n\r\n", "Subject: s\r\n\r\n"},
        {"a continuation of another line stays", "Subject: s\r\n more\r\nList-Id: <l>\r\n\r\n",
         "Subject: s\r\n more\r\n\r\n"},
        {"not quite List-", "List: x\r\nX-List-Id: <l>\r\nLists-: y\r\nList\r\n\r\n",
         "List: x\r\nX-List-Id: <l>\r\nLists-: y\r\nList\r\n\r\n"},
        {"a List- line without a value", "List-\r\nA: b\r\n\r\n", "A: b\r\n\r\n"},
        {"mixed line ends", "A: 1\nList-Id: x\r\n y\rB: 2\r\n\n", "A: 1\nB: 2\r\n\n"},
        {"a header that ends inside a line's first bytes", "List-Id: x\r\nLis", "Lis"},
        {"no List- line", "A: 1\r\nB: 2\r\n\r\n", "A: 1\r\nB: 2\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(cut_whole(c.header)), shown(c.want)) << c.name;
        // The same bytes whatever the chunks.
        for (std::size_t size = 1; size <= 7; ++size) {
            // "List-" is five bytes long, so sizes 1 to 7 split it at various places and also part
            // a CR from its LF. The filter has to remember both across calls. The loop stops
            // before the end of the header, so no chunk is empty and none is mistaken for the end
            // mark.
            ListLineCut cut;
            std::string out;
            for (std::size_t at = 0; at < c.header.size(); at += size)
                cut.feed(std::string_view(c.header).substr(at, size), &out);
            cut.feed({}, &out);
            EXPECT_EQ(shown(out), shown(c.want)) << c.name << ", chunks of " << size;
            // The caller can tell from found() whether there is anything to rewrite, so it must be
            // false when the output equals the input.
            EXPECT_EQ(cut.found(), c.want != c.header) << c.name;
        }
    }
}

struct CutRun : ::testing::Test {
    Sandbox box;
    // Writes the name file afresh for every run, because a run with check_relations rewrites it
    // and the next one would start from the changed recipients.
    testing::RunResult run(const std::string& message_name, const std::string& message,
                           std::vector<std::pair<std::string, std::string>> settings) {
        box.settings(default_settings(settings));
        box.write("work/nf", name_file);
        box.write("work/" + message_name, message);
        return box.run({"nf", message_name});
    }
    // Tells a rewrite from an untouched file even when the bytes are equal: a file replaced by a
    // new one gets another inode. Gives 0 if the path cannot be examined.
    ino_t inode(const std::string& path) {
        struct stat st {};
        return ::stat((box.root() + "/" + path).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(CutRun, Table) {
    // The usual message of the table and its expected header after the cut; the body is appended
    // to both in the rows, so it has to come back byte for byte.
    const std::string three =
        "Received: from x\r\nList-Id: <l.x.org>\r\nSubject: A fine subject\r\n\r\n";
    const std::string three_cut = "Received: from x\r\nSubject: A fine subject\r\n\r\n";
    const std::vector<std::pair<std::string, std::string>> on = {{"remove_list_lines", "1"}};
    const std::vector<std::pair<std::string, std::string>> relations = {{"remove_list_lines", "1"},
                                                                        {"check_relations", "1"}};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string relation;  // the relation file; empty for none
        std::string message;
        std::string want;  // empty: the file is not touched
        int exit_code;
    } cases[] = {
        {"the cut removes the List- lines and nothing else", on, "", three + body, three_cut + body,
         0},
        {"off", {{"remove_list_lines", "0"}}, "", three + body, "", 0},
        {"no List- line", on, "", three_cut + body, "", 0},
        {"a List- line at the very start", on, "",
         "List-Id: <l.x.org>\r\nSubject: A fine subject\r\n\r\n" + body,
         "Subject: A fine subject\r\n\r\n" + body, 0},
        {"MIME lines after the List- line stay", on, "",
         "List-Id: <l>\r\nDate: Tue, 22 Dec 2026\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nSubject: A fine subject\r\n\r\n" +
             body,
         "Date: Tue, 22 Dec 2026\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nSubject: A fine subject\r\n\r\n" +
             body,
         0},
        {"a rejected message is not cut",
         {{"remove_list_lines", "1"}, {"Trigger_Value", "-1"}},
         "",
         three + body,
         "",
         3},
        {"with relations, a final refusal that bypasses nobody is not cut",
         {{"remove_list_lines", "1"},
          {"check_relations", "1"},
          {"Trigger_Value", "-1"},
          {"Body_Scan", "0"}},
         "",
         three + body,
         "",
         3},
        {"with relations, an address-list refusal that bypasses nobody is not cut",
         {{"remove_list_lines", "1"},
          {"check_relations", "1"},
          {"address_file", box.bin() + "/refuse"}},
         "",
         three + body,
         "",
         3},
        {"with relations, a refusal that bypasses a recipient is cut",
         {{"remove_list_lines", "1"},
          {"check_relations", "1"},
          {"address_file", box.bin() + "/refuse"}},
         "[r@a.b]\r\n+sam\r\n\r\n[",
         three + body,
         three_cut + body,
         1},
        {"with relations, an accepted message is cut", relations, "", three + body,
         three_cut + body, 1},
        {"LF line ends stay LF", on, "",
         "Received: from x\nList-Id: <l>\n continued\nSubject: A fine subject\n\nThe body of the "
         "message.\n",
         "Received: from x\nSubject: A fine subject\n\nThe body of the message.\n", 0},
        {"a base64 body goes back as it is in the file",
         {{"remove_list_lines", "1"}, {"Body_Scan", "1"}},
         "",
         "List-Help: <x>\r\nReceived: x\r\nList-Id: <l>\r\nContent-Transfer-Encoding: "
         "base64\r\nSubject: A fine subject\r\n\r\nVGhlIGJvZHkgb2YgdGhlIG1lc3NhZ2Uu\r\n",
         "Received: x\r\nContent-Transfer-Encoding: base64\r\nSubject: A fine "
         "subject\r\n\r\nVGhlIGJvZHkgb2YgdGhlIG1lc3NhZ2Uu\r\n",
         0},
    };
    for (const Case& c : cases) {
        // A body list that runs the body stage and never scores.
        box.write("bin/body", "1:=never-in-any-body\r\n");
        box.write("bin/refuse", "200:<sam@x.org>\r\n");
        // The sandbox is shared by all rows, so a relation left by an earlier row would bypass a
        // recipient in this one. Removing a file that is not there is no error.
        std::filesystem::remove(box.bin() + "/relation");
        if (!c.relation.empty()) box.write("bin/relation", c.relation);
        // Once the old log is gone, the list of files at the end of the loop shows that this run
        // wrote its own.
        std::filesystem::remove(box.work() + "/vorlix.log");
        // Creates the file so that it has an inode to note. run() then writes the same bytes
        // again, so the comparison below relies on Sandbox::write reusing the existing file
        // instead of replacing it.
        box.write("work/msg", c.message);
        ino_t before = inode("work/msg");
        auto result = run("msg", c.message, c.settings);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        if (c.want.empty()) {
            EXPECT_EQ(box.read("work/msg"), c.message) << c.name;
            EXPECT_EQ(inode("work/msg"), before) << c.name << ": the file was rewritten";
        } else {
            EXPECT_EQ(shown(box.read("work/msg")), shown(c.want)) << c.name;
        }
        // The exact list also rules out an error log and a temporary file left by the rewrite.
        EXPECT_EQ(box.files("work"), (std::vector<std::string>{"msg", "nf", "vorlix.log"}))
            << c.name;
    }
}

// The scan reads just the start of the message, while the rewrite has to carry over all of it. The
// 400 lines and "LAST" make 10694 bytes, about five times the 2 KiB set by Body_Scan_Size, so a
// rewrite made from the scanned part would be cut short.
TEST_F(CutRun, AMessageLargerThanTheScanKeepsItsWholeBody) {
    std::string long_body;
    for (int i = 0; i < 400; ++i)
        long_body += "line " + std::to_string(i) + " of the long body\r\n";
    // No line end after it, so the copy must also keep a last line that is not closed.
    long_body += "LAST";
    ASSERT_GT(long_body.size(), 2u * 1024 + 1);
    auto result =
        run("msg", "Received: x\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\n" + long_body,
            {{"remove_list_lines", "1"}, {"Body_Scan_Size", "2"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(box.read("work/msg"), "Received: x\r\nSubject: A fine subject\r\n\r\n" + long_body);
}

}  // namespace
}  // namespace vorlix
