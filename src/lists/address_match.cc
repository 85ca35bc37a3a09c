#include "lists/address_match.h"

#include <cstddef>
#include <optional>

#include "core/find.h"
#include "settings/settings.h"

namespace vorlix {

namespace {

// A byte outside the printable codes 33 to 126.
bool outside_printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 33 || u > 126;
}

// The address text after trimming: its first character and the word that
// follows it, both in the line, so that no line is copied.
struct AddressText {
    char first = 0;
    std::string_view rest;

    std::size_t size() const { return 1 + rest.size(); }
    char at(std::size_t i) const { return i == 0 ? first : rest[i - 1]; }
};

// Leading blanks removed, the blanks right after the first character
// removed, then cut at the first remaining blank. Empty: no first
// character.
std::optional<AddressText> trim_address(std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    AddressText out{text[start], {}};
    std::string_view rest = text.substr(start + 1);
    std::size_t after = rest.find_first_not_of(' ');
    if (after == std::string_view::npos) return out;
    rest = rest.substr(after);
    out.rest = rest.substr(0, rest.find(' '));
    return out;
}

// The tab rule: when the compared part holds a "/" and a byte outside the
// printable codes, the address ends before the first such byte, as it
// does at a blank. With that byte at position 0 or 1, m stays.
std::size_t apply_tab_rule(const AddressText& address_text, std::size_t m) {
    if (m == 0) return m;
    std::string_view rest = address_text.rest.substr(0, m - 1);
    if (address_text.first != '/' && rest.find('/') == std::string_view::npos) return m;
    std::size_t j = 0;
    while (j < m && !outside_printable(address_text.at(j))) ++j;
    if (j == m || j < 2) return m;
    return j - 1;
}

// The first bytes of the two texts agree, letters in any case: most
// comparisons end here, without a call.
bool same_start(std::string_view a, std::string_view b) {
    return a.empty() || fold_ascii(a.front()) == fold_ascii(b.front());
}

bool matches(std::string_view sender, std::string_view field, const AddressText& address_text,
             std::size_t m) {
    if (address_text.first == '@') {  // domain form: the sender ends with "@domain"
        if (sender.size() < m + 1) return false;
        std::string_view tail = sender.substr(sender.size() - (m + 1));
        return same_start(tail, field) && equal_nocase(tail, field.substr(0, m + 1));
    }
    if (field.front() == '!') {  // subdomain form: the domain or one below it
        if (m >= sender.size()) return false;
        char before = sender[sender.size() - m - 1];
        return (before == '@' || before == '.') &&
               equal_nocase(sender.substr(sender.size() - m), field.substr(1, m));
    }
    // plain form: the sender begins with the address
    if (sender.size() < m) return false;
    std::string_view head = sender.substr(0, m);
    return same_start(head, address_text.rest) &&
           equal_nocase(head, address_text.rest.substr(0, m));
}

}  // namespace

std::string trim_address_text(std::string_view text) {
    std::optional<AddressText> trimmed = trim_address(text);
    if (!trimmed) return {};
    std::string out;
    out.reserve(trimmed->size());
    out.push_back(trimmed->first);
    out.append(trimmed->rest.begin(), trimmed->rest.end());
    return out;
}

std::int32_t match_address_line(std::string_view sender, std::span<char> line) {
    std::string_view bytes(line.data(), line.size());
    std::size_t colon = bytes.find(':');
    if (colon == std::string_view::npos) return -1;
    std::int32_t score = read_decimal(bytes.substr(0, colon));
    line[colon] = '\0';
    if (score == 0) return -1;
    std::string_view field = bytes.substr(colon + 1);
    field = field.substr(0, field.find('\0'));
    if (field.size() < 2) return -1;
    std::optional<AddressText> address_text = trim_address(field.substr(0, field.size() - 1));
    if (!address_text || address_text->size() < 2) return -1;
    std::size_t m = apply_tab_rule(*address_text, address_text->size() - 1);
    if (!matches(sender, field, *address_text, m)) return 0;
    // -1 is the line-error result: a line scored -1 never adds to the total.
    return score;
}

std::optional<AddressKey> address_key_of(std::string_view line, const LineFacts& facts) {
    if (facts.has(LineFacts::slash | LineFacts::nul) || facts.colon == std::string_view::npos)
        return std::nullopt;
    if (score_is_zero(line.substr(0, facts.colon))) return std::nullopt;
    const std::string_view field = line.substr(facts.colon + 1);
    if (field.size() < 2) return std::nullopt;
    const std::string_view compared = field.substr(0, field.size() - 1);
    // Without a blank the trim leaves the text as it is.
    std::optional<AddressText> address_text = facts.has(LineFacts::blank)
                                                  ? trim_address(compared)
                                                  : AddressText{compared[0], compared.substr(1)};
    if (!address_text || address_text->size() < 2) return std::nullopt;
    // Without a "/" the tab rule leaves m as it is.
    const std::size_t m = address_text->size() - 1;
    if (address_text->first == '@')
        return AddressKey{AddressForm::ends_with, field.substr(0, m + 1)};
    if (field.front() == '!') return AddressKey{AddressForm::in_domain, field.substr(1, m)};
    return AddressKey{AddressForm::begins_with, address_text->rest};
}

bool address_key_matches(std::string_view sender, const AddressKey& key) {
    const std::size_t k = key.text.size();
    switch (key.form) {
        case AddressForm::ends_with: {
            if (sender.size() < k) return false;
            std::string_view tail = sender.substr(sender.size() - k);
            return same_start(tail, key.text) && equal_nocase(tail, key.text);
        }
        case AddressForm::in_domain: {
            if (k >= sender.size()) return false;
            char before = sender[sender.size() - k - 1];
            return (before == '@' || before == '.') &&
                   equal_nocase(sender.substr(sender.size() - k), key.text);
        }
        case AddressForm::begins_with:
            break;
    }
    if (sender.size() < k) return false;
    std::string_view head = sender.substr(0, k);
    return same_start(head, key.text) && equal_nocase(head, key.text);
}

bool address_line_misses(std::string_view sender, std::string_view line, const LineFacts& facts) {
    std::optional<AddressKey> key = address_key_of(line, facts);
    return key && !address_key_matches(sender, *key);
}

bool next_address_line(std::string& bytes, ListCursor& cursor, ListLine& line,
                       std::string_view sender, bool& passed_over) {
    passed_over = false;
    // The loop of a long list, kept small, so that its state stays in
    // registers.
    while (split_list_line(bytes, cursor, line)) {
        if (!address_line_misses(sender, line.bytes(bytes), line.facts)) return true;
        passed_over = true;
    }
    return false;
}

}  // namespace vorlix
