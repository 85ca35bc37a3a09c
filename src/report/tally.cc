#include "report/tally.h"

#include <algorithm>

namespace vorlix::report {

std::string_view stage_name(Stage stage) {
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

std::vector<Ranked> top(const Counts& counts, std::size_t n) {
    std::vector<Ranked> all;
    all.reserve(counts.size());
    counts.each([&all](std::string_view text, std::uint64_t count) {
        all.push_back({std::string(text), count});
    });
    auto before = [](const Ranked& a, const Ranked& b) {
        return a.count != b.count ? a.count > b.count : a.text < b.text;
    };
    std::size_t kept = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                      before);
    all.resize(kept);
    return all;
}

void Tally::merge(const Tally& other) {
    messages += other.messages;
    delivered += other.delivered;
    rewritten += other.rewritten;
    refused += other.refused;
    without_verdict += other.without_verdict;
    without_time += other.without_time;
    for (std::size_t i = 0; i < by_stage.size(); ++i) by_stage[i] += other.by_stage[i];
    list_lines.merge(other.list_lines);
    refused_senders.merge(other.refused_senders);
    refused_clients.merge(other.refused_clients);
    for (std::size_t i = 0; i < refused_by_hour.size(); ++i)
        refused_by_hour[i] += other.refused_by_hour[i];
    if (other.first != 0 && (first == 0 || other.first < first)) first = other.first;
    if (other.last > last) last = other.last;
    days.insert(other.days.begin(), other.days.end());
    cut_lines += other.cut_lines;
}

}  // namespace vorlix::report
