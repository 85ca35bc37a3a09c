// Whole runs through the address list and the key check: exit codes and
// the exact bytes of both logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::mask_times;
using testing::Sandbox;

// The settings of these runs; `changes` ("key=value" lines) replace the
// base value of their key or are added. A key matches the first line that
// begins with it, so every key stands once.
std::string settings_with(const std::string& changes = "") {
    // Trigger_Value=10 is the number the scores in the cases are measured against: 10 is kept, 11
    // is rejected.
    std::vector<std::string> lines = {"Log=1",     "Log_errors=1", "From_address=1",  "From_name=0",
                                      "Subject=0", "Body_Scan=0",  "Trigger_Value=10"};
    std::size_t start = 0;
    while (start < changes.size()) {
        std::size_t end = changes.find('\n', start);
        std::string change = changes.substr(start, end - start);
        // The key keeps its "=", so "Log=" replaces "Log=1" but leaves "Log_errors=1" alone. Every
        // change needs an "=": without one the key would be empty, and every line begins with an
        // empty key.
        std::string key = change.substr(0, change.find('=') + 1);
        bool replaced = false;
        for (std::string& line : lines)
            if (line.starts_with(key)) line = change, replaced = true;
        if (!replaced) lines.push_back(change);
        // After a closing newline `start` equals the size and the loop ends, so no empty line is
        // added. A last change without a newline is taken to the end of the string.
        start = end == std::string::npos ? changes.size() : end + 1;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The name file holds the IP address, the HELO name, the sender, an empty line and then the
// recipients. This one and the next differ only in the recipient, which decides whether /NL and
// refuse_self_adressing apply.
const std::string other_recipient = "[10.0.0.1]\r\nhelo.example\r\n<s@x.org>\r\n\r\nr@y.org\r\n";
const std::string self_addressed = "[10.0.0.1]\r\nhelo.example\r\n<s@x.org>\r\n\r\ns@x.org\r\n";
// The recipient does not appear in these lines, so the same head serves both name files.
const std::string head =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: helo.example\n"
    "Mail From Address: <s@x.org>\n";
// This text names the sender without brackets, while the self mailing and white key texts keep
// them. None of the three has a "Total Score" line, which tells these endings from a decision by
// score.
const std::string rejected_loop = "No Loop allowed for s@x.org\nMessage rejected\n\n";
const std::string self_mailing =
    "Score : No self mailing allowed for <s@x.org>\nMessage rejected\n\n";
const std::string white_key =
    "White Key dedected: No filter activated for mail from <s@x.org>\nMessage keept.\n\n";

// The body starts right after the empty line, so byte positions given in the cases count from the
// first byte of `body`.
std::string message(const std::string& body) {
    return "From: <s@x.org>\r\nSubject: hello there\r\n\r\n" + body;
}

// One complete run. A want_log of "<missing>" asks that no log was written, since that is what the
// Sandbox returns for an absent file.
struct Case {
    const char* name;
    std::string settings;      // "key=value" lines that change the base settings
    std::string address_file;  // written to bin/adress
    std::string name_file;
    std::string body;
    int want_exit;
    std::string want_log;     // LF line ends, times masked
    std::string want_errors;  // LF line ends; "" for no error log
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new Sandbox for each case keeps log lines and files of one run out of the next.
        Sandbox box;
        box.settings(settings_with(c.settings));
        box.write("bin/adress", c.address_file);
        box.write("work/name", c.name_file);
        box.write("work/msg", message(c.body));
        testing::RunResult result = box.run({"name", "msg"});
        EXPECT_EQ(result.exit_code, c.want_exit) << c.name;
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")), crlf(c.want_log)) << c.name;
        std::string errors = box.read("work/vorlix_error.log");
        // An absent error log is turned into "" before comparing, so cases without errors can
        // leave want_errors empty. Times are not masked here, as the line errors these cases
        // expect carry none.
        EXPECT_EQ(errors == "<missing>" ? "" : errors, crlf(c.want_errors)) << c.name;
    }
}

TEST(AddressStage, Scoring) {
    // A total must exceed 10 to be rejected, so 20 gives exit code 3 and 10 gives 0. In the third
    // case the lines for 5 and 20 both match; adding them would give 25 and a rejection, but the
    // scan stops at 5. The fourth does the same with -20 before 40. The files also vary their line
    // ends: CR LF, LF alone and CR alone. 4294967316 is 2^32 + 20, which leaves 20.
    run_cases({
        {"score above the trigger", "", "20:<s@x.org>\r\n", other_recipient, "hello body\r\n", 3,
         head + "AScore : 20, s@x.org\nTotal Score : 20 \nMessage rejected\n\n", ""},
        {"score equal to the trigger is kept", "", "10:@x.org>\r\n", other_recipient,
         "hello body\r\n", 0, head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n",
         ""},
        {"only the first matching line counts", "", "5:!x.org>\n20:<s@x.org>\n", other_recipient,
         "hello body\r\n", 0, head + "AScore : 5, s@x.org\nTotal Score : 5 \nMessage keept\n\n",
         ""},
        {"negative score ends the scan", "", "-20:<s@x.org>\r40:<s@x.org>\r", other_recipient,
         "hello body\r\n", 0, head + "AScore : -20, s@x.org\nTotal Score : -20 \nMessage keept\n\n",
         ""},
        {"no line matches", "", "20:<q@x.org>\r\n20:@y.org>\r\n", other_recipient, "hello body\r\n",
         0, head + "Total Score : 0 \nMessage keept\n\n", ""},
        {"huge score keeps its low 32 bits", "", "4294967316:<s@x.org>\r\n", other_recipient,
         "hello body\r\n", 3,
         head + "AScore : 20, s@x.org\nTotal Score : 20 \nMessage rejected\n\n", ""},
    });
}

TEST(AddressStage, LineErrorsGoOnAndAreAlwaysLogged) {
    const std::string errors =
        "Error in file adress, in line 1, mailadres \" abc\"\n"
        "Error in file adress, in line 2, mailadres \" 0\"\n"
        "Error in file adress, in line 3, mailadres \" 10\"\n"
        "Error in file adress, in line 4, mailadres \" 10\"\n"
        "Error in file adress, in line 5, mailadres \" \"\n"
        "Error in file adress, in line 6, mailadres \" -1\"\n";
    // In order: no ":", a score of 0, no address, an address that is too short, an empty line, and
    // a real match with score -1, which cannot be told from the error value. The seventh line
    // matches because the sender begins with "s@x".
    const std::string file = "abc\r\n0:<s@x.org>\r\n10:\r\n10:x\r\n\r\n-1:<s@x.org>\r\n7:<s@x>\r\n";
    // Each error is logged as a score of -1 but is not added: the total is 7, where adding all six
    // would give 1. The scan also goes on after them, unlike after the matching -20 in the Scoring
    // test.
    const std::string scores =
        "AScore : -1, s@x.org\nAScore : -1, s@x.org\nAScore : -1, s@x.org\n"
        "AScore : -1, s@x.org\nAScore : -1, s@x.org\nAScore : -1, s@x.org\n"
        "AScore : 7, s@x.org\n";
    run_cases({
        {"errors with Log_errors", "", file, other_recipient, "hello body\r\n", 0,
         head + scores + "Total Score : 7 \nMessage keept\n\n", errors},
        {"errors without Log_errors", "Log_errors=0\n", file, other_recipient, "hello body\r\n", 0,
         head + scores + "Total Score : 7 \nMessage keept\n\n", errors},
    });
}

TEST(AddressStage, NoLoop) {
    run_cases({
        {"/NL after a blank: the closing bracket is no part of the address", "",
         "10:<s@x.org /NL\r\n", self_addressed, "hello body\r\n", 3,
         head + "AScore : 10, s@x.org\n" + rejected_loop, ""},
        {"/NL is not cut without a key marker", "", "10:<s@x.org> /NL\r\n", self_addressed,
         "hello body\r\n", 0, head + "Total Score : 0 \nMessage keept\n\n", ""},
        {"a tab before /NL ends the address", "", "10:<s@x.org\t/NL\r\n", self_addressed,
         "hello body\r\n", 3, head + "AScore : 10, s@x.org\n" + rejected_loop, ""},
        {"/NL does not count for a message to others", "", "10:<s@x.org /NL\r\n", other_recipient,
         "hello body\r\n", 0, head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n",
         ""},
        {"lower-case markers are no markers", "", "10:<s@x.org /nl\r\n", self_addressed,
         "hello body\r\n", 0, head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n",
         ""},
        {"refuse_self_adressing refuses any matching line", "refuse_self_adressing=1\n",
         "10:<s@x.org>\r\n", self_addressed, "hello body\r\n", 3,
         head + "AScore : 10, s@x.org\n" + rejected_loop, ""},
        {"refuse_self_adressing: /NL is not looked for", "refuse_self_adressing=1\n",
         "10:<s@x.org> /NL\r\n", self_addressed, "hello body\r\n", 0,
         head + "Total Score : 0 \nMessage keept\n\n", ""},
        {"a score above the trigger is refused as a loop first", "", "30:<s@x.org /NL\r\n",
         self_addressed, "hello body\r\n", 3, head + "AScore : 30, s@x.org\n" + rejected_loop, ""},
    });
}

TEST(AddressStage, Keys) {
    // With a key marker on the line the bracket may stay, since the markers are cut off before
    // matching. The score of 10 does not exceed the trigger, so a rejection in these cases comes
    // from the key and not from the score.
    const std::string nl_key = "10:<s@x.org> /NL /KEY \"sesame\"\r\n";
    // A key marker puts off the refusal that /NL alone would bring: the body then decides between
    // going on and self mailing. The key from the list is folded to lower case but the body is
    // not, so "SeSame" finds "sesame" while "SESAME" in the body is missed. A key that is empty,
    // unquoted or unterminated is never found, which with /NL means self mailing. Without /NL, a
    // missing key just lets the run go on.
    run_cases({
        {"/NL /KEY with the key in the body goes on", "", nl_key, self_addressed,
         "hello\r\nthe word is sesame\r\n", 0,
         head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n", ""},
        {"/NL /KEY without the key is self mailing", "", nl_key, self_addressed,
         "hello\r\nno word\r\n", 3, head + "AScore : 10, s@x.org\n" + self_mailing, ""},
        {"/KEY's key is compared in lower case", "", "10:<s@x.org> /NL /KEY \"SeSame\"\r\n",
         self_addressed, "the word is sesame\r\n", 0,
         head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n", ""},
        {"a key in capitals in the body is not found", "", nl_key, self_addressed,
         "the word is SESAME\r\n", 3, head + "AScore : 10, s@x.org\n" + self_mailing, ""},
        {"/KEY without /NL is not looked for", "", "10:<s@x.org> /KEY \"sesame\"\r\n",
         self_addressed, "no word\r\n", 0, head + "Total Score : 0 \nMessage keept\n\n", ""},
        {"/KEY with refuse_self_adressing: no loop, missing key goes on",
         "refuse_self_adressing=1\n", "10:<s@x.org> /KEY \"sesame\"\r\n", self_addressed,
         "no word\r\n", 0, head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n", ""},
        {"/NL /KEY without quotes: the key is never found", "", "10:<s@x.org> /NL /KEY sesame\r\n",
         self_addressed, "sesame\r\n", 3, head + "AScore : 10, s@x.org\n" + self_mailing, ""},
        {"/NL /KEY with an empty key is never found", "", "10:<s@x.org> /NL /KEY \"\"\r\n",
         self_addressed, "sesame\r\n", 3, head + "AScore : 10, s@x.org\n" + self_mailing, ""},
        {"/NL /KEY with an unterminated key", "", "10:<s@x.org> /NL /KEY \"sesame\r\n",
         self_addressed, "sesame\"\r\n", 3, head + "AScore : 10, s@x.org\n" + self_mailing, ""},
    });
}

TEST(AddressStage, WhiteKey) {
    // The key contains a blank, and the text after its closing quote is no part of it.
    const std::string wkey = "10:<s@x.org> /WKEY \"open sesame\" trailing text\r\n";
    // The search covers the first 512 body bytes. "open sesame" has 11 characters, so behind 501
    // dots it ends at byte 512 and is found, and behind 502 it ends at 513 and is not. Soft line
    // breaks and <BR> are gone before the search, so a key they split is still found. A missing
    // white key has no effect of its own: the score decides, as with 20 above the trigger. Where
    // no line matched, the accepted run shows no AScore line.
    run_cases({
        {"white key found in the third body line", "", wkey, other_recipient,
         "line one\r\nline two\r\nsay open sesame now\r\n", 0,
         head + "AScore : 10, s@x.org\n" + white_key, ""},
        {"white key split by a soft line break", "", wkey, other_recipient, "open ses=\r\name\r\n",
         0, head + "AScore : 10, s@x.org\n" + white_key, ""},
        {"white key split by <BR>", "", wkey, other_recipient, "open<BR> sesame\r\n", 0,
         head + "AScore : 10, s@x.org\n" + white_key, ""},
        {"white key at body byte 600 is not found", "", wkey, other_recipient,
         std::string(600, '.') + "open sesame\r\n", 0,
         head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n", ""},
        {"a key that ends at body byte 512 is found", "", wkey, other_recipient,
         std::string(501, '.') + "open sesame\r\n", 0, head + "AScore : 10, s@x.org\n" + white_key,
         ""},
        {"a key that ends at body byte 513 is not", "", wkey, other_recipient,
         std::string(502, '.') + "open sesame\r\n", 0,
         head + "AScore : 10, s@x.org\nTotal Score : 10 \nMessage keept\n\n", ""},
        {"white key missing, score above the trigger", "", "20:<s@x.org> /WKEY \"k1\"\r\n",
         other_recipient, "no key here\r\n", 3,
         head + "AScore : 20, s@x.org\nTotal Score : 20 \nMessage rejected\n\n", ""},
        {"the last line's white key counts when no line matched", "",
         "5:<q@x.org>\r\n5:<r@x.org> /WKEY \"k1\"\r\n", other_recipient, "a k1 b\r\n", 0,
         head + white_key, ""},
        {"/NL /WKEY self-addressed without the key is self mailing", "",
         "10:<s@x.org> /NL /WKEY \"k1\"\r\n", self_addressed, "nothing\r\n", 3,
         head + "AScore : 10, s@x.org\n" + self_mailing, ""},
        {"/NL /WKEY self-addressed with the key is accepted", "",
         "10:<s@x.org> /NL /WKEY \"k1\"\r\n", self_addressed, "key k1\r\n", 0,
         head + "AScore : 10, s@x.org\n" + white_key, ""},
        {"white key accepted without Log writes nothing", "Log=0\n", wkey, other_recipient,
         "open sesame\r\n", 0, "<missing>", ""},
    });
}

// A short subject puts the total at `Empty_Subject` before the scan.
std::string short_subject_settings(const std::string& score, const std::string& more = "") {
    // The subject "x" has 1 character, fewer than the 7 required, so `score` is added. `more`
    // comes last and must consist of whole "key=value" lines.
    return settings_with("Subject=1\nMinimum_subject_size=7\nEmpty_Subject=" + score + "\n" + more);
}
const std::string short_subject_message = "From: <s@x.org>\r\nSubject: x\r\n\r\nhello body\r\n";
const std::string short_subject_line = "Score : 11, Empty Subject\n";

TEST(AddressStage, TriggerAtTheStart) {
    {  // equal to the trigger: no line is examined, no rejection
        Sandbox box;
        box.settings(short_subject_settings("10"));
        box.write("work/name", other_recipient);
        box.write("work/msg", short_subject_message);
        // This line matches the sender. Had it been examined, the log would show an AScore line
        // and a total of -40 instead of 10.
        box.write("bin/adress", "-50:<s@x.org>\r\n");
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 0);
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
                  crlf(head + "Score : 10, Empty Subject\nTotal Score : 10 \nMessage keept\n\n"));
    }
    {  // above it: the score rejection of the address list, which needs `Log`
        Sandbox box;
        box.settings(short_subject_settings("11", "Log=0\n"));
        box.write("work/name", other_recipient);
        box.write("work/msg", short_subject_message);
        // Examining this line would bring the total to -39 and keep the message, so exit code 3
        // shows that the start value alone decided.
        box.write("bin/adress", "-50:<s@x.org>\r\n");
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3);
        EXPECT_EQ(box.read("work/vorlix.log"), "<missing>");
        // Without an address file the final verdict writes its line always.
        std::remove((box.bin() + "/adress").c_str());
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3);
        // With Log=0 the head and the subject line are left out, and the total line stands alone
        // without a time to mask.
        EXPECT_EQ(box.read("work/vorlix.log"), crlf("Total Score : 11 \nMessage rejected\n\n"));
    }
}

TEST(AddressStage, FileProblems) {
    {  // an empty file: its line, and the decision after the scan
        Sandbox box;
        box.settings(short_subject_settings("11"));
        box.write("work/name", other_recipient);
        box.write("work/msg", short_subject_message);
        // The file lies in the working directory here, not in bin; the error line shows that it is
        // found there too.
        box.write("work/adress", "");
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3);
        EXPECT_EQ(box.read("work/vorlix_error.log"), crlf("Adressfile is empty.\n"));
        // The 11 points of the subject survive the empty list and exceed the trigger, so the
        // message is still rejected.
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
                  crlf(head + short_subject_line + "Total Score : 11 \nMessage rejected\n\n"));
    }
    {  // no length: the error number, the standard-output text, no lines
        Sandbox box;
        box.settings(settings_with("address_file=/dev/null\n"));
        box.write("work/name", other_recipient);
        box.write("work/msg", message("hello body\r\n"));
        testing::RunResult result = box.run({"name", "msg"});
        // The failure does not hold up the mail: with no lines to score, the message is kept.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.stdout_text, "Unable to determine length of address.\n");
        EXPECT_EQ(box.read("work/vorlix_error.log"), crlf("29, .\n"));
    }
    {  // a configured file that cannot be opened: the defaults are not tried
        Sandbox box;
        // The path is a directory, so opening it as a file fails.
        box.settings(settings_with("address_file=" + box.root() + "\n"));
        box.write("work/name", other_recipient);
        box.write("work/msg", message("hello body\r\n"));
        // This default file would reject the message with 20 points if it were read, so exit code
        // 0 proves that it was not.
        box.write("bin/adress", "20:<s@x.org>\r\n");
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 0);
        EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
                  crlf("<TIME>\n file_handle_adress 21, \n"));
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
                  crlf(head + "Total Score : 0 \nMessage keept\n\n"));
    }
}

TEST(AddressStage, WithRelations) {
    // b@y.org lets the sender bypass the filter; the sender's own copy is
    // filtered, so the message is self-addressed.
    const std::string envelope_head = "[10.0.0.1]\r\nhelo.example\r\n<sender@x.org>\r\n\r\n";
    // The bypass line comes before the score line, so relations are handled before the address
    // list. The score of 10 does not exceed the trigger and leaves the decision to the markers.
    const std::string relation_head =
        "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: helo.example\n"
        "Mail From Address: <sender@x.org>\n"
        "Mail to: b@y.org sent without filtering. Bypassed by user relation.\n"
        "AScore : 10, sender@x.org\n";
    struct Row {
        const char* name;
        std::string address_file;
        std::string body;
        std::string want_log;  // after relation_head
        std::string want_name_file;
    };
    const std::vector<Row> rows = {
        {"white key: bypassed and filtered recipients", "10:<sender@x.org> /WKEY \"here\"\r\n",
         "the key is here\r\n",
         "White Key dedected: No filter activated for mail from <sender@x.org>\n"
         "Message keept. sent to 1 recipients\n\n",
         envelope_head + "b@y.org\r\nsender@x.org\r\n"},
        {"self mailing: the bypassed recipient alone", "10:<sender@x.org> /NL /KEY \"here\"\r\n",
         "no key in it\r\n",
         "Score : No self mailing allowed for <sender@x.org>\nMessage rejected\n\n",
         envelope_head + "b@y.org\r\n"},
        {"no loop: the bypassed recipient alone", "10:<sender@x.org /NL\r\n", "body text\r\n",
         "No Loop allowed for sender@x.org\nMessage rejected\n\n", envelope_head + "b@y.org\r\n"},
    };
    for (const Row& row : rows) {
        Sandbox box;
        box.settings(settings_with("check_relations=1\n"));
        box.write("bin/relation", "[b@y.org]\r\n+sender@x.org\r\n[end\r\n");
        box.write("bin/adress", row.address_file);
        box.write("work/name", envelope_head + "b@y.org\r\nsender@x.org\r\n");
        box.write("work/msg", "From: <sender@x.org>\r\nSubject: hello there\r\n\r\n" + row.body);
        // All three rows exit with 1, even the two whose log says rejected; without a bypassed
        // recipient those would exit with 3.
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 1) << row.name;
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")), crlf(relation_head + row.want_log))
            << row.name;
        // The program rewrites the name file in place, so its content after the run is the list of
        // recipients that remain.
        EXPECT_EQ(box.read("work/name"), row.want_name_file) << row.name;
    }
}

TEST(AddressStage, ScoreRejectionRecordsAndCleansUpNoLoopDoesNot) {
    struct Row {
        const char* name;
        std::string address_file;
        bool recorded_and_cleaned;
    };
    // The message is self-addressed in every row. The first line has neither /NL nor
    // refuse_self_adressing behind it, so only its 20 points reject the message. The body has no
    // "k", so the third row ends as self mailing.
    const std::vector<Row> rows = {
        {"score rejection", "20:<s@x.org>\r\n", true},
        {"no-loop rejection", "10:<s@x.org /NL\r\n", false},
        {"self mailing", "10:<s@x.org> /NL /KEY \"k\"\r\n", false},
    };
    for (const Row& row : rows) {
        Sandbox box;
        box.settings(settings_with(
            "debug=1\nMailbombing=1\nBombing_Amount=5\nBombing_time=1\nBann_Time=1\n"));
        box.write("bin/adress", row.address_file);
        box.write("work/name", self_addressed);
        box.write("work/msg", message("hello body\r\n"));
        EXPECT_EQ(box.run({"name", "msg"}).exit_code, 3) << row.name;
        // One flag drives opposite checks: a score rejection writes the tracking file and removes
        // the two work files, while the other two rejections write no tracking file and leave both
        // in place.
        EXPECT_EQ(box.exists("work/tracking"), row.recorded_and_cleaned) << row.name;
        EXPECT_EQ(box.exists("work/namefile1"), !row.recorded_and_cleaned) << row.name;
        EXPECT_EQ(box.exists("work/messagefile1"), !row.recorded_and_cleaned) << row.name;
    }
}

TEST(AddressStage, MessageOnlyModeComparesTheFromLine) {
    // Without a name file the sender is the From: line's text from its "<".
    Sandbox box;
    box.settings(settings_with());
    box.write("work/msg", "From: Sam <s@x.org>\r\nSubject: hi there\r\n\r\nhello body\r\n");
    box.write("bin/adress", "20:<s@x.org>\r\n30:<<s@x.org>>\r\n");
    EXPECT_EQ(box.run({"msg"}).exit_code, 3);
    std::string log = mask_times(box.read("work/vorlix.log"));
    // Only the end of the log is looked for, because the lines before it are not the usual head
    // when there is no name file.
    EXPECT_NE(log.find(crlf("AScore : 30, <s@x.org>\nTotal Score : 30 \nMessage rejected\n\n")),
              std::string::npos)
        << log;
}

TEST(AddressStage, BinaryAndHugeFilesDoNotMatchOutside) {
    Sandbox box;
    box.settings(settings_with());
    box.write("work/name", other_recipient);
    box.write("work/msg", message("hello body\r\n"));
    std::string file(std::string("\0\xff:\0\x01/KEY\"\0", 10) + "\n");
    file += std::string(2 * 1024 * 1024, 'z') + "\n";  // one long line, no ":"
    for (int i = 0; i < 200000; ++i) file += "1:<q@q>\n";
    // Without the lost character this line would match; with it, "@x.or" is compared with the end
    // of the sender and fails.
    file += "3:@x.org";  // the last line has no line end and loses its last character
    box.write("bin/adress", file);
    EXPECT_EQ(box.run({"name", "msg"}).exit_code, 0);
    std::string errors = box.read("work/vorlix_error.log");
    // Exactly two lines are wrong: the binary one and the one without ":", which is quoted in full
    // at 2 MiB. The 200000 short lines and the last one are valid, just without a match, and must
    // add nothing here.
    EXPECT_EQ(errors, crlf("Error in file adress, in line 1, mailadres \" \"\n"
                           "Error in file adress, in line 2, mailadres \" " +
                           std::string(2 * 1024 * 1024, 'z') + "\"\n"));
}

}  // namespace
}  // namespace vorlix
