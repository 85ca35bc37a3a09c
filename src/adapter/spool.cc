/*
 * Gives each message a pair of exclusively created files and clears such files away by the process
 * id that starts their names. No list of open jobs is kept in memory: both cleanups scan the
 * directory and differ only in the test they apply to the pid. The directory must exist before a
 * job is opened, so prepare_spool comes first.
 */
#include "adapter/spool.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <random>

#include "platform/directory.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace vorlix::adapter {

namespace {

// The pid at the start of a spool file's name; 0 when there is none.
long owner_pid(const std::string& name) {
    // "123-456.msg" gives 123. In a name of digits alone, `end` stands on the string's closing
    // NUL, so the "-" test fails and the result is 0.
    long pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || *end != '-') return 0;
    return pid;
}

std::string job_id() {
    thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::to_string(platform::current_pid()) + "-" + std::to_string(random());
}

// Removes the files in `dir` whose owner `remove(pid)` picks.
template <class Pick>
void remove_files_of(const std::string& dir, Pick remove) {
    for (const std::string& name : platform::list_directory(dir)) {
        long pid = owner_pid(name);
        // Files whose names give no positive pid belong to no known owner and stay.
        if (pid > 0 && remove(static_cast<pid_t>(pid))) platform::delete_file(dir + "/" + name);
    }
}

}  // namespace

int prepare_spool(const std::string& dir) {
    int error = platform::make_directory(dir, 0700);
    if (error != 0) return error;
    remove_files_of(dir, [](pid_t pid) { return !platform::process_alive(pid); });
    return 0;
}

void remove_own_spool_files(const std::string& dir) {
    pid_t self = platform::current_pid();
    remove_files_of(dir, [self](pid_t pid) { return pid == self; });
}

// A name already in use leads to a new random name, up to eight times. `error` may still hold
// EEXIST from an earlier attempt when a job is returned, so test the result, not `error`.
std::optional<SpoolJob> open_spool_job(const std::string& dir, int& error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string base = dir + "/" + job_id();
        SpoolJob job;
        job.name_file = base + ".names";
        job.message_file = base + ".msg";
        job.names = platform::create_exclusive(job.name_file, 0600);
        if (!job.names.valid()) {
            error = errno;
            if (error == EEXIST) continue;
            return std::nullopt;
        }
        job.message = platform::create_exclusive(job.message_file, 0600);
        if (!job.message.valid()) {
            // errno is saved first because the deletion may change it. The names file goes too, so
            // that a failed attempt leaves no half of a pair.
            error = errno;
            platform::delete_file(job.name_file);
            if (error == EEXIST) continue;
            return std::nullopt;
        }
        return job;
    }
    error = EEXIST;
    return std::nullopt;
}

void remove_spool_job(const SpoolJob& job) {
    platform::delete_file(job.name_file);
    platform::delete_file(job.message_file);
}

}  // namespace vorlix::adapter
