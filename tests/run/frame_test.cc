// Whole runs of the frame: log places, debug copies, message-only mode,
// exit codes, error stops and the runtime line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

using Overrides = std::vector<std::pair<std::string, std::string>>;

// LF line ends, so that a rewrite (stored with CR LF) shows.
const std::string name_file = "[10.0.0.1]\nH\n<s@x.org>\n\nr@a.b\n";
// The expected texts are kept with LF and go through crlf() when compared with raw bytes, or are
// compared with log(), which takes the CR out.
const std::string envelope_lines =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\nMail From Address: <s@x.org>\n";
// A short subject: 20 points with the default settings.
const std::string message = crlf("From: S <s@x.org>\nSubject: Hi\n\nThe body of this message.\n");
// Depends on the subject "Hi" of the message above; a longer subject there would change the totals
// in nearly all the tests below.
const std::string subject_score = "Score : 20, Empty Subject\n";
// No blank line after the header: dropped without the debug cleanup.
const std::string headless = crlf("From: S <s@x.org>\nSubject: Hi\n");

// The spelling and the space before the line end are what the filter writes, and the comparisons
// are exact.
std::string keept(int score) {
    return "Total Score : " + std::to_string(score) + " \nMessage keept\n\n";
}
std::string rejected(int score) {
    return "Total Score : " + std::to_string(score) + " \nMessage rejected\n\n";
}
// A message dropped for want of a header end gets no total line, even when points were scored
// before.
const std::string no_body = "Score : No  body \nMessage rejected\n\n";

// Each test starts with default settings, a whole name file and a whole message, and changes just
// what it is about. Tests that loop over rows often use a new Sandbox per row instead, because the
// logs are appended to and would mix.
struct FrameRun : ::testing::Test {
    Sandbox box;
    void SetUp() override {
        box.settings(default_settings());
        box.write("work/nf", name_file);
        box.write("work/msg", message);
    }
    // Starts again from the defaults, so overrides of an earlier call do not carry over.
    void settings(const Overrides& overrides) { box.settings(default_settings(overrides)); }
    // A log with its time texts masked and its CR LF turned back into LF.
    std::string log(const std::string& path) {
        // A file that is not there reads as "<missing>". Since a CR before an LF is dropped, this
        // helper cannot show whether the line ends were right; tests that care compare the raw
        // bytes with crlf().
        std::string text = mask_times(box.read(path));
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }
};

TEST_F(FrameRun, LogPaths) {
    struct Row {
        const char* name;
        std::string directory;  // "" leaves Log_directory unset; {root} is the sandbox
        const char* log_errors;
        std::string filter_log;  // where the filter log lands
        bool path_line;          // "Log Path ... does not exist!" in work/
    } rows[] = {
        {"unset", "", "1", "work/vorlix.log", false},
        {"existing directory", "{root}/logs", "1", "logs/vorlix.log", false},
        {"trailing slash", "{root}/logs/", "1", "logs/vorlix.log", false},
        {"relative to the current directory", "../logs", "1", "logs/vorlix.log", false},
        {"missing directory", "{root}/nowhere", "1", "work/vorlix.log", true},
        {"missing directory, Log_errors 0", "{root}/nowhere", "0", "work/vorlix.log", true},
    };
    for (const Row& row : rows) {
        Sandbox fresh;
        // Brings the logs directory into being, since the filter does not create a missing one.
        // The name sorts before "vorlix.log", as the list of files below expects.
        fresh.write("logs/.keep", "");
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", message);
        // The root is not known until the sandbox exists, so the rows carry a placeholder for it.
        std::string directory = testing::replace_all(row.directory, "{root}", fresh.root());
        fresh.settings(
            default_settings({{"Log_directory", directory}, {"Log_errors", row.log_errors}}));
        // Two runs show that the log is appended to, and that the line about a missing directory
        // comes once per run.
        for (int run = 0; run < 2; ++run) EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, 0);
        std::vector<std::string> want{".keep"};
        if (row.filter_log.starts_with("logs/")) want.push_back("vorlix.log");
        EXPECT_EQ(fresh.files("logs"), want) << row.name;
        std::string one_run = crlf(envelope_lines + subject_score + keept(20));
        EXPECT_EQ(mask_times(fresh.read(row.filter_log)), one_run + one_run) << row.name;
        std::string path_line = "<TIME>\n Log Path " + directory + " does not exist! \n";
        // A directory that does not exist is reported even with Log_errors 0, and both logs fall
        // back to the current directory.
        EXPECT_EQ(mask_times(fresh.read("work/vorlix_error.log")),
                  row.path_line ? crlf(path_line + path_line) : "<missing>")
            << row.name;
    }
}

TEST_F(FrameRun, ErrorLogFollowsTheLogDirectory) {
    box.write("logs/.keep", "");
    settings({{"Log_directory", box.root() + "/logs"}});
    // The name file is missing, which gives error 2 and a delivery (0).
    EXPECT_EQ(box.run({"missing", "msg"}).exit_code, 0);
    EXPECT_EQ(log("logs/vorlix_error.log"), "<TIME>\n 2, missing File does not exist! \n");
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

TEST_F(FrameRun, DebugCopiesStayAfterAnOutcomeWithoutCleanup) {
    settings({{"debug", "1"}});
    box.write("work/msg", headless);
    // The message has no header end, so the run stops before the final verdict and its cleanup.
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    EXPECT_EQ(box.read("work/namefile1"), name_file);
    EXPECT_EQ(box.read("work/messagefile1"), headless);

    // "namefile1" is there: no copy and no delete, even at the final verdict.
    box.write("work/msg", message);
    // The message is whole now, so this run does reach the final verdict. The old "namefile1"
    // blocks the copying of both files, which is why "messagefile1" still holds the earlier
    // message.
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    EXPECT_EQ(box.read("work/namefile1"), name_file);
    EXPECT_EQ(box.read("work/messagefile1"), headless);
}

TEST_F(FrameRun, DebugCopiesAreRemovedByTheFinalVerdict) {
    // With both settings on, the debug cleanup wins over copy_message. The second pass needs the
    // first to have removed "namefile1", as an old one would stop the copying. The size printed on
    // failure, 1 or 2, names the set.
    for (const Overrides& overrides :
         {Overrides{{"debug", "1"}}, Overrides{{"debug", "1"}, {"copy_message", "1"}}}) {
        settings(overrides);
        EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
        EXPECT_FALSE(box.exists("work/namefile1")) << overrides.size();
        EXPECT_FALSE(box.exists("work/messagefile1")) << overrides.size();
    }
}

TEST_F(FrameRun, DebugCopiesOfAnErrorStopStay) {
    settings({{"debug", "1"}});
    EXPECT_EQ(box.run({"nf", "missing"}).exit_code, 0);
    EXPECT_EQ(box.read("work/namefile1"), name_file);
    EXPECT_FALSE(box.exists("work/messagefile1"));  // its source is missing
}

// There is no name file here and so no "namefile1" to block the copy: an old "messagefile1" is
// overwritten. The added header line makes the second copy differ from the first.
TEST_F(FrameRun, DebugInMessageOnlyModeCopiesTheMessageOnEveryRun) {
    settings({{"debug", "1"}});
    box.write("work/msg", headless);
    EXPECT_EQ(box.run({"msg"}).exit_code, 3);
    EXPECT_EQ(box.read("work/messagefile1"), headless);
    box.write("work/msg", headless + "X-Second: run\r\n");
    EXPECT_EQ(box.run({"msg"}).exit_code, 3);
    EXPECT_EQ(box.read("work/messagefile1"), headless + "X-Second: run\r\n");
    EXPECT_FALSE(box.exists("work/namefile1"));

    box.write("work/msg", message);
    EXPECT_EQ(box.run({"msg"}).exit_code, 0);
    EXPECT_FALSE(box.exists("work/messagefile1"));
}

TEST_F(FrameRun, CopyMessageKeepsTheLastMessage) {
    settings({{"copy_message", "1"}});
    // Without debug the copies outlive the final verdict, and the next run replaces them.
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    EXPECT_EQ(box.read("work/messagefile1"), message);
    box.write("work/msg", headless);
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    EXPECT_EQ(box.read("work/namefile1"), name_file);
    EXPECT_EQ(box.read("work/messagefile1"), headless);

    // Three arguments: there is nothing to copy.
    box.write("work/other", message);
    fs::remove(box.work() + "/messagefile1");
    // The copy of the earlier run is removed first, or the check below would find that one. With
    // three arguments the first is the message.
    EXPECT_EQ(box.run({"other", "nf", "msg"}).exit_code, 0);
    EXPECT_FALSE(box.exists("work/messagefile1"));
}

TEST_F(FrameRun, CopyNamesAreNeverCommands) {
    // The names are copied as bytes; nothing in them is ever run.
    settings({{"copy_message", "1"}});
    box.write("work/a b; touch pwned", name_file);
    // If the name went through a shell, the part after the semicolon would create "pwned" in the
    // current directory.
    EXPECT_EQ(box.run({"a b; touch pwned", "msg"}).exit_code, 0);
    EXPECT_EQ(box.read("work/namefile1"), name_file);
    EXPECT_FALSE(box.exists("work/pwned"));
}

TEST_F(FrameRun, MessageOnlyMode) {
    box.write("work/msg", crlf("From: S <s@x.org>\nTo: r@a.b\nSubject: Hi\n\nThe body of it.\n"));
    // With one argument the sender and the recipient are read from the message's own header. The
    // sender is already in angle brackets there and the log line adds its own, hence the double
    // ones.
    EXPECT_EQ(box.run({"msg"}).exit_code, 0);
    EXPECT_EQ(log("work/vorlix.log"),
              "Date and Time (null)\nMail From Address: <<s@x.org>>\nMail to: r@a.b\n" + keept(20));

    // More than two arguments: the first is the message, without those lines.
    fs::remove(box.work() + "/vorlix.log");
    // The further arguments are not read as name files: "nf" is a good one, yet no envelope lines
    // appear.
    EXPECT_EQ(box.run({"msg", "nf", "nf"}).exit_code, 0);
    EXPECT_EQ(log("work/vorlix.log"), keept(20));
}

TEST_F(FrameRun, MessageOnlyModeWithRelationsHasNoRecipient) {
    settings({{"check_relations", "1"}});
    // Without a name file there is nobody to relate to, so the run ends with 3 first. Had it tried
    // to open the message, the answer would be 0 and an error log would be there.
    EXPECT_EQ(box.run({"missing"}).exit_code, 3);  // the message is never read
    EXPECT_EQ(log("work/vorlix.log"), "No recipients left\n\n");
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

// The message scores 20, and a refusal needs more than the trigger: 20 against 20 is accepted, 20
// against 19 is refused. With relations an acceptance answers 1 instead of 0. The name file tells
// the paths apart: CR LF ends mean that it was rewritten, LF ends that it was left alone.
TEST_F(FrameRun, ExitCodes) {
    struct Row {
        const char* name;
        Overrides overrides;
        std::string message;
        int want;
        std::string name_file_after;
    } rows[] = {
        {"accepted", {}, message, 0, name_file},
        {"total equal to the trigger is accepted",
         {{"Trigger_Value", "20"}},
         message,
         0,
         name_file},
        {"total above the trigger is refused", {{"Trigger_Value", "19"}}, message, 3, name_file},
        {"no header end is dropped", {}, headless, 3, name_file},
        {"relations: accepted, delivered to the rewritten name file",
         {{"check_relations", "1"}},
         message,
         1,
         crlf(name_file)},
        {"relations: refused by the final verdict, nobody bypassed",
         {{"check_relations", "1"}, {"Trigger_Value", "19"}},
         message,
         3,
         crlf("[10.0.0.1]\nH\n<s@x.org>\n\n")},
        {"relations: no header end leaves the name file",
         {{"check_relations", "1"}},
         headless,
         3,
         name_file},
    };
    for (const Row& row : rows) {
        settings(row.overrides);
        // Both files are put back for each row, since a row with relations rewrites the name file.
        box.write("work/nf", name_file);
        box.write("work/msg", row.message);
        EXPECT_EQ(box.run({"nf", "msg"}).exit_code, row.want) << row.name;
        EXPECT_EQ(box.read("work/nf"), row.name_file_after) << row.name;
    }
}

TEST_F(FrameRun, WithRelationsARefusalThatBypassesNobodyRefuses) {
    // Whichever stage refuses: the name file keeps the envelope head alone,
    // the message is not cut, and the answer is 3, never a delivery to
    // nobody. With a bypassed recipient the same refusal answers 1.
    const std::string head = "[10.0.0.1]\nH\n<sam@x.org>\n\n";
    // Its subject is long enough to score nothing, so a refusal comes from the row's list or
    // trigger alone. In the last row a total of 0 is above the trigger of -1.
    const std::string listed =
        crlf("From: Sam <sam@x.org>\nList-Id: <l>\nSubject: Hi there you\n\nThe body of it.\n");
    const std::string listed_cut =
        crlf("From: Sam <sam@x.org>\nSubject: Hi there you\n\nThe body of it.\n");
    struct Row {
        const char* name;
        const char* list;  // the file in bin/ that refuses, with its line
        std::string line;
        Overrides overrides;
        std::string message;
    } rows[] = {
        {"body shorter than 5 bytes", "", "", {}, crlf("From: S <sam@x.org>\nSubject: Hi\n\nab")},
        {"address list", "adress", "200:<sam@x.org>\r\n", {}, listed},
        {"sender-name list", "from_name", "200:*Sam\r\n", {{"From_name", "1"}}, listed},
        {"subject list", "subject", "200:*there\r\n", {}, listed},
        {"body list", "body", "200:*body\r\n", {}, listed},
        {"final verdict", "", "", {{"Trigger_Value", "-1"}}, listed},
    };
    for (const Row& row : rows) {
        for (bool bypass : {false, true}) {
            Sandbox fresh;
            Overrides overrides = row.overrides;
            overrides.push_back({"check_relations", "1"});
            overrides.push_back({"remove_list_lines", "1"});
            fresh.settings(default_settings(overrides));
            // An empty list name means that the row needs no list. The row's own text is tested by
            // its first character, as it is a plain C string.
            if (*row.list) fresh.write(std::string("bin/") + row.list, row.line);
            if (bypass) fresh.write("bin/relation", "[q@a.b]\r\n+sam@x.org\r\n\r\n[");
            fresh.write("work/nf", crlf(head + "r@a.b\nq@a.b\n"));
            fresh.write("work/msg", row.message);
            std::string name = std::string(row.name) + (bypass ? ", one bypassed" : "");
            EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, bypass ? 1 : 3) << name;
            EXPECT_EQ(fresh.read("work/nf"), crlf(head + (bypass ? "q@a.b\n" : ""))) << name;
            // The short-body message has no List- line, so even with a bypassed recipient it must
            // come back unchanged.
            bool cut = bypass && row.message == listed;
            EXPECT_EQ(fresh.read("work/msg"), cut ? listed_cut : row.message) << name;
        }
    }
}

// Log 0 silences the envelope and score lines but not the final total and verdict. A drop for a
// missing header end is silenced as a whole, so no log file appears at all.
TEST_F(FrameRun, VerdictLinesAndTheLogSwitch) {
    struct Row {
        const char* name;
        Overrides overrides;
        std::string message;
        std::string want;
    } rows[] = {
        {"accepted", {}, message, envelope_lines + subject_score + keept(20)},
        {"final verdict lines are written with Log 0", {{"Log", "0"}}, message, keept(20)},
        {"final refusal with Log 0", {{"Log", "0"}, {"Trigger_Value", "0"}}, message, rejected(20)},
        {"no header end with Log 0 writes nothing", {{"Log", "0"}}, headless, "<missing>"},
        {"no header end", {}, headless, envelope_lines + subject_score + no_body},
    };
    for (const Row& row : rows) {
        Sandbox fresh;
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", row.message);
        fresh.settings(default_settings(row.overrides));
        fresh.run({"nf", "msg"});
        std::string got = mask_times(fresh.read("work/vorlix.log"));
        EXPECT_EQ(got, row.want == "<missing>" ? row.want : crlf(row.want)) << row.name;
    }
}

TEST_F(FrameRun, RuntimeLineComesBeforeTheVerdictText) {
    struct Row {
        const char* name;
        Overrides overrides;
        std::vector<std::string> arguments;
        std::string message;
        std::string want;  // <RUNTIME> for the runtime line
    } rows[] = {
        {"final verdict",
         {},
         {"nf", "msg"},
         message,
         envelope_lines + subject_score + "<RUNTIME>" + keept(20)},
        {"final verdict with Log 0",
         {{"Log", "0"}},
         {"nf", "msg"},
         message,
         "<RUNTIME>" + keept(20)},
        {"no header end",
         {},
         {"nf", "msg"},
         headless,
         envelope_lines + subject_score + "<RUNTIME>" + no_body},
        {"no recipient left has none",
         {{"check_relations", "1"}},
         {"msg"},
         message,
         "No recipients left\n\n"},
    };
    for (const Row& row : rows) {
        Sandbox fresh;
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", row.message);
        Overrides overrides = row.overrides;
        // Added to every row here, on a copy because the rows are const.
        overrides.push_back({"log_runtime", "1"});
        fresh.settings(default_settings(overrides));
        fresh.run(row.arguments);
        // Whole seconds: 0.0 unless the run crossed into the next second.
        std::string got = testing::replace_all(mask_times(fresh.read("work/vorlix.log")),
                                               "Runtime: 0.0 Seconds\r\n", "<RUNTIME>");
        EXPECT_EQ(got, crlf(row.want)) << row.name;
    }
}

// Errors with the files end in a delivery: each row wants exit code 0. The numbers in the lines
// are errno values: 2 for a missing file, 21 for a directory, 29 for a FIFO, which opens but has
// no length. With no argument the name to open is empty, which also gives 2.
TEST_F(FrameRun, ErrorStops) {
    struct Row {
        const char* name;
        std::function<void(const Sandbox&)> prepare;
        std::vector<std::string> arguments;
        const char* log_errors;
        int want_exit;
        std::string want_errors;  // masked; "<missing>" for no error log
        std::string want_stdout;
    } rows[] = {
        {"missing message file",
         [](const Sandbox&) {},
         {"nf", "missing"},
         "1",
         0,
         "<TIME>\n open_message_file 2 \n",
         ""},
        {"empty message file",
         [](const Sandbox& b) { b.write("work/msg", ""); },
         {"nf", "msg"},
         "1",
         0,
         "The file message is empty.\n",
         ""},
        {"message file is a directory",
         [](const Sandbox& b) { fs::create_directory(b.work() + "/dir"); },
         {"nf", "dir"},
         "1",
         0,
         "<TIME>\n open_message_file 21 \n",
         ""},
        {"message file is a FIFO",
         [](const Sandbox& b) { ::mkfifo((b.work() + "/fifo").c_str(), 0600); },
         {"nf", "fifo"},
         "1",
         0,
         "<TIME>\n file_size_message_file 29 \n",
         "Unable to determine length of messagefile.\n"},
        {"no argument at all",
         [](const Sandbox&) {},
         {},
         "1",
         0,
         "<TIME>\n open_message_file 2 \n",
         ""},
        {"missing message file, Log_errors 0",
         [](const Sandbox&) {},
         {"nf", "missing"},
         "0",
         0,
         "<missing>",
         ""},
        {"missing name file",
         [](const Sandbox&) {},
         {"missing", "msg"},
         "1",
         0,
         "<TIME>\n 2, missing File does not exist! \n",
         ""},
        {"empty name file",
         [](const Sandbox& b) { b.write("work/nf", ""); },
         {"nf", "msg"},
         "1",
         0,
         "The file ini is empty.\n",
         ""},
        {"name file is a directory",
         [](const Sandbox& b) { fs::create_directory(b.work() + "/dir"); },
         {"dir", "msg"},
         "1",
         0,
         "<TIME>\n 21, dir File does not exist! \n",
         ""},
        {"missing name file, Log_errors 0",
         [](const Sandbox&) {},
         {"missing", "msg"},
         "0",
         0,
         "<missing>",
         ""},
    };
    for (const Row& row : rows) {
        Sandbox fresh;
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", message);
        fresh.settings(default_settings({{"Log_errors", row.log_errors}}));
        // Comes after the standard files are written, so a row can replace one of them, as those
        // with an empty file do.
        row.prepare(fresh);
        testing::RunResult result = fresh.run(row.arguments);
        EXPECT_EQ(result.exit_code, row.want_exit) << row.name;
        std::string errors = mask_times(fresh.read("work/vorlix_error.log"));
        EXPECT_EQ(errors, row.want_errors == "<missing>" ? row.want_errors : crlf(row.want_errors))
            << row.name;
        EXPECT_EQ(result.stdout_text, row.want_stdout) << row.name;
        // An error stop writes no verdict: the filter log holds the envelope
        // lines when the name file was read, else nothing.
        bool envelope_read = row.arguments.size() == 2 && row.arguments[0] == "nf" &&
                             fresh.read("work/nf") == name_file;
        EXPECT_EQ(mask_times(fresh.read("work/vorlix.log")),
                  envelope_read ? crlf(envelope_lines) : "<missing>")
            << row.name;
    }
}

TEST_F(FrameRun, EmptyMessageWithLogErrorsZeroIsDropped) {
    settings({{"Log_errors", "0"}});
    box.write("work/msg", "");
    // The same empty message is delivered with an error line when Log_errors is 1. With 0 the run
    // goes on, finds no header end and drops it with 3.
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    EXPECT_EQ(log("work/vorlix.log"), envelope_lines + no_body);
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

}  // namespace
}  // namespace vorlix
