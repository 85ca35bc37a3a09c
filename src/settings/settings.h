// NAME
//   settings - the settings file vorlix.ini and its lookup
// SYNOPSIS
//   Settings, load_settings, settings_int, settings_str, default_settings_text,
//   settings_keys, settings_find, settings_find_whole, settings_find_key,
//   settings_whole_int, settings_whole_str, next_settings_line, settings_path
// DESCRIPTION
//   Every run reads vorlix.ini once: from the program directory, else from
//   the current directory, else it is created in the program directory with
//   the default text (an empty one is filled with it). A file that holds
//   text is only read: it may be read-only. A key matches any line that
//   begins with it (letters in any case), the first such line wins, and a
//   key missing from the file reads as 0 or unset, not as the default
//   text's value. The keys that the default text does not hold are found
//   by their whole name instead: the first line whose text before its
//   first "=" is the key, letters in any case, so that a key is never read
//   from the line of a longer key that begins with it.
// DIAGNOSTICS
//   Failures give error lines for "vorlix_error.log" in the current
//   directory, always; a failure never ends the run, it leaves every
//   setting 0 or unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// One field per key, named as the key.
struct Settings {
    std::int32_t whitelist = 0;
    std::int32_t blacklist = 0;
    std::int32_t blacklist_temp = 0;
    std::int32_t returnpath = 0;
    std::int32_t recieved = 0;
    std::int32_t From_name = 0;
    std::int32_t From_address = 0;
    std::int32_t to_name = 0;
    std::int32_t reply_to = 0;
    std::int32_t to_adress = 0;
    std::int32_t priority = 0;
    std::int32_t content_type = 0;
    std::int32_t content_transfer_encoding = 0;
    std::int32_t message_id = 0;
    std::int32_t mime_version = 0;
    std::int32_t Subject = 0;
    std::int32_t Body_Scan = 0;
    std::int32_t Body_Scan_Size = 0;
    std::int32_t Body_Scan_Multipart = 0;
    std::int32_t Mailbombing = 0;
    std::int32_t Bombing_Amount = 0;
    std::int32_t Bombing_time = 0;
    std::int32_t Bann_Time = 0;
    std::int32_t Trigger_Value = 0;
    std::int32_t Empty_Subject = 0;
    std::int32_t Minimum_subject_size = 0;
    std::int32_t Empty_body = 0;
    std::int32_t Minimum_body_size = 0;
    std::int32_t Substitud = 0;
    std::int32_t Stop = 0;
    std::int32_t Log = 0;
    std::int32_t IP_link = 0;
    std::optional<std::string> Log_directory;
    std::int32_t Log_errors = 0;
    std::int32_t copy_message = 0;
    std::int32_t debug = 0;
    std::int32_t refuse_self_adressing = 0;
    std::optional<std::string> address_file;
    std::optional<std::string> body_file;
    std::optional<std::string> subject_file;
    std::optional<std::string> fromname_file;
    std::int32_t log_runtime = 0;
    std::int32_t log_all_recipients = 0;
    std::int32_t log_after_relations = 0;
    std::int32_t max_number_of_recipients = 0;
    std::int32_t check_relations = 0;
    std::int32_t remove_list_lines = 0;
    std::optional<std::string> realtion_file;

    // Keys beyond the default text, found by their whole name.
    std::int32_t Bombing_IPv6_Prefix = 0;
    std::optional<std::string> Tracking_Server;
    std::optional<std::string> Tracking_Server_Password_File;
    std::int32_t Tracking_Server_Timeout = 0;
};

// The 48 lines written into a missing or empty settings file (723
// characters; 771 bytes on disk with CR LF line ends).
std::string_view default_settings_text();

// A decimal number read the way every number of the system is read (the
// settings values, the list scores, the octets of a web address): leading
// white space, an optional sign, the digits up to the first other byte;
// no digits give 0, and a larger value keeps its low 32 bits.
std::int32_t read_decimal(std::string_view text);

// One key that the settings are read by. `key` is looked up as the start
// of a line, or by its whole name when `whole` is set; the relation file's
// keys end in their "=". `default_line` is the key's line in the default
// text, empty when the text has none.
struct SettingsKey {
    std::string_view key;
    std::string_view default_line;
    bool text = false;   // a string value, else an integer
    bool whole = false;  // found by its whole name (settings_find_whole)
};

// Every key, in the order of the key table, then the relation file's two,
// then the keys found by their whole name.
const std::vector<SettingsKey>& settings_keys();

// `text` is the settings file with its line ends already replaced by NUL
// bytes (split_settings_lines).
std::int32_t settings_int(std::string_view text, std::string_view key);
std::optional<std::string> settings_str(std::string_view text, std::string_view key);

// Where the lookup of `key` stops: the start of the first line that begins
// with the key (npos: none), and the position just after the "=" on that
// line (npos: the line has no "=", and the key reads as 0 or unset).
struct SettingsMatch {
    std::size_t line = std::string_view::npos;
    std::size_t value = std::string_view::npos;
};
SettingsMatch settings_find(std::string_view text, std::string_view key);

// The lookup by the whole name: the first line whose text before its
// first "=" is `key`, letters in any case. A line without "=" is passed
// over, and blanks count: "Key = 1" is not the line of "Key". When a line
// is found, `value` is the position just after its "=".
SettingsMatch settings_find_whole(std::string_view text, std::string_view key);

// The lookup that `key` is read by: settings_find or settings_find_whole.
SettingsMatch settings_find_key(std::string_view text, const SettingsKey& key);

// The values of a key found by its whole name, read as settings_int and
// settings_str read theirs: 0 or unset when no line holds the key.
std::int32_t settings_whole_int(std::string_view text, std::string_view key);
std::optional<std::string> settings_whole_str(std::string_view text, std::string_view key);

// The start of the line after the one at `position`, as the lookup walks
// the lines; text.size() when none is left.
std::size_t next_settings_line(std::string_view text, std::size_t position);

// Replaces each line end of the file's bytes by a NUL. A line ends at CR
// LF, a CR alone or an LF alone, so that a line appended with LF alone to a
// file of CR LF lines hides no key after it; the LF of a CR LF stays (the
// lookup steps over it).
void split_settings_lines(std::string& text);

// Every key of the file, in the order of the key table.
Settings parse_settings(std::string_view text);

struct SettingsPlace {
    std::string primary;    // program directory + "vorlix.ini"
    std::string secondary;  // current directory + "/vorlix.ini"; empty when none
};

// The file that the run reads: the primary path when a file exists there,
// else the secondary one when a file exists there, else the primary path
// (where a missing file is created).
std::string settings_path(const SettingsPlace& place);

// Locates, creates when needed, reads and parses the settings file.
// `time_text` stamps the error lines, which are added to `error_lines`
// (plain text, LF line ends) for the caller to write to the error log of
// the current directory.
Settings load_settings(const SettingsPlace& place, const std::string& time_text,
                       std::string& error_lines);

}  // namespace vorlix
