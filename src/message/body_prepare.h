// NAME
//   body_prepare - the empty-body score and the base64 decoding of the body
// SYNOPSIS
//   body_text(context), check_empty_body(context),
//   multipart_body_empty(scanned, boundary_text, score),
//   decode_base64_text(input, destination), replace_body_with_decoded(...),
//   decode_base64_body(context)
// DESCRIPTION
//   The body stage first scores a short or empty body: a body of at most
//   `Minimum_body_size` bytes scores `Empty_body`, and so does a multipart
//   body whose boundary does not occur twice with content after each part
//   header. A body that the top-level header declares base64 is then
//   decoded in memory, so that the link scan and the body list see plain
//   text: the decoded bytes, a blank, and what the decoder did not use
//   take the place of the body. The message file itself is never changed.
//   Both steps look at the scan length: the body less its last byte.
// DIAGNOSTICS
//   "BScore : Empty body %i" or "BScore : %i Empty Body" in the filter log
//   (with `Log`) when the body counts as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/context.h"

namespace vorlix {

// The body: from `body_start` to `message_length`.
std::string_view body_text(const RunContext& context);

// Adds `Empty_body` to the total (when it is non-zero) for a short body,
// or for a multipart body that counts as empty, and logs it.
void check_empty_body(RunContext& context);

// `scanned` is the body's first scan-length bytes. Gives 0 when the body
// has content, `score` when it counts as empty.
std::int32_t multipart_body_empty(std::string_view scanned, std::string_view boundary_text,
                                  std::int32_t score);

struct Base64Decoding {
    std::size_t decoded = 0;   // bytes written to the destination
    std::size_t consumed = 0;  // input bytes used up
};

// Decodes base64 from the start of the input until the first "=", a blank
// line after the first decoded byte, or the end of the input. Bytes
// outside the alphabet are skipped. A group cut short after k characters
// gives k - 1 bytes. The destination holds at least input.size() bytes;
// it may be the input's own bytes, since no write overtakes the reading.
Base64Decoding decode_base64_text(std::string_view input, std::span<char> destination);

// Puts the decoded bytes, a blank and the input bytes from `consumed` to
// `scan_length` in place of the body, with a NUL after them, and makes the
// message end there.
void replace_body_with_decoded(Message& message, std::size_t body_start, std::size_t scan_length,
                               std::string_view decoded, std::size_t consumed);

// The decoding step of the body stage: runs when the header declared
// base64 and `content_transfer_encoding` or `content_type` is set.
void decode_base64_body(RunContext& context);

}  // namespace vorlix
