#include "envelope/relations.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/find.h"
#include "core/format.h"
#include "envelope/relation_index.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

enum class Kind { no, all, plain, other };

struct KindRow {
    std::string_view text;
    Kind kind;
};

// The section kinds, compared exactly after the blanks that follow the
// address; anything else is the other kind.
constexpr std::array<KindRow, 3> kind_table{{
    {"NO]", Kind::no},
    {"ALL]", Kind::all},
    {"]", Kind::plain},
}};

// A sender shorter than this meets only the section kind.
constexpr std::size_t short_sender = 8;

// The relation text ends in a zero byte; positions past it read as one.
char byte_at(std::string_view text, std::size_t at) {
    return at < text.size() ? text[at] : '\0';
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (byte_at(text, at) == ' ') ++at;
    return at;
}

bool printable(char c) {
    return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126;
}

Kind section_kind(std::string_view text, std::size_t after_key) {
    std::size_t at = skip_blanks(text, after_key);
    std::string_view rest = at < text.size() ? text.substr(at) : std::string_view();
    for (const KindRow& row : kind_table)
        if (rest.starts_with(row.text)) return row.kind;
    return Kind::other;
}

int marker_result(char marker) {
    if (marker == '-') return -1;
    if (marker == '+') return 1;
    return 0;
}

// The entry lines of the section whose "[" is at `section`, up to the next
// "[" at `end`: the result of the first entry whose address begins the
// sender, or none.
std::optional<int> match_entries(std::string_view text, std::size_t section, std::size_t end,
                                 std::string_view sender) {
    std::size_t cr = text.find('\r', section + 1);
    if (cr == std::string_view::npos) return std::nullopt;
    for (std::size_t line = cr + 2; line < end;) {
        std::size_t marker = skip_blanks(text, line);
        std::size_t address = skip_blanks(text, marker + 1);
        std::size_t stop = address;
        while (stop < end && printable(byte_at(text, stop))) ++stop;
        std::string_view entry =
            address < stop ? text.substr(address, stop - address) : std::string_view();
        // The entry address is a prefix of the sender, case counting; an
        // empty one begins every sender.
        if (sender.starts_with(entry)) return marker_result(byte_at(text, marker));
        cr = stop < text.size() ? text.find('\r', stop) : std::string_view::npos;
        if (cr == std::string_view::npos) return std::nullopt;
        line = cr + 4;  // past the CR LF and one empty line
    }
    return std::nullopt;
}

struct RelationPlace {
    std::string path;
    bool current_directory = false;  // place 3 has its own open failure line
};

// The places of the relation file in the order they are tried: the
// settings' name, the program directory, the current directory.
std::array<RelationPlace, 3> relation_places(const RunContext& context) {
    return {{
        {context.settings.realtion_file.value_or(""), false},
        {context.program_directory + "relation", false},
        {context.current_directory + "/relation", true},
    }};
}

bool exists_and_readable(const std::string& path) {
    return platform::file_exists(path) && platform::file_readable(path);
}

// The first place that holds a readable file.
std::optional<RelationPlace> locate_relation_file(const RunContext& context) {
    for (RelationPlace& place : relation_places(context))
        if (!place.path.empty() && exists_and_readable(place.path)) return std::move(place);
    return std::nullopt;
}

// The same choice, made by reading each candidate at once: a file that
// opens is readable, and only a failed open needs the separate looks.
std::optional<RelationPlace> locate_and_read(const RunContext& context, platform::FileLoad& read) {
    // A relation file of a huge page or more is read into memory that
    // costs a few page faults, not one for every 4 KiB.
    constexpr std::uint64_t large_from = std::uint64_t{2} * 1024 * 1024;
    for (RelationPlace& place : relation_places(context)) {
        if (place.path.empty()) continue;
        read = platform::load_file(place.path, large_from, platform::LargeFile::read);
        if (read.failed != platform::ReadStep::open || exists_and_readable(place.path))
            return std::move(place);
    }
    return std::nullopt;
}

void length_failure(const Logs& logs, int error) {
    error_line(logs, format_text("%s file_size_relationfile %i, \n", {logs.time_text, error}));
    platform::print_stdout("Unable to determine length of relationfile.\n");
}

// Reads the relation file into `text`; false ends the run (error stop).
bool load_relation_text(const RunContext& context, platform::FileBytes& text) {
    platform::FileLoad read;
    std::optional<RelationPlace> place = locate_and_read(context, read);
    // No relation file anywhere: like an empty one, without its line.
    if (!place) return true;
    const Logs& logs = context.logs;
    switch (read.failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text(place->current_directory ? "%s file_handle_relation %i, \n"
                                                                  : "%s open_relation %i \n",
                                         {logs.time_text, read.error}));
            // The length cannot be taken of a file that was never opened.
            length_failure(logs, EBADF);
            return false;
        case platform::ReadStep::size:
            length_failure(logs, read.error);
            return false;
        case platform::ReadStep::buffer:
            error_line(logs, format_text("%s file_buffer_relation_file %i, \n",
                                         {logs.time_text, read.error}));
            return false;
        case platform::ReadStep::ok:
            break;
    }
    if (read.bytes.empty()) error_line(logs, "The file ini is empty.\n");
    text = std::move(read.bytes);
    return true;
}

// The log line of one recipient, by the lookup's result.
const char* relation_line(int decision) {
    if (decision < 0) return "Mail to: %s not sent. Rejectet by user relation.\n";
    if (decision > 0) return "Mail to: %s sent without filtering. Bypassed by user relation.\n";
    return "Mail to: %s filterd\n";
}

// Puts the recipient into its group; a refused one goes nowhere.
void place_recipient(RunContext& context, std::string_view recipient, int decision) {
    if (decision > 0) {
        context.bypass_part.append(recipient).append("\n");
        context.bypassed_count += 1;
    } else if (decision == 0) {
        context.filtered_part.append(recipient).append("\n");
        context.filtered_count += 1;
    }
}

}  // namespace

std::optional<std::string> relation_file_path(const RunContext& context) {
    std::optional<RelationPlace> place = locate_relation_file(context);
    if (!place) return std::nullopt;
    return place->path;
}

namespace {

// The recipient line as it is looked up: up to its first NUL.
std::string_view lookup_text(std::string_view recipient) {
    return recipient.substr(0, recipient.find('\0'));
}

// The result of the section whose "[" is at `section` (not_found: none),
// with the recipient text `length` bytes long after it.
int section_result(std::string_view relations, std::size_t section, std::size_t length,
                   std::string_view sender) {
    if (section == not_found) return 0;
    Kind kind = section_kind(relations, section + 1 + length);
    if (sender.size() < short_sender && kind != Kind::other) return kind == Kind::no ? -1 : 0;
    // A section counts only when a later "[" closes it.
    std::size_t end = relations.find('[', section + 1);
    if (end == std::string_view::npos) return 0;
    std::optional<int> entry = match_entries(relations, section, end, sender);
    if (entry) return *entry;
    return kind == Kind::no ? -1 : 0;
}

}  // namespace

int relation_lookup(std::string_view relations, std::string_view sender,
                    std::string_view recipient) {
    std::string_view line = lookup_text(recipient);
    std::string key(1, '[');
    key.append(line);
    return section_result(relations, find_nocase(relations, key), line.size(), sender);
}

StageResult relation_stage(RunContext& context) {
    platform::FileBytes relations;
    if (!load_relation_text(context, relations)) return StageResult::error_stop();
    const Settings& settings = context.settings;
    const std::optional<std::string>& sender = context.envelope.sender;
    std::string_view sender_text = sender ? std::string_view(*sender) : std::string_view();
    // The sections of all recipients are found in one pass over the text.
    const RecipientList& recipients = context.envelope.recipients;
    std::vector<std::string_view> lines;
    lines.reserve(recipients.size());
    for (std::string_view recipient : recipients) lines.push_back(lookup_text(recipient));
    const std::vector<std::size_t> sections = find_sections(relations, lines);
    std::string log;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        const std::string_view recipient = recipients[i];
        // An empty line is looked up nowhere and counted nowhere; it is
        // logged as filtered.
        int decision = recipient.empty()
                           ? 0
                           : section_result(relations, sections[i], lines[i].size(), sender_text);
        if (!recipient.empty()) place_recipient(context, recipient, decision);
        if (settings.log_after_relations != 0 || context.filtered_count == 0)
            log += format_text(relation_line(decision), {recipient});
    }
    if (!log.empty()) filter_line(context.logs, log);
    if (context.filtered_count == 0 && context.bypassed_count > 0)
        return StageResult::finish(Outcome::all_bypassed, "\n");
    if (context.filtered_count == 0)
        return StageResult::finish(Outcome::no_recipient_left, "No recipients left\n\n");
    return StageResult::go_on();
}

}  // namespace vorlix
