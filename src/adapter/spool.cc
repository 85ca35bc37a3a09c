#include "adapter/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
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

// A new file of its own, never a link that someone left at its name.
platform::Fd create_spool_file(const std::string& path) {
    return platform::Fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

std::string unsafe_directory(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    if (st.st_uid != ::geteuid())
        return path + " is owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
               std::to_string(::geteuid()) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by group or others";
    return {};
}

std::string prepare_spool(const std::string& dir) {
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (std::string why = unsafe_directory(parent.empty() ? "/" : parent); !why.empty()) return why;
    // Another process may create it at the same moment; the checks below
    // hold for whatever is there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return dir + ": " + std::strerror(errno);
    if (std::string why = unsafe_directory(dir); !why.empty()) return why;
    // Both directories are this user's own and nobody else may write in
    // them: what is listed here is what is removed.
    remove_files_of(dir, [](pid_t pid) { return !platform::process_alive(pid); });
    return {};
}

void remove_own_spool_files(const std::string& dir) {
    pid_t self = platform::current_pid();
    remove_files_of(dir, [self](pid_t pid) { return pid == self; });
}

std::optional<SpoolJob> open_spool_job(const std::string& dir, int& error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string base = dir + "/" + job_id();
        SpoolJob job;
        job.name_file = base + ".names";
        job.message_file = base + ".msg";
        job.names = create_spool_file(job.name_file);
        if (!job.names.valid()) {
            error = errno;
            if (error == EEXIST) continue;
            return std::nullopt;
        }
        job.message = create_spool_file(job.message_file);
        if (!job.message.valid()) {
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
