/*
 * Packs up to three bytes into a 24-bit number, cuts it into four characters, and joins these
 * groups into lines ended by CR LF.
 */
#include "bombing/base64.h"

#include <algorithm>

namespace vorlix {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::array<char, 4> encode_base64_group(const std::array<std::uint8_t, 3>& bytes, int n) {
    std::uint32_t bits =
        (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
    std::array<char, 4> out{};
    for (int i = 0; i < 4; ++i) out[i] = alphabet[(bits >> (18 - 6 * i)) & 0x3f];
    // With n = 2 only out[3] becomes "="; n below 1 still keeps the first character.
    for (int i = std::max(n, 0) + 1; i < 4; ++i) out[i] = '=';
    return out;
}

std::string encode_base64_line(std::span<const std::uint8_t> source, int line_width) {
    // A width below 4 gives no positive count, which on_line never equals, so the text stays one
    // line.
    const int groups_per_line = line_width / 4;
    std::string out;
    int on_line = 0;
    for (std::size_t at = 0; at < source.size(); at += 3) {
        std::size_t n = std::min<std::size_t>(3, source.size() - at);
        std::array<std::uint8_t, 3> group{};
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), n, group.begin());
        std::array<char, 4> text = encode_base64_group(group, static_cast<int>(n));
        out.append(text.data(), text.size());
        if (++on_line == groups_per_line) {
            out += "\r\n";
            on_line = 0;
        }
    }
    // An empty source adds nothing, and a line just filled gets no second CR LF.
    if (on_line > 0) out += "\r\n";
    return out;
}

}  // namespace vorlix
