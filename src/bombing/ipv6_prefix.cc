/*
 * Clears every address bit past the prefix length, then writes the rest as bracketed text with
 * that length.
 */
#include "bombing/ipv6_prefix.h"

#include <arpa/inet.h>

namespace vorlix {

int ipv6_prefix_length(std::int32_t Bombing_IPv6_Prefix) {
    return Bombing_IPv6_Prefix >= 1 && Bombing_IPv6_Prefix <= 128 ? Bombing_IPv6_Prefix : 64;
}

std::string ipv6_prefix_key(const Ipv6Address& address, int length) {
    Ipv6Address masked{};
    for (int bit = 0; bit < length; bit += 8) {
        // A length of 60 keeps 4 bits of the eighth byte, mask 0xf0; later bytes stay zero. A
        // length above 128 would index past the address.
        const int kept = length - bit >= 8 ? 8 : length - bit;
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - kept));
        masked[static_cast<std::size_t>(bit / 8)] =
            address[static_cast<std::size_t>(bit / 8)] & mask;
    }
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, masked.data(), text, sizeof text);
    std::string key = "[";
    key.append(text).append("/").append(std::to_string(length)).append("]");
    return key;
}

}  // namespace vorlix
