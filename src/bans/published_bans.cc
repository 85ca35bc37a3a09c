/*
 * Reads the bans that all hosts publish on the tracking server's stream and hands them to the
 * intake. read_published_bans tries the listed servers in turn, read_stream fetches the entries
 * page by page, and take_entry turns each one into a ban record. The place reached is kept in
 * intake.state.published_after, which moves on after each entry, so a later server or the next
 * pass continues from there. Nothing is returned: failures and unusable entries are reported
 * through intake.skip.
 */
#include "bans/published_bans.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "bombing/server_tracker.h"
#include "store/connection.h"
#include "store/server_address.h"

namespace vorlix::bans {

namespace {

// Entries asked for at once; the stream holds about 100000.
constexpr int batch = 1000;

// The name must match exactly. The pointer leads into the constant ban_files and so stays valid;
// an unknown name gives nullptr.
const BanFile* ban_file_named(std::string_view name) {
    for (const BanFile& file : ban_files)
        if (file.file == name) return &file;
    return nullptr;
}

// Takes 1 to 15 decimal digits and nothing else, no sign, point or space. The largest,
// 999999999999999, is below 2^53, so the double holds each value exactly.
std::optional<double> whole_seconds(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// One entry, [ID, [FIELD, VALUE, ...]]: its ban to the intake.
void take_entry(const store::Reply& entry, const std::string& source, BanIntake& intake) {
    // The elements are read without a check, so well_formed must have accepted the entry first.
    const std::string& id = entry.elements[0].text;
    std::string_view file, key, time;
    bool has_key = false;
    const std::vector<store::Reply>& fields = entry.elements[1].elements;
    // Steps over name and value pairs; a last name without a value is ignored, and of a repeated
    // field the last value counts.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string& name = fields[i].text;
        if (name == "file") file = fields[i + 1].text;
        if (name == "key") {
            key = fields[i + 1].text;
            // Tells an empty key, which goes on to the intake, from a missing one, which is
            // refused here.
            has_key = true;
        }
        if (name == "time") time = fields[i + 1].text;
    }
    std::string problem;
    const BanFile* ban_file = ban_file_named(file);
    std::optional<double> seconds = whole_seconds(time);
    if (ban_file == nullptr)
        problem = std::string(file).insert(0, 1, '"').append("\" is not a ban file");
    else if (!has_key)
        problem = "the entry has no key";
    else if (!seconds)
        problem = "the time is not a number of seconds";
    else
        problem = intake.take(ban_file->kind, {std::string(key), *seconds, 0});
    // A bad entry costs only itself: read_stream still moves past its id, so it is not read again
    // on the next pass.
    if (!problem.empty()) intake.skip(source, source + ": entry " + id + " skipped: " + problem);
}

// Checks the shape alone, not the fields. The id is tested strictly because it becomes the start
// of the next XRANGE.
bool well_formed(const store::Reply& entry) {
    return entry.type == store::Reply::Type::array && entry.elements.size() == 2 &&
           entry.elements[0].type == store::Reply::Type::string &&
           stream_entry_id(entry.elements[0].text) &&
           entry.elements[1].type == store::Reply::Type::array;
}

// Reads on from intake.state.published_after; false with `failure` when
// the server fails.
bool read_stream(store::Connection& connection, const std::string& source, BanIntake& intake,
                 store::Failure& failure) {
    std::string& after = intake.state.published_after;
    while (true) {
        std::vector<store::Reply> replies;
        // "-" asks from the oldest entry. "(" leaves out the id after it: "(1700000000000-0"
        // starts at the entry that follows, so the last one taken does not come back.
        const std::string start = after.empty() ? "-" : "(" + after;
        if (!connection.exchange({{"XRANGE", std::string(published_bans_key), start, "+", "COUNT",
                                   std::to_string(batch)}},
                                 replies, failure))
            return false;
        const store::Reply& reply = replies[0];
        if (reply.type == store::Reply::Type::error) {
            failure = store::reply_failure(connection.peer() + ": XRANGE", reply);
            return false;
        }
        if (reply.type != store::Reply::Type::array) {
            failure = {EPROTO, connection.peer() + ": XRANGE gave an unexpected reply"};
            return false;
        }
        for (const store::Reply& entry : reply.elements) {
            // Ends the read instead of skipping, since without a valid id there is no place to go
            // on from. The entries before it stay taken.
            if (!well_formed(entry)) {
                failure = {EPROTO, connection.peer() + ": XRANGE gave an unexpected entry"};
                return false;
            }
            take_entry(entry, source, intake);
            after = entry.elements[0].text;
        }
        // A page that is not full is the last. 2500 entries come as 1000, 1000 and 500; exactly
        // 2000 need a third, empty page to end the loop.
        if (reply.elements.size() < static_cast<std::size_t>(batch)) return true;
    }
}

}  // namespace

void read_published_bans(const Settings& settings, const std::string& state_dir,
                         BanIntake& intake) {
    if (!settings.Tracking_Server) return;
    const std::string source = "Tracking_Server " + std::string(published_bans_key);
    store::ServerList list = store::parse_server_list(*settings.Tracking_Server);
    std::optional<std::string> password;
    // This text is reported when the list holds no server, as the loop below then never runs.
    store::Failure failure{EINVAL, "no usable address"};
    if (const std::optional<std::string>& file = settings.Tracking_Server_Password_File) {
        const std::string path = file->starts_with('/') ? *file : state_dir + "/" + *file;
        // An unreadable password file ends the read before any server is tried, and the skip makes
        // the pass exit with 1.
        if (int error = store::read_password_file(path, password)) {
            intake.skip(source, source + ": the password file " + path + " cannot be read (" +
                                    std::strerror(error) + "); read on the next pass");
            return;
        }
    }
    const int timeout = tracking_server_timeout(settings.Tracking_Server_Timeout);
    for (const store::ServerAddress& address : list.servers) {
        store::Connection connection = store::open_server(address, password, timeout, failure);
        if (!connection.valid()) continue;
        // What an earlier server gave before it failed stays taken; the
        // next one reads on after it.
        if (read_stream(connection, source, intake, failure)) return;
    }
    // Reached when no server was read to its end, even if one gave some entries first.
    intake.skip(source, source + ": no server answers (" + failure.text +
                            "); the bans published since are read on the next pass");
}

}  // namespace vorlix::bans
