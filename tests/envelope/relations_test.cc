// Recipient relations: the lookup over a relation file, and whole runs that
// refuse, bypass and filter recipients and rewrite the name file.
#include "envelope/relations.h"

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

const std::string relation_file =
    "[anna NO]\r\n+bob\r\n\r\n*carol\r\n\r\n"
    "[carl ]\r\n-spam\r\n\r\n+friend\r\n\r\n"
    "[dora]\r\n-spam\r\n+friend\r\n\r\n"
    "[EVE@X.ORG ALL]\r\n+Bob\r\n\r\n"
    "[fred no]\r\n+bob\r\n\r\n"
    "[gus]\r\n  -  trail  \r\n\r\n"
    "[hank]\r\n+\r\n\r\n"
    "[ivy NO]\r\n\r\n"
    "[jo NO]\r\n[end\r\n";

TEST(RelationLookup, Table) {
    struct Case {
        const char* name;
        std::string relations;
        const char* sender;
        const char* recipient;
        // 1 bypasses the filter, 0 sends the recipient through it, -1 refuses the recipient.
        int want;
    } cases[] = {
        {"NO: a listed sender bypasses", relation_file, "bob@example.org", "anna", 1},
        {"NO: another marker lets it through the filter", relation_file, "carol@example.org",
         "anna", 0},
        {"NO: an unlisted sender is refused", relation_file, "dave@example.org", "anna", -1},
        {"NO: a short sender is refused at once", relation_file, "bob", "anna", -1},
        {"NO: the empty sender is short", relation_file, "", "anna", -1},
        {"plain with blanks before the kind: refused", relation_file, "spammer@x.org", "carl", -1},
        {"plain: bypassed", relation_file, "friend@x.org", "carl", 1},
        {"plain: anyone else filtered", relation_file, "other@x.org", "carl", 0},
        {"plain: a short sender is filtered at once", relation_file, "spam", "carl", 0},
        {"entries without the empty line: only the first counts", relation_file, "friend@x.org",
         "dora", 0},
        {"the first entry still counts", relation_file, "spam@x.org", "dora", -1},
        {"section found in other letter case", relation_file, "Bob@x.org", "eve@x.org", 1},
        {"entry addresses compare case", relation_file, "bob@x.org", "eve@x.org", 0},
        {"a kind in small letters is the other kind", relation_file, "bob", "fred", 1},
        {"the other kind: no match filters", relation_file, "al", "fred", 0},
        {"blanks at the end of an entry count", relation_file, "trail  x@y.org", "gus", -1},
        {"without those blanks no match", relation_file, "trail@y.org", "gus", 0},
        {"an empty entry address begins every sender", relation_file, "anyone@x.org", "hank", 1},
        {"an empty line as entry: its CR is the marker", relation_file, "anyone@x.org", "ivy", 0},
        {"a section without entries: NO refuses", relation_file, "anyone@x.org", "jo", -1},
        {"a recipient that begins another's address finds it", relation_file, "bob@example.org",
         "ann", 1},
        {"no section for the recipient", relation_file, "bob@example.org", "zed", 0},
        {"no later '[': not evaluated", "[anna NO]\r\n+bob\r\n", "bob@example.org", "anna", 0},
        {"no later '[': not even for a short sender", "[anna NO]\r\n+bob\r\n", "bob", "anna", -1},
        {"closed by a final '[': bypass", "[anna NO]\r\n+bob\r\n[", "bob@example.org", "anna", 1},
        {"closed: the entry is a prefix", "[anna NO]\r\n+bob\r\n[", "bobby@example.org", "anna", 1},
        {"closed: unlisted", "[anna NO]\r\n+bob\r\n[", "carl@example.org", "anna", -1},
        {"empty relation text", "", "bob@example.org", "anna", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relation_lookup(c.relations, c.sender, c.recipient), c.want) << c.name;
}

const std::string head = "[10.0.0.1]\nH\n<sam@x.org>\n\n";
const std::string message =
    "From: Sam <sam@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";
// Expected log text is compared byte for byte, so the spelling here and in the three helpers below
// has to stay as the program writes it. <TIME> stands where mask_times replaced a time.
const std::string log_head =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\nMail From Address: <sam@x.org>\n";

// This helper and the next two give the log line for lookup results 1, -1 and 0.
std::string bypass(const std::string& r) {
    return "Mail to: " + r + " sent without filtering. Bypassed by user relation.\n";
}
std::string refuse(const std::string& r) {
    return "Mail to: " + r + " not sent. Rejectet by user relation.\n";
}
std::string filtered(const std::string& r) {
    return "Mail to: " + r + " filterd\n";
}

// Runs the filter in a sandbox where bin is the program directory and work the current one. A test
// writes its relation file, changes name_file if it needs other recipients, then calls run; log
// and errors read what that run left.
struct RelationRun : ::testing::Test {
    Sandbox box;
    std::string name_file = crlf(head + "r1@a.b\nr2@a.b\n");
    testing::RunResult run(const std::vector<std::pair<std::string, std::string>>& settings) {
        auto all = settings;
        all.insert(all.begin(), {"check_relations", "1"});
        box.settings(default_settings(all));
        // Written again for each run, since a run may rewrite it. Content that a test put into
        // work/nf beforehand is replaced by name_file.
        box.write("work/nf", name_file);
        box.write("work/msg", message);
        return box.run({"nf", "msg"});
    }
    std::string log() { return mask_times(box.read("work/vorlix.log")); }
    std::string errors() { return mask_times(box.read("work/vorlix_error.log")); }
};

TEST_F(RelationRun, EveryRecipientBypassedRewritesTheNameFile) {
    // The lone '[' at the end closes the section of r2. Without it r2 would be filtered and the
    // message scored.
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[r2@a.b]\r\n+sam\r\n\r\n[");
    // The file is created here only so that chmod has something to act on. run writes it once
    // more, and the mode check below relies on that write keeping 0640.
    box.write("work/nf", name_file);
    ::chmod((box.work() + "/nf").c_str(), 0640);
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    // Both recipients come back in their old order, so these bytes equal the input and do not show
    // by themselves that a rewrite took place.
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\nr2@a.b\n"));
    // The message is not examined: no score line follows the empty line.
    EXPECT_EQ(log(), crlf(log_head + bypass("r1@a.b") + bypass("r2@a.b") + "\n"));
    struct stat st {};
    ASSERT_EQ(::stat((box.work() + "/nf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A relation file of several MiB is read whole into memory of its own:
// sections in its very last bytes count as in a small one.
TEST_F(RelationRun, SectionsAtTheEndOfALargeFileCount) {
    std::string relations;
    for (int i = 0; relations.size() < 3 * 1024 * 1024; ++i)
        relations += "[x" + std::to_string(i) + "@filler.example]\r\n+sam\r\n\r\n";
    // The very last byte closes the section of r2, so losing even that one byte would turn its
    // bypass into a filtered recipient.
    box.write("bin/relation", relations + "[r1@a.b]\r\n+sam\r\n\r\n[r2@a.b]\r\n+sam\r\n\r\n[");
    EXPECT_EQ(run({}).exit_code, 1);
    EXPECT_EQ(log(), crlf(log_head + bypass("r1@a.b") + bypass("r2@a.b") + "\n"));
}

TEST_F(RelationRun, TheClosingLinesAreWrittenWhateverLogSays) {
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[r2@a.b]\r\n+sam\r\n\r\n[");
    EXPECT_EQ(run({{"Log", "0"}}).exit_code, 1);
    EXPECT_EQ(box.read("work/vorlix.log"), "\r\n");

    // Neither section has an entry: the place after the first line end is already the next '[', so
    // the kind NO alone refuses.
    box.write("bin/relation", "[r1@a.b NO]\r\n[r2@a.b NO]\r\n[");
    // Emptied so that the closing line of the first run cannot be taken for output of the second.
    box.write("work/vorlix.log", "");
    EXPECT_EQ(run({{"Log", "0"}}).exit_code, 3);
    EXPECT_EQ(box.read("work/vorlix.log"), "No recipients left\r\n\r\n");
}

TEST_F(RelationRun, EveryRecipientRefusedLeavesTheNameFile) {
    // sam does not begin with bob, so no entry matches and NO refuses both.
    box.write("bin/relation", "[r1@a.b NO]\r\n+bob\r\n\r\n[r2@a.b NO]\r\n+bob\r\n\r\n[");
    auto result = run({});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(box.read("work/nf"), name_file);
    EXPECT_EQ(log(),
              crlf(log_head + refuse("r1@a.b") + refuse("r2@a.b") + "No recipients left\n\n"));
}

TEST_F(RelationRun, LinesStopAtTheFirstFilteredRecipient) {
    name_file = crlf(head + "r1@a.b\nr2@a.b\nr3@a.b\n");
    // r2 has no section and is therefore the filtered one. Neither its own line nor the refusal of
    // r3 after it appears in the log.
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[r3@a.b NO]\r\n[");
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    // Bypassed first, then filtered, whatever the order in the envelope;
    // the refused one is gone.
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\nr2@a.b\n"));
    EXPECT_EQ(log(), crlf(log_head + bypass("r1@a.b") + "Total Score : 0 \nMessage keept\n\n"));
}

TEST_F(RelationRun, WithLogAfterRelationsEveryLineIsWritten) {
    // r2 comes first so that the two orders differ: the log follows the envelope, the rewritten
    // name file puts the bypassed r1 ahead.
    name_file = crlf(head + "r2@a.b\nr1@a.b\nr3@a.b\n");
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[r3@a.b NO]\r\n[");
    auto result = run({{"log_after_relations", "1"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\nr2@a.b\n"));
    EXPECT_EQ(log(), crlf(log_head + filtered("r2@a.b") + bypass("r1@a.b") + refuse("r3@a.b") +
                          "Total Score : 0 \nMessage keept\n\n"));
}

TEST_F(RelationRun, AnEmptyRecipientIsLoggedButNotCounted) {
    // Two empty lines in a row between recipients give an empty recipient.
    name_file = crlf(head + "r1@a.b\n\n\nr2@a.b\n");
    // By the lookup rule an empty recipient would have the key "[" and find the section of r1,
    // whose +sam bypasses. The log must still say filtered, so an empty recipient must not take
    // its result from that section.
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[r2@a.b]\r\n+sam\r\n\r\n[");
    auto result = run({{"log_after_relations", "1"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\nr2@a.b\n"));
    // No score line follows: the empty recipient does not count as one left to filter, so the
    // message is not examined.
    EXPECT_EQ(log(), crlf(log_head + bypass("r1@a.b") + filtered("") + bypass("r2@a.b") + "\n"));
}

TEST_F(RelationRun, ARefusedMessageStillReachesTheBypassedRecipients) {
    box.write("bin/relation", "[r1@a.b]\r\n+sam\r\n\r\n[");
    // The address list gives the sender 200 points to have the message refused. That costs only
    // r2, which has no section, its place in the name file.
    box.write("bin/adress", "200:<sam@x.org>\r\n");
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\n"));
}

TEST_F(RelationRun, TheFirstReadablePlaceIsUsed) {
    // Each place bypasses a different recipient, so the rewrite shows
    // which file was read.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        // Which of work/mine, bin/relation and work/relation exist in this case.
        bool configured, program, current;
        // The one bypassed recipient, which the rewrite moves to the front; empty when nobody is
        // bypassed.
        std::string want;
    } cases[] = {
        {"the configured name first", {{"realtion_file", "mine"}}, true, true, true, "r1@a.b\n"},
        {"the key of the default text as a fallback",
         {{"relation_file", "mine"}},
         true,
         true,
         true,
         "r1@a.b\n"},
        {"a configured file that is missing",
         {{"realtion_file", "gone"}},
         false,
         true,
         true,
         "r2@a.b\n"},
        {"the program directory before the current one", {}, false, true, true, "r2@a.b\n"},
        {"the current directory last", {}, false, false, true, "r3@a.b\n"},
        {"none: every recipient filtered", {}, false, false, false, ""},
    };
    for (const Case& c : cases) {
        // All cases share one sandbox, so a relation file or error log left by the case before
        // would change the result of this one.
        std::filesystem::remove(box.work() + "/mine");
        std::filesystem::remove(box.bin() + "/relation");
        std::filesystem::remove(box.work() + "/relation");
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        if (c.configured) box.write("work/mine", "[r1@a.b]\r\n+sam\r\n\r\n[");
        if (c.program) box.write("bin/relation", "[r2@a.b]\r\n+sam\r\n\r\n[");
        if (c.current) box.write("work/relation", "[r3@a.b]\r\n+sam\r\n\r\n[");
        name_file = crlf(head + "r1@a.b\nr2@a.b\nr3@a.b\nr4@a.b\n");
        auto result = run(c.settings);
        std::string others;
        // The filtered recipients keep their envelope order behind the bypassed one: with r3
        // bypassed the file lists r3, r1, r2, r4.
        for (std::string r : {"r1@a.b\n", "r2@a.b\n", "r3@a.b\n", "r4@a.b\n"})
            if (r != c.want) others += r;
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(box.read("work/nf"), crlf(head + c.want + others)) << c.name;
        EXPECT_FALSE(box.exists("work/vorlix_error.log")) << c.name;
    }
}

TEST_F(RelationRun, AnEmptyFileFiltersEveryRecipient) {
    box.write("bin/relation", "");
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf(head + "r1@a.b\nr2@a.b\n"));
    EXPECT_EQ(errors(), crlf("The file ini is empty.\n"));
}

// Unlike a missing file, a directory in the file's place ends the search and the run. On Linux 21
// is EISDIR, from the open, and 9 is EBADF, from asking for the size afterwards.
TEST_F(RelationRun, AFileThatCannotBeOpenedStopsTheRun) {
    struct Case {
        const char* name;
        std::string directory;
        std::string log_errors;
        std::string want_errors;
    } cases[] = {
        {"program directory", "bin/relation", "1",
         "<TIME>\n open_relation 21 \n<TIME>\n file_size_relationfile 9, \n"},
        {"current directory", "work/relation", "1",
         "<TIME>\n file_handle_relation 21, \n<TIME>\n file_size_relationfile 9, \n"},
        {"without Log_errors", "bin/relation", "0", ""},
    };
    for (const Case& c : cases) {
        // A directory left in bin would be met before the one in work, and the second case would
        // then test the wrong place.
        std::filesystem::remove_all(box.bin() + "/relation");
        std::filesystem::remove_all(box.work() + "/relation");
        std::filesystem::remove(box.work() + "/vorlix_error.log");
        std::filesystem::create_directory(box.root() + "/" + c.directory);
        auto result = run({{"Log_errors", c.log_errors}});
        // The run fails open: exit code 0 and an untouched name file, with the reason on standard
        // output whatever Log_errors says.
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.stdout_text, "Unable to determine length of relationfile.\n") << c.name;
        EXPECT_EQ(box.read("work/nf"), name_file) << c.name;
        if (c.want_errors.empty())
            EXPECT_FALSE(box.exists("work/vorlix_error.log")) << c.name;
        else
            EXPECT_EQ(errors(), crlf(c.want_errors)) << c.name;
    }
}

TEST_F(RelationRun, MessageOnlyModeHasNoRecipientLeft) {
    // run is not used here because it would write a name file and pass it. With no envelope the
    // log also lacks the log_head lines.
    box.settings(default_settings({{"check_relations", "1"}}));
    box.write("work/msg", message);
    auto result = box.run({"msg"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(log(), crlf("No recipients left\n\n"));
}

}  // namespace
}  // namespace vorlix
