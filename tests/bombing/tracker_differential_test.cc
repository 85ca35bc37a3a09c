// rebuild_tracking, which checks and rebuilds the file in one pass over its
// bytes, against a plain reference that parses the file into records,
// counts the key's first record, leaves out the other records without a
// recent time and writes the records out again, on random files: random
// keys (often the current ones, sometimes twice), times around the edge of
// the window, NaN and future times, and files cut short, patched or
// followed by leftovers. The same for an IPv6 client, whose IP section
// gains no record, and for its prefix store. Then the tracker itself, which
// writes the new file in blocks over the one that an earlier rejection
// left, against the same reference, on files large enough to take many
// blocks, and the prefix store beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "bombing/prefix_store.h"
#include "bombing/tracker.h"
#include "harness/harness.h"
#include "harness/temp_cwd.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::read_bytes;
using testing::shown;
using testing::write_bytes;

// ---- reference -------------------------------------------------------

struct RefRecord {
    std::string key;
    std::vector<std::uint64_t> times;
};
using RefSections = std::array<std::vector<RefRecord>, 3>;

std::uint64_t ref_le(std::string_view b, std::uint64_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

void ref_put(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Records of one section from `at` to `limit`; the end of the last one.
std::optional<std::uint64_t> ref_section(std::string_view b, bool ip, std::uint64_t at,
                                         std::uint64_t count, std::uint64_t limit,
                                         std::vector<RefRecord>& out) {
    for (std::uint64_t i = 0; i < count; ++i) {
        RefRecord r;
        std::uint64_t times_at = 0, n = 0, end = 0;
        if (ip) {
            if (at + 8 > limit) return std::nullopt;
            n = ref_le(b, at, 4);
            end = at + 8 + 8 * n;
            if (end > limit) return std::nullopt;
            r.key = std::string(b.substr(at + 4, 4));
            times_at = at + 8;
        } else {
            if (at + 4 > limit) return std::nullopt;
            end = ref_le(b, at, 4);
            if (end > limit || end < at + 5) return std::nullopt;
            std::uint64_t nul = at + 4;
            while (nul < end && b[nul] != '\0') ++nul;
            if (nul == end || (end - nul - 1) % 8 != 0) return std::nullopt;
            r.key = std::string(b.substr(at + 4, nul - at - 4));
            times_at = nul + 1;
            n = (end - nul - 1) / 8;
        }
        for (std::uint64_t t = 0; t < n; ++t) r.times.push_back(ref_le(b, times_at + 8 * t, 8));
        out.push_back(std::move(r));
        at = end;
    }
    return at;
}

std::optional<RefSections> ref_parse(std::string_view b) {
    if (b.size() < 24) return std::nullopt;
    std::uint64_t h[6];
    for (int i = 0; i < 6; ++i) h[i] = ref_le(b, 4 * i, 4);
    if (h[0] != 24 || h[2] < 24 || h[4] < h[2] || h[4] > b.size()) return std::nullopt;
    RefSections s;
    if (ref_section(b, true, 24, h[1], h[2], s[0]) != h[2] ||
        ref_section(b, false, h[2], h[3], h[4], s[1]) != h[4] ||
        !ref_section(b, false, h[4], h[5], b.size(), s[2]))
        return std::nullopt;
    return s;
}

std::string ref_write(const RefSections& s) {
    std::string body;
    std::uint64_t at[3];
    for (int k = 0; k < 3; ++k) {
        at[k] = 24 + body.size();
        for (const RefRecord& r : s[k]) {
            if (k == 0)
                ref_put(body, r.times.size(), 4);
            else
                ref_put(body, 24 + body.size() + 4 + r.key.size() + 1 + 8 * r.times.size(), 4);
            body += r.key;
            if (k != 0) body.push_back('\0');
            for (std::uint64_t t : r.times) ref_put(body, t, 8);
        }
    }
    std::string out;
    for (int k = 0; k < 3; ++k) {
        ref_put(out, at[k], 4);
        ref_put(out, s[k].size(), 4);
    }
    return out + body;
}

std::string ref_ip(std::uint32_t ip) {
    std::string key;
    ref_put(key, ip, 4);
    return key;
}

bool ref_recent(std::uint64_t bits, double now, std::int32_t window) {
    return std::trunc((now - std::bit_cast<double>(bits)) / 3600.0) < window;
}

// One section rebuilt for `key` (none: the section has no key of its own,
// its records are only kept or left out).
std::vector<RefRecord> ref_count(const std::vector<RefRecord>& in, const std::string* key,
                                 double now, std::int32_t amount, std::int32_t window,
                                 bool& banned) {
    std::vector<RefRecord> out;
    bool found = key == nullptr;
    for (const RefRecord& r : in) {
        if (found || r.key != *key) {
            bool recent = false;
            for (std::uint64_t t : r.times) recent = recent || ref_recent(t, now, window);
            if (recent) out.push_back(r);
            continue;
        }
        found = true;
        RefRecord kept{r.key, {}};
        for (std::uint64_t t : r.times) {
            if (!ref_recent(t, now, window)) continue;
            kept.times.push_back(t);
            if (static_cast<std::int64_t>(kept.times.size()) >= amount) {
                banned = true;
                break;
            }
        }
        if (banned || static_cast<std::int64_t>(kept.times.size()) >= amount) continue;
        kept.times.push_back(std::bit_cast<std::uint64_t>(now));
        out.push_back(kept);
    }
    if (!found) out.push_back({*key, {std::bit_cast<std::uint64_t>(now)}});
    return out;
}

// Without `count_ip` (an IPv6 client), the IP section has no key.
TrackingRebuild ref_rebuild(std::string_view old, const std::array<std::string, 3>& keys,
                            double now, std::int32_t amount, std::int32_t window,
                            bool count_ip = true) {
    TrackingRebuild result;
    std::optional<RefSections> parsed;
    if (!old.empty()) parsed = ref_parse(old);
    result.started_afresh = !old.empty() && !parsed;
    RefSections in = parsed ? *parsed : RefSections{};
    RefSections out;
    for (int k = 0; k < 3; ++k)
        out[k] = ref_count(in[k], k == 0 && !count_ip ? nullptr : &keys[k], now, amount, window,
                           result.banned[k]);
    result.content = ref_write(out);
    return result;
}

// The prefix store: an 8-byte header (8, the number of records) and text
// records up to the end of the file.
std::optional<std::vector<RefRecord>> ref_parse_prefixes(std::string_view b) {
    if (b.size() < 8 || ref_le(b, 0, 4) != 8) return std::nullopt;
    std::vector<RefRecord> records;
    if (ref_section(b, false, 8, ref_le(b, 4, 4), b.size(), records) != b.size())
        return std::nullopt;
    return records;
}

std::string ref_write_prefixes(const std::vector<RefRecord>& records) {
    std::string out;
    ref_put(out, 8, 4);
    ref_put(out, records.size(), 4);
    for (const RefRecord& r : records) {
        ref_put(out, out.size() + 4 + r.key.size() + 1 + 8 * r.times.size(), 4);
        out += r.key;
        out.push_back('\0');
        for (std::uint64_t t : r.times) ref_put(out, t, 8);
    }
    return out;
}

PrefixRebuild ref_rebuild_prefixes(std::string_view old, const std::string& key, double now,
                                   std::int32_t amount, std::int32_t window) {
    PrefixRebuild result;
    std::optional<std::vector<RefRecord>> parsed;
    if (!old.empty()) parsed = ref_parse_prefixes(old);
    result.started_afresh = !old.empty() && !parsed;
    result.content = ref_write_prefixes(ref_count(parsed.value_or(std::vector<RefRecord>{}), &key,
                                                  now, amount, window, result.banned));
    return result;
}

// ---- random files ----------------------------------------------------

// Random times around the edges of the window, random damage to a file,
// random settings.
struct RandomCase {
    std::mt19937 random;
    double now;
    explicit RandomCase(std::uint32_t seed)
        : random(seed), now(1.7e9 + static_cast<double>(pick(1000))) {}

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random() % n); }

    std::uint64_t time() {
        static const double offsets[] = {
            -100 * 3600.0, -15 * 3600.0, -15 * 3600.0 + 1, -14 * 3600.0, -3600.0, -1, 0,
            5 * 3600.0};
        static const double unusual[] = {INFINITY, -INFINITY, 0.0, -0.0, -1.5 * 3600};
        switch (pick(20)) {
            case 0:
                return ~std::uint64_t{0};  // not a number
            case 1:
                return std::bit_cast<std::uint64_t>(unusual[pick(std::size(unusual))]);
            case 2: {
                // A few steps of the last bit around the edge of a window.
                double edge = now - 3600.0 * static_cast<double>(pick(17));
                for (std::size_t i = pick(4); i > 0; --i) edge = std::nextafter(edge, 0.0);
                for (std::size_t i = pick(4); i > 0; --i) edge = std::nextafter(edge, INFINITY);
                return std::bit_cast<std::uint64_t>(edge);
            }
            default:
                return std::bit_cast<std::uint64_t>(now + offsets[pick(std::size(offsets))]);
        }
    }

    std::vector<RefRecord> records(std::size_t most, const std::function<std::string()>& key) {
        std::vector<RefRecord> out;
        for (std::size_t r = pick(most); r > 0; --r) {
            RefRecord record;
            record.key = key();
            for (std::size_t t = pick(5); t > 0; --t) record.times.push_back(time());
            out.push_back(std::move(record));
        }
        return out;
    }

    // Sometimes no file; sometimes one cut short, patched or followed by
    // leftovers of a longer earlier content.
    std::string damaged(std::string old) {
        if (pick(10) == 0) return {};
        switch (pick(8)) {
            case 0:
                old.resize(pick(old.size() + 1));
                break;
            case 1:
                if (!old.empty()) old[pick(old.size())] = static_cast<char>(random());
                break;
            case 2:
                old += std::string(pick(20), static_cast<char>(random()));
                break;
            default:
                break;
        }
        return old;
    }

    std::int32_t amount() {
        const std::int32_t amounts[] = {-1, 0, 1, 2, 3, 5};
        return amounts[pick(std::size(amounts))];
    }
    std::int32_t window() {
        const std::int32_t windows[] = {0, 1, 15, -1, 16, -2};
        return windows[pick(std::size(windows))];
    }
};

TEST(TrackingDifferential, OnePassRebuildMatchesThePlainReference) {
    RandomCase random(20261223);
    const std::uint32_t ips[] = {0x0A000001, 0x01020304, 0, 0xffffffff};
    const char* texts[] = {"", "abc", "s@x.o", "ab", "abcd"};
    const std::size_t cases = testing::differential_cases(3000);
    for (std::size_t n = 0; n < cases; ++n) {
        // An IPv6 client has address 0 and is counted in the prefix store.
        const bool ipv6 = random.pick(4) == 0;
        const TrackingKeys keys{ipv6 ? 0 : ips[random.pick(2)], texts[random.pick(3)],
                                texts[random.pick(3)], ipv6 ? "[2001:db8::/64]" : ""};
        const std::array<std::string, 3> key_bytes{
            ref_ip(keys.client_ip), std::string(keys.ip_line_rest), std::string(keys.sender)};
        RefSections sections;
        for (int k = 0; k < 3; ++k)
            sections[k] = random.records(5, [&] {
                return k == 0 ? ref_ip(ips[random.pick(std::size(ips))])
                              : std::string(texts[random.pick(std::size(texts))]);
            });
        const std::string old = random.damaged(ref_write(sections));
        const std::int32_t amount = random.amount();
        const std::int32_t window = random.window();

        TrackingRebuild got = rebuild_tracking(old, keys, random.now, amount, window);
        TrackingRebuild want = ref_rebuild(old, key_bytes, random.now, amount, window, !ipv6);
        ASSERT_EQ(shown(got.content), shown(want.content))
            << "case " << n << " old " << shown(old) << " amount " << amount << " window " << window
            << " IPv6 " << ipv6;
        ASSERT_EQ(got.banned, want.banned) << "case " << n;
        ASSERT_EQ(got.started_afresh, want.started_afresh) << "case " << n;
    }
}

TEST(TrackingDifferential, ThePrefixStoreMatchesThePlainReference) {
    RandomCase random(20261231);
    const char* keys[] = {"[2001:db8::/64]", "[2001:db8::/48]", "[::/1]", "", "[2001:db8::/6"};
    const std::size_t cases = testing::differential_cases(3000);
    for (std::size_t n = 0; n < cases; ++n) {
        const std::string key = keys[random.pick(2)];
        const std::string old = random.damaged(ref_write_prefixes(
            random.records(6, [&] { return std::string(keys[random.pick(std::size(keys))]); })));
        const std::int32_t amount = random.amount();
        const std::int32_t window = random.window();

        PrefixRebuild got = rebuild_prefix_store(old, key, random.now, amount, window);
        PrefixRebuild want = ref_rebuild_prefixes(old, key, random.now, amount, window);
        ASSERT_EQ(shown(got.content), shown(want.content))
            << "case " << n << " old " << shown(old) << " amount " << amount << " window "
            << window;
        ASSERT_EQ(got.banned, want.banned) << "case " << n;
        ASSERT_EQ(got.started_afresh, want.started_afresh) << "case " << n;
    }
}

// Files of up to 9,000 records per section (a section of many blocks), keys of many lengths (the
// current ones among them), times recent or not, some files damaged: the
// file that record_rejection leaves is the reference's content, and so is
// the prefix store of an IPv6 client, which an IPv4 client leaves alone. The cases
// follow each other in one directory, so each one writes over the longer
// or shorter file that the one before left under the temporary name.
class TrackingFileDifferential : public testing::InTempDirectory {};

TEST_F(TrackingFileDifferential, TheFileWrittenInBlocksMatchesThePlainReference) {
    std::mt19937 random(20261224);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::size_t sizes[] = {0, 1, 3, 200, 9000};
    // A hundredth of the cases of the test above: these files are large.
    const std::size_t cases = testing::differential_cases(3000) / 100 + 1;
    for (std::size_t n = 0; n < cases; ++n) {
        const double now = static_cast<double>(platform::now());
        const std::string rest = pick(3) == 0 ? "" : "mx" + std::to_string(pick(4)) + ".example";
        const std::string sender = "user" + std::to_string(pick(4)) + "@example.org";
        // An IPv6 client: address 0, counted in the prefix store.
        const bool ipv6 = pick(3) == 0;
        const std::string prefix = "[2001:db8:" + std::to_string(pick(4)) + "::/64]";
        const std::uint32_t ip = ipv6 ? 0 : 0x0A000000u + static_cast<std::uint32_t>(pick(4));
        const std::array<std::string, 3> key_bytes{ref_ip(ip), rest, sender};
        auto random_times = [&] {
            std::vector<std::uint64_t> times;
            for (std::size_t t = pick(4); t > 0; --t)
                times.push_back(std::bit_cast<std::uint64_t>(
                    now - 3600.0 * static_cast<double>(pick(3) == 0 ? 20 : pick(3))));
            return times;
        };
        RefSections sections;
        for (int k = 0; k < 3; ++k)
            for (std::size_t r = sizes[pick(std::size(sizes))]; r > 0; --r) {
                RefRecord record;
                const std::size_t which = pick(k == 0 ? 8 : 64);
                record.key = k == 0      ? ref_ip(0x0A000000u + static_cast<std::uint32_t>(which))
                             : which < 4 ? key_bytes[k]
                                         : std::string(which - 4, static_cast<char>('a' + k));
                record.times = random_times();
                sections[k].push_back(std::move(record));
            }
        std::string old = ref_write(sections);
        if (pick(6) == 0 && !old.empty()) old[pick(old.size())] ^= static_cast<char>(1 + pick(255));
        if (pick(6) == 0) old += std::string(pick(20), 'x');
        write_bytes("tracking", old);
        // The prefix store of an IPv6 case, or none; an IPv4 case leaves
        // the one before it as it is.
        if (ipv6 && pick(4) == 0) {
            std::filesystem::remove("tracking_ipv6");
        } else if (ipv6) {
            std::vector<RefRecord> prefixes(sizes[pick(std::size(sizes))]);
            for (RefRecord& record : prefixes) {
                const std::size_t which = pick(64);
                record.key = which < 4 ? prefix : "[2001:db8:" + std::to_string(which) + "::/48]";
                record.times = random_times();
            }
            write_bytes("tracking_ipv6", ref_write_prefixes(prefixes));
        }
        const std::string old_prefixes =
            std::filesystem::exists("tracking_ipv6") ? read_bytes("tracking_ipv6") : "";
        const std::int32_t amount = static_cast<std::int32_t>(pick(4));
        TrackingResult r = record_rejection({ip, rest, sender, ipv6 ? prefix : ""}, 24, amount, 15);
        ASSERT_EQ(r.failed, TrackingStep::ok) << "case " << n;
        const auto now_run = static_cast<double>(r.now);
        struct File {
            const char* name;
            std::string want;
        } files[] = {
            {"tracking", ref_rebuild(old, key_bytes, now_run, amount, 15, !ipv6).content},
            {"tracking_ipv6",
             ipv6 ? ref_rebuild_prefixes(old_prefixes, prefix, now_run, amount, 15).content
             : old_prefixes.empty() ? "<missing>"
                                    : old_prefixes},
        };
        for (const File& file : files) {
            const std::string got = read_bytes(file.name);
            const auto differ =
                std::mismatch(got.begin(), got.end(), file.want.begin(), file.want.end());
            ASSERT_TRUE(got == file.want)
                << "case " << n << " " << file.name << ": " << got.size() << " bytes, wanted "
                << file.want.size() << ", first difference at " << (differ.first - got.begin());
        }
    }
}

}  // namespace
}  // namespace vorlix
