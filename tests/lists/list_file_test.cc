/*
 * Checks how a list file is found and loaded, how its bytes are divided into numbered lines, and
 * how a score text is recognised as zero. The division hands out one line per call through a
 * cursor and writes NULs over line ends in the caller's buffer, so the tests compare the buffer as
 * well as the lines. For random input a simple second division supplies the expected result. The
 * loading tests share a fixture that places the directories and the error log of a run context in
 * a sandbox, and they hold apart a file that is absent, one that cannot be opened and one that is
 * empty.
 */
#include "lists/list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::Sandbox;

// Both vectors have one entry per line. They disagree for a line that contains a NUL: the text
// stops there, while the length counts the whole line.
struct Split {
    std::vector<std::string> lines;  // each line's text, read up to its first NUL
    std::vector<std::size_t> lengths;
};

// Takes its argument by value because the division changes the buffer; callers can use their
// string again afterwards. It also checks that numbers start at 1 and rise by one, empty lines
// included.
Split split_all(std::string bytes) {
    Split out;
    ListCursor cursor;
    ListLine line;
    std::int32_t expected_number = 0;
    while (split_list_line(bytes, cursor, line)) {
        EXPECT_EQ(line.number, ++expected_number);
        out.lines.emplace_back(line.text(bytes));
        out.lengths.push_back(line.length);
    }
    return out;
}

// A CR anywhere ahead beats a nearer LF. In "a\nb\nc\rd\ne" the first line runs to the CR and
// keeps both LFs; no CR is left after it, so the rest splits at the LF into "d" and "e". A line
// end at the very end of the file does not open another, empty line.
TEST(SplitListLine, LineEnds) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"crlf", "a\r\nbb\r\nccc\r\n", {"a", "bb", "ccc"}},
        {"lone cr", "a\rbb\rccc\r", {"a", "bb", "ccc"}},
        {"lone lf", "a\nbb\nccc\n", {"a", "bb", "ccc"}},
        {"last line without end", "a\nbb", {"a", "bb"}},
        {"single line without end", "abc", {"abc"}},
        {"empty lines count", "\r\n\r\n", {"", ""}},
        {"lf then cr: the cr wins", "a\nb\nc\rd\ne", {"a\nb\nc", "d", "e"}},
        {"cr lf cr", "a\r\n\rb", {"a", "", "b"}},
        {"lf cr is lf-line up to cr, then empty", "a\n\rb\n", {"a\n", "b"}},
        {"trailing lone cr at end", "a\r", {"a"}},
        {"nothing", "", {}},
        {"only lf", "\n", {""}},
    };
    for (const Row& row : rows) {
        Split got = split_all(row.bytes);
        EXPECT_EQ(got.lines, row.want) << row.name;
    }
}

TEST(SplitListLine, NulsInsideLineKeepLength) {
    // The length 8 is given because the literal would otherwise end at its inner NUL.
    std::string bytes("ab\0cd\r\nx", 8);
    ListCursor cursor;
    ListLine line;
    ASSERT_TRUE(split_list_line(bytes, cursor, line));
    EXPECT_EQ(line.length, 5u);
    EXPECT_EQ(line.text(bytes), "ab");
    EXPECT_EQ(line.bytes(bytes), std::string_view("ab\0cd", 5));
    // Only the first byte of a CR LF pair is overwritten. The cursor has to step over the LF by
    // itself, or the next line would start with it.
    EXPECT_EQ(bytes[5], '\0');  // the CR of the line end
    EXPECT_EQ(bytes[6], '\n');  // the LF stays
}

TEST(SplitListLine, ManyLinesAndLongLines) {
    std::string many;
    for (int i = 0; i < 1000000; ++i) many += "1:<a@b>\n";
    // Each of the million lines has 8 bytes, so the one CR stands behind 8,000,004 bytes, and all
    // of them form a single line with the LFs inside it.
    many += "tail\r";  // one CR at the very end: everything before is one line
    Split one = split_all(many);
    ASSERT_EQ(one.lines.size(), 1u);
    EXPECT_EQ(one.lengths[0], many.size() - 1);

    // Without the CR the same bytes fall into 1,000,000 lines plus "tail". Searching the rest of
    // the file for a CR again at each line would make this case extremely slow, so the absence of
    // a CR is worth remembering between calls.
    many.pop_back();
    Split lf = split_all(many);
    EXPECT_EQ(lf.lines.size(), 1000001u);
    EXPECT_EQ(lf.lines.back(), "tail");

    std::string long_line(3 * 1024 * 1024, 'x');
    Split big = split_all(long_line);
    ASSERT_EQ(big.lengths.size(), 1u);
    EXPECT_EQ(big.lengths[0], long_line.size());
}

// The division and the facts of each line, found plainly: the first CR
// from the line start (with its LF), else the first LF, else the end.
struct PlainLine {
    std::size_t start, length;
    LineFacts facts;
};

// Changes its argument just as the tested division does, so that the two buffers can be compared
// afterwards. For "a:b\r\nc" it gives a line at 0 with length 3 and colon 1, then a line at 5 with
// length 1.
std::vector<PlainLine> divide_plainly(std::string& bytes) {
    std::vector<PlainLine> lines;
    for (std::size_t p = 0; p < bytes.size();) {
        std::size_t end = bytes.find('\r', p);
        std::size_t end_length = 1;
        if (end != std::string::npos) {
            if (end + 1 < bytes.size() && bytes[end + 1] == '\n') end_length = 2;
        } else {
            // When there is no LF either, find returns npos, the largest value, and min turns it
            // into the end of the file.
            end = std::min(bytes.find('\n', p), bytes.size());
        }
        PlainLine line{p, end - p, {}};
        for (std::size_t i = p; i < end; ++i) {
            const char c = bytes[i];
            // Only the first colon is recorded; later ones belong to the rest of the line.
            if (c == ':' && line.facts.colon == std::string::npos) line.facts.colon = i - p;
            if (c == '\0') line.facts.rare |= LineFacts::nul;
            if (c == '/') line.facts.rare |= LineFacts::slash;
            if (c == ' ') line.facts.rare |= LineFacts::blank;
        }
        lines.push_back(line);
        // A last line without a line end has no byte to overwrite, and nothing follows it.
        if (end == bytes.size()) break;
        bytes[end] = '\0';
        p = end + end_length;
    }
    return lines;
}

// Files of every size, with lines shorter and longer than the blocks that
// the division reads at once, against the plain division.
TEST(SplitListLine, AgreesWithPlainDivisionOnRandomBytes) {
    // The fixed seed makes every run draw the same files, so a round number in a failure message
    // can be reproduced.
    std::mt19937 random(3);
    // Drawing is uniform over these 13 bytes, so repeating CR, LF and the colon makes them more
    // frequent. The length is needed because of the NUL in the middle.
    const std::string bytes_drawn("ab:/ \0\r\n\r\n::x", 13);
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        const std::size_t length = random() % (round % 10 == 0 ? 2000 : 300);
        while (file.size() < length) {
            if (random() % 8 == 0)
                file.append(random() % 90, 'x');  // a long run without a line end
            else
                file += bytes_drawn[random() % bytes_drawn.size()];
        }
        // A single CR changes how everything before it is divided, so without these rounds the LF
        // rule would mostly be tested on the tail of a file.
        if (round % 4 == 0) std::erase(file, '\r');  // a file of LF lines
        // Copied after the CRs are removed and before either division runs, so both start from the
        // same bytes.
        std::string plain = file;
        const std::vector<PlainLine> want = divide_plainly(plain);
        ListCursor cursor;
        ListLine line;
        std::size_t taken = 0;
        while (split_list_line(file, cursor, line)) {
            // Must come before the access below, which would read past the vector if the division
            // returned too many lines.
            ASSERT_LT(taken, want.size()) << round;
            const PlainLine& w = want[taken++];
            ASSERT_EQ(line.number, static_cast<std::int32_t>(taken)) << round;
            ASSERT_EQ(line.start, w.start) << round;
            ASSERT_EQ(line.length, w.length) << round;
            ASSERT_EQ(line.facts.colon, w.facts.colon) << round << " line " << taken;
            ASSERT_EQ(line.facts.rare, w.facts.rare) << round << " line " << taken;
        }
        ASSERT_EQ(taken, want.size()) << round;
        ASSERT_EQ(file, plain) << round;  // the same NULs over the same line ends
    }
}

// The expected value comes from read_decimal itself, so the two functions must agree on odd input
// too, whatever the result is. 4294967296 and 8589934592 are 2^32 and 2^33, whose low 32 bits are
// all zero; the rows of nine and ten digits lie on both sides of the length where a 32-bit number
// can overflow.
TEST(ScoreIsZero, ReadsAsReadDecimalDoes) {
    for (std::string_view score :
         {"0",          "00",         "-0",         "+0",  "000000000", "0000000000",
          "4294967296", "8589934592", "10",         "-1",  "+",         "-",
          "",           " 5",         "5x",         "0x",  "1a",        "123456789",
          "999999999",  "9999999999", "4294967295", "--1", "\t0",       "\t7"}) {
        EXPECT_EQ(score_is_zero(score), read_decimal(score) == 0) << score;
    }
}

// A run context whose program and current directories lie in a sandbox.
struct ListFixture {
    Sandbox box;
    RunContext context;
    ListFixture() {
        // This directory carries its closing slash and the current directory below does not. Both
        // forms are part of the setup that the lookup is tested with.
        context.program_directory = box.bin() + "/";
        context.current_directory = box.work();
        context.logs.error_path = box.root() + "/error.log";
        // A fixed time with its own line end lets the tests compare error texts exactly, without
        // masking.
        context.logs.time_text = "Tue Dec 22 11:31:41 2026\n";
        context.logs.log_errors = true;
    }
    // The error log's block of the run; "<missing>" when nothing was written.
    std::string errors() const {
        // Reads the block collected in the context for this path, not a file on disk. The result
        // is copied into a string of its own.
        std::string_view block = collected(context.logs, context.logs.error_path);
        return block.empty() ? "<missing>" : std::string(block);
    }
};

TEST(ReadListFile, LocationOrder) {
    struct Row {
        const char* name;
        bool configured, in_program, in_current;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"configured wins", true, true, true, "configured"},
        {"program directory next", false, true, true, "program"},
        {"current directory last", false, false, true, "current"},
        {"none", false, false, false, "<none>"},
    };
    for (const Row& row : rows) {
        ListFixture f;
        if (row.configured) f.box.write("lists/mine", "configured");
        if (row.in_program) f.box.write("bin/adress", "program");
        // Each copy holds a different word, so the bytes that come back tell which place was used.
        if (row.in_current) f.box.write("work/adress", "current");
        // A configured name that does not exist falls back to the defaults.
        f.context.settings.address_file = f.box.root() + (row.configured ? "/lists/mine" : "/no");
        ListFile file = read_list_file(f.context, ListKind::address);
        EXPECT_EQ(file.found ? file.bytes : "<none>", row.want) << row.name;
        // A file that is absent in one place, or in all of them, is no error and leaves the log
        // untouched.
        EXPECT_EQ(f.errors(), "<missing>") << row.name;
    }
}

TEST(ReadListFile, EachListUsesItsOwnNames) {
    struct Row {
        ListKind kind;
        const char* default_name;
        // A pointer to member lets one loop set a different field of the settings for each list.
        std::optional<std::string> Settings::*setting;
    };
    const std::vector<Row> rows = {
        {ListKind::address, "adress", &Settings::address_file},
        {ListKind::sender_name, "from_name", &Settings::fromname_file},
        {ListKind::subject, "subject", &Settings::subject_file},
        {ListKind::body, "body", &Settings::body_file},
    };
    for (const Row& row : rows) {
        ListFixture f;
        f.box.write(std::string("bin/") + row.default_name, "by default");
        EXPECT_EQ(read_list_file(f.context, row.kind).bytes, "by default") << row.default_name;
        // The default file from the step before is still there, so the second read also shows that
        // the setting goes first.
        f.box.write("elsewhere", "by setting");
        f.context.settings.*row.setting = f.box.root() + "/elsewhere";
        EXPECT_EQ(read_list_file(f.context, row.kind).bytes, "by setting") << row.default_name;
    }
}

// The wording depends on both the list and the place where opening failed, and small differences
// such as "name_from" against "from_name" are part of the expected bytes. Unlike an absent file,
// one that exists but cannot be opened is reported and counts as not found.
TEST(ReadListFile, OpenFailureTexts) {
    struct Row {
        const char* name;
        ListKind kind;
        std::string where;  // "configured", "program" or "current"
        std::string want;
    };
    const std::string t = "Tue Dec 22 11:31:41 2026\n";
    const std::vector<Row> rows = {
        {"address configured", ListKind::address, "configured", t + " file_handle_adress 21, \n"},
        {"address current", ListKind::address, "current", t + " file_handle_adress 21, \n"},
        {"name program", ListKind::sender_name, "program", t + " file_handle_name_from 21, \n"},
        {"name current", ListKind::sender_name, "current", t + " file_handle_from_name 21, \n"},
        {"subject program", ListKind::subject, "program", t + " open_file_handle_subject 21 \n"},
        {"subject current", ListKind::subject, "current", t + " file_handle_subject 21, \n"},
        {"body configured", ListKind::body, "configured", t + " open_body 21 \n"},
        {"body current", ListKind::body, "current", t + " file_handle_body 21, \n"},
    };
    for (const Row& row : rows) {
        ListFixture f;
        const ListTexts& texts = list_texts(row.kind);
        std::string name(texts.default_name);
        // A directory is a file that cannot be opened (EISDIR, 21).
        std::string dir = row.where == "configured" ? f.box.root() + "/conf"
                          : row.where == "program"  ? f.box.bin() + "/" + name
                                                    : f.box.work() + "/" + name;
        ::mkdir(dir.c_str(), 0755);
        // The readable default file is there as a trap: if the search went on after the failure,
        // the file would be found and the check below would fail.
        if (row.where == "configured") {
            f.context.settings.*texts.path_setting = dir;
            f.box.write("bin/" + name, "not reached");  // the defaults are not tried
        }
        ListFile file = read_list_file(f.context, row.kind);
        EXPECT_FALSE(file.found) << row.name;
        EXPECT_EQ(f.errors(), testing::crlf(row.want)) << row.name;
    }
}

TEST(ReadListFile, EmptyFileHasNoLinesAndItsLine) {
    const std::vector<std::pair<ListKind, std::string>> rows = {
        {ListKind::address, "Adressfile is empty.\n"},
        {ListKind::sender_name, "name_fromfile is empty.\n"},
        {ListKind::subject, "The file subject is empty.\n"},
        {ListKind::body, "The file Blacklist is empty.\n"},
    };
    for (const auto& [kind, want] : rows) {
        ListFixture f;
        f.box.write("work/" + std::string(list_texts(kind).default_name), "");
        ListFile file = read_list_file(f.context, kind);
        // An empty file still counts as found, so a caller has to look at the bytes to see that
        // there are no lines. Its message has no time in front, unlike the messages for a failed
        // open.
        EXPECT_TRUE(file.found);
        EXPECT_TRUE(file.bytes.empty());
        EXPECT_EQ(f.errors(), testing::crlf(want));
    }
}

// Goes through three kinds of trouble in one context: an empty file, a directory in place of a
// file, and a device without a length. The log is checked once at the end and must have stayed
// empty through all of them.
TEST(ReadListFile, ErrorLinesNeedLogErrors) {
    ListFixture f;
    f.context.logs.log_errors = false;
    f.box.write("bin/adress", "");
    EXPECT_TRUE(read_list_file(f.context, ListKind::address).found);
    ::mkdir((f.box.bin() + "/subject").c_str(), 0755);
    EXPECT_FALSE(read_list_file(f.context, ListKind::subject).found);
    f.context.settings.body_file = "/dev/null";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(read_list_file(f.context, ListKind::body).found);
    // The standard-output text does not depend on `Log_errors`.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to determine length of sample.dat.\n");
    EXPECT_EQ(f.errors(), "<missing>");
}

// The file opens but has no usable length, so it is found with no bytes. The trouble is reported
// twice, in the error log and on standard output, and the second text names the list.
TEST(ReadListFile, LengthUnknownCountsAsNoLines) {
    ListFixture f;
    f.context.settings.address_file = "/dev/null";  // not a regular file: no length
    ::testing::internal::CaptureStdout();
    ListFile file = read_list_file(f.context, ListKind::address);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(file.found);
    EXPECT_TRUE(file.bytes.empty());
    EXPECT_EQ(f.errors(), testing::crlf("29, .\n"));
    EXPECT_EQ(out, "Unable to determine length of address.\n");
}

TEST(ReadListFile, BinaryBytesKeptExactly) {
    ListFixture f;
    // Seven bytes with a NUL at both ends, so a read that treats them as a C string would lose
    // them. The CR LF must survive too, since loading leaves the line ends to the division.
    std::string bytes("\0\xff\r\n\x01:\0", 7);
    f.box.write("bin/body", bytes);
    EXPECT_EQ(read_list_file(f.context, ListKind::body).bytes, bytes);
}

}  // namespace
}  // namespace vorlix
