/*
 * Runs the vorlix-report command from its arguments to its exit status. The options are checked in
 * full before a log is opened, so a wrong command line costs no reading. Then the files of each
 * operand are scanned into one shared Tally, with the last time seen handed from file to file, and
 * the reports are made from that tally at the end. A file that fails is reported and sets the
 * status but does not stop the others.
 */
#include "report/report_command.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "adapter/options.h"
#include "report/log_parser.h"
#include "report/log_source.h"
#include "report/render.h"
#include "report/scan.h"

namespace vorlix::report {

namespace {

constexpr std::string_view synopsis = "[options] [FILE...]";
constexpr std::string_view description =
    "Summarises the filter log: messages, the shares delivered, rewritten and\n"
    "refused, refusals by stage, the list lines that scored most often, the\n"
    "senders and clients refused most often, and refusals per hour. Each FILE\n"
    "is a log, read with its rotated copies (FILE.1, FILE.2.gz, FILE-DATE.gz);\n"
    "a directory stands for the vorlix.log in it. WHEN is a local time\n"
    "(2026-12-31, 2026-12-31 15:00, 2026-12-31T15:00:30) or an age (90m, 24h, 7d).\n";

// Built at the first call and kept, so the reference stays valid for the parser, the help text and
// read_options alike. An option with 0 as its second field has no short form.
const std::vector<adapter::OptionSpec>& report_options() {
    static const std::vector<adapter::OptionSpec> specs = {
        {"since", 's', "WHEN", "", "count the messages from this time on"},
        {"until", 0, "WHEN", "",
         "count the messages up to this time (a day or a minute "
         "given counts whole)"},
        {"top", 'n', "N", "10", "how many senders and clients to show"},
        {"html", 0, "FILE", "", "also write the report as one HTML page to FILE"},
        {"help", 'h', "", "", "print this help and exit"},
        {"version", 0, "", "", "print the version and exit"},
    };
    return specs;
}

// Fills `report` as it goes and stops at the first bad value with a message in `error`; `report`
// may then be half filled and must not be used.
bool read_options(const adapter::ParsedOptions& options, ReportOptions& report,
                  std::string& error) {
    const auto& specs = report_options();
    // Read once, so that ages given for both bounds count back from the same moment.
    std::time_t now = std::time(nullptr);
    for (auto [name, bound, target] : {std::tuple{"since", Bound::since, &report.period.since},
                                       std::tuple{"until", Bound::until, &report.period.until}}) {
        if (!options.has(name)) continue;
        std::string text = options.value(specs, name);
        *target = parse_period_bound(text, now, bound);
        // A TimeKey of 0 also stands for "no bound", so an unreadable time let through here would
        // silently widen the period.
        if (*target == 0) {
            error = std::string("bad --") + name + " " + text;
            return false;
        }
    }
    std::string top = options.value(specs, "top");
    char* end = nullptr;
    long n = std::strtol(top.c_str(), &end, 10);
    // The end pointer refuses trailing text such as "5x". A number too large for long comes back
    // as the limit of long, which the range check refuses.
    if (top.empty() || *end != '\0' || n < 1 || n > 100000) {
        error = "bad --top " + top;
        return false;
    }
    report.top = static_cast<std::size_t>(n);
    return true;
}

}  // namespace

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto& specs = report_options();
    adapter::ParsedOptions options = adapter::parse_options(specs, args);
    if (options.has("help")) {
        out << adapter::help_text("vorlix-report", synopsis, description, specs);
        return 0;
    }
    if (options.has("version")) {
        out << adapter::version_line("vorlix-report");
        return 0;
    }
    ReportOptions report;
    std::string error = options.error;
    // The result can be ignored because a failure leaves its message in `error`. A parse error
    // found earlier is kept, and the values are then not read.
    if (error.empty()) read_options(options, report, error);
    if (!error.empty()) {
        err << "vorlix-report: " << error << "\ntry vorlix-report --help\n";
        return 2;
    }

    int status = 0;
    Tally tally;
    // Declared outside both loops: scan_log starts a file with the time the file before it ended
    // on, so the order of the files matters.
    TimeKey last_time = 0;
    std::vector<std::string> operands = options.operands;
    if (operands.empty()) operands.push_back("vorlix.log");
    for (const std::string& operand : operands) {
        std::string failure;
        std::vector<std::string> files = log_files(operand, failure);
        if (files.empty()) {
            err << "vorlix-report: " << failure << "\n";
            status = 1;
        }
        for (const std::string& file : files) {
            tally.files.push_back(file);
            // A failure may come halfway through a log; what was counted until then stays in the
            // tally and in the report.
            failure = scan_log(file, report.period, tally, last_time);
            if (!failure.empty()) {
                err << "vorlix-report: " << failure << "\n";
                status = 1;
            }
        }
    }

    out << text_report(tally, report);
    if (options.has("html")) {
        std::string path = options.value(specs, "html");
        std::ofstream page(path, std::ios::binary | std::ios::trunc);
        page << html_report(tally, report);
        // Closed before the test because the last buffered bytes are written here, and a full disk
        // may show just now. A failed open also leaves the stream in a failed state, so the one
        // test covers both.
        page.close();
        if (!page) {
            err << "vorlix-report: cannot write " << path << "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace vorlix::report
