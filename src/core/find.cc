#include "core/find.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vorlix {

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
}

namespace {

// The needle's bytes between its first and its last one stand at p + 1.
bool middle_matches(const char* at, std::string_view needle, bool nocase) {
    if (needle.size() <= 2) return true;
    std::string_view middle = needle.substr(1, needle.size() - 2);
    std::string_view here(at + 1, middle.size());
    return nocase ? equal_nocase(here, middle) : here == middle;
}

// One byte of the needle as the scan compares it: a letter, when case does
// not count, by its lower case with the text's byte or-ed with 0x20 (which
// makes exactly its two cases equal to it), any other byte as it is.
struct ByteTest {
    unsigned char value;
    unsigned char fold;  // 0x20 or 0
    ByteTest(char c, bool nocase) {
        const bool letter = nocase && is_letter(c);
        value = static_cast<unsigned char>(letter ? fold_ascii(c) : c);
        fold = letter ? 0x20 : 0;
    }
    bool passes(char c) const { return (static_cast<unsigned char>(c) | fold) == value; }
};

// The lowest start p from `from` to `last_start` whose first and last
// bytes pass, one byte at a time.
std::size_t scan_plain(std::string_view range, std::string_view needle, bool nocase,
                       std::size_t from, std::size_t last_start) {
    const ByteTest first(needle.front(), nocase);
    const ByteTest last(needle.back(), nocase);
    const std::size_t tail = needle.size() - 1;
    for (std::size_t p = from; p <= last_start; ++p)
        if (first.passes(range[p]) && last.passes(range[p + tail]) &&
            middle_matches(range.data() + p, needle, nocase))
            return p;
    return not_found;
}

#if defined(__SSE2__)
// The starts from p to p + 15 whose first and last bytes pass, as bits.
struct BlockTest {
    __m128i first_value, first_fold, last_value, last_fold;
    std::size_t tail;
    BlockTest(const ByteTest& first, const ByteTest& last, std::size_t needle_size)
        : first_value(_mm_set1_epi8(static_cast<char>(first.value))),
          first_fold(_mm_set1_epi8(static_cast<char>(first.fold))),
          last_value(_mm_set1_epi8(static_cast<char>(last.value))),
          last_fold(_mm_set1_epi8(static_cast<char>(last.fold))),
          tail(needle_size - 1) {}
    std::uint32_t starts(const char* p) const {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + tail));
        const __m128i both =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_fold), first_value),
                          _mm_cmpeq_epi8(_mm_or_si128(ends, last_fold), last_value));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(both));
    }
};
#endif

// Set only by the tests, which compare both ways.
bool wide_compares = true;

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_FIND_AVX2 1
// The blocks of 64 starts from `p` on as scan reads them, 32 bytes at a
// compare, on a processor that has AVX2; `p` is left at the first start
// that no whole block holds.
__attribute__((target("avx2"))) std::size_t scan_blocks_avx2(std::string_view range,
                                                             std::string_view needle, bool nocase,
                                                             std::size_t last_start,
                                                             std::size_t& p) {
    const ByteTest first(needle.front(), nocase), last(needle.back(), nocase);
    const __m256i first_value = _mm256_set1_epi8(static_cast<char>(first.value));
    const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(first.fold));
    const __m256i last_value = _mm256_set1_epi8(static_cast<char>(last.value));
    const __m256i last_fold = _mm256_set1_epi8(static_cast<char>(last.fold));
    const std::size_t tail = needle.size() - 1;
    const char* bytes = range.data();
    for (; p + 63 <= last_start; p += 64) {
        std::uint64_t mask = 0;
        for (std::size_t half = 0; half < 64; half += 32) {
            const __m256i heads =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + half));
            const __m256i ends =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + half + tail));
            const __m256i both =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(heads, first_fold), first_value),
                                 _mm256_cmpeq_epi8(_mm256_or_si256(ends, last_fold), last_value));
            mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(both))} << half;
        }
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (middle_matches(bytes + at, needle, nocase)) return at;
        }
    }
    return not_found;
}
#endif

// The needle's first and last bytes are compared with 64 starts at once,
// and only the starts where both stand are compared in full: a text is
// read about once, however often the needle's first byte occurs in it.
std::size_t scan(std::string_view range, std::string_view needle, bool nocase) {
    const std::size_t last_start = range.size() - needle.size();
    std::size_t p = 0;
#if defined(VORLIX_FIND_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && wide_compares) {
        const std::size_t at = scan_blocks_avx2(range, needle, nocase, last_start, p);
        if (at != not_found) return at;
    }
#endif
#if defined(__SSE2__)
    const BlockTest test(ByteTest(needle.front(), nocase), ByteTest(needle.back(), nocase),
                         needle.size());
    const char* bytes = range.data();
    for (; p + 63 <= last_start; p += 64) {
        std::uint64_t mask = test.starts(bytes + p) |
                             (std::uint64_t{test.starts(bytes + p + 16)} << 16) |
                             (std::uint64_t{test.starts(bytes + p + 32)} << 32) |
                             (std::uint64_t{test.starts(bytes + p + 48)} << 48);
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (middle_matches(bytes + at, needle, nocase)) return at;
        }
    }
    for (; p + 15 <= last_start; p += 16)
        for (std::uint32_t mask = test.starts(bytes + p); mask != 0; mask &= mask - 1) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (middle_matches(bytes + at, needle, nocase)) return at;
        }
#endif
    return scan_plain(range, needle, nocase, p, last_start);
}

}  // namespace

void allow_wide_compares(bool allowed) {
    wide_compares = allowed;
}

std::size_t find_nocase(std::string_view range, std::string_view needle) {
    if (needle.empty() || range.size() < needle.size()) return not_found;
    return scan(range, needle, true);
}

std::size_t find_exact(std::string_view range, std::string_view needle) {
    if (needle.empty() || range.size() < needle.size()) return not_found;
    return scan(range, needle, false);
}

void ByteScan::load_short(std::size_t block) {
    const char* bytes = text_.data() + block;
    const std::size_t left = text_.size() - block;
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < left && i < 64; ++i)
        if (bytes[i] == byte_) marks |= std::uint64_t{1} << i;
    marks_ = marks;
}

std::size_t ByteScan::find_far(std::size_t from) {
    if (from >= text_.size()) return not_found;
    const void* hit = std::memchr(text_.data() + from, byte_, text_.size() - from);
    if (hit == nullptr) return not_found;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    load(at & ~std::size_t{63});
    return at;
}

#if defined(VORLIX_FIND_AVX2)
// first_places' blocks of 64 bytes from `at` on, 32 bytes at a compare;
// true when `note` found both bytes. `at` is left after the last block.
template <typename Note>
__attribute__((target("avx2"))) bool first_blocks_avx2(std::string_view text,
                                                       const std::array<char, 2>& bytes,
                                                       std::size_t& at, Note& note) {
    const __m256i byte_0 = _mm256_set1_epi8(bytes[0]), byte_1 = _mm256_set1_epi8(bytes[1]);
    for (; text.size() - at >= 64; at += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
        const __m256i high =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at + 32));
        const __m256i seen = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(low, byte_0), _mm256_cmpeq_epi8(low, byte_1)),
            _mm256_or_si256(_mm256_cmpeq_epi8(high, byte_0), _mm256_cmpeq_epi8(high, byte_1)));
        if (_mm256_movemask_epi8(seen) != 0 && note(at, at + 64)) return true;
    }
    return false;
}
#endif

std::array<std::size_t, 2> first_places(std::string_view text, const std::array<char, 2>& bytes) {
    std::array<std::size_t, 2> first{not_found, not_found};
    // The first places in text[from, to) not found yet; true when both are.
    auto note = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at)
            for (std::size_t k = 0; k < 2; ++k)
                if (text[at] == bytes[k] && first[k] == not_found) first[k] = at;
        return first[0] != not_found && first[1] != not_found;
    };
    std::size_t at = 0;
#if defined(VORLIX_FIND_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && wide_compares && first_blocks_avx2(text, bytes, at, note)) return first;
#endif
#if defined(__SSE2__)
    // 64 bytes at a time, looked at one by one only where one of the bytes
    // stands.
    const __m128i byte_0 = _mm_set1_epi8(bytes[0]), byte_1 = _mm_set1_epi8(bytes[1]);
    for (; text.size() - at >= 64; at += 64) {
        __m128i seen = _mm_setzero_si128();
        for (std::size_t part = 0; part < 64; part += 16) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + part));
            seen = _mm_or_si128(
                seen, _mm_or_si128(_mm_cmpeq_epi8(chunk, byte_0), _mm_cmpeq_epi8(chunk, byte_1)));
        }
        if (_mm_movemask_epi8(seen) != 0 && note(at, at + 64)) return first;
    }
#endif
    note(at, text.size());
    return first;
}

}  // namespace vorlix
