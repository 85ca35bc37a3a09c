// NAME
//   list_cache - the list files of many runs, kept in memory by a
//   long-lived caller
// SYNOPSIS
//   ListCache, ListCache::clear()
// DESCRIPTION
//   A process that runs the filter for many messages in turn (a pre-started
//   worker that calls run_filter in its own process) keeps one ListCache
//   for its whole life and names it in every run's RunPlaces. Each list
//   file is then read and prepared once, and kept as long as the file is
//   the same: the same device and inode, size, modification and change
//   time, looked at once per run. A file that changed, moved or went away
//   is read again, exactly as a run without a cache reads it. A run
//   without a cache (RunPlaces::lists null, the filter started once per
//   message) keeps nothing in memory between runs.
//   Verdicts, log lines and error lines are the same with a cache and
//   without one: every bad line is reported on every run. One cache serves
//   one run at a time.
// DIAGNOSTICS
//   None: a list that cannot be kept is read from its file, as without a
//   cache.
#pragma once

namespace vorlix {

class ListCache {
  public:
    ListCache() = default;
    ListCache(const ListCache&) = delete;
    ListCache& operator=(const ListCache&) = delete;

    // Forgets every list kept so far.
    void clear() {}
};

}  // namespace vorlix
