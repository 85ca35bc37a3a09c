// NAME
//   tracking_layout - the bytes of the tracking file
// SYNOPSIS
//   walk_tracking(bytes, visitor), TrackRecord, TrackingSections,
//   parse_tracking(bytes), ip_key(client_ip), le32/le64 readers and writers
// DESCRIPTION
//   The tracking file is binary; every integer is unsigned 32-bit
//   little-endian and every offset counts from the start of the file. A
//   24-byte header gives the offset and the record count of the IP, the
//   domain and the address section, which follow it in this order without
//   gaps. An IP record is the number of times n, the client address and
//   n times; a domain or address record is the offset of the byte after
//   it, the key text with a NUL, and its times. A time is a binary64 value
//   (8 bytes, little-endian) of seconds since 1970; the times of a record
//   are oldest first.
//   walk_tracking checks the file record by record and shows each record
//   to the visitor as views into the bytes, in file order, without copying
//   anything: visitor.begin(section), visitor.record(section, record) for
//   each record, visitor.end(section). Bytes after the address section's
//   last record are leftovers of a longer earlier content and are ignored.
//   parse_tracking collects the records (times as their raw bits, so that
//   a record keeps its bytes).
// DIAGNOSTICS
//   walk_tracking gives false as soon as the header does not fit the
//   bytes: an offset or a count that points past the end, sections out of
//   order or with gaps, a record that runs over its section, a key text
//   without its NUL; the visitor may have seen the records before that
//   point. parse_tracking then gives no sections. Nothing is ever read
//   outside the bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

// The prefix section is the one section of the IPv6 prefix store
// (prefix_store.h), whose records are laid out as text records.
enum TrackingSection : std::size_t { ip_section, domain_section, address_section, prefix_section };

constexpr std::uint64_t tracking_header_size = 24;

inline std::uint32_t le32_at(std::string_view bytes, std::uint64_t at) {
    std::uint32_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(at) + i]);
    return value;
}

inline std::uint64_t le64_at(std::string_view bytes, std::uint64_t at) {
    return (std::uint64_t{le32_at(bytes, at + 4)} << 32) | le32_at(bytes, at);
}

// Stores the low 32 bits of `value` at `out`.
inline void set_le32(char* out, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto low = static_cast<std::uint32_t>(value);
        std::memcpy(out, &low, 4);
        return;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

inline void put_le32(std::string& out, std::uint64_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                           static_cast<char>((value >> 16) & 0xff),
                           static_cast<char>((value >> 24) & 0xff)};
    out.append(bytes, 4);
}

inline void put_le64(std::string& out, std::uint64_t value) {
    put_le32(out, value & 0xffffffff);
    put_le32(out, value >> 32);
}

struct TrackingRecordView {
    std::string_view bytes;  // the whole record as stored
    std::string_view key;    // the 4 bytes of the address, or the text without its NUL
    std::string_view times;  // 8 bytes per time, oldest first
};

namespace tracking_detail {

// Where each record begins depends on the record before it, so the
// processor cannot run ahead through a large file by itself: the walk
// asks for the bytes a few cache lines ahead.
inline void read_ahead(std::string_view bytes, std::uint64_t at) {
    constexpr std::uint64_t distance = 1024;
    if (at + distance < bytes.size()) __builtin_prefetch(bytes.data() + at + distance);
}

// `count` IP records from `at`, all before `limit`. Gives the end of the
// last one, or 0 when a record runs over `limit`.
template <class Visitor>
std::uint64_t walk_ip_section(std::string_view bytes, std::uint64_t at, std::uint64_t count,
                              std::uint64_t limit, Visitor& visitor) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 8 > limit) return 0;
        read_ahead(bytes, at);
        std::uint64_t times = le32_at(bytes, at);
        if (times > (limit - at - 8) / 8) return 0;
        const auto start = static_cast<std::size_t>(at);
        const auto size = static_cast<std::size_t>(8 + 8 * times);
        const char* record = bytes.data() + start;
        visitor.record(ip_section,
                       TrackingRecordView{{record, size}, {record + 4, 4}, {record + 8, size - 8}});
        at += size;
    }
    return at;
}

// The first NUL byte in [from, to), or `to`. Keys are short, so eight
// bytes are tested at a time, without a call.
inline const char* find_nul(const char* from, const char* to) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    for (; to - from >= 8; from += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, 8);
        const std::uint64_t zeros = (word - ones) & ~word & highs;
        if (zeros == 0) continue;
        // The lowest marked byte is the first NUL (marks above it may be false).
        if constexpr (std::endian::native == std::endian::little)
            return from + std::countr_zero(zeros) / 8;
        break;
    }
    while (from < to && *from != '\0') ++from;
    return from;
}

// `count` text records from `at`, each ending where its first field says,
// all before `limit`. Gives the end of the last one, or 0.
template <class Visitor>
std::uint64_t walk_text_section(std::string_view bytes, TrackingSection section, std::uint64_t at,
                                std::uint64_t count, std::uint64_t limit, Visitor& visitor) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 4 > limit) return 0;
        read_ahead(bytes, at);
        std::uint64_t end = le32_at(bytes, at);
        if (end > limit || end < at + 5) return 0;
        const auto start = static_cast<std::size_t>(at);
        const auto size = static_cast<std::size_t>(end - at);
        const char* key = bytes.data() + start + 4;
        const char* nul = find_nul(key, key + (size - 4));
        if (nul == key + (size - 4)) return 0;
        const auto key_size = static_cast<std::size_t>(nul - key);
        if ((size - 4 - key_size - 1) % 8 != 0) return 0;
        visitor.record(
            section,
            TrackingRecordView{{key - 4, size}, {key, key_size}, {nul + 1, size - 5 - key_size}});
        at = end;
    }
    return at;
}

}  // namespace tracking_detail

template <class Visitor>
bool walk_tracking(std::string_view bytes, Visitor& visitor) {
    using namespace tracking_detail;
    if (bytes.size() < tracking_header_size) return false;
    std::array<std::uint64_t, 6> header{};
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = le32_at(bytes, 4 * i);
    const std::uint64_t domain_at = header[2], address_at = header[4];
    if (header[0] != tracking_header_size || domain_at < tracking_header_size ||
        address_at < domain_at || address_at > bytes.size())
        return false;
    // Each section ends where the next begins; the last one ends where its
    // last record ends.
    visitor.begin(ip_section);
    if (walk_ip_section(bytes, tracking_header_size, header[1], domain_at, visitor) != domain_at)
        return false;
    visitor.end(ip_section);
    visitor.begin(domain_section);
    if (walk_text_section(bytes, domain_section, domain_at, header[3], address_at, visitor) !=
        address_at)
        return false;
    visitor.end(domain_section);
    visitor.begin(address_section);
    if (walk_text_section(bytes, address_section, address_at, header[5], bytes.size(), visitor) ==
        0)
        return false;
    visitor.end(address_section);
    return true;
}

struct TrackRecord {
    // The key: the 4 little-endian bytes of the client address in the IP
    // section, the text (without its NUL) in the others.
    std::string key;
    std::vector<std::uint64_t> times;  // binary64 bits, oldest first
};

using TrackingSections = std::array<std::vector<TrackRecord>, 3>;

std::optional<TrackingSections> parse_tracking(std::string_view bytes);

// The IP section's key for a client address.
std::string ip_key(std::uint32_t client_ip);

}  // namespace vorlix
