// Settings record JSON and typed-value parsing, the work done on every autosave and keystroke.
#include <benchmark/benchmark.h>

#include <pel/core/file_settings.hpp>
#include <pel/core/speed_parser.hpp>

namespace {

// Times to_json on one record with a region end and five equaliser gains set, so the output
// carries more than an untouched record would.
void BM_FileSettingsWrite(benchmark::State& state) {
    pel::FileSettings s;
    s.region_end = 123.456;
    s.eq_gains = {1.5, -3, 0, 12, -0.5};
    for (auto _ : state) benchmark::DoNotOptimize(s.to_json());
}
BENCHMARK(BM_FileSettingsWrite);

void BM_FileSettingsRead(benchmark::State& state) {
    pel::FileSettings s;
    s.region_end = 123.456;
    // Built once outside the loop, so only from_json is timed; this record sets only the region
    // end.
    const auto json = s.to_json();
    for (auto _ : state) benchmark::DoNotOptimize(pel::FileSettings::from_json(json));
}
BENCHMARK(BM_FileSettingsRead);

void BM_SpeedParse(benchmark::State& state) {
    // The input has surrounding spaces and a leading plus sign, so trimming and sign handling are
    // part of each timed parse.
    for (auto _ : state) benchmark::DoNotOptimize(pel::speed_parser::parse("  +12.5 ", 100));
}
BENCHMARK(BM_SpeedParse);

} // namespace

BENCHMARK_MAIN();
