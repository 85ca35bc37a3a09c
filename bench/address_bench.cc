// The address list against a file of 10,000 lines that the sender does not
// match, so that every line is read, folded and compared.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "bench_util.h"
#include "lists/address_match.h"
#include "lists/address_stage.h"
#include "lists/list_file.h"

namespace vorlix {
namespace {

// Measures the address list at two depths over the same generated text. BM_AddressStage runs
// address_stage on the file written to disk, with a context set up once and reused, while
// BM_MatchLoop splits and matches an in-memory copy without the stage around it. Both report lines
// as items, so their rates can be compared directly.
constexpr int address_lines = 10000;

// Plain, domain and subdomain lines in turn, some with markers.
std::string address_file() {
    std::string file;
    for (int i = 0; i < address_lines; ++i) {
        std::string n = std::to_string(i);
        // The remainder picks the form, so each makes up a quarter of the list: i = 5 gives
        // "20:@domain5.org>" and i = 6 gives "-5:!Sub6.net>".
        switch (i % 4) {
            case 0:
                file += "10:<user" + n + "@Example" + n + ".com>\r\n";
                break;
            case 1:
                file += "20:@domain" + n + ".org>\r\n";
                break;
            case 2:
                file += "-5:!Sub" + n + ".net>\r\n";
                break;
            default:
                file += "30:<list" + n + "@host.de> /NL /WKEY \"key" + n + "\"\r\n";
                break;
        }
    }
    return file;
}

// A directory of its own with the list file in it.
struct BenchDirectory : bench::BenchDirectory {
    BenchDirectory() { write("adress", address_file()); }
};

void BM_AddressStage(benchmark::State& state) {
    BenchDirectory directory;
    RunContext context;
    context.program_directory = directory.path + "/";
    context.current_directory = directory.path;
    // Both logs lie inside the directory, so its destructor removes them with the list.
    context.logs.filter_path = directory.path + "/vorlix.log";
    context.logs.error_path = directory.path + "/vorlix_error.log";
    context.settings.From_address = 1;
    context.settings.Trigger_Value = 100;
    context.envelope.sender = "somebody@nowhere.example";
    context.envelope.self_addressed = 1;
    for (auto _ : state) {
        // The context outlives the iteration, so the score is put back to zero before each run.
        context.total_score = 0;
        StageResult result = address_stage(context);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * address_lines);
}
BENCHMARK(BM_AddressStage)->Unit(benchmark::kMicrosecond);

void BM_MatchLoop(benchmark::State& state) {
    const std::string file = address_file();
    for (auto _ : state) {
        // Splitting puts a NUL over line ends and matching gets a writable span, so each iteration
        // needs a fresh copy; the copying is part of the measured time.
        std::string bytes = file;
        ListCursor cursor;
        ListLine line;
        std::int32_t total = 0;
        while (split_list_line(bytes, cursor, line))
            total += match_address_line("somebody@nowhere.example",
                                        std::span<char>(bytes.data() + line.start, line.length));
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * address_lines);
}
BENCHMARK(BM_MatchLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlix

BENCHMARK_MAIN();
