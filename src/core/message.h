// NAME
//   message - the message file in memory and what its header scan keeps
// SYNOPSIS
//   Message, MessageBytes, HeaderFacts
// DESCRIPTION
//   `buffer` holds the examined part of the message file (the first
//   `Body_Scan_Size` x 1024 bytes, or all of it; the whole header and
//   `Body_Scan_Size` x 1024 bytes of the body when the header is longer)
//   followed by a few more bytes of the file and zero bytes, so that a look
//   a few bytes past `message_length` sees what a buffer of the whole file
//   would hold there.
//   `buffer[message_length]` is always a zero byte. The header scan writes
//   zero bytes over header line ends; the body is left as read until the
//   body stage decodes it.
//   A large examined part is mapped from the file, not copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vorlix {

// The examined part, read into a string or mapped from the file.
using MessageBytes = platform::FileBytes;

struct Message {
    MessageBytes buffer;
    std::int32_t message_length = 0;
};

struct HeaderFacts {
    std::optional<std::string> subject_text;
    std::optional<std::string> from_text;
    std::optional<std::string> to_address;
    std::optional<std::string> date_text;
    bool base64 = false;
    std::optional<std::string> boundary_text;
    std::int64_t list_line_offset = 0;       // 0: no "List-" line
    std::optional<std::int64_t> body_start;  // first byte of the body
};

}  // namespace vorlix
