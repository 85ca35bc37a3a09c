// The empty-body tests and the base64 decoding of the body.
#include "message/body_prepare.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlix {
namespace {

// `want_consumed` counts the input bytes the decoder used up, the first `=` among them. What lies
// behind that point stays in the message as plain text: for "QQ==\r" it is 3, so the second `=`
// and the CR are left over.
struct DecodeRow {
    const char* name;
    std::string input;
    std::string want;  // the decoded bytes
    std::size_t want_consumed;
};

// A group of k characters that is cut short gives k - 1 bytes, so three give two and one gives
// none. A blank line ends the text only once a base64 character has been seen. The row with a zero
// byte inside states its length, since the literal alone would stop at that zero.
const std::vector<DecodeRow> decode_rows = {
    {"padded group", "SGVsbG8=\r", "Hello", 8},
    {"first = ends, second stays", "QQ==\r", "A", 3},
    {"blank lines before the first byte are skipped", "\r\n\r\nSGVsbG8=", "Hello", 12},
    {"blank line after text ends, not consumed", "SGVs\r\n\r\nsig", "Hel", 4},
    {"CR CR ends", "SGVs\r\rbG8=", "Hel", 4},
    {"LF LF ends", "SGVs\n\nbG8=", "Hel", 4},
    {"a single line break is skipped", "SGVs\r\nbG8=", "Hello", 10},
    {"blank line cut by the input end does not end", "SGVs\r\n\r", "Hel", 7},
    {"group cut by the blank line gives k - 1", "SGVsbG8\r\n\r\nx", "Hello", 7},
    {"group cut by the end gives k - 1", "SGV", "He", 3},
    {"one character gives nothing", "S", "", 1},
    {"= after two characters", "SG=", "H", 3},
    {"= first", "=SGVs", "", 1},
    {"= after one character", "S=GVs", "", 2},
    {"= in the middle", "SGVs=bG8=", "Hel", 5},
    {"other bytes skipped", std::string("SG\0V s", 6), "Hel", 6},
    {"decoded NUL bytes", "AAAA", std::string(3, '\0'), 4},
    {"empty input", "", "", 0},
    {"no alphabet character at all", "\r\n.\r\n", "", 5},
};

TEST(DecodeBase64Text, IntoScratchAndInPlace) {
    for (const DecodeRow& row : decode_rows) {
        // Four characters give three bytes, so a buffer as long as the input always has room.
        std::string scratch(row.input.size(), '\0');
        Base64Decoding got = decode_base64_text(row.input, scratch);
        EXPECT_EQ(scratch.substr(0, got.decoded), row.want) << row.name;
        EXPECT_EQ(got.consumed, row.want_consumed) << row.name;

        // Here input and output share the same memory, which works only while the write position
        // never overtakes the read position. A copy is needed because the rows are const.
        std::string in_place = row.input;
        got = decode_base64_text(in_place, in_place);
        EXPECT_EQ(in_place.substr(0, got.decoded), row.want) << row.name << " (in place)";
        EXPECT_EQ(got.consumed, row.want_consumed) << row.name << " (in place)";
    }
}

// Random input: decoding in place gives what decoding into a scratch
// buffer gives, and the replaced body always fits where the body was.
TEST(DecodeBase64Text, InPlaceAgreesOnRandomInput) {
    // The fixed seed gives the same 500 inputs in each run, so a failing round can be repeated.
    std::mt19937 random(3);
    // The length 12 is spelled out because a zero byte sits inside the literal.
    const std::string bytes("QUJDb2=\r\n \0-", 12);
    for (int round = 0; round < 500; ++round) {
        std::string input;
        std::size_t length = random() % 80;
        for (std::size_t i = 0; i < length; ++i) input += bytes[random() % bytes.size()];
        std::string scratch(input.size(), '\0');
        Base64Decoding apart = decode_base64_text(input, scratch);
        std::string in_place = input;
        Base64Decoding together = decode_base64_text(in_place, in_place);
        ASSERT_EQ(apart.decoded, together.decoded) << input;
        ASSERT_EQ(apart.consumed, together.consumed) << input;
        ASSERT_EQ(scratch.substr(0, apart.decoded), in_place.substr(0, together.decoded));
        // The new body is the decoded bytes, one blank and the unread rest. The `+ 1` on the right
        // is the body's last byte, which the decoder is not given. For "QQ==\r" this is 1 + 1 + 2
        // = 4, against a limit of 6.
        ASSERT_LE(apart.decoded + 1 + (input.size() - apart.consumed), input.size() + 1);
    }
}

// A run context holding one message with the given body.
RunContext with_body(const std::string& body, bool base64) {
    RunContext context;
    context.logs.log = false;
    const std::string head = "Subject: x\r\n\r\n";
    // The eight zero bytes lie behind the message and are not counted in `message_length`.
    context.message.buffer = head + body + std::string(8, '\0');
    context.message.message_length = static_cast<std::int32_t>(head.size() + body.size());
    context.facts.body_start = static_cast<std::int64_t>(head.size());
    context.facts.base64 = base64;
    context.settings.content_type = 1;
    context.settings.content_transfer_encoding = 1;
    return context;
}

TEST(DecodeBase64Body, ReplacesTheBodyInMemory) {
    struct Row {
        const char* name;
        std::string body;
        bool base64;
        std::string want;
    };
    // A decoded body is the decoded bytes, one blank and the unread rest, less the last byte of
    // the old body. The 10 bytes "SGVsbG8=\r\n" thus become the 7 bytes "Hello \r".
    const std::vector<Row> rows = {
        {"padded text", "SGVsbG8=\r\n", true, "Hello \r"},
        {"the second = follows the blank", "QQ==\r\n", true, "A =\r"},
        {"signature after a blank line", "SGVsbG8\r\n\r\nsig\r\n", true, "Hello \r\n\r\nsig\r"},
        {"= in the middle keeps the rest encoded", "SGVs=bG8=\r\n", true, "Hel bG8=\r"},
        {"nothing to decode leaves a blank", "\r\n--\r\n", true, " "},
        {"not base64: unchanged", "SGVsbG8=\r\n", false, "SGVsbG8=\r\n"},
    };
    for (const Row& row : rows) {
        RunContext context = with_body(row.body, row.base64);
        decode_base64_body(context);
        EXPECT_EQ(body_text(context), row.want) << row.name;
        // The body has shrunk, so the terminating zero must have moved to the new end of the
        // message.
        EXPECT_EQ(context.message.buffer[context.message.message_length], '\0') << row.name;
    }
    // The `base64` fact is still set here. With both header switches at 0 the body must stay as it
    // is all the same.
    RunContext switched_off = with_body("SGVsbG8=\r\n", true);
    switched_off.settings.content_type = 0;
    switched_off.settings.content_transfer_encoding = 0;
    decode_base64_body(switched_off);
    EXPECT_EQ(body_text(switched_off), "SGVsbG8=\r\n");
}

TEST(MultipartBodyEmpty, BoundaryOccurrences) {
    struct Row {
        const char* name;
        std::string body;
        std::string boundary_text;
        std::int32_t want;
    };
    const std::string part = "Content-Type: text/plain\r\n\r\n";
    // `boundary_text` is what the header scan keeps: the text after the opening quote, closing
    // quote included. Its last character is dropped before the search, so `sep1"` looks for "sep1"
    // and a lone `"` leaves nothing to look for. The wanted value is either the score passed in,
    // 50, or 0.
    const std::vector<Row> rows = {
        {"single part counts as empty", "--sep1\r\n" + part + "Hello\r\n--sep1--\r\n", "sep1\"",
         50},
        {"two parts with content",
         "--sep1\r\n" + part + "Hello\r\n--sep1\r\n" + part + "World\r\n--sep1--\r\n", "sep1\"", 0},
        {"boundary never occurs", "just text\r\n\r\nmore text\r\n", "sep1\"", 0},
        {"boundary found without case",
         "--SEP1\r\n" + part + "Hello\r\n--Sep1\r\n" + part + "World\r\n", "sep1\"", 0},
        {"no blank line after the first boundary", "--sep1\r\nHello\r\n", "sep1\"", 50},
        {"first part shorter than 4 bytes", "--sep1\r\n\r\nab\r\n", "sep1\"", 50},
        {"second part shorter than 4 bytes", "--sep1\r\n" + part + "Hello\r\n--sep1\r\n\r\nab\r\n",
         "sep1\"", 50},
        {"unquoted boundary loses its first and last letters", "--abcd\r\n\r\nxxxxx\r\n", "bcd",
         50},
        {"a one-character boundary text is never found", "--a\r\n\r\nxxxxx\r\n", "\"", 0},
        {"blank line must lie before the end less the needle", "--sep1\r\n\r\nabcde", "sep1\"", 50},
    };
    for (const Row& row : rows) {
        // The scan leaves out the body's last byte. Each row needs a body that is not empty, or
        // the subtraction would wrap around.
        std::string_view scanned(row.body.data(), row.body.size() - 1);
        EXPECT_EQ(multipart_body_empty(scanned, row.boundary_text, 50), row.want) << row.name;
    }
}

TEST(CheckEmptyBody, MinimumBodySize) {
    struct Row {
        const char* name;
        std::size_t body_size;
        std::int32_t empty_body;
        std::int32_t want;
    };
    // The limit is inclusive: a body of 50 bytes still scores with a minimum of 50, and one of 51
    // does not.
    for (const Row& row : std::vector<Row>{{"five bytes", 5, 50, 50},
                                           {"exactly the minimum", 50, 50, 50},
                                           {"one more than the minimum", 51, 50, 0},
                                           {"Empty_body 0 scores nothing", 5, 0, 0}}) {
        RunContext context = with_body(std::string(row.body_size, 'x'), false);
        context.settings.Minimum_body_size = 50;
        context.settings.Empty_body = row.empty_body;
        // Starting from 7 shows that the score is added to the total and does not replace it.
        context.total_score = 7;
        check_empty_body(context);
        EXPECT_EQ(context.total_score, 7 + row.want) << row.name;
    }
}

}  // namespace
}  // namespace vorlix
