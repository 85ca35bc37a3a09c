#include "message/message_stage.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/find.h"
#include "core/format.h"
#include "message/header_scan.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

// Bytes read past the examined part, so that the header-end checks see
// what a buffer of the whole file holds there.
constexpr std::int64_t look_ahead = 8;
static_assert(look_ahead < static_cast<std::int64_t>(platform::read_slack));

StageResult load_failure(const RunContext& context, platform::ReadStep failed, int error) {
    const Logs& logs = context.logs;
    switch (failed) {
        case platform::ReadStep::open:
            error_line(logs, format_text("%s open_message_file %i \n", {logs.time_text, error}));
            break;
        case platform::ReadStep::size:
            error_line(logs,
                       format_text("%s file_size_message_file %i \n", {logs.time_text, error}));
            platform::print_stdout("Unable to determine length of messagefile.\n");
            break;
        case platform::ReadStep::buffer:
            error_line(logs,
                       format_text("%s file_buffer_message_file %i \n", {logs.time_text, error}));
            break;
        case platform::ReadStep::ok:
            break;
    }
    return StageResult::error_stop();
}

// The examined part of the message: `Body_Scan_Size` x 1024 bytes when the
// file is longer than that plus one, else all of it. A negative
// `Body_Scan_Size` would give a negative length; it is taken as no limit.
std::int64_t scan_limit(const Settings& settings) {
    if (settings.Body_Scan_Size <= 0) return -1;
    return static_cast<std::int64_t>(settings.Body_Scan_Size) * 1024;
}

// A header that does not end within its first MiB has no end.
constexpr std::int64_t header_search = 1024 * 1024;

// From this limit on the file is mapped, not read: a copy of a large
// examined part costs more than everything else the run does with it.
constexpr std::uint64_t map_from = std::uint64_t{64} * 1024;

// The file's first `limit` bytes (all of a shorter file), read or mapped.
struct FilePart {
    platform::ReadStep failed = platform::ReadStep::ok;
    int error = 0;
    std::uint64_t length = 0;  // the file's
    std::string read;
    platform::MappedBytes mapped;
    std::size_t size() const { return mapped.data() != nullptr ? mapped.size() : read.size(); }
};

FilePart read_part(const std::string& path, std::uint64_t limit) {
    FilePart part;
    if (limit >= map_from) {
        platform::FileMap map = platform::map_file(path, limit);
        part.failed = map.failed;
        part.error = map.error;
        part.length = map.length;
        part.mapped = std::move(map.bytes);
    } else {
        platform::FileRead read = platform::read_file(path, limit);
        part.failed = read.failed;
        part.error = read.error;
        part.length = read.length;
        part.read = std::move(read.bytes);
    }
    return part;
}

// Puts the first bytes of the file into the message with `length` of them
// examined, followed by the look-ahead bytes and a NUL at `length`.
void set_examined(Message& message, FilePart part, std::int64_t length) {
    const std::int64_t size = static_cast<std::int64_t>(part.size());
    if (length > size) length = size;
    if (length > INT32_MAX - 2 * look_ahead) length = INT32_MAX - 2 * look_ahead;
    const std::size_t with_look_ahead = static_cast<std::size_t>(length + look_ahead);
    if (part.mapped.data() != nullptr) {
        // The bytes past the file's end are zero bytes already.
        message.buffer.take(std::move(part.mapped), with_look_ahead);
    } else {
        part.read.resize(with_look_ahead, '\0');
        message.buffer = std::move(part.read);
    }
    message.message_length = static_cast<std::int32_t>(length);
    message.buffer[static_cast<std::size_t>(length)] = '\0';
}

// Whether the examined part holds the end of the header and at least 5
// body bytes, as the header scan will find them.
bool holds_a_body(const Message& message) {
    std::size_t length = static_cast<std::size_t>(message.message_length);
    std::optional<std::size_t> start =
        find_body_start(message.buffer, length, HeaderLineEnds::first_cr);
    return start && *start + 5 <= length;
}

// A header longer than the limit must not make the message look bodiless:
// the examined part becomes the whole header and `limit` bytes of the body
// after it (all of a body at most one byte longer). The header's end is
// looked for within its first MiB with every kind of line end, so that a
// CR further on in an LF message does not hide it. None: no end there.
std::optional<std::int64_t> widened_length(const std::string& path, std::int64_t limit) {
    platform::FileRead head =
        platform::read_file(path, static_cast<std::uint64_t>(header_search + look_ahead));
    if (head.failed != platform::ReadStep::ok) return std::nullopt;
    std::size_t window = std::min(head.bytes.size(), static_cast<std::size_t>(header_search));
    std::optional<std::size_t> start = find_body_start(head.bytes, window, HeaderLineEnds::nearest);
    if (!start) return std::nullopt;
    std::int64_t body = static_cast<std::int64_t>(head.length) - static_cast<std::int64_t>(*start);
    return static_cast<std::int64_t>(*start) + (body > limit + 1 ? limit : body);
}

// Loads the message into context.message; false ends the run (error stop).
bool load_message(RunContext& context, StageResult& failure) {
    const std::string* path = context.message_file();
    std::int64_t limit = scan_limit(context.settings);
    FilePart part;
    if (path == nullptr) {
        // No argument at all: there is no message file to open.
        part.failed = platform::ReadStep::open;
        part.error = ENOENT;
    } else {
        part = read_part(*path,
                         limit < 0 ? UINT64_MAX : static_cast<std::uint64_t>(limit + look_ahead));
    }
    if (part.failed != platform::ReadStep::ok) {
        failure = load_failure(context, part.failed, part.error);
        return false;
    }
    if (part.size() == 0 && context.settings.Log_errors != 0) {
        error_line(context.logs, "The file message is empty.\n");
        failure = StageResult::error_stop();
        return false;
    }
    Message& message = context.message;
    std::int64_t length = static_cast<std::int64_t>(part.size());
    bool cut = limit >= 0 && length > limit + 1;
    set_examined(message, std::move(part), cut ? limit : length);
    if (!cut || holds_a_body(message)) return true;
    // The wider part is read again from the start of the file; when that
    // fails, the part already read is examined.
    std::optional<std::int64_t> wider = widened_length(*path, limit);
    if (!wider) return true;
    FilePart again = read_part(*path, static_cast<std::uint64_t>(*wider + look_ahead));
    if (again.failed == platform::ReadStep::ok) set_examined(message, std::move(again), *wider);
    return true;
}

// The checks after the scan: the self-addressed update, the lines of a
// one-argument run, and whether there is a usable body.
StageResult end_of_scan(RunContext& context) {
    Envelope& envelope = context.envelope;
    const HeaderFacts& facts = context.facts;
    if (facts.to_address && !facts.to_address->empty() && envelope.sender &&
        envelope.sender->size() >= facts.to_address->size() &&
        equal_nocase(std::string_view(*envelope.sender).substr(0, facts.to_address->size()),
                     *facts.to_address))
        envelope.self_addressed = 1;
    if (context.arguments.size() == 1)
        filter_line(context.logs,
                    format_text("Date and Time %s\nMail From Address: <%s>\nMail to: %s\n",
                                {facts.date_text, envelope.sender, facts.to_address}));
    const std::string no_body = "Score : No  body \nMessage rejected\n\n";
    if (!facts.body_start) return StageResult::finish(Outcome::no_header_end, no_body);
    if (context.message.message_length - *facts.body_start < 5)
        return StageResult::finish(Outcome::short_body, no_body);
    return StageResult::go_on();
}

}  // namespace

std::optional<std::size_t> extract_from_address(std::string_view from_line) {
    std::size_t at = from_line.rfind('@');
    if (at == std::string_view::npos || at <= 5) return std::nullopt;
    for (std::size_t i = at; i-- > 6;)
        if (from_line[i] == '<') return i;
    return std::nullopt;
}

std::int32_t empty_subject_score(const std::optional<std::string>& subject_text, std::int32_t score,
                                 std::int32_t minimum) {
    std::string_view text = subject_text ? std::string_view(*subject_text) : std::string_view();
    std::int64_t length = static_cast<std::int64_t>(text.size());
    if (length == 0 || length < minimum || equal_nocase(text, "Re:") || equal_nocase(text, "FWD: "))
        return score;
    return 0;
}

StageResult message_stage(RunContext& context) {
    StageResult failure;
    if (!load_message(context, failure)) return failure;
    if (!context.envelope.recipients.empty())
        context.facts.to_address = std::string(context.envelope.recipients.back());
    if (scan_header(context) == HeaderScan::no_sender)
        return StageResult::finish(Outcome::no_sender);
    // A run that still has no sender (none in the envelope, no From: line).
    if (!context.envelope.sender) return StageResult::finish(Outcome::no_sender);
    return end_of_scan(context);
}

}  // namespace vorlix
