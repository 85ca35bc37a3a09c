/*
 * Collects the scores of a run through trace callbacks, carries them between processes as bytes
 * and words them for a header field. List lines wait in a buffer until their stage ends, since
 * only then is the stage's name at hand to give their kind; other scores are added at once and so
 * come before the list lines of the same stage. The callbacks hold a pointer to the recorder,
 * which therefore must stay in place and outlive the use of its trace.
 */
#include "adapter/run_scores.h"

#include <charconv>

#include "core/context.h"

namespace vorlix::adapter {

namespace {

// The kind of a list line's score, as its log line names it, by the stage
// that read the list.
struct StageKind {
    std::string_view stage;
    std::string_view kind;
};
constexpr StageKind stage_kinds[] = {
    {"address list", "AScore"},
    {"sender-name list", "NScore"},
    {"subject list", "SScore"},
    {"body", "BScore"},
};

std::string_view kind_of(std::string_view stage) {
    for (const StageKind& row : stage_kinds)
        if (row.stage == stage) return row.kind;
    // A stage outside the table still gets its hits listed, under this general kind.
    return "Score";
}

// A text that can go into a header: no CR, LF or NUL.
std::string header_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

// A hit's text as it is kept: header_safe, at most max_hit_text bytes.
std::string hit_text(std::string_view text) {
    // The cut comes first and the dots are added after it, so a text of 250 bytes is kept as 203.
    std::string out = header_safe(text.substr(0, max_hit_text));
    if (text.size() > max_hit_text) out += "...";
    return out;
}

// The whole text has to be one number: an empty text, "12x" and a value beyond 64 bits all give
// false.
bool read_int(std::string_view text, std::int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

ScoreRecorder::ScoreRecorder() {
    trace_.every_line = false;
    trace_.list_line = [this](const TracedLine& line) {
        if (line.result == -1) return;  // a line error scores nothing
        std::string text(line.operator_text);
        if (!text.empty()) text += ' ';
        text += line.pattern;
        // The kind stays empty here and is filled in when the stage ends.
        stage_lines_.push_back({"", line.result, hit_text(text)});
    };
    trace_.score = [this](const TracedScore& score) {
        add({std::string(score.kind), score.score, hit_text(score.what)});
    };
    trace_.stage_end = [this](std::string_view stage, const RunContext& context,
                              const StageResult&) {
        std::string_view kind = kind_of(stage);
        for (ScoreHit& hit : stage_lines_) {
            hit.kind = kind;
            // The address list's score line names the sender, not the line.
            if (kind == "AScore") hit.text = hit_text(context.envelope.sender.value_or(""));
            add(std::move(hit));
        }
        // Without this, the lines of this stage would be added again at the end of the next one.
        stage_lines_.clear();
        scores.known = true;
        // Each stage end overwrites the total and the trigger, so after the run they are those of
        // the last stage that ended.
        scores.total = context.total_score;
        scores.trigger = context.settings.Trigger_Value;
    };
}

// With 57 hits the first 50 are kept and `more` ends at 7. The total does not depend on this
// limit, as it comes from the run's context.
void ScoreRecorder::add(ScoreHit hit) {
    if (scores.hits.size() < max_hits)
        scores.hits.push_back(std::move(hit));
    else
        ++scores.more;
}

// Fields end with NUL, which no text holds: known, total, trigger, more,
// then kind, score and text of each hit.
std::string scores_bytes(const RunScores& scores) {
    std::string out;
    auto field = [&out](std::string_view text) {
        out += text;
        out += '\0';
    };
    field(scores.known ? "1" : "0");
    field(std::to_string(scores.total));
    field(std::to_string(scores.trigger));
    field(std::to_string(scores.more));
    for (const ScoreHit& hit : scores.hits) {
        // A NUL inside a kind or a text would end the field early and shift all fields after it,
        // so both are cleaned before they are written.
        field(header_safe(hit.kind));
        field(std::to_string(hit.score));
        field(header_safe(hit.text));
    }
    return out;
}

bool parse_scores(std::string_view bytes, RunScores& scores) {
    std::vector<std::string_view> fields;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\0');
        // The last field needs its NUL too, so bytes cut off in the middle of a field are refused.
        if (end == std::string_view::npos) return false;
        fields.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    // Four leading fields and three per hit: 4, 7 or 10 fields pass, 8 do not. Empty bytes give no
    // fields and fail here as well.
    if (fields.size() < 4 || (fields.size() - 4) % 3 != 0) return false;
    std::int64_t known = 0, total = 0, trigger = 0, more = 0;
    if (!read_int(fields[0], known) || !read_int(fields[1], total) ||
        !read_int(fields[2], trigger) || !read_int(fields[3], more))
        return false;
    // The result is built aside, so `scores` is unchanged when a later hit turns out to be bad.
    RunScores out;
    out.known = known != 0;
    out.total = static_cast<std::int32_t>(total);
    out.trigger = static_cast<std::int32_t>(trigger);
    out.more = static_cast<std::uint32_t>(more);
    for (std::size_t i = 4; i < fields.size(); i += 3) {
        std::int64_t score = 0;
        if (!read_int(fields[i + 1], score)) return false;
        out.hits.push_back(
            {std::string(fields[i]), static_cast<std::int32_t>(score), header_safe(fields[i + 2])});
    }
    scores = std::move(out);
    return true;
}

std::vector<std::string> status_words(const RunScores& scores, bool refused) {
    std::vector<std::string> words = {refused ? "Yes," : "No,",
                                      "score=" + std::to_string(scores.total),
                                      "trigger=" + std::to_string(scores.trigger), "hits="};
    if (scores.hits.empty()) words.back() += "none";
    for (std::size_t i = 0; i < scores.hits.size(); ++i) {
        const ScoreHit& hit = scores.hits[i];
        std::string word = header_safe(hit.kind) + "(" + std::to_string(hit.score);
        if (!hit.text.empty()) word += ' ' + header_safe(hit.text);
        word += ')';
        // The first hit joins "hits=" in one word and each further hit is a word of its own.
        // Blanks inside a hit are part of its word, which keeps a fold from splitting it.
        if (i == 0)
            words.back() += word;
        else
            words.push_back(std::move(word));
    }
    if (scores.more > 0) {
        std::string more = std::to_string(scores.more);
        more.insert(0, 1, '+');
        more.append(" more");
        words.push_back(std::move(more));
    }
    return words;
}

std::string fold_value(std::string_view name, const std::vector<std::string>& words) {
    constexpr std::size_t line_limit = 78;
    std::string out;
    // The first line holds "NAME: " before the value.
    std::size_t line_length = name.size() + 1;
    // For "X-Vorlix-Status" the count starts at 16, and the first word "No," makes it 20, the
    // length of "X-Vorlix-Status: No,". A break is made when the blank and the next word would
    // take the line past 78.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A break goes before a blank, never before the first word.
        if (i > 0 && line_length + 1 + word.size() > line_limit) {
            out += '\n';
            line_length = 0;
        }
        // After a break this blank opens the new line, which marks it as a continuation of the
        // field.
        if (i > 0) out += ' ';
        out += word;
        line_length += 1 + word.size();
    }
    return out;
}

}  // namespace vorlix::adapter
