#include "lists/list_file.h"

#include <array>
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

// The list-file family: the four lists differ only in these values.
const std::array<ListTexts, 4> list_table{{
    {ListKind::address, &Settings::From_address, &Settings::address_file, "adress",
     "%s file_handle_adress %i, \n", "%s file_handle_adress %i, \n", "Adressfile is empty.\n",
     "Unable to determine length of address.\n", "%s file_buffer_adress %i \n",
     "Error in file adress, in line %i, mailadres \" %s\"\n", "AScore : %i, %s\n"},
    {ListKind::sender_name, &Settings::From_name, &Settings::fromname_file, "from_name",
     "%s file_handle_name_from %i, \n", "%s file_handle_from_name %i, \n",
     "name_fromfile is empty.\n", "Unable to determine length of name_from.\n",
     "%s file_buffer_adress %i \n", "Error in file name on line %i \"%s\"\n",
     "NScore : %i %s %s\n"},
    {ListKind::subject, &Settings::Subject, &Settings::subject_file, "subject",
     "%s open_file_handle_subject %i \n", "%s file_handle_subject %i, \n",
     "The file subject is empty.\n", "Unable to determine length of subject.\n",
     "%s file_buffer_subject %i \n", "Error in file subject on line %i \"%s\"\n",
     "SScore : %i %s %s\n"},
    {ListKind::body, &Settings::Body_Scan, &Settings::body_file, "body", "%s open_body %i \n",
     "%s file_handle_body %i, \n", "The file Blacklist is empty.\n",
     "Unable to determine length of sample.dat.\n", "%s file_buffer_body %i \n",
     "Error in file Body on Line %i: \"%s\"\n", "BScore : %i %s %s\n"},
}};

struct ListPlace {
    std::string path;
    bool last_candidate = false;  // the current directory: its own open-failure text
};

// The places of a list file in the order they are tried: the configured
// path, the default name in the program directory, in the current directory.
std::array<ListPlace, 3> candidates(const RunContext& context, const ListTexts& texts) {
    const std::optional<std::string>& configured = context.settings.*texts.path_setting;
    std::string name(texts.default_name);
    return {{{configured.value_or(""), false},
             {context.program_directory + name, false},
             {context.current_directory + "/" + name, true}}};
}

// The first place where the file exists.
std::optional<ListPlace> locate(const RunContext& context, const ListTexts& texts) {
    for (ListPlace& place : candidates(context, texts))
        if (!place.path.empty() && platform::file_exists(place.path)) return std::move(place);
    return std::nullopt;
}

// The same choice as locate, made by reading each candidate at once: the
// file is opened once and never looked at before.
std::optional<ListPlace> locate_and_read(const RunContext& context, const ListTexts& texts,
                                         platform::FileRead& read) {
    for (ListPlace& place : candidates(context, texts)) {
        if (place.path.empty()) continue;
        read = platform::read_file(place.path);
        if (platform::found_after_read(read, place.path)) return std::move(place);
    }
    return std::nullopt;
}

}  // namespace

const ListTexts& list_texts(ListKind kind) {
    for (const ListTexts& texts : list_table)
        if (texts.kind == kind) return texts;
    return list_table.front();
}

std::optional<std::string> list_file_path(const RunContext& context, ListKind kind) {
    std::optional<ListPlace> place = locate(context, list_texts(kind));
    if (!place) return std::nullopt;
    return place->path;
}

ListFile read_list_file(const RunContext& context, ListKind kind) {
    const ListTexts& texts = list_texts(kind);
    platform::FileRead read;
    std::optional<ListPlace> place = locate_and_read(context, texts, read);
    if (!place) return {};
    // A configured file that exists but cannot be opened does not lead on
    // to the default names: the stage goes without its file.
    const Logs& logs = context.logs;
    switch (read.failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text(place->last_candidate ? texts.open_failed_current
                                                               : texts.open_failed_first,
                                         {logs.time_text, read.error}));
            return {};
        case platform::ReadStep::size:
            // The "Unable to determine length" text goes to standard output
            // whatever `Log_errors` says, as for the other input files.
            error_line(logs, format_text("%i, .\n", {read.error}));
            platform::print_stdout(texts.length_unknown_stdout);
            return {true, {}, place->path};
        case platform::ReadStep::buffer:
            error_line(logs, format_text(texts.no_buffer, {logs.time_text, read.error}));
            return {true, {}, place->path};
        case platform::ReadStep::ok:
            break;
    }
    if (read.length == 0) error_line(logs, texts.empty_file);
    return {true, std::move(read.bytes), place->path};
}

bool split_list_line(std::string& bytes, ListCursor& cursor, ListLine& line) {
    const std::size_t size = bytes.size();
    const std::size_t p = cursor.position;
    if (p >= size) return false;
    // A CR anywhere further on wins over an earlier LF; its position is
    // kept so that the rest of the file is searched for it once only.
    if (!cursor.next_cr_known || (cursor.next_cr != std::string::npos && cursor.next_cr < p)) {
        const void* cr = std::memchr(bytes.data() + p, '\r', size - p);
        cursor.next_cr = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data())
                            : std::string::npos;
        cursor.next_cr_known = true;
    }
    std::size_t end = cursor.next_cr;
    std::size_t end_length = 1;
    if (end != std::string::npos) {
        if (end + 1 < size && bytes[end + 1] == '\n') end_length = 2;
    } else {
        const void* lf = std::memchr(bytes.data() + p, '\n', size - p);
        end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : size;
    }
    // Line numbers wrap as a 32-bit counter would, never overflow.
    cursor.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(cursor.number) + 1u);
    line = {p, end - p, cursor.number};
    if (end == size) {
        cursor.position = size;  // a last line without a line end
        return true;
    }
    bytes[end] = '\0';
    cursor.position = end + end_length;
    return true;
}

}  // namespace vorlix
