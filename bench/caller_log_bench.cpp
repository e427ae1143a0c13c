// Trimming a caller log of 1,000,000 records (128 MB). bench/caller_log_vs_cp.sh compares the
// first case with copying the same file with cp and syncing the copy, on the same disk (the
// log is made in TMPDIR).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

constexpr size_t recordSize = 128;
constexpr size_t recordCount = 1'000'000;

// A log whose first `oldRecords` calls are a year old and the rest are from today (the test
// clock's date).
void writeCallerLog(const std::filesystem::path& path, size_t oldRecords) {
  const uint16_t today = testing::packedDate(2026, 12, 22);
  const uint16_t lastYear = testing::packedDate(2025, 12, 22);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> chunk(recordSize * 1024);
  for (size_t first = 0; first < recordCount; first += 1024) {
    for (size_t i = 0; i < 1024; ++i) {
      std::span<uint8_t> record = std::span(chunk).subspan(i * recordSize, recordSize);
      for (size_t b = 0; b < recordSize; ++b) record[b] = static_cast<uint8_t>(first + i + b);
      putU16(record, 72, first + i < oldRecords ? lastYear : today);
    }
    const size_t records = std::min<size_t>(1024, recordCount - first);
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(records * recordSize));
  }
}

void trimLog(benchmark::State& bench, size_t oldRecords, bool restore) {
  TempDir dir;
  writeCallerLog(dir / "CALLERS.BBS", oldRecords);
  TestHost t;
  // A real run finds the backup of the run before; and nothing of the setup is left to write back.
  std::filesystem::copy_file(dir / "CALLERS.BBS", dir / "CALLERS.PRG");
  for (const char* name : {"CALLERS.BBS", "CALLERS.PRG"}) {
    t.files->open(dir.dosPath() + name, OpenMode::readWrite)->sync();
  }
  for (auto _ : bench) {
    RunState state(t.host());
    state.settings.callerLogBase = dir.dosPath() + "CALLERS";
    state.settings.callerLogDays = 30;
    trimCallerLog(state.run, state.settings, state.purge, state.followOn);
    if (!failureMessage(state.run).empty()) bench.SkipWithError(failureMessage(state.run).c_str());
    if (restore) {
      // The trimmed log is shorter: put the old one back for the next round.
      bench.PauseTiming();
      std::filesystem::rename(dir / "CALLERS.PRG", dir / "CALLERS.BBS");
      bench.ResumeTiming();
    }
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * recordCount * recordSize));
}

// Every call is young: the first record is judged and the rest goes over in one bulk copy. Each
// round replaces the backup of the round before, as a real run does.
void TrimYoungCallerLog(benchmark::State& bench) {
  trimLog(bench, 0, false);
}

// Every call but the last is too old: every date is decoded, one record is copied.
void TrimOldCallerLog(benchmark::State& bench) {
  trimLog(bench, recordCount - 1, true);
}

BENCHMARK(TrimYoungCallerLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrimOldCallerLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keldran
