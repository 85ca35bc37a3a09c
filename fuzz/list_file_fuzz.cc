// The list-file reader and its line division on any file: the lines are
// in order, within the file, never overlap, and each ends where a line end
// (now a NUL) or the file ends. The address stage then reads the same file
// as its list, with the line-error log on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "lists/address_stage.h"
#include "lists/list_file.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::uint8_t flags = input.byte();
    std::string_view file = input.rest();

    RunContext context = fuzz::quiet_context(flags & 1);
    context.settings.address_file = fuzz::put_file("adress", file);
    ListFile list = read_list_file(context, ListKind::address);
    fuzz::check(list.found, "an existing file is found");
    fuzz::check(list.bytes == file, "the file is read whole");

    std::string bytes = list.bytes;
    ListCursor cursor;
    ListLine line;
    std::size_t end_of_last = 0;
    std::int32_t number = 0;
    while (split_list_line(bytes, cursor, line)) {
        fuzz::check(line.number == ++number, "lines are numbered from 1");
        fuzz::check(line.start >= end_of_last, "lines in order, apart");
        fuzz::check(line.start + line.length <= bytes.size(), "line within the file");
        std::size_t after = line.start + line.length;
        fuzz::check(after == bytes.size() || bytes[after] == '\0', "a line ends at a line end");
        end_of_last = after;
        fuzz::check(cursor.position > line.start || line.length == 0, "the cursor moves on");
    }

    context.settings.From_address = 1;
    context.envelope.sender = (flags & 2) ? "someone@example.com" : "a@b";
    context.envelope.recipients.push_back("x@y.z");
    std::string message = "Subject: s\r\n\r\nbody text here\r\n";
    context.message.buffer = message + std::string(8, '\0');
    context.message.message_length = static_cast<std::int32_t>(message.size());
    context.facts.body_start = 14;
    address_stage(context);
    return 0;
}
