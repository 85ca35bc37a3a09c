#include "lists/list_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "core/find.h"
#include "lists/address_match.h"
#include "lists/pattern_match.h"
#include "platform/mapped_file.h"

namespace vorlix {

namespace {

// Raised whenever the division of a list, the judgement of its plain
// lines or the image changes, so that no image of an older rule is ever
// used.
constexpr std::uint64_t index_format = 3;
constexpr char index_magic[8] = {'v', 'o', 'r', 'l', 'i', 'x', 'I', 'X'};
constexpr std::size_t longest_address_key = 255;
constexpr std::size_t longest_indexed_pattern = 255;  // its length is kept in a byte
constexpr std::size_t gram_length = 4;                // a pattern line is found by its first bytes
// A worker's filter finds a longer pattern by this many of its first bytes.
constexpr std::size_t long_gram_length = 8;
// A place in the list is kept for the first of every this many lines of a
// chunk: a line named is read from there.
constexpr std::uint32_t checkpoint_spacing = 64;
// The plain lines are put in their buckets in this many parts at once.
constexpr unsigned partition_bits = 6;
constexpr std::size_t partitions = std::size_t{1} << partition_bits;

// The forms of a key, each hashed apart.
// (long_gram: in a worker's filter only, never in an image)
enum KeyForm : std::uint64_t {
    begins_with,
    ends_with,
    in_domain,
    pattern_gram,
    whole_pattern,
    long_gram
};

// The head of an image: 64-bit words, in the byte order of the machine.
struct Head {
    char magic[8];
    std::uint64_t format;
    std::uint64_t kind;
    std::uint64_t identity[7];
    std::uint64_t line_count;
    std::uint64_t last_cr;
    std::uint64_t every_run_count;
    std::uint64_t checkpoint_count;
    std::uint64_t bucket_bits;
    std::uint64_t entry_count;
    std::uint64_t key_lengths[3][4];
    std::uint64_t tables_check;  // of the lines that every run looks at and the checkpoints
    std::uint64_t head_check;    // of the words before it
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

// A plain line in its bucket: the rest of its hash (for a pattern line,
// the hash of its whole pattern with its length in the low byte) and the
// place where it starts.
struct Entry {
    std::uint32_t tag;
    std::uint32_t start;
};
// The first of a run of lines: where it starts, and its number.
struct Checkpoint {
    std::uint32_t start;
    std::uint32_t number;
};
static_assert(sizeof(Entry) == 8, "an entry is one word");
constexpr std::size_t line_size = 3 * sizeof(std::uint32_t);
constexpr std::size_t bucket_size = 2 * sizeof(std::uint32_t);  // first entry, check

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Eight bytes with the capitals among them turned to small letters, as
// fold_ascii turns each.
std::uint64_t fold_word(std::uint64_t w) {
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t low7 = w & ~high;
    const std::uint64_t above_z = low7 + 0x2525252525252525ULL;  // 'Z' + 1 reaches 0x80
    const std::uint64_t from_a = low7 + 0x3f3f3f3f3f3f3f3fULL;   // 'A' reaches 0x80
    const std::uint64_t capitals = (from_a ^ above_z) & ~w & high;
    return w | (capitals >> 2);
}

// The last `rest` bytes (1 to 7) of the key as one word, the first of
// them lowest: read in one piece when the key is long enough, since a
// call to copy a few bytes costs more than the hash of eight.
std::uint64_t tail_word(std::string_view key, std::size_t rest) {
    std::uint64_t w = 0;
    if (key.size() >= 8) {
        std::memcpy(&w, key.data() + key.size() - 8, 8);
        return w >> (8 * (8 - rest));
    }
    for (std::size_t j = 0; j < rest; ++j)
        w |= std::uint64_t{static_cast<unsigned char>(key[key.size() - rest + j])} << (8 * j);
    return w;
}

// The hash of a key, letters folded, eight bytes at a step.
inline std::uint64_t key_hash(std::string_view key, KeyForm form) {
    std::uint64_t h = (static_cast<std::uint64_t>(key.size()) * 0x9e3779b97f4a7c15ULL) ^
                      (static_cast<std::uint64_t>(form) << 58);
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key.data() + i, 8);
        h = (h ^ fold_word(w)) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    if (i < key.size()) {
        h = (h ^ fold_word(tail_word(key, key.size() - i))) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return mix(h);
}

// The tag of a pattern line, from its whole pattern and the hash of its
// first bytes (`gram`, whose high half gives its bucket): 16 bits of the
// hash of the whole pattern, 8 bits of the gram's hash and its length.
std::uint32_t pattern_tag(std::string_view pattern, std::uint64_t gram) {
    const std::uint64_t full = key_hash(pattern, whole_pattern);
    return (static_cast<std::uint32_t>(full >> 48) << 16) |
           (static_cast<std::uint32_t>(gram & 0xff) << 8) |
           static_cast<std::uint32_t>(pattern.size());
}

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

// The check value of a bucket: each of its entries folded in with a
// multiplication, the whole mixed once (a full mix per entry would cost
// the making of an index a tenth of its time).
std::uint32_t bucket_check(std::uint64_t bucket, const char* entries, std::size_t count) {
    std::uint64_t h = mix(bucket + 0x5bd1e995) ^ count;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t word;
        std::memcpy(&word, entries + i * sizeof(Entry), sizeof(word));
        h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return static_cast<std::uint32_t>(mix(h));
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

// A plain line, before it has a bucket: the high half of its hash (whose
// top bits are its bucket), its tag and its place.
struct Plan {
    std::uint32_t high;
    std::uint32_t tag;
    std::uint32_t start;
};

std::size_t partition_of(std::uint32_t high) {
    return high >> (32 - partition_bits);
}

// The plan of a plain line of `kind`; none for a line that every run
// looks at.
std::optional<Plan> plan_line(ListKind kind, std::string_view line, const LineFacts& facts,
                              std::uint64_t (&key_lengths)[3][4]) {
    if (kind == ListKind::address) {
        std::optional<AddressKey> key = address_key_of(line, facts);
        if (!key || key->text.size() > longest_address_key) return std::nullopt;
        const std::size_t k = key->text.size();
        const auto form = static_cast<std::size_t>(key->form);
        key_lengths[form][(k - 1) / 64] |= std::uint64_t{1} << ((k - 1) % 64);
        const std::uint64_t hash = key_hash(key->text, static_cast<KeyForm>(key->form));
        return Plan{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(hash), 0};
    }
    std::optional<std::string_view> pattern = pattern_of_line(line, facts);
    if (!pattern || pattern->size() > longest_indexed_pattern) return std::nullopt;
    const std::size_t g = std::min(pattern->size(), gram_length);
    const std::uint64_t hash = key_hash(pattern->substr(0, g), pattern_gram);
    return Plan{static_cast<std::uint32_t>(hash >> 32), pattern_tag(*pattern, hash), 0};
}

// What one chunk of the list gives the image; numbers count its lines
// from 0.
struct ChunkPlan {
    std::unique_ptr<Plan[]> plans;  // by partition, each in the order of the list
    std::size_t plan_count = 0;
    std::array<std::uint32_t, partitions + 1> partition_at{};
    std::vector<IndexedLine> every_run;
    std::vector<Checkpoint> checkpoints;
    std::uint64_t key_lengths[3][4] = {};
    std::uint32_t count = 0;
    bool divided = false;
};

// The plans of chunk k. The results are gathered in objects of this
// thread's own, and moved to `result` at the end: the results of the
// chunks lie side by side, and a write to one on each line would keep the
// threads waiting for each other's caches.
void plan_chunk(ListKind kind, const ListChunks& chunks, std::size_t k, PieceReader& reader,
                std::vector<Plan>& scratch_of_worker, ChunkPlan& result) {
    std::vector<Plan> scratch = std::move(scratch_of_worker);
    scratch.clear();
    ChunkPlan out;
    std::uint32_t count = 0;
    out.divided = walk_chunk(
        chunks, k, reader,
        [&](std::string_view bytes, std::uint64_t start, const LineFacts& facts,
            std::uint32_t index) {
            const auto at = static_cast<std::uint32_t>(start);
            count = index + 1;
            if (index % checkpoint_spacing == 0) out.checkpoints.push_back({at, index});
            std::optional<Plan> plan = plan_line(kind, bytes, facts, out.key_lengths);
            if (!plan) {
                out.every_run.push_back({index, at, static_cast<std::uint32_t>(bytes.size())});
                return;
            }
            plan->start = at;
            scratch.push_back(*plan);
        });
    out.count = count;
    std::array<std::uint32_t, partitions + 1> next{};
    for (const Plan& plan : scratch) ++next[partition_of(plan.high) + 1];
    for (std::size_t p = 0; p < partitions; ++p) next[p + 1] += next[p];
    out.partition_at = next;
    // Not cleared first: every plan is written once.
    out.plans = std::make_unique_for_overwrite<Plan[]>(scratch.size());
    out.plan_count = scratch.size();
    for (const Plan& plan : scratch) out.plans[next[partition_of(plan.high)]++] = plan;
    result = std::move(out);
    scratch_of_worker = std::move(scratch);
}

// The fewest buckets, a power of two and at least one per partition, for
// at most four entries each.
unsigned bucket_bits_for(std::size_t entries) {
    unsigned bits = partition_bits;
    while ((std::size_t{4} << bits) < entries && bits < 31) ++bits;
    return bits;
}

// The entries and buckets of partition p, from every chunk in turn, so
// that each bucket holds its lines in the order of the list: its buckets
// written from `buckets_out`, its entries (from `first_entry` on) from
// `entries_out`.
void fill_partition(std::size_t p, const std::vector<ChunkPlan>& chunks, unsigned bits,
                    std::uint32_t first_entry, char* buckets_out, char* entries_out) {
    const unsigned shift = 32 - bits;
    const std::size_t per_partition = std::size_t{1} << (bits - partition_bits);
    const std::size_t first_bucket = p * per_partition;
    std::vector<std::uint32_t> next(per_partition + 1, 0);
    for (const ChunkPlan& chunk : chunks)
        for (std::uint32_t i = chunk.partition_at[p]; i < chunk.partition_at[p + 1]; ++i)
            ++next[(chunk.plans[i].high >> shift) - first_bucket + 1];
    for (std::size_t b = 0; b < per_partition; ++b) next[b + 1] += next[b];
    const std::vector<std::uint32_t> first(next.begin(), next.end());
    for (const ChunkPlan& chunk : chunks) {
        for (std::uint32_t i = chunk.partition_at[p]; i < chunk.partition_at[p + 1]; ++i) {
            const Plan& plan = chunk.plans[i];
            const Entry entry{plan.tag, plan.start};
            const std::uint32_t at = next[(plan.high >> shift) - first_bucket]++;
            std::memcpy(entries_out + std::size_t{at} * sizeof(Entry), &entry, sizeof(Entry));
        }
    }
    for (std::size_t b = 0; b < per_partition; ++b) {
        const std::uint32_t check =
            bucket_check(first_bucket + b, entries_out + std::size_t{first[b]} * sizeof(Entry),
                         first[b + 1] - first[b]);
        const std::uint32_t words[2] = {first_entry + first[b], check};
        std::memcpy(buckets_out + b * bucket_size, words, sizeof(words));
    }
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
    return {
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),        static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::optional<IndexImage> build_list_index(const ListSource& list, ListKind kind,
                                           const FileIdentity& identity, const ImageSink* sink) {
    if (list.size > largest_indexed_list) return std::nullopt;
    const std::optional<ListChunks> chunks = cut_list(list);
    if (!chunks) return std::nullopt;
    // Each chunk divided and planned on its own, on several threads.
    std::vector<ChunkPlan> planned(chunks->count());
    const std::size_t workers = survey_threads(*chunks);
    std::vector<PieceReader> readers(workers, PieceReader(list));
    std::vector<std::vector<Plan>> scratch(workers);
    run_tasks(planned.size(), workers, [&](std::size_t k, std::size_t worker) {
        plan_chunk(kind, *chunks, k, readers[worker], scratch[worker], planned[k]);
    });
    scratch.clear();

    Head head{};
    std::memcpy(head.magic, index_magic, sizeof(index_magic));
    head.format = index_format;
    head.kind = static_cast<std::uint64_t>(kind);
    const IdentityWords id = identity_words(identity);
    std::memcpy(head.identity, id.data(), sizeof(id));
    head.last_cr = chunks->last_cr;
    std::uint64_t lines = 0;
    std::uint64_t entries = 0;
    for (const ChunkPlan& chunk : planned) {
        if (!chunk.divided) return std::nullopt;
        lines += chunk.count;
        head.every_run_count += chunk.every_run.size();
        head.checkpoint_count += chunk.checkpoints.size();
        entries += chunk.plan_count;
        for (std::size_t f = 0; f < 3; ++f)
            for (std::size_t w = 0; w < 4; ++w) head.key_lengths[f][w] |= chunk.key_lengths[f][w];
    }
    head.line_count = lines;
    head.entry_count = entries;
    const unsigned bits = bucket_bits_for(entries);
    head.bucket_bits = bits;
    const std::size_t buckets = std::size_t{1} << bits;

    const std::size_t every_run_at = sizeof(Head);
    const std::size_t checkpoints_at = aligned(every_run_at + head.every_run_count * line_size);
    const std::size_t buckets_at = checkpoints_at + head.checkpoint_count * sizeof(Checkpoint);
    const std::size_t entries_at = buckets_at + (buckets + 1) * bucket_size;
    IndexImage image;
    image.size = entries_at + entries * sizeof(Entry);
    // The tables before the buckets are made here; with a sink the rest is
    // written a partition at a time from each thread's own buffers, and
    // the image is never held whole.
    std::vector<char> tables(buckets_at, '\0');
    char* out = tables.data();
    if (sink == nullptr) {
        // Not cleared: every byte is written below, most on the threads.
        image.bytes = std::make_unique_for_overwrite<char[]>(image.size);
        out = image.bytes.get();
        std::memset(out, 0, buckets_at);
    }

    // The numbers of the chunks' lines follow on from the chunk before.
    std::uint32_t before = 0;
    std::size_t every_run_written = 0;
    std::size_t checkpoints_written = 0;
    std::vector<std::uint32_t> partition_first(partitions + 1, 0);
    for (const ChunkPlan& chunk : planned) {
        for (IndexedLine line : chunk.every_run) {
            line.number += before + 1;
            std::memcpy(out + every_run_at + every_run_written++ * line_size, &line, line_size);
        }
        for (Checkpoint checkpoint : chunk.checkpoints) {
            checkpoint.number += before + 1;
            std::memcpy(out + checkpoints_at + checkpoints_written++ * sizeof(Checkpoint),
                        &checkpoint, sizeof(Checkpoint));
        }
        for (std::size_t p = 0; p < partitions; ++p)
            partition_first[p + 1] += chunk.partition_at[p + 1] - chunk.partition_at[p];
        before += chunk.count;
    }
    for (std::size_t p = 0; p < partitions; ++p) partition_first[p + 1] += partition_first[p];
    const std::size_t per_partition = buckets / partitions;
    std::atomic<bool> written{true};
    std::vector<std::vector<char>> own(workers);
    run_tasks(partitions, workers, [&](std::size_t p, std::size_t worker) {
        const std::size_t bucket_bytes = per_partition * bucket_size;
        const std::size_t entry_bytes =
            std::size_t{partition_first[p + 1] - partition_first[p]} * sizeof(Entry);
        const std::size_t buckets_place = buckets_at + p * bucket_bytes;
        const std::size_t entries_place = entries_at + partition_first[p] * sizeof(Entry);
        if (sink == nullptr) {
            fill_partition(p, planned, bits, partition_first[p], out + buckets_place,
                           out + entries_place);
            return;
        }
        std::vector<char> buffer = std::move(own[worker]);
        buffer.resize(bucket_bytes + entry_bytes);
        fill_partition(p, planned, bits, partition_first[p], buffer.data(),
                       buffer.data() + bucket_bytes);
        if (!(*sink)(buckets_place, {buffer.data(), bucket_bytes}) ||
            !(*sink)(entries_place, {buffer.data() + bucket_bytes, entry_bytes}))
            written = false;
        own[worker] = std::move(buffer);
    });
    const std::uint32_t end_words[2] = {static_cast<std::uint32_t>(entries), 0};
    head.tables_check = check_words(0, out + every_run_at, buckets_at - every_run_at);
    head.head_check = check_words(0, &head, offsetof(Head, head_check));
    std::memcpy(out, &head, sizeof(head));
    if (sink == nullptr) {
        std::memcpy(out + buckets_at + buckets * bucket_size, end_words, sizeof(end_words));
        return image;
    }
    if (!written ||
        !(*sink)(buckets_at + buckets * bucket_size,
                 {reinterpret_cast<const char*>(end_words), sizeof(end_words)}) ||
        !(*sink)(0, {tables.data(), tables.size()}))
        return std::nullopt;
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
        head.checkpoint_count > limit / sizeof(Checkpoint) ||
        head.entry_count > limit / sizeof(Entry) || head.bucket_bits < partition_bits ||
        head.bucket_bits > 31 || (std::uint64_t{1} << head.bucket_bits) > limit / bucket_size)
        return std::nullopt;
    ListIndex index;
    index.image_ = image;
    index.line_count_ = static_cast<std::uint32_t>(head.line_count);
    index.last_cr_ = head.last_cr;
    index.every_run_at_ = sizeof(Head);
    index.every_run_count_ = head.every_run_count;
    index.checkpoints_at_ = aligned(index.every_run_at_ + index.every_run_count_ * line_size);
    index.checkpoint_count_ = head.checkpoint_count;
    index.buckets_at_ = index.checkpoints_at_ + index.checkpoint_count_ * sizeof(Checkpoint);
    index.bucket_bits_ = static_cast<unsigned>(head.bucket_bits);
    index.entries_at_ =
        index.buckets_at_ + ((std::size_t{1} << head.bucket_bits) + 1) * bucket_size;
    index.entry_count_ = head.entry_count;
    if (index.entries_at_ + index.entry_count_ * sizeof(Entry) != limit) return std::nullopt;
    if (check_words(0, image.data() + index.every_run_at_,
                    index.buckets_at_ - index.every_run_at_) != head.tables_check)
        return std::nullopt;
    if (head.line_count > 0 && index.checkpoint_count_ == 0) return std::nullopt;
    std::memcpy(index.key_lengths_, head.key_lengths, sizeof(head.key_lengths));
    index.patterns_ = kind != ListKind::address;
    return index;
}

namespace {

// The word of a filter and the two bits in it of a key.
struct FilterBits {
    std::size_t word;
    std::uint64_t bits;
};

// Of an address key, from the tag of its entry (the low half of its hash,
// as mixed as the whole; the high half gives its bucket): the word from
// its low bits, the bits from its high ones (for a filter of more than
// 2^20 words the two overlap, and it passes a little more). Of a
// pattern's first bytes, whose entry keeps of their hash only the bucket
// and 8 bits: the word from the bucket (about as many words as buckets),
// the bits from those 8 (the low six and the high six), so that the look
// at the filter needs no hash of its own.
FilterBits filter_bits(bool patterns, std::uint64_t bucket, std::uint32_t tag, std::size_t words) {
    if (!patterns)
        return {tag & (words - 1),
                (std::uint64_t{1} << (tag >> 26)) | (std::uint64_t{1} << ((tag >> 20) & 63))};
    const std::uint32_t gram = (tag >> 8) & 0xff;
    return {static_cast<std::size_t>(bucket & (words - 1)),
            (std::uint64_t{1} << (gram & 63)) | (std::uint64_t{1} << (gram >> 2))};
}

}  // namespace

namespace {

// The whole list, from memory or read from its file; empty when it cannot
// be read.
std::string_view whole_list(const ListSource& list, std::string& read) {
    if (list.bytes.size() == list.size) return list.bytes;
    if (list.fd < 0) return {};
    read.resize(list.size);
    if (!platform::read_part(list.fd, 0, read.size(), read.data())) return {};
    return read;
}

// The first `long_gram_length` bytes of the pattern of a plain pattern
// line that starts at `start`, found as pattern_of_line finds it: after
// the line's first ":", its blanks, the operator and its blanks.
std::optional<std::string_view> long_gram_at(std::string_view list, std::size_t start) {
    std::size_t at = list.find(':', start);
    if (at == std::string_view::npos) return std::nullopt;
    for (++at; at < list.size() && list[at] == ' ';) ++at;
    for (++at; at < list.size() && list[at] == ' ';) ++at;
    if (at + long_gram_length > list.size()) return std::nullopt;
    return list.substr(at, long_gram_length);
}

// The word and the two bits of a hash in a filter of `words` words.
FilterBits hash_bits(std::uint64_t hash, std::size_t words) {
    return {static_cast<std::size_t>(hash & (words - 1)),
            (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << ((hash >> 52) & 63))};
}

// The fewest words for some 16 bits a key: about one part in 60 that no
// key has gets past it.
std::size_t filter_words(std::size_t keys) {
    std::size_t words = 1;
    while (words * 4 < keys) words *= 2;
    return words;
}

}  // namespace

template <typename Visit>
bool ListIndex::each_entry(Visit visit) const {
    const std::uint64_t buckets = std::uint64_t{1} << bucket_bits_;
    for (std::uint64_t b = 0; b < buckets; ++b) {
        const std::size_t at = buckets_at_ + b * bucket_size;
        const std::uint32_t begin = read_at<std::uint32_t>(image_, at);
        const std::uint32_t end = read_at<std::uint32_t>(image_, at + bucket_size);
        if (begin > end || end > entry_count_) return false;
        for (std::size_t e = begin; e < end; ++e)
            if (!visit(b, read_at<Entry>(image_, entries_at_ + e * sizeof(Entry)))) return false;
    }
    return true;
}

bool ListIndex::ready_for_many_lookups(const ListSource* list) {
    const std::uint64_t buckets = std::uint64_t{1} << bucket_bits_;
    for (std::uint64_t b = 0; b < buckets; ++b) {
        const std::size_t at = buckets_at_ + b * bucket_size;
        const std::uint32_t begin = read_at<std::uint32_t>(image_, at);
        const std::uint32_t check = read_at<std::uint32_t>(image_, at + sizeof(std::uint32_t));
        const std::uint32_t end = read_at<std::uint32_t>(image_, at + bucket_size);
        if (begin > end || end > entry_count_) return false;
        const char* entries = image_.data() + entries_at_ + begin * sizeof(Entry);
        if (bucket_check(b, entries, end - begin) != check) return false;
    }
    // A pattern of `long_gram_length` bytes or more is found by the hash of
    // as many of its first bytes, in a filter of its own: far fewer parts
    // of a text begin one than hold its first four bytes. The list is read
    // in its order, and the filter takes the first bytes of what would be
    // the pattern of a line at the file's start and after each CR or LF
    // (but the LF of a CR LF): every line starts at one of them, whatever
    // the line ends of the file.
    std::string read;
    const std::string_view text = patterns_ && list != nullptr ? whole_list(*list, read) : "";
    std::vector<std::uint64_t> long_hashes;
    const bool longs = !text.empty();
    const auto take_line_at = [&](std::size_t at) {
        if (const std::optional<std::string_view> gram = long_gram_at(text, at))
            long_hashes.push_back(key_hash(*gram, long_gram));
    };
    if (longs) {
        long_hashes.reserve(text.size() / 16 + 1);  // about one line in 16 bytes or more
        take_line_at(0);
    }
    for (std::size_t p = 0; longs && p + 1 < text.size(); ++p) {
        const char c = text[p];
        if ((c == '\n' || c == '\r') && !(c == '\r' && text[p + 1] == '\n')) take_line_at(p + 1);
    }
    std::size_t long_entries = 0;
    if (longs)
        each_entry([&](std::uint64_t, const Entry& entry) {
            long_entries += (entry.tag & 0xffu) >= long_gram_length;
            return true;
        });
    std::vector<std::uint64_t> filter(filter_words(entry_count_ - long_entries), 0);
    std::uint8_t short_patterns = 0;
    bool middle_patterns = false;
    each_entry([&](std::uint64_t b, const Entry& entry) {
        const std::uint32_t n = entry.tag & 0xffu;
        if (patterns_ && longs && n >= long_gram_length) return true;
        const FilterBits f = filter_bits(patterns_, b, entry.tag, filter.size());
        filter[f.word] |= f.bits;
        if (patterns_ && n < gram_length) short_patterns |= std::uint8_t(1u << n);
        if (n >= gram_length) middle_patterns = true;
        return true;
    });
    std::vector<std::uint64_t> long_filter(longs ? filter_words(long_hashes.size()) : 0, 0);
    for (const std::uint64_t hash : long_hashes) {
        const FilterBits f = hash_bits(hash, long_filter.size());
        long_filter[f.word] |= f.bits;
    }
    checked_ = true;
    filter_ = std::move(filter);
    long_filter_ = std::move(long_filter);
    short_patterns_ = short_patterns;
    middle_patterns_ = middle_patterns;
    return true;
}

bool ListIndex::may_hold(std::uint64_t hash) const {
    if (filter_.empty()) return true;
    const std::uint64_t b = (hash >> 32) >> (32 - bucket_bits_);
    const std::uint32_t tag = patterns_ ? static_cast<std::uint32_t>((hash & 0xff) << 8)
                                        : static_cast<std::uint32_t>(hash);
    const FilterBits f = filter_bits(patterns_, b, tag, filter_.size());
    return (filter_[f.word] & f.bits) == f.bits;
}

std::optional<ListIndex::Bucket> ListIndex::bucket(std::uint64_t hash) const {
    const std::uint64_t b = (hash >> 32) >> (32 - bucket_bits_);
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

std::optional<std::vector<IndexedLine>> ListIndex::lines_at(std::vector<std::uint32_t> starts,
                                                            const ListSource& list) const {
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<IndexedLine> lines;
    lines.reserve(starts.size());
    PieceReader reader(list, 4096);
    for (std::size_t s = 0; s < starts.size();) {
        // The run of lines that holds the start: from the last checkpoint
        // at or before it to the next one.
        std::size_t low = 0;
        std::size_t high = checkpoint_count_;
        while (high - low > 1) {
            const std::size_t mid = (low + high) / 2;
            if (read_at<Checkpoint>(image_, checkpoints_at_ + mid * sizeof(Checkpoint)).start <=
                starts[s])
                low = mid;
            else
                high = mid;
        }
        const Checkpoint from =
            read_at<Checkpoint>(image_, checkpoints_at_ + low * sizeof(Checkpoint));
        const std::uint64_t to =
            low + 1 < checkpoint_count_
                ? read_at<Checkpoint>(image_, checkpoints_at_ + (low + 1) * sizeof(Checkpoint))
                      .start
                : list.size;
        if (from.start > starts[s] || to <= from.start || to > list.size) return std::nullopt;
        ListChunks run;
        run.last_cr = last_cr_;
        run.starts = {from.start};
        run.size = to;
        std::size_t next = s;
        const bool walked = walk_chunk(
            run, 0, reader,
            [&](std::string_view bytes, std::uint64_t start, const LineFacts&,
                std::uint32_t index) {
                if (next < starts.size() && starts[next] == start) {
                    lines.push_back({from.number + index, static_cast<std::uint32_t>(start),
                                     static_cast<std::uint32_t>(bytes.size())});
                    ++next;
                }
            });
        // Every start in the run must be the start of a line.
        if (!walked || next == s) return std::nullopt;
        if (next < starts.size() && starts[next] < to) return std::nullopt;
        s = next;
    }
    return lines;
}

std::optional<std::vector<IndexedLine>> ListIndex::with_every_run_lines(
    std::vector<IndexedLine> found) const {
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

std::optional<std::vector<IndexedLine>> ListIndex::address_lines(std::string_view sender,
                                                                 const ListSource& list) const {
    const std::size_t s = sender.size();
    std::vector<std::uint32_t> starts;
    for (std::size_t form = 0; form < 3; ++form) {
        for (std::size_t k = 1; k <= longest_address_key && k <= s; ++k) {
            if (((key_lengths_[form][(k - 1) / 64] >> ((k - 1) % 64)) & 1) == 0) continue;
            if (form == in_domain &&
                (k == s || (sender[s - k - 1] != '@' && sender[s - k - 1] != '.')))
                continue;
            const std::size_t at = form == begins_with ? 0 : s - k;
            const std::uint64_t hash = key_hash(sender.substr(at, k), static_cast<KeyForm>(form));
            if (!may_hold(hash)) continue;
            std::optional<Bucket> b = bucket(hash);
            if (!b) return std::nullopt;
            for (std::size_t e = b->begin; e < b->end; ++e) {
                const Entry entry = read_at<Entry>(image_, entries_at_ + e * sizeof(Entry));
                if (entry.tag == static_cast<std::uint32_t>(hash)) starts.push_back(entry.start);
            }
        }
    }
    std::optional<std::vector<IndexedLine>> found = lines_at(std::move(starts), list);
    if (!found) return std::nullopt;
    return with_every_run_lines(std::move(*found));
}

std::optional<std::vector<IndexedLine>> ListIndex::pattern_lines(std::string_view text,
                                                                 const ListSource& list) const {
    const std::size_t t = text.size();
    std::vector<std::uint32_t> starts;
    // The lines of the bucket of the gram of `g` bytes at `i`; false when
    // the bucket is damaged.
    const auto look_at = [&](std::size_t i, std::size_t g, std::uint64_t hash) {
        std::optional<Bucket> b = bucket(hash);
        if (!b) return false;
        const std::uint32_t gram = static_cast<std::uint32_t>(hash & 0xff);
        for (std::size_t e = b->begin; e < b->end; ++e) {
            const Entry entry = read_at<Entry>(image_, entries_at_ + e * sizeof(Entry));
            const std::size_t n = entry.tag & 0xffu;
            if (((entry.tag >> 8) & 0xffu) != gram) continue;
            if ((g < gram_length ? n != g : n < gram_length) || n > t - i) continue;
            if (pattern_tag(text.substr(i, n), hash) == entry.tag) starts.push_back(entry.start);
        }
        return true;
    };
    for (std::size_t g = 1; g < gram_length && g <= t; ++g) {
        if (((short_patterns_ >> g) & 1) == 0) continue;
        for (std::size_t i = 0; i + g <= t; ++i) {
            const std::uint64_t hash = key_hash(text.substr(i, g), pattern_gram);
            if (may_hold(hash) && !look_at(i, g, hash)) return std::nullopt;
        }
    }
    // The grams of `gram_length` bytes, every part of the text but the
    // last few: a tight loop of a hash of a known length and a look at the
    // filter.
    const std::uint64_t* filter = filter_.data();
    const std::size_t words = filter_.size();
    for (std::size_t i = 0; middle_patterns_ && i + gram_length <= t; ++i) {
        const std::uint64_t hash =
            key_hash(std::string_view(text.data() + i, gram_length), pattern_gram);
        if (words != 0) {
            const FilterBits f = filter_bits(true, (hash >> 32) >> (32 - bucket_bits_),
                                             static_cast<std::uint32_t>((hash & 0xff) << 8), words);
            if ((filter[f.word] & f.bits) != f.bits) continue;
        }
        if (!look_at(i, gram_length, hash)) return std::nullopt;
    }
    // The longer patterns, by their first `long_gram_length` bytes.
    const std::uint64_t* long_filter = long_filter_.data();
    const std::size_t long_words = long_filter_.size();
    for (std::size_t i = 0; long_words != 0 && i + long_gram_length <= t; ++i) {
        const std::uint64_t long_hash =
            key_hash(std::string_view(text.data() + i, long_gram_length), long_gram);
        const FilterBits f = hash_bits(long_hash, long_words);
        if ((long_filter[f.word] & f.bits) != f.bits) continue;
        const std::uint64_t hash =
            key_hash(std::string_view(text.data() + i, gram_length), pattern_gram);
        if (!look_at(i, gram_length, hash)) return std::nullopt;
    }
    std::optional<std::vector<IndexedLine>> found = lines_at(std::move(starts), list);
    if (!found) return std::nullopt;
    return with_every_run_lines(std::move(*found));
}

}  // namespace vorlix
