// Deleting the off-line reader data files of 2250 removed users from a data directory that holds
// the files of 4500 users. The deleted files are put back before each run, outside the timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

constexpr int userSlots = 4500;
constexpr int purgedUsers = 2250;

std::string dataFile(int slot) {
  char name[32];
  std::snprintf(name, sizeof name, "OLR/DATS/%08X.DAT", static_cast<unsigned>(slot));
  return name;
}

void BM_CleanOfflineReaderFiles(benchmark::State& run) {
  TempDir dir;
  TestHost host;
  host.environment["KELDRAN_DRIVE_M"] = dir.path().string();
  const std::string contents(512, 'q');
  for (int slot = 1; slot <= userSlots; ++slot) dir.write(dataFile(slot), contents);

  std::vector<int16_t> slots(userSlots);
  std::iota(slots.begin(), slots.end(), int16_t{1});
  std::mt19937 random(2250);
  std::shuffle(slots.begin(), slots.end(), random);
  slots.resize(purgedUsers);

  for (auto _ : run) {
    run.PauseTiming();
    for (int16_t slot : slots) dir.write(dataFile(slot), contents);
    RunState state(host.host());
    state.settings.olrDataDir = "M:\\OLR\\DATS\\";
    state.purge.purgedSlots = slots;
    run.ResumeTiming();
    cleanOfflineReaderFiles(state.run, state.settings, state.purge, state.followOn);
    if (!failureMessage(state.run).empty()) run.SkipWithError(failureMessage(state.run).c_str());
  }
  run.counters["per_file"] = benchmark::Counter(
      purgedUsers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CleanOfflineReaderFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldran
