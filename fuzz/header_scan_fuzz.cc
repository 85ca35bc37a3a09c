// Message loading and the header scan on any message, under every
// combination of the header switches: the facts point into the message.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "message/message_stage.h"

using namespace vorlix;

// Turns the first three input bytes into switches and limits, treats the rest as the message, runs
// message_stage on it from a scratch file, and checks the resulting lengths and offsets. An input
// shorter than three bytes leaves the missing flags at zero and the message empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::uint8_t a = input.byte();
    std::uint8_t b = input.byte();
    std::uint8_t c = input.byte();
    std::string_view message = input.rest();

    RunContext context = fuzz::quiet_context(a & 1);
    Settings& s = context.settings;
    s.Subject = a & 2;
    s.From_name = a & 4;
    s.From_address = a & 8;
    s.to_name = a & 16;
    s.to_adress = a & 32;
    s.reply_to = a & 64;
    s.returnpath = a & 128;
    s.recieved = b & 1;
    s.content_type = b & 2;
    s.content_transfer_encoding = b & 4;
    s.message_id = b & 8;
    s.mime_version = b & 16;
    s.Body_Scan_Multipart = b & 32;
    s.remove_list_lines = b & 64;
    s.Empty_Subject = (b & 128) ? 5 : 0;
    // The low three bits set the subject minimum and the next two the body minimum: c = 0x2D gives
    // 5 and 1, and its bit 0x20 sets Body_Scan_Size to 1.
    s.Minimum_subject_size = c % 8;
    s.Minimum_body_size = (c >> 3) % 4;
    s.Body_Scan_Size = (c & 0x20) ? 1 : 0;  // 1 KiB: the cut to the examined part
    if (c & 0x40) context.envelope.sender = "a@b.c";
    if (c & 0x80) context.envelope.recipients.push_back("x@y.z");

    std::string path = fuzz::put_file("message", message);
    context.arguments =
        (a & 1) ? std::vector<std::string>{"names", path} : std::vector<std::string>{path};
    context.two_arguments = context.arguments.size() == 2;
    message_stage(context);

    const HeaderFacts& f = context.facts;
    // A negative message_length turns into a huge size_t here and fails the next check.
    std::size_t length = static_cast<std::size_t>(context.message.message_length);
    fuzz::check(length <= message.size(), "examined length within the file");
    fuzz::check(context.message.buffer.size() >= length, "buffer holds the examined part");
    if (f.body_start)
        fuzz::check(*f.body_start >= 0 && static_cast<std::size_t>(*f.body_start) <= length + 4,
                    "body start within the examined part");
    // Compared with the whole file, not the examined length, so the offset may lie past the cut.
    fuzz::check(
        f.list_line_offset >= 0 && static_cast<std::size_t>(f.list_line_offset) <= message.size(),
        "List- offset within the file");
    return 0;
}
