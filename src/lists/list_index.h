// NAME
//   list_index - the lines of a long list that a run must look at, found
//   without reading the list
// SYNOPSIS
//   FileIdentity, IndexedLine, IndexImage, build_list_index(list, kind,
//   identity), ListIndex::open(image, kind, identity),
//   ListIndex::address_lines(sender, list), ListIndex::pattern_lines(text,
//   list), ListIndex::ready_for_many_lookups()
// DESCRIPTION
//   Most lines of a long list are plain: a well-formed line whose result
//   depends on one key alone. A plain address line fits a sender that
//   begins with its key, ends with it, or ends with it after an "@" or a
//   "." (address_key_of); a plain pattern line can match only a text that
//   holds its pattern, letters in any case (pattern_of_line). Every other
//   line (a marker or a tab rule may apply, a line error, a NUL byte, a
//   key longer than 255 bytes, a pattern longer than 255 bytes) is a line
//   that every run looks at.
//   build_list_index divides the list exactly as split_list_line does, in
//   chunks on several threads (lists/list_survey.h), and makes an image:
//   the lines that every run looks at, the place in the list of the first
//   of every 64 lines of a chunk (with its number), and the plain lines by
//   the hash of their key (a pattern line by the hash of its first four
//   bytes, letters folded), each as the rest of that hash (for a pattern
//   line, the hash of its whole pattern and its length) and its place in
//   the list: 8 bytes a line. A run asks for the lines that may give a
//   result for its sender or text: the lines that every run looks at and
//   the plain lines whose key the sender or the text holds, in the order
//   of the list, each with its number and its bytes' place in the list
//   file, read from the list where its 64 lines start. A line named that
//   gives 0 after all (two keys of one hash) costs time, never a result; a
//   line not named gives 0 and nothing else, so the stage scans the named
//   lines as it scans the whole list and writes the same lines.
//   The image names the list file it was made from (device, inode, size,
//   modification and change time) and carries check values over its head,
//   over the lines that every run looks at and the places of the 64-line
//   runs, and over each bucket of plain lines, checked when it is read:
//   an image that does not fit is not used. The image holds numbers in
//   the byte order of the machine; an image of another machine does not
//   open. It depends on the list alone, not on the threads that made it.
//   An index kept for many runs (a worker's cache) is checked whole once,
//   and given a filter of the hashes of its keys: most parts of a text
//   then cost a hash and a look at one word of the filter, not a bucket
//   read from all over the image. A pattern of 8 bytes or more is in a
//   filter of its own, by the hash of its first 8 bytes (read from the
//   list once, when the index is readied): a part of the text that holds
//   the first four bytes of some pattern seldom holds its first eight.
// DIAGNOSTICS
//   build_list_index gives none for a list too large for 32-bit places,
//   or one that cannot be read as its status said. ListIndex::open gives
//   none for an image of another file or kind, of an older format, cut
//   short or damaged in its head or its tables; the lookups give none
//   when a bucket they read is damaged, or the list does not hold a line
//   where the image says.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/list_file.h"
#include "lists/list_survey.h"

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

// The bytes of an index, made at once without being cleared first.
struct IndexImage {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// Takes a part of an image as it is made: its place and its bytes; false
// when they could not be written. Called from several threads at once.
using ImageSink = std::function<bool(std::uint64_t at, std::string_view bytes)>;

// The image of the index of the list file `list`; with a sink, written
// through it in parts (the image given back then holds no bytes, only
// its size).
std::optional<IndexImage> build_list_index(const ListSource& list, ListKind kind,
                                           const FileIdentity& identity,
                                           const ImageSink* sink = nullptr);

class ListIndex {
  public:
    // A view of `image`, which must outlive it; none when the image is not
    // one of `kind` made from the file of `identity`, or is damaged.
    static std::optional<ListIndex> open(std::string_view image, ListKind kind,
                                         const FileIdentity& identity);

    std::uint32_t line_count() const { return line_count_; }
    // The lines that may give a result for the sender (address list) or the
    // text (pattern lists), in the order of the list (`list`, the file the
    // index was made of); none when a part of the image that the lookup
    // read is damaged, or the list does not fit it.
    std::optional<std::vector<IndexedLine>> address_lines(std::string_view sender,
                                                          const ListSource& list) const;
    std::optional<std::vector<IndexedLine>> pattern_lines(std::string_view text,
                                                          const ListSource& list) const;

    // Readies the index for the lookups of many runs, for a caller that
    // keeps it: checks every bucket once (no lookup checks one again),
    // and notes the hash of every key in a filter, so that a lookup passes
    // over a part of the sender or text that no key has without reading
    // its bucket, and over the lengths of pattern that the list lacks; a
    // pattern of 8 bytes or more by the hash of its first 8, read from
    // `list` (the file the index was made of) when it is given and can be
    // read. False when a bucket is damaged: the index is then not to be
    // used.
    bool ready_for_many_lookups(const ListSource* list = nullptr);

  private:
    struct Bucket {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::optional<Bucket> bucket(std::uint64_t hash) const;
    // Calls visit(bucket, entry) for every entry, while it gives true;
    // false when it gave false or a bucket's bounds do not fit.
    template <typename Visit>
    bool each_entry(Visit visit) const;
    bool may_hold(std::uint64_t hash) const;
    // The lines that start at `starts` (sorted), read from the list.
    std::optional<std::vector<IndexedLine>> lines_at(std::vector<std::uint32_t> starts,
                                                     const ListSource& list) const;
    std::optional<std::vector<IndexedLine>> with_every_run_lines(
        std::vector<IndexedLine> found) const;

    std::string_view image_;
    std::uint32_t line_count_ = 0;
    std::size_t every_run_at_ = 0;
    std::size_t every_run_count_ = 0;
    std::size_t checkpoints_at_ = 0;
    std::size_t checkpoint_count_ = 0;
    std::uint64_t last_cr_ = 0;
    std::size_t buckets_at_ = 0;
    unsigned bucket_bits_ = 0;
    std::size_t entries_at_ = 0;
    std::size_t entry_count_ = 0;
    std::uint64_t key_lengths_[3][4] = {};  // address forms: bit k - 1 for key length k
    bool patterns_ = false;                 // a pattern list's index
    // Made by ready_for_many_lookups: every bucket checked; two bits of a
    // word of the filter for each key (the patterns of 8 bytes or more,
    // when their first 8 could be read, in the long filter instead); bit g
    // for a pattern of g < 4 bytes; whether any other is looked up by its
    // first four.
    bool checked_ = false;
    std::vector<std::uint64_t> filter_;
    std::vector<std::uint64_t> long_filter_;
    std::uint8_t short_patterns_ = 0xff;
    bool middle_patterns_ = true;
};

}  // namespace vorlix
