#include "report/counts.h"

#include <cstring>

namespace vorlix::report {

namespace {

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

std::uint64_t hash_of(std::string_view text) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0x100000001b3ULL;
        hash ^= hash >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    return mix(hash ^ tail);
}

}  // namespace

void Counts::grow(std::size_t wanted) {
    std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    while (wanted * 4 > size * 3) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.count == 0) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].count != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void Counts::add(std::string_view text, std::uint64_t n) {
    if (n == 0) return;
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(used_ + 1);
    std::uint64_t hash = hash_of(text);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.count == 0) {
            slot = {hash, store_.size(), text.size(), n};
            store_.append(text);
            ++used_;
            return;
        }
        if (slot.hash == hash && slot.length == text.size() &&
            std::memcmp(store_.data() + slot.offset, text.data(), text.size()) == 0) {
            slot.count += n;
            return;
        }
    }
}

void Counts::merge(const Counts& other) {
    // The table is grown to its final size first: the other table's slots
    // come in the order of their hashes, which would pile up in a table
    // still growing.
    if ((used_ + other.used_) * 4 > slots_.size() * 3) grow(used_ + other.used_);
    other.each([this](std::string_view text, std::uint64_t n) { add(text, n); });
}

}  // namespace vorlix::report
