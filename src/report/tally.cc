/*
 * Names the stages and lists of a report, ranks its counts and adds the tallies of log parts into
 * one. Both ranking functions gather views of the counted texts, let keep_top sort and shorten
 * them, and copy only the texts that remain, so the Counts must not change in between.
 */
#include "report/tally.h"

#include <algorithm>
#include <utility>

namespace vorlix::report {

std::string_view stage_name(Stage stage) {
    // The position of a name is the value of its stage, so a new stage needs its name at the same
    // place: `loop` is 4 and gives "loop". Stage::count is the size, not a valid argument.
    static constexpr std::array<std::string_view, static_cast<std::size_t>(Stage::count)> names{
        "recipient relations", "no body",      "empty subject",
        "address list",        "loop",         "self mailing",
        "sender-name list",    "subject list", "empty body",
        "direct IP link",      "body list",    "total score alone"};
    return names[static_cast<std::size_t>(stage)];
}

std::string_view list_name(ListKind kind) {
    static constexpr std::array<std::string_view, static_cast<std::size_t>(ListKind::count)> names{
        "adress", "from_name", "subject", "body"};
    return names[static_cast<std::size_t>(kind)];
}

char list_letter(ListKind kind) {
    static constexpr std::string_view letters = "ANSB";
    return letters[static_cast<std::size_t>(kind)];
}

namespace {

struct Entry {
    std::string_view text;
    std::uint64_t count;
    char letter;  // of the list, for score lines
};

// The `n` first entries: largest count first, then by letter and text.
void keep_top(std::vector<Entry>& all, std::size_t n) {
    auto before = [](const Entry& a, const Entry& b) {
        if (a.count != b.count) return a.count > b.count;
        // Letter order is not ListKind order: with equal counts a body line ('B') comes before a
        // sender-name line ('N').
        if (a.letter != b.letter) return a.letter < b.letter;
        return a.text < b.text;
    };
    // With n = 10 and 3 entries this is 3, which keeps the middle iterator of partial_sort within
    // the vector.
    std::size_t kept = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                      before);
    all.resize(kept);
}

}  // namespace

std::vector<Ranked> top(const Counts& counts, std::size_t n) {
    std::vector<Entry> all;
    all.reserve(counts.size());
    counts.each([&all](std::string_view text, std::uint64_t count) {
        // The letter is the same for all entries here, so equal counts are ordered by their text.
        all.push_back({text, count, 0});
    });
    keep_top(all, n);
    std::vector<Ranked> ranked;
    for (const Entry& entry : all) ranked.push_back({std::string(entry.text), entry.count});
    return ranked;
}

std::vector<RankedLine> top_lines(const Tally& tally, std::size_t n) {
    std::vector<Entry> all;
    for (std::size_t list = 0; list < tally.list_lines.size(); ++list) {
        char letter = list_letter(static_cast<ListKind>(list));
        tally.list_lines[list].each([&all, letter](std::string_view text, std::uint64_t count) {
            all.push_back({text, count, letter});
        });
    }
    keep_top(all, n);
    std::vector<RankedLine> ranked;
    for (const Entry& entry : all) {
        // 'S' is found at 2, the value of ListKind::subject; the letters must stay those of
        // list_letter, in the same order.
        auto list = static_cast<ListKind>(std::string_view("ANSB").find(entry.letter));
        ranked.push_back({list, std::string(entry.text), entry.count});
    }
    return ranked;
}

void Tally::merge(Tally&& other) {
    messages += other.messages;
    delivered += other.delivered;
    rewritten += other.rewritten;
    refused += other.refused;
    without_verdict += other.without_verdict;
    without_time += other.without_time;
    for (std::size_t i = 0; i < by_stage.size(); ++i) by_stage[i] += other.by_stage[i];
    for (std::size_t i = 0; i < list_lines.size(); ++i)
        list_lines[i].merge(std::move(other.list_lines[i]));
    refused_senders.merge(std::move(other.refused_senders));
    refused_clients.merge(std::move(other.refused_clients));
    for (std::size_t i = 0; i < refused_by_hour.size(); ++i)
        refused_by_hour[i] += other.refused_by_hour[i];
    // 0 stands for no time seen and must not win as the smallest: `first` 0 with `other.first` 500
    // gives 500.
    if (other.first != 0 && (first == 0 || other.first < first)) first = other.first;
    if (other.last > last) last = other.last;
    if (days.empty())
        days.swap(other.days);
    else
        days.insert(other.days.begin(), other.days.end());
    cut_lines += other.cut_lines;
    // What is left of the other tally is let go of here, on the thread
    // that added it: given back at the end, the memory of every thread's
    // tally would be returned to the system on one thread, one after
    // another.
    { Tally gone = std::move(other); }
    // Moving from a Tally leaves its plain numbers, such as `messages`, as they were; a fresh one
    // sets them to 0, so the caller gets it back empty.
    other = Tally();
}

}  // namespace vorlix::report
