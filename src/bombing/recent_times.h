// NAME
//   recent_times - whether a stored time still counts
// SYNOPSIS
//   RecentTest(now, Bombing_time), RecentTest::operator()(stored bits)
// DESCRIPTION
//   A stored time is recent while its age in whole hours, the fraction
//   dropped, is below `Bombing_time`. RecentTest answers that for the
//   binary64 bits of a stored time with one comparison.
// DIAGNOSTICS
//   None.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vorlix {

namespace recent_detail {

// The age in whole hours, the fraction dropped, compared in floating
// point so that no stored value can overflow a conversion. A stored value
// that is not a number is never recent; a time in the future is.
inline bool is_recent(double stored, double now, std::int32_t Bombing_time) {
    double age = std::trunc((now - stored) / 3600.0);
    return age < static_cast<double>(Bombing_time);
}

// The order of the doubles other than NaN, as unsigned integers.
inline std::uint64_t order_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline double from_order_key(std::uint64_t key) {
    return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

}  // namespace recent_detail

// is_recent without a division per time: every step of it (the
// difference, the quotient, the truncation, the comparison) is monotonic
// in the stored time, so the times that are recent are exactly those from
// the oldest recent one on, which a binary search over the ordered doubles
// finds once per run. NaN compares false, as is_recent gives.
class RecentTest {
  public:
    RecentTest(double now, std::int32_t Bombing_time) {
        using namespace recent_detail;
        std::uint64_t low = order_key(-INFINITY), high = order_key(INFINITY);
        // +infinity is always recent (its age is -infinity).
        while (low < high) {
            std::uint64_t middle = low + (high - low) / 2;
            if (is_recent(from_order_key(middle), now, Bombing_time))
                high = middle;
            else
                low = middle + 1;
        }
        oldest_recent_ = from_order_key(low);
    }
    bool operator()(std::uint64_t stored) const {
        return std::bit_cast<double>(stored) >= oldest_recent_;
    }

  private:
    double oldest_recent_ = INFINITY;
};

}  // namespace vorlix
