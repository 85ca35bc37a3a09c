// The tracking file on any bytes. The records of a file that parses are
// read back the same from a file written from them; a rebuild for any keys always gives a file that
// parses, whose sections hold at most one record more than the old file's.
// With the high bit of the amount byte the client is an IPv6 one: the IP
// section gains no record, and the same bytes, read as the prefix store,
// are rebuilt for the sender text as its key, with the same promises.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bombing/prefix_store.h"
#include "bombing/tracker.h"
#include "bombing/tracking_layout.h"
#include "fuzz_support.h"
#include "harness/tracking_file.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::uint8_t amount = input.byte();
    std::uint8_t hours = input.byte();
    std::uint32_t ip = 0;
    for (int i = 0; i < 4; ++i) ip = ip << 8 | input.byte();
    std::string rest_key(input.piece(fuzz::separator));
    std::string sender(input.piece(fuzz::separator));
    std::string_view old = input.rest();

    std::optional<TrackingSections> sections;
    if (!old.empty()) sections = parse_tracking(old);
    if (sections) {
        std::optional<TrackingSections> again = parse_tracking(testing::tracking_bytes(*sections));
        fuzz::check(again.has_value(), "a written file parses");
        for (std::size_t s = 0; s < 3; ++s) {
            fuzz::check((*again)[s].size() == (*sections)[s].size(), "records kept");
            for (std::size_t r = 0; r < (*again)[s].size(); ++r)
                fuzz::check((*again)[s][r].key == (*sections)[s][r].key &&
                                (*again)[s][r].times == (*sections)[s][r].times,
                            "records kept byte for byte");
        }
    }

    const bool ipv6 = (amount & 0x80) != 0;
    TrackingKeys keys{ip, rest_key, sender, ipv6 ? std::string_view("[2001:db8::/64]") : ""};
    double now = 1.8e9;
    TrackingRebuild rebuilt = rebuild_tracking(old, keys, now, amount % 6, hours % 30);
    std::optional<TrackingSections> after = parse_tracking(rebuilt.content);
    fuzz::check(after.has_value(), "a rebuilt file parses");
    fuzz::check(rebuilt.started_afresh == (!old.empty() && !sections.has_value()),
                "afresh exactly when unreadable");
    if (sections)
        for (std::size_t s = 0; s < 3; ++s)
            fuzz::check((*after)[s].size() <= (*sections)[s].size() + (s == 0 && ipv6 ? 0 : 1),
                        "at most one new record per section, none in the IP section of IPv6");
    if (!ipv6) return 0;

    std::optional<std::vector<TrackRecord>> prefixes;
    if (!old.empty()) prefixes = parse_prefix_store(old);
    PrefixRebuild store = rebuild_prefix_store(old, sender, now, amount % 6, hours % 30);
    std::optional<std::vector<TrackRecord>> stored = parse_prefix_store(store.content);
    fuzz::check(stored.has_value(), "a rebuilt prefix store parses");
    fuzz::check(store.started_afresh == (!old.empty() && !prefixes.has_value()),
                "a prefix store starts afresh exactly when unreadable");
    if (prefixes)
        fuzz::check(stored->size() <= prefixes->size() + 1, "at most one new prefix record");
    return 0;
}
