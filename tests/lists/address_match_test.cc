#include "lists/address_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lists/address_stage.h"
#include "lists/list_file.h"

namespace vorlix {
namespace {

std::int32_t match(const std::string& line, const std::string& sender) {
    std::string copy = line;
    return match_address_line(sender, std::span<char>(copy.data(), copy.size()));
}

TEST(MatchAddressLine, Forms) {
    struct Row {
        const char* line;
        const char* sender;
        std::int32_t want;
    };
    const std::vector<Row> rows = {
        // plain form: the sender begins with the address
        {"10:<x@y.z>", "x@y.z", 10},
        {"10:<x@y.z>", "X@Y.Z", 10},
        {"10:<x@y.z>", "x@y.zz.org", 10},
        {"10:<x@y.z>", "user@example.com", 0},
        {"10:<x@y.z>", "ax@y.z", 0},
        {"10:<x@y.z>", "x@y", 0},
        {"10:<x@y.z>", "", 0},
        {"10:x@y.z", "x@y.z", 0},  // compares "@y." with the sender's start
        {"10:x@y.z", "@y.zz", 10},
        {"10:  <x@y.z>", "x@y.z", 10},      // leading blanks go
        {"10:<  x@y.z>", "x@y.z", 10},      // so do blanks after the first character
        {"10:<x@y.z >", "x@y.zq", 10},      // the text ends at a blank
        {"10:<x@y.z blah>", "x@y.", 0},     // cut at the blank: compares "x@y.z"
        {"10:<x@y.z blah>", "x@y.z", 10},   //
        {"10:<x@y.z\t/NL", "x@y.zq", 10},   // a tab before a "/" ends the address
        {"10:<x@y.z\t/N", "x@y.z", 0},      // the "/" must lie in the compared part
        {"10:<x@y.z\tq>", "x@y.z\tq", 10},  // a tab without "/" is an ordinary byte
        {"10:\t/abcd>", "/abcd", 10},       // tab at 0: m stays, "/abcd" compared
        {"10:\t/abcd>", "/abc", 0},
        {"10:<\t/bcd>", "\t/bcd", 10},  // tab at 1: m stays
        {"10:<x\xff/yz>", "x", 10},     // a byte above 126 counts as the tab
        // domain form: the sender ends with "@domain"
        {"10:@y.z>", "x@y.z", 10},
        {"10:@y.z>", "X@Y.Z", 10},
        {"10:@y.z>", "x@w.y.z", 0},
        {"10:@y.z>", "user@example.com", 0},
        {"10:@y.z>", "@y.z", 10},
        {"10:@y.z>", "y.z", 0},
        {"10:@y.z", "x@y.z", 0},  // the last character of the domain is lost
        {"10:@y.z", "x@y.", 10},
        // subdomain form: the domain itself or any domain below it
        {"10:!y.z>", "x@y.z", 10},
        {"10:!y.z>", "x@w.y.z", 10},
        {"10:!y.z>", "x@wy.z", 0},
        {"10:!y.z>", "y.z", 0},
        {"10:!y.z>", ".y.z", 10},
        {"10:!y.z", "x@y.z", 0},
        {"10:!Y.Z>", "X@Y.Z", 10},
        // scores
        {"-20:<x@y.z>", "x@y.z", -20},
        {"+7:<x@y.z>", "x@y.z", 7},
        {" \t12abc:<x@y.z>", "x@y.z", 12},
        {"4294967306:<x@y.z>", "x@y.z", 10},  // low 32 bits
        {"2147483648:<x@y.z>", "x@y.z", INT32_MIN},
        {"-1:<x@y.z>", "x@y.z", -1},  // reported as a line error
        {"-1:<x@y.z>", "q@y.z", 0},
        // line errors
        {"abc", "x@y.z", -1},
        {"", "x@y.z", -1},
        {"0:<x@y.z>", "x@y.z", -1},
        {"abc:<x@y.z>", "x@y.z", -1},
        {"10:", "x@y.z", -1},
        {"10:x", "x@y.z", -1},
        {"10:xy", "x@y.z", -1},  // address text "x" is too short
        {"10:   xy", "x", -1},   // blanks then "xy": address text "x"
        {"10: x ", "x@y.z", -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(match(row.line, row.sender), row.want) << row.line << " / " << row.sender;
}

TEST(MatchAddressLine, WritesNulOverFirstColonAndStopsAtNul) {
    std::string line = "10:<x@y.z>:rest";
    match_address_line("x@y.z", std::span<char>(line.data(), line.size()));
    EXPECT_EQ(line, std::string("10\0<x@y.z>:rest", 15));

    // The field ends at a NUL inside the line (the marker cut's NUL).
    std::string cut("10:<x@y.z\0 /KEY \"k\"", 19);
    EXPECT_EQ(match_address_line("x@y.q", std::span<char>(cut.data(), cut.size())), 10);
    // The ":" is looked for over the whole line, past a NUL.
    std::string late("1z\0x:<x@y.z>", 12);
    EXPECT_EQ(match_address_line("x@y.z", std::span<char>(late.data(), late.size())), 1);
    EXPECT_EQ(late[4], '\0');
}

TEST(MatchAddressLine, HugeLineAndSender) {
    std::string address(1 << 20, 'a');
    EXPECT_EQ(match("5:<" + address + ">", address + "@y.z"), 5);
    EXPECT_EQ(match("5:@" + address + ">", "x@" + address), 5);
    EXPECT_EQ(match("5:@" + address + ">", "x"), 0);
    EXPECT_EQ(match("5:!" + address + ">", address), 0);
}

// The quick look passes a line over only when the full scan of the line
// (markers, cut, fold, match) gives 0 without a marker, whatever the
// message and the settings.
TEST(AddressLineMisses, AgreesWithTheFullScanOfTheLine) {
    std::mt19937 random(9);
    const std::vector<std::string> pieces = {
        "<",       ">",     "@",     "!",         ".",
        "x@y.z",   "X@Y.z", "y.z",   " ",         "  ",
        "\t",      "/",     "/NL",   "/KEY",      "/WKEY",
        "\"k\"",   "s",     "\xe4",  ":",         std::string(1, '\0'),
        "<x@y.z>", "@y.z>", "!y.z>", "<s@x.org>", "x"};
    const std::vector<std::string> scores = {"10", "-1", "0", "", "abc", " 5", "+3", "4294967296"};
    const std::vector<std::string> senders = {"x@y.z", "X@Y.Z", "s@x.org", "x@w.y.z",
                                              "",      "y.z",   "a"};
    int passed_over = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        if (random() % 8 != 0) line = scores[random() % scores.size()] + ":";
        for (std::size_t n = random() % 5; n > 0; --n) line += pieces[random() % pieces.size()];
        std::string file = line + "\r\n";
        ListCursor cursor;
        ListLine split;
        ASSERT_TRUE(split_list_line(file, cursor, split));
        const std::string& sender = senders[random() % senders.size()];
        if (!address_line_misses(sender, line, split.facts)) continue;
        ++passed_over;
        for (bool self : {false, true}) {
            for (bool refuse : {false, true}) {
                std::string copy = line;
                std::span<char> span(copy.data(), copy.size());
                AddressLineMarkers markers = prepare_address_line(span, self, refuse);
                EXPECT_EQ(markers.key, not_found) << line;
                EXPECT_EQ(markers.no_loop, not_found) << line;
                EXPECT_EQ(match_address_line(sender, span), 0) << line << " / " << sender;
            }
        }
    }
    EXPECT_GT(passed_over, 1000);  // the look is taken, not only declined
}

TEST(TrimAddressText, Steps) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"<x@y.z", "<x@y.z"},
        {"  <x@y.z", "<x@y.z"},
        {"<  x@y.z", "<x@y.z"},
        {"< x y", "<x"},
        {"   ", ""},
        {"", ""},
        {"a", "a"},
        {"a   ", "a"},
        {"\t a", "\ta"},
        {"ab cd", "ab"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(trim_address_text(in), want) << in;
}

}  // namespace
}  // namespace vorlix
