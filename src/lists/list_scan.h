// NAME
//   list_scan - the lines that a list stage looks at: every line of the
//   text, or those that the list's index names
// SYNOPSIS
//   ListScan::of_address_list(context, file, sender),
//   ListScan::of_pattern_list(context, kind, file, text),
//   next_address_line(line, passed_over), next_pattern_line(text, line),
//   bytes(), searches(), taken(), lines_left()
// DESCRIPTION
//   A stage takes its lines from a ListScan as it would take them from its
//   file, and treats each the same way. Over the text, the scan passes over
//   the lines that the quick look of the list lets go (address_line_misses,
//   pattern_line_misses). Through the index of a long list
//   (lists/list_index.h), it takes the lines that the index names for the
//   sender or the text, read from the list file into a buffer of their
//   own, one after another, each followed by a NUL; every other line would
//   give 0 and nothing else. A pattern list is scanned through its index
//   only when the text is short beside the list (a few lookups per byte of
//   the text against a quick look per line). When the index turns out
//   damaged, or the named lines cannot be read, the list's text is read
//   and scanned instead, and the index is rebuilt by the next run. A long
//   list (ListFile::long_list) without an index that serves is never read
//   whole: it is divided on several threads (lists/list_survey.h), each
//   line given the quick look there, and the lines that it does not let
//   go are taken as the index's lines are, with their numbers.
// DIAGNOSTICS
//   None of its own; a failed read of the text writes the list's no-buffer
//   line, as a failed read of a list always does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "lists/list_file.h"
#include "lists/list_index.h"
#include "lists/pattern_text.h"

namespace vorlix {

class ListScan {
  public:
    static ListScan of_address_list(const RunContext& context, ListFile& file,
                                    std::string_view sender);
    static ListScan of_pattern_list(const RunContext& context, ListKind kind, ListFile& file,
                                    std::string_view text);

    // The bytes that the lines taken lie in.
    std::string& bytes() { return indexed_ ? named_bytes_ : file_->bytes; }

    // The next line that the full scan must see; `passed_over` tells
    // whether lines were passed over before it (or before the end).
    bool next_address_line(ListLine& line, bool& passed_over);
    bool next_pattern_line(const PatternText& text, ListLine& line);

    // An upper bound on the searches of the text to come, for its index.
    std::size_t searches() const;
    // The lines taken so far, the last one's number; whether any are left.
    std::int32_t taken() const;
    bool lines_left() const;

  private:
    explicit ListScan(ListFile& file) : file_(&file) {}
    // Takes the lines that the index named, reading them; false when they
    // cannot be had (the scan then goes over the text).
    bool take_named(const std::vector<IndexedLine>& named);
    // Takes the lines of a long list that the quick look does not let go
    // (`misses` is true for the lines it lets go), the list divided on
    // several threads; false when the file could not be divided.
    bool take_surveyed(const std::function<bool(std::string_view, const LineFacts&)>& misses);
    void read_text(const RunContext& context, ListKind kind);
    bool next_named(ListLine& line, bool& passed_over);

    ListFile* file_;
    std::string_view sender_;
    bool indexed_ = false;
    ListCursor cursor_;
    std::string named_bytes_;
    std::vector<ListLine> named_;
    std::size_t next_ = 0;
    std::uint32_t last_number_ = 0;
    std::uint32_t line_count_ = 0;
};

}  // namespace vorlix
