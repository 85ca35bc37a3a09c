/*
 * Converts the remembered bans and read positions to text and back, and updates the bans between
 * those two steps. New records are merged by latest time, then old bans are dropped by age.
 * Parsing is all or nothing: one bad line discards the whole state, so that a read position never
 * survives without the bans that were read up to it.
 */
#include "bans/ban_state.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace vorlix::bans {

namespace {

constexpr std::string_view header = "vorlix-bans state 1";

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 128 up positive, so that the shift gives a valid index:
    // 0xC3 becomes "c3".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Appends to `out`, which must therefore start empty. It takes lower-case digits only, as to_hex
// writes them: "5b" is 5 * 16 + 11 = 91, the character "[".
bool from_hex(std::string_view hex, std::string& out) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

const BanSource* source_by_tag(std::string_view tag) {
    for (const BanSource& source : ban_sources)
        if (source.tag == tag) return &source;
    return nullptr;
}

const BanSource& source_by_kind(BanKind kind) {
    for (const BanSource& source : ban_sources)
        if (source.kind == kind) return source;
    return ban_sources[0];
}

}  // namespace

BanState parse_ban_state(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    BanState state;
    if (!std::getline(in, line) || line != header) return {};
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string what, name, hex;
        FileMark mark;
        double time = 0;
        if (!(fields >> what)) return {};
        if (what == "file" && fields >> name >> mark.device >> mark.inode >> mark.offset) {
            // Fields are split at blanks, so a file name must not hold one. In a ban line an empty
            // key would leave no hex field and void the state; read_ban_records drops empty keys
            // beforehand.
            state.files[name] = mark;
        } else if (what == "ban" && fields >> name >> time >> hex) {
            const BanSource* source = source_by_tag(name);
            std::string key;
            if (source == nullptr || !from_hex(hex, key)) return {};
            state.bans[{source->kind, key}] = time;
        } else {
            return {};
        }
    }
    return state;
}

// Both maps are sorted, so equal states give equal text and the caller can tell by comparison
// whether a write is needed.
std::string ban_state_text(const BanState& state) {
    std::string text = std::string(header) + "\n";
    for (const auto& [name, mark] : state.files)
        text += "file " + name + " " + std::to_string(mark.device) + " " +
                std::to_string(mark.inode) + " " + std::to_string(mark.offset) + "\n";
    for (const auto& [ban, time] : state.bans) {
        char number[32];
        std::snprintf(number, sizeof number, "%.0f", time);
        text += "ban " + std::string(source_by_kind(ban.first).tag) + " " + number + " " +
                to_hex(ban.second) + "\n";
    }
    return text;
}

void merge_ban(BanState& state, BanKind kind, const BanRecord& record) {
    // A new key starts at time 0. Keeping the larger time makes merging repeatable: reading the
    // same records again changes nothing.
    double& time = state.bans[{kind, record.key}];
    if (record.time > time) time = record.time;
}

void expire_bans(BanState& state, double now, std::int32_t hours) {
    for (auto it = state.bans.begin(); it != state.bans.end();) {
        // With 24 hours, an age of 86399 seconds counts as 23 and stays, while 86400 counts as 24
        // and goes. A ban time ahead of `now` has a negative age and stays for any limit of 0 or
        // more.
        double age_hours = std::floor((now - it->second) / 3600.0);
        if (age_hours >= hours)
            it = state.bans.erase(it);
        else
            ++it;
    }
}

}  // namespace vorlix::bans
