// NAME
//   counts - how often each text occurs
// SYNOPSIS
//   Counts: add(text, n), merge(other), size(), each(visit)
//   CountQueue: add(counts, text, n), flush()
// DESCRIPTION
//   An open-addressing table of texts and their counts, the texts kept in
//   one growing store: a report counts some ten million texts of a large
//   log, most of them seen before, so that a look-up must cost one hash
//   and, mostly, one compare.
//   With tens of thousands of distinct texts in a table per thread, a
//   look-up is a cache miss, which costs more than all the rest of reading
//   a line. A slot is one cache line that holds the first bytes of its
//   text, so that a look-up of a text of up to 32 bytes reads nothing
//   else, and a CountQueue makes each add some steps after it was handed
//   in, with its slot asked for meanwhile, so that the misses of several
//   adds overlap instead of following one another. The texts handed to a
//   queue must stay in place until its flush().
// DIAGNOSTICS
//   None.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::report {

class Counts {
  public:
    static std::uint64_t hash_of(std::string_view text);
    void add(std::string_view text, std::uint64_t n = 1) { add(text, hash_of(text), n); }
    // `hash`: hash_of(text).
    void add(std::string_view text, std::uint64_t hash, std::uint64_t n);
    // Adds the other table's counts and leaves it empty.
    void merge(Counts&& other);
    std::size_t size() const { return used_; }
    template <typename Visit>
    void each(Visit visit) const {
        for (const Slot& slot : slots_)
            if (slot.count != 0)
                visit(std::string_view(store_.data() + slot.offset, slot.length), slot.count);
    }
    // Asks the cache for the first slot that a text of this hash looks at.
    void prefetch_slot(std::uint64_t hash) const;

  private:
    struct alignas(64) Slot {
        std::uint64_t hash = 0;
        std::uint64_t count = 0;   // 0: the slot is free
        std::uint64_t offset = 0;  // of the text in the store
        std::uint64_t length = 0;
        char head[32] = {};  // the text's first bytes
    };
    bool holds(const Slot& slot, std::string_view text, std::uint64_t hash) const;
    void grow(std::size_t wanted);
    std::vector<Slot> slots_;
    std::string store_;
    std::size_t used_ = 0;
};

class CountQueue {
  public:
    void add(Counts& counts, std::string_view text, std::uint64_t n = 1);
    // Makes every add still waiting.
    void flush();

  private:
    struct Waiting {
        Counts* counts = nullptr;
        std::string_view text;
        std::uint64_t hash = 0;
        std::uint64_t n = 0;
    };
    // An add is made `depth` adds after it came in.
    static constexpr std::size_t depth = 16;
    std::array<Waiting, depth> ring_{};
    std::size_t added_ = 0;
};

}  // namespace vorlix::report
