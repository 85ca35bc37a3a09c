// NAME
//   crash_support - what the crash, disk, soak and size tests share
// SYNOPSIS
//   Started, start_run, finish_run_process, Finished, spam_fixture,
//   tracking_with, blacklist_records, count_from_environment, stray_files
// DESCRIPTION
//   start_run starts the sandbox's executable in a directory without
//   waiting for it (standard output to /dev/null); finish_run_process
//   waits for it and gives its exit code (128 + signal when killed) and
//   peak resident size. spam_fixture fills a sandbox with the settings,
//   list files, relation file and input files of a spam message that is
//   refused (exit 3), or with `relations` bypassed for one recipient
//   (exit 1, name file rewritten, message cut, bombing record made).
//   tracking_with builds a tracking file of `records` recent records per
//   section. blacklist_records splits a blacklist file into its records
//   and gives how many there are, or -1 when one is not whole.
//   count_from_environment reads a run count, for the full counts of the
//   documented scripts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix::testing {

struct Finished {
    int exit_code = -1;
    long peak_kib = 0;  // ru_maxrss
};

pid_t start_run(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                const std::string& cwd = "work");
Finished finish_run_process(pid_t pid);

extern const char* const spam_names_text;
extern const char* const spam_message_text;

// Settings in bin/, lists and relation file in bin/, names and message in
// work/. `extra` overrides the settings.
void spam_fixture(const Sandbox& sandbox, bool relations,
                  const std::vector<std::pair<std::string, std::string>>& extra = {});

std::string tracking_with(std::size_t records);

long blacklist_records(const std::string& bytes);

std::size_t count_from_environment(const char* variable, std::size_t fallback);

// The files of `dir` (relative to the sandbox root) that are not in `known`.
std::vector<std::string> stray_files(const Sandbox& sandbox, const std::string& dir,
                                     const std::vector<std::string>& known);

}  // namespace vorlix::testing
