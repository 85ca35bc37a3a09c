// NAME
//   address_match - one line of the address list against the sender
// SYNOPSIS
//   trim_address_text(text),
//   match_address_line(sender, line), address_key_of(line, facts),
//   address_key_matches(sender, key), address_line_misses(sender, line,
//   facts), next_address_line(bytes, cursor, line, sender, passed_over)
// DESCRIPTION
//   An address line is: score ":" address field. The field's last
//   character is its closing delimiter and is never compared. The field
//   "<a@b.c>" matches a sender that begins with a@b.c, "@b.c>" a sender
//   that ends with @b.c, and "!b.c>" a sender in b.c or in any of its
//   subdomains. Letters are compared without regard to case.
//   match_address_line writes a NUL over the line's first ":", so that the
//   line read up to its first NUL is its score part. Scores are read
//   with read_decimal. address_line_misses is the quick look that passes
//   over most lines of a long list: a line with no "/" (no marker, no tab
//   rule) and no NUL, well-formed, that does not match the sender, gives 0
//   and nothing else, without a write into the line.
// DIAGNOSTICS
//   match_address_line gives -1 for a line that cannot be read: no ":", a
//   score of 0, a field or address text shorter than two characters, or a
//   matching line whose score is -1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lists/list_file.h"

namespace vorlix {

// Leading blanks removed, the blanks right after the first character
// removed, then cut at the first remaining blank (blanks: spaces only).
std::string trim_address_text(std::string_view text);

// The line's score when it matches the sender, 0 when it does not, -1 for
// a line error. `line` is the line's bytes (its length as it was before
// any marker cut); the field ends at its first NUL.
std::int32_t match_address_line(std::string_view sender, std::span<char> line);

// What decides whether a plain line (no "/", no NUL, well formed) fits a
// sender: the sender begins with the key, ends with it, or ends with it
// right after an "@" or a ".", letters in any case. A plain line that
// fits gives its score (or the line error of a score of -1), one that
// does not gives 0 and nothing else.
enum class AddressForm : std::uint8_t { begins_with, ends_with, in_domain };
struct AddressKey {
    AddressForm form = AddressForm::begins_with;
    std::string_view text;  // in the line, as written
};

// The key of a plain line (its bytes as read, `facts` theirs); none for a
// line that only the full scan can judge.
std::optional<AddressKey> address_key_of(std::string_view line, const LineFacts& facts);
bool address_key_matches(std::string_view sender, const AddressKey& key);

// True when the line (its bytes as read, `facts` theirs) plainly gives 0
// and has no marker; false when the full scan of the line must decide.
bool address_line_misses(std::string_view sender, std::string_view line, const LineFacts& facts);

// Takes the next line that needs the full scan, as split_list_line takes
// lines, passing over those that address_line_misses lets go;
// `passed_over` tells whether there were any. False when no line is left.
bool next_address_line(std::string& bytes, ListCursor& cursor, ListLine& line,
                       std::string_view sender, bool& passed_over);

}  // namespace vorlix
