/*
 * Takes one message from a descriptor, runs the filter on it and hands the result to sendmail,
 * then tells Postfix by the exit code whether to keep the message. run_pipe turns the command line
 * into a PipeConfig that is only read afterwards, and handle_message does the rest in a fixed
 * order: spool the message and name file, close both, run the filter, decide, re-inject. decide
 * maps the filter's answer to a verdict and a recipient list, and reinject is reached only when
 * that list is not empty. The spool files carry data between the steps, since the filter is given
 * their paths and the name file is read again after it has run.
 */
#include "pipe/pipe_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "adapter/adapter_config.h"
#include "adapter/filter_call.h"
#include "adapter/message_writer.h"
#include "adapter/name_file_writer.h"
#include "adapter/run_scores.h"
#include "adapter/spool.h"
#include "adapter/workers.h"
#include "platform/fd.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace vorlix::pipe {

namespace {

constexpr int exit_done = 0;
constexpr int exit_tempfail = 75;    // EX_TEMPFAIL: Postfix keeps the message
constexpr int exit_data_error = 65;  // EX_DATAERR: Postfix bounces the message

constexpr std::string_view synopsis =
    "[options] -a ADDRESS -n NAME -h HELO -f SENDER -- RECIPIENT...";
constexpr std::string_view description =
    "Postfix pipe(8) content filter: reads the message on standard input, runs\n"
    "vorlix on it and re-injects it with sendmail -G -i -f SENDER -- RECIPIENTS.\n"
    "Filter exit 0: re-injected to every recipient; exit 1: to the recipients that\n"
    "the rewritten name file lists (discarded when none is left); exit 3: discarded,\n"
    "never bounced. A filter that crashed, timed out or did not start: re-injected\n"
    "unfiltered (--on-failure accept) or deferred (tempfail). Exit 0 when the message\n"
    "was re-injected or discarded, 75 (EX_TEMPFAIL, Postfix retries) on any failure\n"
    "of this program or of sendmail.\n";

struct PipeConfig {
    adapter::AdapterConfig shared;
    adapter::SmtpEnvelope envelope;
    std::string queue_id;
    std::string sendmail;
    bool log_stderr = false;
    bool status_header = false;  // the filter's run in a worker, for its scores
};

// Without log_stderr this relies on run_pipe having opened the system log first.
void log_line(const PipeConfig& config, const std::string& line) {
    if (config.log_stderr)
        std::cerr << "vorlix-pipe: " << line << "\n";
    else
        platform::system_log(line);
}

// Copies standard input into the message file; false on a read or write error.
bool spool_message(int input_fd, adapter::MessageWriter& writer) {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(input_fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is no error; the loop reads again, and nothing is lost
        // because no bytes were taken.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of input is success only if the flush is, so bytes still buffered in the writer
        // cannot go missing unnoticed. Empty input takes this path on the first read.
        if (n == 0) return writer.flush();
        writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        // Stops at the first failed write, for example on a full disk, and leaves the rest of the
        // input unread; the caller then defers the message.
        if (writer.failed()) return false;
    }
}

// The message to re-inject with `field` (CR LF line ends, as the message
// file has them) before its first line: an unnamed file of the spool
// directory, at its start.
platform::Fd with_field(const PipeConfig& config, const std::string& message_file,
                        const std::string& field) {
    // O_TMPFILE gives the file no name, so it vanishes when its last descriptor closes and needs
    // no cleanup. The spool directory's file system must support it, otherwise the open fails and
    // the message is deferred.
    platform::Fd out(::open(config.shared.spool_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    platform::FileRead message = platform::read_file(message_file);
    // The order matters: field first, then the whole message, then back to offset 0. The child
    // inherits the file offset, so without the seek sendmail would start at the end and read an
    // empty message.
    if (!out.valid() || message.failed != platform::ReadStep::ok ||
        !platform::write_all(out.get(), field) || !platform::write_all(out.get(), message.bytes) ||
        ::lseek(out.get(), 0, SEEK_SET) != 0)
        return platform::Fd();
    return out;
}

// True only when sendmail ran and exited with 0. Callers must pass at least one recipient.
bool reinject(const PipeConfig& config, const std::string& message_file,
              const std::vector<std::string>& recipients, const std::string& field) {
    // With no field to add, sendmail reads the spooled file itself and no copy is made.
    platform::Fd input = field.empty()
                             ? platform::Fd(::open(message_file.c_str(), O_RDONLY | O_CLOEXEC))
                             : with_field(config, message_file, field);
    if (!input.valid()) return false;
    platform::ChildRequest request;
    // The "--" ends sendmail's options, so a recipient that begins with "-" is taken as an
    // address. The sender is one argument of its own after -f, even when it is empty.
    request.argv = {config.sendmail, "-G", "-i", "-f", config.envelope.sender, "--"};
    request.argv.insert(request.argv.end(), recipients.begin(), recipients.end());
    // The request only borrows the descriptor; input keeps owning it and must stay open until
    // run_child has returned.
    request.stdin_fd = input.get();
    platform::ChildResult result = platform::run_child(request);
    return result.end == platform::ChildEnd::exited && result.code == 0;
}

// An empty recipient list means discard only while tempfail is false, so a reader must test
// tempfail first.
struct Decision {
    std::string verdict;
    std::vector<std::string> recipients;  // to re-inject to; empty: discard
    bool tempfail = false;
};

Decision decide(const PipeConfig& config, const adapter::FilterRun& run,
                const std::string& name_file) {
    const auto& all = config.envelope.recipients;
    switch (run.answer) {
        case adapter::FilterAnswer::deliver:
            return {"deliver", all};
        case adapter::FilterAnswer::deliver_rewritten: {
            std::vector<std::string> kept;
            // A name file that cannot be read back defers the message. Treating it as an empty
            // list would drop the mail.
            if (!adapter::read_kept_recipients(name_file, all, kept)) return {"tempfail", {}, true};
            // With recipients a and b and a name file that still lists only b, the result is
            // deliver-rewritten to b; when it lists neither, the verdict is discard.
            return {kept.empty() ? "discard" : "deliver-rewritten", kept};
        }
        case adapter::FilterAnswer::refuse:
            // The empty list makes handle_message skip sendmail and return 0, so Postfix counts
            // the message as done and sends no bounce.
            return {"discard", {}};
        case adapter::FilterAnswer::failed:
            if (config.shared.on_failure == adapter::FailureAction::tempfail)
                return {"tempfail", {}, true};
            // Goes to the recipients from the command line; the name file is not consulted after a
            // failed run.
            return {"deliver-unfiltered", all};
    }
    // Reached only if the answer holds a value outside the cases above; deferring keeps the mail.
    return {"tempfail", {}, true};
}

// The filter's run in a worker of this program (adapter/workers.h), as
// the milter runs it, so that the run's scores come back with its answer;
// `field` gets the status field made of them, with its line end.
adapter::FilterRun run_in_worker(const PipeConfig& config, const adapter::SpoolJob& job,
                                 std::string& field) {
    // The setup is filled by position, so its values must stay in the order of PoolSetup's fields.
    // The pool is local and lives for this one message.
    adapter::WorkerPool pool(adapter::PoolSetup{
        adapter::own_executable(), config.shared.filter.filter, config.shared.state_dir,
        config.shared.filter.timeout_ms, 1, 1'000'000, 0, true});
    pool.start();
    std::string status;
    adapter::FilterRun run = pool.run(job.name_file, job.message_file, &status);
    adapter::RunScores scores;
    // When the status does not parse or holds no known scores, field stays as the caller passed
    // it, empty, and the message is re-injected without a status header.
    if (adapter::parse_scores(status, scores) && scores.known) {
        // Refused and still delivered happens only in the milter (tag).
        std::string value =
            adapter::fold_value(adapter::status_field, adapter::status_words(scores, false));
        field = std::string(adapter::status_field) + ": ";
        // Folded lines are separated by a bare LF, while the message file uses CR LF. A value "a\n
        // b" becomes "a\r\n b", and the line end added below closes the field.
        for (char c : value) field += c == '\n' ? std::string("\r\n") : std::string(1, c);
        field += "\r\n";
    }
    return run;
}

int handle_message(const PipeConfig& config, int input_fd) {
    // Built before any work starts, so that an early failure can already be logged with queue ID,
    // client and sender. Verdict, filter and seconds are filled in as the run proceeds.
    adapter::MessageReport report{config.queue_id,
                                  adapter::address_literal(config.envelope.client_address),
                                  adapter::bare_address(config.envelope.sender),
                                  config.envelope.recipients.size(),
                                  "",
                                  "",
                                  0};
    // Overwrites the verdict and the filter's detail but keeps the seconds. When sendmail fails
    // after a "deliver", the log line therefore says tempfail with the sendmail reason.
    auto fail = [&](const std::string& why) {
        report.verdict = "tempfail";
        report.filter = why;
        log_line(config, adapter::message_report(report));
        return exit_tempfail;
    };
    if (std::string why = adapter::prepare_spool(config.shared.spool_dir); !why.empty())
        return fail(why);
    int error = 0;
    std::optional<adapter::SpoolJob> job = adapter::open_spool_job(config.shared.spool_dir, error);
    if (!job) return fail(config.shared.spool_dir + ": " + std::strerror(error));
    // Removes the spool files on every return below, unless keep_spool is set. It refers to the
    // job, so it must be declared after it and is destroyed before it.
    struct Cleanup {
        const adapter::SpoolJob& job;
        bool keep;
        ~Cleanup() {
            if (!keep) adapter::remove_spool_job(job);
        }
    } cleanup{*job, config.shared.keep_spool};

    adapter::MessageWriter writer(job->message.get());
    bool spooled = spool_message(input_fd, writer);
    // Closed before the filter is given the file by path. The writer must not write after this;
    // only its byte count is read below.
    job->message.reset();
    std::string names = adapter::name_file_text(config.envelope);
    if (!spooled || !platform::write_all(job->names.get(), names))
        return fail(std::string("spool: ") + std::strerror(errno));
    job->names.reset();

    Decision decision;
    std::string field;  // X-Vorlix-Status, with --status-header
    // A limit of 0 means no limit, and the limit itself still fits: with max_size 1000, a message
    // of 1000 bytes is filtered and one of 1001 is passed on unfiltered.
    bool too_large = config.shared.max_size > 0 && writer.bytes_written() > config.shared.max_size;
    if (too_large) {
        decision = {"too-large", config.envelope.recipients};
        report.filter = "not run";
    } else {
        adapter::FilterRun run =
            config.status_header
                ? run_in_worker(config, *job, field)
                : adapter::run_filter(config.shared.filter, job->name_file, job->message_file);
        // Must come after the run, because decide reads the name file as the filter left it, and
        // before cleanup removes it.
        decision = decide(config, run, job->name_file);
        // A refused message is discarded: the field goes only with a delivery.
        if (run.answer == adapter::FilterAnswer::failed) field.clear();
        report.filter = run.detail;
        report.seconds = run.seconds;
    }
    report.verdict = decision.verdict;
    // Has to precede the test for empty recipients: a tempfail decision also has an empty list,
    // and would otherwise end in exit 0 and lose the message.
    if (decision.tempfail) {
        log_line(config, adapter::message_report(report));
        return exit_tempfail;
    }
    // An empty list is a discard and falls through to exit 0 without starting sendmail. If
    // sendmail fails, Postfix keeps the message and a retry runs the filter again.
    if (!decision.recipients.empty() &&
        !reinject(config, job->message_file, decision.recipients, field))
        return fail("sendmail failed");
    log_line(config, adapter::message_report(report));
    return exit_done;
}

// The first of the sender and the recipients that holds a CR or an LF,
// those bytes shown as \r and \n; "" when none does.
std::string address_with_line_break(const std::string& sender,
                                    const std::vector<std::string>& recipients) {
    // Pointers avoid copying the addresses; they stay valid because both parameters outlive the
    // loop.
    std::vector<const std::string*> all = {&sender};
    for (const std::string& recipient : recipients) all.push_back(&recipient);
    for (const std::string* address : all) {
        if (address->find_first_of("\r\n") == std::string::npos) continue;
        std::string shown;
        // Spelling the bytes out keeps the error on one line: an address "a", LF, "b" is shown as
        // a\nb.
        for (char c : *address) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        return shown;
    }
    return {};
}

}  // namespace

const std::vector<adapter::OptionSpec>& pipe_options() {
    // Built once, on the first call; the returned reference stays valid until the program ends.
    static const std::vector<adapter::OptionSpec> specs = [] {
        std::vector<adapter::OptionSpec> list = {
            {"client-address", 'a', "ADDRESS", "", "the client's address (${client_address})"},
            {"client-name", 'n', "NAME", "", "the client's name (${client_hostname})"},
            {"helo", 'h', "HELO", "", "the client's HELO name (${client_helo})"},
            {"sender", 'f', "SENDER", "", "the envelope sender (${sender}); empty for <>"},
            {"queue-id", 'i', "ID", "", "the queue ID for the log line (${queue_id})"},
        };
        for (const adapter::OptionSpec& option : adapter::shared_options()) list.push_back(option);
        list.push_back({"sendmail", 0, "PATH", "/usr/sbin/sendmail",
                        "the sendmail program that re-injects the message"});
        list.push_back({"log", 0, "syslog|stderr", "syslog", "where the line per message goes"});
        list.push_back({"status-header", 0, "", "",
                        "add X-Vorlix-Status (the run's score, trigger and hits) to every message "
                        "that the filter ran on and that is re-injected; the run goes to a worker "
                        "process of this program"});
        list.push_back({"help", 0, "", "", "print this help and exit"});
        list.push_back({"version", 0, "", "", "print the version and exit"});
        return list;
    }();
    return specs;
}

// Help and version are answered before options.error is looked at, so they work even when the rest
// of the command line is wrong.
int run_pipe(const std::vector<std::string>& args, int input_fd) {
    const auto& specs = pipe_options();
    adapter::ParsedOptions options = adapter::parse_options(specs, args);
    if (options.has("help")) {
        std::cout << adapter::help_text("vorlix-pipe", synopsis, description, specs);
        return exit_done;
    }
    if (options.has("version")) {
        std::cout << adapter::version_line("vorlix-pipe");
        return exit_done;
    }
    PipeConfig config;
    // The first error wins: each later check runs only while this is still empty.
    std::string error = options.error;
    if (error.empty()) adapter::read_shared_options(specs, options, config.shared, error);
    std::string log = options.value(specs, "log");
    if (error.empty() && log != "syslog" && log != "stderr") error = "bad --log " + log;
    if (error.empty() && options.operands.empty()) error = "no recipient after --";
    // Any value other than stderr, a bad one included, selects the system log here; a command line
    // error is still printed to standard error below.
    config.log_stderr = log == "stderr";
    if (!config.log_stderr) platform::open_system_log("vorlix-pipe");
    if (!error.empty()) {
        // A wrong master.cf line: keep the mail queued until it is mended.
        std::cerr << "vorlix-pipe: " << error << "\n";
        return exit_tempfail;
    }
    // An address with a line break is no address that sendmail may be
    // given: it could end a line of what sendmail writes and start a new
    // one. No retry mends it, so the message goes back to its sender.
    if (std::string bad = address_with_line_break(options.value(specs, "sender"), options.operands);
        !bad.empty()) {
        std::cerr << "vorlix-pipe: an address with a line break: " << bad << "\n";
        return exit_data_error;
    }
    // Filled by position: client address, client name, HELO, sender, recipients. The operands are
    // known to be non-empty and free of line breaks by now.
    config.envelope = {options.value(specs, "client-address"), options.value(specs, "client-name"),
                       options.value(specs, "helo"), options.value(specs, "sender"),
                       options.operands};
    config.queue_id = options.value(specs, "queue-id");
    config.sendmail = options.value(specs, "sendmail");
    config.status_header = options.has("status-header");
    // The filter beside this program is run from this program's own copy of
    // its code, in a fork: one program started per message instead of two.
    config.shared.filter.built_in = !options.has("filter");
    return handle_message(config, input_fd);
}

}  // namespace vorlix::pipe
