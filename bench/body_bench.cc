// The body stage with a body list of 10,000 lines of mixed operators,
// against a 4 KB body and a 1 MB body (Body_Scan_Size 0). With `Stop` zero
// every line is read and matched.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_util.h"
#include "lists/body_stage.h"
#include "lists/list_file.h"
#include "lists/pattern_match.h"
#include "lists/pattern_text.h"

namespace vorlix {
namespace {

constexpr int body_lines = 10000;

std::string random_word(std::mt19937& random) {
    std::string word;
    std::size_t length = 3 + random() % 8;
    for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + random() % 26);
    return word;
}

// Words, some capitalised, with an address and a web address now and then.
std::string body_text(std::size_t size) {
    std::mt19937 random(1);
    std::string body;
    while (body.size() < size) {
        switch (random() % 20) {
            case 0:
                body += "mail " + random_word(random) + "@" + random_word(random) + ".org ";
                break;
            case 1:
                body +=
                    "see http://www." + random_word(random) + ".com/" + random_word(random) + " ";
                break;
            case 2:
                body += "\r\n";
                break;
            default: {
                std::string word = random_word(random);
                if (random() % 5 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                body += word + " ";
            }
        }
    }
    body.resize(size);
    return body;
}

// Lines of the nine operators in turn, with patterns that mostly do not
// occur in the body.
std::string body_list() {
    std::mt19937 random(2);
    const std::string operators = "=UWB@!*wb";
    std::string file;
    for (int i = 0; i < body_lines; ++i) {
        std::string pattern = random_word(random);
        if (operators[i % operators.size()] == '!') pattern += ".com";
        file += "5:" + std::string(1, operators[i % operators.size()]) + pattern + "\r\n";
    }
    return file;
}

// A directory of its own with the list file in it.
struct BenchDirectory : bench::BenchDirectory {
    BenchDirectory() { write("body", body_list()); }
};

// The whole stage: the list file read, the body checks, the link scan and
// every list line.
void BM_BodyStage(benchmark::State& state) {
    BenchDirectory directory;
    const std::string head = "From: <s@x.org>\r\nSubject: a subject\r\n\r\n";
    const std::string message = head + body_text(static_cast<std::size_t>(state.range(0)));
    RunContext context;
    context.program_directory = directory.path + "/";
    context.current_directory = directory.path;
    context.logs.filter_path = directory.path + "/vorlix.log";
    context.logs.error_path = directory.path + "/vorlix_error.log";
    context.settings.Body_Scan = 1;
    context.settings.Stop = 0;
    context.settings.Trigger_Value = 1000000;
    context.settings.IP_link = 100;
    context.settings.Empty_body = 50;
    context.settings.Minimum_body_size = 50;
    context.facts.body_start = static_cast<std::int64_t>(head.size());
    for (auto _ : state) {
        context.message.buffer = message + std::string(8, '\0');
        context.message.message_length = static_cast<std::int32_t>(message.size());
        context.total_score = 0;
        context.verdict_logged = false;
        StageResult result = body_stage(context);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * body_lines);
}
BENCHMARK(BM_BodyStage)->Arg(4 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// The matching alone: the text indexed once, then every line.
void BM_MatchLines(benchmark::State& state) {
    const std::string body = body_text(static_cast<std::size_t>(state.range(0)));
    const std::string file = body_list();
    for (auto _ : state) {
        std::string bytes = file;
        PatternText text(body);
        ListCursor cursor;
        ListLine line;
        std::int32_t total = 0;
        LastPattern last;
        while (split_list_line(bytes, cursor, line))
            total += match_pattern_line(
                text, std::span<char>(bytes.data() + line.start, line.length), last);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * body_lines);
}
BENCHMARK(BM_MatchLines)->Arg(4 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// The same lines over a text searched without its index, for comparison.
void BM_MatchLinesPlain(benchmark::State& state) {
    const std::string body = body_text(static_cast<std::size_t>(state.range(0)));
    const std::string file = body_list();
    for (auto _ : state) {
        std::string bytes = file;
        PatternText text(body, PatternText::Index::never);
        ListCursor cursor;
        ListLine line;
        std::int32_t total = 0;
        LastPattern last;
        while (split_list_line(bytes, cursor, line))
            total += match_pattern_line(
                text, std::span<char>(bytes.data() + line.start, line.length), last);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * body_lines);
}
BENCHMARK(BM_MatchLinesPlain)->Arg(4 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlix
