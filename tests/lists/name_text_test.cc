// The display name that the sender-name list is matched against.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lists/pattern_stages.h"

namespace vorlix {
namespace {

// Feeds name_text one From: text per row and compares the result exactly, so blanks and quotes
// left in the name count as part of it. A failing row is named in the message and the later rows
// still run.
TEST(NameText, FromTexts) {
    struct Row {
        const char* name;
        // nullopt stands for a missing header, "" for one with no text after the colon; both give
        // an empty name. The text keeps the blank after "From:", and the first two rows differ by
        // just that blank.
        std::optional<std::string> from_text;  // the From: line from its 6th character
        std::string want;
    };
    const std::vector<Row> rows = {
        {"quoted name after a blank keeps the quote", " \"Ab Cd\" <x@y.z>", "\"Ab Cd"},
        {"quoted name without blank", "\"Ab Cd\" <x@y.z>", "Ab Cd"},
        {"plain name keeps its trailing blank", " Ab Cd <x@y.z>", "Ab Cd "},
        {"address in brackets only", " <x@y.z>", ""},
        {"bare address", " x@y.z", "x@y.z"},
        {"quote inside the name", " Ab \"E\" Cd <x@y.z>", "Ab "},
        {"letter first, quote later", "Ab\"Cd\" <x@y.z>", "Ab"},
        {"closing bracket without opening", " x@y.z>", " x@y.z"},
        {"closing bracket after a dropped quote", " \"x@y.z>", "\"x@y.z"},
        {"lone quote", "\"", ""},
        {"quote and one character", "\"a", "a"},
        {"leading punctuation skipped", " -- Ab", "Ab"},
        {"empty From: text", "", ""},
        {"no From: header", std::nullopt, ""},
        {"bracket at the very start is skipped", ">x", "x"},
        {"bracket right after the first character", " >x", " "},
    };
    for (const Row& row : rows) EXPECT_EQ(name_text(row.from_text), row.want) << row.name;
}

}  // namespace
}  // namespace vorlix
