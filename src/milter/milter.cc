#include "milter/milter.h"

#include <arpa/inet.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "adapter/filter_call.h"
#include "adapter/message_writer.h"
#include "adapter/name_file_writer.h"
#include "adapter/run_scores.h"
#include "adapter/spool.h"
#include "adapter/spool_pool.h"
#include "adapter/workers.h"
#include "milter/counts.h"
#include "milter/list_headers.h"
#include "milter/listener.h"
#include "milter/metrics.h"
#include "milter/metrics_server.h"
#include "milter/milter_config.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace vorlix::milter {

namespace {

constexpr std::string_view synopsis = "[options]";
constexpr std::string_view description =
    "Milter for Postfix (smtpd_milters) and Sendmail: runs vorlix on every message\n"
    "during the SMTP session and answers at the end of the DATA phase.\n"
    "Filter exit 0: accept (List- header fields deleted when the filter cut them);\n"
    "exit 1: remove the recipients that the rewritten name file no longer lists\n"
    "(reject when none is left); exit 3: reject with 550 5.7.1, or --tag, or\n"
    "discard (--on-refuse); a filter that crashed, timed out or did not start:\n"
    "accept, or 451 with --on-failure tempfail.\n";

// Set once by run_milter before the first callback and only read after it.
const MilterConfig* active_config = nullptr;
// Set by serve before the first callback when --workers is not 0.
adapter::WorkerPool* active_pool = nullptr;
// Set by serve before the first callback.
adapter::SpoolPool* active_spool = nullptr;

// The stages whose replies the mail server need not wait for: every
// decision is made at the end of the message, so that a message costs one
// round trip to the milter instead of one per header line and body chunk.
constexpr unsigned long no_reply_stages =
    SMFIP_NR_HELO | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR | SMFIP_NR_EOH | SMFIP_NR_BODY;

// One record per SMTP connection (libmilter's private data).
struct Session {
    unsigned long no_reply = 0;  // the no-reply stages that the mail server agreed to
    std::string client_address;
    std::string client_name;
    std::string helo;
    // The message in progress.
    bool in_message = false;
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<std::string> headers;
    bool skipped = false;  // a client of --skip-networks
    std::optional<adapter::SpoolJob> job;
    std::optional<adapter::MessageWriter> writer;
    std::uint64_t header_bytes = 0;
    bool headers_ended = false;  // the blank line after the header is written
    bool too_large = false;
    // The verdict of a message accepted without the filter; null for one
    // that the filter decides.
    const char* unfiltered = nullptr;
    std::string spool_error;
    std::chrono::steady_clock::time_point start;

    // Ends the message. Its spool files wait for the next message of any
    // session (spool_pool.h): giving them back costs no file system call,
    // so that the reply does not wait for the file system.
    void end_message() {
        writer.reset();
        if (job) active_spool->give_back(std::move(*job));
        job.reset();
        in_message = false;
        sender.clear();
        recipients.clear();
        headers.clear();
        header_bytes = 0;
        headers_ended = false;
        too_large = false;
        unfiltered = nullptr;
        spool_error.clear();
    }
};

// Gives null when no session was stored, as after a failed smfi_setpriv or for a connection that
// on_connect accepted outright, so each callback checks the result before using it.
Session* session_of(SMFICTX* ctx) {
    return static_cast<Session*>(smfi_getpriv(ctx));
}

// A macro that the mail server did not send and one with an empty value both give an empty string.
// The cast is there because the libmilter function takes a non-const name, which it does not
// modify.
std::string macro(SMFICTX* ctx, const char* name) {
    const char* value = smfi_getsymval(ctx, const_cast<char*>(name));
    return value == nullptr ? std::string() : std::string(value);
}

// libmilter runs callbacks of different connections in different threads. The line is therefore
// joined into one string and written by one insertion, where separate insertions could mix the
// pieces of two lines.
void log_line(const std::string& line) {
    if (active_config->log_stderr)
        std::cerr << "vorlix-milter: " + line + "\n" << std::flush;
    else
        platform::system_log(line);
}

// Has to be called before end_message, which clears the sender and the recipients read here. The
// seconds run from the MAIL command, so they include the time the client took to send the message
// as well as the filter's own.
void report(SMFICTX* ctx, const Session& session, const std::string& verdict,
            const std::string& filter) {
    adapter::MessageReport line;
    line.queue_id = macro(ctx, "i");
    line.client = adapter::address_literal(session.client_address);
    line.sender = adapter::bare_address(session.sender);
    line.recipients = session.recipients.size();
    line.verdict = verdict;
    line.filter = filter;
    line.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - session.start).count();
    log_line(adapter::message_report(line));
}

// Gives an empty string for a missing address and for families other than IPv4 and IPv6, such as a
// unix socket. An IPv4 address mapped into IPv6 is written from its last four bytes, so
// ::ffff:a.b.c.d becomes a.b.c.d and a client has the same text on either kind of listener.
std::string client_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

// The answer of a stage that decides nothing.
sfsistat go_on(const Session* session, unsigned long stage) {
    // SMFIS_NOREPLY is valid only for a stage whose flag was agreed in on_negotiate. Other stages,
    // and a connection without a session, get SMFIS_CONTINUE.
    return session != nullptr && (session->no_reply & stage) != 0 ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

// A message that grows past --max-size is no longer written; it is
// accepted unfiltered at its end.
void write_part(Session& session, std::string_view bytes) {
    if (!session.writer || session.too_large || session.unfiltered != nullptr) return;
    session.writer->write(bytes);
    std::uint64_t limit = active_config->shared.max_size;
    if (limit > 0 && session.writer->bytes_written() > limit) session.too_large = true;
}

// --- callbacks -----------------------------------------------------------

// Called before on_connect with what the mail server offers.
sfsistat on_negotiate(SMFICTX* ctx, unsigned long actions, unsigned long steps, unsigned long,
                      unsigned long, unsigned long* our_actions, unsigned long* our_steps,
                      unsigned long* unused2, unsigned long* unused3) {
    auto session = std::make_unique<Session>();
    // The connection stage decides nothing either (a skipped client is
    // accepted at the end of each message, with its line in the log), and
    // the mail server need not wait for it before its greeting.
    session->no_reply = steps & (no_reply_stages | SMFIP_NR_CONN);
    // The end of the header needs no step of its own either: its blank
    // line is written before the first body chunk, or at the end of a
    // message without a body.
    unsigned long skipped = steps & (SMFIP_NOUNKNOWN | SMFIP_NODATA | SMFIP_NOEOH);
    // Over TCP, a packet that gets no reply stalls the next one: the mail
    // server's small write waits behind Nagle's algorithm on its side for
    // the acknowledgement, which this side delays by about 40 ms when it
    // has nothing to send. A reply to every step, the DATA and end of
    // header steps included (the macros of a skipped one come alone),
    // carries it at once.
    if (active_config->reply_every_step) {
        session->no_reply = 0;
        skipped &= ~static_cast<unsigned long>(SMFIP_NODATA | SMFIP_NOEOH);
    }
    *our_actions = actions & (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_DELRCPT);
    *our_steps = session->no_reply | skipped;
    *unused2 = *unused3 = 0;
    if (smfi_setpriv(ctx, session.get()) != MI_SUCCESS) return SMFIS_ALL_OPTS;
    session.release();  // owned by the connection until on_close
    return SMFIS_CONTINUE;
}

sfsistat on_connect(SMFICTX* ctx, char* hostname, _SOCK_ADDR* hostaddr) {
    std::unique_ptr<Session> session(session_of(ctx));
    smfi_setpriv(ctx, nullptr);
    if (!session) session = std::make_unique<Session>();
    session->client_address = client_text(hostaddr);
    std::string name = hostname == nullptr ? "" : hostname;
    // Without a reverse name the mail server passes the address in brackets.
    session->client_name = !name.empty() && name.front() == '[' ? "" : name;
    session->skipped = !session->client_address.empty() &&
                       in_networks(active_config->skip_networks, session->client_address);
    sfsistat next = go_on(session.get(), SMFIP_NR_CONN);
    if (smfi_setpriv(ctx, session.get()) != MI_SUCCESS)
        return next == SMFIS_NOREPLY ? next : SMFIS_ACCEPT;
    session.release();  // owned by the connection until on_close
    return next;
}

sfsistat on_helo(SMFICTX* ctx, char* helo) {
    Session* session = session_of(ctx);
    // Belongs to the connection: end_message leaves it in place, along with the client's address
    // and name, because several messages may follow one HELO.
    if (session != nullptr && helo != nullptr) session->helo = helo;
    return go_on(session, SMFIP_NR_HELO);
}

sfsistat on_envfrom(SMFICTX* ctx, char** argv) {
    Session* session = session_of(ctx);
    if (session == nullptr) return go_on(session, SMFIP_NR_MAIL);
    session->end_message();
    session->in_message = true;
    session->start = std::chrono::steady_clock::now();
    session->sender = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    if (session->skipped)
        session->unfiltered = "skipped";
    else if (active_config->skip_authenticated && !macro(ctx, "{auth_authen}").empty())
        session->unfiltered = "skip-authenticated";
    if (session->unfiltered != nullptr) return go_on(session, SMFIP_NR_MAIL);
    int error = 0;
    session->job = active_spool->take(error);
    if (session->job)
        session->writer.emplace(session->job->message.get());
    else
        session->spool_error = std::string("spool: ") + std::strerror(error);
    return go_on(session, SMFIP_NR_MAIL);
}

sfsistat on_envrcpt(SMFICTX* ctx, char** argv) {
    Session* session = session_of(ctx);
    // The text is kept exactly as received, with any angle brackets, because remove_recipients
    // hands the same string back to smfi_delrcpt.
    if (session != nullptr && argv != nullptr && argv[0] != nullptr)
        session->recipients.emplace_back(argv[0]);
    return go_on(session, SMFIP_NR_RCPT);
}

sfsistat on_header(SMFICTX* ctx, char* name, char* value) {
    Session* session = session_of(ctx);
    if (session != nullptr && session->in_message) {
        // Names are kept in order of arrival with duplicates, since cut_headers derives the index
        // for smfi_chgheader from a field's place among those of the same name.
        session->headers.emplace_back(name);
        write_part(*session, std::string(name) + ": " + value + "\r\n");
        if (session->writer) session->header_bytes = session->writer->bytes_written();
    }
    return go_on(session, SMFIP_NR_HDR);
}

// The blank line between the header and the body, once: at the end of
// the header step, or without that step before the body or at the end.
void end_headers(Session& session) {
    if (session.headers_ended) return;
    session.headers_ended = true;
    write_part(session, "\r\n");
}

sfsistat on_eoh(SMFICTX* ctx) {
    Session* session = session_of(ctx);
    if (session != nullptr && session->in_message) end_headers(*session);
    return go_on(session, SMFIP_NR_EOH);
}

sfsistat on_body(SMFICTX* ctx, unsigned char* bytes, size_t length) {
    Session* session = session_of(ctx);
    if (session != nullptr && session->in_message) {
        end_headers(*session);
        write_part(*session, std::string_view(reinterpret_cast<const char*>(bytes), length));
    }
    return go_on(session, SMFIP_NR_BODY);
}

// Deletes the List- fields that the filter cut from the message file.
void apply_cut(SMFICTX* ctx, const Session& session) {
    bool any = false;
    // A message without "List-" fields has nothing to delete, so the file is not read again.
    for (const std::string& name : session.headers) any = any || is_list_header(name);
    if (!any) return;
    // The bound is the header as first written plus its empty line. If 300 header bytes were
    // written, up to 302 are read; after a cut of 40 the header and its empty line end at 262, and
    // the body bytes behind them are ignored because header_names stops at the empty line.
    platform::FileRead now =
        platform::read_file(session.job->message_file, session.header_bytes + 2);
    // When the file cannot be read back no field is deleted, and the message is still accepted.
    if (now.failed != platform::ReadStep::ok) return;
    for (const HeaderDeletion& cut : cut_headers(session.headers, header_names(now.bytes)))
        smfi_chgheader(ctx, const_cast<char*>(cut.name.c_str()), cut.index, nullptr);
}

// With --status-header, a message that the filter ran on and that is
// delivered gets the run's scores; a failed run has none to give.
void add_status(SMFICTX* ctx, const adapter::RunScores* scores, bool refused) {
    if (scores == nullptr || !scores->known) return;
    std::string value =
        adapter::fold_value(adapter::status_field, adapter::status_words(*scores, refused));
    smfi_addheader(ctx, const_cast<char*>(adapter::status_field.data()), value.data());
}

sfsistat reply(SMFICTX* ctx, MilterAction action, const Session& session,
               const adapter::RunScores* scores) {
    switch (action) {
        case MilterAction::accept:
        case MilterAction::accept_rewritten:
            if (session.job) apply_cut(ctx, session);
            add_status(ctx, scores, false);
            return SMFIS_ACCEPT;
        case MilterAction::reject: {
            std::string text = reply_text(active_config->reject_text);
            smfi_setreply(ctx, const_cast<char*>("550"), const_cast<char*>("5.7.1"), text.data());
            return SMFIS_REJECT;
        }
        case MilterAction::tag:
            smfi_addheader(ctx, const_cast<char*>("X-Vorlix"), const_cast<char*>("refused"));
            add_status(ctx, scores, true);
            return SMFIS_ACCEPT;
        case MilterAction::discard:
            return SMFIS_DISCARD;
        case MilterAction::tempfail:
            smfi_setreply(ctx, const_cast<char*>("451"), const_cast<char*>("4.7.1"),
                          const_cast<char*>("Message filter unavailable, try again later"));
            return SMFIS_TEMPFAIL;
    }
    return SMFIS_ACCEPT;
}

// Exit 1: removes the recipients that the rewritten name file no longer
// lists; none left is a refusal.
MilterAction remove_recipients(SMFICTX* ctx, const Session& session) {
    std::vector<std::string> kept;
    // A name file that cannot be read back counts as a filter failure, so the configured failure
    // action applies and no recipient is removed.
    if (!adapter::read_kept_recipients(session.job->name_file, session.recipients, kept))
        return milter_action(adapter::FilterAnswer::failed, *active_config);
    if (kept.empty()) return milter_action(adapter::FilterAnswer::refuse, *active_config);
    // Recipients are compared byte for byte. If the message came for <a>, <b> and <c> and the file
    // keeps <a> and <c>, there is one deletion, for <b>.
    for (const std::string& recipient : session.recipients)
        if (std::find(kept.begin(), kept.end(), recipient) == kept.end())
            smfi_delrcpt(ctx, const_cast<char*>(recipient.c_str()));
    return MilterAction::accept_rewritten;
}

// Accepted without the filter: a skipped or authenticated client, or too large.
sfsistat accept_unfiltered(SMFICTX* ctx, Session& session, const char* verdict) {
    report(ctx, session, verdict, "not run");
    count_message(verdict, nullptr);
    session.end_message();
    return SMFIS_ACCEPT;
}

sfsistat on_eom(SMFICTX* ctx) {
    Session* session = session_of(ctx);
    if (session == nullptr || !session->in_message) return SMFIS_CONTINUE;
    end_headers(*session);
    if (session->unfiltered != nullptr)
        return accept_unfiltered(ctx, *session, session->unfiltered);
    if (session->too_large) return accept_unfiltered(ctx, *session, "too-large");
    InProgress counted;
    std::string detail = session->spool_error;
    adapter::FilterAnswer answer = adapter::FilterAnswer::failed;
    std::optional<adapter::FilterRun> run;
    adapter::RunScores scores_read;
    const adapter::RunScores* scores = nullptr;
    if (detail.empty() && !session->writer->flush())
        detail = std::string("spool: ") + std::strerror(session->writer->error());
    adapter::SmtpEnvelope envelope{session->client_address, session->client_name, session->helo,
                                   session->sender, session->recipients};
    std::string names_text = adapter::name_file_text(envelope);
    if (detail.empty() && !platform::write_all(session->job->names.get(), names_text))
        detail = std::string("spool: ") + std::strerror(errno);
    // A pair of spool files that served an earlier message holds its bytes beyond these.
    if (detail.empty()) {
        int error = adapter::cut_spool_file(session->job->names.get(), names_text.size());
        if (error == 0)
            error = adapter::cut_spool_file(session->job->message.get(),
                                            session->writer->bytes_written());
        if (error != 0) detail = std::string("spool: ") + std::strerror(error);
    }
    if (detail.empty()) {
        session->job->names.reset();
        session->job->message.reset();
        const std::string& names = session->job->name_file;
        const std::string& message = session->job->message_file;
        std::string status;
        run = active_pool != nullptr
                  ? active_pool->run(names, message, &status)
                  : adapter::run_filter(active_config->shared.filter, names, message);
        answer = run->answer;
        detail = run->detail;
        if (active_config->status_header && adapter::parse_scores(status, scores_read))
            scores = &scores_read;
    }
    MilterAction action = milter_action(answer, *active_config);
    if (action == MilterAction::accept_rewritten) action = remove_recipients(ctx, *session);
    std::string verdict = action_name(action);
    if (answer == adapter::FilterAnswer::failed && action == MilterAction::accept)
        verdict = "accept-unfiltered";
    report(ctx, *session, verdict, detail);
    count_message(verdict, run ? &*run : nullptr);
    sfsistat status = reply(ctx, action, *session, scores);
    session->end_message();
    return status;
}

sfsistat on_abort(SMFICTX* ctx) {
    Session* session = session_of(ctx);
    // Only the message is dropped. The connection may go on with another MAIL command, so the
    // session itself stays.
    if (session != nullptr) session->end_message();
    return SMFIS_CONTINUE;
}

sfsistat on_close(SMFICTX* ctx) {
    // Takes the ownership back from libmilter, so the session is freed on return. The call to
    // end_message first removes the files of both a message in progress and the one answered last,
    // unless the spool is to be kept.
    std::unique_ptr<Session> session(session_of(ctx));
    if (session) session->end_message();
    smfi_setpriv(ctx, nullptr);
    return SMFIS_CONTINUE;
}

// --- start-up ------------------------------------------------------------

// A whole number from 0 to `most`.
bool parse_count(const std::string& text, unsigned most, unsigned& value) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long number = std::stoull(text);
    if (number > most) return false;
    value = static_cast<unsigned>(number);
    return true;
}

bool read_worker_options(const adapter::ParsedOptions& options, MilterConfig& config,
                         std::string& error) {
    const auto& specs = milter_options();
    std::string workers = options.value(specs, "workers");
    if (!options.has("workers")) {
        config.workers = adapter::available_cpus();
    } else if (!parse_count(workers, 4096, config.workers)) {
        error = "bad --workers " + workers;
        return false;
    }
    unsigned messages = 0;
    if (!parse_count(options.value(specs, "worker-messages"), 1u << 31, messages) ||
        messages == 0) {
        error = "bad --worker-messages " + options.value(specs, "worker-messages");
        return false;
    }
    config.worker_messages = messages;
    auto memory = adapter::parse_size(options.value(specs, "worker-memory"));
    if (!memory) {
        error = "bad --worker-memory " + options.value(specs, "worker-memory");
        return false;
    }
    config.worker_memory = *memory;
    // A filter process hands back nothing but its exit code.
    if (config.status_header && config.workers == 0) {
        error =
            "--status-header needs workers: --workers 0 runs a filter process per message, "
            "which gives no scores";
        return false;
    }
    config.executable = adapter::own_executable();
    return true;
}

bool read_config(const adapter::ParsedOptions& options, MilterConfig& config, std::string& error) {
    const auto& specs = milter_options();
    if (!adapter::read_shared_options(specs, options, config.shared, error)) return false;
    config.socket = options.value(specs, "socket");
    config.reply_every_step =
        config.socket.starts_with("inet:") || config.socket.starts_with("inet6:");
    if (!parse_networks(options.value(specs, "skip-networks"), config.skip_networks, error))
        return false;
    config.skip_authenticated = options.has("skip-authenticated");
    config.user = options.value(specs, "user");
    config.foreground = options.has("foreground");
    std::string log = options.has("log") ? options.value(specs, "log")
                                         : (config.foreground ? "stderr" : "syslog");
    if (log != "syslog" && log != "stderr") {
        error = "bad --log " + log;
        return false;
    }
    config.log_stderr = log == "stderr";
    std::string refuse = options.has("tag") ? "tag" : options.value(specs, "on-refuse");
    static constexpr std::pair<std::string_view, RefuseAction> refuse_names[] = {
        {"reject", RefuseAction::reject},
        {"tag", RefuseAction::tag},
        {"discard", RefuseAction::discard}};
    bool known = false;
    for (const auto& [name, action] : refuse_names)
        if (refuse == name) {
            config.on_refuse = action;
            known = true;
        }
    if (!known) {
        error = "bad --on-refuse " + refuse + " (reject, tag or discard)";
        return false;
    }
    config.reject_text = options.value(specs, "reject-text");
    config.metrics = options.value(specs, "metrics");
    config.status_header = options.has("status-header");
    auto io_timeout = adapter::parse_duration_ms(options.value(specs, "io-timeout"));
    if (!io_timeout || *io_timeout < 1000 || *io_timeout > 86'400'000) {
        error = "bad --io-timeout " + options.value(specs, "io-timeout");
        return false;
    }
    config.io_timeout_seconds = static_cast<int>(*io_timeout / 1000);
    return read_worker_options(options, config, error);
}

// The path of a unix-domain socket address ("unix:/p", "local:/p", "/p"); empty otherwise.
std::string socket_path(const std::string& address) {
    // "local:/run/x.sock" gives "/run/x.sock", while an address such as "inet:port@host" gives an
    // empty string, which tells serve that there is no socket file to hand over.
    for (std::string_view prefix : {"unix:", "local:"})
        if (address.compare(0, prefix.size(), prefix) == 0) return address.substr(prefix.size());
    return !address.empty() && address[0] == '/' ? address : std::string();
}

int start_failure(const std::string& line) {
    std::cerr << "vorlix-milter: " << line << "\n";
    return 1;
}

// Creates the directory of a unix socket when it is missing: mode 0750,
// given to --user's user and group when started as root, so that only the
// milter and the mail server's group reach the socket.
void make_socket_directory(const std::string& path, const MilterConfig& config) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty() || ::mkdir(dir.c_str(), 0750) != 0) return;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!config.user.empty() && ::geteuid() == 0 && platform::lookup_user(config.user, uid, gid))
        [[maybe_unused]]
        int ignored = ::chown(dir.c_str(), uid, gid);
}

// Opens the listening socket; a unix socket is mode 0660 from its start.
bool open_socket(const std::string& path) {
    mode_t old = ::umask(0117);
    bool opened = smfi_opensocket(true) == MI_SUCCESS;
    ::umask(old);
    if (opened && !path.empty()) ::chmod(path.c_str(), 0660);
    return opened;
}

int serve(const MilterConfig& config) {
    smfiDesc description{};
    description.xxfi_name = const_cast<char*>("vorlix-milter");
    description.xxfi_version = SMFI_VERSION;
    description.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_DELRCPT;
    description.xxfi_connect = on_connect;
    description.xxfi_helo = on_helo;
    description.xxfi_envfrom = on_envfrom;
    description.xxfi_envrcpt = on_envrcpt;
    description.xxfi_header = on_header;
    description.xxfi_eoh = on_eoh;
    description.xxfi_body = on_body;
    description.xxfi_eom = on_eom;
    description.xxfi_abort = on_abort;
    description.xxfi_close = on_close;
    description.xxfi_negotiate = on_negotiate;
    raise_file_limit();
    std::string socket = config.socket;
    if (smfi_setconn(socket.data()) != MI_SUCCESS) return start_failure("bad --socket " + socket);
    if (smfi_register(description) != MI_SUCCESS) return start_failure("smfi_register failed");
    smfi_settimeout(config.io_timeout_seconds);
    std::string path = socket_path(socket);
    if (!path.empty()) make_socket_directory(path, config);
    if (!open_socket(path)) return start_failure("cannot open socket " + socket);
    std::vector<Listener> listeners = listening_sockets();
    disable_nagle(listeners);
    // Opened before root is given up, served after the detach: see metrics_server.h.
    static MetricsServer metrics;
    std::string failure;
    if (!config.metrics.empty() && !metrics.listen(config.metrics, failure))
        return start_failure(failure);
    if (!config.user.empty()) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!path.empty() && platform::lookup_user(config.user, uid, gid)) {
            // The mail server reaches the socket through the group.
            [[maybe_unused]] int ignored = ::chown(path.c_str(), uid, gid);
        }
        std::string step;
        if (int error = platform::drop_privileges(config.user, step); error != 0)
            return start_failure("--user " + config.user + ": " + step + ": " +
                                 std::strerror(error));
    }
    if (std::string why = adapter::prepare_spool(config.shared.spool_dir); !why.empty())
        return start_failure("refusing to start: " + why);
    // Kept to the end of the process, as the worker pool below.
    static std::optional<adapter::SpoolPool> spool;
    spool.emplace(config.shared.spool_dir, config.shared.keep_spool);
    active_spool = &*spool;
    if (!config.foreground) {
        if (int error = platform::detach(); error != 0)
            return start_failure(std::string("detach: ") + std::strerror(error));
    }
    if (!config.log_stderr) platform::open_system_log("vorlix-milter");
    static std::optional<BanFiles> bans;
    if (!config.metrics.empty()) {
        bans.emplace(config.shared.state_dir);
        auto render = [] {
            return metrics_text(milter_counts(), {in_progress().load(), bans->counts()});
        };
        if (!metrics.start(render, failure)) {
            log_line(failure);
            return 1;
        }
        log_line("metrics at /metrics on " + config.metrics + ", port " +
                 std::to_string(metrics.port()));
    }
    // Kept to the end of the process: a session may still be answering
    // when smfi_main returns.
    static std::optional<adapter::WorkerPool> pool;
    if (config.workers > 0) {
        pool.emplace(adapter::PoolSetup{config.executable, config.shared.filter.filter,
                                        config.shared.state_dir, config.shared.filter.timeout_ms,
                                        config.workers, config.worker_messages,
                                        config.worker_memory, config.status_header});
        if (int error = pool->start(); error != 0)
            log_line(std::string("cannot start a worker: ") + std::strerror(error));
        active_pool = &*pool;
    }
    bool abandoned = false;
    // The spool files that waited a second for a message are removed: the
    // spool is empty soon after the mail stops.
    auto while_serving = [] { spool->remove_idle(std::chrono::seconds(1)); };
    int status = serve_until_stopped(
        listeners,
        [&] {
            log_line("started on " + socket + ", filter " + config.shared.filter.filter + ", " +
                     (config.workers == 0   ? std::string("a filter process per message")
                      : config.workers == 1 ? std::string("1 worker")
                                            : std::to_string(config.workers) + " workers"));
        },
        while_serving, abandoned);
    metrics.stop();
    if (pool) pool->shut_down();
    // The spool files that wait for a next message.
    adapter::remove_own_spool_files(config.shared.spool_dir);
    if (abandoned) {
        log_line("libmilter did not stop its sessions in time: left to the mail server");
        log_line("stopped");
        // Its threads still run: no exit handlers, no destructors under them.
        ::_exit(0);
    }
    log_line("stopped");
    return status == MI_SUCCESS ? 0 : 1;
}

}  // namespace

const std::vector<adapter::OptionSpec>& milter_options() {
    static const std::vector<adapter::OptionSpec> specs = [] {
        std::vector<adapter::OptionSpec> list = {
            {"socket", 'p', "SOCKET", "unix:/var/spool/postfix/vorlix/milter.sock",
             "where to listen: unix:/path/to/socket (mode 0660; a missing directory is "
             "created, mode 0750) or inet:port@host (inet6:port@host): every local user "
             "can connect to a TCP socket"},
        };
        for (const adapter::OptionSpec& option : adapter::shared_options()) list.push_back(option);
        std::vector<adapter::OptionSpec> own = {
            {"skip-networks", 0, "LIST", "127.0.0.0/8,::1",
             "comma-separated client networks accepted without filtering; empty for none"},
            {"skip-authenticated", 0, "", "",
             "accept mail from SMTP-authenticated clients without filtering"},
            {"on-refuse", 0, "reject|tag|discard", "reject",
             "what filter exit 3 does: reject with 550 5.7.1, accept with the header "
             "\"X-Vorlix: refused\", or discard"},
            {"tag", 0, "", "", "the same as --on-refuse tag"},
            {"reject-text", 0, "TEXT", "Message refused as spam",
             "the text of the 550 5.7.1 reply"},
            {"io-timeout", 0, "TIME", "10m",
             "longest wait for the rest of a step that the mail server has begun, or for a "
             "write to it (s, ms or m; whole seconds); a connection stuck longer is closed"},
            {"user", 'u', "USER[:GROUP]", "",
             "after opening the socket, give up root and run as this user (and group); a "
             "unix socket is given to them, mode 0660"},
            {"foreground", 'f', "", "",
             "stay in the foreground (for systemd); log to standard error"},
            {"log", 0, "syslog|stderr", "syslog; stderr with --foreground",
             "where the line per message goes"},
            {"metrics", 0, "ADDRESS", "",
             "serve counters in the Prometheus text format at /metrics on inet:PORT@HOST "
             "(inet6:PORT@HOST), e.g. inet:9464@127.0.0.1; off when not given"},
            {"status-header", 0, "", "",
             "add X-Vorlix-Status (the run's score, trigger and hits) to every message that "
             "the filter ran on and that is delivered; needs workers"},
            {"workers", 'w', "N", "the number of CPUs",
             "pre-started filter processes, one message at a time each; 0 starts a filter "
             "process per message"},
            {"worker-messages", 0, "N", "10000", "replace a worker after this many messages"},
            {"worker-memory", 0, "SIZE", "1G",
             "address space of a worker (k, M, G; 0 for no limit); a run that wants more "
             "fails and the worker is replaced"},
            {"help", 'h', "", "", "print this help and exit"},
            {"version", 0, "", "", "print the version and exit"},
        };
        list.insert(list.end(), own.begin(), own.end());
        return list;
    }();
    return specs;
}

int run_milter(const std::vector<std::string>& args) {
    const auto& specs = milter_options();
    adapter::ParsedOptions options = adapter::parse_options(specs, args);
    // Help and version are answered before errors are looked at, so --help works even when parsing
    // has set an error.
    if (options.has("help")) {
        std::cout << adapter::help_text("vorlix-milter", synopsis, description, specs);
        return 0;
    }
    if (options.has("version")) {
        std::cout << adapter::version_line("vorlix-milter");
        return 0;
    }
    // Static because active_config points to it and callback threads may still read it while this
    // function returns.
    static MilterConfig config;
    std::string error = options.error;
    if (error.empty() && !options.operands.empty())
        error = "unexpected argument " + options.operands[0];
    // Reached only without an earlier error, so the first problem found is the one reported. A
    // usage error exits with 2, a failed start with 1.
    if (error.empty()) read_config(options, config, error);
    if (!error.empty()) {
        std::cerr << "vorlix-milter: " << error << "\ntry vorlix-milter --help\n";
        return 2;
    }
    active_config = &config;
    return serve(config);
}

}  // namespace vorlix::milter
