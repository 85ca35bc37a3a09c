// The name-file reader on any bytes: the envelope it fills stays within the
// file, the recipient limit is kept, and an IPv6 client has address 0.
#include <cstddef>
#include <cstdint>

#include "envelope/name_file.h"
#include "fuzz_support.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    // Both control bytes come off the front before the file; an input too short for them reads 0,
    // which leaves the switches off.
    std::uint8_t flags = input.byte();
    std::uint8_t limit = input.byte();
    std::string_view file = input.rest();

    RunContext context = fuzz::quiet_context(flags & 1);
    context.settings.check_relations = flags & 2;
    context.settings.log_all_recipients = flags & 4;
    // With bit 8 set the limit is 0 to 7, so a byte of 13 gives 5, while 8 gives 0 and skips the
    // limit check below.
    context.settings.max_number_of_recipients = (flags & 8) ? limit % 8 : 0;
    context.arguments = {fuzz::put_file("names", file), fuzz::scratch_directory() + "/message"};
    context.two_arguments = true;
    StageResult result = read_envelope(context);

    const Envelope& e = context.envelope;
    // The lengths are summed, so bytes copied into two of these fields can break the bound even
    // when each field alone fits.
    std::size_t total = e.ip_line.size() + e.helo.size() + (e.sender ? e.sender->size() : 0);
    for (std::string_view r : e.recipients) total += r.size();
    fuzz::check(total <= file.size(), "the envelope holds no more than the file");
    fuzz::check(e.ip_line_rest.size() <= file.size(), "ip_line_rest within the file");
    if (context.settings.max_number_of_recipients > 0 && result.kind == StageResult::Kind::go_on)
        fuzz::check(e.recipient_count <= context.settings.max_number_of_recipients,
                    "the recipient limit is kept");

    fuzz::check(!e.client_ipv6 || e.client_ip == 0, "an IPv6 client has address 0");

    // The whole input also goes in as one address; both results are ignored, so only a crash or
    // sanitizer report fails here.
    bool out_of_range = false;
    parse_client_ip(file, out_of_range);
    return 0;
}
