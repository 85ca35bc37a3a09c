// NAME
//   tally - what a report counts
// SYNOPSIS
//   Outcome, Stage, stage_name(stage), ListKind, list_name(kind), Tally, Ranked, top(counts, n),
//   RankedLine, top_lines(tally, n)
// DESCRIPTION
//   One record of counts for the period of a report, filled by the log
//   parser and read by the text and HTML writers. A message is delivered
//   (passed as addressed), rewritten (passed to the recipients that the
//   rewritten name file lists: the recipient relations were in force),
//   refused, or without a verdict in the log (a block cut short, or a run
//   that refused without a verdict line). A refusal is put down to the
//   stage whose line decided it.
// DIAGNOSTICS
//   None.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/counts.h"
#include "report/period.h"

namespace vorlix::report {

enum class Outcome { none, delivered, rewritten, refused };

// The stages a refusal is put down to, in the order of a run.
enum class Stage {
    relations,
    no_body,
    empty_subject,
    address_list,
    loop,
    self_mailing,
    sender_name_list,
    subject_list,
    empty_body,
    ip_link,
    body_list,
    total_only,  // a "Total Score" line without the lines before it (`Log` off)
    count
};
std::string_view stage_name(Stage stage);

enum class ListKind { address, sender_name, subject, body, count };
std::string_view list_name(ListKind kind);  // the list file's name: "adress", ...
// The letter of a list's score lines: 'A', 'N', 'S', 'B'.
char list_letter(ListKind kind);

struct Ranked {
    std::string text;
    std::uint64_t count = 0;
};
// The `n` largest counts, largest first; equal counts by their text.
std::vector<Ranked> top(const Counts& counts, std::size_t n);

struct Tally {
    std::uint64_t messages = 0;
    std::uint64_t delivered = 0;
    std::uint64_t rewritten = 0;
    std::uint64_t refused = 0;
    std::uint64_t without_verdict = 0;
    std::uint64_t without_time = 0;  // messages before the first time text of the log
    std::array<std::uint64_t, static_cast<std::size_t>(Stage::count)> by_stage{};
    // Score lines by their list, each the line's text after "XScore : "
    // ("20 * pharmacy"; the address list's line names the sender it
    // scored: "30, deals@example.com").
    std::array<Counts, static_cast<std::size_t>(ListKind::count)> list_lines;
    Counts refused_senders;
    Counts refused_clients;
    std::array<std::uint64_t, 24> refused_by_hour{};
    TimeKey first = 0;
    TimeKey last = 0;
    std::set<std::int64_t> days;
    std::uint64_t cut_lines = 0;  // last lines of files without their line end
    std::vector<std::string> files;

    // Adds the counts of another part of the log, which is left empty.
    void merge(Tally&& other);
};

struct RankedLine {
    ListKind list;
    std::string text;
    std::uint64_t count = 0;
};
// The `n` score lines counted most often, largest first; equal counts by
// the letter of their list, then by their text.
std::vector<RankedLine> top_lines(const Tally& tally, std::size_t n);

}  // namespace vorlix::report
