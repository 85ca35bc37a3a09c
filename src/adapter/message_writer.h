// NAME
//   message_writer - the message file, with CR LF line ends, as received
// SYNOPSIS
//   MessageWriter(fd), write(bytes), flush(), bytes_written(), failed()
// DESCRIPTION
//   Writes the message into its spool file as the filter expects it: every
//   line ends in CR LF. A lone LF (as pipe(8) and folded header values
//   hand them over) becomes CR LF; CR LF stays as it is, also when a chunk
//   ends between the two bytes. Nothing else is changed. The bytes are
//   gathered in memory and reach the file in one write() per 64 KiB and at
//   flush(), so that a message of many header lines costs one or a few
//   system calls; bytes_written() counts the gathered bytes too.
// DIAGNOSTICS
//   flush() returns false, and failed() is true, after a write that did
//   not go through (errno kept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::adapter {

class MessageWriter {
  public:
    explicit MessageWriter(int fd) : fd_(fd) {}
    void write(std::string_view bytes);
    // Writes out what is gathered; false when this or an earlier write failed.
    bool flush();
    std::uint64_t bytes_written() const { return written_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    static constexpr std::size_t gather_limit = 64 * 1024;
    int fd_;
    std::string pending_;
    bool after_cr_ = false;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// `text` with each LF that no CR precedes turned into CR LF.
std::string crlf_lines(std::string_view text, bool& after_cr);

}  // namespace vorlix::adapter
