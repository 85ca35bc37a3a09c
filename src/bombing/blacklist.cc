#include "bombing/blacklist.h"

#include <array>
#include <bit>

#include "bombing/base64.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

// The writers pass this width: the 12 characters of a time value fit one
// line.
constexpr int ban_line_width = 72;

// The 8 bytes of a stored time, little-endian.
std::array<std::uint8_t, 8> time_bytes(double time) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(time);
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return bytes;
}

// One record per ban: the whole record goes out in a single appending
// write, so that bans of overlapping runs do not interleave within a file.
void append_ban(const std::string& file, std::string_view key) {
    double now = static_cast<double>(platform::now());
    platform::append_text(file, ban_record(key, now));
}

}  // namespace

std::string format_dotted_ip(std::uint32_t ip) {
    std::string text = "[";
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((ip >> shift) & 0xff);
        text += shift > 0 ? "." : "]";
    }
    return text;
}

std::string ban_record(std::string_view key, double time) {
    std::array<std::uint8_t, 8> bytes = time_bytes(time);
    std::string record(key.substr(0, key.find('\0')));
    record.push_back('\0');
    record += encode_base64_line(bytes, ban_line_width);
    record.push_back('\n');
    return record;
}

void write_ip_ban(std::uint32_t client_ip, std::int32_t) {
    append_ban("blacklist_temp", format_dotted_ip(client_ip));
}

void write_domain_ban(std::string_view ip_line_rest, std::int32_t) {
    append_ban("blacklist_domain_temp", ip_line_rest);
}

void write_sender_ban(std::string_view sender, std::int32_t) {
    append_ban("blacklist_sender_temp", sender);
}

void write_ipv6_ban(std::string_view prefix_key, std::int32_t) {
    append_ban("blacklist_ipv6_temp", prefix_key);
}

}  // namespace vorlix
