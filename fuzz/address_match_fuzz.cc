// One address-list line against one sender, and the key search of the
// body window: results within their ranges, no read past the line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lists/address_match.h"
#include "message/key_search.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::string sender = trim_address_text(input.piece(fuzz::separator));
    std::string_view line_text = input.piece(fuzz::separator);
    std::string_view window = input.rest();

    // The line as the list reader hands it over: its bytes, then a NUL.
    std::vector<char> line(line_text.begin(), line_text.end());
    line.push_back('\0');
    match_address_line(sender, std::span<char>(line.data(), line_text.size()));

    std::string cleaned = clean_key_window(key_window(window));
    fuzz::check(cleaned.size() <= key_window_size, "cleaning never grows the window");
    key_search(key_window(window), line_text);
    return 0;
}
