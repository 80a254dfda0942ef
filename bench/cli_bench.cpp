// quibexupdateap-cli updating simulated hubs that take 1 ms per report written, at the program's
// own pace (no scaled pauses): one hub, and eight at once with --all. The hubs update in
// parallel, so eight should take hardly longer than one.
//
//   cmake --preset bench && cmake --build --preset bench && ./build-bench/bench/qx_cli_bench
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace qx {
namespace {

void BM_CliUpdateAll(benchmark::State& state) {
  const std::vector<std::string> args = {
      "update", "--all", "--simulate", std::to_string(state.range(0)), "--sim-report-ms", "1"};
  for (auto _ : state) {
    std::ostringstream out, err;
    if (cli::RunCli(args, cli::CliIo{out, err, false}, cli::CliEnvironment{}) != cli::kExitOk) {
      state.SkipWithError("the update did not succeed");
      break;
    }
  }
  state.counters["hubs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CliUpdateAll)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
