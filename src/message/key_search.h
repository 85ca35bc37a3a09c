// NAME
//   key_search - looks for an address-list key near the start of the body
// SYNOPSIS
//   key_window_size, key_window(body), clean_key_window(window),
//   key_search(window, key)
// DESCRIPTION
//   A key that the sender puts into the first body bytes may be broken by
//   the sending mail program: over two lines, by a quoted-printable soft
//   line break ("=" before the line end) or by an HTML "<br>". key_search
//   looks for the key exactly in the window; failing that, in a cleaned
//   copy of the window without line breaks, soft line breaks and "<br>"
//   tags (in any case). The key is compared exactly: a key written in
//   capitals in the body is not found. The window is never changed.
// DIAGNOSTICS
//   None; an empty key is never found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlix {

// Only the first 512 bytes of the body are looked at.
constexpr std::size_t key_window_size = 512;

// The window of a body: its first `key_window_size` bytes.
inline std::string_view key_window(std::string_view body) {
    return body.substr(0, key_window_size);
}

// The window without its CR and LF bytes (and the "=" right before each of
// them, a soft line break), then without its "<br>" tags: one pass from
// left to right, so a "<br>" that forms only after a removal stays.
std::string clean_key_window(std::string_view window);

bool key_search(std::string_view window, std::string_view key);

}  // namespace vorlix
