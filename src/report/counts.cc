#include "report/counts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "report/bytes.h"

namespace vorlix::report {

namespace {

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

}  // namespace

std::uint64_t Counts::hash_of(std::string_view text) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0x100000001b3ULL;
        hash ^= hash >> 29;
    }
    // The last bytes: a call of memcpy for a few bytes, read back as a
    // word, would cost more than the rest of the hash.
    std::uint64_t tail = 0;
    std::size_t rest = text.size() - i;
    if (rest > 0 && text.size() >= 8) {
        std::memcpy(&tail, text.data() + text.size() - 8, 8);
        tail >>= 8 * (8 - rest);
    } else {
        for (; i < text.size(); ++i) tail = tail << 8 | static_cast<unsigned char>(text[i]);
    }
    return mix(hash ^ tail);
}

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

bool Counts::holds(const Slot& slot, std::string_view text, std::uint64_t hash) const {
    if (slot.hash != hash || slot.length != text.size()) return false;
    std::size_t in_head = std::min(text.size(), sizeof slot.head);
    return same_bytes(slot.head, text.data(), in_head) &&
           same_bytes(store_.data() + slot.offset + in_head, text.data() + in_head,
                      text.size() - in_head);
}

void Counts::add(std::string_view text, std::uint64_t hash, std::uint64_t n) {
    if (n == 0) return;
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(used_ + 1);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.count == 0) {
            slot.hash = hash;
            slot.count = n;
            slot.offset = store_.size();
            slot.length = text.size();
            std::memcpy(slot.head, text.data(), std::min(text.size(), sizeof slot.head));
            store_.append(text);
            ++used_;
            return;
        }
        if (holds(slot, text, hash)) {
            slot.count += n;
            return;
        }
    }
}

void Counts::merge(Counts&& other) {
    if (used_ == 0) {
        std::swap(*this, other);
    } else {
        // The table is grown first to the size of the larger one: the
        // other table's slots come in the order of their hashes, which
        // would pile up in a smaller table still growing. The texts that
        // the tables share (most of them, for the parts of one log) need
        // no more room.
        if (other.used_ * 4 > slots_.size() * 3) grow(other.used_);
        for (const Slot& slot : other.slots_)
            if (slot.count != 0)
                add(std::string_view(other.store_.data() + slot.offset, slot.length), slot.hash,
                    slot.count);
    }
    // The other table's memory is let go of here, on this thread (a string
    // given an empty one would keep its buffer).
    Counts gone = std::move(other);
    other = Counts();
}

void Counts::prefetch_slot(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void CountQueue::add(Counts& counts, std::string_view text, std::uint64_t n) {
    if (added_ >= depth) {
        Waiting& oldest = ring_[added_ % depth];
        oldest.counts->add(oldest.text, oldest.hash, oldest.n);
    }
    std::uint64_t hash = Counts::hash_of(text);
    counts.prefetch_slot(hash);
    ring_[added_ % depth] = {&counts, text, hash, n};
    ++added_;
}

void CountQueue::flush() {
    for (std::size_t i = added_ > depth ? added_ - depth : 0; i < added_; ++i) {
        Waiting& waiting = ring_[i % depth];
        waiting.counts->add(waiting.text, waiting.hash, waiting.n);
    }
    added_ = 0;
}

}  // namespace vorlix::report
