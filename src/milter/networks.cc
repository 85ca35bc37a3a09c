/*
 * Parses a comma-separated network list into binary addresses with prefix lengths, and tests a
 * client address against them. Both sides go through parse_address, so list entries and clients
 * end up in the same form before matches compares their leading bits.
 */
#include "milter/networks.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace vorlix::milter {

namespace {

bool parse_address(const std::string& text, Network& network) {
    if (text.find(':') == std::string::npos) {
        network.ipv6 = false;
        return ::inet_pton(AF_INET, text.c_str(), network.address.data()) == 1;
    }
    network.ipv6 = true;
    if (::inet_pton(AF_INET6, text.c_str(), network.address.data()) != 1) return false;
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(network.address.data(), mapped, sizeof mapped) == 0) {
        network.ipv6 = false;
        std::memmove(network.address.data(), network.address.data() + 12, 4);
        std::memset(network.address.data() + 4, 0, 12);
    }
    return true;
}

bool matches(const Network& network, const Network& client) {
    if (network.ipv6 != client.ipv6) return false;
    int bits = network.prefix;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        // Whole bytes get a full mask and the last partial byte keeps its high bits: a prefix of
        // 12 compares with 0xff, then 0xf0, then stops. Prefix 0 compares nothing and matches the
        // whole family.
        std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((network.address[i] & mask) != (client.address[i] & mask)) return false;
    }
    return true;
}

}  // namespace

bool parse_networks(const std::string& text, std::vector<Network>& networks, std::string& error) {
    std::size_t start = 0;
    // An empty text makes one pass, finds an empty entry and yields no network; stray commas are
    // skipped likewise.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = text.substr(start, comma - start);
        start = comma + 1;
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (entry.empty()) continue;
        Network network;
        std::size_t slash = entry.find('/');
        std::string address = entry.substr(0, slash);
        bool ok = parse_address(address, network);
        int limit = network.ipv6 ? 128 : 32;
        network.prefix = limit;
        if (ok && slash != std::string::npos) {
            const char* first = entry.data() + slash + 1;
            const char* last = entry.data() + entry.size();
            auto [end, failure] = std::from_chars(first, last, network.prefix);
            ok = failure == std::errc() && end == last && first != last && network.prefix >= 0 &&
                 network.prefix <= limit;
        }
        if (!ok) {
            error = "bad network " + entry;
            return false;
        }
        networks.push_back(network);
    }
    return true;
}

bool in_networks(const std::vector<Network>& networks, const std::string& address) {
    Network client;
    // An address that does not parse is in no network, so such a client is not skipped.
    if (!parse_address(address, client)) return false;
    for (const Network& network : networks)
        if (matches(network, client)) return true;
    return false;
}

}  // namespace vorlix::milter
