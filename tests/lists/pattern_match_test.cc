// The pattern matcher: pattern lines against texts, per operator, with the
// text searched both plainly and through its index.
#include "lists/pattern_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/find.h"
#include "lists/list_file.h"

namespace vorlix {
namespace {

// Checks match_pattern_line and the PatternText searches with fixed rows, whose results are
// spelled out, and with random texts and lines. check_rows runs its rows without and then with the
// index. The random tests compare the indexed with the unindexed text, or the matcher with the
// plain scans written out here, or check that a quick refusal (may_hold, pattern_line_misses) is
// borne out by the full search. The matcher writes into the line it is given, so no line buffer
// serves two calls.
struct Row {
    const char* name;
    std::string line;
    std::string text;
    std::int32_t want;
    // Both expectations are checked or neither: the test is on want_operator alone, so a row that
    // sets it must set want_pattern too. An empty string is a real expectation, used where the
    // matcher leaves no operator or pattern.
    std::string want_operator = "?";  // "?": not checked
    std::string want_pattern = "?";
};

std::int32_t run_line(const std::string& line_text, const std::string& text,
                      PatternText::Index index, LastPattern& last, std::string& line) {
    line = line_text;
    PatternText pattern_text(text, index);
    return match_pattern_line(pattern_text, std::span<char>(line.data(), line.size()), last);
}

void check_rows(const std::vector<Row>& rows) {
    // The index must not change a result, so each row is run on both paths; asking for always
    // takes even texts of a few characters through the index.
    for (PatternText::Index index : {PatternText::Index::never, PatternText::Index::always}) {
        const char* how = index == PatternText::Index::never ? " (plain)" : " (indexed)";
        for (const Row& row : rows) {
            LastPattern last;
            std::string line;
            EXPECT_EQ(run_line(row.line, row.text, index, last, line), row.want) << row.name << how;
            if (row.want_operator != "?") {
                EXPECT_EQ(last.operator_text(), row.want_operator) << row.name;
                EXPECT_EQ(last.pattern(), row.want_pattern) << row.name;
            }
        }
    }
}

// The score is also the return value, so -1 has two meanings: a line error, or a match of a line
// whose score is -1. The row "-1:*free" shows the second, with operator and pattern still filled
// in. Scores keep their low 32 bits: 4294967306 is 2^32 + 10 and counts as 10. The explicit
// lengths given to std::string keep what follows the NUL; without them "abc\0Free" would be "abc"
// and those rows would prove nothing.
TEST(PatternMatch, SubstringOperators) {
    check_rows({
        {"* any case", "10:*free", "FREE offer", 10},
        {"* inside a word", "10:*free", "Carefree", 10},
        {"* absent", "10:*free", "fre e", 0},
        {"= exact", "10:=Free", "Free offer", 10},
        {"= case differs", "10:=Free", "FREE offer", 0},
        {"= stops at NUL", "10:=Free", std::string("abc\0Free", 8), 0},
        {"* reads past NUL", "10:*free", std::string("abc\0Free", 8), 10},
        {"U capitals", "10:Ufree", "get FREE now", 10, "U", "FREE"},
        {"U written in capitals", "10:UFREE", "get FREE now", 10, "U", "FREE"},
        {"U mixed case text", "10:Ufree", "get Free now", 0, "U", "FREE"},
        {"U stops at NUL", "10:Ufree", std::string("x\0FREE", 6), 0},
        {"score shown as read", "-7:*ab", "xaby", -7, "*", "ab"},
        {"line score -1 matches", "-1:*free", "free", -1, "*", "free"},
        {"line score -1 no match", "-1:*free", "nothing", 0},
        {"score with blanks and sign", " +12:*ab", "ab", 12},
        {"score overflow keeps low bits", "4294967306:*ab", "ab", 10},
    });
}

// W and B judge the first occurrence alone, so "XFREE and FREE" gives 0 although the second word
// would do; w and b go on searching. W accepts a digit after the word, w does not. For "wa-" in
// "xa-a-", the hit at 1 fails on the x before it and ends at 3; the search resumes at 4 and misses
// the hit at 3. In "xa-.a-" the hit at 4 is still found.
TEST(PatternMatch, WordOperators) {
    check_rows({
        {"W punctuation after", "10:Wfree", "FREE!", 10},
        {"W digit after", "10:Wfree", "FREE2", 10},
        {"W letter after", "10:Wfree", "FREEDOM", 0},
        {"W first occurrence only", "10:Wfree", "XFREE and FREE", 0},
        {"W high byte is no letter", "10:Wfree",
         "\xE9"
         "FREE\xE9",
         10},
        {"W end at NUL", "10:Wfree", std::string("FREE\0DOM", 8), 10},
        {"B word start", "10:Bfree", "FREEDOM", 10},
        {"B first occurrence only", "10:Bfree", "XFREE and FREEDOM", 0},
        {"B digit before", "10:Bfree", "2FREE", 10},
        {"w alone", "10:wfree", "free", 10},
        {"w between words", "10:wfree", "a free b", 10},
        {"w any case", "10:wfree", "FREE!", 10},
        {"w letter after", "10:wfree", "freedom", 0},
        {"w letter before", "10:wfree", "carefree", 0},
        {"w digit after", "10:wfree", "free2", 0},
        {"w second occurrence", "10:wfree", "carefree free", 10},
        // After an occurrence that does not qualify, the search resumes one
        // character after its end: an occurrence right after it is missed.
        {"w skips the character after", "10:wa-", "xa-a-", 0},
        {"w finds one two after", "10:wa-", "xa-.a-", 10},
        {"b skips the character after", "10:ba-", "xa-a-", 0},
        {"b word start", "10:bfree", "freedom", 10},
        {"b after blank", "10:bfree", "the freedom", 10},
        {"b letter before", "10:bfree", "carefree", 0},
        {"b at start", "10:bfree", "free", 10},
        {"b later occurrence", "10:bfree", "carefree freedom", 10},
    });
}

// Both operators need a character that closes the address, so the same address scores in the
// middle of a text and gives 0 at its very end. For "!" with a dot in the pattern, the last dots
// must line up: "y.z" fits "w.y.z" but not "y.z.q.r", where it is held against "q.r".
TEST(PatternMatch, AddressAndHostOperators) {
    check_rows({
        {"@ blank ends the address", "10:@y.z", "write to x@y.z today", 10},
        {"@ CR ends the address", "10:@y.z", "x@y.z\r", 10},
        {"@ quote ends the address", "10:@y.z", "\"x@Y.Z\" wrote", 10},
        {"@ text ends right after", "10:@y.z", "write to x@y.z", 0},
        {"@ other domain", "10:@y.z", "x@w.q today", 0},
        {"@ second address", "10:@y.z", "a@b.c d@y.z ", 10},
        {"! host with path", "10:!y.z", "see http://w.y.z/page", 10},
        {"! host with slash", "10:!y.z", "see http://y.z/", 10},
        {"! prefix in capitals", "10:!y.z", "see HTTP://W.Y.Z/", 10},
        {"! last dots apart", "10:!y.z", "see http://y.z.q.r/", 0},
        {"! host without end", "10:!y.z", "see http://w.y.z", 0},
        {"! host too short ends scan", "10:!y.z", "http://ab/ then http://w.y.z/", 0},
        {"! next address too close", "10:!y.z", "http://a.b http://y.z/", 0},
        {"! next address far enough", "10:!y.z", "http://a.bcdef.de/ http://y.z/", 10},
        // The next "http://" is looked for from ten characters after the
        // start of the previous host.
        {"! next address nine after the host", "10:!y.z", "http://a.b/ abcdhttp://y.z/", 0},
        {"! next address ten after the host", "10:!y.z", "http://a.b/ abcdehttp://y.z/", 10},
        {"! dotless pattern", "10:!spam", "go http://www.spammer.com/", 10},
        {"! dotless needs a dot", "10:!spam", "go http://spammer/ now", 0},
        {"! host ends at blank", "10:!y.z", "http://w.y.z now", 10},
        {"! host too short to hold", "10:!long.pattern", "http://ab.c/ xxxxxxx", 0},
        {"! text shorter than pattern + 7", "10:!abc", "http://ab", 0},
    });
}

// The rows fix the order of the checks. A bad score gives -1 even for an empty text; a pattern
// longer than the text gives 0 even with an unknown operator; and an unknown operator is an error
// only when its pattern occurs in the text, in any case. An error found before the operator is
// isolated leaves operator and pattern empty, while "10:*" already reports the "*".
TEST(PatternMatch, LineErrorsAndTrimming) {
    check_rows({
        {"trimmed operator and pattern", "10: * free money ", "get FREE MONEY", 10, "*",
         "free money"},
        {"unknown operator found", "10:free", "3 REEs", -1, "f", "ree"},
        {"unknown operator absent", "10:free", "nothing", 0, "f", "ree"},
        {"unknown operator, long pattern", "10:fmuchlongerthantext", "ree", 0},
        {"nothing after colon", "10:", "anything", -1, "", ""},
        {"operator only", "10:*", "anything", -1, "*", ""},
        {"operator and blanks", "10:*   ", "anything", -1, "*", ""},
        {"score 0", "0:*free", "free", -1, "", ""},
        {"score without digits", "x:*free", "free", -1},
        {"no colon", "*free", "free", -1},
        {"empty line", "", "free", -1},
        {"one character", "5", "free", -1},
        {"pattern longer than text", "10:*freedom", "free", 0},
        {"empty text", "10:*free", "", 0},
        {"empty text, bad line", "0:*free", "", -1},
        {"pattern equal to text", "10:=free", "free", 10},
        {"NUL in the pattern ends it", std::string("10:*ab\0zz", 9), "xab", 10, "*", "ab"},
    });
}

TEST(PatternMatch, LineIsWrittenAsDocumented) {
    std::string line = "10:  U  free ";
    PatternText text("FREE");
    LastPattern last;
    EXPECT_EQ(match_pattern_line(text, std::span<char>(line.data(), line.size()), last), 10);
    EXPECT_EQ(std::string(line.c_str()), "10");  // NUL over the ":"
    // Offset 3 is the byte after the colon: "U" and the pattern have been moved up to it, put in
    // capitals and closed with a NUL, which is where c_str() stops.
    EXPECT_EQ(std::string(line.c_str() + 3), "UFREE");
    EXPECT_EQ(last.text, "UFREE");
}

// The first character that is no blank is taken as the operator; blanks before it, between it and
// the pattern, and at the end go away. Blanks inside the pattern stay: "a b  c" becomes "ab  c".
TEST(PatternMatch, TrimPatternText) {
    struct TrimRow {
        std::string in, want;
    };
    for (const TrimRow& row : std::vector<TrimRow>{{"  *  free money  ", "*free money"},
                                                   {"*free", "*free"},
                                                   {"     ", ""},
                                                   {"", ""},
                                                   {"x", "x"},
                                                   {" x ", "x"},
                                                   {"a b  c", "ab  c"}}) {
        std::string text = row.in;
        EXPECT_EQ(trim_pattern_text(std::span<char>(text.data(), text.size())), row.want) << row.in;
    }
}

// The index must give exactly what the plain searches give, for every
// needle, range and case.
TEST(PatternText, IndexAgreesWithPlainSearch) {
    std::mt19937 random(7);
    // The length is given because the alphabet holds a NUL, which would otherwise end it.
    const std::string alphabet("aAbB@. \r/\0h", 11);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        std::size_t length = 300 + random() % 400;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        PatternText plain(text, PatternText::Index::never);
        PatternText indexed(text, PatternText::Index::always);
        for (int probe = 0; probe < 200; ++probe) {
            std::size_t start = random() % text.size();
            // Cutting the needle from the text makes hits common; near the end substr shortens it.
            // The next line replaces the first character half of the time, which gives near misses
            // as well.
            std::string needle = text.substr(start, 1 + random() % 4);
            if (random() % 2) needle[0] = alphabet[random() % alphabet.size()];
            // Both bounds run from 0 to one past the text's size, and from may exceed end, so
            // empty, reversed and out-of-range searches must agree too.
            std::size_t from = random() % (text.size() + 2);
            std::size_t end = random() % (text.size() + 2);
            ASSERT_EQ(indexed.find_nocase(needle, from, end), plain.find_nocase(needle, from, end))
                << needle << " " << from << " " << end;
            ASSERT_EQ(indexed.find_exact(needle, from, end), plain.find_exact(needle, from, end))
                << needle << " " << from << " " << end;
        }
    }
}

// Random lines of every operator against random texts: the matcher gives
// the same result and the same pattern whether or not the text is indexed
// (and, under the sanitizers, reads nothing outside the text and line).
TEST(PatternMatch, IndexedTextGivesTheSameResults) {
    std::mt19937 random(11);
    const std::string text_bytes("aAbB@.:\" \r/\0h1", 13);
    const std::string operators = "=UWB@!*wbxf";
    for (int round = 0; round < 30; ++round) {
        std::string text;
        std::size_t length = random() % 600;
        for (std::size_t i = 0; i < length; ++i) {
            if (random() % 40 == 0) text += "http://";
            text += text_bytes[random() % text_bytes.size()];
        }
        PatternText plain(text, PatternText::Index::never);
        PatternText indexed(text, PatternText::Index::always);
        for (int probe = 0; probe < 300; ++probe) {
            std::string line = std::to_string(static_cast<int>(random() % 7) - 2) + ":";
            line += operators[random() % operators.size()];
            std::size_t n = random() % 6;
            for (std::size_t i = 0; i < n; ++i) line += text_bytes[random() % text_bytes.size()];
            std::string first = line, second = line;
            LastPattern first_last, second_last;
            std::int32_t a =
                match_pattern_line(plain, std::span<char>(first.data(), first.size()), first_last);
            std::int32_t b = match_pattern_line(
                indexed, std::span<char>(second.data(), second.size()), second_last);
            ASSERT_EQ(a, b) << line;
            ASSERT_EQ(first_last.text, second_last.text) << line;
        }
    }
}

// The "@" and "!" scans written plainly, step by step, with a fresh search
// of the text for every "@", "http://" and end character.
bool plain_address_ends_with(std::string_view t, std::string_view p) {
    // s can reach t.size() + 1 when the last character is the "@", so it is compared with the size
    // before the unsigned subtraction, which would wrap otherwise.
    for (std::size_t s = 0; s <= t.size() && t.size() - s >= p.size();) {
        std::size_t at = t.find('@', s);
        if (at == std::string_view::npos) return false;
        std::size_t stop = t.find_first_of(std::string_view(" \r\"", 3), at + 1);
        if (stop != std::string_view::npos && stop >= p.size() &&
            equal_nocase(t.substr(stop - p.size(), p.size()), p))
            return true;
        s = at + 2;
    }
    return false;
}

bool plain_web_host_fits(std::string_view t, std::string_view p) {
    if (t.size() < p.size() + 7) return false;
    for (std::size_t s = 0;;) {
        std::size_t found = find_nocase(t.substr(s), "http://");
        if (found == not_found) return false;
        const std::size_t host_start = s + found + 7;
        const std::size_t host_end = t.find_first_of(" \r/", host_start);
        if (host_end != std::string_view::npos) {
            std::string_view host = t.substr(host_start, host_end - host_start);
            if (host.size() < p.size()) return false;
            const std::size_t dp = p.rfind('.'), dh = host.rfind('.');
            if (dp == std::string_view::npos) {
                if (dh != std::string_view::npos && find_nocase(host, p) != not_found) return true;
            } else if (dh != std::string_view::npos && dh >= dp) {
                // Lines up the last dots: for "y.z" dp is 1, for "w.y.z" dh is 3, so the
                // comparison starts at 2. The test dh >= dp keeps that start from wrapping. Only
                // p.size() characters are compared, so a host "y.zz" fits too.
                std::string_view from = host.substr(dh - dp);
                if (from.size() >= p.size() && equal_nocase(from.substr(0, p.size()), p))
                    return true;
            }
        }
        s = host_start + 10;
        // Ends the loop, and keeps s within the text for the substr above, which throws when it
        // starts past the end.
        if (s > t.size() || t.size() - s < p.size()) return false;
    }
}

// The address places that the text finds once give what the plain scans
// give, indexed or not.
TEST(PatternMatch, AddressOperatorsAgreeWithPlainScans) {
    std::mt19937 random(5);
    const std::string bytes("aAbB@.:\" \r/\0h1yz", 16);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        std::size_t length = random() % (round % 3 == 0 ? 900 : 60);
        for (std::size_t i = 0; i < length; ++i) {
            // The alphabet has no "t" or "p", so without these whole prefixes the "!" scan would
            // never find an address.
            if (random() % 25 == 0) text += random() % 2 ? "http://" : "HTTP://";
            if (random() % 60 == 0) text += "y.z";
            text += bytes[random() % bytes.size()];
        }
        for (PatternText::Index index : {PatternText::Index::never, PatternText::Index::always}) {
            PatternText indexed(text, index);
            for (int probe = 0; probe < 40; ++probe) {
                const char op = random() % 2 ? '@' : '!';
                std::string pattern;
                // Leaves out blanks and NUL, since the matcher trims blanks and ends the pattern
                // at a NUL, while the plain scans take the pattern as it stands.
                for (std::size_t n = 1 + random() % 5; pattern.size() < n;)
                    if (char c = bytes[random() % bytes.size()]; c != ' ' && c != '\0')
                        pattern += c;
                std::string line = std::string("10:") + op + pattern;
                LastPattern last;
                bool want = pattern.size() <= text.size() &&
                            (op == '@' ? plain_address_ends_with(text, pattern)
                                       : plain_web_host_fits(text, pattern));
                ASSERT_EQ(
                    match_pattern_line(indexed, std::span<char>(line.data(), line.size()), last),
                    want ? 10 : 0)
                    << op << pattern << " in a text of " << text.size();
            }
        }
    }
}

// The pair table never rules out a needle that occurs, in any case.
TEST(PatternText, PairTableRulesOutOnlyAbsentNeedles) {
    std::mt19937 random(13);
    const std::string alphabet("aAbBzZ@. \r/\0\xe4\xc4", 14);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (std::size_t i = random() % 80; i > 0; --i)
            text += alphabet[random() % alphabet.size()];
        PatternText table(text, PatternText::Index::never);
        for (int probe = 0; probe < 100; ++probe) {
            std::string needle;
            for (std::size_t i = 1 + random() % 4; i > 0; --i)
                needle += alphabet[random() % alphabet.size()];
            // Only a refusal is checked: the full search must then find nothing. When may_hold
            // returns true, the needle may still be absent.
            if (!table.may_hold(needle)) {
                ASSERT_EQ(find_nocase(text, needle), not_found) << needle << " in " << text;
            }
        }
    }
}

// The quick look passes a line over only when the matcher gives 0: random
// lines of every operator, with blanks, short, empty and malformed parts,
// against random texts, with and without the index.
TEST(PatternLineMisses, AgreesWithTheMatcher) {
    std::mt19937 random(17);
    const std::string text_bytes("aAbB@.:\" \r/\0h1\xe4", 15);
    // No CR or LF here, so that splitting below gives back the whole line.
    const std::string line_bytes("aAbBzh1.@ \xe4", 11);
    // Next to usable scores there are bad ones, among them 0, one without digits, and 4294967296,
    // which is 2^32 and leaves 0 in its low 32 bits. A line error is -1, not 0, so the look must
    // not pass such a line over.
    const std::vector<std::string> scores = {"10", "-1", "0", "", "x", " 7", "4294967296"};
    const std::string operators = "=UWB@!*wbxf ";
    int passed_over = 0;
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (std::size_t i = random() % (round % 4 == 0 ? 700 : 40); i > 0; --i) {
            if (random() % 30 == 0) text += "http://";
            text += text_bytes[random() % text_bytes.size()];
        }
        for (PatternText::Index index : {PatternText::Index::never, PatternText::Index::always}) {
            PatternText pattern_text(text, index);
            for (int probe = 0; probe < 300; ++probe) {
                std::string line;
                if (random() % 10 != 0) line = scores[random() % scores.size()] + ":";
                if (random() % 3 == 0) line += "  ";
                line += operators[random() % operators.size()];
                if (random() % 3 == 0) line += " ";
                for (std::size_t n = random() % 5; n > 0; --n)
                    line += line_bytes[random() % line_bytes.size()];
                if (random() % 4 == 0) line += "  ";
                if (random() % 20 == 0) line.insert(random() % (line.size() + 1), 1, '\0');
                std::string file = line + "\n";
                ListCursor cursor;
                ListLine split;
                ASSERT_TRUE(split_list_line(file, cursor, split));
                if (!pattern_line_misses(pattern_text, line, split.facts)) continue;
                ++passed_over;
                std::string copy = line;
                LastPattern last;
                ASSERT_EQ(match_pattern_line(pattern_text,
                                             std::span<char>(copy.data(), copy.size()), last),
                          0)
                    << "line \"" << line << "\" text \"" << text << "\"";
            }
        }
    }
    // There are 60 * 2 * 300 = 36000 probes; without this floor, a look that declines each line
    // would pass the test.
    EXPECT_GT(passed_over, 1000);  // the look is taken, not only declined
}

}  // namespace
}  // namespace vorlix
