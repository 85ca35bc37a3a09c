// NAME
//   list_file - the four list files: where they are, how they are read,
//   how they divide into lines, and the texts in which they differ
// SYNOPSIS
//   ListKind, ListTexts, list_texts, ListFile, read_list_file, ListLine,
//   split_list_line
// DESCRIPTION
//   The address list, the sender-name list, the subject list and the body
//   list are read the same way: the configured path when that file exists,
//   else the default name in the program directory, else in the current
//   directory. A file is read whole, in binary mode. Lines end with CR LF,
//   a lone CR or a lone LF; a CR anywhere further on wins over an earlier
//   LF. Lines are numbered from 1 in each file.
// DIAGNOSTICS
//   Open, empty, length and buffer failures write the list's own error
//   line (when `Log_errors` is set) and leave the stage without its file or
//   with a file of no lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/context.h"

namespace vorlix {

enum class ListKind { address, sender_name, subject, body };

// One column of the list-file table.
struct ListTexts {
    std::optional<std::string> Settings::*path_setting;
    std::string_view default_name;
    std::string_view open_failed_first;    // "%s ... %i..." (time text, errno)
    std::string_view open_failed_current;  // the same for the current directory
    std::string_view empty_file;
    std::string_view length_unknown_stdout;
    std::string_view no_buffer;            // "%s ... %i..."
    std::string_view line_error;           // "... %i ... %s ..." (line number, text)
    std::string_view score_line;
};

const ListTexts& list_texts(ListKind kind);

struct ListFile {
    bool found = false;  // false: no file, or the chosen file could not be opened
    std::string bytes;   // the whole file; empty for a file of no lines
};

ListFile read_list_file(const RunContext& context, ListKind kind);

struct ListLine {
    std::size_t start = 0;   // offset in the bytes
    std::size_t length = 0;  // the characters before the line end
    std::int32_t number = 0; // counted from 1
};

// Takes the next line from `position` on, writes a NUL over the first byte
// of its line end and moves `position` past it. `number` counts the lines
// taken so far. False when no line is left.
bool split_list_line(std::string& bytes, std::size_t& position, std::int32_t& number,
                     ListLine& line);

}  // namespace vorlix
