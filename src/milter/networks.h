// NAME
//   networks - the client networks whose mail the milter lets through
// SYNOPSIS
//   Network, parse_networks(text, networks, error), in_networks(networks, address)
// DESCRIPTION
//   A comma-separated list of IPv4 and IPv6 networks ("127.0.0.0/8,::1",
//   a bare address is a host); an empty list skips nobody. An IPv4 client
//   seen through an IPv6 socket ("::ffff:192.0.2.1") is matched as IPv4.
// DIAGNOSTICS
//   parse_networks returns false and names the first bad entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::milter {

struct Network {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};
    int prefix = 0;
};

bool parse_networks(const std::string& text, std::vector<Network>& networks, std::string& error);
bool in_networks(const std::vector<Network>& networks, const std::string& address);

}  // namespace vorlix::milter
