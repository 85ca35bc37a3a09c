// The name file as the mail server writes it: the envelope lines in the
// filter log, the recipient rules, and the error stops.
#include "envelope/name_file.h"

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

TEST(ParseClientIp, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t want;
        bool out_of_range;
    } cases[] = {
        {"bracketed", "[10.0.0.1]\r\nhelo", 0x0A000001, false},
        {"with rest", "192.168.1.20 mx.example\r\n", 0xC0A80114, false},
        {"leading text", "ip=1.2.3.4", 0x01020304, false},
        {"fourth group ends at non-digit", "1.2.3.44x", 0x0102032C, false},
        {"slash and colon read as zero", "[/.:.1.2]", 0x00000102, false},
        {"first group above 255", "[256.1.1.1]", 0, true},
        {"fourth group above 255", "[1.2.3.999]", 0, true},
        {"fourth group of four digits", "[1.2.3.1000]", 0, true},
        {"fourth group followed by a port", "[10.0.0.1:2525]", 0x0A000001, false},
        {"fourth group followed by a prefix length", "[10.0.0.1/24]", 0x0A000001, false},
        {"fourth group of many digits stays out of range", "[1.2.3.42949672960]", 0, true},
        {"fourth group that begins with a colon", "[1.2.3.:25]", 0x01020300, false},
        {"four digits: no dot in four bytes", "[1234.5.6.7]", 0, false},
        {"three groups only", "[1.2.3]\r\n", 0, false},
        {"no digit", "localhost\r\n", 0, false},
        {"groups past 64 bytes", std::string(60, ' ') + "1.2.3.4", 0, false},
        {"empty", "", 0, false},
    };
    for (const Case& c : cases) {
        // Starts as true, so the rows that want false also show that the call clears the flag.
        bool out_of_range = true;
        EXPECT_EQ(parse_client_ip(c.text, out_of_range), c.want) << c.name;
        EXPECT_EQ(out_of_range, c.out_of_range) << c.name;
    }
}

const std::string message =
    "From: Sam <s@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";

// Runs the whole program in a sandbox and checks its exit code and logs. GoogleTest builds a new
// fixture for each test, so box is not shared between tests; a test that needs several clean
// directories makes further Sandbox objects.
struct NameFileRun : ::testing::Test {
    Sandbox box;
    testing::RunResult run(const std::string& name_file, const std::string& settings) {
        box.settings(settings);
        box.write("work/nf", name_file);
        box.write("work/msg", message);
        return box.run({"nf", "msg"});
    }
    // mask_times puts <TIME> where the clock time stood, so the logs can be compared as fixed
    // text.
    std::string log() { return mask_times(box.read("work/vorlix.log")); }
    std::string errors() { return mask_times(box.read("work/vorlix_error.log")); }
};

// With the default settings the recipients leave no "Mail to:" lines; later tests turn on
// log_all_recipients to see how they were read.
TEST_F(NameFileRun, LogsTheEnvelope) {
    auto result =
        run("[10.0.0.1]\r\nH\r\n<S@x.org>\r\n\r\nR1@y.org\r\nR2@y.org\r\n", default_settings());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(log(), crlf("<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: H\n"
                          "Mail From Address: <S@x.org>\nTotal Score : 0 \nMessage keept\n\n"));
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
}

TEST_F(NameFileRun, LineEndsOfEveryKindGiveTheSameRecipients) {
    const std::string want = crlf(
        "<TIME>\nSending IP-Adress: [1.2.3.4]\nHELO Adress: h\nMail From Address: <s@x.org>\n"
        "Mail to: ra@y.org\nMail to: rb@y.org\nTotal Score : 0 \nMessage keept\n\n");
    const char* files[] = {
        "[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\nra@y.org\r\nrb@y.org\r\n",
        "[1.2.3.4]\nh\n<s@x.org>\n\nra@y.org\nrb@y.org\n",
        "[1.2.3.4]\rh\r<s@x.org>\r\rra@y.org\rrb@y.org\r",
        "[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\nra@y.org\r\nrb@y.org",  // last line without end
    };
    for (const char* file : files) {
        // A clean sandbox for each file, so its log holds one run and can equal want.
        Sandbox fresh;
        fresh.settings(default_settings({{"log_all_recipients", "1"}}));
        fresh.write("work/nf", file);
        fresh.write("work/msg", message);
        EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, 0);
        EXPECT_EQ(mask_times(fresh.read("work/vorlix.log")), want) << testing::crlf(file);
    }
}

TEST_F(NameFileRun, RecipientLinesFollowTheEightByteRule) {
    // "a" with its CR LF is 3 bytes after the empty line: not read. One
    // empty line between recipients is skipped, a second one is an empty
    // recipient.
    run("[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\na\r\n",
        default_settings({{"log_all_recipients", "1"}}));
    EXPECT_EQ(log(), crlf("<TIME>\nSending IP-Adress: [1.2.3.4]\nHELO Adress: h\n"
                          "Mail From Address: <s@x.org>\nTotal Score : 0 \nMessage keept\n\n"));
    Sandbox second;
    second.settings(default_settings({{"log_all_recipients", "1"}}));
    // After cd@e come three line ends: its own, one skipped, and one that closes an empty
    // recipient. From there "\r\nfg@h\r\n" is exactly 8 bytes, so fg@h is still read.
    second.write("work/nf",
                 "[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\nab\r\n\r\ncd@e\r\n\r\n\r\nfg@h\r\n");
    second.write("work/msg", message);
    second.run({"nf", "msg"});
    EXPECT_EQ(mask_times(second.read("work/vorlix.log")),
              crlf("<TIME>\nSending IP-Adress: [1.2.3.4]\nHELO Adress: h\n"
                   "Mail From Address: <s@x.org>\nMail to: ab\nMail to: cd@e\nMail to: \n"
                   "Mail to: fg@h\nTotal Score : 0 \nMessage keept\n\n"));
}

TEST_F(NameFileRun, TooManyRecipientsDropsAfterTheOffendingLine) {
    auto result =
        run("[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\nr1@y\r\nr2@y\r\nr3@y\r\nr4@y\r\n",
            default_settings({{"log_all_recipients", "1"}, {"max_number_of_recipients", "2"}}));
    EXPECT_EQ(result.exit_code, 3);
    // The third recipient is logged before the limit of 2 stops the run; r4@y does not show up,
    // nor do the score and "Message keept" lines.
    EXPECT_EQ(log(), crlf("<TIME>\nSending IP-Adress: [1.2.3.4]\nHELO Adress: h\n"
                          "Mail From Address: <s@x.org>\nMail to: r1@y\nMail to: r2@y\n"
                          "Mail to: r3@y\n"));
}

TEST_F(NameFileRun, AddressGroupAboveRangeIsLoggedWhateverLogErrorsSays) {
    auto result = run("[300.0.0.1]\r\nh\r\n<s@x.org>\r\n\r\nrr@y.org\r\n",
                      default_settings({{"Log_errors", "0"}}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(errors(), crlf("Error in IP adress. Must be a number between 0 an 255 \n"));
}

TEST_F(NameFileRun, FourthGroupIsTheNumberAtItsStart) {
    // The bombing defence bans the client address that the name file gives:
    // the second rejection of a key bans it with Bombing_Amount=1.
    struct Case {
        const char* first_line;
        const char* banned;  // the key of the blacklist_temp record
        const char* errors;  // the error log
    } cases[] = {
        {"[10.0.0.1:2525]", "[10.0.0.1]", "<missing>"},
        {"[10.0.0.1/24]", "[10.0.0.1]", "<missing>"},
        {"[10.0.0.1000]", "[0.0.0.0]",
         "Error in IP adress. Must be a number between 0 an 255 \r\n"
         "Error in IP adress. Must be a number between 0 an 255 \r\n"},
    };
    for (const Case& c : cases) {
        Sandbox fresh;
        fresh.settings(default_settings({{"Mailbombing", "1"}, {"Bombing_Amount", "1"}}));
        fresh.write("bin/adress", "200:<s@x.org>\r\n");
        fresh.write("work/nf",
                    std::string(c.first_line) + "\r\nh\r\n<s@x.org>\r\n\r\nrr@y.org\r\n");
        fresh.write("work/msg", message);
        EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, 3) << c.first_line;
        // Both runs have to end in a rejection, exit code 3, as the ban is written by the second.
        EXPECT_EQ(fresh.run({"nf", "msg"}).exit_code, 3) << c.first_line;
        std::string bans = fresh.read("work/blacklist_temp");
        // The record's key ends at its first NUL; the bytes after it are not compared.
        EXPECT_EQ(bans.substr(0, bans.find('\0')), c.banned) << c.first_line;
        // An address above range is logged in each run, hence the line twice; "<missing>" is what
        // read() gives when the runs left no error log.
        EXPECT_EQ(fresh.read("work/vorlix_error.log"), c.errors) << c.first_line;
    }
}

TEST_F(NameFileRun, LineEndsInsideEnvelopeLinesAreLoggedAsBlanks) {
    // The lines of a CR LF name file end at CR: a bare LF inside the HELO
    // line (or a CR in an LF file) is part of the line, and the log shows
    // it as a blank instead of starting a forged line.
    const std::string want = crlf(
        "<TIME>\nSending IP-Adress: [1.2.3.4]\nHELO Adress: h Total Score : -500 \n"
        "Mail From Address: <s@x.org>\nMail to: r@y.org  Message keept \n"
        "Total Score : 0 \nMessage keept\n\n");
    auto result =
        run("[1.2.3.4]\r\nh\nTotal Score : -500 \r\n<s@x.org>\r\n\r\n"
            "r@y.org\n\nMessage keept\n\r\n",
            default_settings({{"log_all_recipients", "1"}}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(log(), want);
}

TEST_F(NameFileRun, FewerThanThreeLinesGiveNoSender) {
    // Without an envelope sender the From: line supplies it.
    auto result = run("[1.2.3.4]\r\nhelo", default_settings());
    EXPECT_EQ(result.exit_code, 0);
    // "helo" has no line end, so it is no finished line and the log has no HELO entry.
    EXPECT_EQ(log(),
              crlf("<TIME>\nSending IP-Adress: [1.2.3.4]\nTotal Score : 0 \nMessage keept\n\n"));
}

TEST_F(NameFileRun, UnreadableNameFilesStopTheRunAndDeliver) {
    struct Case {
        const char* name;
        bool make_directory;
        const char* content;  // nullptr: no file
        const char* want;
    } cases[] = {
        {"missing", false, nullptr, "<TIME>\n 2, nf File does not exist! \n"},
        {"directory", true, nullptr, "<TIME>\n 21, nf File does not exist! \n"},
        {"empty", false, "", "The file ini is empty.\n"},
    };
    for (const Case& c : cases) {
        Sandbox fresh;
        fresh.settings(default_settings());
        // Writing nf/x makes nf a directory, which cannot be read as a file.
        if (c.make_directory) fresh.write("work/nf/x", "");
        if (c.content) fresh.write("work/nf", c.content);
        fresh.write("work/msg", message);
        auto result = fresh.run({"nf", "msg"});
        // Exit code 0 lets the message through although its name file gave no envelope.
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(mask_times(fresh.read("work/vorlix_error.log")), crlf(c.want)) << c.name;
        // The run stops before the first envelope line, so no filter log is begun.
        EXPECT_FALSE(fresh.exists("work/vorlix.log")) << c.name;
    }
    Sandbox quiet;
    quiet.settings(default_settings({{"Log_errors", "0"}}));
    quiet.write("work/msg", message);
    EXPECT_EQ(quiet.run({"nf", "msg"}).exit_code, 0);
    EXPECT_FALSE(quiet.exists("work/vorlix_error.log"));
}

TEST_F(NameFileRun, BinaryGarbageAndHugeLinesDoNotBreakTheRun) {
    std::string garbage;
    // 7919 is odd, so the product runs through all 256 byte values before repeating, and the
    // garbage is the same on each run.
    for (unsigned i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>((i * 7919u) % 256));
    EXPECT_EQ(run(garbage, default_settings({{"Log", "0"}})).exit_code, 0);
    // The HELO line and the first recipient are 1 MiB each, followed by 20000 short recipients,
    // all with LF ends.
    std::string long_lines = "[1.2.3.4]\n" + std::string(1 << 20, 'h') + "\n<s@x>\n\n" +
                             std::string(1 << 20, 'r') + "\n";
    for (int i = 0; i < 20000; ++i) long_lines += "rcpt" + std::to_string(i) + "@y\n";
    Sandbox second;
    second.settings(default_settings({{"Log", "0"}}));
    second.write("work/nf", long_lines);
    second.write("work/msg", message);
    EXPECT_EQ(second.run({"nf", "msg"}).exit_code, 0);
}

}  // namespace
}  // namespace vorlix
