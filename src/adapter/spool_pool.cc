#include "adapter/spool_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace vorlix::adapter {

namespace {

// An existing spool file, at its start; never a link that stands at its
// name. It is not emptied here: a file cut to nothing and then written
// gets its blocks, and a write to the disk begun, at its close (ext4's
// auto_da_alloc), which costs the milter more than the file's creation
// did. Its last bytes are cut once the new ones are written
// (cut_spool_file).
platform::Fd reopen_spool_file(const std::string& path) {
    return platform::Fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
}

void remove_pair(const std::string& name_file, const std::string& message_file) {
    platform::delete_file(name_file);
    platform::delete_file(message_file);
}

}  // namespace

int cut_spool_file(int fd, std::uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

std::optional<SpoolJob> SpoolPool::take(int& error) {
    for (;;) {
        Idle pair;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty()) break;
            pair = std::move(idle_.back());
            idle_.pop_back();
        }
        SpoolJob job;
        job.names = reopen_spool_file(pair.name_file);
        if (job.names.valid()) job.message = reopen_spool_file(pair.message_file);
        if (job.names.valid() && job.message.valid()) {
            job.name_file = std::move(pair.name_file);
            job.message_file = std::move(pair.message_file);
            return job;
        }
        remove_pair(pair.name_file, pair.message_file);
    }
    return open_spool_job(dir_, error);
}

void SpoolPool::give_back(SpoolJob job) {
    if (keep_) return;
    job.names.reset();
    job.message.reset();
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < max_idle) {
            idle_.push_back(Idle{std::move(job.name_file), std::move(job.message_file),
                                 std::chrono::steady_clock::now()});
            return;
        }
    }
    remove_spool_job(job);
}

void SpoolPool::remove_idle(std::chrono::steady_clock::duration unused_for) {
    std::vector<Idle> old;
    {
        std::lock_guard lock(mutex_);
        auto limit = std::chrono::steady_clock::now() - unused_for;
        // The oldest first: the pairs given back before `limit` lead the list.
        std::size_t n = 0;
        while (n < idle_.size() && idle_[n].since <= limit) ++n;
        old.assign(std::make_move_iterator(idle_.begin()),
                   std::make_move_iterator(idle_.begin() + static_cast<long>(n)));
        idle_.erase(idle_.begin(), idle_.begin() + static_cast<long>(n));
    }
    for (const Idle& pair : old) remove_pair(pair.name_file, pair.message_file);
}

}  // namespace vorlix::adapter
