// The count table against a plain map: texts that share their first bytes
// (kept in the slot) and differ after them, the empty text, a table that
// grows while adds wait in a queue, and tables of parts added together.
#include "report/counts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlix::report {
namespace {

std::map<std::string, std::uint64_t> contents(const Counts& counts) {
    std::map<std::string, std::uint64_t> all;
    counts.each([&all](std::string_view text, std::uint64_t n) {
        EXPECT_TRUE(all.emplace(std::string(text), n).second) << "twice: " << text;
    });
    return all;
}

// Texts of many lengths around the 32 bytes held in a slot, several of
// them alike up to their last byte, some seen often and most rarely.
std::vector<std::string> texts() {
    std::vector<std::string> all{"",
                                 "a",
                                 std::string(31, 'x'),
                                 std::string(32, 'x'),
                                 std::string(33, 'x'),
                                 std::string(32, 'x') + "y"};
    for (int i = 0; i < 5000; ++i) {
        std::string head = "30, user" + std::to_string(i % 700) + "@host.example";
        all.push_back(i % 3 == 0 ? head : std::string(40, 'p') + head);
    }
    return all;
}

TEST(Counts, CountsEachTextOnceWhateverWayItIsAdded) {
    std::map<std::string, std::uint64_t> expected;
    Counts direct, queued, left, right;
    CountQueue queue;
    std::vector<std::string> all = texts();
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::uint64_t n = i % 5 + 1;
        expected[all[i]] += n;
        direct.add(all[i], n);
        queue.add(queued, all[i], n);
        (i % 2 == 0 ? left : right).add(all[i], n);
    }
    queue.flush();
    left.merge(std::move(right));
    EXPECT_EQ(contents(direct), expected);
    EXPECT_EQ(contents(queued), expected);
    EXPECT_EQ(contents(left), expected);
    EXPECT_EQ(left.size(), expected.size());
    EXPECT_EQ(right.size(), 0u);
    Counts empty;
    empty.merge(std::move(left));
    EXPECT_EQ(contents(empty), expected);
}

}  // namespace
}  // namespace vorlix::report
