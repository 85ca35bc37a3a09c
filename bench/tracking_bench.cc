// The bombing tracker against a tracking file of 100,000 live sources
// (10,000 for the small row): one refusal of a new source, and 15 refusals
// at the same time. Each row also times a plain read of the same file in
// the same run and shows the ratio as "x_read".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bombing/tracker.h"
#include "bombing/tracking_layout.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

void put_u32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `sources` sources, each with one time a minute old under all three keys.
std::string tracking_file(int sources) {
    const std::uint64_t time =
        std::bit_cast<std::uint64_t>(static_cast<double>(platform::now() - 60));
    std::string body;
    auto stamp = [&] {
        put_u32(body, time & 0xffffffff);
        put_u32(body, time >> 32);
    };
    for (int i = 0; i < sources; ++i) {
        put_u32(body, 1);
        put_u32(body, 0x0A000000u + static_cast<std::uint32_t>(i));
        stamp();
    }
    std::uint64_t domain_at = 24 + body.size();
    auto text = [&](const std::string& key) {
        put_u32(body, 24 + body.size() + 4 + key.size() + 1 + 8);
        body += key;
        body.push_back('\0');
        stamp();
    };
    for (int i = 0; i < sources; ++i) text("mail" + std::to_string(i) + ".example.net");
    std::uint64_t address_at = 24 + body.size();
    for (int i = 0; i < sources; ++i)
        text("user" + std::to_string(i) + "@example" + std::to_string(i) + ".org");
    std::string out;
    for (std::uint64_t v : {std::uint64_t{24}, std::uint64_t(sources), domain_at,
                            std::uint64_t(sources), address_at, std::uint64_t(sources)})
        put_u32(out, v);
    return out + body;
}

// A directory of its own, made current, with the tracking file in it.
struct TrackingDirectory : bench::BenchDirectory {
    explicit TrackingDirectory(int sources) { write("tracking", tracking_file(sources)); }
};

void BM_TrackingRefusal(benchmark::State& state) {
    TrackingDirectory directory(static_cast<int>(state.range(0)));
    const double floor = bench::plain_read_seconds("tracking");
    std::uint32_t ip = 0xC0000000;
    bench::LoopTimer timer;
    for (auto _ : state) {
        ++ip;
        std::string sender = "new" + std::to_string(ip) + "@spam.example";
        TrackingResult r = record_rejection(ip, "new.example", sender, 24, 5, 15);
        benchmark::DoNotOptimize(r);
    }
    timer.report(state, floor);
}
BENCHMARK(BM_TrackingRefusal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 15 refusals at once against the same file; items_per_second is the
// number of refusals per second of all of them together.
void BM_TrackingParallelRefusals(benchmark::State& state) {
    static std::unique_ptr<TrackingDirectory> directory;
    if (state.thread_index() == 0) directory = std::make_unique<TrackingDirectory>(100000);
    std::uint32_t ip = 0xD0000000u + (static_cast<std::uint32_t>(state.thread_index()) << 20);
    for (auto _ : state) {
        ++ip;
        std::string sender = "new" + std::to_string(ip) + "@spam.example";
        TrackingResult r = record_rejection(ip, "new.example", sender, 24, 5, 15);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) directory.reset();
}
BENCHMARK(BM_TrackingParallelRefusals)->Threads(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlix
