// NAME
//   random_inputs - the seeded random source of the differential tests
// SYNOPSIS
//   Random(seed), below(n), of(table)
// DESCRIPTION
//   A seeded Mersenne twister, so that a failing case comes back with its
//   seed: below(n) is a number under n, of(table) one entry of a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

namespace vorlix::testing {

class Random {
  public:
    explicit Random(std::uint32_t seed) : rng_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    template <std::size_t N>
    std::string_view of(const std::string_view (&table)[N]) {
        return table[below(N)];
    }

  private:
    std::mt19937 rng_;
};

}  // namespace vorlix::testing
