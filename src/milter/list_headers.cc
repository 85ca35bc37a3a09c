/*
 * Turns the difference between two ordered lists of header names into deletions. One forward pass
 * pairs each original name with the next unmatched name of the rewritten file; an unpaired name
 * becomes a deletion only when it begins with "List-", and other unpaired names are passed over.
 */
#include "milter/list_headers.h"

#include <algorithm>

#include "adapter/name_file_writer.h"

namespace vorlix::milter {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool is_list_header(std::string_view name) {
    return name.size() >= 5 && same_name(name.substr(0, 5), "List-");
}

std::vector<std::string> header_names(std::string_view message) {
    std::vector<std::string> names;
    for (std::string_view line : adapter::text_lines(message)) {
        if (line.empty()) break;
        if (line[0] != ' ' && line[0] != '\t') names.emplace_back(line.substr(0, line.find(':')));
    }
    return names;
}

std::vector<HeaderDeletion> cut_headers(const std::vector<std::string>& original,
                                        const std::vector<std::string>& now) {
    std::vector<HeaderDeletion> deletions;
    std::size_t next = 0;  // the first field of `now` not yet matched
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (next < now.size() && same_name(original[i], now[next])) {
            ++next;
            continue;
        }
        if (!is_list_header(original[i])) continue;
        int index = 0;
        // The count runs over the original list, matched fields included, because the mail server
        // still holds them all. With Received, List-Id, Subject, List-Id cut to Received, Subject,
        // the indexes are 1 and 2, returned as 2, 1.
        for (std::size_t j = 0; j <= i; ++j) index += same_name(original[j], original[i]) ? 1 : 0;
        deletions.push_back({original[i], index});
    }
    std::reverse(deletions.begin(), deletions.end());
    return deletions;
}

}  // namespace vorlix::milter
