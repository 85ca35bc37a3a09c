#include "bombing/tracking_layout.h"

namespace vorlix {

namespace {

constexpr std::uint64_t header_size = 24;

std::uint32_t u32_at(std::string_view bytes, std::uint64_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(at) + i]);
    return value;
}

std::uint64_t u64_at(std::string_view bytes, std::uint64_t at) {
    return (std::uint64_t{u32_at(bytes, at + 4)} << 32) | u32_at(bytes, at);
}

void put_u32(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, value & 0xffffffff);
    put_u32(out, value >> 32);
}

void read_times(std::string_view bytes, std::uint64_t at, std::uint64_t count,
                TrackRecord& record) {
    for (std::uint64_t i = 0; i < count; ++i) record.times.push_back(u64_at(bytes, at + 8 * i));
}

// `count` IP records from `at`, all before `limit`. Gives the end of the
// last one, or none when a record runs over `limit`.
std::optional<std::uint64_t> parse_ip_section(std::string_view bytes, std::uint64_t at,
                                              std::uint64_t count, std::uint64_t limit,
                                              std::vector<TrackRecord>& records) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 8 > limit) return std::nullopt;
        std::uint64_t times = u32_at(bytes, at);
        if (times > (limit - at - 8) / 8) return std::nullopt;
        TrackRecord record;
        record.key = std::string(bytes.substr(static_cast<std::size_t>(at + 4), 4));
        read_times(bytes, at + 8, times, record);
        records.push_back(std::move(record));
        at += 8 + 8 * times;
    }
    return at;
}

// `count` text records from `at`, each ending where its first field says,
// all before `limit`. Gives the end of the last one, or none.
std::optional<std::uint64_t> parse_text_section(std::string_view bytes, std::uint64_t at,
                                                std::uint64_t count, std::uint64_t limit,
                                                std::vector<TrackRecord>& records) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 4 > limit) return std::nullopt;
        std::uint64_t end = u32_at(bytes, at);
        if (end > limit || end < at + 5) return std::nullopt;
        std::string_view body =
            bytes.substr(static_cast<std::size_t>(at + 4), static_cast<std::size_t>(end - at - 4));
        std::size_t nul = body.find('\0');
        if (nul == std::string_view::npos || (body.size() - nul - 1) % 8 != 0) return std::nullopt;
        TrackRecord record;
        record.key = std::string(body.substr(0, nul));
        read_times(bytes, at + 4 + nul + 1, (body.size() - nul - 1) / 8, record);
        records.push_back(std::move(record));
        at = end;
    }
    return at;
}

void write_text_record(std::string& out, const TrackRecord& record) {
    put_u32(out, out.size() + 4 + record.key.size() + 1 + 8 * record.times.size());
    out += record.key;
    out.push_back('\0');
    for (std::uint64_t time : record.times) put_u64(out, time);
}

}  // namespace

std::string ip_key(std::uint32_t client_ip) {
    std::string key;
    put_u32(key, client_ip);
    return key;
}

std::optional<TrackingSections> parse_tracking(std::string_view bytes) {
    if (bytes.size() < header_size) return std::nullopt;
    std::array<std::uint64_t, 6> header{};
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = u32_at(bytes, 4 * i);
    const std::uint64_t domain_at = header[2], address_at = header[4];
    if (header[0] != header_size || domain_at < header_size || address_at < domain_at ||
        address_at > bytes.size())
        return std::nullopt;
    TrackingSections sections;
    // Each section ends where the next begins; the last one ends where its
    // last record ends, and the bytes after it are the leftovers of a
    // longer earlier content.
    if (parse_ip_section(bytes, header_size, header[1], domain_at, sections[ip_section]) !=
            domain_at ||
        parse_text_section(bytes, domain_at, header[3], address_at, sections[domain_section]) !=
            address_at ||
        !parse_text_section(bytes, address_at, header[5], bytes.size(), sections[address_section]))
        return std::nullopt;
    return sections;
}

std::string write_tracking(const TrackingSections& sections) {
    std::string out(header_size, '\0');
    std::array<std::uint64_t, 6> header{};
    for (std::size_t s = 0; s < sections.size(); ++s) {
        header[2 * s] = out.size();
        header[2 * s + 1] = sections[s].size();
        for (const TrackRecord& record : sections[s]) {
            if (s == ip_section) {
                put_u32(out, record.times.size());
                out += record.key;
                for (std::uint64_t time : record.times) put_u64(out, time);
            } else {
                write_text_record(out, record);
            }
        }
    }
    std::string head;
    for (std::uint64_t field : header) put_u32(head, field);
    out.replace(0, header_size, head);
    return out;
}

}  // namespace vorlix
