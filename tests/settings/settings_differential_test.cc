// The settings lookup against a plain reference: a C-style scan over a
// zero-padded copy of the file, written step by step from the lookup rule
// (key as a prefix of a line, letters in any case, first matching line
// wins, "=" in that line or nothing), run on random files made of keys,
// signs, digits, blanks and every kind of line end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "settings/settings.h"

namespace vorlix {
namespace {

using testing::shown;

// ---- reference -------------------------------------------------------

// Line ends become zero bytes: from just after the line end before, the
// next CR or LF, whichever comes first; the LF of a CR LF is left as it is.
void ref_split(std::string& text) {
    std::size_t p = 0;
    for (;;) {
        std::size_t q = text.find_first_of("\r\n", p);
        if (q == std::string::npos) return;
        // For a CR LF only the CR is zeroed and the search resumes after the LF, so "a\r\nb"
        // becomes "a", zero, LF, "b". ref_value relies on this and steps over that LF. In "\n\r"
        // both bytes become zero, which leaves an empty line between them.
        bool cr_lf = text[q] == '\r' && q + 1 < text.size() && text[q + 1] == '\n';
        text[q] = '\0';
        p = cr_lf ? q + 2 : q + 1;
    }
}

// Folds ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), and '_', digits and
// bytes above 127 come back unchanged.
char ref_fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool ref_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the value of `key` starts in `buf` (the n bytes of the file and at
// least 64 zero bytes after them); npos when the key or its "=" is missing.
std::size_t ref_value(const std::string& buf, std::size_t n, std::string_view key) {
    std::size_t p = 0;
    // Each pass starts at the first byte of a line, so a key after a leading blank is not found.
    while (p < n) {
        bool match = true;
        for (std::size_t i = 0; i < key.size(); ++i) {
            char c = buf[p + i];
            // A zero byte ends the line, so a key cannot match across a line end. In the last line
            // it also stops the comparison at the padding, before the index leaves the buffer.
            if (c == '\0' || ref_fold(c) != ref_fold(key[i])) {
                match = false;
                break;
            }
        }
        if (match) {
            // The search starts at the line's first byte, not after the key, so a key that itself
            // ends in "=", such as "realtion_file=", finds its own sign. With the key "Log", the
            // line "Log_errors=1" matches too and yields "1".
            for (std::size_t e = p; buf[e] != '\0'; ++e)
                if (buf[e] == '=') return e + 1;
            // The first matching line decides: without "=" in it the key counts as missing, even
            // if a later line has a value.
            return std::string::npos;
        }
        while (buf[p] != '\0') ++p;
        // Steps over the zero byte, then over the LF that ref_split left behind a CR. After a last
        // line without an end, p lands in the padding and the loop stops.
        ++p;
        if (buf[p] == '\n') ++p;
    }
    return std::string::npos;
}

std::string ref_pad(std::string_view text) {
    // The copy goes by length, so zero bytes inside the file are kept and act as line ends in the
    // lookup.
    std::string buf(text);
    buf.append(96, '\0');
    return buf;
}

// Takes text already split into lines. A missing key, a missing "=" and a value without leading
// digits all give 0; digits are read up to the first other character, so "99 points" gives 99.
std::int32_t ref_int(std::string_view text, std::string_view key) {
    std::string buf = ref_pad(text);
    std::size_t v = ref_value(buf, text.size(), key);
    if (v == std::string::npos) return 0;
    while (ref_space(buf[v])) ++v;
    bool negative = false;
    // At most one sign is taken, and v moves past it whichever it is; "+-7" therefore stops at the
    // "-" and gives 0.
    if (buf[v] == '+' || buf[v] == '-') negative = buf[v++] == '-';
    // Unsigned arithmetic wraps modulo 2^32 instead of overflowing: "4294967297" gives 1. The
    // negation below wraps too, so "-1" becomes 4294967295 and the cast turns it into -1.
    std::uint32_t value = 0;
    while (buf[v] >= '0' && buf[v] <= '9')
        value = value * 10u + static_cast<std::uint32_t>(buf[v++] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Unlike ref_int, this keeps leading blanks: "= x" gives " x". An empty value is reported like a
// missing key.
std::optional<std::string> ref_str(std::string_view text, std::string_view key) {
    std::string buf = ref_pad(text);
    std::size_t v = ref_value(buf, text.size(), key);
    if (v == std::string::npos) return std::nullopt;
    std::string value;
    while (buf[v] != '\0') value += buf[v++];
    if (value.empty()) return std::nullopt;
    return value;
}

// Every key of the file with the field it fills, in the order of the key table.
struct IntKey {
    std::string_view key;
    // A pointer to member lets one loop compare each listed field as got.*row.field.
    std::int32_t Settings::*field;
};
struct StrKey {
    std::string_view key;
    std::optional<std::string> Settings::*field;
};
// A field that is not listed here or in str_keys is not compared by the loops below. Some keys are
// prefixes of others: "blacklist_temp=5" also sets blacklist to 5 when no earlier line starts with
// "blacklist".
const IntKey int_keys[] = {
    {"whitelist", &Settings::whitelist},
    {"blacklist", &Settings::blacklist},
    {"blacklist_temp", &Settings::blacklist_temp},
    {"returnpath", &Settings::returnpath},
    {"recieved", &Settings::recieved},
    {"From_name", &Settings::From_name},
    {"From_address", &Settings::From_address},
    {"to_name", &Settings::to_name},
    {"reply_to", &Settings::reply_to},
    {"to_adress", &Settings::to_adress},
    {"priority", &Settings::priority},
    {"content_type", &Settings::content_type},
    {"content_transfer_encoding", &Settings::content_transfer_encoding},
    {"message_id", &Settings::message_id},
    {"mime_version", &Settings::mime_version},
    {"Subject", &Settings::Subject},
    {"Body_Scan", &Settings::Body_Scan},
    {"Body_Scan_Size", &Settings::Body_Scan_Size},
    {"Body_Scan_Multipart", &Settings::Body_Scan_Multipart},
    {"Mailbombing", &Settings::Mailbombing},
    {"Bombing_Amount", &Settings::Bombing_Amount},
    {"Bombing_time", &Settings::Bombing_time},
    {"Bann_Time", &Settings::Bann_Time},
    {"Trigger_Value", &Settings::Trigger_Value},
    {"Empty_Subject", &Settings::Empty_Subject},
    {"Minimum_subject_size", &Settings::Minimum_subject_size},
    {"Empty_body", &Settings::Empty_body},
    {"Minimum_body_size", &Settings::Minimum_body_size},
    {"Substitud", &Settings::Substitud},
    {"Stop", &Settings::Stop},
    {"Log", &Settings::Log},
    {"IP_link", &Settings::IP_link},
    {"Log_errors", &Settings::Log_errors},
    {"copy_message", &Settings::copy_message},
    {"debug", &Settings::debug},
    {"refuse_self_adressing", &Settings::refuse_self_adressing},
    {"log_runtime", &Settings::log_runtime},
    {"log_all_recipients", &Settings::log_all_recipients},
    {"log_after_relations", &Settings::log_after_relations},
    {"max_number_of_recipients", &Settings::max_number_of_recipients},
    {"check_relations", &Settings::check_relations},
    {"remove_list_lines", &Settings::remove_list_lines},
};
const StrKey str_keys[] = {
    {"Log_directory", &Settings::Log_directory}, {"address_file", &Settings::address_file},
    {"body_file", &Settings::body_file},         {"subject_file", &Settings::subject_file},
    {"fromname_file", &Settings::fromname_file},
};

// ---- random files ----------------------------------------------------

const std::vector<std::string_view> keys = {
    "Log",
    "Log_errors",
    "Log_directory",
    "Body_Scan",
    "Body_Scan_Size",
    "Trigger_Value",
    "address_file",
    "Subject",
    "realtion_file=",
    "relation_file=",
    "Stop",
    "debug",
    "S",
    "Lo",
};

std::string random_file(std::mt19937& rng, const std::vector<std::string_view>& keys) {
    // n must not be zero. The raw generator output is used, and std::mt19937 yields the same
    // sequence for a given seed on every platform.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // The zero byte needs its explicit length; built from the plain literal, the view would be
    // empty.
    static const std::string_view pieces[] = {
        "=", " ", "\t",        "\r", "\n", "\r\n", std::string_view("\0", 1),
        "-", "+", "0",         "1",  "7",  "42",   "4294967297",
        "x", "Q", "99 points", "\v", "_",  "LOG",
    };
    std::string file;
    std::size_t lines = pick(7);
    for (std::size_t l = 0; l < lines; ++l) {
        if (pick(6) == 0) file += ' ';
        std::string key(keys[pick(keys.size())]);
        if (pick(3) == 0)
            for (char& c : key) c = static_cast<char>(pick(2) ? std::toupper(c) : std::tolower(c));
        // Cuts the key to a random prefix, possibly to nothing, to produce near misses.
        if (pick(8) == 0) key.resize(pick(key.size() + 1));
        file += key;
        std::size_t extra = pick(5);
        for (std::size_t i = 0; i < extra; ++i) file += pieces[pick(std::size(pieces))];
        if (pick(4) != 0) file += '=';
        extra = pick(5);
        for (std::size_t i = 0; i < extra; ++i) file += pieces[pick(std::size(pieces))];
        // The empty end joins this line to the next, so a second key can land inside a value.
        static const std::string_view ends[] = {"\r\n", "\r", "\n", "", "\n\r", "\r\r\n"};
        file += ends[pick(std::size(ends))];
    }
    return file;
}

// ---- comparisons -----------------------------------------------------

TEST(SettingsDifferential, LineSplitAndLookupAgreeWithReference) {
    std::mt19937 rng(20240611);
    for (std::size_t n = 0; n < testing::differential_cases(3000); ++n) {
        std::string file = random_file(rng, keys);
        std::string got = file;
        split_settings_lines(got);
        std::string want = file;
        ref_split(want);
        // Compared before the lookups, so that both sides search identical bytes and a lookup
        // mismatch is not caused by the split.
        ASSERT_EQ(shown(got), shown(want)) << "file " << shown(file);
        for (std::string_view key : keys) {
            ASSERT_EQ(settings_int(got, key), ref_int(want, key))
                << "key " << key << " file " << shown(file);
            ASSERT_EQ(settings_str(got, key), ref_str(want, key))
                << "key " << key << " file " << shown(file);
        }
    }
}

// Every field of the record as the reference reads it; the relation file
// name from "realtion_file=", else from "relation_file=".
TEST(SettingsDifferential, EveryFieldAgreesWithReference) {
    std::vector<std::string_view> all_keys = {"realtion_file=", "relation_file="};
    for (const IntKey& row : int_keys) all_keys.push_back(row.key);
    for (const StrKey& row : str_keys) all_keys.push_back(row.key);
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < testing::differential_cases(3000); ++n) {
        std::string file;
        // The parts are joined without a separator, giving up to 24 lines; a part without a final
        // line end runs into the next.
        for (int part = 0; part < 4; ++part) file += random_file(rng, all_keys);
        std::string text = file;
        ref_split(text);
        // parse_settings gets the text split by the reference, so split_settings_lines plays no
        // role in this comparison.
        Settings got = parse_settings(text);
        for (const IntKey& row : int_keys)
            ASSERT_EQ(got.*row.field, ref_int(text, row.key)) << row.key << " in " << shown(file);
        for (const StrKey& row : str_keys)
            ASSERT_EQ(got.*row.field, ref_str(text, row.key)) << row.key << " in " << shown(file);
        std::optional<std::string> relation = ref_str(text, "realtion_file=");
        // The second spelling is also consulted when the first is present but has an empty value,
        // since ref_str returns nullopt for both cases.
        if (!relation) relation = ref_str(text, "relation_file=");
        ASSERT_EQ(got.realtion_file, relation) << shown(file);
    }
}

}  // namespace
}  // namespace vorlix
