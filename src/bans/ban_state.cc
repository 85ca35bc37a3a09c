/*
 * Turns the ban state into a text of lines and back, and updates the bans held in it.
 * ban_state_text writes a header, then file marks, the published entry and the bans;
 * parse_ban_state takes the lines after the header in whatever order through parse_line, which
 * cuts them up with field and number. Reading is all or nothing: one bad line gives an empty
 * state. merge_ban and expire_bans work on the bans in memory, found by kind and key.
 */
#include "bans/ban_state.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vorlix::bans {

namespace {

constexpr std::string_view header = "vorlix-bans state 2";
// Up to 2^53 each whole number has an exact double; 2^53 + 1 already has none.
constexpr std::uint64_t max_time = std::uint64_t{1} << 53;

std::string escaped(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        // Blanks and line breaks separate fields and lines, and "%" begins an escape, so none of
        // them may appear raw: "a b%" becomes "a%20b%25".
        if (c > ' ' && c < 127 && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits have to be there: in "a%2" i is 1, and i + 2 reaches the size 3.
        if (i + 2 >= text.size()) return false;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

const BanFile* file_by_tag(std::string_view tag) {
    for (const BanFile& file : ban_files)
        if (file.tag == tag) return &file;
    return nullptr;
}

std::string_view tag_of(BanKind kind) {
    for (const BanFile& file : ban_files)
        if (file.kind == kind) return file.tag;
    // A new kind needs its row in ban_files, or its bans would be written under the first tag.
    return ban_files[0].tag;
}

// The next field of a line, up to a blank.
std::string_view field(std::string_view& line) {
    std::size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return word;
}

bool number(std::string_view text, std::uint64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All of text has to be digits: "12x" stops early, and a value beyond 64 bits gives an error.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_line(std::string_view line, BanState& state) {
    std::string_view what = field(line);
    if (what == "published") {
        state.published_after = std::string(field(line));
        return stream_entry_id(state.published_after) && line.empty();
    }
    if (what == "file") {
        std::string name(field(line));
        FileMark mark;
        // The && chain takes the fields from left to right and stores the mark only after all
        // three numbers are good and nothing is left of the line.
        return number(field(line), mark.device) && number(field(line), mark.inode) &&
               number(field(line), mark.offset) && line.empty() && (state.files[name] = mark, true);
    }
    if (what != "ban") return false;
    const BanFile* file = file_by_tag(field(line));
    std::uint64_t time = 0;
    std::string key;
    // Only whole seconds of a real clock are ever written; a larger number
    // would not come back from a double unchanged.
    if (file == nullptr || !number(field(line), time) || time > max_time ||
        !unescape(field(line), key) || !line.empty())
        return false;
    state.bans[{file->kind, key}] = static_cast<double>(time);
    return true;
}

}  // namespace

bool stream_entry_id(std::string_view text) {
    std::size_t dash = text.find('-');
    std::uint64_t value = 0;
    return dash != std::string_view::npos && number(text.substr(0, dash), value) &&
           number(text.substr(dash + 1), value);
}

BanState parse_ban_state(std::string_view text) {
    BanState state;
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, end) != header) return {};
    for (std::size_t start = end + 1; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        // A last line without its line break counts as cut short, and the text as a whole is
        // refused.
        if (end == std::string_view::npos) return {};
        if (!parse_line(text.substr(start, end - start), state)) return {};
    }
    return state;
}

std::string ban_state_text(const BanState& state) {
    std::string text = std::string(header) + "\n";
    for (const auto& [name, mark] : state.files) {
        text.append("file ").append(name);
        for (std::uint64_t value : {mark.device, mark.inode, mark.offset})
            text.append(" ").append(std::to_string(value));
        text.append("\n");
    }
    // An empty entry is left out, since parse_line would refuse its line and with it the whole
    // state.
    if (!state.published_after.empty())
        text.append("published ").append(state.published_after).append("\n");
    for (const auto& [ban, time] : state.bans) {
        // Times in the state are whole seconds within the range of a real
        // clock (the intake refuses any other), so the conversion is exact.
        text.append("ban ").append(tag_of(ban.first)).append(" ");
        text.append(std::to_string(static_cast<std::uint64_t>(time))).append(" ");
        text.append(escaped(ban.second)).append("\n");
    }
    return text;
}

void merge_ban(BanState& state, BanKind kind, const BanRecord& record) {
    auto [it, added] = state.bans.try_emplace({kind, record.key}, record.time);
    // Only a later time counts, so the order of records does not matter and reading one twice
    // changes nothing.
    if (!added && record.time > it->second) it->second = record.time;
}

void expire_bans(BanState& state, double now, std::int32_t hours) {
    for (auto it = state.bans.begin(); it != state.bans.end();) {
        // Whole hours, rounded down: with hours at 24 an age of 86399 seconds gives 23 and the ban
        // stays, 86400 gives 24 and it goes. A time after now gives a negative age, so that ban
        // stays when hours is 0 or more.
        double age_hours = std::floor((now - it->second) / 3600.0);
        if (age_hours >= hours)
            it = state.bans.erase(it);
        else
            ++it;
    }
}

}  // namespace vorlix::bans
