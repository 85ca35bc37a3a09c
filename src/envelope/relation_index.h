// NAME
//   relation_index - the section line of every recipient, found in one pass
// SYNOPSIS
//   find_sections(relations, recipients)
// DESCRIPTION
//   A recipient's section is where "[" and the recipient first stand in the
//   relation text, letters compared without regard to case (as find_nocase
//   finds it). find_sections gives that position, or not_found, for every
//   recipient of a run at once: it walks the text's "[" bytes once, and at
//   each one follows the text only as far as some recipient could still
//   match, with the recipients held in a small hash table by length and
//   folded bytes. Each candidate is confirmed byte by byte, so the result
//   is exactly that of one find_nocase per recipient, at the cost of about
//   one read of the text for the whole run instead of one per recipient.
// DIAGNOSTICS
//   None; a recipient given as an empty text is found at the first "[".
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vorlix {

std::vector<std::size_t> find_sections(std::string_view relations,
                                       const std::vector<std::string_view>& recipients);

}  // namespace vorlix
