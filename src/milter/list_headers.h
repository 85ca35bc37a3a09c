// NAME
//   list_headers - which header fields the filter's cut removed
// SYNOPSIS
//   HeaderField, HeaderDeletion, header_names(message), cut_headers(original, now)
// DESCRIPTION
//   The milter cannot hand the mail server a new message file; it removes
//   header fields by name and index instead. header_names reads the names
//   of the header fields at the start of a message file (continuation
//   lines belong to the field before them; the header ends at its empty
//   line). cut_headers compares the fields that the milter received with
//   the names left in the rewritten file, in order, and gives the
//   "List-" fields that are gone as (name, index) pairs, where the index
//   counts the fields of that name (letters in any case) from 1, as
//   smfi_chgheader counts them, highest index first so that each deletion
//   leaves the indexes of the next ones unchanged.
// DIAGNOSTICS
//   None.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlix::milter {

struct HeaderDeletion {
    std::string name;
    int index = 0;
};

std::vector<std::string> header_names(std::string_view message);
bool is_list_header(std::string_view name);
std::vector<HeaderDeletion> cut_headers(const std::vector<std::string>& original,
                                        const std::vector<std::string>& now);

}  // namespace vorlix::milter
