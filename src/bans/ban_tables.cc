/*
 * Builds the text of four tables in one walk over the bans, sorting each ban by kind and leaving
 * out keys that would break a table's syntax. It does not test ages, so expired bans must be
 * removed beforehand. Client addresses go to both the cidr table and the nftables set, names and
 * senders to one table each.
 */
#include "bans/ban_tables.h"

#include <cmath>

namespace vorlix::bans {

namespace {

// "[a.b.c.d]" with four octets of 0 to 255: "a.b.c.d"; empty otherwise.
std::string dotted_quad(const std::string& key) {
    if (key.size() < 9 || key.front() != '[' || key.back() != ']') return {};
    std::string inner = key.substr(1, key.size() - 2);
    int groups = 0, digits = 0, value = 0;
    for (char c : inner) {
        // At most three digits are taken per octet, so the value stays below 1000; the 255 limit
        // is tested at the next dot or at the end.
        if (c >= '0' && c <= '9' && digits < 3) {
            value = value * 10 + (c - '0');
            ++digits;
        } else if (c == '.' && digits > 0 && groups < 3 && value <= 255) {
            ++groups;
            digits = value = 0;
        } else {
            return {};
        }
    }
    return groups == 3 && digits > 0 && value <= 255 ? inner : std::string();
}

// A leading "#" would turn the line into a comment, and a blank would end the key early. The
// unsigned type lets bytes from 128 up pass; as negative values they would count as control
// characters.
bool table_key(const std::string& key) {
    if (key.empty() || key.front() == '#') return false;
    for (unsigned char c : key)
        if (c <= ' ' || c == 127) return false;
    return true;
}

std::string access_line(const std::string& key, const TableSettings& settings) {
    return key + " REJECT " + settings.reject_text + "\n";
}

// The set is added before it is flushed because flushing a missing set is an error, while adding
// an existing one is not. With no elements the text ends at the flush, so loading it empties the
// set.
std::string nft_text(const std::vector<std::pair<std::string, long>>& elements,
                     const TableSettings& settings) {
    std::string where = settings.nft_family + " " + settings.nft_table;
    std::string text = "# written by vorlix-bans; load with: nft -f FILE\n";
    text += "add table " + where + "\n";
    text += "add set " + where + " " + settings.nft_set + " { type ipv4_addr; flags timeout; }\n";
    text += "flush set " + where + " " + settings.nft_set + "\n";
    if (elements.empty()) return text;
    text += "add element " + where + " " + settings.nft_set + " {";
    for (std::size_t i = 0; i < elements.size(); ++i)
        text += std::string(i ? "," : "") + " " + elements[i].first + " timeout " +
                std::to_string(elements[i].second) + "s";
    return text + " }\n";
}

}  // namespace

std::vector<BanTable> ban_tables(const BanState& state, double now, const TableSettings& settings) {
    std::string cidr = "# written by vorlix-bans: client addresses banned by vorlix\n";
    std::string names = "# written by vorlix-bans: client names banned by vorlix\n";
    std::string senders = "# written by vorlix-bans: senders banned by vorlix\n";
    std::vector<std::pair<std::string, long>> elements;
    for (const auto& [ban, time] : state.bans) {
        const auto& [kind, key] = ban;
        if (kind == BanKind::client_address) {
            std::string address = dotted_quad(key);
            if (address.empty()) continue;
            cidr += access_line(address, settings);
            // A ban of time 1000 under 24 hours, seen at 50000, has 1000 + 86400 - 50000 = 37400
            // seconds left. Rounding up and the minimum of 1 keep the timeout from becoming zero
            // or negative.
            double left = time + settings.hours * 3600.0 - now;
            elements.emplace_back(address, left < 1 ? 1 : static_cast<long>(std::ceil(left)));
        } else if (table_key(key)) {
            (kind == BanKind::client_name ? names : senders) += access_line(key, settings);
        }
    }
    // The nftables text holds remaining times, so it changes as time passes even when the bans do
    // not.
    return {{"client_access.cidr", cidr},
            {"client_name_access", names},
            {"sender_access", senders},
            {"vorlix.nft", nft_text(elements, settings)}};
}

}  // namespace vorlix::bans
