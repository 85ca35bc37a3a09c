#include "lists/list_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/find.h"
#include "lists/address_match.h"
#include "lists/pattern_match.h"

namespace vorlix {

namespace {

// Raised whenever the division of a list or the judgement of its plain
// lines changes, so that no image of an older rule is ever used.
constexpr std::uint64_t index_format = 1;
constexpr char index_magic[8] = {'v', 'o', 'r', 'l', 'i', 'x', 'I', 'X'};
constexpr std::size_t longest_address_key = 255;
constexpr std::size_t gram_length = 4;  // a pattern line is found by its first bytes

// The forms of a key, each hashed apart.
enum KeyForm : std::uint64_t { begins_with, ends_with, in_domain, pattern_gram, whole_pattern };

// The head of an image: 64-bit words, in the byte order of the machine.
struct Head {
    char magic[8];
    std::uint64_t format;
    std::uint64_t kind;
    std::uint64_t identity[7];
    std::uint64_t line_count;
    std::uint64_t every_run_count;
    std::uint64_t bucket_count;
    std::uint64_t entry_count;
    std::uint64_t key_lengths[3][4];
    std::uint64_t every_run_check;
    std::uint64_t head_check;  // of the words before it
};

// The words of a list file's identity, as the index's head keeps them.
using IdentityWords = std::array<std::uint64_t, 7>;

IdentityWords identity_words(const FileIdentity& identity) {
    return {identity.device,
            identity.inode,
            identity.size,
            static_cast<std::uint64_t>(identity.modified_seconds),
            static_cast<std::uint64_t>(identity.modified_nanoseconds),
            static_cast<std::uint64_t>(identity.changed_seconds),
            static_cast<std::uint64_t>(identity.changed_nanoseconds)};
}

// A plain line in its bucket: the rest of its hash, for a pattern line the
// hash of its whole pattern (for an address line its form), its key length
// and the line.
struct Entry {
    std::uint32_t tag;
    std::uint32_t full;
    std::uint32_t key_length;
    std::uint32_t number;
    std::uint32_t start;
    std::uint32_t length;
};
constexpr std::size_t line_size = 3 * sizeof(std::uint32_t);
constexpr std::size_t bucket_size = 2 * sizeof(std::uint32_t);  // first entry, check

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Keys are hashed as polynomials of their folded bytes, so that the hash of
// any part of a sender or a text follows from two prefix sums.
constexpr std::uint64_t base = 0x100000001b3ULL;

std::uint64_t byte_value(char c) {
    return static_cast<unsigned char>(fold_ascii(c)) + 1u;
}

std::uint64_t polynomial(std::string_view key) {
    std::uint64_t h = 0;
    for (char c : key) h = h * base + byte_value(c);
    return h;
}

std::uint64_t key_hash(std::uint64_t poly, std::size_t length, KeyForm form) {
    return mix(poly ^ (static_cast<std::uint64_t>(length) * 0x9e3779b97f4a7c15ULL) ^
               (static_cast<std::uint64_t>(form) << 58));
}

// The prefix sums of a folded text: the polynomial of any part of it.
class Prefixes {
  public:
    explicit Prefixes(std::string_view text) : sums_(text.size() + 1), powers_(text.size() + 1) {
        powers_[0] = 1;
        for (std::size_t i = 0; i < text.size(); ++i) {
            sums_[i + 1] = sums_[i] * base + byte_value(text[i]);
            powers_[i + 1] = powers_[i] * base;
        }
    }
    std::uint64_t of(std::size_t at, std::size_t length) const {
        return sums_[at + length] - sums_[at] * powers_[length];
    }

  private:
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> powers_;
};

std::uint64_t check_words(std::uint64_t check, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        check = mix(check ^ word);
    }
    std::uint64_t rest = 0;
    if (bytes % 8 != 0) std::memcpy(&rest, p + bytes - bytes % 8, bytes % 8);
    return mix(check ^ rest ^ bytes);
}

std::uint32_t bucket_check(std::uint64_t bucket, const char* entries, std::size_t count) {
    return static_cast<std::uint32_t>(
        check_words(mix(bucket + 0x5bd1e995), entries, count * sizeof(Entry)));
}

template <typename T>
T read_at(std::string_view image, std::size_t at) {
    T value;
    std::memcpy(&value, image.data() + at, sizeof(T));
    return value;
}

std::size_t aligned(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

void append_line(std::string& out, const IndexedLine& line) {
    const std::uint32_t words[3] = {line.number, line.start, line.length};
    out.append(reinterpret_cast<const char*>(words), sizeof(words));
}

struct Planned {
    std::uint64_t hash;
    Entry entry;
};

// The key of a plain line of `kind`, as an entry without its line; none for
// a line that every run looks at.
std::optional<Planned> plan_line(ListKind kind, std::string_view line, const LineFacts& facts,
                                 std::uint64_t (&key_lengths)[3][4]) {
    if (kind == ListKind::address) {
        std::optional<AddressKey> key = address_key_of(line, facts);
        if (!key || key->text.size() > longest_address_key) return std::nullopt;
        const std::size_t k = key->text.size();
        const auto form = static_cast<std::size_t>(key->form);
        key_lengths[form][(k - 1) / 64] |= std::uint64_t{1} << ((k - 1) % 64);
        const std::uint64_t hash =
            key_hash(polynomial(key->text), k, static_cast<KeyForm>(key->form));
        return Planned{hash,
                       {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(form),
                        static_cast<std::uint32_t>(k), 0, 0, 0}};
    }
    std::optional<std::string_view> pattern = pattern_of_line(line, facts);
    if (!pattern) return std::nullopt;
    const std::size_t n = pattern->size();
    const std::size_t g = std::min(n, gram_length);
    const std::uint64_t hash = key_hash(polynomial(pattern->substr(0, g)), g, pattern_gram);
    const std::uint64_t full = key_hash(polynomial(*pattern), n, whole_pattern);
    return Planned{hash,
                   {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(full >> 32),
                    static_cast<std::uint32_t>(n), 0, 0, 0}};
}

// The fewest buckets, a power of two, for about two entries each.
std::size_t bucket_count_for(std::size_t entries) {
    std::size_t count = 1;
    while (count * 2 < entries) count *= 2;
    return count;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
    return {
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),        static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::string build_list_index(std::string& bytes, ListKind kind, const FileIdentity& identity) {
    if (bytes.size() > largest_indexed_list) return {};
    Head head{};
    std::memcpy(head.magic, index_magic, sizeof(index_magic));
    head.format = index_format;
    head.kind = static_cast<std::uint64_t>(kind);
    const IdentityWords id = identity_words(identity);
    std::memcpy(head.identity, id.data(), sizeof(id));

    std::string every_run;
    std::vector<Planned> planned;
    // About one line in 20 bytes: fewer copies of the plan as it grows.
    planned.reserve(bytes.size() / 20 + 1);
    ListCursor cursor;
    ListLine line;
    for (;;) {
        const std::size_t from = cursor.position;
        if (!split_list_line(bytes, cursor, line)) break;
        // The division writes a NUL over each line end: it is put back, so
        // that the text can still be scanned as it was read.
        const std::size_t end = line.start + line.length;
        if (end < bytes.size())
            bytes[end] =
                cursor.last_cr != std::string::npos && from <= cursor.last_cr ? '\r' : '\n';
        const IndexedLine at{static_cast<std::uint32_t>(line.number),
                             static_cast<std::uint32_t>(line.start),
                             static_cast<std::uint32_t>(line.length)};
        std::optional<Planned> plain =
            plan_line(kind, line.bytes(bytes), line.facts, head.key_lengths);
        if (!plain) {
            append_line(every_run, at);
            continue;
        }
        plain->entry.number = at.number;
        plain->entry.start = at.start;
        plain->entry.length = at.length;
        planned.push_back(*plain);
    }
    head.line_count = static_cast<std::uint32_t>(cursor.number);
    head.every_run_count = every_run.size() / line_size;
    head.every_run_check = check_words(0, every_run.data(), every_run.size());
    const std::size_t buckets = bucket_count_for(planned.size());
    head.bucket_count = buckets;
    head.entry_count = planned.size();

    // The image is made in one piece of memory, its size known: a list of
    // a million lines has an image of some 28 MB, and every copy of it
    // costs about as much as reading the list.
    const std::size_t buckets_at = aligned(sizeof(Head) + every_run.size());
    const std::size_t entries_at = buckets_at + (buckets + 1) * bucket_size;
    std::string image(entries_at + planned.size() * sizeof(Entry), '\0');
    char* out = image.data();

    // Entries by bucket, each bucket in the order of the list.
    std::vector<std::uint32_t> first(buckets + 1, 0);
    for (const Planned& p : planned) ++first[(p.hash & (buckets - 1)) + 1];
    for (std::size_t b = 0; b < buckets; ++b) first[b + 1] += first[b];
    {
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (const Planned& p : planned)
            std::memcpy(out + entries_at + next[p.hash & (buckets - 1)]++ * sizeof(Entry), &p.entry,
                        sizeof(Entry));
    }
    for (std::size_t b = 0; b <= buckets; ++b) {
        const std::uint32_t check =
            b == buckets ? 0
                         : bucket_check(b, out + entries_at + first[b] * sizeof(Entry),
                                        first[b + 1] - first[b]);
        const std::uint32_t words[2] = {first[b], check};
        std::memcpy(out + buckets_at + b * bucket_size, words, sizeof(words));
    }
    head.head_check = check_words(0, &head, offsetof(Head, head_check));
    std::memcpy(out, &head, sizeof(head));
    if (!every_run.empty()) std::memcpy(out + sizeof(Head), every_run.data(), every_run.size());
    return image;
}

std::optional<ListIndex> ListIndex::open(std::string_view image, ListKind kind,
                                         const FileIdentity& identity) {
    if (image.size() < sizeof(Head)) return std::nullopt;
    const Head head = read_at<Head>(image, 0);
    if (std::memcmp(head.magic, index_magic, sizeof(index_magic)) != 0 ||
        head.format != index_format || head.kind != static_cast<std::uint64_t>(kind) ||
        head.head_check != check_words(0, &head, offsetof(Head, head_check)))
        return std::nullopt;
    const IdentityWords id = identity_words(identity);
    if (std::memcmp(head.identity, id.data(), sizeof(id)) != 0) return std::nullopt;
    const std::uint64_t limit = image.size();
    if (head.line_count > 0xffffffffULL || head.every_run_count > limit / line_size ||
        head.entry_count > limit / sizeof(Entry) || head.bucket_count == 0 ||
        head.bucket_count > limit / bucket_size ||
        (head.bucket_count & (head.bucket_count - 1)) != 0)
        return std::nullopt;
    ListIndex index;
    index.image_ = image;
    index.line_count_ = static_cast<std::uint32_t>(head.line_count);
    index.every_run_at_ = sizeof(Head);
    index.every_run_count_ = head.every_run_count;
    index.buckets_at_ = aligned(index.every_run_at_ + index.every_run_count_ * line_size);
    index.bucket_mask_ = head.bucket_count - 1;
    index.entries_at_ = index.buckets_at_ + (head.bucket_count + 1) * bucket_size;
    index.entry_count_ = head.entry_count;
    if (index.entries_at_ + index.entry_count_ * sizeof(Entry) != limit) return std::nullopt;
    if (check_words(0, image.data() + index.every_run_at_, index.every_run_count_ * line_size) !=
        head.every_run_check)
        return std::nullopt;
    std::memcpy(index.key_lengths_, head.key_lengths, sizeof(head.key_lengths));
    return index;
}

namespace {

// The word of a filter and the two bits in it of a key, from the tag of
// its hash (the part that its entry keeps, as mixed as the whole): the
// word from its low bits, the bits from its high ones (for a filter of
// more than 2^20 words the two overlap, and it passes a little more).
struct FilterBits {
    std::size_t word;
    std::uint64_t bits;
};

FilterBits filter_bits(std::uint32_t tag, std::size_t words) {
    return {tag & (words - 1),
            (std::uint64_t{1} << (tag >> 26)) | (std::uint64_t{1} << ((tag >> 20) & 63))};
}

}  // namespace

bool ListIndex::ready_for_many_lookups() {
    // Some 16 bits a key: about one part in 60 that no key has gets past it.
    std::size_t words = 1;
    while (words * 4 < entry_count_) words *= 2;
    std::vector<std::uint64_t> filter(words, 0);
    std::uint8_t short_patterns = 0;
    for (std::uint64_t b = 0; b <= bucket_mask_; ++b) {
        const std::size_t at = buckets_at_ + b * bucket_size;
        const std::uint32_t begin = read_at<std::uint32_t>(image_, at);
        const std::uint32_t check = read_at<std::uint32_t>(image_, at + sizeof(std::uint32_t));
        const std::uint32_t end = read_at<std::uint32_t>(image_, at + bucket_size);
        if (begin > end || end > entry_count_) return false;
        const char* entries = image_.data() + entries_at_ + begin * sizeof(Entry);
        if (bucket_check(b, entries, end - begin) != check) return false;
        for (std::size_t e = 0; e < end - begin; ++e) {
            const Entry entry = read_at<Entry>(image_, entries_at_ + (begin + e) * sizeof(Entry));
            const FilterBits f = filter_bits(entry.tag, words);
            filter[f.word] |= f.bits;
            if (entry.key_length < gram_length)
                short_patterns |= std::uint8_t(1u << entry.key_length);
        }
    }
    checked_ = true;
    filter_ = std::move(filter);
    short_patterns_ = short_patterns;
    return true;
}

bool ListIndex::may_hold(std::uint64_t hash) const {
    if (filter_.empty()) return true;
    const FilterBits f = filter_bits(static_cast<std::uint32_t>(hash >> 32), filter_.size());
    return (filter_[f.word] & f.bits) == f.bits;
}

std::optional<ListIndex::Bucket> ListIndex::bucket(std::uint64_t hash) const {
    const std::uint64_t b = hash & bucket_mask_;
    const std::size_t at = buckets_at_ + b * bucket_size;
    const std::uint32_t begin = read_at<std::uint32_t>(image_, at);
    const std::uint32_t check = read_at<std::uint32_t>(image_, at + sizeof(std::uint32_t));
    const std::uint32_t end = read_at<std::uint32_t>(image_, at + bucket_size);
    if (begin > end || end > entry_count_) return std::nullopt;
    if (!checked_ &&
        bucket_check(b, image_.data() + entries_at_ + begin * sizeof(Entry), end - begin) != check)
        return std::nullopt;
    return Bucket{begin, end};
}

std::optional<std::vector<IndexedLine>> ListIndex::with_every_run_lines(
    std::vector<IndexedLine> found) const {
    std::sort(found.begin(), found.end(),
              [](const IndexedLine& a, const IndexedLine& b) { return a.number < b.number; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const IndexedLine& a, const IndexedLine& b) {
                                return a.number == b.number;
                            }),
                found.end());
    std::vector<IndexedLine> lines;
    lines.reserve(found.size() + every_run_count_);
    std::size_t next = 0;
    for (std::size_t i = 0; i < every_run_count_; ++i) {
        const IndexedLine line = read_at<IndexedLine>(image_, every_run_at_ + i * line_size);
        while (next < found.size() && found[next].number < line.number)
            lines.push_back(found[next++]);
        lines.push_back(line);
    }
    while (next < found.size()) lines.push_back(found[next++]);
    // The image's places must lie in the list and its numbers rise.
    std::uint32_t previous = 0;
    const std::uint64_t size = read_at<Head>(image_, 0).identity[2];
    for (const IndexedLine& line : lines) {
        if (line.number <= previous || line.number > line_count_ ||
            std::uint64_t{line.start} + line.length > size)
            return std::nullopt;
        previous = line.number;
    }
    return lines;
}

std::optional<std::vector<IndexedLine>> ListIndex::address_lines(std::string_view sender) const {
    const Prefixes prefixes(sender);
    const std::size_t s = sender.size();
    std::vector<IndexedLine> found;
    for (std::size_t form = 0; form < 3; ++form) {
        for (std::size_t k = 1; k <= longest_address_key && k <= s; ++k) {
            if (((key_lengths_[form][(k - 1) / 64] >> ((k - 1) % 64)) & 1) == 0) continue;
            if (form == in_domain &&
                (k == s || (sender[s - k - 1] != '@' && sender[s - k - 1] != '.')))
                continue;
            const std::size_t at = form == begins_with ? 0 : s - k;
            const std::uint64_t hash = key_hash(prefixes.of(at, k), k, static_cast<KeyForm>(form));
            if (!may_hold(hash)) continue;
            std::optional<Bucket> b = bucket(hash);
            if (!b) return std::nullopt;
            for (std::size_t e = b->begin; e < b->end; ++e) {
                const Entry entry = read_at<Entry>(image_, entries_at_ + e * sizeof(Entry));
                if (entry.tag == static_cast<std::uint32_t>(hash >> 32) && entry.full == form &&
                    entry.key_length == k)
                    found.push_back({entry.number, entry.start, entry.length});
            }
        }
    }
    return with_every_run_lines(std::move(found));
}

std::optional<std::vector<IndexedLine>> ListIndex::pattern_lines(std::string_view text) const {
    const Prefixes prefixes(text);
    const std::size_t t = text.size();
    std::vector<IndexedLine> found;
    // One length of gram at a time, in a tight loop of hashes and looks at
    // the filter.
    for (std::size_t g = 1; g <= gram_length && g <= t; ++g) {
        if (g < gram_length && ((short_patterns_ >> g) & 1) == 0) continue;
        for (std::size_t i = 0; i + g <= t; ++i) {
            const std::uint64_t hash = key_hash(prefixes.of(i, g), g, pattern_gram);
            if (!may_hold(hash)) continue;
            std::optional<Bucket> b = bucket(hash);
            if (!b) return std::nullopt;
            for (std::size_t e = b->begin; e < b->end; ++e) {
                const Entry entry = read_at<Entry>(image_, entries_at_ + e * sizeof(Entry));
                const std::size_t n = entry.key_length;
                if (entry.tag != static_cast<std::uint32_t>(hash >> 32)) continue;
                if ((g < gram_length ? n != g : n < gram_length) || n > t - i) continue;
                const std::uint64_t full = key_hash(prefixes.of(i, n), n, whole_pattern);
                if (entry.full == static_cast<std::uint32_t>(full >> 32))
                    found.push_back({entry.number, entry.start, entry.length});
            }
        }
    }
    return with_every_run_lines(std::move(found));
}

}  // namespace vorlix
