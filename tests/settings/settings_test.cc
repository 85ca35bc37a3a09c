// The settings file: the key lookup as a table of file texts, the default
// text, and whole runs that find, create and fill vorlix.ini.
#include "settings/settings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

// The file's bytes as they are looked up: line ends replaced by NULs.
std::string split(std::string file) {
    // The parameter is a copy, so the in-place replacement leaves the caller's text, such as a
    // table row that is still to be printed or compared, as it was.
    split_settings_lines(file);
    return file;
}

// One lookup: the raw file text, the key asked for and the number expected. The name is printed
// when the row fails.
struct IntRow {
    const char* name;
    std::string file;
    const char* key;
    // Signed 32 bits wide, because the overflow rows depend on the width: 2147483648 has to come
    // back as INT32_MIN.
    std::int32_t want;
};

// A line matches when it begins with the key, in any letter case, and the first such line decides,
// even if it belongs to a longer key. Looking up Body_Scan in "Body_Scan_Size=4, Body_Scan=0"
// therefore gives 4, so the order of lines in a file matters. A missing key, an empty value and a
// word all give 0, which a caller cannot tell from a written 0. Large numbers wrap: 4294967297 is
// 2^32 + 1 and gives 1.
TEST(SettingsInt, LookupTable) {
    const IntRow rows[] = {
        {"own line", "Log=1\r\n", "Log", 1},
        {"key in other letter case", "LOG=1\r\n", "Log", 1},
        {"first line that begins with the key wins", "Log_errors=1\r\nLog=0\r\n", "Log", 1},
        {"Body_Scan matches Body_Scan_Size", "Body_Scan_Size=4\r\nBody_Scan=0\r\n", "Body_Scan", 4},
        {"leading blank hides the line", " Log=1\r\n", "Log", 0},
        {"blanks around the equals sign", "Log = 1\r\n", "Log", 1},
        {"white space after the equals sign", "Log=\t  7\r\n", "Log", 7},
        {"text after the digits ignored", "Trigger_Value=99 points\r\n", "Trigger_Value", 99},
        {"non-numeric value", "Trigger_Value=many\r\n", "Trigger_Value", 0},
        {"empty value", "Trigger_Value=\r\n", "Trigger_Value", 0},
        {"negative", "Empty_Subject=-15\r\n", "Empty_Subject", -15},
        {"plus sign", "Empty_Subject=+15\r\n", "Empty_Subject", 15},
        {"key missing", "Log=1\r\n", "Trigger_Value", 0},
        {"empty file", "", "Log", 0},
        {"line shorter than the key", "Lo\r\nLog=1\r\n", "Log", 1},
        {"first match without equals sign ends the scan", "Log 1\r\nLog=1\r\n", "Log", 0},
        {"equals sign on a later line is not used", "Log\r\n=1\r\n", "Log", 0},
        {"LF line ends", "Log=0\nTrigger_Value=5\n", "Trigger_Value", 5},
        {"CR line ends", "Log=0\rTrigger_Value=5\r", "Trigger_Value", 5},
        {"last line without line end", "Log=0\r\nTrigger_Value=5", "Trigger_Value", 5},
        // A line appended with LF alone to a CR LF file (echo >>, a sed
        // that ate a CR) ends there: the keys after it are still found.
        {"LF-only line inside CR LF lines: its own key",
         "Log=0\r\nMailbombing=1\nBombing_Amount=2\r\n", "Mailbombing", 1},
        {"LF-only line inside CR LF lines: the key after it",
         "Log=0\r\nMailbombing=1\nBombing_Amount=2\r\nBombing_time=3\r\n", "Bombing_Amount", 2},
        {"LF-only line inside CR LF lines: a later CR LF key",
         "Log=0\r\nMailbombing=1\nBombing_Amount=2\r\nBombing_time=3\r\n", "Bombing_time", 3},
        {"LF line ends before CR line ends", "Log=1\nTrigger_Value=5\r\n", "Trigger_Value", 5},
        {"CR LF then an empty LF line", "Log=0\r\n\nTrigger_Value=5\r\n", "Trigger_Value", 5},
        {"LF CR is two line ends", "Log=0\n\rTrigger_Value=5\n\r", "Trigger_Value", 5},
        {"above 32 bits keeps the low 32 bits", "Trigger_Value=4294967297\r\n", "Trigger_Value", 1},
        {"wraps to negative", "Trigger_Value=2147483648\r\n", "Trigger_Value", INT32_MIN},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
    // it.
    for (const IntRow& row : rows) {
        std::string text = split(row.file);
        EXPECT_EQ(settings_int(text, row.key), row.want) << row.name;
    }
}

struct StrRow {
    const char* name;
    std::string file;
    const char* key;
    // Holds nullopt where the setting counts as unset. That differs from an empty string, so a
    // lookup that returned "" for "address_file=" would fail its row.
    std::optional<std::string> want;
};

// Text values follow the same first-match rule, but blanks are treated differently on the two
// sides of the equals sign: "address_file  =x" gives "x", while "address_file= a b " keeps its
// blanks and gives " a b ". A key may also carry the equals sign itself, as "realtion_file=" does,
// and the value still starts after it.
TEST(SettingsStr, LookupTable) {
    const StrRow rows[] = {
        {"value to the line end", "address_file=lists/adress\r\nLog=1\r\n", "address_file",
         "lists/adress"},
        {"blanks after the equals sign kept", "address_file= a b \r\n", "address_file", " a b "},
        {"blanks before the equals sign dropped", "address_file  =x\r\n", "address_file", "x"},
        {"empty value is unset", "address_file=\r\n", "address_file", std::nullopt},
        {"no equals sign is unset", "address_file\r\naddress_file=x\r\n", "address_file",
         std::nullopt},
        {"missing key is unset", "Log=1\r\n", "address_file", std::nullopt},
        {"LF line ends", "body_file=b\nLog=1\n", "body_file", "b"},
        {"a value ends at an LF alone in a CR LF file", "body_file=b\nLog=1\r\n", "body_file", "b"},
        {"a value ends at a CR alone", "body_file=b\rLog=1\n", "body_file", "b"},
        {"relation key with its typo", "realtion_file=rel\r\n", "realtion_file=", "rel"},
        {"relation key does not match the spelling of the default text", "relation_file=rel\r\n",
         "realtion_file=", std::nullopt},
    };
    for (const StrRow& row : rows) {
        std::string text = split(row.file);
        EXPECT_EQ(settings_str(text, row.key), row.want) << row.name;
    }
}

// Keys beyond the default text are found by their whole name: the text
// before a line's first "=" is the key, letters in any case.
TEST(SettingsWhole, LookupTable) {
    struct Row {
        const char* name;
        std::string file;
        const char* key;
        std::int32_t want_int;
        std::optional<std::string> want_str;
    } rows[] = {
        {"own line", "Server=7\r\n", "Server", 7, "7"},
        {"letters in any case", "sErVeR=7\r\n", "Server", 7, "7"},
        {"a longer key's line is not read", "Server_Timeout=5\r\nServer=7\r\n", "Server", 7, "7"},
        {"a shorter key's line is not read", "Server=7\r\n", "Server_Timeout", 0, std::nullopt},
        {"only a longer key's line", "Server_Timeout=5\r\n", "Server", 0, std::nullopt},
        {"the first line wins", "Server=1\r\nServer=2\r\n", "Server", 1, "1"},
        {"a line without \"=\" is passed over", "Server\r\nServer=2\r\n", "Server", 2, "2"},
        {"a blank before \"=\" is part of the name", "Server =1\r\n", "Server", 0, std::nullopt},
        {"a leading blank is part of the name", " Server=1\r\n", "Server", 0, std::nullopt},
        {"the first \"=\" ends the name", "Server==1\r\nServer=2\r\n", "Server", 0, "=1"},
        {"a later \"=\" is part of the value", "Server=a=b\r\n", "Server", 0, "a=b"},
        {"blanks after \"=\"", "Server= 42 x\r\n", "Server", 42, " 42 x"},
        {"an empty value", "Server=\r\nServer=3\r\n", "Server", 0, std::nullopt},
        {"LF line ends", "Log=1\nServer=4\n", "Server", 4, "4"},
        {"last line without line end", "Log=1\r\nServer=4", "Server", 4, "4"},
        {"missing", "Log=1\r\n", "Server", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        std::string text = split(row.file);
        EXPECT_EQ(settings_whole_int(text, row.key), row.want_int) << row.name;
        EXPECT_EQ(settings_whole_str(text, row.key), row.want_str) << row.name;
    }
}

TEST(ParseSettings, Ipv6PrefixKeyIsReadByItsWholeName) {
    EXPECT_EQ(parse_settings(split(std::string(default_settings_text()))).Bombing_IPv6_Prefix, 0);
    EXPECT_EQ(parse_settings(split("bombing_ipv6_prefix=48\r\n")).Bombing_IPv6_Prefix, 48);
    EXPECT_EQ(parse_settings(split("Bombing_IPv6_Prefix_Old=48\r\n")).Bombing_IPv6_Prefix, 0);
}

// The sizes prove the line count: the text has 723 bytes with LF ends and 771 with CR LF, and the
// difference of 48 is one CR for each line. Adding or removing a line changes both numbers.
TEST(DefaultSettingsText, HoldsTheFortyEightLinesInOrder) {
    std::string_view text = default_settings_text();
    EXPECT_EQ(text.size(), 723u);
    EXPECT_EQ(text, default_settings());
    EXPECT_EQ(crlf(std::string(text)).size(), 771u);
}

// The whole-run tests below build on some of these values: Empty_Subject 20, Minimum_subject_size
// 7 and Trigger_Value 99 decide the scores and verdicts they expect.
TEST(ParseSettings, DefaultTextGivesItsValues) {
    Settings s = parse_settings(split(std::string(default_settings_text())));
    EXPECT_EQ(s.whitelist, 1);
    EXPECT_EQ(s.From_name, 0);
    EXPECT_EQ(s.From_address, 1);
    EXPECT_EQ(s.content_type, 1);
    EXPECT_EQ(s.Subject, 1);
    EXPECT_EQ(s.Body_Scan, 1);
    EXPECT_EQ(s.Body_Scan_Size, 4);
    EXPECT_EQ(s.Bombing_Amount, 5);
    EXPECT_EQ(s.Bombing_time, 15);
    EXPECT_EQ(s.Bann_Time, 24);
    EXPECT_EQ(s.Trigger_Value, 99);
    EXPECT_EQ(s.Empty_Subject, 20);
    EXPECT_EQ(s.Minimum_subject_size, 7);
    EXPECT_EQ(s.Empty_body, 50);
    EXPECT_EQ(s.Minimum_body_size, 50);
    EXPECT_EQ(s.Stop, 1);
    EXPECT_EQ(s.Log, 1);
    EXPECT_EQ(s.IP_link, 100);
    EXPECT_EQ(s.Log_errors, 1);
    EXPECT_EQ(s.debug, 0);
    EXPECT_EQ(s.check_relations, 0);
    EXPECT_EQ(s.remove_list_lines, 0);
    // For the file names, unset means no value at all. The lookup gives that both for a key that
    // is absent and for one with nothing after its equals sign.
    EXPECT_FALSE(s.Log_directory);
    EXPECT_FALSE(s.address_file);
    EXPECT_FALSE(s.body_file);
    EXPECT_FALSE(s.subject_file);
    EXPECT_FALSE(s.fromname_file);
    EXPECT_FALSE(s.realtion_file);
}

// Two spellings are tried one after the other, so here the key decides and not the line order:
// with relation_file=b on the first line and realtion_file=a on the second, the result is "a". An
// empty value counts as unset and lets the second spelling supply the name.
TEST(ParseSettings, RelationFileName) {
    struct Row {
        const char* name;
        std::string file;
        std::optional<std::string> want;
    } rows[] = {
        {"the key as it has always been read", "realtion_file=rel\r\n", "rel"},
        {"the spelling of the default text as fallback", "relation_file=rel\r\n", "rel"},
        {"the first key wins over the fallback", "relation_file=b\r\nrealtion_file=a\r\n", "a"},
        {"an empty value falls back", "realtion_file=\r\nrelation_file=b\r\n", "b"},
        {"neither", "check_relations=1\r\n", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse_settings(split(row.file)).realtion_file, row.want) << row.name;
}

// The parser has no defaults of its own; they exist only in the text that is written to a missing
// or empty file. A file cut down to Log=1 thus runs with a trigger of 0, not 99.
TEST(ParseSettings, AbsentKeysReadZeroNotTheDefault) {
    Settings s = parse_settings(split("Log=1\r\n"));
    EXPECT_EQ(s.Log, 1);
    EXPECT_EQ(s.Trigger_Value, 0);
    EXPECT_EQ(s.From_address, 0);
    EXPECT_EQ(s.Log_errors, 0);
}

// Whole runs.

const std::string name_file = crlf("[10.0.0.1]\nH\n<s@x.org>\n\nr@a.b\n");
// A short subject: 20 points with the default settings.
const std::string message = crlf("From: S <s@x.org>\nSubject: Hi\n\nThe body of this message.\n");

// Runs the real program in a sandbox, where bin/ is the program directory and work/ the current
// one. Googletest builds a new fixture for each test, so no settings file or log carries over from
// one test to another.
struct SettingsRun : ::testing::Test {
    Sandbox box;
    void SetUp() override {
        box.write("work/nf", name_file);
        box.write("work/msg", message);
    }
    // The verdict lines that a run with an empty subject ends with.
    static std::string keept(int score) {
        // The spelling and the blank before the line end are part of the expected log bytes and
        // must match the program's output exactly.
        return crlf("Total Score : " + std::to_string(score) + " \nMessage keept\n\n");
    }
    // Differs from keept() only in the verdict word. The score is the same total in both, since
    // the trigger value decides which of the two is written.
    static std::string rejected(int score) {
        return crlf("Total Score : " + std::to_string(score) + " \nMessage rejected\n\n");
    }
    bool ends_with(const std::string& text, const std::string& tail) {
        // The size test must come first: with a text shorter than the tail the subtraction would
        // wrap around and compare() would throw out_of_range.
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
};

TEST_F(SettingsRun, MissingFileIsCreatedInTheProgramDirectory) {
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    std::string created = box.read("bin/vorlix.ini");
    EXPECT_EQ(created.size(), 771u);
    // The file is written with CR LF ends although the built-in text has LF alone, hence 771 bytes
    // and not 723.
    EXPECT_EQ(created, crlf(default_settings()));
    EXPECT_FALSE(box.exists("work/vorlix.ini"));
    // The run used the default values: Log, Empty_Subject 20, Trigger_Value 99.
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
              crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\n"
                   "Mail From Address: <s@x.org>\nScore : 20, Empty Subject\n") +
                  keept(20));
    // The default text sets Log_errors=1, so a missing error log means that creating the file was
    // not reported as an error.
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

TEST_F(SettingsRun, EmptyFileIsFilledInPlace) {
    for (const char* place : {"bin/vorlix.ini", "work/vorlix.ini"}) {
        // A sandbox for each place: in a shared one the file filled in bin/ by the first pass
        // would be found first in the second, and the one in work/ would never be used.
        Sandbox fresh;
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", message);
        std::string path = fresh.root() + "/" + place;
        fresh.write(place, "");
        ::chmod(path.c_str(), 0640);
        // ASSERT on both stat calls, because a failed one would leave the struct zeroed and make
        // the comparisons below meaningless.
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, 0) << place;
        EXPECT_EQ(fresh.read(place), crlf(default_settings())) << place;
        // The same file, written where it is, its permission bits kept.
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // An equal inode number shows that the file was written in place. A new file renamed over
        // the old one would have another number and could lose the owner's permission bits.
        EXPECT_EQ(after.st_ino, before.st_ino) << place;
        EXPECT_EQ(after.st_mode & 0777, 0640u) << place;
        // The program directory has none: the current directory's is used.
        EXPECT_EQ(fresh.exists("bin/vorlix.ini"), std::string(place) == "bin/vorlix.ini");
    }
}

// Empty_Subject serves as a marker: 7 and 9 differ from each other and from the default 20, so the
// total in the log tells which file was read. Only the end of the log is compared, which holds
// whether or not the first run's lines are still there.
TEST_F(SettingsRun, ProgramDirectoryFirstThenCurrentDirectory) {
    box.write("bin/vorlix.ini", default_settings({{"Empty_Subject", "7"}}));
    box.write("work/vorlix.ini", default_settings({{"Empty_Subject", "9"}}));
    box.run({"nf", "msg"});
    EXPECT_TRUE(ends_with(box.read("work/vorlix.log"), keept(7)));

    // With the first file gone the one in work/ is used, and since a settings file was found, none
    // is created in bin/.
    std::filesystem::remove(box.bin() + "/vorlix.ini");
    box.run({"nf", "msg"});
    EXPECT_TRUE(ends_with(box.read("work/vorlix.log"), keept(9)));
    EXPECT_FALSE(box.exists("bin/vorlix.ini"));
}

// With three arguments the file in work/ is passed over and a default one is created in bin/. The
// total of 20 instead of 9 confirms that the run also used the new file.
TEST_F(SettingsRun, CurrentDirectoryIsNotLookedAtWithMoreThanTwoArguments) {
    box.write("work/vorlix.ini", default_settings({{"Empty_Subject", "9"}}));
    EXPECT_EQ(box.run({"msg", "x", "y"}).exit_code, 0);
    EXPECT_EQ(box.read("bin/vorlix.ini"), crlf(default_settings()));
    EXPECT_TRUE(ends_with(box.read("work/vorlix.log"), keept(20)));
}

TEST_F(SettingsRun, FileWithoutTriggerValueRejectsAnyPositiveTotal) {
    std::string text = default_settings();
    // 17 is the length of "Trigger_Value=99" plus its LF. Were the default value changed, find()
    // would return npos and erase() would throw instead of quietly testing an unchanged file.
    text.erase(text.find("Trigger_Value=99\n"), 17);
    box.settings(text);
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 3);
    // The absent key reads as 0, so the same 20 points that pass under the default trigger of 99
    // are now too many. A total of 0 is still kept, as the runs without readable settings show.
    EXPECT_TRUE(ends_with(box.read("work/vorlix.log"), rejected(20)));
}

TEST_F(SettingsRun, LogErrorsAboveLogSwitchesTheFilterLogOn) {
    std::string text = default_settings({{"Log", "0"}});
    // The line has to go in front: looking up Log stops at the first line that begins with those
    // letters, so Log_errors=1 supplies the value 1 and the later Log=0 is never reached.
    text.insert(0, "Log_errors=1\n");
    box.settings(text);
    box.run({"nf", "msg"});
    EXPECT_TRUE(ends_with(box.read("work/vorlix.log"), keept(20)));
}

TEST_F(SettingsRun, LineAppendedWithLfAloneHidesNoKey) {
    // A CR LF file in which one line was rewritten with LF alone, as echo >>
    // or a sed that ate the CR leaves it: the keys after it are read.
    std::string text = crlf(default_settings());
    std::size_t line = text.find("Empty_Subject=20\r\n");
    // 18 covers "Empty_Subject=20" and its CR LF. The replacement ends in LF alone, so the score
    // of 7 needs both this line's value and the key on the next line to be read.
    text.replace(line, 18, "Empty_Subject=7\n");
    box.settings(text);
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    // Minimum_subject_size (the line after it) is 7: "Hi" is short.
    EXPECT_EQ(mask_times(box.read("work/vorlix.log")),
              crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\n"
                   "Mail From Address: <s@x.org>\nScore : 7, Empty Subject\n") +
                  keept(7));
}

TEST_F(SettingsRun, FileWithoutLogErrorsWritesNoErrorLine) {
    std::string text = default_settings();
    // 13 is the length of "Log_errors=1" with its LF. The absent key reads as 0, which keeps the
    // name file that does not exist from being reported.
    text.erase(text.find("Log_errors=1\n"), 13);
    box.settings(text);
    EXPECT_EQ(box.run({"missing", "msg"}).exit_code, 0);
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

// Runs the filter as a user who cannot write a root-owned 0444 file: as
// nobody when the tests run as root (root writes any file whatever its
// permission bits say), else as ourselves.
testing::RunResult run_unprivileged(const Sandbox& box, const std::vector<std::string>& arguments) {
    if (::geteuid() != 0) return box.run(arguments);
    constexpr uid_t nobody = 65534;
    // The other user must be able to pass through these directories and start the program,
    // whatever mode they were created with.
    for (const std::string& dir : {box.root(), box.bin()}) ::chmod(dir.c_str(), 0755);
    ::chmod((box.bin() + "/vorlix").c_str(), 0755);
    // The logs are created in work/, so that directory is handed over. ADD_FAILURE is used because
    // the fatal assertions need a function that returns void.
    if (::chown(box.work().c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown failed";
    return box.run_with(arguments, [] {
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups. If a step fails, exit code 124 makes the caller's check for 0 fail, so the
        // program is not run as root by mistake.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(124);
    });
}

TEST_F(SettingsRun, ReadOnlyFileIsReadAsItIs) {
    // Write access is needed only to fill an empty file: a read-only file
    // that holds text is read without an error line, a read-only empty one
    // cannot be filled and leaves every setting 0.
    struct Case {
        const char* name;
        // Used twice: as the text put into bin/vorlix.ini and as what must still be there after
        // the run.
        std::string file;
        std::string log;
        // "<missing>" stands for an error log that was not written at all, as opposed to an empty
        // one.
        std::string errors;
    } cases[] = {
        {"holds text", default_settings({{"Empty_Subject", "9"}}),
         crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\n"
              "Mail From Address: <s@x.org>\nScore : 9, Empty Subject\n") +
             keept(9),
         "<missing>"},
        {"empty", "", crlf("Total Score : 0 \nMessage keept\n\n"),
         crlf("<TIME>\n Open <BIN>/vorlix.ini missmatched 13, \n"
              "<TIME>\n file_size vorlixini 9, \nUnable to determine length of inifile.\n")},
    };
    for (const Case& c : cases) {
        Sandbox fresh;
        fresh.write("work/nf", name_file);
        fresh.write("work/msg", message);
        fresh.settings(c.file);
        // The mode is set after the text is written, since an ordinary user could not write the
        // file afterwards.
        ASSERT_EQ(::chmod((fresh.bin() + "/vorlix.ini").c_str(), 0444), 0);
        EXPECT_EQ(run_unprivileged(fresh, {"nf", "msg"}).exit_code, 0) << c.name;
        EXPECT_EQ(fresh.read("bin/vorlix.ini"), c.file) << c.name;
        EXPECT_EQ(mask_times(fresh.read("work/vorlix.log")), c.log) << c.name;
        std::string errors = mask_times(fresh.read("work/vorlix_error.log"));
        // The sandbox path differs from run to run, so it is replaced by a fixed word before
        // comparing. When no error log exists there is no path to find and the text stays as it
        // is.
        if (std::size_t at = errors.find(fresh.bin()); at != std::string::npos)
            errors.replace(at, fresh.bin().size(), "<BIN>");
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

TEST_F(SettingsRun, FileThatCannotBeOpenedLeavesEverySettingZero) {
    // A directory cannot be opened for writing: the run goes on with every
    // setting 0 (no filter log switch, no list stages, a trigger of 0).
    std::filesystem::create_directory(box.bin() + "/vorlix.ini");
    // The choice between the two places depends on whether the name exists in bin/, not on whether
    // it can be opened, so this usable file does not step in.
    box.write("work/vorlix.ini", default_settings());  // not used: the primary exists
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 0);
    // Both lines are written although no setting was read, so these errors do not depend on
    // Log_errors, unlike the one for a missing name file.
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
              crlf("<TIME>\n Open " + box.bin() +
                   "/vorlix.ini missmatched 21, \n"
                   "<TIME>\n file_size vorlixini 9, \nUnable to determine length of inifile.\n"));
    // With every setting 0 no check adds points, and a total of 0 is not above a trigger of 0, so
    // the message is kept. The verdict lines appear even with Log at 0; only the address and score
    // lines are left out.
    EXPECT_EQ(box.read("work/vorlix.log"), crlf("Total Score : 0 \nMessage keept\n\n"));
}

}  // namespace
}  // namespace vorlix
