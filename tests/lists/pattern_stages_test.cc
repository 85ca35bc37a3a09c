// Whole runs through the sender-name list and the subject list: exit codes
// and the exact bytes of both logs.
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

// Runs the whole program in a sandbox per case and compares its exit code, 3 for a refused message
// and 0 for a kept one, and both logs byte for byte. run_cases writes the settings, the lists, the
// name file and the message, then starts the run. The expected log is put together from head, the
// score lines of the case and kept or rejected with the total. name_file and head share the IP,
// HELO and sender values, so they must be changed together. The last test checks the tracking file
// instead.
const std::string name_file = "[10.0.0.1]\r\nhelo.example\r\n<s@x.org>\r\n\r\nr@y.org\r\n";
// Compared byte for byte after mask_times has put <TIME> in place of the time, so the odd
// spellings are part of the expected text.
const std::string head =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: helo.example\n"
    "Mail From Address: <s@x.org>\n";

struct Case {
    const char* name;
    Overrides settings;                         // on top of the base settings below
    std::optional<std::string> from_name_list;  // bin/from_name; absent: no file
    std::optional<std::string> subject_list;    // bin/subject
    std::string header;                         // the header lines, CR LF each
    int want_exit;
    std::string want_log;     // LF line ends, times masked
    std::string want_errors;  // LF line ends
};

const std::string header_ab_cd = "From: \"Ab Cd\" <s@x.org>\r\nSubject: hello there friend\r\n";

std::string kept(int total) {
    return "Total Score : " + std::to_string(total) + " \nMessage keept\n\n";
}
std::string rejected(int total) {
    return "Total Score : " + std::to_string(total) + " \nMessage rejected\n\n";
}

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Sandbox box;
        Overrides settings = c.settings;
        // A base setting is added only where the case does not set the same key, so a case with
        // Trigger_Value 99 hands over that key once, not again with 10.
        for (const auto& base :
             Overrides{{"From_name", "1"}, {"Body_Scan", "0"}, {"Trigger_Value", "10"}}) {
            bool given = false;
            for (const auto& own : c.settings) given = given || own.first == base.first;
            if (!given) settings.push_back(base);
        }
        box.settings(testing::default_settings(settings));
        // An absent list is left unwritten rather than written empty, because the skipped stage
        // for a missing file is itself a case.
        if (c.from_name_list) box.write("bin/from_name", *c.from_name_list);
        if (c.subject_list) box.write("bin/subject", *c.subject_list);
        box.write("work/name", name_file);
        // The header lines already end in CR LF, so one more makes the empty line between header
        // and body.
        box.write("work/msg", c.header + "\r\nhello body\r\n");
        testing::RunResult result = box.run({"name", "msg"});
        EXPECT_EQ(result.exit_code, c.want_exit) << c.name;
        std::string log = box.read("work/vorlix.log");
        // read gives "<missing>" for a file that is not there; it is turned into an empty text, so
        // a case expecting "" accepts an absent log as well as an empty one.
        EXPECT_EQ(log == "<missing>" ? "" : mask_times(log), crlf(c.want_log)) << c.name;
        std::string errors = box.read("work/vorlix_error.log");
        EXPECT_EQ(errors == "<missing>" ? "" : errors, crlf(c.want_errors)) << c.name;
    }
}

// Reaching the trigger and exceeding it differ. With the trigger at 10, two lines of 6 make 12:
// the third line is not scored and the message is rejected. A total of exactly 10 also keeps the
// subject list from being scored, but the message is kept with exit 0. A negative score is added
// and logged like a positive one.
TEST(SenderNameStage, Scoring) {
    run_cases({
        {"every matching line adds",
         {{"Trigger_Value", "99"}},
         "5:*ab\r\n7:wcd\r\n",
         std::nullopt,
         header_ab_cd,
         0,
         head + "NScore : 5 * ab\nNScore : 7 w cd\n" + kept(12),
         ""},
        {"the scan stops once the total reaches the trigger",
         {},
         "6:*ab\r\n6:*ab\r\n6:*ab\r\n",
         std::nullopt,
         header_ab_cd,
         3,
         head + "NScore : 6 * ab\nNScore : 6 * ab\n" + rejected(12),
         ""},
        {"a total equal to the trigger is no rejection, and stops the subject list",
         {},
         "10:*ab\r\n",
         "5:*hello\r\n",
         header_ab_cd,
         0,
         head + "NScore : 10 * ab\n" + kept(10),
         ""},
        {"a negative score writes its NScore line",
         {},
         "-5:*ab\r\n",
         std::nullopt,
         header_ab_cd,
         0,
         head + "NScore : -5 * ab\n" + kept(-5),
         ""},
        {"the pattern in capitals is shown so",
         {},
         "4:Uab\n",
         std::nullopt,
         "From: AB CD <s@x.org>\r\nSubject: hello there friend\r\n",
         0,
         head + "NScore : 4 U AB\n" + kept(4),
         ""},
        {"an address alone gives an empty name",
         {},
         "5:*s\r\n5:*x\r\n",
         std::nullopt,
         "From: <s@x.org>\r\nSubject: hello there friend\r\n",
         0,
         head + kept(0),
         ""},
        {"an address that ends the name text is no address for @",
         {},
         "5:@x.org\r\n",
         std::nullopt,
         "From: s@x.org\r\nSubject: hello there friend\r\n",
         0,
         head + kept(0),
         ""},
        {"no file: the stage is skipped",
         {},
         std::nullopt,
         std::nullopt,
         header_ab_cd,
         0,
         head + kept(0),
         ""},
        {"without Log the rejection writes nothing",
         {{"Log", "0"}},
         "20:*ab\r\n",
         std::nullopt,
         header_ab_cd,
         3,
         "",
         ""},
        {"log_runtime puts the runtime line before the verdict",
         {{"log_runtime", "1"}},
         "20:*ab\r\n",
         std::nullopt,
         header_ab_cd,
         3,
         head + "NScore : 20 * ab\nRuntime: 0.0 Seconds\n" + rejected(20),
         ""},
    });
}

TEST(SenderNameStage, LineErrors) {
    // The error line shows the line up to its ":"; an error found before
    // the operator was isolated shows an empty operator and pattern.
    const std::string errors =
        "Error in file name on line 1 \"abc\"\n"
        "Error in file name on line 2 \"0\"\n"
        "Error in file name on line 3 \"\"\n"
        "Error in file name on line 4 \"10\"\n"
        "Error in file name on line 5 \"-1\"\n"
        "Error in file name on line 6 \"3\"\n";
    const std::string file = "abc\r\n0:*ab\r\n\r\n10:*\r\n-1:*ab\r\n3:xab\r\n2:*cd";
    const std::string scores =
        "NScore : -1  \nNScore : -1  \nNScore : -1  \nNScore : -1 * \n"
        "NScore : -1 * ab\nNScore : -1 x ab\nNScore : 2 * cd\n";
    run_cases({
        {"line errors with Log_errors",
         {},
         file,
         std::nullopt,
         header_ab_cd,
         0,
         head + scores + kept(2),
         errors},
        {"line errors are written without Log_errors",
         {{"Log_errors", "0"}},
         file,
         std::nullopt,
         header_ab_cd,
         0,
         head + scores + kept(2),
         errors},
        {"line numbers count each file from 1",
         {},
         "abc\r\n",
         "1:*hello\r\nxyz\r\n",
         header_ab_cd,
         0,
         head + "NScore : -1  \nSScore : 1 * hello\n" + kept(1),
         "Error in file name on line 1 \"abc\"\nError in file subject on line 2 \"xyz\"\n"},
    });
}

// Unlike the name list, this one logs no line for a negative score, though -5 still counts in the
// total, and a line error shows up in the error log alone. The totals of both lists add up: 6 from
// the name and 6 from the subject make 12, above the trigger of 10.
TEST(SubjectStage, Scoring) {
    run_cases({
        {"a matching line writes its SScore line",
         {},
         std::nullopt,
         "3:*THERE\r\n",
         header_ab_cd,
         0,
         head + "SScore : 3 * THERE\n" + kept(3),
         ""},
        {"a negative score writes no SScore line",
         {},
         std::nullopt,
         "-5:*hello\r\n",
         header_ab_cd,
         0,
         head + kept(-5),
         ""},
        {"a line error writes no SScore line",
         {},
         std::nullopt,
         "-1:*hello\r\n",
         header_ab_cd,
         0,
         head + kept(0),
         "Error in file subject on line 1 \"-1\"\n"},
        {"lone LF lines and a last line without line end",
         {},
         std::nullopt,
         "2:*hello\n3:wthere",
         header_ab_cd,
         0,
         head + "SScore : 2 * hello\nSScore : 3 w there\n" + kept(5),
         ""},
        {"above the trigger with Stop",
         {},
         std::nullopt,
         "20:*friend\r\n5:*hello\r\n",
         header_ab_cd,
         3,
         head + "SScore : 20 * friend\n" + rejected(20),
         ""},
        {"above the trigger with Stop, without Log",
         {{"Log", "0"}},
         std::nullopt,
         "20:*friend\r\n",
         header_ab_cd,
         3,
         "",
         ""},
        // With Stop zero the subject list writes no verdict line; the
        // final verdict (no body stage here) refuses the message.
        {"above the trigger with Stop zero",
         {{"Stop", "0"}},
         std::nullopt,
         "20:*friend\r\n",
         header_ab_cd,
         3,
         head + "SScore : 20 * friend\n" + rejected(20),
         ""},
        {"no Subject: header matches nothing",
         {},
         std::nullopt,
         "5:*e\r\n",
         "From: \"Ab Cd\" <s@x.org>\r\n",
         0,
         head + kept(0),
         ""},
        {"the sender-name total carries over",
         {},
         "6:*ab\r\n",
         "6:*hello\r\n",
         header_ab_cd,
         3,
         head + "NScore : 6 * ab\nSScore : 6 * hello\n" + rejected(12),
         ""},
    });
}

// With `Stop` zero, a subject total above the trigger is still counted by
// the bombing defence, once.
TEST(SubjectStage, StopZeroMakesTheBombingRecord) {
    // Stop is tried at both values because the record must be the same whether the subject list or
    // the final verdict refuses the message.
    for (const char* stop : {"0", "1"}) {
        Sandbox box;
        box.settings(testing::default_settings(
            {{"Body_Scan", "0"}, {"Trigger_Value", "10"}, {"Stop", stop}, {"Mailbombing", "1"}}));
        box.write("bin/subject", "20:*friend\r\n");
        box.write("work/name", name_file);
        box.write("work/msg", header_ab_cd + "\r\nhello body\r\n");
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3) << stop;
        std::string tracking = box.read("work/tracking");
        // The fields read below end at byte 28, so a shorter file is caught here; substr would
        // throw for a start past the end.
        ASSERT_GE(tracking.size(), 28u) << stop;
        // Four bytes with the lowest first, so this is the number 1; the length is given because
        // the text holds NULs.
        EXPECT_EQ(tracking.substr(4, 4), std::string("\1\0\0\0", 4)) << "one IP record " << stop;
        EXPECT_EQ(tracking.substr(24, 4), std::string("\1\0\0\0", 4)) << "counted once " << stop;
    }
}

}  // namespace
}  // namespace vorlix
