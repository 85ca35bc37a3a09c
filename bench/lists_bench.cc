// The address list and the body list at scale: 100,000 and 1,000,000
// lines that the message does not match, so that every line is read and
// matched, against a plain read of the list file. These rows measure the
// scan of the text: the index of a long list is turned off (a cache that
// indexes no list), but in the last row, which keeps it as a worker of the
// milter does; bench/scale.sh times whole runs through the index. On a shared machine the
// cost of a read varies from one second to the next, so each iteration is
// paired with a plain read of its own, outside the timed part, and
// "x_read" is the ratio of the two sums.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "bench_util.h"
#include "lists/address_stage.h"
#include "lists/body_stage.h"
#include "lists/list_cache.h"

namespace vorlix {
namespace {

std::string address_list(int lines) {
    std::string file;
    for (int i = 0; i < lines; ++i) {
        std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                file += "10:<user" + n + "@Example" + n + ".com>\r\n";
                break;
            case 1:
                file += "20:@domain" + n + ".org>\r\n";
                break;
            default:
                file += "-5:!Sub" + n + ".net>\r\n";
                break;
        }
    }
    return file;
}

// Patterns of `shortest` to `shortest` + 5 random letters and a "q".
std::string body_list(int lines, std::size_t shortest = 4) {
    std::mt19937 random(2);
    const std::string operators = "=UWB@!*wb";
    std::string file;
    for (int i = 0; i < lines; ++i) {
        std::string pattern;
        for (std::size_t k = shortest + random() % 6; k > 0; --k)
            pattern += static_cast<char>('a' + random() % 26);
        file += "5:" + std::string(1, operators[i % operators.size()]) + pattern + "q\r\n";
    }
    return file;
}

// Sums the timed stage runs and the plain reads paired with them.
class PairedTimer {
  public:
    explicit PairedTimer(std::string path) : path_(std::move(path)) {}
    void start() { start_ = std::chrono::steady_clock::now(); }
    void stop(benchmark::State& state) {
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
        stage_ += spent.count();
        state.PauseTiming();
        floor_ += bench::plain_read_seconds(path_, 1);
        state.ResumeTiming();
    }
    void report(benchmark::State& state) const {
        if (floor_ > 0) state.counters["x_read"] = stage_ / floor_;
    }

  private:
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    double stage_ = 0;
    double floor_ = 0;
};

RunContext list_context(const bench::BenchDirectory& directory) {
    static ListCache no_index({UINT64_MAX, UINT64_MAX, false});
    RunContext context;
    context.list_cache = &no_index;
    context.program_directory = directory.path + "/";
    context.current_directory = directory.path;
    context.logs.filter_path = directory.path + "/vorlix.log";
    context.logs.error_path = directory.path + "/vorlix_error.log";
    context.settings.Trigger_Value = 1000000;
    context.envelope.sender = "somebody@nowhere.example";
    return context;
}

void BM_AddressList(benchmark::State& state) {
    bench::BenchDirectory directory;
    directory.write("adress", address_list(static_cast<int>(state.range(0))));
    RunContext context = list_context(directory);
    context.settings.From_address = 1;
    PairedTimer timer(directory.path + "/adress");
    for (auto _ : state) {
        context.total_score = 0;
        timer.start();
        StageResult result = address_stage(context);
        timer.stop(state);
        benchmark::DoNotOptimize(result);
    }
    timer.report(state);
}
BENCHMARK(BM_AddressList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BodyList(benchmark::State& state) {
    bench::BenchDirectory directory;
    directory.write("body", body_list(static_cast<int>(state.range(0))));
    RunContext context = list_context(directory);
    context.settings.Body_Scan = 1;
    context.settings.Stop = 0;
    const std::string message = "From: <s@x.org>\r\nSubject: a subject\r\n\r\n" +
                                std::string(4000, 'x') + " see you soon\r\n";
    context.facts.body_start = static_cast<std::int64_t>(message.find("\r\n\r\n") + 4);
    PairedTimer timer(directory.path + "/body");
    for (auto _ : state) {
        context.message.buffer = message + std::string(8, '\0');
        context.message.message_length = static_cast<std::int32_t>(message.size());
        context.total_score = 0;
        context.verdict_logged = false;
        timer.start();
        StageResult result = body_stage(context);
        timer.stop(state);
        benchmark::DoNotOptimize(result);
    }
    timer.report(state);
}
BENCHMARK(BM_BodyList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The body stage as a worker of the milter runs it: the list's index kept
// in the worker's cache (taken in by the first run, outside the timed
// part), a body of 3 KB of plain prose that the list does not match; the
// patterns 5 to 10 bytes long, or 15 to 20 (as in bench/scale.sh); a list
// of 3 lines, as short as the example's, for the stage's own cost.
void BM_BodyListKept(benchmark::State& state) {
    bench::BenchDirectory directory;
    directory.write("body", body_list(static_cast<int>(state.range(0)),
                                      static_cast<std::size_t>(state.range(1))));
    // A list changed within the last second is not indexed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ListCache cache;
    RunContext context = list_context(directory);
    context.list_cache = &cache;
    context.settings.Body_Scan = 1;
    context.settings.Stop = 0;
    std::string body;
    while (body.size() < 3000)
        body +=
            "Hello Bob,\r\nthe minutes of Tuesday's meeting are attached below; please "
            "send\r\nyour corrections before Friday so that we can close the item.\r\n";
    const std::string message = "From: <s@x.org>\r\nSubject: a subject\r\n\r\n" + body;
    context.facts.body_start = static_cast<std::int64_t>(message.find("\r\n\r\n") + 4);
    PairedTimer timer(directory.path + "/body");
    bool first = true;
    for (auto _ : state) {
        context.message.buffer = message + std::string(8, '\0');
        context.message.message_length = static_cast<std::int32_t>(message.size());
        context.total_score = 0;
        context.verdict_logged = false;
        if (first) {
            state.PauseTiming();
            benchmark::DoNotOptimize(body_stage(context));
            context.message.buffer = message + std::string(8, '\0');
            context.total_score = 0;
            context.verdict_logged = false;
            first = false;
            state.ResumeTiming();
        }
        timer.start();
        StageResult result = body_stage(context);
        timer.stop(state);
        benchmark::DoNotOptimize(result);
    }
    timer.report(state);
}
BENCHMARK(BM_BodyListKept)
    ->Args({3, 14})
    ->Args({1000000, 4})
    ->Args({1000000, 14})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlix
