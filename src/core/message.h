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
//   MessageBytes are the bytes of a string, or of a mapping of the file
//   (a large examined part is not copied); a copy of them is a string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vorlix {

class MessageBytes {
  public:
    MessageBytes() = default;
    MessageBytes(const MessageBytes& other) : owned_(other.view()) {}
    MessageBytes& operator=(const MessageBytes& other) {
        if (this != &other) *this = std::string(other.view());
        return *this;
    }
    MessageBytes(MessageBytes&&) noexcept = default;
    MessageBytes& operator=(MessageBytes&&) noexcept = default;
    MessageBytes& operator=(std::string bytes) {
        mapped_ = {};
        owned_ = std::move(bytes);
        return *this;
    }
    // The first `size` bytes of the mapping (at most its span).
    void take(platform::MappedBytes mapped, std::size_t size) {
        owned_.clear();
        mapped_ = std::move(mapped);
        mapped_size_ = size;
    }

    char* data() { return mapped_.data() != nullptr ? mapped_.data() : owned_.data(); }
    const char* data() const { return mapped_.data() != nullptr ? mapped_.data() : owned_.data(); }
    std::size_t size() const { return mapped_.data() != nullptr ? mapped_size_ : owned_.size(); }
    char& operator[](std::size_t i) { return data()[i]; }
    char operator[](std::size_t i) const { return data()[i]; }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }

  private:
    std::string owned_;
    platform::MappedBytes mapped_;
    std::size_t mapped_size_ = 0;
};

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
