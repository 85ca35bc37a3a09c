// NAME
//   harness - runs the real vorlix executable as a mail server would
// SYNOPSIS
//   Sandbox, RunResult, expect_log
// DESCRIPTION
//   Each Sandbox is a fresh temporary directory with a copy of the
//   executable in bin/ (its program directory) and a work/ directory (the
//   current directory of the run). Tests write the settings, name, message
//   and list files, run the filter with chosen arguments, and compare the
//   exit code, standard output and the bytes of every file left behind.
//   Exit code 0 means "deliver" and also "failed open": after every run
//   that exits 0, the harness fails the test when the run added an
//   "internal_error" line to an error log in the sandbox, unless the test
//   says that it expects one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::testing {

struct RunResult {
    int exit_code = -1;
    std::string stdout_text;
};

struct RunOptions {
    std::string cwd = "work";  // relative to the sandbox
    // Run without privileges: as root, the child becomes "nobody" (the
    // sandbox's root and bin/ are opened to it); otherwise it runs as the
    // current user, who already lacks them.
    bool unprivileged = false;
    bool internal_error_expected = false;
    std::function<void()> in_child;  // called in the child just before the executable starts
    // Another program to run in place of bin/vorlix (relative to the
    // sandbox unless absolute), e.g. bin/vorlix-check.
    std::string program;
};

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string bin() const { return root_ + "/bin"; }    // program directory
    std::string work() const { return root_ + "/work"; }  // current directory

    // Paths relative to root() unless absolute.
    void write(const std::string& path, const std::string& bytes) const;
    std::string read(const std::string& path) const;
    bool exists(const std::string& path) const;
    // Every regular file below `dir` (relative to root()), sorted.
    std::vector<std::string> files(const std::string& dir) const;

    // The settings file in the program directory, given with LF line ends
    // (stored as written).
    void settings(const std::string& text) const { write("bin/vorlix.ini", text); }

    // Runs bin/vorlix with `arguments` in `cwd` (relative to root()).
    RunResult run(const std::vector<std::string>& arguments, const std::string& cwd = "work") const;
    RunResult run(const std::vector<std::string>& arguments, const RunOptions& options) const;
    // Starts `count` runs at once and waits for all of them.
    std::vector<RunResult> run_together(const std::vector<std::string>& arguments, int count,
                                        const RunOptions& options = {}) const;

    // The uid and gid that an unprivileged run has.
    static std::pair<uid_t, gid_t> unprivileged_ids();
    // The same, with `in_child` called in the child just before the
    // executable starts (to drop privileges, set a resource limit).
    RunResult run_with(const std::vector<std::string>& arguments,
                       const std::function<void()>& in_child,
                       const std::string& cwd = "work") const;

  private:
    struct Child {
        pid_t pid = -1;
        int stdout_fd = -1;
    };
    Child start(const std::vector<std::string>& arguments, const RunOptions& options) const;
    RunResult finish(Child child) const;
    std::size_t internal_errors() const;
    void check_internal_errors(std::size_t before, const RunResult& result,
                               const RunOptions& options) const;

    std::string root_;
};

// The default settings text (LF line ends) with the values of the given
// keys replaced, e.g. default_settings({{"Log_errors", "0"}}); a key that is
// not in the default text is appended as a line "key=value".
std::string default_settings(
    const std::vector<std::pair<std::string, std::string>>& overrides = {});

// `text` with every LF turned into CR LF, as the filter stores its logs.
std::string crlf(const std::string& text);

// Replaces every time text ("Tue Dec 22 11:31:41 2026", its line end
// kept) in `log` by "<TIME>", so that logs compare exactly apart from the
// clock; a "Runtime: 1.0 Seconds" line (a quick run that crossed a second
// boundary) reads as "Runtime: 0.0 Seconds".
std::string mask_times(const std::string& log);

// `text` with every occurrence of `from` (not empty) replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The bytes of the file at `path`; empty when it cannot be read.
std::string file_bytes(const std::string& path);

// The number of random cases of a differential test: VORLIX_DIFF_CASES
// from the environment, else `fallback`.
std::size_t differential_cases(std::size_t fallback);

// The bytes as printable text for a failure message: every byte outside
// printable ASCII, and the backslash, written as \xHH.
std::string shown(std::string_view bytes);

}  // namespace vorlix::testing
