/*
 * Opens a connection to each usable address in turn, asks it for its role and prints one line
 * about it. role_of sends the questions over the open connection and sets the flag by which
 * ping_servers picks the first primary. A missing list or an unreadable password file ends the run
 * before a connection is opened, and a list without a primary ends in the local file too.
 */
#include "check/ping.h"

#include <optional>
#include <string>

#include "bombing/server_tracker.h"
#include "store/connection.h"
#include "store/server_address.h"

namespace vorlix {

namespace {

constexpr int in_use = 0;
constexpr int local_file = 2;

std::string failure_text(const store::Failure& failure) {
    return "no answer (tracking_server " + std::to_string(failure.error) + "): " + failure.text;
}

// What the server says of itself; `primary` when a run may record there.
std::string role_of(store::Connection& connection, bool& primary) {
    // Cleared first, so that each return below that does not set it keeps the server from being
    // chosen for the record.
    primary = false;
    std::vector<store::Reply> replies;
    store::Failure failure;
    // Both commands go out in one exchange; replies[0] answers PING and replies[1] answers ROLE.
    if (!connection.exchange({{"PING"}, {"ROLE"}}, replies, failure)) return failure_text(failure);
    // An error in reply to PING counts as no answer, although the connection itself was made.
    if (replies[0].type == store::Reply::Type::error)
        return failure_text(store::reply_failure(connection.peer() + ": PING", replies[0]));
    const store::Reply& role = replies[1];
    if (role.type == store::Reply::Type::error) {
        // A user without the right to ask may still run the script.
        primary = true;
        return "answers, but does not tell its role (" + role.text + "): taken for the primary";
    }
    // ROLE answers with an array that begins with the role's name. Another shape gives an empty
    // kind, which ends at the unknown role below.
    const std::string kind = role.type == store::Reply::Type::array && !role.elements.empty()
                                 ? role.elements[0].text
                                 : std::string();
    if (kind == "master") {
        primary = true;
        return "answers: the primary";
    }
    // A replica's array holds "slave", the host of its primary and the port, so three elements
    // must exist before [1] and [2] are read. The port is accepted as an integer or as digits in a
    // text.
    if (kind == "slave" && role.elements.size() >= 3) {
        const store::Reply& port = role.elements[2];
        return "answers: a replica of " +
               store::host_port_text(
                   {role.elements[1].text, static_cast<int>(port.type == store::Reply::Type::integer
                                                                ? port.integer
                                                                : std::atoi(port.text.c_str()))}) +
               ", read-only: records fail there";
    }
    if (kind == "sentinel") return "answers: a sentinel, not a server (use a sentinel:// address)";
    return "answers, but with an unknown role \"" + kind + "\": records may fail there";
}

}  // namespace

int ping_servers(const Settings& settings, std::ostream& out) {
    if (!settings.Tracking_Server) {
        out << "Tracking_Server is not set: the bombing record is made in the local tracking "
               "file\n";
        return local_file;
    }
    // Stays without a value when no password file is set, and is handed to open_server like that.
    std::optional<std::string> password;
    if (settings.Tracking_Server_Password_File) {
        if (int error =
                store::read_password_file(*settings.Tracking_Server_Password_File, password)) {
            out << *settings.Tracking_Server_Password_File
                << ": the password file cannot be read (tracking_server " << error
                << "): no server is asked, and the bombing record is made in the local "
                   "tracking file\n";
            return local_file;
        }
    }
    const store::ServerList list = store::parse_server_list(*settings.Tracking_Server);
    // These lines come before the first answer. If no address parses, the loop below does nothing
    // and the local file is the result.
    for (const std::string& error : list.errors) out << error << ": left out\n";
    const int timeout = tracking_server_timeout(settings.Tracking_Server_Timeout);
    std::optional<std::string> used;
    for (const store::ServerAddress& address : list.servers) {
        store::Failure failure;
        store::Connection connection = store::open_server(address, password, timeout, failure);
        out << address.text << ": ";
        if (!connection.valid()) {
            out << failure_text(failure) << "\n";
            continue;
        }
        bool primary = false;
        std::string role = role_of(connection, primary);
        if (address.kind == store::ServerAddress::Kind::sentinel && primary)
            role += " at " + connection.peer() + ", named by the sentinel";
        out << role << "\n";
        // Only the first primary is kept, but the loop goes on so that later addresses get their
        // line: with a replica first and two primaries after it, the second address is used and
        // all three are shown.
        if (primary && !used) used = address.text;
    }
    if (!used) {
        out << "no server of Tracking_Server answers as the primary: the bombing record is made "
               "in the local tracking file\n";
        return local_file;
    }
    out << "the bombing record is made on " << *used << "\n";
    return in_use;
}

}  // namespace vorlix
