// NAME
//   message_writer - the message file, with CR LF line ends, as received
// SYNOPSIS
//   MessageWriter(fd), write(bytes), bytes_written(), failed()
// DESCRIPTION
//   Writes the message into its spool file as the filter expects it: every
//   line ends in CR LF. A lone LF (as pipe(8) and folded header values
//   hand them over) becomes CR LF; CR LF stays as it is, also when a chunk
//   ends between the two bytes. Nothing else is changed.
// DIAGNOSTICS
//   failed() is true after a write that did not go through (errno kept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::adapter {

class MessageWriter {
  public:
    explicit MessageWriter(int fd) : fd_(fd) {}
    void write(std::string_view bytes);
    std::uint64_t bytes_written() const { return written_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    int fd_;
    bool after_cr_ = false;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// `text` with each LF that no CR precedes turned into CR LF.
std::string crlf_lines(std::string_view text, bool& after_cr);

}  // namespace vorlix::adapter
