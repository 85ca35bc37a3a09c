#include "core/find.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace vorlix {
namespace {

TEST(Find, NocaseAndExact) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string range, needle;
        // Offsets count from 0: in "aXbxb" the needle "xb" is at 1 when case is ignored ("Xb") and
        // at 3 when it counts.
        std::size_t nocase, exact;
    } cases[] = {
        {"capitals after two bytes", "xyABC", "abc", 2, not_found},
        {"exact hit", "xyabc", "abc", 2, 2},
        {"first of several", "aXbxb", "xb", 1, 3},
        {"only by running past the end", "xyab", "abc", not_found, not_found},
        {"range shorter than needle", "ab", "abc", not_found, not_found},
        {"empty needle", "abc", "", not_found, not_found},
        {"NUL bytes are ordinary", "a\0b\0c"s, "b\0C"s, 2, not_found},
        {"bytes above 127 are not folded", "\xC4\xE4", "\xE4", 1, 1},
        {"non-letters exact", "[1]", "[1]", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_nocase(c.range, c.needle), c.nocase) << c.name;
        EXPECT_EQ(find_exact(c.range, c.needle), c.exact) << c.name;
    }
}

// The searches against the plain definition, one start after another, on
// random texts of every length around the widths that the scan reads at
// once. The bytes are few, so that needles occur and half occur often,
// and they include each letter's other case, the bytes that differ from a
// letter only in bit 0x20 ("@" "`", "[" "{"), NUL and bytes above 127.
TEST(Find, AgreesWithAPlainSearch) {
    auto plain = [](std::string_view range, std::string_view needle, bool nocase) {
        if (needle.empty()) return not_found;
        for (std::size_t p = 0; p + needle.size() <= range.size(); ++p)
            if (nocase ? equal_nocase(range.substr(p, needle.size()), needle)
                       : range.substr(p, needle.size()) == needle)
                return p;
        return not_found;
    };
    using namespace std::string_literals;
    const std::string alphabet = "aAbB@`[{\0\xC1\xE1\r"s;
    std::mt19937 random(7);
    auto text = [&](std::size_t length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
        return bytes;
    };
    // Half of the rounds without the processor's wide compares; the other
    // tests find them allowed again, whatever happens here.
    struct Allowed {
        ~Allowed() { allow_wide_compares(true); }
    } allowed_again;
    for (int round = 0; round < 40000; ++round) {
        allow_wide_compares(round / 2 % 2 == 0);
        const std::string range = text(random() % 200);
        std::string needle = text(1 + random() % 5);
        // Half of the needles are taken from the range, some cases changed.
        if (round % 2 == 0 && range.size() >= needle.size()) {
            needle = range.substr(random() % (range.size() - needle.size() + 1), needle.size());
            for (char& c : needle)
                if (random() % 3 == 0) c = fold_ascii(c) == c ? upper_ascii(c) : fold_ascii(c);
        }
        ASSERT_EQ(find_nocase(range, needle), plain(range, needle, true))
            << testing::PrintToString(range) << " " << testing::PrintToString(needle);
        ASSERT_EQ(find_exact(range, needle), plain(range, needle, false))
            << testing::PrintToString(range) << " " << testing::PrintToString(needle);
    }
}

// A ByteScan asked from one position after another, forwards and back,
// and the first places of two bytes in a text, against plain walks. The
// texts are of every length around the 64-byte blocks; their bytes are
// dense in some texts and seldom in others (so that the next one lies
// blocks away), and some are one byte thousands of times over.
TEST(Find, ScansAgreeWithAPlainWalk) {
    std::mt19937 random(11);
    auto plain_next = [](std::string_view text, char byte, std::size_t from) {
        for (std::size_t at = from; at < text.size(); ++at)
            if (text[at] == byte) return at;
        return not_found;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t length = round < 20 ? 5000 + random() % 20000 : random() % 400;
        const unsigned every = round < 20 ? 1 : 1 + random() % 200;  // one in every bytes is \n
        for (std::size_t i = 0; i < length; ++i)
            text += random() % every == 0 ? '\n' : "ab \r\0"[random() % 5];
        const std::string_view view = text;
        ByteScan scan(view, '\n');
        for (int ask = 0; ask < 50; ++ask) {
            const std::size_t from = random() % (text.size() + 2);
            ASSERT_EQ(scan.next(from), plain_next(view, '\n', from)) << round << " " << from;
            // Then forwards from there, as a walk through lines asks.
            for (std::size_t at = from; at <= text.size() && at < from + 300;
                 at += 1 + random() % 9)
                ASSERT_EQ(scan.next(at), plain_next(view, '\n', at)) << round << " " << at;
        }
        ByteScan primed(view, ' ', plain_next(view, ' ', 0));
        for (std::size_t at = 0; at <= text.size(); at += 1 + random() % 40)
            ASSERT_EQ(primed.next(at), plain_next(view, ' ', at)) << round << " " << at;

        for (bool wide : {true, false}) {
            allow_wide_compares(wide);
            const std::array<std::size_t, 2> first = first_places(view, {' ', '\0'});
            EXPECT_EQ(first[0], plain_next(view, ' ', 0)) << round << " " << wide;
            EXPECT_EQ(first[1], plain_next(view, '\0', 0)) << round << " " << wide;
        }
        allow_wide_compares(true);
    }
}

}  // namespace
}  // namespace vorlix
