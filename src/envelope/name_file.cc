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

// The name file's bytes followed by one NUL, searched by length. The
// line ends and NUL bytes are found with scans that keep their last
// answer, so a file of many short lines, or of LF lines with no CR left
// to find, is read about once.
struct Text {
    explicit Text(platform::FileBytes file)
        : bytes(with_nul(std::move(file))),
          base(bytes.data()),
          size(bytes.size() - 1),
          survey(survey_bytes(std::string_view(base, size), {'\n', '\r'}, {' ', '\0'})),
          crs(std::string_view(base, size), '\r'),
          lfs(std::string_view(base, size), '\n'),
          nuls(std::string_view(base, size), '\0', survey.first[1]) {}
    static platform::FileBytes with_nul(platform::FileBytes file) {
        file.append(std::string_view("", 1));
        return file;
    }
    platform::FileBytes bytes;  // the file, then a NUL
    const char* base;           // bytes.data()
    std::size_t size = 0;
    // The LF and CR bytes counted, the first blank and NUL found in one
    // reading of the file.
    ByteSurvey survey;
    ByteScan crs, lfs, nuls;

    char at(std::size_t i) const { return i <= size ? base[i] : '\0'; }
    // The line's text: its bytes up to the line end, or to a NUL before it.
    std::string_view line_view(std::size_t start, std::size_t end) {
        if (start >= end || start >= size) return {};
        if (end > size) end = size;
        const std::size_t nul = nuls.next(start);
        return std::string_view(base + start, (nul < end ? nul : end) - start);
    }
    std::string line_text(std::size_t start, std::size_t end) {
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
    const std::size_t cr = text.crs.next(from);
    if (cr != not_found) return {cr, text.at(cr + 1) == '\n' ? std::size_t{2} : std::size_t{1}};
    const std::size_t lf = text.lfs.next(from);
    if (lf != not_found) return {lf, 1};
    return {};
}

// The text after the first blank of the file, to the end of the line that
// holds it. That line ends where the file's own line-end rule ends it: in a
// file of LF lines that holds a CR further on, at that CR, as line 1 does.
std::string find_ip_line_rest(Text& text) {
    const std::size_t blank = text.survey.first[0];
    if (blank == not_found) return {};
    LineEnd end = find_line_end(text, blank + 1);
    return text.line_text(blank + 1, end.width != 0 ? end.position : text.size);
}

StageResult read_failure(const RunContext& context, platform::ReadStep failed, int error) {
    const Logs& logs = context.logs;
    switch (failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text("%s %i, %s File does not exist! \n",
                                         {logs.time_text, error, context.name_file()}));
            break;
        case platform::ReadStep::size:
            error_line(logs, format_text("%s file_size_namefile %i, \n", {logs.time_text, error}));
            platform::print_stdout("Unable to determine length of inifile.\n");
            break;
        case platform::ReadStep::buffer:
            error_line(logs,
                       format_text("%s file_buffer_name_file %i, \n", {logs.time_text, error}));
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
    const std::size_t head = position < text.size ? position : text.size;
    for (std::size_t k = 0; k < 2; ++k) {
        const char end = k == 0 ? '\n' : '\r';
        std::size_t count = text.survey.count[k];
        for (std::size_t at = 0; at < head; ++at) count -= text.base[at] == end ? 1 : 0;
        if (count > 0) return count + 1;
    }
    return 1;
}

// The recipient lines, from line 3's line end on. False when there are
// more than `max_number_of_recipients`.
bool read_recipients(RunContext& context, Text& text, LineEnd line3, std::string& log) {
    Envelope& envelope = context.envelope;
    RecipientList& recipients = envelope.recipients;
    const bool log_each = context.settings.log_all_recipients != 0;
    const auto most = context.settings.max_number_of_recipients;
    std::int32_t count = envelope.recipient_count;
    std::int32_t self = envelope.self_addressed;
    std::size_t position = line3.position + 2 * line3.width;  // line 4 is skipped unread
    std::size_t remaining = text.size - line3.position;
    recipients.reserve(line_count_at_most(text, position));
    bool within_limit = true;
    // The walk's own copies of the scans, so that they stay in registers.
    ByteScan crs = text.crs, lfs = text.lfs, nuls = text.nuls;
    const char* const base = text.base;
    const std::size_t size = text.size;
    while (remaining > 7) {
        LineEnd end;
        if (std::size_t cr = crs.next(position); cr != not_found)
            end = {cr, base[cr + 1] == '\n' ? std::size_t{2} : std::size_t{1}};
        else if (std::size_t lf = lfs.next(position); lf != not_found)
            end = {lf, 1};
        std::string_view recipient;
        if (const std::size_t stop = end.width != 0 ? end.position : size; position < stop) {
            const std::size_t nul = nuls.next(position);
            recipient = std::string_view(base + position, (nul < stop ? nul : stop) - position);
        }
        if (log_each) log += format_text("Mail to: %s\n", {recipient});
        if (self == 0 && is_self(envelope, recipient)) self = count == 0 ? 2 : 1;
        // The recipient stays in the name file's bytes, which the envelope
        // takes over once every line is read.
        recipients.add_place(
            recipient.empty() ? 0 : static_cast<std::size_t>(recipient.data() - text.base),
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
        count += 1;
        if (most > 0 && count > most) {
            within_limit = false;
            break;
        }
        if (end.width == 0) break;  // a line without a line end is the last one
    }
    envelope.recipient_count = count;
    envelope.self_addressed = self;
    return within_limit;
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
    // A large name file is mapped, not copied: the recipients stay in its
    // bytes for the whole run.
    constexpr std::uint64_t map_from = std::uint64_t{64} * 1024;
    platform::FileLoad read =
        platform::load_file(context.name_file(), map_from, platform::LargeFile::mapped);
    if (read.failed != platform::ReadStep::ok || read.bytes.empty())
        return read_failure(context, read.failed, read.error);
    Text text(std::move(read.bytes));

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
