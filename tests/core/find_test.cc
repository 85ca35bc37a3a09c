/*
 * Runs the case-blind and the exact search over one table of range and needle pairs, so each row
 * pins both results side by side.
 */
#include "core/find.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlix
