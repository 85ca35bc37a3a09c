/*
 * Opens connections to a Redis server through hiredis and exchanges batches of commands for
 * replies. open_server is the way in: it connects by TCP, by Unix socket or to the primary that a
 * sentinel names, then sends the login and database choice, and returns a valid connection only
 * when all of that worked. The time limit given when a connection is made becomes a deadline that
 * later exchanges are measured against too. Failures are reported as an errno value with a text,
 * and an exchange that fails on a connection drops it, so valid() is false from then on.
 */
#include "store/connection.h"

#include <hiredis/hiredis.h>
#include <signal.h>

#include <cerrno>

#include "platform/platform.h"

namespace vorlix::store {

namespace {

using Clock = std::chrono::steady_clock;

// The parts are split so that tv_usec stays below one million: 1500000 microseconds become 1
// second and 500000 microseconds.
timeval to_timeval(std::chrono::microseconds left) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return tv;
}

// The errno of a failed call of the client library, which keeps only its
// own kind of error (and errno, for failed system calls).
int failure_errno(int kind, int saved_errno, bool connecting) {
    switch (kind) {
        case REDIS_ERR_IO:
            // errno can be 0 here, and EIO then stands in so that the failure still carries an
            // error number.
            return saved_errno != 0 ? saved_errno : EIO;
        case REDIS_ERR_EOF:
            return ECONNRESET;
        case REDIS_ERR_PROTOCOL:
            return EPROTO;
        case REDIS_ERR_OOM:
            return ENOMEM;
        default:
            // The only other failure of a connect is a name that does not
            // resolve.
            return connecting ? EHOSTUNREACH : EIO;
    }
}

// Makes a deep copy, nested elements included, so the caller can free the hiredis reply right
// away.
Reply converted(const redisReply* reply) {
    Reply out;
    switch (reply->type) {
        case REDIS_REPLY_STRING:
            out.type = Reply::Type::string;
            break;
        case REDIS_REPLY_ARRAY:
            out.type = Reply::Type::array;
            break;
        case REDIS_REPLY_INTEGER:
            out.type = Reply::Type::integer;
            break;
        case REDIS_REPLY_STATUS:
            out.type = Reply::Type::status;
            break;
        case REDIS_REPLY_ERROR:
            out.type = Reply::Type::error;
            break;
        // Nil comes here, and so does any reply type not listed above; text and integer are still
        // copied below.
        default:
            out.type = Reply::Type::nil;
            break;
    }
    // The length is taken from the reply and not from a terminating NUL, so values with NUL bytes
    // arrive whole. `str` is null for replies that carry no text.
    if (reply->str != nullptr) out.text.assign(reply->str, reply->len);
    out.integer = reply->integer;
    for (std::size_t i = 0; i < reply->elements; ++i)
        out.elements.push_back(converted(reply->element[i]));
    return out;
}

// A write to a server that closed the connection fails with EPIPE rather
// than ending the process; the previous handling comes back afterwards.
class IgnoredSigpipe {
  public:
    // The signal setting belongs to the whole process, so it is changed only for the life of this
    // object, which exchange keeps on its stack.
    IgnoredSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // Remembers whether previous_ was filled in. Otherwise the destructor would install the
        // zeroed structure as if it had been the old handling.
        restore_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
    }
    ~IgnoredSigpipe() {
        if (restore_) sigaction(SIGPIPE, &previous_, nullptr);
    }
    // A copy would restore the old handling a second time, possibly while the other object still
    // counts on the signal being ignored.
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

  private:
    struct sigaction previous_ {};
    bool restore_ = false;
};

}  // namespace

// Owns the hiredis handle and frees it when destroyed, so dropping context_ is all it takes to
// close a connection.
struct Connection::Context {
    redisContext* redis = nullptr;
    ~Context() {
        if (redis != nullptr) redisFree(redis);
    }
};

// The special members are defaulted here and not where the class is declared, because destroying a
// Context needs its full definition.
Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::valid() const {
    return context_ != nullptr && context_->redis != nullptr;
}

Connection Connection::to_host(const HostPort& host, int timeout_ms, Failure& failure) {
    return made(host_port_text(host), timeout_ms, failure, [&](timeval tv) {
        return redisConnectWithTimeout(host.host.c_str(), host.port, tv);
    });
}

Connection Connection::to_socket(const std::string& path, int timeout_ms, Failure& failure) {
    return made(path, timeout_ms, failure,
                [&](timeval tv) { return redisConnectUnixWithTimeout(path.c_str(), tv); });
}

// The part common to both kinds of connect. The deadline is set before connecting, so the time
// that takes is no longer there for the exchanges: with a limit of 1000 ms and a connect of 300
// ms, about 700 ms remain.
Connection Connection::made(std::string peer, int timeout_ms, Failure& failure,
                            const std::function<redisContext*(timeval)>& connect) {
    Connection connection;
    connection.peer_ = std::move(peer);
    connection.deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Cleared so that a value left by an earlier call is not reported as the cause, and saved
    // right after the connect, before other calls can change it.
    errno = 0;
    redisContext* redis = connect(to_timeval(std::chrono::milliseconds(timeout_ms)));
    const int saved = errno;
    // The handle goes to its owner before the error test, because hiredis reports most failures
    // through a context that still has to be freed.
    connection.context_ = std::make_unique<Context>();
    connection.context_->redis = redis;
    if (redis == nullptr || redis->err != 0) {
        // The text is built before the reset below, since errstr lives inside the context that the
        // reset frees.
        failure = {redis == nullptr ? ENOMEM : failure_errno(redis->err, saved, true),
                   "connect to " + connection.peer_ + ": " +
                       (redis == nullptr ? std::string("no memory") : std::string(redis->errstr))};
        connection.context_.reset();
    }
    return connection;
}

// Queues all commands first and then reads one reply for each, in order, so replies[i] answers
// commands[i] and a result of true means that the counts are equal. An error reply from the server
// is not a failure here; callers have to look at the reply types. After false, `replies` may hold
// the answers that came before the failure.
bool Connection::exchange(const std::vector<Command>& commands, std::vector<Reply>& replies,
                          Failure& failure) {
    replies.clear();
    if (!valid()) {
        failure = {ENOTCONN, "not connected"};
        return false;
    }
    redisContext* redis = context_->redis;
    IgnoredSigpipe sigpipe;
    for (const Command& command : commands) {
        // The pointers refer to the caller's strings and are needed only during the append, which
        // copies the arguments into the output buffer. Explicit lengths allow any bytes in an
        // argument without quoting.
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const std::string& argument : command) {
            argv.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        if (redisAppendCommandArgv(redis, static_cast<int>(argv.size()), argv.data(),
                                   lengths.data()) != REDIS_OK) {
            failure = {ENOMEM, "no memory for a command"};
            // Commands queued earlier may still sit in the output buffer. On a connection kept in
            // use their replies would be taken for those of later commands.
            context_.reset();
            return false;
        }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Measured anew for each reply, so the whole batch shares one deadline: if the first reply
        // takes 450 of 500 ms, the second has about 50 left.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
        // A time limit of 0 would wait for ever.
        if (left < std::chrono::milliseconds(1)) {
            failure = {EAGAIN, peer_ + ": no reply in time"};
            // A reply that arrives late would be read as the answer to the next command, so the
            // connection cannot be used again.
            context_.reset();
            return false;
        }
        void* raw = nullptr;
        errno = 0;
        int status = redisSetTimeout(redis, to_timeval(left));
        if (status == REDIS_OK) status = redisGetReply(redis, &raw);
        const int saved = errno;
        if (status != REDIS_OK || raw == nullptr) {
            failure = {
                failure_errno(redis->err, saved, false),
                peer_ + ": " +
                    (redis->err != 0 ? std::string(redis->errstr) : std::string("no reply"))};
            if (raw != nullptr) freeReplyObject(raw);
            context_.reset();
            return false;
        }
        replies.push_back(converted(static_cast<redisReply*>(raw)));
        freeReplyObject(raw);
    }
    return true;
}

// An error reply has no errno of its own, so EIO is used and the server's own words go into the
// text.
Failure reply_failure(const std::string& what, const Reply& reply) {
    return {EIO, what + ": " + reply.text};
}

namespace {

// AUTH and SELECT, sent together; an error reply to either fails.
bool prepare(Connection& connection, const std::string& user,
             const std::optional<std::string>& password, std::int64_t database, Failure& failure) {
    std::vector<Command> commands;
    // A user name without a password sends no AUTH at all; a password without a user name uses the
    // form of AUTH with one argument.
    if (password) {
        if (user.empty())
            commands.push_back({"AUTH", *password});
        else
            commands.push_back({"AUTH", user, *password});
    }
    // A new Redis connection starts in database 0, so that one needs no SELECT.
    if (database != 0) commands.push_back({"SELECT", std::to_string(database)});
    if (commands.empty()) return true;
    std::vector<Reply> replies;
    if (!connection.exchange(commands, replies, failure)) return false;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i].type != Reply::Type::error) continue;
        // commands[i][0] is the command word alone, which keeps the arguments, the password among
        // them, out of the message.
        failure = reply_failure(connection.peer() + ": " + commands[i][0], replies[i]);
        return false;
    }
    return true;
}

// What is left of a limit, in whole milliseconds.
int left_of(Clock::time_point deadline) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// The primary that one of the sentinels names, each asked in turn within
// the one limit of the address; the failure of the last one asked when
// none answers.
std::optional<HostPort> primary_of(const ServerAddress& address, Clock::time_point deadline,
                                   Failure& failure) {
    for (const HostPort& sentinel : address.sentinels) {
        const int left = left_of(deadline);
        if (left < 1) break;
        // Each sentinel may use all the time that is left. `failure` is overwritten by each one
        // that fails, so the last one asked is the one reported.
        Connection connection = Connection::to_host(sentinel, left, failure);
        if (!connection.valid()) continue;
        std::vector<Reply> replies;
        if (!connection.exchange({{"SENTINEL", "get-master-addr-by-name", address.name}}, replies,
                                 failure))
            continue;
        const Reply& reply = replies[0];
        // A usable answer is an array of two strings, host and port. A nil reply, given for a name
        // the sentinel does not know, fails this test and ends in the "no primary named" text
        // below.
        if (reply.type == Reply::Type::array && reply.elements.size() == 2 &&
            reply.elements[0].type == Reply::Type::string &&
            reply.elements[1].type == Reply::Type::string) {
            const std::string& port = reply.elements[1].text;
            int value = 0;
            bool digits = !port.empty() && port.size() <= 5;
            for (char c : port) {
                digits = digits && c >= '0' && c <= '9';
                value = value * 10 + (c - '0');
            }
            // Accepts one to five digits with a value from 1 to 65535: "6379" passes, while "0",
            // "65536" and "63x9" do not, and the next sentinel is asked.
            if (digits && value > 0 && value < 65536)
                return HostPort{reply.elements[0].text, value};
        }
        failure = reply.type == Reply::Type::error
                      ? reply_failure(connection.peer() + ": SENTINEL", reply)
                      : Failure{EIO, connection.peer() + ": no primary named " + address.name};
    }
    return std::nullopt;
}

}  // namespace

Connection open_server(const ServerAddress& address, const std::optional<std::string>& password,
                       int timeout_ms, Failure& failure) {
    Connection connection;
    switch (address.kind) {
        case ServerAddress::Kind::tcp:
            connection = Connection::to_host(address.server, timeout_ms, failure);
            break;
        case ServerAddress::Kind::unix_socket:
            connection = Connection::to_socket(address.path, timeout_ms, failure);
            break;
        case ServerAddress::Kind::sentinel: {
            // The sentinels and the primary they name share the limit.
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
            std::optional<HostPort> primary = primary_of(address, deadline, failure);
            if (!primary) return connection;
            if (left_of(deadline) < 1) {
                failure = {ETIMEDOUT, "connect to " + host_port_text(*primary) + ": no time left"};
                return connection;
            }
            // The primary gets what the sentinels left over as its own limit, so its login below
            // still falls within the time given for the whole call.
            connection = Connection::to_host(*primary, left_of(deadline), failure);
            break;
        }
    }
    if (!connection.valid()) return connection;
    if (!prepare(connection, address.user, password, address.database, failure))
        return Connection();
    return connection;
}

// Returns 0 or the error number of the failed read, in which case `password` is left as it was.
int read_password_file(const std::string& path, std::optional<std::string>& password) {
    // A password is one short line; more is not read.
    platform::FileRead read = platform::read_file(path, 64 * 1024);
    if (read.failed != platform::ReadStep::ok) return read.error;
    std::string& bytes = read.bytes;
    // Only the first line counts, so the line end that an editor adds is not part of the password;
    // blanks are. An empty first line leaves the password unset, and prepare then sends no AUTH.
    std::size_t end = bytes.find_first_of("\r\n");
    if (end != std::string::npos) bytes.resize(end);
    if (bytes.empty())
        password.reset();
    else
        password = std::move(bytes);
    return 0;
}

}  // namespace vorlix::store
