// NAME
//   counts - how often each text occurs
// SYNOPSIS
//   Counts: add(text, n), merge(other), size(), each(visit)
// DESCRIPTION
//   An open-addressing table of texts and their counts, the texts kept in
//   one growing store: a report counts some ten million texts of a large
//   log, most of them seen before, so that a look-up must cost one hash
//   and, mostly, one compare.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::report {

class Counts {
  public:
    void add(std::string_view text, std::uint64_t n = 1);
    void merge(const Counts& other);
    std::size_t size() const { return used_; }
    template <typename Visit>
    void each(Visit visit) const {
        for (const Slot& slot : slots_)
            if (slot.count != 0)
                visit(std::string_view(store_.data() + slot.offset, slot.length), slot.count);
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t count = 0;  // 0: the slot is free
    };
    void grow(std::size_t wanted);
    std::vector<Slot> slots_;
    std::string store_;
    std::size_t used_ = 0;
};

}  // namespace vorlix::report
