#include "envelope/relation_index.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/find.h"

namespace vorlix {

namespace {

// A cheap hash with a short chain of dependent steps: every candidate is
// confirmed byte by byte, so collisions only cost time.
constexpr std::uint64_t hash_start = 0x9e3779b97f4a7c15ull;

std::uint64_t hash_step(std::uint64_t hash, char folded) {
    return hash * 33 + static_cast<unsigned char>(folded);
}

// The filter's bit for a hash, with the length mixed in.
std::size_t filter_bit(std::uint64_t hash, std::size_t length) {
    return static_cast<std::size_t>(
        ((hash ^ (length * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull) >> 48);
}

// Eight bytes with the letters A-Z folded to small letters at once: a
// byte gets 0x20 added where it is ASCII and lies between 'A' and 'Z'.
std::uint64_t fold_word(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full, high = 0x8080808080808080ull;
    const std::uint64_t heptets = word & low7;
    const std::uint64_t above_z = heptets + 0x2525252525252525ull;  // 0x7f - 'Z'
    const std::uint64_t from_a = heptets + 0x3f3f3f3f3f3f3f3full;   // 0x80 - 'A'
    const std::uint64_t upper = ~word & high & (from_a ^ above_z);
    return word | (upper >> 2);
}

// The longest prefix that every recipient has, at most this long, is
// hashed at each "[" first: a "[" whose next bytes begin no recipient is
// passed over after a few word reads.
constexpr std::size_t longest_prefix = 16;

std::uint64_t prefix_hash(const char* bytes, std::size_t length) {
    std::uint64_t hash = 0;
    for (std::size_t at = 0; at < length; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, length - at < 8 ? length - at : 8);
        hash = (hash ^ fold_word(word)) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 29;
    }
    return hash >> 48;
}

struct Slot {
    std::uint64_t hash = 0;
    std::size_t length = 0;
    std::size_t first = 0;  // the first recipient with these folded bytes
    bool used = false;
    bool found = false;
};

// The recipients by their length and folded bytes: open addressing in a
// table of at least twice as many slots as recipients.
class RecipientTable {
  public:
    explicit RecipientTable(const std::vector<std::string_view>& recipients)
        : recipients_(recipients), same_as_(recipients.size()) {
        std::size_t size = 16;
        while (size < 2 * recipients.size()) size *= 2;
        slots_.resize(size);
        prefix_length_ = longest_prefix;
        for (std::string_view recipient : recipients)
            if (recipient.size() < prefix_length_) prefix_length_ = recipient.size();
        for (std::size_t i = 0; i < recipients.size(); ++i) add(i);
    }

    std::size_t longest() const { return longest_; }
    // Whether the bytes at `text` (at least prefix_length() of them) may
    // begin a recipient.
    std::size_t prefix_length() const { return prefix_length_; }
    bool may_begin(const char* text) const {
        const std::uint64_t bit = prefix_hash(text, prefix_length_);
        return (prefix_filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) != 0;
    }
    bool has_length(std::size_t length) const { return lengths_[length] != 0; }
    bool may_follow(char folded) const { return bytes_[static_cast<unsigned char>(folded)]; }
    bool all_found() const { return left_ == 0; }

    // The slot of the recipients whose folded bytes hash to `hash` with
    // `length`, that `text` (of that length) matches; none when none does.
    // Most texts are no recipient at all: one bit of a small filter tells.
    Slot* match(std::uint64_t hash, std::size_t length, std::string_view text) {
        const std::size_t bit = filter_bit(hash, length);
        if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return nullptr;
        for (std::size_t at = slot_of(hash, length);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (!slot.used) return nullptr;
            if (slot.hash == hash && slot.length == length &&
                equal_nocase(recipients_[slot.first], text))
                return &slot;
        }
    }

    void mark_found(Slot& slot) {
        slot.found = true;
        --left_;
    }

    // The recipient that first had the same folded bytes as recipient i.
    std::size_t same_as(std::size_t i) const { return same_as_[i]; }

  private:
    std::size_t slot_of(std::uint64_t hash, std::size_t length) const {
        return static_cast<std::size_t>(((hash + length) * 0xc4ceb9fe1a85ec53ull) >> 24) &
               (slots_.size() - 1);
    }

    void add(std::size_t i) {
        std::string_view recipient = recipients_[i];
        std::uint64_t hash = hash_start;
        for (char c : recipient) {
            hash = hash_step(hash, fold_ascii(c));
            bytes_[static_cast<unsigned char>(fold_ascii(c))] = true;
        }
        if (recipient.size() >= lengths_.size()) lengths_.resize(recipient.size() + 1);
        lengths_[recipient.size()] = 1;
        if (recipient.size() > longest_) longest_ = recipient.size();
        const std::uint64_t prefix = prefix_hash(recipient.data(), prefix_length_);
        prefix_filter_[prefix / 64] |= std::uint64_t{1} << (prefix % 64);
        if (Slot* same = match(hash, recipient.size(), recipient)) {
            same_as_[i] = same->first;
            return;
        }
        const std::size_t bit = filter_bit(hash, recipient.size());
        filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        std::size_t at = slot_of(hash, recipient.size());
        while (slots_[at].used) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = {hash, recipient.size(), i, true, false};
        same_as_[i] = i;
        ++left_;
    }

    const std::vector<std::string_view>& recipients_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> same_as_;
    std::vector<char> lengths_ = std::vector<char>(1, 0);
    std::array<bool, 256> bytes_{};
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(1024);  // 65536 bits
    std::vector<std::uint64_t> prefix_filter_ = std::vector<std::uint64_t>(1024);
    std::size_t prefix_length_ = 0;
    std::size_t longest_ = 0;
    std::size_t left_ = 0;
};

}  // namespace

std::vector<std::size_t> find_sections(std::string_view relations,
                                       const std::vector<std::string_view>& recipients) {
    std::vector<std::size_t> first(recipients.size(), not_found);
    if (recipients.empty()) return first;
    RecipientTable table(recipients);
    const char* text = relations.data();
    const std::size_t size = relations.size();
    for (std::size_t at = 0; at < size && !table.all_found(); ++at) {
        const void* bracket = std::memchr(text + at, '[', size - at);
        if (bracket == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(bracket) - text);
        if (size - at - 1 < table.prefix_length() || !table.may_begin(text + at + 1)) continue;
        // The recipients of length n that "[" at `at` begins, for n from 0
        // up to the longest one or the first byte that no recipient holds.
        std::uint64_t hash = hash_start;
        for (std::size_t length = 0;; ++length) {
            if (table.has_length(length)) {
                Slot* slot = table.match(hash, length, relations.substr(at + 1, length));
                if (slot != nullptr && !slot->found) {
                    first[slot->first] = at;
                    table.mark_found(*slot);
                }
            }
            if (length == table.longest() || at + 1 + length >= size) break;
            char folded = fold_ascii(text[at + 1 + length]);
            if (!table.may_follow(folded)) break;
            hash = hash_step(hash, folded);
        }
    }
    for (std::size_t i = 0; i < recipients.size(); ++i) first[i] = first[table.same_as(i)];
    return first;
}

}  // namespace vorlix
