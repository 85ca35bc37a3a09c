#include "lists/list_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/format.h"
#include "core/log.h"
#include "lists/list_cache.h"
#include "lists/list_index.h"
#include "lists/list_survey.h"
#include "platform/mapped_file.h"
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

// The same choice as locate, made by opening each candidate at once: the
// file is opened once and never looked at before.
std::optional<ListPlace> locate_and_open(const RunContext& context, const ListTexts& texts,
                                         platform::OpenedFile& opened) {
    for (ListPlace& place : candidates(context, texts)) {
        if (place.path.empty()) continue;
        opened = platform::open_file(place.path);
        if (platform::found_after_open(opened, place.path)) return std::move(place);
    }
    return std::nullopt;
}

// The bits of one block, byte by byte, for the first `length` bytes.
void read_block_plainly(const char* data, std::size_t length, ListBlock& block) {
    block.cr = block.lf = block.colon = block.rare = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = data[i];
        if (c == '\r') block.cr |= bit;
        if (c == '\n') block.lf |= bit;
        if (c == ':') block.colon |= bit;
        if (c == '\0' || c == '/' || c == ' ') block.rare |= bit;
    }
}

#ifdef __SSE2__
// One bit for each of the 16 bytes of `v` that equals `c`.
std::uint64_t equal_bits(__m128i v, char c) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The same bits, sixteen bytes at a time.
void read_block_at_once(const char* data, ListBlock& block) {
    block.cr = block.lf = block.colon = block.rare = 0;
    for (unsigned part = 0; part < list_block_size / 16; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
        const __m128i rare = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        const unsigned shift = 16 * part;
        block.cr |= equal_bits(v, '\r') << shift;
        block.lf |= equal_bits(v, '\n') << shift;
        block.colon |= equal_bits(v, ':') << shift;
        block.rare |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(rare))} << shift;
    }
}
#endif

// Whether a list of this status is long (and the run does not watch
// every line of it): it is then divided on several threads, never read
// whole. A list too large for a buffer is left to the read, which
// reports it.
bool is_long_list(const RunContext& context, const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t smallest = context.list_cache != nullptr
                                       ? context.list_cache->reach().smallest_long
                                       : smallest_long_list;
    return S_ISREG(status.st_mode) && (context.trace == nullptr || !context.trace->every_line) &&
           size > 0 && size >= smallest && size <= largest_indexed_list &&
           platform::buffer_may_be_had(size);
}

std::uint64_t chunk_bytes_of(const RunContext& context) {
    return context.list_cache != nullptr ? context.list_cache->reach().chunk_bytes
                                         : survey_chunk_bytes;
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
    platform::OpenedFile opened;
    std::optional<ListPlace> place = locate_and_open(context, texts, opened);
    if (!place) return {};
    // A configured file that exists but cannot be opened does not lead on
    // to the default names: the stage goes without its file.
    const Logs& logs = context.logs;
    ListFile file;
    file.found = true;
    file.path = place->path;
    switch (opened.failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text(place->last_candidate ? texts.open_failed_current
                                                               : texts.open_failed_first,
                                         {logs.time_text, opened.error}));
            return {};
        case platform::ReadStep::size:
            // The "Unable to determine length" text goes to standard output
            // whatever `Log_errors` says, as for the other input files.
            error_line(logs, format_text("%i, .\n", {opened.error}));
            platform::print_stdout(texts.length_unknown_stdout);
            return file;
        case platform::ReadStep::buffer:
        case platform::ReadStep::ok:
            break;
    }
    // A long list whose index fits is not read: the index names its lines.
    file.prepared = prepared_list(context, kind, opened);
    file.long_list = is_long_list(context, opened.status);
    file.chunk_bytes = chunk_bytes_of(context);
    if (!file.prepared && file.long_list)
        file.prepared = prepare_list(context, kind, opened,
                                     ListSource{{},
                                                opened.fd.get(),
                                                static_cast<std::uint64_t>(opened.status.st_size),
                                                file.chunk_bytes},
                                     file.builder_waits);
    if (file.prepared || file.long_list) {
        file.text_read = false;
        file.opened = std::move(opened);
        return file;
    }
    platform::FileRead read = platform::read_opened(opened);
    if (read.failed == platform::ReadStep::buffer) {
        error_line(logs, format_text(texts.no_buffer, {logs.time_text, read.error}));
        return file;
    }
    if (read.length == 0) error_line(logs, texts.empty_file);
    file.bytes = std::move(read.bytes);
    file.prepared = prepare_list(context, kind, opened,
                                 ListSource{file.bytes, -1, file.bytes.size(), file.chunk_bytes},
                                 file.builder_waits);
    return file;
}

void read_list_text(const RunContext& context, ListKind kind, ListFile& file) {
    if (file.text_read) return;
    file.text_read = true;
    platform::FileRead read = platform::read_opened(file.opened);
    if (read.failed != platform::ReadStep::ok) {
        error_line(context.logs,
                   format_text(list_texts(kind).no_buffer, {context.logs.time_text, read.error}));
        return;
    }
    file.bytes = std::move(read.bytes);
}

void read_list_block(std::string_view bytes, std::size_t start, ListBlock& block) {
    block.start = start;
    const std::size_t length = std::min(list_block_size, bytes.size() - start);
#ifdef __SSE2__
    if (length == list_block_size) return read_block_at_once(bytes.data() + start, block);
#endif
    read_block_plainly(bytes.data() + start, length, block);
}

void find_last_cr(const std::string& bytes, ListCursor& cursor) {
    const void* cr = ::memrchr(bytes.data(), '\r', bytes.size());
    cursor.last_cr = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data())
                        : std::string::npos;
    cursor.last_cr_known = true;
}

std::uint8_t rare_bytes_of(std::string_view line) {
    std::uint8_t rare = 0;
    for (char c : line) {
        if (c == '\0') rare |= LineFacts::nul;
        if (c == '/') rare |= LineFacts::slash;
        if (c == ' ') rare |= LineFacts::blank;
    }
    return rare;
}

}  // namespace vorlix
