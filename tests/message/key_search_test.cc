/*
 * Checks how a key is found in the start of a message body that line breaks or markup may have
 * split. Cleaning drops CR and LF, an "=" directly before a break, and <br> in any case; the key
 * itself is then matched byte for byte, case included. Callers cut the body with key_window first
 * and pass the result to key_search, and the tests cover the search, the cleaned text and the cut
 * in turn.
 */
#include "message/key_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix {
namespace {

TEST(KeySearch, Cases) {
    struct Row {
        const char* name;
        std::string window;
        std::string key;
        bool want;
    };
    const std::vector<Row> rows = {
        {"plain", "hello\r\nmy key is sesame42 ok\r\n", "sesame42", true},
        {"absent", "hello\r\nnothing here\r\n", "sesame42", false},
        {"capitals in the body", "SESAME42", "sesame42", false},
        {"split by crlf", "ses\r\name42", "sesame42", true},
        {"split by lone lf", "ses\name42", "sesame42", true},
        {"split by lone cr", "ses\rame42", "sesame42", true},
        {"soft line break", "ses=\r\name42", "sesame42", true},
        {"soft break with lf only", "ses=\name42", "sesame42", true},
        {"only the = before the break goes", "ses==\r\name42", "ses=ame42", true},
        {"= elsewhere stays", "s=esame42", "sesame42", false},
        {"<br> in capitals", "ses<BR>ame42", "sesame42", true},
        {"<Br> mixed", "ses<Br>ame42", "sesame42", true},
        {"<br> and crlf", "ses<br>\r\nam=\r\ne42", "sesame42", true},
        {"other tags stay", "ses<b>ame42", "sesame42", false},
        {"a lone < stays", "<<br>", "<", true},
        {"<br> formed by a removal stays", "ses<<br>br>ame42", "ses<br>ame42", true},
        {"<br> formed by break removal is removed", "ses<b\r\nr>ame42", "sesame42", true},
        {"nul bytes are ordinary", std::string("a\0b\r\nc", 6), std::string("a\0bc", 4), true},
        {"empty key", "anything", "", false},
        {"empty window", "", "k", false},
        {"unfinished tag at the end", "key<br", "key<br", true},
        {"cr at the start", "\r\nkey", "key", true},
        {"= at the very start before cr", "=\r\nkey", "key", true},
    };
    for (const Row& row : rows) EXPECT_EQ(key_search(row.window, row.key), row.want) << row.name;
}

TEST(KeySearch, CleanedWindowExactly) {
    EXPECT_EQ(clean_key_window("a=\r\nb\r\nc<BR>d<br><p>e=f\n"), "abcd<p>e=f");
    // Of the two "=" before the LF only the second goes, and the "=" before the CR goes too, which
    // leaves one.
    EXPECT_EQ(clean_key_window("==\n=\r"), "=");
    // Tags are not looked for again in the result: taking out the inner <br> joins "<br" and ">"
    // into a new one, which stays.
    EXPECT_EQ(clean_key_window("<br<br>>"), "<br>");
}

TEST(KeySearch, WindowEdgeAt512) {
    std::string body(600, '.');
    std::string key = "sesame42";
    std::string at_end = body;
    at_end.replace(512 - key.size(), key.size(), key);  // last byte is the 512th
    EXPECT_TRUE(key_search(key_window(at_end), key));
    std::string one_past = body;
    one_past.replace(513 - key.size(), key.size(), key);  // last byte is the 513th
    EXPECT_FALSE(key_search(key_window(one_past), key));
    // A break before the edge does not pull later bytes in: the cleaned
    // copy is made of the 512 bytes only.
    std::string split = body;
    // The four break bytes at 500 to 503 are dropped by cleaning, and the key lies at 508 to 515.
    // Were the body cleaned before the cut, the key would move down to 504 to 511 and be found.
    split.replace(500, 4, "\r\n\r\n");
    split.replace(512 - 4, 8, "sesame42");
    EXPECT_FALSE(key_search(key_window(split), key));
    EXPECT_EQ(key_window("short"), "short");
}

}  // namespace
}  // namespace vorlix
