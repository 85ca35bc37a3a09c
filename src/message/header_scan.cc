#include "message/header_scan.h"

#include <array>
#include <string_view>

#include "core/find.h"
#include "core/format.h"
#include "message/message_stage.h"

namespace vorlix {

namespace {

// One header line inside the message buffer.
struct Line {
    std::string_view text;   // the line's bytes, its line end excluded
    std::size_t offset = 0;  // from the start of the message

    bool begins_with(std::string_view name) const {
        return text.size() >= name.size() && equal_nocase(text.substr(0, name.size()), name);
    }
    // The value from a fixed offset to the line end (or a NUL before it);
    // empty when the offset lies beyond the end of the line.
    std::string value_from(std::size_t at) const {
        if (at >= text.size()) return {};
        std::string_view v = text.substr(at);
        return std::string(v.substr(0, v.find('\0')));
    }
};

struct ScanState {
    bool subject = false, cc = false, bcc = false, from = false, date = false;
    bool return_path = false, received = false, reply_to = false, content_type = false;
    bool message_id = false, mime_version = false;
    bool no_sender = false;
};

using RowTest = bool (*)(const RunContext&, const ScanState&);
using RowEffect = void (*)(RunContext&, ScanState&, const Line&);

struct HeaderRow {
    std::string_view name;  // empty: the row finds its own text in the line
    RowTest applies;
    RowEffect effect;
};

void take_subject(RunContext& context, ScanState& state, const Line& line) {
    state.subject = true;
    context.facts.subject_text = line.value_from(9);
    const Settings& settings = context.settings;
    std::int32_t score = empty_subject_score(context.facts.subject_text, settings.Empty_Subject,
                                             settings.Minimum_subject_size);
    context.total_score = add_score(context.total_score, score);
    if (score != 0 && context.two_arguments)
        filter_line(context.logs, format_text("Score : %i, Empty Subject\n", {score}));
    if (score != 0) trace_score(context.trace, {"Score", score, "Empty Subject"});
}

void take_from(RunContext& context, ScanState& state, const Line& line) {
    state.from = true;
    context.facts.from_text = line.value_from(5);
    if (context.envelope.sender) return;
    std::string whole = line.value_from(0);
    std::optional<std::size_t> at = extract_from_address(whole);
    if (at)
        context.envelope.sender = whole.substr(*at);
    else
        state.no_sender = true;
}

void take_to(RunContext& context, ScanState&, const Line& line) {
    std::string to = line.value_from(4);
    std::size_t open = to.find('<');
    if (open != std::string::npos) {
        std::size_t close = to.find('>', open + 1);
        to = to.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    context.facts.to_address = to;
}

void take_content_type(RunContext& context, ScanState& state, const Line& line) {
    state.content_type = true;
    // The row only ever sets the flag: a Content-Transfer-Encoding line
    // above it that declared base64 keeps it set.
    std::string value = line.value_from(14);
    if (value.size() >= 6 && equal_nocase(std::string_view(value).substr(0, 6), "base64"))
        context.facts.base64 = true;
}

void take_transfer_encoding(RunContext& context, ScanState&, const Line& line) {
    std::string_view rest = line.text.size() > 27 ? line.text.substr(27) : std::string_view();
    if (find_nocase(rest, "base64") != not_found) context.facts.base64 = true;
}

void take_list_line(RunContext& context, ScanState&, const Line& line) {
    if (context.facts.list_line_offset == 0)
        context.facts.list_line_offset = static_cast<std::int64_t>(line.offset);
}

const Settings& s(const RunContext& context) {
    return context.settings;
}

// The header rows in the order in which they are offered each line.
const std::array<HeaderRow, 14> header_rows{{
    {"Subject:",
     [](const RunContext& c, const ScanState& st) { return s(c).Subject != 0 && !st.subject; },
     take_subject},
    {"CC:", [](const RunContext&, const ScanState& st) { return !st.cc; },
     [](RunContext&, ScanState& st, const Line&) { st.cc = true; }},
    {"BCC:", [](const RunContext&, const ScanState& st) { return !st.bcc; },
     [](RunContext&, ScanState& st, const Line&) { st.bcc = true; }},
    {"From:", [](const RunContext&, const ScanState& st) { return !st.from; }, take_from},
    {"To:", [](const RunContext& c, const ScanState&) { return !c.facts.to_address; }, take_to},
    {"Date:", [](const RunContext&, const ScanState& st) { return !st.date; },
     [](RunContext& c, ScanState& st, const Line& l) {
         st.date = true;
         c.facts.date_text = l.value_from(6);
     }},
    {"Return-Path:",
     [](const RunContext& c, const ScanState& st) {
         return s(c).returnpath != 0 && !st.return_path;
     },
     [](RunContext&, ScanState& st, const Line&) { st.return_path = true; }},
    {"Received:",
     [](const RunContext& c, const ScanState& st) { return s(c).recieved != 0 && !st.received; },
     [](RunContext&, ScanState& st, const Line&) { st.received = true; }},
    {"Reply-To:",
     [](const RunContext& c, const ScanState& st) { return s(c).reply_to != 0 && !st.reply_to; },
     [](RunContext&, ScanState& st, const Line&) { st.reply_to = true; }},
    {"Content-Type:",
     [](const RunContext& c, const ScanState& st) {
         return s(c).content_type != 0 && !st.content_type;
     },
     take_content_type},
    {"Content-Transfer-Encoding:",
     [](const RunContext& c, const ScanState&) {
         return s(c).content_transfer_encoding != 0 && !c.facts.base64;
     },
     take_transfer_encoding},
    {"Message-ID:",
     [](const RunContext& c, const ScanState& st) {
         return s(c).message_id != 0 && !st.message_id;
     },
     [](RunContext&, ScanState& st, const Line&) { st.message_id = true; }},
    {"MIME-Version:",
     [](const RunContext& c, const ScanState& st) {
         return s(c).mime_version != 0 && !st.mime_version;
     },
     [](RunContext&, ScanState& st, const Line&) { st.mime_version = true; }},
    {"List-", [](const RunContext& c, const ScanState&) { return s(c).remove_list_lines != 0; },
     take_list_line},
}};

// The boundary row stands between "MIME-Version:" and "List-": it claims a
// line only when the line holds " boundary=".
bool take_boundary(RunContext& context, const Line& line) {
    if (context.settings.Empty_body == 0 || context.facts.boundary_text) return false;
    std::size_t match = find_nocase(line.text, " boundary=");
    if (match == not_found) return false;
    context.facts.boundary_text = line.value_from(match + 11);
    return true;
}

void offer_line(RunContext& context, ScanState& state, const Line& line) {
    for (std::size_t i = 0; i < header_rows.size(); ++i) {
        const HeaderRow& row = header_rows[i];
        if (row.name == "List-" && take_boundary(context, line)) return;
        if (row.applies(context, state) && line.begins_with(row.name)) {
            row.effect(context, state, line);
            return;
        }
    }
}

struct LineEnd {
    std::size_t position = 0;
    std::size_t width = 0;  // 0: no line end left
};

}  // namespace

HeaderWalk::HeaderWalk(std::string_view buffer, std::size_t length, HeaderLineEnds ends)
    : buffer_(buffer),
      examined_(buffer.substr(0, length)),
      ends_(ends),
      next_cr_(examined_.find('\r')) {}

char HeaderWalk::at(std::size_t i) const {
    return i < buffer_.size() ? buffer_[i] : '\0';
}

// `first_cr`: the next CR among the examined bytes (two bytes with an LF
// after it); only when no CR is left, the next LF. `next_cr_` keeps the
// last CR found so that LF-only headers are not searched for a CR once per
// line. `nearest`: the next CR or LF, whichever comes first.
HeaderStep HeaderWalk::next(std::size_t from) {
    LineEnd end;
    if (ends_ == HeaderLineEnds::nearest) {
        std::size_t found = examined_.find_first_of("\r\n", from);
        if (found != std::string_view::npos)
            end = {found, examined_[found] == '\r' && at(found + 1) == '\n' ? 2u : 1u};
    } else {
        if (next_cr_ != std::string_view::npos && next_cr_ < from)
            next_cr_ = examined_.find('\r', from);
        if (next_cr_ != std::string_view::npos) {
            end = {next_cr_, at(next_cr_ + 1) == '\n' ? 2u : 1u};
        } else if (std::size_t lf = examined_.find('\n', from); lf != std::string_view::npos) {
            end = {lf, 1};
        }
    }
    HeaderStep step{end.position, end.width, std::nullopt};
    const std::size_t e = end.position;
    if (end.width == 2 && at(e + 2) == '\r')
        step.body_start = e + 4;
    else if (end.width == 1 && (at(e + 1) == '\r' || at(e + 1) == '\n'))
        step.body_start = at(e + 3) == '\n' ? e + 3 : e + 2;
    return step;
}

std::optional<std::size_t> find_body_start(std::string_view buffer, std::size_t length,
                                           HeaderLineEnds ends) {
    HeaderWalk walk(buffer, length, ends);
    for (std::size_t position = 0;;) {
        HeaderStep step = walk.next(position);
        if (step.width == 0 || step.body_start) return step.body_start;
        position = step.position + step.width;
    }
}

HeaderScan scan_header(RunContext& context) {
    MessageBytes& buffer = context.message.buffer;
    const std::size_t length = static_cast<std::size_t>(context.message.message_length);
    HeaderWalk walk(buffer, length, HeaderLineEnds::first_cr);
    ScanState state;
    for (std::size_t position = 0;;) {
        HeaderStep step = walk.next(position);
        if (step.width == 0) return HeaderScan::done;  // the header has no end
        if (step.body_start) context.facts.body_start = static_cast<std::int64_t>(*step.body_start);
        // The NUL ends the line's text; the walk looks only at later bytes.
        buffer[step.position] = '\0';
        Line line{std::string_view(buffer.data() + position, step.position - position), position};
        offer_line(context, state, line);
        if (state.no_sender) return HeaderScan::no_sender;
        if (step.body_start) return HeaderScan::done;
        position = step.position + step.width;
    }
}

}  // namespace vorlix
