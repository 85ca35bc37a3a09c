// Whole runs through the body stage: the empty-body score, the decoding,
// the link scan and the body list in both forms, with the exact bytes of
// both logs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::mask_times;
using testing::Sandbox;

using Overrides = std::vector<std::pair<std::string, std::string>>;

// CR LF lines as the program reads them: sending address, HELO name, sender, an empty line, then
// the recipient. The first three come back in the filter log; the recipient does not appear there.
const std::string name_file = "[10.0.0.1]\r\nhelo.example\r\n<s@x.org>\r\n\r\nr@y.org\r\n";
// The log lines that come before any score when Log is on and a name file is given. mask_times
// puts <TIME> in place of the date, and crlf turns the LF ends into the CR LF of the real file.
const std::string head =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: helo.example\n"
    "Mail From Address: <s@x.org>\n";
// The subject is 18 characters long, so no empty-subject score joins the totals and they come from
// the body stage alone. The word "friend" is also what the subject list finds in
// OneBombingRecordPerRun. The empty line that ends the header is not part of this text; whoever
// writes the message adds it.
const std::string plain_header = "From: <s@x.org>\r\nSubject: hello there friend\r\n";
const std::string base64_header = plain_header + "Content-Transfer-Encoding: base64\r\n";

// A body long enough not to count as short (more than 50 bytes).
std::string long_body(const std::string& text) {
    // The 60 dots and two line ends alone make 64 bytes, so any text passes the 50-byte limit. The
    // dots match no list pattern used here, and they keep the text away from the end of the body.
    return text + "\r\n" + std::string(60, '.') + "\r\n";
}

// Goes with exit code 0. The text is compared byte for byte, including the blank before the first
// line end and the empty line at the end.
std::string kept(int total) {
    return "Total Score : " + std::to_string(total) + " \nMessage keept\n\n";
}
// Goes with exit code 3.
std::string rejected(int total) {
    return "Total Score : " + std::to_string(total) + " \nMessage rejected\n\n";
}

// One whole run: the files to put in the sandbox and the exit code and log bytes that must come
// out.
struct Case {
    const char* name;
    Overrides settings;                    // on top of the default settings
    // Absent and empty are different inputs: without the file the stage gives no empty-body score,
    // while an empty file still runs it and is reported in the error log.
    std::optional<std::string> body_list;  // bin/body; absent: no file
    // Given without the empty line that closes it, which run_cases adds.
    std::string header;                    // CR LF lines
    std::string body;
    // 0 when the message is kept, 3 when it is rejected.
    int want_exit;
    // An empty text also accepts a log that was never created.
    std::string want_log;     // LF line ends, times masked
    std::string want_errors;  // LF line ends
};

// Each case gets its own Sandbox, so logs and lists of one case cannot reach the next. The case
// name is printed with a failed check, since all the cases share the same lines of code.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Sandbox box;
        box.settings(testing::default_settings(c.settings));
        if (c.body_list) box.write("bin/body", *c.body_list);
        box.write("work/name", name_file);
        // The added CR LF is the empty line between header and body; a case that put one in its
        // header would move the start of its body.
        box.write("work/msg", c.header + "\r\n" + c.body);
        testing::RunResult result = box.run({"name", "msg"});
        EXPECT_EQ(result.exit_code, c.want_exit) << c.name;
        std::string log = box.read("work/vorlix.log");
        // A missing file and an empty one both count as "", so a case cannot tell them apart.
        // TheListStepOpensTheFilterLogWhateverLogHolds reads the log directly for that reason.
        EXPECT_EQ(log == "<missing>" ? "" : mask_times(log), crlf(c.want_log)) << c.name;
        std::string errors = box.read("work/vorlix_error.log");
        // Times are not masked here, so a case can only expect error lines that carry none.
        EXPECT_EQ(errors == "<missing>" ? "" : errors, crlf(c.want_errors)) << c.name;
    }
}

// The body list file and Body_Scan decide whether the stage runs at all; the empty-body score of
// 50 is given only when it does.
TEST(BodyStage, GateAndEmptyBody) {
    // The part's own text is 57 bytes (5 for Hello, 2 for the line end, 50 dots), so its size
    // alone would not make it short. The score comes from the single-part rule, whose log line
    // reads "50 Empty Body" and not "Empty body 50".
    const std::string single_part = "--sep1\r\nContent-Type: text/plain\r\n\r\nHello\r\n" +
                                    std::string(50, '.') + "\r\n--sep1--\r\n";
    // The limit is inclusive and counts the line end: 48 + 2 = 50 bytes still score, 49 + 2 = 51
    // do not. Cases with Log_errors 0 expect no message about the empty list, which keeps them to
    // the score alone.
    run_cases({
        {"no body list: no empty-body score",
         {},
         std::nullopt,
         plain_header,
         "hello\r\n",
         0,
         head + kept(0),
         ""},
        {"Body_Scan 0: the body list is not read",
         {{"Body_Scan", "0"}},
         "10:*hello\r\n",
         plain_header,
         "hello\r\n",
         0,
         head + kept(0),
         ""},
        {"an empty body list still runs the stage",
         {},
         "",
         plain_header,
         "hello\r\n",
         0,
         head + "BScore : Empty body 50\n" + kept(50),
         "The file Blacklist is empty.\n"},
        {"a body of the minimum size scores",
         {},
         "",
         plain_header,
         std::string(48, 'x') + "\r\n",
         0,
         head + "BScore : Empty body 50\n" + kept(50),
         "The file Blacklist is empty.\n"},
        {"a body one byte longer does not",
         {{"Log_errors", "0"}},
         "",
         plain_header,
         std::string(49, 'x') + "\r\n",
         0,
         head + kept(0),
         ""},
        {"a single multipart part counts as empty",
         {{"Log_errors", "0"}},
         "",
         plain_header + "Content-Type: multipart/mixed;\r\n boundary=\"sep1\"\r\n",
         single_part,
         0,
         head + "BScore : 50 Empty Body\n" + kept(50),
         ""},
        {"Empty_body 0: no score",
         {{"Empty_body", "0"}, {"Log_errors", "0"}},
         "",
         plain_header,
         "hello\r\n",
         0,
         head + kept(0),
         ""},
    });
}

// With Stop set, the list ends as soon as the total reaches the trigger, but the message is
// rejected only when the total is above it. Reaching and passing are therefore checked apart.
TEST(BodyStage, StopSet) {
    // With a trigger of 10, the first line's 10 ends the list and the message is kept; reading on
    // would give 15 and a rejection. For the negative score, -5 + 12 = 7 is kept, while 12 alone
    // would be rejected. In the error case four lines are reported and add nothing, and the fifth
    // scores 3 although no line end follows it. There -1 is reported as an error, while -5 above
    // is an ordinary score.
    run_cases({
        {"a direct IP link rejects before any list line",
         {},
         "10:*visit\r\n",
         plain_header,
         long_body("visit http://10.0.0.1/x"),
         3,
         head + "Direct IP-Link[http://10.0.0.1]\n" + rejected(100),
         ""},
        {"the runtime line precedes the Total Score line",
         {{"log_runtime", "1"}},
         "10:*visit\r\n",
         plain_header,
         long_body("visit http://10.0.0.1/x"),
         3,
         head + "Direct IP-Link[http://10.0.0.1]\nRuntime: 0.0 Seconds\n" + rejected(100),
         ""},
        {"IP_link 0: no link scan",
         {{"IP_link", "0"}},
         "",
         plain_header,
         long_body("visit http://10.0.0.1/x"),
         0,
         head + kept(0),
         "The file Blacklist is empty.\n"},
        {"a total equal to the trigger stops the list and is kept",
         {{"Trigger_Value", "10"}},
         "10:*word\r\n5:*word\r\n",
         plain_header,
         long_body("a word"),
         0,
         head + "BScore : 10 * word\n" + kept(10),
         ""},
        {"a list line above the trigger",
         {{"Trigger_Value", "10"}},
         "20:wword\r\n5:*word\r\n",
         plain_header,
         long_body("a word"),
         3,
         head + "BScore : 20 w word\n" + rejected(20),
         ""},
        {"a list line above the trigger, without Log",
         {{"Trigger_Value", "10"}, {"Log", "0"}},
         "20:wword\r\n",
         plain_header,
         long_body("a word"),
         3,
         "",
         ""},
        // The empty-body score first meets the trigger before the list:
        // its Total Score line is written whatever Log holds.
        {"the empty-body score above the trigger, without Log",
         {{"Trigger_Value", "10"}, {"Log", "0"}},
         "20:*hello\r\n",
         plain_header,
         "hello\r\n",
         3,
         rejected(50),
         ""},
        {"the empty-body score above the trigger, with Log",
         {{"Trigger_Value", "10"}},
         "20:*hello\r\n",
         plain_header,
         "hello\r\n",
         3,
         head + "BScore : Empty body 50\n" + rejected(50),
         ""},
        {"negative scores lower the total without a line",
         {{"Trigger_Value", "10"}},
         "-5:*word\r\n12:*word\r\n",
         plain_header,
         long_body("a word"),
         0,
         head + "BScore : 12 * word\n" + kept(7),
         ""},
        {"line errors go to the error log, always",
         {{"Log_errors", "0"}},
         "abc\r\n0:*word\r\n5:qword\r\n-1:*word\r\n3:*word",
         plain_header,
         long_body("a word"),
         0,
         head + "BScore : 3 * word\n" + kept(3),
         "Error in file Body on Line 1: \"abc\"\nError in file Body on Line 2: \"0\"\n"
         "Error in file Body on Line 3: \"5\"\nError in file Body on Line 4: \"-1\"\n"},
    });
}

// With Stop zero the trigger no longer ends the list, so each matching line is read and the
// verdict rests on the final sum. The cases also pin down which step writes the Total Score line,
// as it must appear at most once.
TEST(BodyStage, StopZero) {
    // In the first case 20 + 30 - 5 = 45 is above 10, and the total is logged once, after the last
    // line. Without Log the score lines remain but the total line is dropped. In the link case the
    // total line with 100 is already written when the list adds 5, so no second line with 105
    // follows.
    run_cases({
        {"every line is read after the trigger is passed",
         {{"Stop", "0"}, {"Trigger_Value", "10"}},
         "20:*word\r\n30:*dots\r\n-5:*word\r\n",
         plain_header,
         long_body("a word and dots"),
         3,
         head + "BScore : 20 * word\nBScore : 30 * dots\n" + rejected(45),
         ""},
        {"score lines are written without Log",
         {{"Stop", "0"}, {"Trigger_Value", "10"}, {"Log", "0"}},
         "20:*word\r\n30:*dots\r\n",
         plain_header,
         long_body("a word and dots"),
         3,
         "BScore : 20 * word\nBScore : 30 * dots\n",
         ""},
        {"a total below the trigger: the list writes the kept line",
         {{"Stop", "0"}},
         "5:*word\r\n",
         plain_header,
         long_body("a word"),
         0,
         head + "BScore : 5 * word\n" + kept(5),
         ""},
        {"a total of 0: the final verdict writes the kept line",
         {{"Stop", "0"}},
         "5:*absent\r\n",
         plain_header,
         long_body("a word"),
         0,
         head + kept(0),
         ""},
        {"the link's Total Score line comes first and stays the only one",
         {{"Stop", "0"}},
         "5:*visit\r\n",
         plain_header,
         long_body("visit http://10.0.0.1/x"),
         3,
         head + "Direct IP-Link[http://10.0.0.1]\n" + rejected(100) + "BScore : 5 * visit\n",
         ""},
    });
}

// The decoding must come before both the link scan and the list, and must depend on the header.
TEST(BodyStage, DecodedBody) {
    // The text begins with SGVsbG8, which a list line looks for, while "Hello world" can be found
    // only once it is decoded. Exactly one of the two patterns can match, so the score of 10 or 20
    // tells which form the list saw.
    const std::string hello =
        "SGVsbG8gd29ybGQsIHRoaXMgaXMgYSBmYWlybHkgbG9uZyBkZWNvZGVkIG1lc3NhZ2UgYm9keSB0ZXh0Lg==\r\n";
    const std::string link =
        "VmlzaXQgaHR0cDovLzEwLjAuMC4xLyBmb3IgYSBmYWlybHkgbG9uZyBkZWNvZGVkIG9mZmVyIHRvZGF5Lg==\r\n";
    run_cases({
        {"the list sees the decoded text",
         {},
         "10:=Hello world\r\n20:*SGVsbG8\r\n",
         base64_header,
         hello,
         0,
         head + "BScore : 10 = Hello world\n" + kept(10),
         ""},
        {"without the base64 header the text stays encoded",
         {},
         "10:=Hello world\r\n20:*SGVsbG8\r\n",
         plain_header,
         hello,
         0,
         head + "BScore : 20 * SGVsbG8\n" + kept(20),
         ""},
        {"a link in the decoded text",
         {},
         "",
         base64_header,
         link,
         3,
         head + "Direct IP-Link[http://10.0.0.1]\n" + rejected(100),
         "The file Blacklist is empty.\n"},
    });
}

// Inputs at the limits of the scanners: very long hosts, NUL bytes, and matches that would begin
// or run on at the end of the body.
TEST(BodyStage, UnusualInput) {
    // A host of 3013 characters. The whole message still stays below the 4096 bytes examined by
    // default, so the size limit cannot hide the end of the host, which is the part the pattern
    // names.
    const std::string long_host = std::string(3000, 'a') + ".spam.example";
    std::string nul_body = long_body("front");
    // Gives "fr", NUL, "ont", so the pattern "ont" lies wholly behind the NUL. If "=" read past it
    // too, the total would be 30 and not 20.
    nul_body.insert(2, std::string(1, '\0'));
    run_cases({
        {"a web host of any length is taken in full",
         {},
         "10:!spam.example\r\n",
         plain_header,
         long_body("go to http://" + long_host + "/now"),
         0,
         head + "BScore : 10 ! spam.example\n" + kept(10),
         ""},
        {"= stops at a NUL in the body, * reads past it",
         {},
         "10:=ont\r\n20:*ont\r\n",
         plain_header,
         nul_body,
         0,
         head + "BScore : 20 * ont\n" + kept(20),
         ""},
        {"a NUL in a list line ends its pattern",
         {},
         std::string("10:*fr\0zz\r\n", 11),
         plain_header,
         long_body("front"),
         0,
         head + "BScore : 10 * fr\n" + kept(10),
         ""},
        {"an address at the very end of the body",
         {},
         "10:@y.z\r\n",
         plain_header,
         std::string(60, '.') + " x@y.z",
         0,
         head + kept(0),
         ""},
        {"http:// at the very end of the body",
         {},
         "10:!y.z\r\n",
         plain_header,
         std::string(60, '.') + " http://",
         0,
         head + kept(0),
         ""},
        {"a pattern longer than the body",
         {},
         "10:*" + std::string(200, 'x') + "\r\n",
         plain_header,
         std::string(60, 'x') + "\r\n",
         0,
         head + kept(0),
         ""},
    });
}

TEST(BodyStage, ExaminedPartOnly) {
    // The word starts after 5000 bytes of body, past the 4096 bytes that the default
    // Body_Scan_Size examines.
    const std::string body = std::string(5000, '.') + " late word\r\n";
    run_cases({
        {"a word past the examined part is not seen",
         {},
         "10:*late word\r\n",
         plain_header,
         body,
         0,
         head + kept(0),
         ""},
        {"Body_Scan_Size 0 examines everything",
         {{"Body_Scan_Size", "0"}},
         "10:*late word\r\n",
         plain_header,
         body,
         0,
         head + "BScore : 10 * late word\n" + kept(10),
         ""},
    });
}

// A subject total above the trigger let through by `Stop` zero and then a
// body-list rejection count as one rejection for the bombing defence.
TEST(BodyStage, OneBombingRecordPerRun) {
    // Built by hand because run_cases writes no subject list and does not look at the tracking
    // file.
    Sandbox box;
    // Stop zero is what lets the run go on: the subject brings 20, already above the trigger of
    // 10, and the body list then adds 5 for the rejected total of 25.
    box.settings(
        testing::default_settings({{"Stop", "0"}, {"Trigger_Value", "10"}, {"Mailbombing", "1"}}));
    box.write("bin/subject", "20:*friend\r\n");
    box.write("bin/body", "5:*word\r\n");
    box.write("work/name", name_file);
    box.write("work/msg", plain_header + "\r\n" + long_body("a word"));
    EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3);
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
              crlf(head + "SScore : 20 * friend\nBScore : 5 * word\n" + rejected(25)));
    std::string tracking = box.read("work/tracking");
    // An assertion and not an expectation, because substr throws when the file is shorter than the
    // offset.
    ASSERT_GE(tracking.size(), 28u);
    // The count is four bytes with the lowest first, so one rejection reads 1, 0, 0, 0; recording
    // both stages would give 2. The explicit length keeps the NUL bytes in the expected string.
    EXPECT_EQ(tracking.substr(24, 4), std::string("\1\0\0\0", 4));
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

TEST(BodyStage, TheListStepOpensTheFilterLogWhateverLogHolds) {
    // A list line lifts the total with `Log` off: no line is written, but
    // the list step has opened (and so created) the filter log.
    Sandbox box;
    box.settings(testing::default_settings({{"Log", "0"}}));
    box.write("bin/body", "200:*visit\r\n");
    box.write("work/name", name_file);
    box.write("work/msg", plain_header + "\r\n" + long_body("visit us"));
    EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3);
    // An absent file would read as "<missing>", so the empty text proves that the log was created.
    EXPECT_EQ(box.read("work/vorlix.log"), "");
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A message examined whole is mapped with Body_Scan_Size 0 and read with a
// limit above its length: both runs give the same exit code and the same
// bytes of both logs, whatever the body does with its bytes (decoded in
// place, NUL bytes, a match in its very last bytes, a file whose length is
// a whole number of pages, a header without an end).
TEST(BodyStage, AMappedMessageGivesWhatAReadOneGives) {
    // One line for each of the five kinds of pattern, so each kind of search runs over both the
    // mapped and the read buffer.
    const std::string list =
        "10:*lastword\r\n5:=after\r\n7:@example.org\r\n3:!bad.example\r\n2:wword\r\n";
    // Cuts or fills the text to size - 8 and adds the 8 bytes of "lastword", so the result has
    // exactly the given size. The text passed in must be shorter than that, or its end is lost.
    auto sized = [](std::string text, std::size_t size) {
        text.resize(size - 8, '.');
        return text + "lastword";
    };
    const std::string encoded =  // "see http://10.1.2.3/ mail a@example.org lastword"
        "c2VlIGh0dHA6Ly8xMC4xLjIuMy8gbWFpbCBhQGV4YW1wbGUub3JnIGxhc3R3b3Jk\r\n";
    // At 8192 bytes the message fills two 4096-byte pages, so a mapping has no zero bytes after
    // the last character, as it would in a partly filled page. The match placed there shows
    // whether a search depends on them.
    const std::vector<std::pair<const char*, std::string>> messages = {
        {"base64 body", base64_header + "\r\n" + encoded + std::string(100, '.') + "\r\n"},
        {"a match in the last bytes",
         plain_header + "\r\n" + std::string(30000, 'w') + " http://x.bad.example/ lastword"},
        {"two pages exactly", sized(plain_header + "\r\nword a@example.org\r\n", 8192)},
        {"a NUL before a pattern",
         plain_header + "\r\n" + std::string(100, '.') + std::string(1, '\0') + " after word"},
        {"LF lines",
         "From: <s@x.org>\nSubject: hi\n\nword after lastword\n" + std::string(80, '.')},
        {"a header without an end", plain_header + std::string(5000, 'x')},
    };
    for (const auto& [name, message] : messages) {
        // Index 0 holds the run that reads the message, index 1 the one that maps it.
        std::string logs[2];
        int exits[2];
        for (int mapped = 0; mapped < 2; ++mapped) {
            Sandbox box;
            // 63 KiB is 64512 bytes, more than twice the longest message here, so both runs
            // examine everything. Stop zero keeps the list going after a direct IP link has
            // scored.
            box.settings(testing::default_settings(
                {{"Body_Scan_Size", mapped ? "0" : "63"}, {"Stop", "0"}}));
            box.write("bin/body", list);
            box.write("work/name", name_file);
            box.write("work/msg", message);
            exits[mapped] = box.run({"name", "msg"}).exit_code;
            // Both logs go into one string, with a bar between them so that text moving from one
            // log to the other would show as a difference.
            logs[mapped] =
                mask_times(box.read("work/vorlix.log")) + "|" +
                (box.exists("work/vorlix_error.log") ? box.read("work/vorlix_error.log") : "");
        }
        EXPECT_EQ(exits[1], exits[0]) << name;
        EXPECT_EQ(logs[1], logs[0]) << name;
        // Every body here has something that the list finds.
        const bool has_body = std::string_view(name) != "a header without an end";
        // Equal logs would also result if both runs found nothing; this makes sure the comparison
        // covers real matches. Checking the first log is enough, since the two were just compared.
        EXPECT_EQ(logs[0].find("BScore") != std::string::npos, has_body) << name << ": " << logs[0];
    }
}

}  // namespace
}  // namespace vorlix
