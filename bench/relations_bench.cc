// The relation stage: 1000 recipients against a relation file of 100,000
// sections (a third of the recipients have one, in the last part of the
// file), against a plain read of the relation file.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "envelope/relations.h"

namespace vorlix {
namespace {

// Runs relation_stage repeatedly on one generated file and recipient list, and reports the time
// per iteration as a multiple of a plain read. Recipient names follow the numbering of the
// sections, so both name formulas have to change together.
constexpr int sections = 100000;
constexpr int recipients = 1000;

std::string relation_file() {
    std::string file;
    for (int i = 0; i < sections; ++i) {
        file += "[user" + std::to_string(i) + "@example" + std::to_string(i % 97) + ".org";
        file += (i % 3 == 0) ? " NO]\r\n" : " ]\r\n";
        file += "-spam" + std::to_string(i) + "@bad.example\r\n\r\n+friend@good.example\r\n\r\n";
    }
    return file;
}

void BM_RelationStage(benchmark::State& state) {
    bench::BenchDirectory directory;
    directory.write("relation", relation_file());
    RunContext context;
    context.program_directory = directory.path + "/";
    context.current_directory = directory.path;
    context.logs.filter_path = directory.path + "/vorlix.log";
    context.logs.error_path = directory.path + "/vorlix_error.log";
    context.settings.check_relations = 1;
    context.envelope.sender = "friend@good.example";
    for (int i = 0; i < recipients; ++i)
        context.envelope.recipients.push_back(
            i % 3 == 0 ? "user" + std::to_string(sections - 1 - i) + "@example" +
                             std::to_string((sections - 1 - i) % 97) + ".org"
                       : "nobody" + std::to_string(i) + "@example.net");
    const double floor = bench::plain_read_seconds(directory.path + "/relation");
    // Made after the floor is measured, because its clock starts at construction.
    bench::LoopTimer timer;
    for (auto _ : state) {
        // The context is reused, so the results of the last iteration are emptied first.
        context.bypass_part.clear();
        context.filtered_part.clear();
        context.bypassed_count = context.filtered_count = 0;
        StageResult result = relation_stage(context);
        benchmark::DoNotOptimize(result);
    }
    timer.report(state, floor);
}
BENCHMARK(BM_RelationStage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlix
