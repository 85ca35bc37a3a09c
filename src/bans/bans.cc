/*
 * Runs one pass of the ban consumer from its command line. run_bans answers help and version,
 * fills a BansConfig and lets config_problem check it before pass does the work. There the saved
 * BanState is loaded, the local ban files and then the tracking server's stream add to it through
 * one BanIntake, old bans are expired, and the tables and at last the state are written. The order
 * matters: the tables show whatever the state holds when they are made. Problems met while reading
 * or writing do not stop the pass but turn its exit status into 1.
 */
#include "bans/bans.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "adapter/ban_time.h"
#include "adapter/filter_call.h"
#include "adapter/name_file_writer.h"
#include "bans/ban_intake.h"
#include "bans/ban_keys.h"
#include "bans/ban_state.h"
#include "bans/ban_tables.h"
#include "bans/published_bans.h"
#include "platform/owned_directory.h"
#include "platform/platform.h"

namespace vorlix::bans {

namespace {

constexpr std::string_view synopsis = "[options]";
// The help text repeats the file names of ban_files and ban_table_files and the exit codes of
// run_bans and pass, so a change to any of them needs a change here.
constexpr std::string_view description =
    "Reads the temporary blacklist files that vorlix appends in its state directory\n"
    "(blacklist_temp, blacklist_domain_temp, blacklist_sender_temp, blacklist_ipv6_temp)\n"
    "from where the last run stopped, keeps the bans younger than Bann_Time hours (from\n"
    "vorlix.ini) and writes, each whole and only when changed, into the table directory:\n"
    "  client_access.cidr         client addresses and IPv6 prefixes (Postfix cidr)\n"
    "  client_name_access.regexp  client names, each matching that name alone (regexp)\n"
    "  sender_access              whole sender addresses, for postmap (hash)\n"
    "  vorlix.nft                 nftables sets of addresses and IPv6 prefixes, for nft -f\n"
    "  state                      how far each file was read, and the bans in force\n"
    "With Tracking_Server set in vorlix.ini, it also takes every ban that the filters of\n"
    "all hosts published on the tracking server since its last run.\n"
    "A sender that is not a whole user@domain address is kept as a ban but goes into\n"
    "no table. The table directory must belong to the user that runs this program and\n"
    "be writable by nobody else. Run it every minute. Exit 0 after a pass; 1 after a\n"
    "pass that skipped a malformed record or ban file (named on standard error; the\n"
    "rest is read and the tables are written) or could not write a table (none is ever\n"
    "half-written); 2, with no pass, on a wrong command line, a missing state directory\n"
    "or a refused table directory.\n";

// The family is written as it stands into the nft script, so a word outside this list would spoil
// the whole file.
constexpr std::string_view nft_families[] = {"ip", "ip6", "inet", "arp", "bridge", "netdev"};

struct BansConfig {
    std::string state_dir;
    std::string table_dir;
    std::string filter;
    bool verbose = false;
    // Its hours keep their default here; pass puts Bann_Time into its own copy.
    TableSettings tables;
};

void say(const std::string& line) {
    std::cerr << "vorlix-bans: " << line << "\n";
}

int pass(const BansConfig& config) {
    // Opened before anything is read, so a refused directory ends the run with the saved state and
    // the tables untouched.
    platform::OwnedDirectory dir = platform::open_owned_directory(config.table_dir, 0755);
    if (!dir.problem.empty()) {
        say(dir.problem +
            "; the table directory must belong to this user and be writable "
            "by nobody else");
        return 2;
    }
    std::string old_state;
    // The result is not looked at: on a first run there is no state, and the pass then starts from
    // an empty one and reads each ban file from its start.
    platform::read_whole_in(dir, "state", old_state);
    BanState state = parse_ban_state(old_state);
    // Gives the text's memory back before the ban files are read, which clear() need not do.
    // BanState owns its strings, so nothing in it points into the old text.
    std::string().swap(old_state);

    // The time is taken once, so that expiry and the time left in the nft script are reckoned from
    // the same moment. What the intake takes must reach `state`, which all the steps below read.
    BanIntake intake{state, static_cast<double>(platform::now()), 0, {}, {}};
    for (const BanFile& file : ban_files) read_ban_file(config.state_dir, file, intake);
    // The bans of the other hosts that share a tracking server.
    adapter::FilterSettings filter = adapter::read_filter_settings(config.filter, config.state_dir);
    read_published_bans(filter.settings, config.state_dir, intake);

    TableSettings settings = config.tables;
    // The state holds ban times, not end times, so a new Bann_Time also counts for older bans:
    // lowered from 24 to 12, it ends a ban 13 hours old in this pass.
    settings.hours = filter.settings.Bann_Time;
    // Comes after both readers, since a file read again from its start or a long stream can bring
    // in bans that are already over, and before the tables, which do not check ages.
    expire_bans(state, intake.now, settings.hours);

    int status = intake.skipped > 0 ? 1 : 0;
    for (std::string_view file : ban_table_files) {
        int error = platform::replace_in(dir, std::string(file),
                                         ban_table(file, state, intake.now, settings), 0644);
        // One failed table does not keep the others from being written. The next pass makes it
        // again from the bans in the state, so no record has to be read twice.
        if (error != 0) {
            say(config.table_dir + "/" + std::string(file) + ": " + std::strerror(error));
            status = 1;
        }
    }
    // Written after the tables: a pass cut short before this line leaves the old read marks, and
    // the next one reads the same records again, which merge to the same bans. Mode 0600 keeps the
    // state to its owner, while the tables can be read by other users.
    int error = platform::replace_in(dir, "state", ban_state_text(state), 0600);
    if (error != 0) {
        say(config.table_dir + "/state: " + std::strerror(error));
        status = 1;
    }
    for (const std::string& line : intake.report()) say(line);
    if (config.verbose)
        std::cout << "vorlix-bans: " << state.bans.size() << " bans in force, Bann_Time "
                  << settings.hours << " hours from " << filter.source << ", " << intake.skipped
                  << " skipped\n";
    return status;
}

// The line that says what is wrong with the configuration; empty when nothing is.
std::string config_problem(const BansConfig& config) {
    struct stat st {};
    // stat follows links, so a link to a directory is accepted as well. The table directory is not
    // checked here but when pass opens it.
    if (::stat(config.state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return config.state_dir + ": the state directory does not exist";
    const TableSettings& t = config.tables;
    if (std::find(std::begin(nft_families), std::end(nft_families), t.nft_family) ==
        std::end(nft_families))
        return "--nft-family " + t.nft_family +
               ": not an nftables family (ip, ip6, inet, arp, bridge, netdev)";
    if (!nft_name(t.nft_table)) return "--nft-table " + t.nft_table + ": not a name nft accepts";
    // nft_text also writes a second set whose name has "6" added, so both names have to be
    // acceptable.
    if (!nft_name(t.nft_set) || !nft_name(t.nft_set + "6"))
        return "--nft-set " + t.nft_set + ": not a name nft accepts (for it and for it with 6)";
    return {};
}

}  // namespace

const std::vector<adapter::OptionSpec>& bans_options() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<adapter::OptionSpec> specs = {
        {"state-dir", 'd', "DIR", "/var/lib/vorlix",
         "the filter's state directory, where it appends its blacklist files"},
        {"table-dir", 't', "DIR", "/var/lib/vorlix-bans",
         "where the tables and the state of this program are written; created (0755) when "
         "missing, refused unless it belongs to this user and nobody else may write to it"},
        {"filter", 0, "PATH", "vorlix beside this program",
         "the filter executable; its vorlix.ini (beside it, else in the state directory) "
         "gives Bann_Time"},
        {"reject-text", 0, "TEXT", "5.7.1 Too many refused messages",
         "the text after REJECT in the Postfix tables"},
        {"nft-family", 0, "FAMILY", "inet", "the nftables family of the table"},
        {"nft-table", 0, "NAME", "vorlix", "the nftables table that holds the sets"},
        {"nft-set", 0, "NAME", "banned",
         "the nftables set of banned client addresses; NAME6 holds the IPv6 prefixes"},
        {"verbose", 'v', "", "", "print the number of bans in force after the pass"},
        {"help", 'h', "", "", "print this help and exit"},
        {"version", 0, "", "", "print the version and exit"},
    };
    return specs;
}

int run_bans(const std::vector<std::string>& args) {
    const auto& specs = bans_options();
    adapter::ParsedOptions options = adapter::parse_options(specs, args);
    // Help and version come before the error check, so "--help" followed by a stray argument still
    // prints the help and exits 0.
    if (options.has("help")) {
        std::cout << adapter::help_text("vorlix-bans", synopsis, description, specs);
        return 0;
    }
    if (options.has("version")) {
        std::cout << adapter::version_line("vorlix-bans");
        return 0;
    }
    if (!options.error.empty() || !options.operands.empty()) {
        std::cerr << "vorlix-bans: "
                  << (options.error.empty() ? "unexpected argument " + options.operands[0]
                                            : options.error)
                  << "\ntry vorlix-bans --help\n";
        return 2;
    }
    BansConfig config;
    config.state_dir = platform::absolute_path(options.value(specs, "state-dir"));
    config.table_dir = platform::absolute_path(options.value(specs, "table-dir"));
    // The default listed in bans_options is a phrase for the reader, not a path, so the option's
    // value is used only when it was really given.
    config.filter = options.has("filter") ? platform::absolute_path(options.value(specs, "filter"))
                                          : adapter::default_filter_path();
    config.verbose = options.has("verbose");
    // A line break in the text would start a table line of its own.
    config.tables.reject_text = adapter::clean_value(options.value(specs, "reject-text"));
    config.tables.nft_family = options.value(specs, "nft-family");
    config.tables.nft_table = options.value(specs, "nft-table");
    config.tables.nft_set = options.value(specs, "nft-set");
    if (std::string problem = config_problem(config); !problem.empty()) {
        std::cerr << "vorlix-bans: " << problem << "\ntry vorlix-bans --help\n";
        return 2;
    }
    return pass(config);
}

}  // namespace vorlix::bans
