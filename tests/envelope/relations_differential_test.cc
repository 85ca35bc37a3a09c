// relation_lookup against a plain reference written step by step from the
// lookup rule (key "[" + recipient, kind, short sender, section end,
// entries one empty line apart), over a zero-padded copy of the relation
// text, run on random relation files made of section lines, entry lines,
// blanks, markers and stray line ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "envelope/relation_index.h"
#include "envelope/relations.h"
#include "harness/harness.h"

namespace vorlix {
namespace {

using testing::shown;

// ---- reference -------------------------------------------------------

char ref_fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// First position p, 0 <= p <= n - needle, where the needle matches.
std::size_t ref_find_nocase(const char* range, std::size_t n, const std::string& needle) {
    if (needle.empty() || n < needle.size()) return std::string::npos;
    for (std::size_t p = 0; p + needle.size() <= n; ++p) {
        std::size_t i = 0;
        while (i < needle.size() && ref_fold(range[p + i]) == ref_fold(needle[i])) ++i;
        if (i == needle.size()) return p;
    }
    return std::string::npos;
}

// First `c` in [from, n), npos when none.
std::size_t ref_next(const char* text, std::size_t n, std::size_t from, char c) {
    for (std::size_t p = from; p < n; ++p)
        if (text[p] == c) return p;
    return std::string::npos;
}

bool ref_starts(const char* at, const char* word) {
    for (; *word != '\0'; ++word, ++at)
        if (*at != *word) return false;
    return true;
}

enum RefKind { kind_no, kind_all, kind_plain, kind_other };

int ref_lookup(std::string_view relations, std::string_view sender, std::string_view recipient) {
    std::string buf(relations);
    buf.append(16, '\0');
    const char* text = buf.data();
    std::size_t n = relations.size();

    // 1. The key and the section line.
    std::string key(1, '[');
    key.append(recipient);
    std::size_t section = ref_find_nocase(text, n, key);
    if (section == std::string::npos) return 0;

    // 2. The kind.
    std::size_t k = section + key.size();
    while (text[k] == ' ') ++k;
    RefKind kind = kind_other;
    if (ref_starts(text + k, "NO]")) {
        kind = kind_no;
    } else if (ref_starts(text + k, "ALL]")) {
        kind = kind_all;
    } else if (ref_starts(text + k, "]")) {
        kind = kind_plain;
    }

    // 3. Short sender.
    if (sender.size() < 8 && kind != kind_other) return kind == kind_no ? -1 : 0;

    // 4. Section end.
    std::size_t end = ref_next(text, n, section + 1, '[');
    if (end == std::string::npos) return 0;

    // 5. Entries.
    std::size_t cr = ref_next(text, n, section + 1, '\r');
    if (cr != std::string::npos) {
        std::size_t entry = cr + 2;
        while (entry < end) {
            std::size_t p = entry;
            while (text[p] == ' ') ++p;
            char marker = text[p];
            ++p;
            while (text[p] == ' ') ++p;
            std::size_t address_end = p;
            while (address_end < end && text[address_end] >= 32 && text[address_end] <= 126)
                ++address_end;
            std::size_t length = address_end > p ? address_end - p : 0;
            if (length <= sender.size() &&
                sender.substr(0, length) == std::string_view(text + p, length)) {
                if (marker == '-') return -1;
                if (marker == '+') return 1;
                return 0;
            }
            // "The CR that ends this one" is read as the first CR after the
            // entry address. It differs from the first CR of the line only
            // for a lone CR as the marker byte, which a file with CR LF line
            // ends never holds.
            std::size_t line_end = ref_next(text, n, address_end, '\r');
            if (line_end == std::string::npos) break;
            entry = line_end + 4;
        }
    }

    // 6. No entry matched.
    return kind == kind_no ? -1 : 0;
}

// ---- random relation files --------------------------------------------

const std::vector<std::string> recipients = {"anna@x.org", "ANNA@x.org", "anna",
                                             "an",         "bob@y.de",   "a[b"};
const std::vector<std::string> senders = {"",           "bob",        "bob@y.de",   "bobby@y.de",
                                          "spam@z.com", "Spam@z.com", "friend@q.n", "bob @y.de"};

std::string random_relations(std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const std::string_view kinds[] = {"NO]", "ALL]", "]", "no]", "x", "", "NO", " ]"};
    static const std::string_view markers[] = {"-", "+", "*", " ", "", "\t", "[", "\r", "-", "+"};
    static const std::string_view addresses[] = {"bob", "spam", "friend@q.n", "",   "bob@y.de  ",
                                                 "Bob", "b\tb", "bobby@y.de", "x[y"};
    static const std::string_view gaps[] = {"\r\n\r\n",  "\r\n",    "\n\n",         "\r\r",
                                            "\r\n \r\n", "",        "\r\n\r\n\r\n", "\r",
                                            "\r\n\r",    "\r\n\r\n"};
    std::string text;
    std::size_t sections = pick(4);
    for (std::size_t s = 0; s < sections; ++s) {
        text += '[';
        std::string recipient = recipients[pick(recipients.size())];
        if (pick(5) == 0) recipient.resize(pick(recipient.size() + 1));
        text += recipient;
        text.append(pick(3), ' ');
        text += kinds[pick(std::size(kinds))];
        text += pick(6) == 0 ? "\n" : "\r\n";
        std::size_t entries = pick(4);
        for (std::size_t e = 0; e < entries; ++e) {
            if (e > 0) text += gaps[pick(std::size(gaps))];
            text.append(pick(3), ' ');
            text += markers[pick(std::size(markers))];
            text.append(pick(3), ' ');
            text += addresses[pick(std::size(addresses))];
        }
        if (pick(4) != 0) text += "\r\n";
        if (pick(3) == 0) text += "\r\n";
    }
    if (pick(3) != 0) text += "[end\r\n";
    if (pick(10) == 0 && !text.empty()) text[pick(text.size())] = '\0';
    return text;
}

// ---- comparison ------------------------------------------------------

// The relation file's own examples, where the reference and the lookup
// must both give the stated result.
TEST(RelationLookupDifferential, HandMadeFiles) {
    struct Row {
        const char* name;
        std::string file;
        const char* sender;
        int want;
    };
    const std::string no_bob = "[anna NO]\r\n+bob\r\n";
    const std::string plain = "[anna ]\r\n-spam\r\n\r\n+friend\r\n[\r\n";
    const Row rows[] = {
        {"section without a later [", no_bob, "bob@y.de", 0},
        {"NO section, listed sender", no_bob + "[\r\n", "bob@y.de", 1},
        {"NO section, other sender", no_bob + "[\r\n", "carl@y.de", -1},
        {"NO section, short sender", no_bob + "[\r\n", "bob@y", -1},
        {"refused entry", plain, "spam@z.com", -1},
        {"bypassed entry", plain, "friend@q.n", 1},
        {"no entry", plain, "other@z.com", 0},
        {"consecutive entry lines: the second is not read", "[anna ]\r\n-spam\r\n+friend\r\n[\r\n",
         "friend@q.n", 0},
        {"blanks after an entry address count", "[anna ]\r\n+bob  \r\n[\r\n", "bob@y.de", 0},
        {"section line in capitals", "[ANNA ]\r\n+bob\r\n[\r\n", "bob@y.de", 1},
        {"entry compared with regard to case", "[anna ]\r\n+Bob\r\n[\r\n", "bob@y.de", 0},
        {"kind in small letters, short sender", "[anna no]\r\n+bob\r\n[\r\n", "bob", 1},
        {"empty entry address matches every sender", "[anna ALL]\r\n-\r\n[\r\n", "x@y.de.org", -1},
        {"lone CR as marker: the next entry after the address's CR",
         "[anna ]\r\n\rbob\r\n\r\n+spam\r\n[\r\n", "spam@z.com", 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ref_lookup(row.file, row.sender, "anna"), row.want) << row.name;
        EXPECT_EQ(relation_lookup(row.file, row.sender, "anna"), row.want) << row.name;
    }
}

TEST(RelationLookupDifferential, AgreesWithReference) {
    std::mt19937 rng(31337);
    for (std::size_t n = 0; n < testing::differential_cases(3000); ++n) {
        std::string relations = random_relations(rng);
        for (const std::string& recipient : recipients)
            for (const std::string& sender : senders)
                ASSERT_EQ(relation_lookup(relations, sender, recipient),
                          ref_lookup(relations, sender, recipient))
                    << "recipient " << recipient << " sender " << sender << " file "
                    << shown(relations);
    }
}

// The one-pass section index against one plain search per recipient, on
// the random relation files and on denser texts of brackets, letters in
// both cases and line ends, with recipient lists that hold duplicates,
// case variants, prefixes of each other, empty texts and brackets.
TEST(RelationLookupDifferential, SectionIndexAgreesWithPlainSearch) {
    std::mt19937 rng(4242);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static constexpr char bytes[] = "[[aAbBzZ@.x\r\n ]\xc1\xda\0";  // the NUL last
    const std::string_view alphabet(bytes, sizeof bytes - 1);
    auto flip_case = [&](std::string text) {
        for (char& c : text)
            if (pick(3) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        return text;
    };
    for (std::size_t n = 0; n < testing::differential_cases(3000); ++n) {
        std::vector<std::string> owned;
        for (std::size_t i = pick(8); i > 0; --i) {
            if (pick(3) == 0) {
                owned.push_back(recipients[pick(recipients.size())]);
            } else {
                std::string r;
                for (std::size_t k = pick(pick(2) == 0 ? 5 : 24); k > 0; --k)
                    r += alphabet[pick(alphabet.size() - 1)];
                owned.push_back(r);
            }
            if (pick(4) == 0) owned.push_back(owned[pick(owned.size())]);
        }
        std::string text;
        if (pick(3) == 0) {
            text = random_relations(rng);
        } else {
            // Brackets before recipients (in any case, cut short or
            // running on) among random bytes.
            for (std::size_t i = pick(12); i > 0; --i) {
                if (!owned.empty() && pick(2) == 0) {
                    std::string r = flip_case(owned[pick(owned.size())]);
                    if (pick(4) == 0) r.resize(pick(r.size() + 1));
                    text += "[" + r;
                }
                for (std::size_t k = pick(6); k > 0; --k) text += alphabet[pick(alphabet.size())];
            }
        }
        std::vector<std::string_view> lines(owned.begin(), owned.end());
        std::vector<std::size_t> got = find_sections(text, lines);
        ASSERT_EQ(got.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(got[i], ref_find_nocase(text.data(), text.size(), "[" + owned[i]))
                << "recipient " << shown(owned[i]) << " text " << shown(text);
    }
}

}  // namespace
}  // namespace vorlix
