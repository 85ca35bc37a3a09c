#include "message/body_prepare.h"

#include <array>
#include <cstring>

#include "core/find.h"
#include "core/format.h"
#include "core/log.h"

namespace vorlix {

namespace {

constexpr std::string_view blank_line = "\r\n\r\n";

// The base64 alphabet of RFC 4648: the value of each character, -1 for
// every other byte.
constexpr std::array<std::int8_t, 256> base64_values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// One of "\r\n\r\n", "\r\r", "\n\n" begins here, wholly inside the input.
bool blank_line_at(std::string_view rest) {
    return rest.starts_with("\r\n\r\n") || rest.starts_with("\r\r") || rest.starts_with("\n\n");
}

// A group of up to four characters; `count` of them have been read.
struct Group {
    std::uint32_t bits = 0;
    std::size_t count = 0;

    // Writes the group's bytes: three for a full group, count - 1 for one
    // cut short (the missing bits taken as zero).
    std::size_t flush(std::span<char> destination, std::size_t at) {
        const std::size_t bytes = count == 0 ? 0 : count - 1;
        const std::uint32_t value = bits << (6 * (4 - count));
        for (std::size_t i = 0; i < bytes && at + i < destination.size(); ++i)
            destination[at + i] = static_cast<char>((value >> (16 - 8 * i)) & 0xFF);
        bits = 0;
        count = 0;
        return bytes;
    }
};

}  // namespace

std::string_view body_text(const RunContext& context) {
    const std::string_view buffer = context.message.buffer;
    const std::size_t start = static_cast<std::size_t>(*context.facts.body_start);
    const std::size_t end = static_cast<std::size_t>(context.message.message_length);
    return buffer.substr(start, end - start);
}

std::int32_t multipart_body_empty(std::string_view scanned, std::string_view boundary_text,
                                  std::int32_t score) {
    // The boundary text ends with the closing quote of a quoted boundary.
    // A boundary text of one character leaves an empty needle, which is
    // never found: such a body is not taken as empty.
    const std::string_view needle = boundary_text.substr(0, boundary_text.size() - 1);
    const std::size_t end = scanned.size();
    std::size_t first = find_nocase(scanned, needle);
    if (first == not_found) return 0;
    std::size_t blank = find_nocase(scanned.substr(first, end - needle.size() - first), blank_line);
    if (blank == not_found) return score;
    const std::size_t first_content = first + blank + blank_line.size();
    if (end - first_content < 4) return score;
    std::size_t second = find_nocase(scanned.substr(first_content), needle);
    if (second == not_found) return score;
    // The needle comes from one header line and holds no CR, so the blank
    // line after it cannot begin inside it.
    const std::size_t after_second = first_content + second + needle.size();
    std::size_t blank2 = find_nocase(scanned.substr(after_second), blank_line);
    if (blank2 == not_found) return score;
    const std::size_t second_content = after_second + blank2 + blank_line.size();
    if (second_content > end || end - second_content < 4) return score;
    return 0;
}

void check_empty_body(RunContext& context) {
    const Settings& settings = context.settings;
    if (settings.Empty_body == 0) return;
    const std::string_view body = body_text(context);
    const std::size_t scan_length = body.size() - 1;
    if (static_cast<std::int64_t>(settings.Minimum_body_size) >
        static_cast<std::int64_t>(scan_length)) {
        context.total_score = add_score(context.total_score, settings.Empty_body);
        filter_line(context.logs, format_text("BScore : Empty body %i\n", {settings.Empty_body}));
        trace_score(context.trace, {"BScore", settings.Empty_body, "Empty body"});
        return;
    }
    if (!context.facts.boundary_text) return;
    std::int32_t result = multipart_body_empty(body.substr(0, scan_length),
                                               *context.facts.boundary_text, settings.Empty_body);
    context.total_score = add_score(context.total_score, result);
    if (result == 0) return;
    filter_line(context.logs, format_text("BScore : %i Empty Body\n", {result}));
    trace_score(context.trace, {"BScore", result, "Empty Body"});
}

Base64Decoding decode_base64_text(std::string_view input, std::span<char> destination) {
    Base64Decoding result;
    Group group;
    std::size_t i = 0;
    for (; i < input.size(); ++i) {
        const char c = input[i];
        if ((c == '\r' || c == '\n') && result.decoded > 0 && blank_line_at(input.substr(i)))
            break;  // the blank line is not consumed
        if (c == '=') {
            ++i;  // the "=" is consumed; nothing after it is decoded
            break;
        }
        const std::int8_t value = base64_values[static_cast<unsigned char>(c)];
        if (value < 0) continue;
        group.bits = (group.bits << 6) | static_cast<std::uint32_t>(value);
        if (++group.count == 4) result.decoded += group.flush(destination, result.decoded);
    }
    result.decoded += group.flush(destination, result.decoded);
    result.consumed = i;
    return result;
}

void replace_body_with_decoded(Message& message, std::size_t body_start, std::size_t scan_length,
                               std::string_view decoded, std::size_t consumed) {
    char* body = message.buffer.data() + body_start;
    const std::size_t rest = scan_length - consumed;
    // The rest first: the decoded bytes may be the body's own first bytes,
    // and they end before the consumed input does.
    std::memmove(body + decoded.size() + 1, body + consumed, rest);
    std::memmove(body, decoded.data(), decoded.size());
    body[decoded.size()] = ' ';
    const std::size_t new_length = decoded.size() + 1 + rest;
    body[new_length] = '\0';
    message.message_length = static_cast<std::int32_t>(body_start + new_length);
}

void decode_base64_body(RunContext& context) {
    const Settings& settings = context.settings;
    if (!context.facts.base64) return;
    if (settings.content_transfer_encoding == 0 && settings.content_type == 0) return;
    const std::size_t body_start = static_cast<std::size_t>(*context.facts.body_start);
    const std::size_t scan_length = body_text(context).size() - 1;
    // Decoded in place: the output never overtakes the input, so the
    // examined part is not held twice.
    std::span<char> input(context.message.buffer.data() + body_start, scan_length);
    Base64Decoding decoding =
        decode_base64_text(std::string_view(input.data(), input.size()), input);
    replace_body_with_decoded(context.message, body_start, scan_length,
                              std::string_view(input.data(), decoding.decoded), decoding.consumed);
}

}  // namespace vorlix
