// NAME
//   list_cache - the index of a long list, kept between runs: in memory by
//   a long-lived caller, and in a file of the current directory
// SYNOPSIS
//   PreparedList, ListCache, smallest_indexed_list, index_file_path(context,
//   kind), prepared_list(context, kind, list), prepare_list(context, kind,
//   list, bytes), forget_prepared_list(context, kind)
// DESCRIPTION
//   A list of at least `smallest_indexed_list` bytes is scanned through its
//   index (lists/list_index.h), which names the few lines that a run must
//   look at. The index is kept in ".vorlix-index-" and the list's default
//   name ("adress", "from_name", "subject", "body") in the current
//   directory, where the run's other state lives, so that a list in a
//   read-only place still has one. A run opens the list file, takes its
//   status, and uses the kept index only when it was made from this very
//   file: the same device and inode, size, modification and change time.
//   Otherwise the list is scanned without an index, and the index is made
//   by a builder process that the run starts and does not wait for: out
//   of the run's process group and session, its standard streams on
//   /dev/null, at a lower priority, and begun once the run is done with
//   the list, so that it does not compete with the run for the
//   processors. The builder writes the index through
//   a temporary file and swaps it for the kept one; it keeps none of a
//   list that changed while it built. Where no index file can be written
//   (and no cache keeps the index) none is built. From the run's look
//   until the builder is done, a flock on the list file is held: the runs
//   that find no index meanwhile scan the text and start no builder. A
//   builder that dies leaves no index file (its temporary file is
//   cleared by a later builder), and the lock goes with it. An
//   index file is trusted only when it is a regular file owned by the
//   running user and writable by nobody else, and used only when it opens
//   whole and its check values fit; any other is rebuilt. A list changed
//   less than a second ago (or dated ahead) is scanned as text, since a
//   change within the same tick of the file system's clock might not show
//   in its times. When the index cannot be written, read or used, the
//   list is scanned as text: the verdict, the log lines and the error
//   lines are the same on every path.
//   A process that runs the filter for many messages in turn (a
//   pre-started worker that calls run_filter in its own process) keeps one
//   ListCache for its whole life and names it in every run's RunPlaces:
//   the index of each list then stays in memory as long as the list file
//   is the same file, looked at once per run; a file that changed, moved
//   or went away is read again, and its index made in that run (the
//   process keeps it in memory for all its later runs) and written to
//   the file. An index that a cache keeps is checked
//   whole when it is taken in, and given a filter of its keys
//   (ListIndex::ready_for_many_lookups, which reads a pattern list once
//   for the first bytes of its long patterns): a damaged one is not used,
//   and rebuilt. With a cache every list is indexed
//   (`ListCache::Reach`), a short one in memory only. A run without a cache (RunPlaces::lists
//   null, the filter started once per message) keeps nothing in memory.
//   One cache serves one run at a time.
// DIAGNOSTICS
//   None: whatever fails here leaves the list to be scanned as text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "lists/list_file.h"
#include "lists/list_index.h"
#include "platform/fd.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"

namespace vorlix {

// Shorter lists are scanned as text: for them the index pays too little.
constexpr std::uint64_t smallest_indexed_list = std::uint64_t{256} * 1024;

// An index with the memory that holds its image.
class PreparedList {
  public:
    // `many_runs`: the index is kept for the lookups of many runs
    // (ListIndex::ready_for_many_lookups, with `list`, the list file, when
    // given); none when it is then found damaged.
    static std::shared_ptr<const PreparedList> built(IndexImage image, ListKind kind,
                                                     const FileIdentity& identity, bool many_runs,
                                                     const ListSource* list = nullptr);
    static std::shared_ptr<const PreparedList> mapped(platform::MappedFile mapping, ListKind kind,
                                                      const FileIdentity& identity, bool many_runs,
                                                      const ListSource* list = nullptr);

    const ListIndex& index() const { return *index_; }
    const FileIdentity& identity() const { return identity_; }
    std::string_view image() const { return image_.bytes ? image_.view() : mapping_.bytes(); }

  private:
    IndexImage image_;
    platform::MappedFile mapping_;
    FileIdentity identity_;
    std::optional<ListIndex> index_;
};

class ListCache {
  public:
    struct Reach {
        // The shortest list indexed in runs with this cache: kept in
        // memory from run to run, and read from an index file when one is
        // there.
        std::uint64_t smallest_indexed = 1;
        // The shortest list whose index is also written to its file.
        std::uint64_t smallest_stored = smallest_indexed_list;
        // Every text is looked up in the index of its pattern list, short
        // beside the list or not (for a test that holds the index to the
        // text).
        bool look_up_every_text = false;
        // The shortest list that is divided on several threads and not
        // read whole, and how often a list is cut for them (shorter, for a
        // test that holds the division to the text).
        std::uint64_t smallest_long = smallest_long_list;
        std::uint64_t chunk_bytes = survey_chunk_bytes;
    };
    ListCache() = default;
    explicit ListCache(Reach reach) : reach_(reach) {}
    ListCache(const ListCache&) = delete;
    ListCache& operator=(const ListCache&) = delete;

    // Forgets every list kept so far.
    void clear() { kept_.clear(); }

    const Reach& reach() const { return reach_; }
    std::shared_ptr<const PreparedList> find(ListKind kind, const FileIdentity& identity) const;
    void keep(ListKind kind, std::shared_ptr<const PreparedList> list);
    void forget(ListKind kind);

  private:
    struct Kept {
        ListKind kind;
        std::shared_ptr<const PreparedList> list;
    };
    Reach reach_;
    std::vector<Kept> kept_;
};

std::string index_file_path(const RunContext& context, ListKind kind);

// The index kept for the list file `list` (opened), from the run's cache
// or the index file; none when there is none that fits (or the list is
// not to be indexed at all).
std::shared_ptr<const PreparedList> prepared_list(const RunContext& context, ListKind kind,
                                                  const platform::OpenedFile& list);
// The index of the list `list` (opened; `source`, its text in memory or
// the file itself), built and kept; none when the list is not to be
// indexed, or another run is building its index (it holds a flock on the
// list file). A run without a cache builds none itself: it starts a
// builder process and gets none; the builder begins when the run lets go
// of `builder_waits` (or ends).
std::shared_ptr<const PreparedList> prepare_list(const RunContext& context, ListKind kind,
                                                 const platform::OpenedFile& list,
                                                 const ListSource& source,
                                                 platform::Fd& builder_waits);
// Called in an index builder started by a run without a cache, before
// it builds (a test's hook that holds a builder at work); none in the
// programs.
extern void (*index_builder_started)();

// An index found damaged while it was read: it is removed and rebuilt by
// the next run.
void forget_prepared_list(const RunContext& context, ListKind kind);

}  // namespace vorlix
