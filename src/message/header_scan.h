// NAME
//   header_scan - walks the message header line by line
// SYNOPSIS
//   scan_header(context), HeaderWalk, find_body_start
// DESCRIPTION
//   Each header line is offered to the header rows in order (Subject:,
//   CC:, BCC:, From:, To:, Date:, Return-Path:, Received:, Reply-To:,
//   Content-Type:, Content-Transfer-Encoding:, Message-ID:, MIME-Version:,
//   a " boundary=" anywhere, List-); the first row whose switch is on and
//   whose name begins the line claims it. The scan writes a NUL over the
//   first byte of each line end and stops at the empty line that ends the
//   header, or when no line end is left (no body).
// DIAGNOSTICS
//   "Score : %i, Empty Subject" in the filter log (two-argument runs).
//   no_sender: the run has no sender and its From: line holds no address.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/context.h"

namespace vorlix {

enum class HeaderScan { done, no_sender };

HeaderScan scan_header(RunContext& context);

// How a header line ends. `first_cr`, the header scan's own rule: at the
// next CR among the examined bytes (with the LF after it), and only when no
// CR is left at the next LF. `nearest`: at the next CR LF, CR or LF.
enum class HeaderLineEnds { first_cr, nearest };

// One line of the walk over the header.
struct HeaderStep {
    std::size_t position = 0;               // first byte of the line end
    std::size_t width = 0;                  // 0: no line end left, the header has no end
    std::optional<std::size_t> body_start;  // set when the header ends here
};

// Walks the header lines of the first `length` bytes of `buffer`; the
// header-end checks look at the few bytes after a line end, also past
// `length` (the buffer holds them). The walk reads only the bytes after
// the line it last gave, so a caller may overwrite that line's end.
class HeaderWalk {
  public:
    HeaderWalk(std::string_view buffer, std::size_t length, HeaderLineEnds ends);
    // The end of the line that starts at `from`.
    HeaderStep next(std::size_t from);

  private:
    char at(std::size_t i) const;  // NUL past the buffer
    std::string_view buffer_;
    std::string_view examined_;
    HeaderLineEnds ends_;
    std::size_t next_cr_;
};

// The first byte of the body as the walk finds it, the buffer unchanged;
// none when the header does not end within the `length` bytes.
std::optional<std::size_t> find_body_start(std::string_view buffer, std::size_t length,
                                           HeaderLineEnds ends);

}  // namespace vorlix
