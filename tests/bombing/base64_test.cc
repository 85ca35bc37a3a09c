// The base64 text of a ban time.
#include "bombing/base64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorlix {
namespace {

// Checks the base64 encoder against tables of known results, first on single groups of up to three
// bytes, then on whole inputs broken into lines that end in CR LF. This helper turns a string into
// the byte vector the line encoder takes, so a case may hold NUL bytes.
std::string encode(const std::string& bytes, int width) {
    std::vector<std::uint8_t> source(bytes.begin(), bytes.end());
    return encode_base64_line(source, width);
}

TEST(EncodeBase64Group, PadsTheMissingBytes) {
    struct Case {
        const char* name;
        // The array has three bytes in each case; n says how many of them count, and the rest show
        // up as = signs.
        std::array<std::uint8_t, 3> bytes;
        int n;
        const char* want;
    } cases[] = {
        {"three bytes", {'M', 'a', 'n'}, 3, "TWFu"},
        {"two bytes", {'M', 'a', 0}, 2, "TWE="},
        {"one byte", {'M', 0, 0}, 1, "TQ=="},
        {"high bits", {0xff, 0xfe, 0xfd}, 3, "//79"},
        {"zeros", {0, 0, 0}, 3, "AAAA"},
    };
    for (const Case& c : cases) {
        std::array<char, 4> got = encode_base64_group(c.bytes, c.n);
        EXPECT_EQ(std::string(got.data(), 4), c.want) << c.name;
    }
}

TEST(EncodeBase64Line, BreaksAfterEveryWidthAndAfterTheLastGroup) {
    struct Case {
        const char* name;
        std::string bytes;
        // A width of 8 holds two groups of four characters, so foobarfo breaks after its sixth
        // byte.
        int width;
        const char* want;
    } cases[] = {
        {"a time value of 10^9 seconds", std::string("\0\0\0\0\x65\xcd\xcd\x41", 8), 72,
         "AAAAAGXNzUE=\r\n"},
        {"two groups a line", "foobarfo", 8, "Zm9vYmFy\r\nZm8=\r\n"},
        {"a full last line gets one break", "foobar", 8, "Zm9vYmFy\r\n"},
        {"width below one group: one line", "foobar", 3, "Zm9vYmFy\r\n"},
        {"nothing to encode", "", 72, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.bytes, c.width), c.want) << c.name;
}

}  // namespace
}  // namespace vorlix
