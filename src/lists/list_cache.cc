#include "lists/list_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/replacement.h"

namespace vorlix {

void (*index_builder_started)() = nullptr;

namespace {

// A list changed within this long before the run may change again within
// the same tick of the file system's clock, unseen by its times.
constexpr std::int64_t settled_nanoseconds = 1'000'000'000;

bool settled(const FileIdentity& identity) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t modified =
        identity.modified_seconds * 1'000'000'000 + identity.modified_nanoseconds;
    const std::int64_t changed =
        identity.changed_seconds * 1'000'000'000 + identity.changed_nanoseconds;
    return modified + settled_nanoseconds < now && changed + settled_nanoseconds < now;
}

// Whether a list of this status is to be scanned through an index in this
// run at all. An explanation of the run watches every line, and scans the
// text.
bool to_be_indexed(const RunContext& context, const struct stat& status) {
    if ((context.trace != nullptr && context.trace->every_line) || !S_ISREG(status.st_mode))
        return false;
    // A list changed within the last second is scanned as text: it might
    // change again within the same tick of the file system's clock, unseen
    // by its times, and an index made of it now could outlive the change.
    if (!settled(FileIdentity::of(status))) return false;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t smallest = context.list_cache != nullptr
                                       ? context.list_cache->reach().smallest_indexed
                                       : smallest_indexed_list;
    // A list too large for a buffer is left to the text scan, which
    // reports it.
    return size > 0 && size >= smallest && size <= largest_indexed_list &&
           platform::buffer_may_be_had(size);
}

// Whether the index of a list of this status is kept in its file.
bool to_be_stored(const RunContext& context, const struct stat& status) {
    const std::uint64_t smallest = context.list_cache != nullptr
                                       ? context.list_cache->reach().smallest_stored
                                       : smallest_indexed_list;
    return static_cast<std::uint64_t>(status.st_size) >= smallest;
}

std::shared_ptr<const PreparedList> load_index(const RunContext& context, ListKind kind,
                                               const FileIdentity& identity,
                                               const ListSource& list) {
    const std::string path = index_file_path(context, kind);
    struct stat status {};
    platform::Fd fd = platform::open_own_file(path, status);
    if (!fd.valid()) return nullptr;
    platform::MappedFile mapping =
        platform::map_read_only(fd.get(), static_cast<std::size_t>(status.st_size));
    if (!mapping.valid()) return nullptr;
    return PreparedList::mapped(std::move(mapping), kind, identity, context.list_cache != nullptr,
                                &list);
}

// The temporary file of a new index file, owned by the running user and
// readable by it alone; invalid when none can be made there.
platform::Replacement begin_index_file(const std::string& path) {
    struct stat like {};
    like.st_uid = ::geteuid();
    like.st_gid = ::getegid();
    like.st_mode = S_IFREG | 0600;
    int error = 0;
    return platform::begin_replacement_beside(path, like, error);
}

// Makes the index of the list and puts it in place of the old one,
// written as it is made; a failure leaves the old one (or none) and
// nothing else. The old index is swapped out and removed rather than
// renamed over: a rename over a file makes ext4 start writing the new
// one out at once. A list file (`list_fd`) that is no longer the one of
// `identity` when the index is made keeps none: it changed meanwhile.
bool store_index(platform::Replacement& replacement, const std::string& path,
                 const ListSource& source, int list_fd, ListKind kind,
                 const FileIdentity& identity) {
    // One write at a time: writes to one file from several threads would
    // only spin on its lock in the kernel, and the others go on meanwhile.
    std::mutex one_at_a_time;
    const ImageSink sink = [&](std::uint64_t at, std::string_view bytes) {
        const std::lock_guard<std::mutex> hold(one_at_a_time);
        return replacement.write_at(at, bytes);
    };
    struct stat now {};
    if (!build_list_index(source, kind, identity, &sink) || ::fstat(list_fd, &now) != 0 ||
        !(FileIdentity::of(now) == identity)) {
        platform::abandon_replacement(replacement);
        return false;
    }
    std::string set_aside;
    if (platform::exchange_replacement(replacement, path, set_aside) != 0) return false;
    if (!set_aside.empty()) platform::delete_file(set_aside);
    return true;
}

// Whether an index file can be made in the directory of `path`.
bool may_write_beside(const std::string& path) {
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    return ::faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK | X_OK,
                       AT_EACCESS) == 0;
}

// Makes the index file of the list in a process of its own, detached from
// the run, which goes on without an index and does not wait for it: the
// run that finds a list changed costs what a run without an index costs.
// The builder holds the build lock that the run took (they share the
// list's open file) until it is done, so that no other run starts one
// meanwhile; one that dies leaves no index file, and the lock with its
// last descriptor. False when none could be started.
bool start_index_builder(const std::string& path, const ListSource& source, int list_fd,
                         ListKind kind, const FileIdentity& identity, platform::Fd& builder_waits) {
    return platform::run_detached(list_fd, builder_waits, [&] {
        if (index_builder_started != nullptr) index_builder_started();
        platform::Replacement replacement = begin_index_file(path);
        if (replacement.valid()) store_index(replacement, path, source, list_fd, kind, identity);
        ::flock(list_fd, LOCK_UN);
    });
}

std::shared_ptr<const PreparedList> build(const ListSource& source, ListKind kind,
                                          const FileIdentity& identity, bool many_runs) {
    std::optional<IndexImage> image = build_list_index(source, kind, identity);
    if (!image) return nullptr;
    return PreparedList::built(std::move(*image), kind, identity, many_runs, &source);
}

}  // namespace

std::shared_ptr<const PreparedList> PreparedList::built(IndexImage image, ListKind kind,
                                                        const FileIdentity& identity,
                                                        bool many_runs, const ListSource* source) {
    auto list = std::make_shared<PreparedList>();
    list->image_ = std::move(image);
    list->identity_ = identity;
    list->index_ = ListIndex::open(list->image_.view(), kind, identity);
    if (!list->index_ || (many_runs && !list->index_->ready_for_many_lookups(source)))
        return nullptr;
    return list;
}

std::shared_ptr<const PreparedList> PreparedList::mapped(platform::MappedFile mapping,
                                                         ListKind kind,
                                                         const FileIdentity& identity,
                                                         bool many_runs, const ListSource* source) {
    auto list = std::make_shared<PreparedList>();
    list->mapping_ = std::move(mapping);
    list->identity_ = identity;
    list->index_ = ListIndex::open(list->mapping_.bytes(), kind, identity);
    if (!list->index_ || (many_runs && !list->index_->ready_for_many_lookups(source)))
        return nullptr;
    return list;
}

std::shared_ptr<const PreparedList> ListCache::find(ListKind kind,
                                                    const FileIdentity& identity) const {
    for (const Kept& kept : kept_)
        if (kept.kind == kind && kept.list->identity() == identity) return kept.list;
    return nullptr;
}

void ListCache::keep(ListKind kind, std::shared_ptr<const PreparedList> list) {
    forget(kind);
    kept_.push_back({kind, std::move(list)});
}

void ListCache::forget(ListKind kind) {
    std::erase_if(kept_, [kind](const Kept& kept) { return kept.kind == kind; });
}

std::string index_file_path(const RunContext& context, ListKind kind) {
    return context.current_directory + "/.vorlix-index-" +
           std::string(list_texts(kind).default_name);
}

std::shared_ptr<const PreparedList> prepared_list(const RunContext& context, ListKind kind,
                                                  const platform::OpenedFile& list) {
    const struct stat& status = list.status;
    if (!to_be_indexed(context, status)) return nullptr;
    const FileIdentity identity = FileIdentity::of(status);
    ListCache* cache = context.list_cache;
    if (cache != nullptr)
        if (std::shared_ptr<const PreparedList> kept = cache->find(kind, identity)) return kept;
    if (!to_be_stored(context, status)) return nullptr;
    const ListSource source{{}, list.fd.get(), static_cast<std::uint64_t>(status.st_size)};
    std::shared_ptr<const PreparedList> loaded = load_index(context, kind, identity, source);
    if (loaded && cache != nullptr) cache->keep(kind, loaded);
    return loaded;
}

std::shared_ptr<const PreparedList> prepare_list(const RunContext& context, ListKind kind,
                                                 const platform::OpenedFile& list,
                                                 const ListSource& source,
                                                 platform::Fd& builder_waits) {
    const struct stat& status = list.status;
    if (!to_be_indexed(context, status) ||
        source.size != static_cast<std::uint64_t>(status.st_size))
        return nullptr;
    const FileIdentity identity = FileIdentity::of(status);
    ListCache* cache = context.list_cache;
    if (!to_be_stored(context, status)) {
        std::shared_ptr<const PreparedList> built = build(source, kind, identity, cache != nullptr);
        if (built && cache != nullptr) cache->keep(kind, built);
        return built;
    }
    // While one run builds the index of a list, the others that find none
    // scan the text, and the runs after them read what it wrote.
    platform::BuildLock lock = platform::BuildLock::try_take(list.fd.get());
    if (lock.busy()) return nullptr;
    const std::string path = index_file_path(context, kind);
    // The run that held the lock before may have written it meanwhile.
    if (std::shared_ptr<const PreparedList> written = load_index(context, kind, identity, source)) {
        if (cache != nullptr) cache->keep(kind, written);
        return written;
    }
    // An index is built only where it is kept, so that a run that could
    // not keep it costs no more than a scan of the text.
    if (cache == nullptr) {
        // A run started for one message leaves the index to a builder of
        // its own and scans the text.
        if (may_write_beside(path) &&
            start_index_builder(path, source, list.fd.get(), kind, identity, builder_waits))
            lock.hand_on();
        return nullptr;
    }
    // A process that keeps its lists from run to run builds the index
    // itself: it is to hold it in memory for every later run, and a build
    // after a change costs one of its runs, not each run of a process
    // started for one message.
    platform::Replacement replacement = begin_index_file(path);
    if (!replacement.valid()) {
        std::shared_ptr<const PreparedList> built = build(source, kind, identity, true);
        if (built) cache->keep(kind, built);
        return built;
    }
    // The index file is written as the index is made, and read back
    // mapped: its pages are the ones just written.
    if (!store_index(replacement, path, source, list.fd.get(), kind, identity)) return nullptr;
    std::shared_ptr<const PreparedList> stored = load_index(context, kind, identity, source);
    if (stored) cache->keep(kind, stored);
    return stored;
}

void forget_prepared_list(const RunContext& context, ListKind kind) {
    if (context.list_cache != nullptr) context.list_cache->forget(kind);
    platform::delete_file(index_file_path(context, kind));
}

}  // namespace vorlix
