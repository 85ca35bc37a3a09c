// NAME
//   log_source - the bytes of a filter log and of its rotated copies
// SYNOPSIS
//   log_files(operand, files), read_log(path, sink), LineSplitter
// DESCRIPTION
//   log_files turns an operand into the files to read, oldest first: a
//   directory stands for the "vorlix.log" in it, and a log stands for
//   itself and its rotated copies beside it ("vorlix.log.1",
//   "vorlix.log.2.gz", "vorlix.log-20261231.gz": the highest number and
//   the oldest date first, the live log last).
//   read_log hands the file's bytes to the sink in large pieces, inflated
//   when the file is gzip-compressed (known by its first bytes, not by its
//   name). LineSplitter turns the pieces into lines without their CR LF;
//   a last line without its line end (a write cut short) is dropped.
// DIAGNOSTICS
//   read_log returns an empty text or what failed ("cannot open ...",
//   "corrupt gzip data ..."); the pieces read before a failure have been
//   handed on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::report {

// Empty when the operand names nothing that can be read; then `error` says why.
std::vector<std::string> log_files(const std::string& operand, std::string& error);

using ChunkSink = std::function<void(std::string_view)>;
std::string read_log(const std::string& path, const ChunkSink& sink);

// Lines of the pieces of one file, handed to `line` without the line end.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(std::string_view)> line) : line_(std::move(line)) {}
    void feed(std::string_view bytes);
    // The end of the file: a line still without its end is dropped.
    // True when there was one.
    bool finish();

  private:
    std::function<void(std::string_view)> line_;
    std::string partial_;
};

}  // namespace vorlix::report
