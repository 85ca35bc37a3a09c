/*
 * Finds the settings file, creates or fills it when there is nothing to read, and turns its bytes
 * into a Settings value. One table pairs each line of the default text with its key and its field,
 * so the default text, the key list and the parser all follow from the same rows. load_settings
 * drives the work: it locates the file, fills it if need be, turns line ends into NULs and hands
 * the text to parse_settings. The lookups rely on those NULs to know where a line ends, so
 * split_settings_lines has to run before them. Trouble with the file adds to the caller's error
 * lines and yields zeroed settings instead of ending the run.
 */
#include "settings/settings.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace vorlix {

namespace {

using IntField = std::int32_t Settings::*;
using TextField = std::optional<std::string> Settings::*;

// The alternative held by `field` also decides how the value is read: an IntField through
// read_decimal, a TextField as the rest of the line. The views point at string literals, so they
// stay valid for the whole program.
struct KeyRow {
    std::string_view default_line;  // the line of the default text, LF excluded
    std::string_view key;           // the key looked up; empty: no lookup
    std::variant<IntField, TextField> field;
};

// The key table: the default text line by line, with the key that each
// line's value is read by. "relation_file=" is in the default text but no
// key reads it; the relation file name is read by "realtion_file=" (with
// "relation_file=" as the fallback when that gives no value).
constexpr std::size_t key_count = 48;
// Row order matters, because a key matches any line that begins with it. "blacklist" also fits the
// line "blacklist_temp=0", and "Log" fits "log_runtime=0", so the shorter key's line has to stand
// first in the default text to be found. key_count must equal the number of rows: a larger count
// leaves empty rows at the end, each of which adds a blank line to the default text.
const std::array<KeyRow, key_count> key_table{{
    {"whitelist=1", "whitelist", &Settings::whitelist},
    {"blacklist=1", "blacklist", &Settings::blacklist},
    {"blacklist_temp=0", "blacklist_temp", &Settings::blacklist_temp},
    {"returnpath=0", "returnpath", &Settings::returnpath},
    {"recieved=0", "recieved", &Settings::recieved},
    {"From_name=0", "From_name", &Settings::From_name},
    {"From_address=1", "From_address", &Settings::From_address},
    {"to_name=0", "to_name", &Settings::to_name},
    {"reply_to=0", "reply_to", &Settings::reply_to},
    {"to_adress=0", "to_adress", &Settings::to_adress},
    {"priority=0", "priority", &Settings::priority},
    {"content_type=1", "content_type", &Settings::content_type},
    {"content_transfer_encoding=1", "content_transfer_encoding",
     &Settings::content_transfer_encoding},
    {"message_id=0", "message_id", &Settings::message_id},
    {"mime_version=0", "mime_version", &Settings::mime_version},
    {"Subject=1", "Subject", &Settings::Subject},
    {"Body_Scan=1", "Body_Scan", &Settings::Body_Scan},
    {"Body_Scan_Size=4", "Body_Scan_Size", &Settings::Body_Scan_Size},
    {"Body_Scan_Multipart=1", "Body_Scan_Multipart", &Settings::Body_Scan_Multipart},
    {"Mailbombing=0", "Mailbombing", &Settings::Mailbombing},
    {"Bombing_Amount=5", "Bombing_Amount", &Settings::Bombing_Amount},
    {"Bombing_time=15", "Bombing_time", &Settings::Bombing_time},
    {"Bann_Time=24", "Bann_Time", &Settings::Bann_Time},
    {"Trigger_Value=99", "Trigger_Value", &Settings::Trigger_Value},
    {"Empty_Subject=20", "Empty_Subject", &Settings::Empty_Subject},
    {"Minimum_subject_size=7", "Minimum_subject_size", &Settings::Minimum_subject_size},
    {"Empty_body=50", "Empty_body", &Settings::Empty_body},
    {"Minimum_body_size=50", "Minimum_body_size", &Settings::Minimum_body_size},
    {"Substitud=0", "Substitud", &Settings::Substitud},
    {"Stop=1", "Stop", &Settings::Stop},
    {"Log=1", "Log", &Settings::Log},
    {"IP_link=100", "IP_link", &Settings::IP_link},
    {"Log_directory=", "Log_directory", &Settings::Log_directory},
    {"Log_errors=1", "Log_errors", &Settings::Log_errors},
    {"copy_message=0", "copy_message", &Settings::copy_message},
    {"debug=0", "debug", &Settings::debug},
    {"refuse_self_adressing=0", "refuse_self_adressing", &Settings::refuse_self_adressing},
    {"address_file=", "address_file", &Settings::address_file},
    {"body_file=", "body_file", &Settings::body_file},
    {"subject_file=", "subject_file", &Settings::subject_file},
    {"fromname_file=", "fromname_file", &Settings::fromname_file},
    {"log_runtime=0", "log_runtime", &Settings::log_runtime},
    {"log_all_recipients=0", "log_all_recipients", &Settings::log_all_recipients},
    {"log_after_relations=0", "log_after_relations", &Settings::log_after_relations},
    {"max_number_of_recipients=0", "max_number_of_recipients", &Settings::max_number_of_recipients},
    {"check_relations=0", "check_relations", &Settings::check_relations},
    {"relation_file=", "", &Settings::realtion_file},
    {"remove_list_lines=0", "remove_list_lines", &Settings::remove_list_lines},
}};

// The keys beyond the default text, each found by its whole name.
struct WholeKeyRow {
    std::string_view key;
    std::variant<IntField, TextField> field;
};

// These keys need the whole-name lookup because "Tracking_Server" is the beginning of two others.
// Matched as a prefix, it would take "5" as its value from a line "Tracking_Server_Timeout=5" that
// stands above its own.
const std::array<WholeKeyRow, 4> whole_key_table{{
    {"Bombing_IPv6_Prefix", &Settings::Bombing_IPv6_Prefix},
    {"Tracking_Server", &Settings::Tracking_Server},
    {"Tracking_Server_Password_File", &Settings::Tracking_Server_Password_File},
    {"Tracking_Server_Timeout", &Settings::Tracking_Server_Timeout},
}};

// The "=" belongs to the key here, so the prefix lookup cannot stop at a longer name, and the
// first "=" it then finds on the line is the key's own.
constexpr std::string_view relation_key = "realtion_file=";
constexpr std::string_view relation_fallback_key = "relation_file=";

// Folds ASCII letters only and ignores the locale; other bytes compare as they are.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The byte at `i`, or NUL past the end (the buffer is zero-filled there).
char at(std::string_view text, std::size_t i) {
    return i < text.size() ? text[i] : '\0';
}

}  // namespace

// Steps past the NUL and then past one LF, which is what a CR LF leaves behind after
// split_settings_lines. The result is greater than `position` while text remains, so the loops
// built on it come to an end; a last line without a NUL gives text.size().
std::size_t next_settings_line(std::string_view text, std::size_t position) {
    std::size_t line_end = text.find('\0', position);
    if (line_end == std::string_view::npos) return text.size();
    position = line_end + 1;
    if (at(text, position) == '\n') ++position;
    return position;
}

// Walks the lines and stops at the first one that begins with the key. An empty key would match
// the first line of any text, which is why the rows without a key are kept away from here.
SettingsMatch settings_find(std::string_view text, std::string_view key) {
    for (std::size_t position = 0; position < text.size();
         position = next_settings_line(text, position)) {
        std::size_t i = 0;
        while (i < key.size()) {
            char c = at(text, position + i);
            // The NUL test keeps a match inside one line: neither a line end nor the end of the
            // text can count as part of a key.
            if (c == '\0' || fold(c) != fold(key[i])) break;
            ++i;
        }
        if (i < key.size()) continue;
        std::size_t line_end = text.find('\0', position);
        if (line_end == std::string_view::npos) line_end = text.size();
        // Cutting the text at line_end keeps the search from taking the "=" of a later line, while
        // the offsets still count from the start of the whole text. With "debug=1" at position 10,
        // the "=" is at 15 and the value at 16.
        std::size_t equals = text.substr(0, line_end).find('=', position);
        // A matching line without "=" still ends the search. In a file with the lines "Log" and
        // "Log=1", in that order, Log reads as 0.
        return {position, equals == std::string_view::npos ? equals : equals + 1};
    }
    return {};
}

SettingsMatch settings_find_whole(std::string_view text, std::string_view key) {
    for (std::size_t position = 0; position < text.size();
         position = next_settings_line(text, position)) {
        std::string_view line = text.substr(position);
        line = line.substr(0, line.find('\0'));
        std::size_t equals = line.find('=');
        // One comparison checks two things: that the line has an "=" and that the name before it
        // is as long as the key. For "Tracking_Server" (15 bytes) the line
        // "Tracking_Server_Timeout=5" has its "=" at 23 and is passed over. It also keeps line[i]
        // below within the line.
        if (equals != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) same = fold(line[i]) == fold(key[i]);
        if (same) return {position, position + equals + 1};
    }
    return {};
}

SettingsMatch settings_find_key(std::string_view text, const SettingsKey& key) {
    return key.whole ? settings_find_whole(text, key.key) : settings_find(text, key.key);
}

namespace {

// The values at `value`, the position just after the "=" (npos: none).
std::int32_t int_at(std::string_view text, std::size_t value) {
    // The number is read from all the text that follows, not from a cut-out line. This works
    // because a NUL is neither white space nor a digit: "Log=" with nothing after it gives 0. An
    // LF left in its place would be skipped as white space, and digits on the next line would be
    // read.
    return value == std::string_view::npos ? 0 : read_decimal(text.substr(value));
}

// An empty value counts as unset, so "Log_directory=" and a missing line look the same to the
// caller. Blanks are kept as part of the value.
std::optional<std::string> str_at(std::string_view text, std::size_t value) {
    if (value == std::string_view::npos) return std::nullopt;
    std::size_t end = text.find('\0', value);
    std::string_view s = text.substr(value, end == std::string_view::npos ? end : end - value);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// `tail` carries the line end, so a caller that passes its own must end it with LF; it may also
// hold a second line of text.
void append_error(std::string& error_lines, const std::string& time_text, std::string_view tag,
                  int error, std::string_view tail = ", \n") {
    error_lines += time_text + " " + std::string(tag) + " " + std::to_string(error);
    error_lines += tail;
}

// Opens the file for reading and writing, creating it when it is missing,
// and writes the default text into it when it is empty. False when the
// open fails: the error lines are written and every setting reads as 0.
bool fill_when_empty(const std::string& path, const std::string& time_text,
                     std::string& error_lines) {
    platform::FileFill fill =
        platform::fill_when_empty(path, platform::to_text_mode(default_settings_text()));
    if (fill.failed == platform::FillStep::open) {
        error_lines +=
            time_text + " Open " + path + " missmatched " + std::to_string(fill.error) + ", \n";
        // No size can be taken of a file that did not open, so this second entry reports EBADF in
        // place of an error from the platform call.
        append_error(error_lines, time_text, "file_size vorlixini", EBADF,
                     ", \nUnable to determine length of inifile.\n");
        return false;
    }
    // A failed size check is only logged. The result is still true, so load_settings goes on to
    // read the file and judges it by that read.
    if (fill.failed == platform::FillStep::size)
        append_error(error_lines, time_text, "file_size vorlixini", fill.error,
                     ", \nUnable to determine length of inifile.\n");
    return true;
}

}  // namespace

// Accepts one sign at most: "+-5" gives 0, since the second sign ends the digits before they
// begin.
std::int32_t read_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic makes overflow wrap instead of being undefined. 4294967297 becomes 1,
    // and "-5" becomes 0 - 5 = 4294967295 - 4, which is -5 once cast back.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Built from the table on the first call and kept in a static, so the returned view stays valid
// until the program ends.
std::string_view default_settings_text() {
    static const std::string text = [] {
        std::string t;
        for (const KeyRow& row : key_table) {
            t += row.default_line;
            t += '\n';
        }
        return t;
    }();
    return text;
}

// Gives 53 keys: 47 rows of the table that have a key, the two relation keys and the four
// whole-name keys.
const std::vector<SettingsKey>& settings_keys() {
    static const std::vector<SettingsKey> keys = [] {
        std::vector<SettingsKey> k;
        for (const KeyRow& row : key_table)
            if (!row.key.empty())
                k.push_back(
                    {row.key, row.default_line, std::holds_alternative<TextField>(row.field)});
        k.push_back({relation_key, {}, true});
        // The table row for this line has no key and was left out above, so its default line is
        // attached to the fallback key here.
        k.push_back({relation_fallback_key, "relation_file=", true});
        for (const WholeKeyRow& row : whole_key_table)
            k.push_back({row.key, {}, std::holds_alternative<TextField>(row.field), true});
        return k;
    }();
    return keys;
}

std::int32_t settings_int(std::string_view text, std::string_view key) {
    return int_at(text, settings_find(text, key).value);
}

std::optional<std::string> settings_str(std::string_view text, std::string_view key) {
    return str_at(text, settings_find(text, key).value);
}

std::int32_t settings_whole_int(std::string_view text, std::string_view key) {
    return int_at(text, settings_find_whole(text, key).value);
}

std::optional<std::string> settings_whole_str(std::string_view text, std::string_view key) {
    return str_at(text, settings_find_whole(text, key).value);
}

// Works in place and keeps the length, so offsets found later are also offsets into the file's own
// bytes. "a=1", CR, LF, "b=2" becomes "a=1", NUL, LF, "b=2".
void split_settings_lines(std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[i] = '\0';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // the LF of CR LF stays
        } else if (text[i] == '\n') {
            text[i] = '\0';
        }
    }
}

// Each key is looked up from the start of the text, so the order of lines in the file matters only
// between lines that match the same key. Fields whose key is not found are set to 0 or unset.
Settings parse_settings(std::string_view text) {
    Settings settings;
    for (const KeyRow& row : key_table) {
        if (row.key.empty()) continue;
        if (auto* field = std::get_if<IntField>(&row.field)) {
            settings.*(*field) = settings_int(text, row.key);
        } else {
            settings.*std::get<TextField>(row.field) = settings_str(text, row.key);
        }
    }
    settings.realtion_file = settings_str(text, relation_key);
    // An empty "realtion_file=" line reads as unset and so also leads to the fallback.
    if (!settings.realtion_file) settings.realtion_file = settings_str(text, relation_fallback_key);
    for (const WholeKeyRow& row : whole_key_table) {
        if (auto* field = std::get_if<IntField>(&row.field)) {
            settings.*(*field) = settings_whole_int(text, row.key);
        } else {
            settings.*std::get<TextField>(row.field) = settings_whole_str(text, row.key);
        }
    }
    return settings;
}

namespace {

// Keeps the bytes together with the path they came from, so that load_settings does not have to
// open the chosen file a second time.
struct LocatedSettings {
    std::string path;
    platform::FileRead read;
};

// The secondary place counts only when the primary file does not exist.
// The file is opened without a separate look at whether it exists: an open
// that fails for want of the file says so, and only another failure needs
// that look.
LocatedSettings locate_settings(const SettingsPlace& place) {
    LocatedSettings located{place.primary, platform::read_file(place.primary)};
    // A primary file that exists but cannot be read still hides the secondary one. When neither is
    // found, the primary path and its failed read stay in place, and load_settings then creates
    // the file there.
    if (!place.secondary.empty() && !platform::found_after_read(located.read, place.primary)) {
        platform::FileRead secondary = platform::read_file(place.secondary);
        if (platform::found_after_read(secondary, place.secondary))
            located = {place.secondary, std::move(secondary)};
    }
    return located;
}

}  // namespace

// Makes the same choice as load_settings by the same reads, but creates nothing.
std::string settings_path(const SettingsPlace& place) {
    return locate_settings(place).path;
}

Settings load_settings(const SettingsPlace& place, const std::string& time_text,
                       std::string& error_lines) {
    auto [path, read] = locate_settings(place);

    // A file that already holds text is only read: write access is needed
    // only to create the file or to fill an empty one, so that a settings
    // file installed read-only is read as it is.
    bool empty = read.failed == platform::ReadStep::ok && read.length == 0;
    // An open that failed for another reason than a missing file comes here too; the attempt to
    // fill it then fails in turn and writes the error lines.
    if (read.failed == platform::ReadStep::open || empty) {
        if (!fill_when_empty(path, time_text, error_lines)) return Settings{};
        // The first read holds no text, so the file is read again to pick up the default lines
        // just written. Without this the first run would see every setting as 0.
        read = platform::read_file(path);
    }
    if (read.failed == platform::ReadStep::buffer) {
        append_error(error_lines, time_text, "file_buffer_ini", read.error);
        return Settings{};
    }
    if (read.failed != platform::ReadStep::ok) return Settings{};
    // Has to come before the parsing, whose lookups recognise a line end only as a NUL.
    split_settings_lines(read.bytes);
    return parse_settings(read.bytes);
}

}  // namespace vorlix
