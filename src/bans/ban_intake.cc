/*
 * Brings the new records of a blacklist file into the ban state and remembers how far it got.
 * read_ban_file compares the opened file with its saved mark, feeds the bytes beyond the mark to a
 * BanRecordReader and lets take judge each sound record; refusals, malformed stretches and read
 * errors go through skip. The mark moves to the reader's offset after the loop, and report adds
 * the totals of what skip left out.
 */
#include "bans/ban_intake.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bans/ban_keys.h"
#include "platform/owned_directory.h"

namespace vorlix::bans {

namespace {

// The filter stamps each record with the clock of the same machine; a
// day's margin leaves room for a clock that was set back.
constexpr double future_margin = 86400;
constexpr std::size_t chunk_size = std::size_t{1} << 20;

std::string file_error(int error) {
    if (error == ELOOP) return "is a symbolic link; not read";
    if (error == ESPIPE || error == EISDIR) return "is not a regular file; not read";
    return std::string("cannot be read: ") + std::strerror(error);
}

}  // namespace

std::string BanIntake::take(BanKind kind, const BanRecord& record) {
    if (record.key.empty()) return {};
    if (record.time > now + future_margin) return "the ban time lies in the future";
    if (kind == BanKind::client_address) {
        if (record.key == "[0.0.0.0]") return {};
        if (!ipv4_address(record.key)) return "the key is not a client address [a.b.c.d]";
    } else if (kind == BanKind::client_prefix) {
        if (!ipv6_prefix(record.key)) return "the key is not an IPv6 prefix [address/length]";
    }
    merge_ban(state, kind, record);
    return {};
}

void BanIntake::skip(const std::string& source, std::string line) {
    ++skipped;
    std::size_t& beyond = unshown[source];
    std::size_t shown = 0;
    // The limit is counted from the text, so a line has to begin with its source and a colon. Of
    // 12 skips from one source, 10 are shown and 2 counted.
    for (const std::string& l : lines)
        if (l.starts_with(source + ":")) ++shown;
    if (shown < report_limit)
        lines.push_back(std::move(line));
    else
        ++beyond;
}

std::vector<std::string> BanIntake::report() const {
    std::vector<std::string> all = lines;
    for (const auto& [source, count] : unshown)
        if (count > 0)
            all.push_back(source + ": " + std::to_string(count) +
                          " more malformed records skipped");
    return all;
}

void read_ban_file(const std::string& state_dir, const BanFile& file, BanIntake& intake) {
    const std::string path = state_dir + "/" + std::string(file.file);
    FileMark& mark = intake.state.files[std::string(file.file)];
    platform::RegularFile opened = platform::open_regular(path);
    if (opened.error == ENOENT) {
        // A missing file is no problem, but its old mark is dropped so that a new file is read
        // from its start.
        mark = {};
        return;
    }
    if (opened.error != 0) {
        intake.skip(path, path + ": " + file_error(opened.error));
        return;
    }
    const platform::FileIdentity& identity = opened.identity;
    // Another device or inode means a replaced file, a length below the mark a shortened one; the
    // old offset fits neither.
    if (identity.device != mark.device || identity.inode != mark.inode ||
        identity.length < mark.offset)
        mark = {identity.device, identity.inode, 0};
    auto skip = [&](std::uint64_t offset, const std::string& what) {
        intake.skip(path, path + ": malformed record at byte " + std::to_string(offset) +
                              " skipped: " + what);
    };
    BanRecordReader reader(
        mark.offset,
        [&](const BanRecord& record) {
            std::string problem = intake.take(file.kind, record);
            if (!problem.empty()) skip(record.offset, problem);
        },
        [&](const BanFileIssue& issue) { skip(issue.offset, issue.what); });
    std::string buffer(chunk_size, '\0');
    for (std::uint64_t at = mark.offset;;) {
        ssize_t n = ::pread(opened.fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) intake.skip(path, path + ": " + file_error(errno));
        if (n <= 0) break;
        reader.read(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += static_cast<std::uint64_t>(n);
    }
    reader.finish();
    // `at` has passed a record that is cut short, offset() has not: with 100 bytes of whole
    // records and 30 of the next, the mark becomes 100.
    mark.offset = reader.offset();
}

}  // namespace vorlix::bans
