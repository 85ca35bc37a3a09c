// NAME
//   run_scores - the scores of one run, and the status header made of them
// SYNOPSIS
//   ScoreHit, RunScores, ScoreRecorder, scores_bytes(scores),
//   parse_scores(bytes, scores), status_words(scores, refused),
//   fold_value(name, words)
// DESCRIPTION
//   A ScoreRecorder observes a run (core/trace.h) and keeps what the run
//   itself scored: every list line with a result (the line's kind as its
//   log line names it: AScore with the sender, NScore, SScore and BScore
//   with the operator and the pattern), every score from no list line
//   (an empty subject or body, a direct IP link), the total and the
//   trigger. A worker hands these back with its answer (scores_bytes,
//   parse_scores); the log is never read for them.
//   status_words gives the value of X-Vorlix-Status:
//     No, score=-50 trigger=99 hits=AScore(-50 alice@example.org)
//   ("Yes" for a refused message that is delivered tagged; "hits=none"
//   without one). CR, LF and NUL of a pattern or a sender become blanks;
//   a hit's text is cut after 200 bytes and the hits after the first 50
//   are counted ("+7 more"), so that a run against a long list still
//   gives a header of a bounded size. fold_value folds a field as RFC
//   5322 says: a line break (LF; the mail server writes CR LF) before a
//   blank between two words (never inside a hit), each line at most 78
//   characters unless one word is longer.
// DIAGNOSTICS
//   parse_scores is false for bytes that scores_bytes did not make.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace.h"

namespace vorlix::adapter {

struct ScoreHit {
    std::string kind;  // AScore, NScore, SScore, BScore, Score
    std::int32_t score = 0;
    std::string text;  // the sender, or the operator and the pattern, or what scored
};

struct RunScores {
    bool known = false;  // a run reported at least its start
    std::int32_t total = 0;
    std::int32_t trigger = 0;
    std::vector<ScoreHit> hits;  // the first max_hits
    std::uint32_t more = 0;      // the hits beyond them
};

constexpr std::string_view status_field = "X-Vorlix-Status";
constexpr std::size_t max_hits = 50;
constexpr std::size_t max_hit_text = 200;

class ScoreRecorder {
  public:
    ScoreRecorder();
    ScoreRecorder(const ScoreRecorder&) = delete;
    ScoreRecorder& operator=(const ScoreRecorder&) = delete;
    const StageTrace& trace() const { return trace_; }
    RunScores scores;

  private:
    void add(ScoreHit hit);
    std::vector<ScoreHit> stage_lines_;  // this stage's list lines, named when it ends
    StageTrace trace_;
};

std::string scores_bytes(const RunScores& scores);
bool parse_scores(std::string_view bytes, RunScores& scores);

// The value of the status field as words: a word is never broken.
std::vector<std::string> status_words(const RunScores& scores, bool refused);
// The words joined by blanks, folded for a field "NAME: VALUE" (without
// the blank after the colon, which the one who writes the field puts there).
std::string fold_value(std::string_view name, const std::vector<std::string>& words);

}  // namespace vorlix::adapter
