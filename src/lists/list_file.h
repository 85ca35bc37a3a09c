// NAME
//   list_file - the four list files: where they are, how they are read,
//   how they divide into lines, and the texts in which they differ
// SYNOPSIS
//   ListKind, ListTexts, list_texts, ListFile, read_list_file, list_file_path,
//   ListCursor,
//   ListLine, split_list_line
// DESCRIPTION
//   The address list, the sender-name list, the subject list and the body
//   list are read the same way: the configured path when that file exists,
//   else the default name in the program directory, else in the current
//   directory. A file is read whole, in binary mode. Lines end with CR LF,
//   a lone CR or a lone LF; a CR anywhere further on wins over an earlier
//   LF. Lines are numbered from 1 in each file. split_list_line writes a
//   NUL over the first byte of each line end, so a line read up to its
//   first NUL is its text.
// DIAGNOSTICS
//   Open, empty, length and buffer failures write the list's own error
//   line (when `Log_errors` is set) and leave the stage without its file
//   or with a file of no lines; a length failure also prints the list's
//   "Unable to determine length of" text on standard output. Nothing is
//   written when no file exists at any of the three places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"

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

struct ListFile {
    bool found = false;  // false: no file, or the chosen file could not be opened
    std::string bytes;   // the whole file; empty for a file of no lines
    std::string path;    // the file that was read
};

ListFile read_list_file(const RunContext& context, ListKind kind);

// The file that read_list_file would open; none when no candidate exists.
std::optional<std::string> list_file_path(const RunContext& context, ListKind kind);

// Where the line division of one file stands. Start a file with a fresh
// cursor; `number` counts the lines taken so far.
struct ListCursor {
    std::size_t position = 0;
    std::int32_t number = 0;
    // The next CR at or after `position` (npos: none is left), once known;
    // it keeps the division of a file of many LF lines linear.
    std::size_t next_cr = 0;
    bool next_cr_known = false;
};

struct ListLine {
    std::size_t start = 0;    // offset in the bytes
    std::size_t length = 0;   // the characters before the line end
    std::int32_t number = 0;  // counted from 1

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

// Takes the next line, writes a NUL over the first byte of its line end
// and moves the cursor past it. False when no line is left.
bool split_list_line(std::string& bytes, ListCursor& cursor, ListLine& line);

}  // namespace vorlix
