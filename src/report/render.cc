/*
 * Turns a finished Tally into the report, once as plain text and once as an HTML page. Both
 * builders draw their rows from the same helpers (shares, stage_rows, list_rows and top), so the
 * figures and their order agree and just the layout and the escaping differ. Senders, clients and
 * list lines pass through terminal_text or html_text on their way out, while html_table puts its
 * cells into the page as they come. The tally is read and not changed, so the two reports can be
 * made from the same one in either order.
 */
#include "report/render.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace vorlix::report {

namespace {

constexpr std::size_t list_line_rows = 20;
// The length of the bar for the busiest hour; text_report scales the other hours to it.
constexpr std::size_t bar_width = 50;

// Gives "0.0%" for an empty whole, so a log without messages or refusals causes no division by
// zero. The 100.0 makes the arithmetic floating point: 1 of 3 gives "33.3%", where integers would
// give 33.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

// The width counts bytes, not characters. A text that is already as wide or wider comes back
// whole, so a large number pushes its column out but is not cut.
std::string padded(std::string text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// A text of the log for a terminal: control bytes and DEL as "?".
std::string terminal_text(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: the bytes of a UTF-8 character would be negative
    // there, compare below 0x20 and turn into "?".
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// The length of the UTF-8 sequence at the start of `text`; 0 when it is
// not one (the log holds the bytes of the mail as they came: Latin-1
// names, cut sequences).
std::size_t utf8_length(std::string_view text) {
    // The text must not be empty, since its first byte is read at once; html_text calls this just
    // while bytes are left.
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // The lead byte alone gives the length. 0x80 to 0xbf can only continue a character, 0xc0 and
    // 0xc1 could only begin overlong forms, and 0xf5 and up would lie beyond U+10FFFF, so these
    // give 0.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    // Comes before the loop, which would otherwise read past the end of a sequence that is cut
    // short.
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    // Overlong forms, surrogates and code points above U+10FFFF.
    if (length == 3 && lead == 0xe0 && byte(1) < 0xa0) return 0;
    if (length == 3 && lead == 0xed && byte(1) >= 0xa0) return 0;
    if (length == 4 && lead == 0xf0 && byte(1) < 0x90) return 0;
    if (length == 4 && lead == 0xf4 && byte(1) >= 0x90) return 0;
    return length;
}

// A text of the log for the page: what HTML would read escaped, control
// bytes as "?", and a byte that is no part of a UTF-8 character as U+FFFD.
std::string html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8_length(text);
        if (length == 0) {
            out += "&#xFFFD;";
            // Drops one byte and not the length that the lead byte promised, so that the good text
            // behind it survives. A Latin-1 e9 followed by a space gives one U+FFFD, and the space
            // is then read as itself.
            text.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        char c = text.front();
        text.remove_prefix(1);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // With both kinds of quote escaped as well, the result can stand in an attribute value
            // and not just between tags.
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
    }
    return out;
}

// A bound given by the user wins over the times found in the log, even when the log covers less.
// Each side falls back on its own: with --since alone, the end is the last time in the tally, or
// "-" when that is 0.
std::string period_text(const Tally& tally, const ReportOptions& options) {
    std::string since = options.period.since != 0 ? key_text(options.period.since)
                        : tally.first != 0        ? key_text(tally.first)
                                                  : "-";
    std::string until = options.period.until != 0 ? key_text(options.period.until)
                        : tally.last != 0         ? key_text(tally.last)
                                                  : "-";
    return since + " to " + until;
}

struct Share {
    std::string_view name;
    std::uint64_t count;
};

// The order is also the order of share_colours, which share_chart looks up by index, so the two
// lists must change together.
std::vector<Share> shares(const Tally& tally) {
    return {{"delivered", tally.delivered},
            {"rewritten", tally.rewritten},
            {"refused", tally.refused},
            {"without verdict", tally.without_verdict}};
}

struct StageRow {
    std::string_view name;
    std::uint64_t count;
};

std::vector<StageRow> stage_rows(const Tally& tally) {
    std::vector<StageRow> rows;
    // Stages without refusals are left out, so an empty result means no refusal was counted for
    // any stage; the callers then show "none".
    for (std::size_t i = 0; i < tally.by_stage.size(); ++i)
        if (tally.by_stage[i] != 0)
            rows.push_back({stage_name(static_cast<Stage>(i)), tally.by_stage[i]});
    // The stable sort keeps stages with equal counts in the order of their index, so the same
    // tally gives the same report each time.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StageRow& a, const StageRow& b) { return a.count > b.count; });
    return rows;
}

// The line is an owned string because the ranked rows it comes from are gone when list_rows
// returns.
struct ListRow {
    std::string_view file;
    std::string line;
    std::uint64_t count;
};

std::vector<ListRow> list_rows(const Tally& tally) {
    std::vector<ListRow> rows;
    for (RankedLine& ranked : top_lines(tally, list_line_rows))
        rows.push_back({list_name(ranked.list), std::move(ranked.text), ranked.count});
    return rows;
}

// The hours of several days fall into the same 24 sums, and the note tells the reader so. For one
// day or none it is empty and the heading stays as it is.
std::string days_note(const Tally& tally) {
    return tally.days.size() > 1 ? " (summed over " + number(tally.days.size()) + " days)" : "";
}

// --- text ----------------------------------------------------------------

void text_ranking(std::string& out, std::string_view title, const Counts& counts, std::size_t n) {
    // The heading is written before the rows are known, so an empty ranking still shows its title,
    // with "none" below it.
    out.append("\n").append(title).append("\n");
    std::vector<Ranked> rows = top(counts, n);
    if (rows.empty()) out += "  none\n";
    for (const Ranked& row : rows)
        out += "  " + padded(number(row.count), 8, true) + "  " + terminal_text(row.text) + "\n";
}

// --- HTML ----------------------------------------------------------------

constexpr std::string_view page_style =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "td,th{padding:2px 10px;text-align:left;border-bottom:1px solid #ddd}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "code{white-space:pre-wrap}";

constexpr std::string_view share_colours[] = {"#3a7d44", "#3b6ea5", "#b33a3a", "#999999"};

// Heads and cells go in as markup, which lets callers wrap a cell in a code element; text from the
// log must therefore go through html_text first. `numeric` needs an entry for each cell of the
// longest row, as it is indexed without a check.
std::string html_table(const std::vector<std::string>& heads,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& numeric) {
    std::string out = "<table>\n<tr>";
    for (const std::string& head : heads) out += "<th>" + head + "</th>";
    out += "</tr>\n";
    // One cell spans all the columns, so an empty table keeps its heads and has the same width of
    // columns as a filled one.
    if (rows.empty()) out += "<tr><td colspan=\"" + number(heads.size()) + "\">none</td></tr>\n";
    for (const auto& row : rows) {
        out += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i)
            out += (numeric[i] ? "<td class=\"n\">" : "<td>") + row[i] + "</td>";
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// One bar, split by the shares of the messages.
std::string share_chart(const Tally& tally) {
    constexpr int width = 600;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                      "\" height=\"24\" role=\"img\"><title>shares of the messages</title>";
    double x = 0;
    std::vector<Share> all = shares(tally);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Skips a share without messages, which would be a rectangle of no width, and keeps the
        // division below from a zero total.
        if (all[i].count == 0 || tally.messages == 0) continue;
        // The part of the 600 units that the share takes: 50 of 200 messages give 150.0, and the
        // next rectangle begins that much further right.
        double w = static_cast<double>(width) * all[i].count / tally.messages;
        char rect[200];
        // The colour is a string_view, and %s needs a terminated string. The temporary lives until
        // the snprintf call is over, which is long enough.
        std::snprintf(rect, sizeof rect,
                      "<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"24\" fill=\"%s\">", x, w,
                      std::string(share_colours[i]).c_str());
        out += rect;
        out += "<title>" + std::string(all[i].name) + " " + percent(all[i].count, tally.messages) +
               "</title></rect>";
        x += w;
    }
    return out + "</svg>\n";
}

std::string hour_chart(const Tally& tally) {
    // A bar and its gap take 28 units, so the chart is 24 * 28 + 4 = 676 wide. The bars stand on y
    // = 180 and are at most 160 high, which leaves room for the hour labels at y = 196 in a chart
    // of height 200.
    constexpr int bar = 24, gap = 4, height = 160, base = 180;
    std::uint64_t most =
        *std::max_element(tally.refused_by_hour.begin(), tally.refused_by_hour.end());
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(24 * (bar + gap) + gap) + "\" height=\"200\" role=\"img\">" +
                      "<title>refusals per hour of the day</title>";
    for (int hour = 0; hour < 24; ++hour) {
        std::uint64_t count = tally.refused_by_hour[static_cast<std::size_t>(hour)];
        // The busiest hour gets the full height. With 40 refusals there, an hour with 10 gets a
        // bar of 40 units.
        double h = most == 0 ? 0 : static_cast<double>(height) * count / most;
        int x = gap + hour * (bar + gap);
        char text[400];
        // SVG counts y downwards, so a bar begins at base - h and reaches down to the base: a bar
        // of 40 units begins at y = 140.
        std::snprintf(
            text, sizeof text,
            "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#b33a3a\">"
            "<title>%02d:00 %llu</title></rect>"
            "<text x=\"%d\" y=\"196\" font-size=\"10\" text-anchor=\"middle\">%02d</text>",
            x, base - h, bar, h, hour, static_cast<unsigned long long>(count), x + bar / 2, hour);
        out += text;
    }
    return out + "</svg>\n";
}

}  // namespace

std::string text_report(const Tally& tally, const ReportOptions& options) {
    std::string out = "vorlix log report, " + period_text(tally, options) + "\n";
    out += "Files: " + number(tally.files.size()) + "\n\n";
    out += "Messages          " + padded(number(tally.messages), 10, true) + "\n";
    // These shares are parts of all messages, whereas the stages below are parts of the refused
    // ones.
    for (const Share& share : shares(tally))
        out += "  " + padded(std::string(share.name), 16, false) +
               padded(number(share.count), 10, true) + "  " +
               padded(percent(share.count, tally.messages), 6, true) + "\n";
    if (tally.without_time != 0)
        out += "  (" + number(tally.without_time) + " without a time in the log)\n";

    out += "\nRefusals by stage\n";
    std::vector<StageRow> stages = stage_rows(tally);
    if (stages.empty()) out += "  none\n";
    for (const StageRow& row : stages)
        out += "  " + padded(std::string(row.name), 20, false) +
               padded(number(row.count), 10, true) + "  " +
               padded(percent(row.count, tally.refused), 6, true) + "\n";

    out += "\nList lines that scored most often\n";
    std::vector<ListRow> lines = list_rows(tally);
    if (lines.empty()) out += "  none\n";
    for (const ListRow& row : lines)
        out += "  " + padded(number(row.count), 8, true) + "  " +
               padded(std::string(row.file), 10, false) + terminal_text(row.line) + "\n";

    text_ranking(out, "Senders refused most often", tally.refused_senders, options.top);
    text_ranking(out, "Clients refused most often", tally.refused_clients, options.top);

    out += "\nRefusals per hour" + days_note(tally) + "\n";
    std::uint64_t most =
        *std::max_element(tally.refused_by_hour.begin(), tally.refused_by_hour.end());
    for (std::size_t hour = 0; hour < 24; ++hour) {
        std::uint64_t count = tally.refused_by_hour[hour];
        // Rounds up, so that an hour with any refusal shows at least one mark. With a most of 200,
        // a count of 1 gives (50 + 199) / 200 = 1, and a count of 200 gives exactly 50.
        std::size_t length = most == 0 ? 0 : (count * bar_width + most - 1) / most;
        char label[8];
        std::snprintf(label, sizeof label, "  %02zu ", hour);
        out += label + padded(number(count), 8, true) + " " + std::string(length, '#') + "\n";
    }
    return out;
}

std::string html_report(const Tally& tally, const ReportOptions& options) {
    std::string period = html_text(period_text(tally, options));
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>vorlix log report, " +
        period + "</title>\n<style>" + std::string(page_style) +
        "</style>\n</head>\n<body>\n<h1>vorlix log report</h1>\n<p>" + period + ", " +
        number(tally.files.size()) + (tally.files.size() == 1 ? " file" : " files") +
        " read.</p>\n";

    out += "<h2>Messages</h2>\n" + share_chart(tally);
    // One vector serves the tables in turn, so it is cleared before each refill; rows left over
    // would show up in the next table.
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"messages", number(tally.messages), ""});
    for (const Share& share : shares(tally))
        rows.push_back(
            {std::string(share.name), number(share.count), percent(share.count, tally.messages)});
    if (tally.without_time != 0)
        rows.push_back({"without a time in the log", number(tally.without_time), ""});
    out += html_table({"", "count", "share"}, rows, {false, true, true});

    rows.clear();
    for (const StageRow& row : stage_rows(tally))
        rows.push_back(
            {std::string(row.name), number(row.count), percent(row.count, tally.refused)});
    out += "<h2>Refusals by stage</h2>\n" +
           html_table({"stage", "refusals", "share"}, rows, {false, true, true});

    rows.clear();
    for (const ListRow& row : list_rows(tally))
        rows.push_back(
            {number(row.count), std::string(row.file), "<code>" + html_text(row.line) + "</code>"});
    out += "<h2>List lines that scored most often</h2>\n" +
           html_table({"count", "file", "line"}, rows, {true, false, false});

    // Holds the counts by pointer, so the loop over the two rankings copies neither table.
    struct Ranking {
        const char* title;
        const Counts* counts;
        const char* head;
    };
    for (const Ranking& ranking :
         {Ranking{"Senders refused most often", &tally.refused_senders, "sender"},
          Ranking{"Clients refused most often", &tally.refused_clients, "client"}}) {
        rows.clear();
        for (const Ranked& ranked : top(*ranking.counts, options.top))
            rows.push_back({number(ranked.count), "<code>" + html_text(ranked.text) + "</code>"});
        // The std::string at the start is needed, as two plain character pointers cannot be joined
        // with +.
        out += std::string("<h2>") + ranking.title + "</h2>\n" +
               html_table({"refusals", ranking.head}, rows, {true, false});
    }

    out += "<h2>Refusals per hour" + days_note(tally) + "</h2>\n" + hour_chart(tally);
    return out + "</body>\n</html>\n";
}

}  // namespace vorlix::report
