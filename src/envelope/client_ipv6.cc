#include "envelope/client_ipv6.h"

#include <arpa/inet.h>

#include <string>

#include "core/find.h"

namespace vorlix {

std::optional<Ipv6Address> parse_client_ipv6(std::string_view text) {
    // Line 1 only: the address and its "]" stand before any line end.
    text = text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
    if (!text.starts_with('[')) return std::nullopt;
    text.remove_prefix(1);
    constexpr std::string_view tag = "IPv6:";
    if (text.size() >= tag.size() && equal_nocase(text.substr(0, tag.size()), tag))
        text.remove_prefix(tag.size());
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Without a "%" find gives npos, the largest value, so min keeps the "]"; "[fe80::1%eth0]"
    // leaves "fe80::1".
    std::string address(text.substr(0, std::min(close, text.find('%'))));
    Ipv6Address bytes{};
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

std::optional<std::uint32_t> mapped_ipv4(const Ipv6Address& address) {
    for (std::size_t i = 0; i < 10; ++i)
        if (address[i] != 0) return std::nullopt;
    if (address[10] != 0xff || address[11] != 0xff) return std::nullopt;
    return (std::uint32_t{address[12]} << 24) | (std::uint32_t{address[13]} << 16) |
           (std::uint32_t{address[14]} << 8) | std::uint32_t{address[15]};
}

}  // namespace vorlix
