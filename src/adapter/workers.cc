#include "adapter/workers.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "adapter/worker.h"
#include "adapter/worker_channel.h"

namespace vorlix::adapter {

namespace {

std::atomic<std::uint64_t> restarts{0};

// What a filter process gets from the milter, and the channel as
// descriptor 3: its own process group, no blocked signal and every signal
// at its default action, standard input and output on /dev/null, standard
// error shared, no other descriptor of the daemon, the state directory.
int prepare(platform::SpawnSetup& setup, int null_fd, int channel_fd,
            const std::string& directory) {
    int error = setup.error != 0 ? setup.error : platform::spawn_in_own_group(setup);
    auto& actions = setup.actions;
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, null_fd, STDIN_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, channel_fd, worker_channel_fd);
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, worker_channel_fd + 1);
    if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    return error;
}

}  // namespace

WorkerPool::WorkerPool(PoolSetup setup) : setup_(std::move(setup)) {}

WorkerPool::~WorkerPool() {
    shut_down();
}

void WorkerPool::shut_down() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Worker& worker : idle_) stop(worker, false);
}

int WorkerPool::spawn(Worker& worker) const {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    platform::Fd ours(pair[0]);
    platform::Fd theirs(pair[1]);
    // A descriptor already numbered 3 would keep its close-on-exec flag.
    if (theirs.get() == worker_channel_fd)
        theirs = platform::Fd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, worker_channel_fd + 1));
    platform::Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!theirs.valid() || !null_fd.valid()) return errno;
    platform::SpawnSetup spawn_setup;
    if (int error = prepare(spawn_setup, null_fd.get(), theirs.get(), setup_.state_dir); error != 0)
        return error;
    std::vector<std::string> args = {setup_.executable, std::string(worker_flag), setup_.filter,
                                     std::to_string(setup_.memory_limit),
                                     setup_.scores ? "1" : "0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The milter's own image, even when its file was replaced (a package
    // upgrade) since it started: a worker always speaks its milter's frames.
    int error = ::posix_spawn(&pid, "/proc/self/exe", &spawn_setup.actions, &spawn_setup.attributes,
                              argv.data(), environ);
    if (error != 0) return error;
    worker.pid = pid;
    worker.channel = std::move(ours);
    worker.messages = 0;
    return 0;
}

// Ends the worker and returns how it ended. Without `kill` the closed
// channel ends it (an idle worker exits at once); one that has not ended
// within `grace` is killed, with its process group, as one is at once
// with `kill`.
platform::ChildResult WorkerPool::stop(Worker& worker, bool kill) const {
    constexpr auto grace = std::chrono::seconds(2);
    platform::ChildResult child;
    if (worker.pid < 0) return child;
    worker.channel.reset();
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + grace;
    pid_t got = 0;
    while (!kill && (got = ::waitpid(worker.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (got != worker.pid) {
        ::kill(-worker.pid, SIGKILL);
        ::kill(worker.pid, SIGKILL);
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    worker.pid = -1;
    return platform::child_ended(status);
}

WorkerPool::Worker WorkerPool::take() {
    std::unique_lock lock(mutex_);
    idle_changed_.wait(lock, [this] { return !idle_.empty(); });
    Worker worker = std::move(idle_.back());
    idle_.pop_back();
    return worker;
}

void WorkerPool::give_back(Worker worker) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) stop(worker, false);
        idle_.push_back(std::move(worker));
    }
    idle_changed_.notify_one();
}

int WorkerPool::start() {
    int first_error = 0;
    for (unsigned n = 0; n < setup_.workers; ++n) {
        Worker worker;
        int error = spawn(worker);
        if (first_error == 0) first_error = error;
        give_back(std::move(worker));  // one that did not start is tried again at its message
    }
    return first_error;
}

// A worker that is gone or was ended is replaced at once, so that the next
// message finds it started; one that cannot be started is tried again by
// the message that takes it.
void WorkerPool::replace(Worker& worker) const {
    restarts.fetch_add(1, std::memory_order_relaxed);
    spawn(worker);
}

platform::ChildResult WorkerPool::exchange(Worker& worker, const std::string& request,
                                           std::string& status, bool& out_of_memory) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_.timeout_ms);
    platform::ChildResult child;
    // A worker that is gone before its message reached it (killed while
    // idle) is replaced and the message handed to the new one, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (worker.pid < 0) {
            if (int error = spawn(worker); error != 0) {
                child.error = error;
                return child;
            }
        }
        if (send_frame(worker.channel.get(), request)) break;
        child = stop(worker, true);
        restarts.fetch_add(1, std::memory_order_relaxed);
        if (attempt == 1) return child;
    }
    std::string bytes;
    FrameEnd end = receive_frame(worker.channel.get(), bytes, deadline);
    WorkerAnswer answer;
    if (end == FrameEnd::timed_out) {
        stop(worker, true);
        child.end = platform::ChildEnd::timed_out;
        child.code = 0;
    } else if (end != FrameEnd::frame || !parse_answer(bytes, answer)) {
        child = stop(worker, true);
    } else if (answer.code == WorkerAnswer::out_of_memory) {
        stop(worker, true);
        child.end = platform::ChildEnd::signalled;
        child.code = SIGKILL;
        out_of_memory = true;
    } else if (answer.code == WorkerAnswer::not_started) {
        child.end = platform::ChildEnd::not_started;
        child.error = answer.error;
        ++worker.messages;
    } else {
        child.end = platform::ChildEnd::exited;
        child.code = answer.code;
        status = std::move(answer.status);
        ++worker.messages;
    }
    return child;
}

adapter::FilterRun WorkerPool::run(const std::string& name_file, const std::string& message_file,
                                   std::string* status) {
    auto start = std::chrono::steady_clock::now();
    Worker worker = take();
    std::string scores;
    bool out_of_memory = false;
    platform::ChildResult child =
        exchange(worker, request_bytes({name_file, message_file}), scores, out_of_memory);
    if (worker.pid >= 0 && worker.messages >= setup_.messages_per_worker) stop(worker, false);
    if (worker.pid < 0 && child.error == 0) replace(worker);
    give_back(std::move(worker));
    adapter::FilterRun run;
    run.child = child;
    run.answer = adapter::answer_for(child);
    run.detail = out_of_memory ? "out of memory" : adapter::detail_of(child);
    if (status != nullptr) *status = std::move(scores);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string own_executable() {
    std::string path(PATH_MAX + 1, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

unsigned available_cpus() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::uint64_t worker_restarts() {
    return restarts.load(std::memory_order_relaxed);
}

}  // namespace vorlix::adapter
