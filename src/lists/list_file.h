// NAME
//   list_file - the four list files: where they are, how they are read,
//   how they divide into lines, and the texts in which they differ
// SYNOPSIS
//   ListKind, ListTexts, list_texts, ListFile, read_list_file, read_list_text,
//   list_file_path,
//   ListCursor, LineFacts, ListLine, split_list_line
// DESCRIPTION
//   The address list, the sender-name list, the subject list and the body
//   list are read the same way: the configured path when that file exists,
//   else the default name in the program directory, else in the current
//   directory. A file is read whole, in binary mode. Lines end with CR LF,
//   a lone CR or a lone LF; a CR anywhere further on wins over an earlier
//   LF. Lines are numbered from 1 in each file. split_list_line writes a
//   NUL over the first byte of each line end, so a line read up to its
//   first NUL is its text. While it looks for the line end it also notes
//   the bytes that the matchers of the lines care about (the first ":",
//   NUL bytes, "/" and blanks), so that a line that plainly cannot match
//   is passed over without a second look at its bytes. A long list may
//   be scanned through its index instead (lists/list_cache.h), which
//   names the lines that its run must look at; a list of several MiB is
//   never read whole (lists/list_scan.h).
// DIAGNOSTICS
//   Open, empty, length and buffer failures write the list's own error
//   line (when `Log_errors` is set) and leave the stage without its file
//   or with a file of no lines; a length failure also prints the list's
//   "Unable to determine length of" text on standard output. Nothing is
//   written when no file exists at any of the three places.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace vorlix {

enum class ListKind { address, sender_name, subject, body };

// One column of the list-file table.
struct ListTexts {
    ListKind kind;
    std::int32_t Settings::*stage_switch;
    std::optional<std::string> Settings::*path_setting;
    std::string_view default_name;
    std::string_view open_failed_first;    // "%s ... %i..." (time text, errno)
    std::string_view open_failed_current;  // the same for the current directory
    std::string_view empty_file;
    std::string_view length_unknown_stdout;
    std::string_view no_buffer;   // "%s ... %i..."
    std::string_view line_error;  // "... %i ... %s ..." (line number, text)
    std::string_view score_line;
};

const ListTexts& list_texts(ListKind kind);

class PreparedList;  // lists/list_cache.h

// A list is cut for its threads (lists/list_survey.h) about every this
// many bytes; from smallest_long_list bytes on it is divided on several
// threads, and not read whole when it is scanned without an index.
constexpr std::uint64_t survey_chunk_bytes = std::uint64_t{1} << 20;
constexpr std::uint64_t smallest_long_list = 2 * survey_chunk_bytes;

struct ListFile {
    bool found = false;  // false: no file, or the chosen file could not be opened
    std::string bytes;   // the whole file; empty for a file of no lines
    std::string path;    // the file that was read
    // A long list's index (lists/list_cache.h), when it has one; then the
    // text may be left unread (`text_read` false), its lines read from
    // `opened` as the index names them.
    std::shared_ptr<const PreparedList> prepared;
    bool text_read = true;
    platform::OpenedFile opened;
    // A list of several MiB (lists/list_survey.h) is never read whole when
    // it is scanned without an index: it is divided on several threads.
    bool long_list = false;
    std::uint64_t chunk_bytes = survey_chunk_bytes;
    // Held while the list is in use: the index builder that the run
    // started (lists/list_cache.h) begins when it is let go of.
    platform::Fd builder_waits;
};

ListFile read_list_file(const RunContext& context, ListKind kind);
// Reads the text of a list whose index was used in its place, for a scan
// of every line; a read that fails leaves a file of no lines, with the
// list's no-buffer line, as a failed read of the list always does.
void read_list_text(const RunContext& context, ListKind kind, ListFile& file);

// The file that read_list_file would open; none when no candidate exists.
std::optional<std::string> list_file_path(const RunContext& context, ListKind kind);

// 64 bytes of a file from `start`, one bit per byte for each kind of byte
// that the line division and the matchers look for; bits past the end of
// the file are clear.
struct ListBlock {
    std::size_t start = std::string_view::npos;
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t colon = 0;
    std::uint64_t rare = 0;  // NUL, "/" and blank
};

// Where the line division of one file stands. Start a file with a fresh
// cursor; `number` counts the lines taken so far.
struct ListCursor {
    std::size_t position = 0;
    std::int32_t number = 0;
    // The last CR of the file (npos: none), once known: a line that starts
    // at or before it ends at the next CR, any other at the next LF.
    std::size_t last_cr = 0;
    bool last_cr_known = false;
    ListBlock block;  // the block that holds `position`, once read
};

// What one line holds, among the bytes that the matchers care about. The
// rare kinds are bits of one byte, written and read whole.
struct LineFacts {
    static constexpr std::uint8_t nul = 1;       // a NUL byte
    static constexpr std::uint8_t slash = 2;     // a "/"
    static constexpr std::uint8_t blank = 4;     // a space
    std::size_t colon = std::string_view::npos;  // offset of the first ":" in the line
    std::uint8_t rare = 0;                       // the kinds above that the line holds

    bool has(std::uint8_t kind) const { return (rare & kind) != 0; }
};

struct ListLine {
    std::size_t start = 0;    // offset in the bytes
    std::size_t length = 0;   // the characters before the line end
    std::int32_t number = 0;  // counted from 1
    LineFacts facts;          // of the line's `length` bytes, as they were read

    // The line's bytes, `length` of them (NUL bytes inside included).
    std::string_view bytes(const std::string& file) const {
        return std::string_view(file).substr(start, length);
    }
    // The line up to its first NUL, as its text is shown in the logs.
    std::string_view text(const std::string& file) const {
        std::string_view all = bytes(file);
        return all.substr(0, all.find('\0'));
    }
};

// The division of a file into lines is the inner loop of every list
// stage, so it is written out here, for the compiler to see it whole; the
// helpers below are called once per block, per file or per rare line.
constexpr std::size_t list_block_size = 64;

// Reads the block of `bytes` that starts at `start` (a multiple of 64).
void read_list_block(std::string_view bytes, std::size_t start, ListBlock& block);
// Sets the cursor's `last_cr`.
void find_last_cr(const std::string& bytes, ListCursor& cursor);
// The rare kinds of bytes that a line holds.
std::uint8_t rare_bytes_of(std::string_view line);

// The first `end_byte` (CR or LF) at or after `from`, the size of the
// bytes when there is none, with the facts of the bytes before it, found
// a block at a time. A line that holds a NUL, a "/" or a blank is looked
// at once more, to tell which.
inline std::size_t find_line_end(std::string_view bytes, std::size_t from, bool cr_ends,
                                 ListBlock& block, LineFacts& facts) {
    const std::size_t size = bytes.size();
    bool rare = false;
    std::size_t colon = std::string_view::npos;
    std::size_t end = size;
    for (std::size_t q = from; q < size;) {
        const std::size_t start = q - q % list_block_size;
        if (block.start != start) read_list_block(bytes, start, block);
        const std::uint64_t from_q = ~std::uint64_t{0} << (q - start);
        const std::uint64_t ends = (cr_ends ? block.cr : block.lf) & from_q;
        const std::uint64_t span = ends ? ((ends & (0 - ends)) - 1) & from_q : from_q;
        const std::uint64_t colons = block.colon & span;
        if (colons != 0 && colon == std::string_view::npos)
            colon = start + static_cast<std::size_t>(std::countr_zero(colons)) - from;
        rare |= (block.rare & span) != 0;
        if (ends != 0) {
            end = start + static_cast<std::size_t>(std::countr_zero(ends));
            break;
        }
        q = start + list_block_size;
    }
    facts.colon = colon;
    facts.rare = rare ? rare_bytes_of(bytes.substr(from, end - from)) : 0;
    return end;
}

// Whether the score part of a line (the text before its first ":") reads
// as 0, as read_decimal reads it; without a call for the usual form, a
// sign and at most nine digits, which cannot wrap.
inline bool score_is_zero(std::string_view text) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == i || text.size() - i > 9) return read_decimal(text) == 0;
    bool digit_above_zero = false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return read_decimal(text) == 0;
        digit_above_zero |= text[i] != '0';
    }
    return !digit_above_zero;
}

// Takes the next line, writes a NUL over the first byte of its line end
// and moves the cursor past it. False when no line is left.
inline bool split_list_line(std::string& bytes, ListCursor& cursor, ListLine& line) {
    const std::size_t size = bytes.size();
    const std::size_t p = cursor.position;
    if (p >= size) return false;
    // A CR anywhere further on wins over an earlier LF: up to the file's
    // last CR lines end at a CR, after it at an LF.
    if (!cursor.last_cr_known) find_last_cr(bytes, cursor);
    const bool cr_ends = cursor.last_cr != std::string::npos && p <= cursor.last_cr;
    const std::size_t end = find_line_end(bytes, p, cr_ends, cursor.block, line.facts);
    // Line numbers wrap as a 32-bit counter would, never overflow.
    cursor.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(cursor.number) + 1u);
    line.start = p;
    line.length = end - p;
    line.number = cursor.number;
    if (end == size) {
        cursor.position = size;  // a last line without a line end
        return true;
    }
    const std::size_t end_length = cr_ends && end + 1 < size && bytes[end + 1] == '\n' ? 2 : 1;
    bytes[end] = '\0';
    cursor.position = end + end_length;
    return true;
}

}  // namespace vorlix
