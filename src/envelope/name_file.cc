#include "envelope/name_file.h"

#include <array>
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
          first(first_places(std::string_view(base, size), {' ', '\0'})),
          crs(std::string_view(base, size), '\r'),
          lfs(std::string_view(base, size), '\n'),
          nuls(std::string_view(base, size), '\0', first[1]) {}
    static platform::FileBytes with_nul(platform::FileBytes file) {
        file.append(std::string_view("", 1));
        return file;
    }
    platform::FileBytes bytes;  // the file, then a NUL
    const char* base;           // bytes.data()
    std::size_t size = 0;
    // The first blank and the first NUL, found in one reading of the file.
    std::array<std::size_t, 2> first;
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
    const std::size_t blank = text.first[0];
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

// One recipient line after another from the first one: the walk that
// reads the recipients and, when they are first asked for, finds their
// places again, step for step as it read them.
class RecipientWalk {
  public:
    RecipientWalk(std::string_view text, const ByteScan& nuls, std::size_t position,
                  std::size_t remaining)
        : crs_(text, '\r'),
          lfs_(text, '\n'),
          nuls_(nuls),
          base_(text.data()),
          size_(text.size()),
          position_(position),
          remaining_(remaining),
          next_cr_(crs_.first_from(position)),
          next_nul_(nuls_.next(position)) {}

    // Whether the rule of the walk lets it read one more line: more than 7
    // bytes of the file left.
    bool more() const { return remaining_ > 7; }

    // The recipient at the walk's place (its bytes up to its line end, or
    // to a NUL before it); the walk moves on past its line end and past
    // one empty line after it. `ended` tells whether it had a line end.
    std::string_view step(bool& ended) {
        // The walk only goes forwards: the next CR and NUL found stay the
        // next ones until it passes them (not_found: none is left).
        if (next_cr_ < position_) next_cr_ = crs_.first_from(position_);
        LineEnd end;
        if (next_cr_ != not_found)
            end = {next_cr_, base_[next_cr_ + 1] == '\n' ? std::size_t{2} : std::size_t{1}};
        else if (std::size_t lf = lfs_.next(position_); lf != not_found)
            end = {lf, 1};
        std::string_view recipient;
        if (const std::size_t stop = end.width != 0 ? end.position : size_; position_ < stop) {
            if (next_nul_ < position_) next_nul_ = nuls_.next(position_);
            recipient = std::string_view(base_ + position_,
                                         (next_nul_ < stop ? next_nul_ : stop) - position_);
        }
        ended = end.width != 0;
        if (ended) {
            remaining_ = size_ - end.position;
            position_ = end.position + end.width;
            // base_[size_] is the NUL after the file.
            const char next = position_ <= size_ ? base_[position_] : '\0';
            if (next == '\r' || next == '\n') {
                position_ += end.width;
                remaining_ -= end.width;
            }
        }
        return recipient;
    }

    // Where a recipient stands in the file (an empty one: at its start).
    std::size_t start_of(std::string_view recipient) const {
        return recipient.empty() ? 0 : static_cast<std::size_t>(recipient.data() - base_);
    }

  private:
    ByteScan crs_, lfs_, nuls_;
    const char* base_;
    std::size_t size_;
    std::size_t position_;
    std::size_t remaining_;
    std::size_t next_cr_, next_nul_;
};

// The places of the recipients that read_recipients read.
void find_recipient_places(std::string_view buffer, const RecipientList::Finder& finder,
                           RecipientPlaces& places) {
    const std::string_view text = buffer.substr(0, buffer.size() - 1);  // less the NUL
    RecipientWalk walk(text, ByteScan(text, '\0'), finder.from, finder.remaining);
    bool ended = false;
    for (std::size_t i = 0; i < finder.count; ++i) {
        const std::string_view recipient = walk.step(ended);
        places.add(walk.start_of(recipient), recipient.size());
    }
}

// The recipient lines, from line 3's line end on, into `finder` and the
// place of the last one. False when there are more than
// `max_number_of_recipients`.
bool read_recipients(RunContext& context, Text& text, LineEnd line3, std::string& log,
                     RecipientList::Finder& finder, std::size_t& last_start,
                     std::size_t& last_length) {
    Envelope& envelope = context.envelope;
    const bool log_each = context.settings.log_all_recipients != 0;
    const auto most = context.settings.max_number_of_recipients;
    std::int32_t count = envelope.recipient_count;
    std::int32_t self = envelope.self_addressed;
    finder.find = find_recipient_places;
    finder.from = line3.position + 2 * line3.width;  // line 4 is skipped unread
    finder.remaining = text.size - line3.position;
    RecipientWalk walk(std::string_view(text.base, text.size), text.nuls, finder.from,
                       finder.remaining);
    bool within_limit = true;
    while (walk.more()) {
        bool ended = false;
        const std::string_view recipient = walk.step(ended);
        if (log_each) log += format_text("Mail to: %s\n", {recipient});
        if (self == 0 && is_self(envelope, recipient)) self = count == 0 ? 2 : 1;
        // The recipient stays in the name file's bytes, which the envelope
        // takes over once every line is read; its place is found again
        // when it is asked for.
        last_start = walk.start_of(recipient);
        last_length = recipient.size();
        finder.count += 1;
        count += 1;
        if (most > 0 && count > most) {
            within_limit = false;
            break;
        }
        if (!ended) break;  // a line without a line end is the last one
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
    RecipientList::Finder finder;
    std::size_t last_start = 0, last_length = 0;
    bool within_limit = line3.width == 0 ||
                        read_recipients(context, text, line3, log, finder, last_start, last_length);
    if (finder.count > 0)
        context.envelope.recipients.adopt(std::move(text.bytes), finder, last_start, last_length);
    else
        context.envelope.recipients.adopt(std::move(text.bytes));
    filter_line(context.logs, log);
    if (!within_limit) return StageResult::finish(Outcome::too_many_recipients);
    return StageResult::go_on();
}

}  // namespace vorlix
