// NAME
//   fuzz_support - what the libFuzzer targets share
// SYNOPSIS
//   FuzzInput, scratch_directory, put_file, quiet_context
// DESCRIPTION
//   FuzzInput cuts one fuzz input into parts: flag bytes taken from its
//   front and pieces divided by a separator byte, so that one input can
//   carry a sender, a list line and a text, or the files of a whole run.
//   scratch_directory is a temporary directory made once per process and
//   removed at its exit; put_file writes a file there. quiet_context is a
//   RunContext whose logs go to the scratch directory.
// DIAGNOSTICS
//   A target ends the process (abort) when an invariant breaks, which
//   libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/context.h"

namespace vorlix::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // The next byte (0 when none is left).
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // The bytes up to the next `separator` (which is dropped), or all.
    std::string_view piece(char separator) {
        std::size_t at = rest_.find(separator);
        std::string_view part = rest_.substr(0, at);
        rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
        return part;
    }
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

// The piece separator of the targets that take several texts: a byte that
// the texts themselves rarely need.
constexpr char separator = '\x01';

const std::string& scratch_directory();

// Writes `bytes` to `name` in the scratch directory; gives its path.
std::string put_file(const std::string& name, std::string_view bytes);

// A context whose logs go to the scratch directory, which are emptied
// first; `log` switches both logs.
RunContext quiet_context(bool log);

inline void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace vorlix::fuzz
