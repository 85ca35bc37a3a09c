#include "envelope/name_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/find.h"
#include "core/format.h"
#include "envelope/client_ipv6.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

// The name file's bytes followed by one NUL, searched by length.
struct Text {
    std::string bytes;  // the file, then a NUL
    std::size_t size = 0;
    // The next CR at or after `cr_searched_from` (npos: none), so that a
    // file of LF-only lines is not searched for a CR once per line.
    std::size_t next_cr = 0;
    std::size_t cr_searched_from = std::string::npos;

    char at(std::size_t i) const { return i < size ? bytes[i] : '\0'; }
    // The line's text: its bytes up to the line end, or to a NUL before it.
    std::string_view line_view(std::size_t start, std::size_t end) const {
        if (start >= end || start >= size) return {};
        std::string_view line(bytes.data() + start, (end < size ? end : size) - start);
        return line.substr(0, line.find('\0'));
    }
    std::string line_text(std::size_t start, std::size_t end) const {
        return std::string(line_view(start, end));
    }
};

struct LineEnd {
    std::size_t position = 0;  // first byte of the line end
    std::size_t width = 0;     // 0: no line end
};

// The next CR (with an LF right after it), or the next LF when no CR is
// left in the rest of the text.
LineEnd find_line_end(Text& text, std::size_t from) {
    if (from >= text.size) return {};
    std::string_view all(text.bytes.data(), text.size);
    bool cached = text.cr_searched_from != std::string::npos && text.cr_searched_from <= from &&
                  (text.next_cr == std::string::npos || text.next_cr >= from);
    if (!cached) {
        text.next_cr = all.find('\r', from);
        text.cr_searched_from = from;
    }
    if (text.next_cr != std::string::npos) {
        std::size_t at = text.next_cr;
        return {at, text.at(at + 1) == '\n' ? std::size_t{2} : std::size_t{1}};
    }
    std::size_t lf = all.find('\n', from);
    if (lf != std::string_view::npos) return {lf, 1};
    return {};
}

// The text after the first blank of the file, to the end of the line that
// holds it. That line ends where the file's own line-end rule ends it: in a
// file of LF lines that holds a CR further on, at that CR, as line 1 does.
std::string find_ip_line_rest(Text& text) {
    std::string_view all(text.bytes.data(), text.size);
    std::size_t blank = all.find(' ');
    if (blank == std::string_view::npos) return {};
    LineEnd end = find_line_end(text, blank + 1);
    return text.line_text(blank + 1, end.width != 0 ? end.position : text.size);
}

StageResult read_failure(const RunContext& context, const platform::FileRead& read) {
    const Logs& logs = context.logs;
    switch (read.failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text("%s %i, %s File does not exist! \n",
                                         {logs.time_text, read.error, context.name_file()}));
            break;
        case platform::ReadStep::size:
            error_line(logs,
                       format_text("%s file_size_namefile %i, \n", {logs.time_text, read.error}));
            platform::print_stdout("Unable to determine length of inifile.\n");
            break;
        case platform::ReadStep::buffer:
            error_line(
                logs, format_text("%s file_buffer_name_file %i, \n", {logs.time_text, read.error}));
            break;
        case platform::ReadStep::ok:
            error_line(logs, "The file ini is empty.\n");
            break;
    }
    return StageResult::error_stop();
}

// Lines 1 to 3: the client address, the HELO name and the sender. Returns
// the line end of line 3, or a width of 0 when the file has fewer lines.
LineEnd read_head_lines(RunContext& context, Text& text, std::string& log) {
    Envelope& envelope = context.envelope;
    const bool relations = context.settings.check_relations != 0;
    std::size_t position = 0;
    for (int line = 1; line <= 3; ++line) {
        LineEnd end = find_line_end(text, position);
        if (end.width == 0) return end;
        std::string value = text.line_text(position, end.position);
        if (line == 1) {
            envelope.ip_line = value;
            log += format_text("%sSending IP-Adress: %s\n", {context.logs.time_text, value});
            if (relations) context.bypass_part += value + "\n";
        } else if (line == 2) {
            envelope.helo = value;
            log += format_text("HELO Adress: %s\n", {value});
            if (relations) context.bypass_part += value + "\n";
        } else {
            // The line less its last character still begins with "<".
            std::string bracketed = value.empty() ? value : value.substr(0, value.size() - 1);
            envelope.sender = bracketed.empty() ? bracketed : bracketed.substr(1);
            log += format_text("Mail From Address: %s>\n", {bracketed});
            if (relations) context.bypass_part += bracketed + ">\n\n";
            return end;
        }
        position = end.position + end.width;
    }
    return {};
}

bool is_self(const Envelope& envelope, std::string_view recipient) {
    if (recipient.empty() || !envelope.sender) return false;
    const std::string& sender = *envelope.sender;
    return sender.size() >= recipient.size() &&
           equal_nocase(std::string_view(sender).substr(0, recipient.size()), recipient);
}

// At least the number of lines from `position` on: the LF bytes, or the
// CR bytes of a file without LF, and one more.
std::size_t line_count_at_most(const Text& text, std::size_t position) {
    for (char end : {'\n', '\r'}) {
        std::size_t count = 0;
        for (std::size_t at = position; at < text.size; ++at) {
            const void* found = std::memchr(text.bytes.data() + at, end, text.size - at);
            if (found == nullptr) break;
            at = static_cast<std::size_t>(static_cast<const char*>(found) - text.bytes.data());
            ++count;
        }
        if (count > 0) return count + 1;
    }
    return 1;
}

// The recipient lines, from line 3's line end on. False when there are
// more than `max_number_of_recipients`.
bool read_recipients(RunContext& context, Text& text, LineEnd line3, std::string& log) {
    Envelope& envelope = context.envelope;
    const Settings& settings = context.settings;
    std::size_t position = line3.position + 2 * line3.width;  // line 4 is skipped unread
    std::size_t remaining = text.size - line3.position;
    envelope.recipients.reserve(line_count_at_most(text, position));
    while (remaining > 7) {
        LineEnd end = find_line_end(text, position);
        std::string_view recipient =
            text.line_view(position, end.width != 0 ? end.position : text.size);
        if (settings.log_all_recipients != 0) log += format_text("Mail to: %s\n", {recipient});
        if (envelope.self_addressed == 0 && is_self(envelope, recipient))
            envelope.self_addressed = envelope.recipient_count == 0 ? 2 : 1;
        // The recipient stays in the name file's bytes, which the envelope
        // takes over once every line is read.
        envelope.recipients.add_place(
            recipient.empty() ? 0 : static_cast<std::size_t>(recipient.data() - text.bytes.data()),
            recipient.size());
        if (end.width != 0) {
            remaining = text.size - end.position;
            position = end.position + end.width;
            char next = text.at(position);
            if (next == '\r' || next == '\n') {
                position += end.width;
                remaining -= end.width;
            }
        }
        envelope.recipient_count += 1;
        if (settings.max_number_of_recipients > 0 &&
            envelope.recipient_count > settings.max_number_of_recipients)
            return false;
        if (end.width == 0) break;  // a line without a line end is the last one
    }
    return true;
}

}  // namespace

std::uint32_t parse_client_ip(std::string_view text, bool& out_of_range) {
    out_of_range = false;
    // A copy of the first 64 bytes, padded with NULs past them.
    std::string copy(text.substr(0, 64));
    copy.resize(64 + 8, '\0');
    auto digit = [](char c) { return c >= '/' && c <= ':'; };
    // The decimal number at `i`. A number above 255 is out of range however
    // many digits it has (it never wraps back into range).
    auto value_at = [&](std::size_t i) {
        std::uint32_t value = 0;
        for (; i < copy.size() && copy[i] >= '0' && copy[i] <= '9'; ++i)
            value = value > 255 ? value : value * 10 + static_cast<std::uint32_t>(copy[i] - '0');
        return value;
    };
    std::size_t i = 0;
    while (i < 64 && !digit(copy[i])) ++i;
    if (i >= 64) return 0;
    std::uint32_t result = 0;
    for (int group = 0; group < 4; ++group) {
        std::size_t end = i;
        if (group < 3) {
            std::size_t dot = copy.find('.', i);
            if (dot == std::string::npos || dot >= i + 4) return 0;  // malformed
            copy[dot] = '\0';
            end = dot;
        }
        // The last group has no "." to find: its value is the number at its
        // start, whatever digit characters follow it, so that a port or a
        // prefix length ("10.0.0.1:2525", "10.0.0.1/24") is not part of it,
        // and "10.0.0.1000" is out of range.
        std::uint32_t value = value_at(i);
        if (value > 255) {
            out_of_range = true;
            return 0;
        }
        result = result * 256u + value;
        if (group == 3) break;
        i = end + 1;
        while (i < 64 && !digit(copy[i])) ++i;
        if (i >= 64) return 0;  // fewer than four groups within the 64 bytes
    }
    return result;
}

namespace {

// An IPv6 address in brackets is read first: an IPv4-mapped one is its
// IPv4 address, any other gives `client_ip` 0 without an error line. A
// line 1 without one is read as an IPv4 address.
void read_client_address(RunContext& context, std::string_view text) {
    Envelope& envelope = context.envelope;
    if (std::optional<Ipv6Address> ipv6 = parse_client_ipv6(text)) {
        if (std::optional<std::uint32_t> ipv4 = mapped_ipv4(*ipv6))
            envelope.client_ip = *ipv4;
        else
            envelope.client_ipv6 = *ipv6;
        return;
    }
    bool out_of_range = false;
    envelope.client_ip = parse_client_ip(text, out_of_range);
    if (out_of_range)
        error_line_always(context.logs, "Error in IP adress. Must be a number between 0 an 255 \n");
}

}  // namespace

StageResult read_envelope(RunContext& context) {
    platform::FileRead read = platform::read_file(context.name_file());
    if (read.failed != platform::ReadStep::ok || read.bytes.empty())
        return read_failure(context, read);
    Text text;
    text.size = read.bytes.size();
    text.bytes = std::move(read.bytes);
    text.bytes.push_back('\0');

    read_client_address(context, std::string_view(text.bytes.data(), text.size));
    context.envelope.ip_line_rest = find_ip_line_rest(text);

    std::string log;
    LineEnd line3 = read_head_lines(context, text, log);
    bool within_limit = line3.width == 0 || read_recipients(context, text, line3, log);
    context.envelope.recipients.adopt(std::move(text.bytes));
    filter_line(context.logs, log);
    if (!within_limit) return StageResult::finish(Outcome::too_many_recipients);
    return StageResult::go_on();
}

}  // namespace vorlix
