// NAME
//   log_parser - the filter log's blocks, read as the filter writes them
// SYNOPSIS
//   LogParser(tally, period, last_time, lines), line(text), end_of_file()
// DESCRIPTION
//   Every run appends its lines as one block. A block begins with the
//   run's timestamp on a line of its own (before "Sending IP-Adress: "),
//   or with "Date and Time " in a run with the message file alone; with
//   `Log` off only the lines that are always written reach the log, so a
//   block may also begin with any other line. A verdict text ends the
//   block with an empty line: "Message rejected", "Message keept" (and
//   the white-key forms "Message keept." ...), "No recipients left", or
//   the empty line alone of a run whose recipients were all bypassed.
//   A block without a verdict that is followed by the next block, or that
//   ends its file, is counted as a message without a verdict: a run cut
//   short by a crash or a rotation, or one of the refusals that write no
//   line. A write cut short inside a line leaves the next run's timestamp
//   at the end of that line's piece; it begins the next block there.
//   A block without a time text of its own takes the time of the
//   block before it (a run with the message file alone shows only the
//   message's own Date: value, which is used only before the first time
//   text of the log).
//   A message is counted when its time lies in the period [since, until];
//   with no period every message counts, also those without any time.
//   When the lines stay in place until the end of the file (a mapped
//   log), the parser keeps views of the sender and the client and counts
//   through a CountQueue; otherwise it copies them and counts at once.
//   The counts are complete after end_of_file().
// DIAGNOSTICS
//   None: a line that is not known is passed over.
#pragma once

#include <string>
#include <string_view>

#include "report/period.h"
#include "report/tally.h"

namespace vorlix::report {

struct Period {
    TimeKey since = 0;  // 0: no lower bound
    TimeKey until = 0;  // 0: no upper bound
    bool any() const { return since != 0 || until != 0; }
};

// How long the text handed to LogParser::line stays in place.
enum class Lines { until_next_line, until_end_of_file };

class LogParser {
  public:
    // `last_time`: the time of the last block before these lines.
    LogParser(Tally& tally, Period period, TimeKey last_time = 0,
              Lines lines = Lines::until_next_line)
        : tally_(tally), period_(period), last_time_(last_time), lines_(lines) {}
    void line(std::string_view text);
    void end_of_file();
    TimeKey last_time() const { return last_time_; }

  private:
    struct Block {
        bool open = false;
        bool counting = false;
        TimeKey time = 0;
        Outcome outcome = Outcome::none;
        bool relations = false;  // the recipient relations were in force
        bool bypassed = false;   // a recipient reached without filtering
        bool decided = false;    // the stage of the refusal is known
        Stage stage = Stage::total_only;
        Stage last_score = Stage::total_only;
        std::string_view sender;
        std::string_view client;
    };

    void begin(TimeKey time);
    void end();
    void score(Stage stage);
    void list_line(ListKind list, std::string_view text);
    void count(Counts& counts, std::string_view text);
    // A view of the text that lasts as long as the block.
    std::string_view kept(std::string_view text, std::string& copy) const;
    void verdict(Outcome outcome);
    bool in_period(TimeKey time) const;

    Tally& tally_;
    Period period_;
    Block block_;
    TimeKey last_time_ = 0;
    Lines lines_;
    CountQueue queue_;
    std::string sender_copy_;  // the block's sender when the lines do not stay
    std::string client_copy_;
};

}  // namespace vorlix::report
