// Which header fields the milter deletes after the filter cut the List- lines.
#include "milter/list_headers.h"

#include <gtest/gtest.h>

namespace vorlix::milter {
namespace {

// Writes each deletion as name, "#", index and a blank, in the order given, so that comparing the
// text also checks the order. No deletions give an empty string.
std::string shown(const std::vector<HeaderDeletion>& deletions) {
    std::string text;
    for (const HeaderDeletion& d : deletions) text += d.name + "#" + std::to_string(d.index) + " ";
    return text;
}

TEST(ListHeaders, TheNamesOfTheHeaderUpToItsEmptyLine) {
    EXPECT_EQ(header_names("Received: a\r\n\tb\r\nList-Id: <x>\r\n  more\r\nSubject: s\r\n\r\n"
                           "Body: not a field\r\n"),
              (std::vector<std::string>{"Received", "List-Id", "Subject"}));
    // LF, CR and CRLF each end a line, and the empty line ends the header, so D is not listed.
    EXPECT_EQ(header_names("A: 1\nB: 2\rC: 3\n\nD: 4"), (std::vector<std::string>{"A", "B", "C"}));
}

// An index counts from 1 among fields of the same name, whatever their case: "LIST-ID" is 1 and
// "list-id" after it is 2. Going from the last field to the first keeps the remaining indexes
// right, since no earlier field of that name has been deleted yet.
TEST(ListHeaders, DeletesTheListFieldsThatAreGoneHighestIndexFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> original, now;
        std::string want;
    } cases[] = {
        {"nothing cut", {"Received", "List-Id", "Subject"}, {"Received", "List-Id", "Subject"}, ""},
        {"every List- field cut",
         {"Received", "List-Id", "Date", "list-post", "List-Id", "Content-Type"},
         {"Received", "Date", "Content-Type"},
         "List-Id#2 list-post#1 List-Id#1 "},
        {"a cut that also dropped other fields deletes only List- ones",
         {"Received", "List-Id", "Date", "Subject"},
         {"Received"},
         "List-Id#1 "},
        {"the first line a List- field", {"List-Id", "Subject"}, {"Subject"}, "List-Id#1 "},
        {"names compared in any case", {"LIST-ID", "list-id"}, {}, "list-id#2 LIST-ID#1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(cut_headers(c.original, c.now)), c.want) << c.name;
}

}  // namespace
}  // namespace vorlix::milter
