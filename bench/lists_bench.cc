// The address list and the body list at scale: 100,000 and 1,000,000
// lines that the message does not match, so that every line is read and
// matched, against a plain read of the list file. These rows measure the
// scan of the text: the index of a long list is turned off (a cache that
// indexes no list); bench/scale.sh times whole runs through the index. On a shared machine the
// cost of a read varies from one second to the next, so each iteration is
// paired with a plain read of its own, outside the timed part, and
// "x_read" is the ratio of the two sums.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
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

std::string body_list(int lines) {
    std::mt19937 random(2);
    const std::string operators = "=UWB@!*wb";
    std::string file;
    for (int i = 0; i < lines; ++i) {
        std::string pattern;
        for (std::size_t k = 4 + random() % 6; k > 0; --k)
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

}  // namespace
}  // namespace vorlix
