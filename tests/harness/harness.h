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
#pragma once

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
    // The same, with `in_child` called in the child just before the
    // executable starts (to drop privileges, set a resource limit).
    RunResult run_with(const std::vector<std::string>& arguments,
                       const std::function<void()>& in_child,
                       const std::string& cwd = "work") const;

  private:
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
// clock.
std::string mask_times(const std::string& log);

// The bytes of the file at `path`; empty when it cannot be read.
std::string file_bytes(const std::string& path);

// The number of random cases of a differential test: VORLIX_DIFF_CASES
// from the environment, else `fallback`.
std::size_t differential_cases(std::size_t fallback);

// The bytes as printable text for a failure message: every byte outside
// printable ASCII, and the backslash, written as \xHH.
std::string shown(std::string_view bytes);

}  // namespace vorlix::testing
