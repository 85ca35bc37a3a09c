// NAME
//   list_index - the lines of a long list that a run must look at, found
//   without reading the list
// SYNOPSIS
//   FileIdentity, IndexedLine, build_list_index(bytes, kind, identity),
//   ListIndex::open(image, kind, identity), ListIndex::address_lines(sender),
//   ListIndex::pattern_lines(text), ListIndex::ready_for_many_lookups()
// DESCRIPTION
//   Most lines of a long list are plain: a well-formed line whose result
//   depends on one key alone. A plain address line fits a sender that
//   begins with its key, ends with it, or ends with it after an "@" or a
//   "." (address_key_of); a plain pattern line can match only a text that
//   holds its pattern, letters in any case (pattern_of_line). Every other
//   line (a marker or a tab rule may apply, a line error, a NUL byte, a
//   key longer than 255 bytes) is a line that every run looks at.
//   build_list_index divides the list exactly as split_list_line does and
//   writes an image: the lines that every run looks at, and the plain
//   lines by the hash of their key (a pattern line by the hash of its
//   first four bytes, letters folded, and of its whole pattern). A run
//   asks for the lines that may give a result for its sender or text: the
//   lines that every run looks at and the plain lines whose key the sender
//   or the text holds, in the order of the list, each with its number and
//   its place in the list file. A line named that gives 0 after all (two
//   keys of one hash) costs time, never a result; a line not named gives
//   0 and nothing else, so the stage scans the named lines as it scans
//   the whole list and writes the same lines.
//   The image names the list file it was made from (device, inode, size,
//   modification and change time) and carries check values over its head,
//   over the lines that every run looks at, and over each bucket of
//   plain lines, checked when it is read: an image that does not fit is
//   not used. The image holds numbers in the byte order of the machine;
//   an image of another machine does not open. An index kept for many
//   runs (a worker's cache) is checked whole once, and carries a filter of
//   the hashes of its keys: most parts of a text then cost a hash and a
//   look at one word of the filter, not a bucket read from all over the
//   image.
// DIAGNOSTICS
//   ListIndex::open gives none for an image of another file or kind, of an
//   older format, cut short or damaged in its head or its lines; the
//   lookups give none when a bucket they read is damaged.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/list_file.h"

namespace vorlix {

// What tells one version of a list file from another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;

    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity&) const = default;
};

// One line of the list file: its number (from 1) and its bytes, without
// the line end.
struct IndexedLine {
    std::uint32_t number = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// The largest list that gets an index: its places must fit 32 bits.
constexpr std::uint64_t largest_indexed_list = std::uint64_t{0xffffffff};

// The image of the index of `bytes` (the whole list file, as it was read:
// the line division writes into it, and puts back what it wrote); empty
// when the list is too large.
std::string build_list_index(std::string& bytes, ListKind kind, const FileIdentity& identity);

class ListIndex {
  public:
    // A view of `image`, which must outlive it; none when the image is not
    // one of `kind` made from the file of `identity`, or is damaged.
    static std::optional<ListIndex> open(std::string_view image, ListKind kind,
                                         const FileIdentity& identity);

    std::uint32_t line_count() const { return line_count_; }
    // The lines that may give a result for the sender (address list) or the
    // text (pattern lists), in the order of the list; none when a part of
    // the image that the lookup read is damaged.
    std::optional<std::vector<IndexedLine>> address_lines(std::string_view sender) const;
    std::optional<std::vector<IndexedLine>> pattern_lines(std::string_view text) const;

    // Readies the index for the lookups of many runs, for a caller that
    // keeps it: checks every bucket once (no lookup checks one again),
    // and notes the hash of every key in a filter, so that a lookup passes
    // over a part of the sender or text that no key has without reading
    // its bucket, and over the lengths of pattern that the list lacks.
    // False when a bucket is damaged: the index is then not to be used.
    bool ready_for_many_lookups();

  private:
    struct Bucket {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::optional<Bucket> bucket(std::uint64_t hash) const;
    bool may_hold(std::uint64_t hash) const;
    std::optional<std::vector<IndexedLine>> with_every_run_lines(
        std::vector<IndexedLine> found) const;

    std::string_view image_;
    std::uint32_t line_count_ = 0;
    std::size_t every_run_at_ = 0;
    std::size_t every_run_count_ = 0;
    std::size_t buckets_at_ = 0;
    std::uint64_t bucket_mask_ = 0;
    std::size_t entries_at_ = 0;
    std::size_t entry_count_ = 0;
    std::uint64_t key_lengths_[3][4] = {};  // address forms: bit k - 1 for key length k
    // Made by ready_for_many_lookups: every bucket checked; two bits of a
    // word of the filter for each key; bit g for a pattern of g < 4 bytes.
    bool checked_ = false;
    std::vector<std::uint64_t> filter_;
    std::uint8_t short_patterns_ = 0xff;
};

}  // namespace vorlix
