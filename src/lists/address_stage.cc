#include "lists/address_stage.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "core/find.h"
#include "core/format.h"
#include "core/log.h"
#include "lists/address_match.h"
#include "lists/list_file.h"
#include "lists/list_scan.h"

namespace vorlix {

namespace {

constexpr std::size_t none = not_found;

// "/NL" counts only for a self-addressed message while
// `refuse_self_adressing` is zero; "/KEY" only for a self-addressed
// message that "/NL" or `refuse_self_adressing` refuses; "/WKEY" wherever
// "/KEY" is not looked for or not found.
AddressLineMarkers find_markers(std::string_view line, bool self_addressed, bool refuse) {
    AddressLineMarkers markers;
    if (self_addressed && !refuse) markers.no_loop = find_exact(line, "/NL");
    if (self_addressed && (markers.no_loop != none || refuse)) {
        markers.key = find_exact(line, "/KEY");
        if (markers.key != none) return markers;
    }
    markers.key = find_exact(line, "/WKEY");
    markers.white = markers.key != none;
    return markers;
}

// A line with a key marker ends right after the last letter or digit
// before the marker (or before an earlier "/NL"), so that the markers are
// no part of the address.
void cut_at_marker(std::span<char> line, const AddressLineMarkers& markers) {
    if (markers.key == none) return;
    std::size_t cut =
        markers.no_loop != none && markers.no_loop < markers.key ? markers.no_loop : markers.key;
    for (std::size_t i = cut; i > 0; --i) {
        if (is_letter_or_digit(line[i - 1])) {
            line[i] = '\0';
            return;
        }
    }
}

struct LineResult {
    std::int32_t score = 0;  // match_address_line's result
    bool ends_run = false;   // the no-loop rejection
};

LineResult scan_line(RunContext& context, std::string& bytes, const ListLine& line) {
    const ListTexts& texts = list_texts(ListKind::address);
    std::span<char> span(bytes.data() + line.start, line.length);
    AddressLineMarkers markers = prepare_address_line(span, context.envelope.self_addressed != 0,
                                                      context.settings.refuse_self_adressing != 0);
    context.markers = {markers.key != none, markers.no_loop != none, markers.white, std::nullopt};
    const std::optional<std::string>& sender = context.envelope.sender;
    std::int32_t result = match_address_line(sender ? *sender : std::string_view(), span);
    // The key is taken from the line as the key check will read it: folded,
    // and with the NUL of its first ":".
    if (markers.key != none)
        context.markers.entry_key = address_entry_key(line.bytes(bytes), markers.key);
    if (result != 0) filter_line(context.logs, format_text(texts.score_line, {result, sender}));
    if (result == -1) {
        error_line_always(context.logs,
                          format_text(texts.line_error, {line.number, line.text(bytes)}));
        return {-1, false};
    }
    if (result == 0) return {};
    context.total_score = add_score(context.total_score, result);
    const bool refused =
        context.markers.no_loop_marker || context.settings.refuse_self_adressing != 0;
    return {result, context.envelope.self_addressed != 0 && refused && !context.markers.key_marker};
}

// For an observer: a line with a result, with its address field as it was
// compared (after the NUL of its first ":", up to the marker cut).
void trace_line(const RunContext& context, const std::string& path, const std::string& bytes,
                const ListLine& line, std::int32_t result) {
    if (context.trace == nullptr || result == 0) return;
    std::string_view all = line.bytes(bytes);
    std::size_t nul = all.find('\0');
    std::string_view field =
        nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
    field = field.substr(0, field.find('\0'));
    trace_list_line(context.trace, {path, line.number, result, {}, field, context.total_score});
}

}  // namespace

std::optional<std::string> address_entry_key(std::string_view line, std::size_t marker) {
    std::size_t open = line.find('"', marker);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

AddressLineMarkers prepare_address_line(std::span<char> line, bool self_addressed,
                                        bool refuse_self_adressing) {
    AddressLineMarkers markers = find_markers(std::string_view(line.data(), line.size()),
                                              self_addressed, refuse_self_adressing);
    cut_at_marker(line, markers);
    for (char& c : line) c = fold_ascii(c);
    return markers;
}

StageResult address_stage(RunContext& context) {
    context.markers = {};
    ListFile file = read_list_file(context, ListKind::address);
    if (!file.found) return StageResult::go_on();
    const std::optional<std::string>& sender = context.envelope.sender;
    const std::string_view sender_text = sender ? std::string_view(*sender) : std::string_view();
    ListScan scan = ListScan::of_address_list(context, file, sender_text);
    ListLine line;
    bool scored = false;
    while (!scored && context.total_score < context.settings.Trigger_Value) {
        // Most lines of a long list neither match nor carry a marker: they
        // only clear the markers of the line before.
        bool passed_over = false;
        const bool left = scan.next_address_line(line, passed_over);
        if (passed_over) context.markers = {};
        if (!left) break;
        LineResult result = scan_line(context, scan.bytes(), line);
        trace_line(context, file.path, scan.bytes(), line, result.score);
        if (result.ends_run) {
            return StageResult::finish(Outcome::no_loop,
                                       format_text("No Loop allowed for %s\nMessage rejected\n\n",
                                                   {context.envelope.sender}));
        }
        scored = result.score != 0 && result.score != -1;
    }
    trace_scan_end(context.trace,
                   {file.path, scan.taken(), scan.lines_left(), context.total_score});
    if (context.total_score > context.settings.Trigger_Value) {
        context.verdict_logged = true;
        return StageResult::finish(
            Outcome::address_score,
            format_text("Total Score : %i \nMessage rejected\n\n", {context.total_score}));
    }
    return StageResult::go_on();
}

}  // namespace vorlix
