/*
 * Counts a rejection on a shared server with one script call for all of the run's keys, then
 * appends the resulting bans to the local ban files. The run reads the clock, the server list and
 * the password, builds the keys once and tries the servers in order until one gives a well-formed
 * answer. A key's place in the vector ties it to its flag in the reply and to the section
 * constants that pick the ban writer, so the order made by server_keys must not change.
 */
#include "bombing/server_tracker.h"

#include <cerrno>

#include "bombing/blacklist.h"
#include "bombing/tracking_layout.h"
#include "bombing/tracking_script.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

constexpr int default_timeout_ms = 200;
// Enough for the bans of a day at a busy site, small enough to stay a few
// MiB on the server.
constexpr const char* published_bans_length = "100000";

// Without a NUL, find gives npos and substr keeps the whole text. The cut matters because server
// keys may contain NUL bytes, and the same text would otherwise be counted under different keys
// here and in the file.
std::string text_key(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

// The dotted address without its brackets.
std::string bare_ip(std::uint32_t client_ip) {
    std::string dotted = format_dotted_ip(client_ip);
    return dotted.substr(1, dotted.size() - 2);
}

// The client's key: its address, or an IPv6 client's prefix in its place.
ServerKey client_key(const TrackingKeys& keys) {
    if (keys.ipv6_prefix.empty())
        return {"vorlix:track:ip:" + bare_ip(keys.client_ip), "blacklist_temp",
                format_dotted_ip(keys.client_ip)};
    // Without its brackets, as an address is: "2001:db8:1:2::/64".
    const std::string prefix = text_key(keys.ipv6_prefix);
    // The prefix must arrive in brackets: the first and last characters are dropped unseen, and an
    // empty text would make substr throw. The ban text keeps the brackets.
    return {"vorlix:track:ipv6:" + prefix.substr(1, prefix.size() - 2), "blacklist_ipv6_temp",
            prefix};
}

}  // namespace

const std::string_view published_bans_key = "vorlix:bans";

int tracking_server_timeout(std::int32_t Tracking_Server_Timeout) {
    // A negative limit means nothing better than the default.
    return Tracking_Server_Timeout > 0 ? Tracking_Server_Timeout : default_timeout_ms;
}

std::vector<ServerKey> server_keys(const TrackingKeys& keys) {
    const std::string domain = text_key(keys.ip_line_rest), sender = text_key(keys.sender);
    return {
        client_key(keys),
        {"vorlix:track:domain:" + domain, "blacklist_domain_temp", domain},
        {"vorlix:track:sender:" + sender, "blacklist_sender_temp", sender},
    };
}

// On failure `banned` is left as it was; it is cleared and filled only after the reply has passed
// every test.
bool record_with_script(store::Connection& connection, const std::vector<ServerKey>& keys,
                        std::time_t now, std::int32_t Bombing_Amount, std::int32_t Bombing_time,
                        std::vector<bool>& banned, store::Failure& failure) {
    // Widened before the multiplication, since 600000 hours make 2160000000 seconds, more than 32
    // signed bits hold.
    const std::int64_t lifetime = Bombing_time > 0 ? std::int64_t{Bombing_time} * 3600 : 0;
    // The number tells the server how many of the following words are keys. The ban stream is
    // passed as a key too, so three keys give 4.
    store::Command command{"EVALSHA", std::string(tracking_script_sha1),
                           std::to_string(keys.size() + 1)};
    for (const ServerKey& key : keys) command.push_back(key.name);
    command.emplace_back(published_bans_key);
    // The script receives its arguments by position, so this order is a contract with it: now,
    // amount, hours, lifetime, stream length, then a file and key pair for each key in the order
    // of the names above.
    for (std::int64_t value :
         {std::int64_t{now}, std::int64_t{Bombing_Amount}, std::int64_t{Bombing_time}, lifetime})
        command.push_back(std::to_string(value));
    command.emplace_back(published_bans_length);
    for (const ServerKey& key : keys) {
        command.push_back(key.ban_file);
        command.push_back(key.ban_key);
    }
    std::vector<store::Reply> replies;
    if (!connection.exchange({command}, replies, failure)) return false;
    // A server that has not seen the script yet (or has forgotten it
    // since it started) is sent the whole of it once.
    if (replies[0].type == store::Reply::Type::error && replies[0].text.starts_with("NOSCRIPT")) {
        // EVAL takes the same words with the script's text in place of the digest, so the rest of
        // the command is reused. A NOSCRIPT reply means that nothing ran, so sending it again does
        // not count the rejection twice.
        command[0] = "EVAL";
        command[1] = std::string(tracking_script);
        if (!connection.exchange({command}, replies, failure)) return false;
    }
    const store::Reply& reply = replies[0];
    if (reply.type == store::Reply::Type::error) {
        failure = store::reply_failure(connection.peer() + ": tracking script", reply);
        return false;
    }
    // Flags are matched to keys by position alone, so a reply of another length is refused, not
    // partly used.
    if (reply.type != store::Reply::Type::array || reply.elements.size() != keys.size()) {
        failure = {EPROTO, connection.peer() + ": the tracking script gave an unexpected reply"};
        return false;
    }
    banned.clear();
    for (const store::Reply& element : reply.elements) banned.push_back(element.integer == 1);
    return true;
}

ServerRecord record_on_server(const TrackingServerSettings& server, const TrackingKeys& keys,
                              std::int32_t Bann_Time, std::int32_t Bombing_Amount,
                              std::int32_t Bombing_time) {
    ServerRecord result;
    // Read once before the loop, so that each server tried is given the same time.
    result.now = platform::now();
    store::ServerList list = store::parse_server_list(server.servers);
    if (list.servers.empty()) {
        result.failure = {EINVAL, "no usable address in Tracking_Server"};
        return result;
    }
    std::optional<std::string> password;
    // Without a configured file the password stays unset; with one that cannot be read, the run
    // stops before contacting a server.
    if (server.password_file) {
        if (int error = store::read_password_file(*server.password_file, password)) {
            result.failure = {error, "the password file cannot be read"};
            return result;
        }
    }
    const int timeout = tracking_server_timeout(server.timeout_ms);
    const std::vector<ServerKey> server_keys_of_run = server_keys(keys);
    std::vector<bool> banned;
    for (const store::ServerAddress& address : list.servers) {
        store::Connection connection =
            store::open_server(address, password, timeout, result.failure);
        // Each failed attempt leaves its reason in the result, so after the loop it holds that of
        // the last server tried.
        if (!connection.valid()) continue;
        if (!record_with_script(connection, server_keys_of_run, result.now, Bombing_Amount,
                                Bombing_time, banned, result.failure))
            continue;
        result.answered = true;
        // Clears what an earlier server in the list may have left, as the run has now succeeded.
        result.failure = {};
        break;
    }
    // Without an answer there are no decisions, so no ban file is touched.
    if (!result.answered) return result;
    for (std::size_t i = 0; i < banned.size() && i < result.banned.size(); ++i)
        result.banned[i] = banned[i];
    // One flag serves both kinds of client, so the prefix decides which file gets the ban,
    // matching the choice in client_key.
    if (result.banned[ip_section] && !keys.ipv6_prefix.empty())
        write_ipv6_ban(keys.ipv6_prefix, Bann_Time);
    else if (result.banned[ip_section])
        write_ip_ban(keys.client_ip, Bann_Time);
    if (result.banned[domain_section]) write_domain_ban(keys.ip_line_rest, Bann_Time);
    if (result.banned[address_section]) write_sender_ban(keys.sender, Bann_Time);
    return result;
}

}  // namespace vorlix
