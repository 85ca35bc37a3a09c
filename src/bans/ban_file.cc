/*
 * Walks through appended ban records from the start of a byte string and separates three cases: a
 * complete record, one that may still be growing, and one that can never become sound. The
 * position moves past complete records only, so the caller can resume at `consumed`. The
 * fixed-size tail after the key's NUL is checked for form first and decoded only once it is whole.
 */
#include "bans/ban_file.h"

#include <bit>
#include <cmath>

namespace vorlix::bans {

namespace {

constexpr std::string_view terminator = "\r\r\n\r\n";
constexpr std::size_t time_chars = 12;
constexpr std::size_t tail_size = time_chars + terminator.size();

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// True when `tail` (what follows the NUL, possibly cut short) can still
// grow into a sound record.
bool could_complete(std::string_view tail) {
    // Eleven base64 characters, one "=" and the five terminator bytes make 17. An empty tail
    // passes, since nothing in it is wrong yet.
    for (std::size_t i = 0; i < tail.size(); ++i) {
        bool ok = i < time_chars - 1    ? base64_value(tail[i]) >= 0
                  : i == time_chars - 1 ? tail[i] == '='
                                        : tail[i] == terminator[i - time_chars];
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// "AAAAAAAA8D8=" decodes to the bytes 00 00 00 00 00 00 F0 3F, which read from the low end are the
// double 1.0.
std::optional<double> decode_ban_time(std::string_view text) {
    if (text.size() != time_chars || text.back() != '=') return std::nullopt;
    std::uint64_t bits = 0;
    int got = 0;
    std::uint32_t group = 0;
    std::size_t byte = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        int value = base64_value(text[i]);
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        got += 6;
        if (got >= 8) {
            got -= 8;
            // `got` counts the bits not yet used, so the shift brings the oldest eight of them
            // down; the first byte decoded becomes the lowest of the result.
            if (byte < 8) bits |= static_cast<std::uint64_t>((group >> got) & 0xff) << (8 * byte);
            ++byte;
        }
    }
    // Eleven characters carry 66 bits: 8 bytes and two bits that must be 0.
    if (byte != 8 || (group & ((1u << got) - 1)) != 0) return std::nullopt;
    double time = std::bit_cast<double>(bits);
    if (!std::isfinite(time) || time < 0 || time != std::floor(time)) return std::nullopt;
    return time;
}

BanFileRead read_ban_records(std::string_view bytes) {
    BanFileRead read;
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t nul = bytes.find('\0', position);
        std::string_view key = bytes.substr(
            position, nul == std::string_view::npos ? std::string_view::npos : nul - position);
        // This comes before the test for a missing NUL, so that a stray line of text is reported
        // at once instead of being awaited as an unfinished key.
        if (key.find_first_of("\r\n") != std::string_view::npos) {
            read.error = "a key holds a line break";
            break;
        }
        if (nul == std::string_view::npos) break;  // the key is still being written
        std::string_view tail = bytes.substr(nul + 1, tail_size);
        if (!could_complete(tail)) {
            read.error = "the ban time is not base64 text ending in CR CR LF CR LF";
            break;
        }
        if (tail.size() < tail_size) break;  // cut short: read it next time
        std::optional<double> time = decode_ban_time(tail.substr(0, time_chars));
        if (!time) {
            read.error = "the ban time is not a count of seconds";
            break;
        }
        if (!key.empty() && key != "[0.0.0.0]") read.records.push_back({std::string(key), *time});
        position = nul + 1 + tail_size;
        read.consumed = position;
    }
    if (!read.error.empty()) read.error_offset = position;
    return read;
}

}  // namespace vorlix::bans
