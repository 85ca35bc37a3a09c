// Whole runs of vorlix-check in a fresh directory: each mistake that an
// administrator makes in the settings, the lists, the relation file or the
// file permissions is reported in one exact line, and the lint finds the
// filter's own line errors with the filter's own line numbers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/redis_server.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::default_settings;
using testing::Sandbox;

using Files = std::map<std::string, std::string>;

// The default text without the line of `key`.
std::string without(const std::string& key) {
    std::string text = default_settings();
    // The line end in front and the "=" behind pin the match to one whole key: "Log" finds neither
    // the line of "Log_directory" nor a longer key that only ends in "Log".
    std::size_t at = text.find("\n" + key + "=");
    std::size_t end = text.find('\n', at + 1);
    // The cut runs from the first character of the line through its own line end, so no empty line
    // stays behind. In "\nA=1\nB", `at` is 0 and `end` is 4, and the four characters "A=1\n" go.
    // Each later line moves up by one, which the expected line numbers take into account.
    return text.erase(at + 1, end - at);
}

// The default text with `line` put in before line `before` (from 1).
std::string with_line_before(int before, const std::string& line) {
    std::string text = default_settings();
    std::size_t at = 0;
    // Each step goes to the start of the next line, so `before` = 1 takes no step and puts the
    // line at the top. `before` may be at most one past the last line: further on, find gives
    // npos, and npos + 1 wraps round to 0.
    for (int i = 1; i < before; ++i) at = text.find('\n', at) + 1;
    return text.insert(at, line + "\n");
}

struct CheckRun {
    // 0 when there is nothing to report or only notes, 1 when the gravest line is a warning, 2
    // when there is an error. A usage mistake, and a --ping that finds no primary, give 2 as well.
    int exit_code;
    std::string output;  // the sandbox's path shown as <ROOT>, its work/ as <WORK>
};

// Runs the lint inside the sandbox and makes its output comparable: only standard output is kept,
// and the paths that change from run to run become fixed marks. The settings and lists must be
// written before the call.
CheckRun run_check(const Sandbox& box, const std::vector<std::string>& arguments) {
    // A copy in the sandbox's bin/ stands beside the settings and lists that it is to check.
    // Several tests call this more than once on one sandbox; without overwrite_existing the second
    // copy would throw.
    fs::copy_file(VORLIX_CHECK_EXECUTABLE, box.bin() + "/vorlix-check",
                  fs::copy_options::overwrite_existing);
    testing::RunOptions options;
    options.program = "bin/vorlix-check";
    testing::RunResult run = box.run(arguments, options);
    // The canonical form resolves symbolic links, as in a temporary directory that is itself a
    // link, so that the path looked for is the real one and not the one the sandbox was opened by.
    std::string root = fs::canonical(box.root()).string();
    // The longer path goes first: the root is a prefix of it, and replacing the root first would
    // turn the working directory into "<ROOT>/work", so <WORK> would never appear.
    std::string shown = testing::replace_all(run.stdout_text, root + "/work", "<WORK>");
    return {run.exit_code, testing::replace_all(shown, root, "<ROOT>")};
}

// One run of the lint: `want` is the whole output and not a part of it, so a case also fails on a
// line too many.
struct MistakeCase {
    const char* name;
    // An empty text means that no vorlix.ini is written at all.
    std::string settings;
    Files files;  // relative to the sandbox root
    std::string want;
    int want_exit;
};

// This must stand above the table: both are built at run time when the program starts, in the
// order of their definitions, and the table's texts are put together from this one.
const std::string ini = "<ROOT>/bin/vorlix.ini";

const std::vector<MistakeCase> mistake_cases{
    {"clean default settings and lists", default_settings(),
     Files{{"bin/adress", "10:<x@y.z>\n-5:@friends.example>\n"}}, "", 0},
    {"an empty list", default_settings(), Files{{"bin/adress", ""}},
     "<ROOT>/bin/adress:0: note: the file is empty: no line scores\n", 0},
    {"misspelt key", with_line_before(24, "Trigger_Valeu=99").erase(0, 0), Files{},
     ini + ":24: warning: unknown key \"Trigger_Valeu\": no setting reads this line (nearest "
           "known key: \"Trigger_Value\")\n",
     1},
    {"key missing: Trigger_Value refuses every positive score", without("Trigger_Value"), Files{},
     ini + ":0: error: \"Trigger_Value\" is missing and reads as 0; every message with a "
           "positive total score is refused\n",
     2},
    {"key missing: Log reads the line of Log_directory", without("Log"), Files{},
     ini + ":32: warning: \"Log\" has no line of its own above this one and reads this line, "
           "which begins with the same text: it reads as 0; the filter log vorlix.log is not "
           "written\n",
     1},
    {"Log_errors above Log: the prefix rule", with_line_before(31, "Log_errors=1"), Files{},
     ini +
         ":32: warning: \"Log\" is never read here: its lookup stops at line 31 "
         "(\"Log_errors=1\"), which begins with the same text, and reads 1 there\n" +
         ini + ":35: warning: \"Log_errors\" is never read here: line 31 sets it first\n",
     1},
    {"a key that only a longer key's line gives", without("Body_Scan"), Files{},
     ini + ":17: warning: \"Body_Scan\" has no line of its own above this one and reads this "
           "line, which begins with the same text: it reads as 4\n",
     1},
    {"value that is not a number", default_settings({{"Stop", "yes"}, {"IP_link", "100 points"}}),
     Files{},
     ini +
         ":30: warning: the value of \"Stop\" is not a number: it reads as 0; the subject and "
         "body lists are read to the end after the total passes Trigger_Value\n" +
         ini + ":32: warning: text after the number of \"IP_link\" is ignored: it reads as 100\n",
     1},
    {"a line with a leading blank, one without \"=\"",
     with_line_before(1, " From_name=1").insert(0, "Empty_body 50\n"), Files{},
     ini +
         ":1: warning: no \"=\" on the first line that begins with \"Empty_body\": it reads as "
         "0; an empty or short body scores nothing\n" +
         ini + ":2: warning: the line begins with a blank: no key is found on it\n" + ini +
         ":29: warning: \"Empty_body\" is never read here: line 1 sets it first\n",
     1},
    {"a list named with a leading blank", default_settings({{"address_file", " adress"}}),
     Files{{"bin/adress", "10:<x@y.z>\n"}},
     ini +
         ":38: warning: the value of \"address_file\" begins with a blank, which is part of "
         "the name\n" +
         ini +
         ":38: warning: \"address_file\" names \" adress\", which does not exist: the "
         "default places are used\n",
     1},
    {"address lines: scores 0 and -1, no \":\", an empty line", default_settings(),
     Files{{"bin/adress", "0:<x@y.z>\r\nabc\r\n-1:<a@b.c>\r\n\r\n10:x\r\n"}},
     "<ROOT>/bin/adress:1: error: line error (a score of 0): the filter skips the line and "
     "reports it in vorlix_error.log\n"
     "<ROOT>/bin/adress:2: error: line error (no \":\" after the score): the filter skips the "
     "line and reports it in vorlix_error.log\n"
     "<ROOT>/bin/adress:3: warning: a score of -1 is the line-error result: when the line "
     "matches, it is reported as a line error and adds nothing\n"
     "<ROOT>/bin/adress:4: error: line error (an empty line): the filter skips the line and "
     "reports it in vorlix_error.log\n"
     "<ROOT>/bin/adress:5: error: line error (fewer than two characters of address after the "
     "\":\"): the filter skips the line and reports it in vorlix_error.log\n",
     2},
    {"markers that can never act", default_settings(),
     Files{{"bin/adress",
            "10:@y.z> /WKEY \"k\"\n10:<x@y.z> /wkey \"k\"\n10:<a@b.c> /WKEY\n10:!b.c> /WKEY "
            "\"k\"\n"}},
     "<ROOT>/bin/adress:1: warning: /WKEY on a domain entry never acts: the line ends before "
     "the marker, so it compares \"@y.\", which no sender ends with\n"
     "<ROOT>/bin/adress:2: warning: \"/wkey\" is not a marker: markers are written in "
     "capitals\n"
     "<ROOT>/bin/adress:3: warning: /WKEY has no key in double quotes: it never lets a message "
     "through\n"
     "<ROOT>/bin/adress:4: warning: /WKEY on a domain entry never acts: the line ends before "
     "the marker, so it compares \"b.\", which no sender ends with; as the last line its key "
     "is still looked for when no line scores\n",
     1},
    {"markers of self-addressed mail", default_settings(),
     Files{{"bin/adress", "10:<x@y.z> /NL\n10:@y.z> /NL /KEY \"k\"\n10:<a@b.c /NL\n"}},
     "<ROOT>/bin/adress:1: warning: /NL without a key marker leaves the line uncut: the "
     "compared address \"x@y.z>\" keeps its \">\" and matches no sender\n"
     "<ROOT>/bin/adress:2: warning: /KEY on a domain entry never acts: the line ends before "
     "the marker, so it compares \"@y.\", which no sender ends with\n",
     1},
    {"pattern lines: score 0, no pattern, an unknown operator, -1",
     default_settings({{"From_name", "1"}}),
     Files{{"bin/body", "0:*free\n10:*\n10:free\n"},
           {"bin/subject", "-1:*cheap\n"},
           {"work/from_name", "x\n5:wcasino\n"}},
     "<WORK>/from_name:1: error: line error (shorter than two characters): the filter "
     "skips the line and reports it in vorlix_error.log\n"
     "<ROOT>/bin/subject:1: warning: a score of -1 is the line-error result: when the line "
     "matches, it is reported as a line error and adds nothing\n"
     "<ROOT>/bin/body:1: error: line error (a score of 0): the filter skips the line and "
     "reports it in vorlix_error.log\n"
     "<ROOT>/bin/body:2: error: line error (no pattern after the operator): the filter skips "
     "the line and reports it in vorlix_error.log\n"
     "<ROOT>/bin/body:3: warning: \"f\" is not an operator (= U W B @ ! * w b): the line is a "
     "line error whenever \"ree\" occurs, and never scores\n",
     2},
    {"relation file without a closing \"[\" line", default_settings({{"check_relations", "1"}}),
     Files{{"bin/relation", "[anna@x.org NO]\r\n+bob@y.org\r\n"}},
     "<ROOT>/bin/relation:2: error: the file does not end with a line that begins with \"[\": "
     "the section of line 1 is never evaluated\n",
     2},
    {"relation file: LF line ends, entries not one empty line apart",
     default_settings({{"check_relations", "1"}}),
     Files{{"bin/relation", "[anna@x.org ]\n-spam@y.org\n+bob@y.org\n[\n"}},
     "<ROOT>/bin/relation:0: warning: the lines end with LF alone: entry lines are found only "
     "after CR LF, so no entry is read\n"
     "<ROOT>/bin/relation:3: warning: not read as an entry line: entry lines stand one empty "
     "line apart\n",
     1},
    {"the IPv6 prefix: a typo, a blank before \"=\", a value out of range",
     default_settings() + "Bombing_IPv6_Prefx=48\nBombing_IPv6_Prefix =48\n"
                          "Bombing_IPv6_Prefix=200\n",
     Files{},
     ini +
         ":49: warning: unknown key \"Bombing_IPv6_Prefx\": no setting reads this line "
         "(nearest known key: \"Bombing_IPv6_Prefix\")\n" +
         ini +
         ":50: warning: \"Bombing_IPv6_Prefix\" is never read here: its line is found only "
         "without blanks before the \"=\"\n" +
         ini +
         ":51: warning: the value of \"Bombing_IPv6_Prefix\" is 200, outside 1 to 128: an "
         "IPv6 client is counted by its /64\n",
     1},
    {"the tracking server: an address left out, a negative limit, Mailbombing off",
     default_settings() + "Tracking_Server=redis://h:0\nTracking_Server_Timeout=-5\n", Files{},
     ini +
         ":49: warning: an address of \"Tracking_Server\" is left out: redis://h:0: the port is "
         "not a number from 1 to 65535\n" +
         ini +
         ":49: warning: \"Tracking_Server\" names no usable address: every bombing record is "
         "made in the local tracking file, with a tracking_server line in the error log\n" +
         ini + ":49: note: \"Tracking_Server\" is set but Mailbombing is off: no record is made\n" +
         ini +
         ":50: warning: the value of \"Tracking_Server_Timeout\" is -5, outside 0 to "
         "2147483647: the limit is 200 ms\n",
     1},
    {"no settings file", "", Files{},
     ini + ":0: note: no settings file: the filter creates it with the default text\n", 0},
    {"no list anywhere", default_settings(), Files{{"bin/body", "-"}},
     "<ROOT>/bin/body:0: note: no body list here or in the current directory: the body stage "
     "is skipped\n",
     0},
};

TEST(CheckLint, EachMistakeIsReportedInOneLine) {
    for (const MistakeCase& c : mistake_cases) {
        // A fresh sandbox for each case, so that no list or settings file of the case before can
        // change the output.
        Sandbox box;
        if (!c.settings.empty()) box.settings(c.settings);
        // The lists of the stages that the default settings switch on;
        // a case's files replace them ("-": the file is not there).
        Files files{{"bin/adress", "10:<x@y.z>\n"},
                    {"bin/subject", "15:*cheap\n"},
                    {"bin/body", "25:*lottery\n"}};
        // A case names only the files it is about. The others keep their one valid line, as a
        // missing list would add a note of its own to the output.
        for (const auto& [path, bytes] : c.files) files[path] = bytes;
        for (const auto& [path, bytes] : files)
            if (bytes != "-") box.write(path, bytes);
        CheckRun run = run_check(box, {});
        // EXPECT and not ASSERT: a case that fails does not keep the ones after it from running.
        EXPECT_EQ(run.output, c.want) << c.name;
        EXPECT_EQ(run.exit_code, c.want_exit) << c.name;
    }
}

// The numbers of the lines that `text` reports as line errors: each
// number that stands between `before` and `after`, as in the lint's
// "file:N: error: line error" lines or the filter's error-log lines.
std::vector<int> numbers(const std::string& text, const std::string& before,
                         const std::string& after) {
    std::vector<int> found;
    // The numbers come in the order of the text, and one that is reported twice is kept twice, so
    // comparing two results also compares order and repetition.
    for (std::size_t at = text.find(before); at != std::string::npos;
         at = text.find(before, at + 1)) {
        std::size_t digits = at + before.size();
        std::size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // At least one digit is needed, or stoi would throw. The text after the digits sorts out
        // the other findings: with ": error: line error" as `after`, "/bin/body:1: error: line
        // error" gives 1, while "/bin/body:3: warning:" gives nothing.
        if (end > digits && text.compare(end, after.size(), after) == 0)
            found.push_back(std::stoi(text.substr(digits, end - digits)));
    }
    return found;
}

// Mixed line ends, as an editor leaves them: a CR anywhere further on wins
// over an earlier LF, so the filter's line numbers are not an editor's.
TEST(CheckLint, LineErrorsCarryTheFilterLineNumbers) {
    Sandbox box;
    // From_name switches on the stage of the fourth list. With Stop at 0 the filter reads the
    // subject and body lists to the end even after the total has passed Trigger_Value; otherwise
    // its log could lack line errors that the lint reports.
    box.settings(default_settings({{"From_name", "1"}, {"Stop", "0"}}));
    // Each list mixes broken lines with valid ones and CR, LF and CR LF with each other. The valid
    // lines look for text that the message below does not hold. That matters for "-1:*qqq": if it
    // matched, the filter would log a line error where the lint gives only a warning.
    const Files lists{
        {"adress", "abc\n0:<q@q.q>\r\n\r\n10:x\r5:<nobody@nowhere.example>\n:\n"},
        {"from_name", "x\n10:\r\n0:*zz\n\n5:*qqq\r\n"},
        {"subject", "5:*qqq\r\r10:*\n:*a\r\n"},
        {"body", "1\r\n0:*qqq\n-1:*qqq\r10:=\r\n"},
    };
    for (const auto& [name, bytes] : lists) box.write("bin/" + name, bytes);
    box.write("work/nf", "[10.0.0.1]\r\nh\r\n<s@x.org>\r\n\r\nr@a.b\r\n");
    box.write("work/msg", crlf("From: Sender <s@x.org>\nSubject: a long subject\n\n" +
                               std::string(80, 'b') + "\n"));
    // The filter runs first, and its error log supplies the wanted numbers; none is written down
    // in the test. If the run fails there is nothing to compare with, so the test ends here.
    ASSERT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    const std::string errors = box.read("work/vorlix_error.log");
    const std::string lint = run_check(box, {}).output;
    // The filter words its message differently for each list: "name" for from_name, and "Body on
    // Line" with capitals. The texts must agree to the letter, since numbers() looks for them as
    // they stand.
    const std::vector<std::pair<std::string, std::string>> filter_texts{
        {"adress", "Error in file adress, in line "},
        {"from_name", "Error in file name on line "},
        {"subject", "Error in file subject on line "},
        {"body", "Error in file Body on Line "},
    };
    for (const auto& [name, before] : filter_texts) {
        // What follows the number differs too: a comma for adress, a colon for body, a blank for
        // the other two. With the wrong one numbers() would drop every match.
        std::vector<int> want = numbers(errors, before,
                                        name == "adress" ? ","
                                        : name == "body" ? ":"
                                                         : " ");
        // Without this check, a changed wording in the log would give an empty list here, and a
        // lint that finds nothing would then agree with it.
        EXPECT_FALSE(want.empty()) << name;
        EXPECT_EQ(numbers(lint, "/bin/" + name + ":", ": error: line error"), want) << name;
    }
}

// The tests run as the superuser: the mail server's user is asked for by
// name, and its rights come from the modes.
TEST(CheckLint, FilesTheFilterUserCannotReadOrWrite) {
    // The password database of the machine decides whether this user exists; where it does not,
    // --user would be refused as a usage mistake.
    if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
    Sandbox box;
    box.settings(default_settings());
    box.write("bin/adress", "10:<x@y.z>\n");
    box.write("bin/subject", "15:*cheap\n");
    box.write("bin/body", "25:*lottery\n");
    // The sandbox itself is private (mode 0700).
    EXPECT_EQ(run_check(box, {"--user", "nobody"}).output,
              "<ROOT>/bin:0: error: user \"nobody\" cannot pass the directory <ROOT>: nothing in "
              "the program directory can be read\n");
    // Mode 0755 for the root, bin/ and work/: other users may now enter and read, but not create
    // files. This takes away the one error above and brings out the findings that it hid.
    for (const char* dir : {"", "/bin", "/work"})
        fs::permissions(box.root() + dir, fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    // Mode 0600: the list belongs to the user who runs the test, so "nobody" cannot read it. The
    // other two lists keep their modes and are not reported.
    fs::permissions(box.bin() + "/adress", fs::perms::owner_read | fs::perms::owner_write);
    CheckRun run = run_check(box, {"--user", "nobody"});
    EXPECT_EQ(run.output,
              "<ROOT>/bin/adress:0: error: user \"nobody\" cannot read it: the list is not read\n"
              "<WORK>:0: warning: user \"nobody\" cannot create vorlix.log in this "
              "directory: the filter log is lost\n"
              "<WORK>:0: warning: user \"nobody\" cannot create vorlix_error.log in this "
              "directory: the error log is lost\n");
    // The unreadable list is an error and gives the 2; the two logs alone would be warnings.
    EXPECT_EQ(run.exit_code, 2);
    // Writable logs: only the list is left.
    box.write("work/vorlix.log", "");
    box.write("work/vorlix_error.log", "");
    // The directory still lets "nobody" create nothing, but a log that exists and is open to
    // everyone needs no creating, so both warnings go away.
    fs::permissions(box.work() + "/vorlix.log", fs::perms::all);
    fs::permissions(box.work() + "/vorlix_error.log", fs::perms::all);
    EXPECT_EQ(run_check(box, {"--user", "nobody"}).output,
              "<ROOT>/bin/adress:0: error: user \"nobody\" cannot read it: the list is not "
              "read\n");
    EXPECT_EQ(run_check(box, {}).exit_code, 0);  // the superuser may read it
}

// The password file of the tracking server: its rights (readable by the
// filter's user alone), an empty first line, a missing file, and a file
// that no server list reads.
TEST(CheckLint, TheTrackingServersPasswordFile) {
    const std::string servers = "Tracking_Server=unix:/nonexistent/redis.sock\n";
    const std::string password = "Tracking_Server_Password_File=pw\n";
    // The %s is filled in by replace_all for each case, with the mode in octal: read for the owner
    // and the group is 0440, read for the owner and all others is 0404.
    const std::string too_open =
        "<WORK>/pw:0: warning: the password file can be read by users other than its owner "
        "(mode %s): it should be readable by the filter's user alone (chmod 600)\n";
    struct Case {
        const char* name;
        std::string lines;  // after the default text with Mailbombing on
        // Not used when `content` is nullptr, as there is no file to set it on.
        fs::perms mode;
        const char* content;  // nullptr: no file
        std::string want;
    } cases[] = {
        {"the owner's alone", servers + password, fs::perms::owner_read | fs::perms::owner_write,
         "s3cret\n", ""},
        {"its group may read it", servers + password, fs::perms::owner_read | fs::perms::group_read,
         "s3cret\n", testing::replace_all(too_open, "%s", "0440")},
        {"everyone may read it, and its first line is empty", servers + password,
         fs::perms::owner_read | fs::perms::others_read, "\r\ns3cret\n",
         testing::replace_all(too_open, "%s", "0404") +
             "<WORK>/pw:1: warning: the first line of the password file is empty: no password "
             "is sent\n"},
        {"no such file", servers + password, fs::perms::none, nullptr,
         "<WORK>/pw:0: warning: the password file of \"Tracking_Server\" does not exist (line "
         "50): no server is asked, and every bombing record is made in the local tracking "
         "file\n"},
        {"no server list", password, fs::perms::owner_read, "s3cret\n",
         ini + ":49: note: \"Tracking_Server_Password_File\" is never read: "
               "\"Tracking_Server\" is not set\n"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        // Mailbombing has to be on: with a server list and Mailbombing off, the lint adds a note
        // that no record is made, and the outputs below would not match.
        box.settings(default_settings({{"Mailbombing", "1"}}) + c.lines);
        box.write("bin/adress", "10:<x@y.z>\n");
        box.write("bin/subject", "15:*cheap\n");
        box.write("bin/body", "25:*lottery\n");
        if (c.content != nullptr) {
            box.write("work/pw", c.content);
            // Set after the writing, and in full: the mode that the file was created with does not
            // count.
            fs::permissions(box.work() + "/pw", c.mode);
        }
        EXPECT_EQ(run_check(box, {}).output, c.want) << c.name;
    }
}

// --ping asks each server of the list as a run would and names the one
// that a run makes its record on.
TEST(CheckCommand, PingTellsWhichServerAnswersAndWhichIsThePrimary) {
    if (!testing::redis_installed()) GTEST_SKIP() << "redis-server is not installed";
    testing::RedisServer primary(testing::RedisServer::on_port());
    // The replica and the sentinel are both started with the primary's port, so the primary has to
    // be up before them.
    testing::RedisServer replica(testing::RedisServer::on_port(
        {"--replicaof", "127.0.0.1", std::to_string(primary.port())}));
    testing::RedisServer sentinel(testing::RedisServer::watching(primary.port()));
    testing::RedisServer guarded(testing::RedisServer::with({"--requirepass", "s3cret"}));
    // A port on which none of these servers listens, so that a connection to it is refused at
    // once.
    const int gone = testing::free_port();
    // Ports and socket paths differ from run to run; fixed letters and marks in their place let
    // the whole output be compared with a constant text.
    auto shown = [&](std::string text) {
        const std::pair<std::string, std::string> names[] = {
            {std::to_string(primary.port()), "P"},  {std::to_string(replica.port()), "R"},
            {std::to_string(sentinel.port()), "S"}, {std::to_string(gone), "G"},
            {primary.socket(), "<PRIMARY>"},        {guarded.socket(), "<GUARDED>"},
        };
        for (const auto& [from, to] : names) text = testing::replace_all(text, from, to);
        return text;
    };
    // One --ping in a sandbox of its own. A null `password` leaves out both the setting and the
    // file. Mailbombing stays off, as in the default text, and the servers are asked all the same.
    auto ping = [&](const std::string& list, const char* password) {
        Sandbox box;
        std::vector<std::pair<std::string, std::string>> keys{{"Tracking_Server", list}};
        if (password != nullptr) {
            keys.push_back({"Tracking_Server_Password_File", "pw"});
            box.write("work/pw", password);
        }
        box.settings(default_settings(keys));
        CheckRun run = run_check(box, {"--ping"});
        return std::make_pair(run.exit_code, shown(run.output));
    };
    // The error number is taken from the constant because its value depends on the platform.
    const std::string gone_line = "redis://127.0.0.1:G: no answer (tracking_server " +
                                  std::to_string(ECONNREFUSED) +
                                  "): connect to 127.0.0.1:G: Connection refused\n";
    // The address that cannot be used is reported first although it is last in the list; the
    // servers follow in list order. The sentinel and the socket lead to the same primary, and the
    // record goes to the sentinel's entry because it comes first. One usable primary is enough for
    // exit code 0.
    EXPECT_EQ(
        ping("redis://127.0.0.1:" + std::to_string(gone) + "," + replica.address() + "," +
                 sentinel.address() + ",unix:" + primary.socket() + ",redis://h:0",
             nullptr),
        std::make_pair(0, "redis://h:0: the port is not a number from 1 to 65535: left out\n" +
                              gone_line +
                              "redis://127.0.0.1:R: answers: a replica of 127.0.0.1:P, read-only: "
                              "records fail there\n"
                              "sentinel://127.0.0.1:S/mymaster: answers: the primary at "
                              "127.0.0.1:P, named by the sentinel\n"
                              "unix:<PRIMARY>: answers: the primary\n"
                              "the bombing record is made on sentinel://127.0.0.1:S/mymaster\n"));
    const std::string local =
        "no server of Tracking_Server answers as the primary: the bombing record is made in "
        "the local tracking file\n";
    // The server is up but refuses the password. That counts as no answer, with EIO as the error
    // number, and since no other server is listed the record falls back to the local file.
    EXPECT_EQ(
        ping(guarded.address(), "wrong\n"),
        std::make_pair(2, "unix:<GUARDED>: no answer (tracking_server " + std::to_string(EIO) +
                              "): <GUARDED>: AUTH: WRONGPASS invalid username-password "
                              "pair or user is disabled.\n" +
                              local));
    EXPECT_EQ(ping(guarded.address(), "s3cret\n"),
              std::make_pair(0, std::string("unix:<GUARDED>: answers: the primary\n"
                                            "the bombing record is made on unix:<GUARDED>\n")));
    EXPECT_EQ(ping(guarded.address(), nullptr).first, 2);
    // A replica does answer, but it takes no records, so a list with nothing else fails like one
    // without any server.
    EXPECT_EQ(ping(replica.address(), nullptr).first, 2);
    EXPECT_EQ(ping("redis://h:0", nullptr),
              std::make_pair(
                  2, "redis://h:0: the port is not a number from 1 to 65535: left out\n" + local));
    Sandbox none;
    none.settings(default_settings());
    EXPECT_EQ(run_check(none, {"--ping"}).output,
              "Tracking_Server is not set: the bombing record is made in the local tracking "
              "file\n");
}

TEST(CheckCommand, HelpVersionAndUsage) {
    Sandbox box;
    CheckRun help = run_check(box, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(
        help.output.starts_with("usage: vorlix-check [--prog-dir DIR] [--cwd DIR] "
                                "[--user NAME]\n"));
    CheckRun version = run_check(box, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // 13 is the length of "vorlix-check " with its blank. The min keeps substr from throwing on a
    // shorter output, so that the checks below can fail with a message.
    std::string number = version.output.substr(std::min(version.output.size(), std::size_t{13}));
    // The first character that is neither a digit nor a dot must be the line end at the very end.
    // In "1.2\n", of size 4, it is at 3 = 4 - 1. The size check rules out a line end alone.
    EXPECT_TRUE(version.output.starts_with("vorlix-check ") && number.size() > 1 &&
                number.back() == '\n' &&
                number.find_first_not_of("0123456789.") == number.size() - 1)
        << version.output;
    // Usage mistakes give 2: an unknown option, an option without its value, a user that does not
    // exist, and --explain with no file or with three.
    EXPECT_EQ(run_check(box, {"--bogus"}).exit_code, 2);
    EXPECT_EQ(run_check(box, {"--user"}).exit_code, 2);
    EXPECT_EQ(run_check(box, {"--user", "no-such-user-here"}).exit_code, 2);
    EXPECT_EQ(run_check(box, {"--explain"}).exit_code, 2);
    EXPECT_EQ(run_check(box, {"--explain", "a", "b", "c"}).exit_code, 2);
    // Without a settings file a run would create one: nothing is explained.
    box.write("work/msg", crlf("From: <a@b.c>\nSubject: x\n\nbody\n"));
    CheckRun explain = run_check(box, {"--explain", "msg"});
    EXPECT_EQ(explain.output,
              "settings: <ROOT>/bin/vorlix.ini is missing: a run would write the default text "
              "into it, so nothing is explained\n");
    EXPECT_EQ(explain.exit_code, 2);
    // The check itself must not create the settings file either: it only tells what a run would
    // do.
    EXPECT_FALSE(box.exists("bin/vorlix.ini"));
}

}  // namespace
}  // namespace vorlix
