// The purge pass over a full user file: 4500 records of 460 bytes, every other user old enough
// for the rule, so 2250 are removed. With extensions, every user owns an entry of the user
// extension file and the removed records are saved. The files are restored before each run,
// outside the timing; no log file is written.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "purge/purge_users.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"
#include "tests/support/user_records.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TestHost;

constexpr int userCount = 4500;
constexpr int16_t entryData = 100;

struct Board {
  explicit Board(bool extensions) : extensions(extensions) {
    const uint16_t recent = testing::packedDate(2026, 12, 1);
    const uint16_t old = testing::packedDate(2025, 1, 1);
    if (extensions) extensionFile = testing::toBytes("M!");
    std::vector<testing::UserFields> users;
    for (int i = 0; i < userCount; ++i) {
      const auto slot = static_cast<int16_t>(i + 1);
      users.push_back(
          {"User Number " + std::to_string(i + 1), slot, 3, 10, i % 2 == 0 ? old : recent});
      if (extensions) {
        users.back().ext = static_cast<int32_t>(extensionFile.size());
        const Bytes entry = testing::extensionEntry(slot, entryData, entryData);
        extensionFile.insert(extensionFile.end(), entry.begin(), entry.end());
      }
    }
    userFile = testing::userFileOf(users);
  }

  void restore() const {
    for (const char* name : {"USER.BAK", "USER.UED", "USER.PRG", "USER.EXT"}) {
      std::filesystem::remove(dir / name);
    }
    dir.write("USER.BBS", userFile);
    if (extensions) dir.write("USER.EXT", extensionFile);
  }

  RunState freshState(const Host& runHost) const {
    RunState state(runHost);
    state.settings.userFileBase = (dir / "USER").string();
    state.settings.maxDir = dir.dosPath();
    state.settings.purgeRules[0] = {10, 90, 5};
    state.settings.purgeRuleCount = 1;
    if (extensions) state.settings.savePurgedRecords = true;
    return state;
  }

  bool extensions;
  TempDir dir;
  TestHost host;
  Bytes userFile;
  Bytes extensionFile;
};

void purgeBoard(benchmark::State& run, bool extensions) {
  Board board(extensions);

  // One run through a counting file system tells how many writes a run makes.
  board.restore();
  testing::FaultFileSystem counting(*board.host.files);
  RunState countedState = board.freshState(board.host.host(counting));
  if (purgeUsers(countedState.run, countedState.settings, countedState.purge) != StepEnd::ok ||
      countedState.purge.purgedCount != userCount / 2) {
    run.SkipWithError("the pass did not purge as planned");
    return;
  }
  const auto writes = std::count_if(counting.trace().begin(), counting.trace().end(),
                                    [](const std::string& s) { return s.rfind("write", 0) == 0; });

  for (auto _ : run) {
    run.PauseTiming();
    board.restore();
    RunState state = board.freshState(board.host.host());
    run.ResumeTiming();
    benchmark::DoNotOptimize(purgeUsers(state.run, state.settings, state.purge));
  }
  run.counters["records"] = userCount;
  run.counters["writes_per_run"] = static_cast<double>(writes);
  run.counters["per_record"] = benchmark::Counter(
      userCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) *
                        static_cast<int64_t>(board.userFile.size()));
}

void BM_PurgeUsers(benchmark::State& run) {
  purgeBoard(run, false);
}
void BM_PurgeUsersWithExtensionsAndSavedRecords(benchmark::State& run) {
  purgeBoard(run, true);
}

BENCHMARK(BM_PurgeUsers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurgeUsersWithExtensionsAndSavedRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keldran
