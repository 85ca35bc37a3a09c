// vorlix-check --explain against the real filter: the same message, in a
// fresh directory each, gives the same exit code both ways, and the
// explanation changes no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::default_settings;
using testing::file_bytes;
using testing::Sandbox;

using Files = std::map<std::string, std::string>;

std::string message(const std::string& subject, const std::string& body,
                    const std::string& extra_header = "") {
    // The lone "\n" after extra_header is the blank line that ends the header, so a non-empty
    // extra_header must bring its own line end, as "List-Id: <l.x.org>\n" does. Without it that
    // "\n" would only end the extra line and the body would run on as header.
    return crlf("From: Sender <sender@x.org>\nSubject: " + subject + "\n" + extra_header + "\n" +
                body + "\n");
}

// Line order matters: client address with host name, HELO name, sender, an empty line, then one
// recipient per line.
const std::string name_file = crlf("[10.0.0.1] mx.x.org\nmx.x.org\n<sender@x.org>\n\nr@a.b\n");
// With a prefix of 48 bits, only the first three 16-bit groups of this address count:
// 2001:db8:1:2::7 becomes 2001:db8:1::/48.
const std::string ipv6_name_file =
    crlf("[IPv6:2001:db8:1:2::7] mx.x.org\nmx.x.org\n<sender@x.org>\n\nr@a.b\n");
const std::string two_recipients = crlf("[10.0.0.1]\nmx.x.org\n<sender@x.org>\n\nr@a.b\nq@a.b\n");
// Matches no entry in `lists`, so a refusal with this body has to come from what the case itself
// changes.
const std::string long_body = "A plain message body that is long enough to count as a body.";
// The base lists of the table, one "score:pattern" entry per line. Scores add up over the stages:
// subject "cheap pills" gets 15 + 10 = 25, and a body with both words gets 60 + 50 = 110.
const Files lists{{"bin/adress", "10:<x@y.z>\n"},
                  {"bin/subject", "15:*cheap\n10:wpills\n"},
                  {"bin/body", "60:*lottery\n50:*winner\n"}};
// Relation sections close with a "[" line; CR LF line ends.
std::string relation(const std::string& sections) {
    return crlf(sections + "[\n");
}

// One row of the table. Rows are filled by position, so the order of the fields must match the
// initializers in cases().
struct ExplainCase {
    const char* name;
    std::string settings;
    // A path that is also in `lists` replaces that whole file; its entries are not merged.
    Files files;  // over `lists`; relative to the sandbox root
    // Names of files under work/. With two, the name file comes before the message; a single one
    // is the message alone, without an envelope.
    std::vector<std::string> arguments;
    int want;  // the exit code of both runs
};

std::vector<ExplainCase> cases() {
    // Scores 15 for the subject and 60 + 50 for the body, 125 in all.
    const std::string spam =
        message("a cheap offer", "You are a winner of our lottery! " + long_body);
    // Matches nothing in `lists` and is expected to pass with 0, which makes it the neutral base
    // that the other rows alter.
    const std::string ham = message("Meeting notes", long_body);
    const Files plain{{"work/nf", name_file}, {"work/msg", ham}};
    // Takes the base by value, so `plain` stays unchanged for the next row. An entry in `more`
    // wins over one with the same path.
    auto with = [](Files files, const Files& more) {
        for (const auto& [path, bytes] : more) files[path] = bytes;
        return files;
    };
    const std::vector<std::string> two{"nf", "msg"};
    return {
        {"ham", default_settings(), plain, two, 0},
        {"spam by the body list", default_settings(), with(plain, {{"work/msg", spam}}), two, 3},
        {"spam, message only", default_settings(), {{"work/msg", spam}}, {"msg"}, 3},
        {"empty subject and short body", default_settings(),
         with(plain, {{"work/msg", message("", "ab")}}), two, 3},
        {"no blank line after the header", default_settings(),
         with(plain, {{"work/msg", crlf("From: S <sender@x.org>\nSubject: no end\n")}}), two, 3},
        {"address list scores the sender", default_settings(),
         with(plain, {{"bin/adress", "120:<sender@x.org>\n"}}), two, 3},
        {"white key", default_settings(),
         with(plain, {{"bin/adress", "-1000:<nobody@y.z>\n5:<sender@x.org> /WKEY \"magic\"\n"},
                      {"work/msg", message("cheap pills", "the magic word, lottery winner")}}),
         two, 0},
        {"too many recipients", default_settings({{"max_number_of_recipients", "1"}}),
         with(plain, {{"work/nf", two_recipients}}), two, 3},
        {"relations: every recipient refused", default_settings({{"check_relations", "1"}}),
         with(plain, {{"bin/relation", relation("[r@a.b NO]\n+friend@y.z\n")}}), two, 3},
        {"relations: every recipient bypassed", default_settings({{"check_relations", "1"}}),
         with(plain, {{"bin/relation", relation("[r@a.b ALL]\n+sender@x.org\n")}}), two, 1},
        {"relations: accepted, rewritten", default_settings({{"check_relations", "1"}}),
         with(plain, {{"work/nf", two_recipients},
                      {"bin/relation", relation("[q@a.b ]\n+sender@x.org\n")}}),
         two, 1},
        {"relations: refused, one recipient bypassed", default_settings({{"check_relations", "1"}}),
         with(plain, {{"work/nf", two_recipients},
                      {"work/msg", spam},
                      {"bin/relation", relation("[q@a.b ]\n+sender@x.org\n")}}),
         two, 1},
        {"relations: refused, nobody bypassed", default_settings({{"check_relations", "1"}}),
         with(plain, {{"work/msg", spam}}), two, 3},
        {"bombing record of a refusal", default_settings({{"Mailbombing", "1"}}),
         with(plain, {{"work/msg", spam}}), two, 3},
        {"bombing record of an IPv6 client",
         default_settings({{"Mailbombing", "1"}}) + "Bombing_IPv6_Prefix=48\n",
         with(plain, {{"work/msg", spam}, {"work/nf", ipv6_name_file}}), two, 3},
        {"Stop zero: the subject list counts and the run goes on",
         default_settings({{"Stop", "0"}, {"Mailbombing", "1"}, {"Trigger_Value", "20"}}),
         with(plain, {{"work/msg", message("cheap pills", long_body)}}), two, 3},
        {"List- lines cut from a passed message", default_settings({{"remove_list_lines", "1"}}),
         with(plain, {{"work/msg", message("Meeting notes", long_body, "List-Id: <l.x.org>\n")}}),
         two, 0},
        {"debug copies", default_settings({{"debug", "1"}}), with(plain, {{"work/msg", spam}}), two,
         3},
        {"a direct IP link", default_settings(),
         with(plain,
              {{"work/msg", message("Meeting notes", "see http://10.1.2.3/x " + long_body)}}),
         two, 3},
    };
}

// Every file of the sandbox with its bytes.
std::map<std::string, std::string> snapshot(const Sandbox& box) {
    // Keyed by path, so comparing two snapshots shows added and removed files as well as changed
    // bytes, but only below bin and work.
    std::map<std::string, std::string> files;
    for (const char* dir : {"bin", "work"})
        for (const std::string& path : box.files(dir)) files[path] = box.read(path);
    return files;
}

// Both runs share one sandbox per case. That works only because the explanation comes first and
// leaves the files as they were; the real run may write logs or rewrite the name file.
TEST(Explain, TheExplainedExitCodeIsTheRealOne) {
    for (const ExplainCase& c : cases()) {
        Sandbox box;
        box.settings(c.settings);
        Files files = lists;
        // Laid over the base lists path by path, before anything is written to disk.
        for (const auto& [path, bytes] : c.files) files[path] = bytes;
        for (const auto& [path, bytes] : files) box.write(path, bytes);
        fs::copy_file(VORLIX_CHECK_EXECUTABLE, box.bin() + "/vorlix-check");
        // Taken after the program is copied in, otherwise the copy itself would show up as a
        // change.
        const auto before = snapshot(box);
        std::vector<std::string> arguments{"--explain"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        testing::RunOptions options;
        options.program = "bin/vorlix-check";
        testing::RunResult explained = box.run(arguments, options);
        const std::string& text = explained.stdout_text;
        // The leading newline ties the match to the start of a line.
        std::size_t code = text.find("\nexit code: ");
        // Has to be fatal: npos + 12 would wrap around to 11 and the next check would read
        // unrelated text. It also ends the test for the remaining cases.
        ASSERT_NE(code, std::string::npos) << c.name << "\n" << text;
        // "\nexit code: " is 12 characters long, so the two characters after it are the digit and
        // its line end, such as "3\n". A code of two digits would not match.
        EXPECT_EQ(text.substr(code + 12, 2), std::to_string(explained.exit_code) + "\n") << c.name;
        // The fixed value catches an error that both runs share, which comparing them with each
        // other would not.
        EXPECT_EQ(explained.exit_code, c.want) << c.name;
        // Must stay ahead of the real run below, whose own writes would make the snapshots differ.
        EXPECT_EQ(snapshot(box), before) << c.name << ": the explanation changed a file";
        EXPECT_EQ(box.run(c.arguments).exit_code, explained.exit_code) << c.name << "\n"
                                                                       << explained.stdout_text;
    }
}

// One explanation line by line: the envelope, each scored list line with
// its file and number, where each scan stopped, the stages, the verdict,
// the exit code, and the effects that the real run would have had.
TEST(Explain, WhatEachStageDid) {
    Sandbox box;
    box.settings(default_settings({{"Mailbombing", "1"}}));
    // The scores are chosen so that each stage adds a visible step: 30, then 30 + 15 = 45, still
    // below the trigger, then 45 + 60 = 105, which ends the run.
    box.write("bin/adress", "30:@x.org>\n");
    box.write("bin/subject", "15:*cheap\n0:*bad\n");
    box.write("bin/body", "60:*lottery\n");
    box.write("work/nf", name_file);
    box.write("work/msg", message("a cheap offer", "You won the lottery. " + long_body));
    fs::copy_file(VORLIX_CHECK_EXECUTABLE, box.bin() + "/vorlix-check");
    testing::RunOptions options;
    options.program = "bin/vorlix-check";
    testing::RunResult run = box.run({"--explain", "nf", "msg"}, options);
    // The program prints resolved paths, so symbolic links in the sandbox path must be resolved
    // too or the replacement below finds nothing.
    std::string root = fs::canonical(box.root()).string();
    // The work directory is replaced first because the root is a prefix of it; the other way
    // round, "<ROOT>/work" would be left and "<WORK>" would never appear.
    std::string output = testing::mask_times(testing::replace_all(
        testing::replace_all(run.stdout_text, root + "/work", "<WORK>"), root, "<ROOT>"));
    EXPECT_EQ(output,
              "settings: <ROOT>/bin/vorlix.ini\n"
              "envelope: ip line \"[10.0.0.1] mx.x.org\", helo \"mx.x.org\", sender "
              "\"sender@x.org\", self-addressed 0\n"
              "envelope recipient: \"r@a.b\"\n"
              "stage name file: goes on, total 0\n"
              "message: sender \"sender@x.org\", subject \"a cheap offer\", from \" Sender "
              "<sender@x.org>\"\n"
              "stage message: goes on, total 0\n"
              "line <ROOT>/bin/adress:1: result 30, operator \"\", pattern \"@x.org>\", total "
              "30\n"
              "scan <ROOT>/bin/adress: read to the end, 1 lines, total 30\n"
              "stage address list: goes on, total 30\n"
              "line <ROOT>/bin/subject:1: result 15, operator \"*\", pattern \"cheap\", total "
              "45\n"
              "line <ROOT>/bin/subject:2: result -1, operator \"\", pattern \"\", total 45\n"
              "scan <ROOT>/bin/subject: read to the end, 2 lines, total 45\n"
              "stage subject list: goes on, total 45\n"
              "line <ROOT>/bin/body:1: result 60, operator \"*\", pattern \"lottery\", total "
              "105\n"
              "scan <ROOT>/bin/body: read to the end, 1 lines, total 105\n"
              "stage body: ends the run, total 105\n"
              "verdict: reject (the body stage total is above the trigger)\n"
              "exit code: 3\n"
              "effect: bombing record for client 10.0.0.1, text \"mx.x.org\", sender "
              "\"sender@x.org\"\n"
              "effect: append to <WORK>/vorlix.log:\n"
              "  | <TIME>\n"
              "  | Sending IP-Adress: [10.0.0.1] mx.x.org\n"
              "  | HELO Adress: mx.x.org\n"
              "  | Mail From Address: <sender@x.org>\n"
              "  | AScore : 30, sender@x.org\n"
              "  | SScore : 15 * cheap\n"
              "  | BScore : 60 * lottery\n"
              "  | Total Score : 105 \n"
              "  | Message rejected\n"
              "  | \n"
              "effect: append to <WORK>/vorlix_error.log:\n"
              "  | Error in file subject on line 2 \"0\"\n");
    EXPECT_EQ(run.exit_code, 3);
    // The effects listed above are only announced: neither the log nor the bombing record may
    // exist afterwards.
    EXPECT_FALSE(box.exists("work/vorlix.log"));
    EXPECT_FALSE(box.exists("work/tracking"));
}

// The key that a refusal of an IPv6 client is counted under.
TEST(Explain, TheIpv6PrefixThatARefusalCounts) {
    Sandbox box;
    box.settings(default_settings({{"Mailbombing", "1"}}) + "Bombing_IPv6_Prefix=48\n");
    // 200 from the sender alone is enough for the refusal, so subject and body can stay neutral.
    box.write("bin/adress", "200:@x.org>\n");
    box.write("work/nf", ipv6_name_file);
    box.write("work/msg", message("Meeting notes", long_body));
    fs::copy_file(VORLIX_CHECK_EXECUTABLE, box.bin() + "/vorlix-check");
    testing::RunOptions options;
    options.program = "bin/vorlix-check";
    testing::RunResult run = box.run({"--explain", "nf", "msg"}, options);
    // One search string across both lines also checks that the effect directly follows the exit
    // code.
    EXPECT_NE(run.stdout_text.find("exit code: 3\neffect: bombing record for client prefix "
                                   "[2001:db8:1::/48], text \"mx.x.org\", sender "
                                   "\"sender@x.org\"\n"),
              std::string::npos)
        << run.stdout_text;
    EXPECT_FALSE(box.exists("work/tracking_ipv6"));
}

// The bundled example, as the README runs it.
TEST(Explain, TheBundledExamples) {
    const fs::path examples = fs::path(VORLIX_SOURCE_DIR) / "examples";
    // Each message runs with its name file and again alone, so both forms of the command line are
    // covered.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"spam.names", "spam.eml"}, {"ham.names", "ham.eml"}, {"spam.eml"}, {"ham.eml"}}) {
        Sandbox box;
        // Settings and lists come from the examples directory too, not from default_settings or
        // `lists`.
        for (const char* name : {"vorlix.ini", "adress", "body", "subject", "from_name"})
            box.write("bin/" + std::string(name), file_bytes((examples / name).string()));
        for (const char* name : {"spam.names", "spam.eml", "ham.names", "ham.eml"})
            box.write("work/" + std::string(name), file_bytes((examples / name).string()));
        fs::copy_file(VORLIX_CHECK_EXECUTABLE, box.bin() + "/vorlix-check");
        std::vector<std::string> explain{"--explain"};
        explain.insert(explain.end(), arguments.begin(), arguments.end());
        testing::RunOptions options;
        options.program = "bin/vorlix-check";
        // The explanation runs first, so the real run still finds the example files unaltered.
        int explained = box.run(explain, options).exit_code;
        // Only agreement between the two runs is checked; no particular code is expected, so
        // retuning the example lists does not break this test.
        EXPECT_EQ(box.run(arguments).exit_code, explained) << arguments.back();
    }
}

}  // namespace
}  // namespace vorlix
