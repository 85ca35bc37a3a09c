/*
 * Renders the milter's counters as Prometheus text and counts the ban records appended to four
 * files by reading them as they grow. The BanFiles constructor notes where each file ends; every
 * counts() call then reads what was added since and returns running totals, which the caller
 * passes to metrics_text inside MetricsExtra. metrics_text works from its two arguments and a few
 * fixed tables, touches no file and remembers nothing between calls. The number of messages in
 * progress is one atomic for the whole process, while the state of the ban files is guarded by a
 * mutex.
 */
#include "milter/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fd.h"

namespace vorlix::milter {

namespace {

// The ban files that the filter appends to in its current directory.
constexpr const char* ban_file_names[] = {"blacklist_temp", "blacklist_domain_temp",
                                          "blacklist_sender_temp", "blacklist_ipv6_temp"};
// Five bytes long, so up to four of them may end one read while the rest come with the next;
// update() trims the tail by this length.
constexpr std::string_view record_end = "\r\r\n\r\n";

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// A bound as Prometheus writes it: the shortest form that reads back.
std::string bound_text(double bound) {
    // %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 30 gives "30".
    // A bound with more digits would come out rounded.
    char text[32];
    std::snprintf(text, sizeof text, "%g", bound);
    return text;
}

// Goes once before the samples of its name. The help text is written as it is, so it must hold no
// line break or backslash.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels come ready made, as in verdict="reject", and nothing is escaped here; with none, the
// braces are left out too.
void sample(std::string& out, const std::string& name, const std::string& labels,
            const std::string& value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(value).append("\n");
}

}  // namespace

std::atomic<std::int64_t>& in_progress() {
    static std::atomic<std::int64_t> messages{0};
    return messages;
}

// --- ban files -------------------------------------------------------------

BanFiles::BanFiles(std::string directory) : directory_(std::move(directory)) {
    for (const char* name : ban_file_names) {
        Watched file;
        file.name = name;
        struct stat status {};
        // A file that is missing now keeps zeros for device, inode and offset. When it appears,
        // update() takes it for a new file and counts it from its first byte.
        if (::stat((directory_ + "/" + name).c_str(), &status) == 0) {
            file.device = status.st_dev;
            file.inode = status.st_ino;
            file.offset = static_cast<std::uint64_t>(status.st_size);
        }
        files_.push_back(std::move(file));
    }
}

void BanFiles::update(Watched& file) {
    platform::Fd fd(::open((directory_ + "/" + file.name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return;
    // Taken once as the goal of the loop below, so that a writer that keeps appending cannot hold
    // it there; what comes later is left to a later call.
    auto size = static_cast<std::uint64_t>(status.st_size);
    if (status.st_dev != file.device || status.st_ino != file.inode || size < file.offset) {
        // A new file, or one started afresh: every record in it is new.
        file.device = status.st_dev;
        file.inode = status.st_ino;
        file.offset = 0;
        // Half a record end of the old file must not join with bytes of the new one. The records
        // counted so far stay, as a Prometheus counter should not go down.
        file.tail.clear();
    }
    char buffer[1 << 16];
    while (file.offset < size) {
        ssize_t got = ::pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(file.offset));
        // On an error or an early end of file, offset and tail still agree with each other, so the
        // next call goes on from here.
        if (got <= 0) return;
        file.offset += static_cast<std::uint64_t>(got);
        file.tail.append(buffer, static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t found; (found = file.tail.find(record_end, at)) != std::string::npos;) {
            ++file.records;
            at = found + record_end.size();
        }
        // Keep what may still become a record end.
        std::size_t keep = std::max(at, file.tail.size() >= record_end.size() - 1
                                            ? file.tail.size() - (record_end.size() - 1)
                                            : 0);
        // With ten bytes in the tail and a record end in the first five, at is 5 and keep is 6:
        // the last four bytes stay. With the record end in the last five, at is 10 and nothing
        // stays, so no record is counted twice. A tail under four bytes without a record end stays
        // whole.
        file.tail.erase(0, keep);
    }
}

// The files are read here, in the caller's thread and under the lock, since update() changes their
// state. A file that cannot be opened is still listed, with its last total.
std::vector<BanFiles::Count> BanFiles::counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Count> out;
    for (Watched& file : files_) {
        update(file);
        out.push_back({file.name, file.records});
    }
    return out;
}

// --- exposition ------------------------------------------------------------

namespace {

// The verdicts of the milter's log line, by the label they are shown under.
struct VerdictRow {
    const char* label;
    std::vector<std::string_view> verdicts;
};
// The strings must match the verdicts counted by the milter exactly. One that stands in no row is
// missing from the output without any error.
const std::vector<VerdictRow>& verdict_rows() {
    static const std::vector<VerdictRow> rows = {
        {"accept", {"accept"}},       {"rewrite", {"accept-rewritten"}},
        {"reject", {"reject"}},       {"tag", {"tag"}},
        {"discard", {"discard"}},     {"skipped", {"skipped", "skip-authenticated"}},
        {"too-large", {"too-large"}}, {"failed", {"accept-unfiltered", "tempfail"}},
    };
    return rows;
}

// The causes of failed runs (counts.h), by their label.
constexpr std::pair<const char*, std::string_view> cause_rows[] = {
    {"timeout", "timeout"}, {"signal", "signal"}, {"exit_code", "exit code"}, {"spawn", "spawn"}};

// A key that was never counted gives 0, which is what lets every label be shown from the start.
std::uint64_t count_of(const std::map<std::string, std::uint64_t>& counts, std::string_view key) {
    auto found = counts.find(std::string(key));
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

std::string metrics_text(const MilterCounts& counts, const MetricsExtra& extra) {
    std::string out;
    family(out, "vorlix_messages_total", "counter", "Messages by what the milter did with them.");
    for (const VerdictRow& row : verdict_rows()) {
        std::uint64_t n = 0;
        // Several verdicts may share a label: 3 accept-unfiltered and 2 tempfail are shown as 5
        // failed.
        for (std::string_view verdict : row.verdicts) n += count_of(counts.verdicts, verdict);
        sample(out, "vorlix_messages_total", std::string("verdict=\"") + row.label + "\"",
               number(n));
    }

    family(out, "vorlix_filter_failures_total", "counter",
           "Filter runs that gave the answer of a failed filter, by cause.");
    for (const auto& [label, cause] : cause_rows)
        sample(out, "vorlix_filter_failures_total", std::string("cause=\"") + label + "\"",
               number(count_of(counts.failures, cause)));

    family(out, "vorlix_filter_run_seconds", "histogram",
           "Time of a filter run, from the hand-over of the message to its answer.");
    // The buckets hold the runs of each range alone, but the format wants running totals: 4, 2 and
    // 1 are written as 4, 6 and 7. There must be exactly one bucket more than there are bounds, as
    // the one past the last bound becomes +Inf.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < counts.run_buckets.size(); ++i) {
        cumulative += counts.run_buckets[i];
        std::string bound = i < run_time_bounds.size() ? bound_text(run_time_bounds[i]) : "+Inf";
        sample(out, "vorlix_filter_run_seconds_bucket", "le=\"" + bound + "\"", number(cumulative));
    }
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.6f", counts.run_seconds);
    sample(out, "vorlix_filter_run_seconds_sum", "", sum);
    sample(out, "vorlix_filter_run_seconds_count", "", number(counts.runs));

    family(out, "vorlix_messages_in_progress", "gauge",
           "Messages whose data has arrived and whose answer is not yet given.");
    // This gauge is signed, so it does not go through number(), which takes an unsigned value.
    sample(out, "vorlix_messages_in_progress", "", std::to_string(extra.in_progress));

    family(out, "vorlix_worker_restarts_total", "counter",
           "Filter worker processes replaced, for any reason.");
    sample(out, "vorlix_worker_restarts_total", "", number(counts.worker_restarts));

    family(out, "vorlix_bans_written_total", "counter",
           "Ban records that the filter appended to the ban files, by file.");
    for (const BanFiles::Count& count : extra.bans)
        sample(out, "vorlix_bans_written_total", "file=\"" + count.file + "\"",
               number(count.records));
    return out;
}

}  // namespace vorlix::milter
