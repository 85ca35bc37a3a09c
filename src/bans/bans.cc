/*
 * Runs one pass: it loads the saved state, adds the new records of the three ban files, drops
 * expired bans, and writes the tables and then the state. The order carries the error handling. No
 * table is touched until all three files have been read, and the state is saved last, so a pass
 * that fails earlier leaves the old read positions and the next one reads the same records again.
 * The command line is turned into a configuration first, and the ban length is filled in during
 * the pass.
 */
#include "bans/bans.h"

#include <cstring>
#include <iostream>

#include "adapter/ban_time.h"
#include "adapter/filter_call.h"
#include "adapter/name_file_writer.h"
#include "bans/ban_file.h"
#include "bans/ban_state.h"
#include "bans/ban_tables.h"
#include "platform/directory.h"
#include "platform/platform.h"

namespace vorlix::bans {

namespace {

constexpr std::string_view synopsis = "[options]";
constexpr std::string_view description =
    "Reads the temporary blacklist files that vorlix appends in its state directory\n"
    "(blacklist_temp, blacklist_domain_temp, blacklist_sender_temp) from where the\n"
    "last run stopped, keeps the bans younger than Bann_Time hours (from vorlix.ini)\n"
    "and writes, each whole and only when changed, into the table directory:\n"
    "  client_access.cidr   Postfix cidr table of client addresses\n"
    "  client_name_access   client names, for postmap (hash)\n"
    "  sender_access        senders, for postmap (hash)\n"
    "  vorlix.nft           nftables set of client addresses, for nft -f\n"
    "  state                how far each file was read, and the bans in force\n"
    "Run it every minute. Exit 0 after a pass; 1 on a malformed ban file (no table\n"
    "is changed then) or a table that cannot be written (none is ever half-written);\n"
    "2 on a wrong command line.\n";

// `tables.hours` keeps its default here; pass replaces it in a copy with the value that belongs to
// the filter.
struct BansConfig {
    std::string state_dir;
    std::string table_dir;
    std::string filter;
    bool verbose = false;
    TableSettings tables;
};

// Returns the exit status 1, so that a caller can report and leave in one statement.
int fail(const std::string& line) {
    std::cerr << "vorlix-bans: " << line << "\n";
    return 1;
}

// Reads the new records of one file into the state; false on a malformed file.
bool read_source(const BansConfig& config, const BanSource& source, BanState& state,
                 std::string& error) {
    std::string path = config.state_dir + "/" + std::string(source.file);
    // The reference stays valid during the merge, which changes the map of bans and not the map of
    // files. A file seen for the first time gets a mark of zeros.
    FileMark& mark = state.files[std::string(source.file)];
    platform::FileIdentity identity = platform::file_identity(path);
    if (!identity.exists) {
        // Forgetting the mark makes a file that appears later be read from its start. Bans already
        // in the state stay until they expire.
        mark = {};
        return true;
    }
    // Another device or inode means that the file was replaced, and a length below the mark that
    // it was cut: with 290 bytes read before and 58 there now, reading starts at 0 again.
    if (identity.device != mark.device || identity.inode != mark.inode ||
        identity.length < mark.offset)
        mark = {identity.device, identity.inode, 0};
    platform::ReadFrom read = platform::read_from(path, mark.offset);
    if (read.error != 0) {
        error = path + ": " + std::strerror(read.error);
        return false;
    }
    BanFileRead records = read_ban_records(read.bytes);
    if (!records.error.empty()) {
        // The record's offset counts from where this read began, so the mark is added to give the
        // place in the file: 290 + 29 = 319.
        error = path + ": malformed record at byte " +
                std::to_string(mark.offset + records.error_offset) + ": " + records.error;
        return false;
    }
    for (const BanRecord& record : records.records) merge_ban(state, source.kind, record);
    // A record cut short at the end is not counted in `consumed`, so the next pass starts with it.
    mark.offset += records.consumed;
    return true;
}

// A file that cannot be read counts as changed and is written. An equal one is left alone, with
// its modification time and its mode.
int write_if_changed(const std::string& path, const std::string& text, mode_t mode) {
    platform::FileRead old = platform::read_file(path);
    if (old.failed == platform::ReadStep::ok && old.bytes == text) return 0;
    return platform::write_file_atomically(path, text, mode);
}

int pass(const BansConfig& config) {
    int error = platform::make_directory(config.table_dir, 0755);
    if (error != 0) return fail(config.table_dir + ": " + std::strerror(error));
    std::string state_path = config.table_dir + "/state";
    platform::FileRead old_state = platform::read_file(state_path);
    // Empty or damaged text gives an empty state, and the ban files are then read from their
    // start.
    BanState state = parse_ban_state(old_state.bytes);
    for (const BanSource& source : ban_sources) {
        std::string line;
        if (!read_source(config, source, state, line)) return fail(line);
    }
    adapter::BanTime ban_time = adapter::read_bann_time(config.filter, config.state_dir);
    TableSettings settings = config.tables;
    settings.hours = ban_time.hours;
    double now = static_cast<double>(platform::now());
    // This must come before ban_tables, which would otherwise still list expired bans and give
    // their addresses a timeout of one second.
    expire_bans(state, now, settings.hours);
    for (const BanTable& table : ban_tables(state, now, settings)) {
        std::string path = config.table_dir + "/" + table.file;
        error = write_if_changed(path, table.text, 0644);
        if (error != 0) return fail(path + ": " + std::strerror(error));
    }
    // If this write fails after the tables are in place, the next pass repeats the work from the
    // old state; merging the same records twice does no harm.
    error = write_if_changed(state_path, ban_state_text(state), 0600);
    if (error != 0) return fail(state_path + ": " + std::strerror(error));
    if (config.verbose)
        std::cout << "vorlix-bans: " << state.bans.size() << " bans in force, Bann_Time "
                  << settings.hours << " hours from " << ban_time.source << "\n";
    return 0;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The defaults of table-dir and filter are descriptions for the help, not usable paths;
// run_bans works out the real ones.
const std::vector<adapter::OptionSpec>& bans_options() {
    static const std::vector<adapter::OptionSpec> specs = {
        {"state-dir", 'd', "DIR", "/var/lib/vorlix",
         "the filter's state directory, where it appends its blacklist files"},
        {"table-dir", 't', "DIR", "STATE-DIR/bans",
         "where the tables and the state of this program are written"},
        {"filter", 0, "PATH", "vorlix beside this program",
         "the filter executable; its vorlix.ini (beside it, else in the state directory) "
         "gives Bann_Time"},
        {"reject-text", 0, "TEXT", "5.7.1 Too many refused messages",
         "the text after REJECT in the Postfix tables"},
        {"nft-family", 0, "FAMILY", "inet", "the nftables family of the table"},
        {"nft-table", 0, "NAME", "vorlix", "the nftables table that holds the set"},
        {"nft-set", 0, "NAME", "banned", "the nftables set of banned client addresses"},
        {"verbose", 'v', "", "", "print the number of bans in force after the pass"},
        {"help", 'h', "", "", "print this help and exit"},
        {"version", 0, "", "", "print the version and exit"},
    };
    return specs;
}

int run_bans(const std::vector<std::string>& args) {
    const auto& specs = bans_options();
    adapter::ParsedOptions options = adapter::parse_options(specs, args);
    // Help and version come before the error test. "--help --bogus" therefore prints the help and
    // returns 0, while "--bogus --help" returns 2, because parsing stops before it reaches the
    // help option.
    if (options.has("help")) {
        std::cout << adapter::help_text("vorlix-bans", synopsis, description, specs);
        return 0;
    }
    if (options.has("version")) {
        std::cout << adapter::version_line("vorlix-bans");
        return 0;
    }
    if (!options.error.empty() || !options.operands.empty()) {
        // The first operand is used only when there is no error text, and the condition above then
        // guarantees that one exists.
        std::cerr << "vorlix-bans: "
                  << (options.error.empty() ? "unexpected argument " + options.operands[0]
                                            : options.error)
                  << "\ntry vorlix-bans --help\n";
        return 2;
    }
    BansConfig config;
    config.state_dir = platform::absolute_path(options.value(specs, "state-dir"));
    // Without the option, the directory follows the state directory actually in use: "--state-dir
    // /srv/v" gives "/srv/v/bans".
    config.table_dir = options.has("table-dir")
                           ? platform::absolute_path(options.value(specs, "table-dir"))
                           : config.state_dir + "/bans";
    config.filter = options.has("filter") ? platform::absolute_path(options.value(specs, "filter"))
                                          : adapter::default_filter_path();
    config.verbose = options.has("verbose");
    // A line break in the text would start a table line of its own.
    config.tables.reject_text = adapter::clean_value(options.value(specs, "reject-text"));
    config.tables.nft_family = options.value(specs, "nft-family");
    config.tables.nft_table = options.value(specs, "nft-table");
    config.tables.nft_set = options.value(specs, "nft-set");
    return pass(config);
}

}  // namespace vorlix::bans
