// Cleaning the last-read files of a large board: 200 message areas (half with 2-byte, half with
// 4-byte slots), each file sized for 4500 users, 2250 of them removed; every file is cut after
// the highest kept slot. The files are restored before each run, outside the timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "maintenance/maintenance.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TestHost;

// Times cleanLastReadFiles over a board built in a temporary directory. Board writes the area data
// file once and keeps the bytes of the last-read files in memory, so that restore can put them
// back before each timed run. cleanBoard must fill slots before it calls freshState, which copies
// them into the state of the new run. A run through a counting file system comes first and gives
// the writes reported beside the times.
constexpr int areaCount = 200;
constexpr int userSlots = 4500;
constexpr int purgedUsers = 2250;
constexpr int32_t highestKept = 4400;

struct Board {
  Board() {
    host.environment["KELDRAN_DRIVE_M"] = dir.path().string();
    Bytes areas(4, 0);
    for (int i = 0; i < areaCount; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", i);
      const bool squish = i % 2 == 1;
      const std::string path =
          squish ? std::string("M:\\MSG\\SQ") + name : std::string("M:\\MSG\\AREA") + name;
      // The added zero byte counts in heap.size(): M:\MSG\AREA000 has 14 characters, so its heap
      // is 15 bytes and its entry 115 with the block.
      std::string heap = path + '\0';
      Bytes block(100, 0);
      putI16(block, 0, 100);
      putI16(block, 4, static_cast<int16_t>(heap.size()));
      putI16(block, 12, 0);
      block[44] = squish ? 2 : 1;
      areas.insert(areas.end(), block.begin(), block.end());
      areas.insert(areas.end(), heap.begin(), heap.end());
      const std::string file = squish ? std::string("MSG/SQ") + name + ".SQL"
                                      : std::string("MSG/AREA") + name + "/LASTREAD.BBS";
      // Gives 9000 bytes for an even-numbered area and 18000 for an odd one.
      files.push_back({file, Bytes(static_cast<size_t>(userSlots * (squish ? 4 : 2)), 0x11)});
    }
    dir.write("MAREA.DAT", areas);
    restore();
  }

  void restore() const {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
  }

  RunState freshState(Host runHost) const {
    RunState state(runHost);
    state.settings.areaDataFile = "M:\\MAREA.DAT";
    state.purge.purgedSlots = slots;
    state.purge.highestKeptSlot = highestKept;
    return state;
  }

  TempDir dir;
  TestHost host;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<int16_t> slots;
};

// `purgedUsers` distinct slots in removal order: drawn at random, or every other slot.
std::vector<int16_t> purgedSlots(bool spread) {
  std::vector<int16_t> all(userSlots - 1);
  std::iota(all.begin(), all.end(), int16_t{1});
  // The fixed seed draws the same slots in each run of the benchmark, which keeps the times
  // comparable.
  std::mt19937 random(4500);
  if (spread) {
    std::vector<int16_t> odd;
    for (int16_t s : all) {
      if (s % 2 == 1) odd.push_back(s);
    }
    all = odd;
  } else {
    std::shuffle(all.begin(), all.end(), random);
  }
  // The random case keeps 2250 of slots 1 to 4499; the spread case has exactly 2250 odd slots, so
  // none is dropped. A smaller pool would be filled up with slot 0.
  all.resize(purgedUsers);
  std::shuffle(all.begin(), all.end(), random);
  return all;
}

void cleanBoard(benchmark::State& run, bool spread) {
  Board board;
  board.slots = purgedSlots(spread);

  // One run through a counting file system tells how many writes and cuts a run makes.
  testing::FaultFileSystem counting(*board.host.files);
  RunState countedState = board.freshState(board.host.host(counting));
  cleanLastReadFiles(countedState.run, countedState.settings, countedState.purge,
                     countedState.followOn);
  // Counts the trace entries that begin with "write". The counted run has changed the files, which
  // the first restore in the loop undoes.
  const auto writes = std::count_if(counting.trace().begin(), counting.trace().end(),
                                    [](const std::string& s) { return s.rfind("write", 0) == 0; });

  for (auto _ : run) {
    run.PauseTiming();
    board.restore();
    RunState state = board.freshState(board.host.host());
    run.ResumeTiming();
    cleanLastReadFiles(state.run, state.settings, state.purge, state.followOn);
  }
  run.counters["areas"] = areaCount;
  run.counters["writes_per_run"] = static_cast<double>(writes);
  // An inverted rate: the time divided by the iterations and the 200 areas. Runs of 100 ms each
  // show as 0.5 ms.
  run.counters["per_area"] = benchmark::Counter(
      areaCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CleanLastReadFilesRandomSlots(benchmark::State& run) {
  cleanBoard(run, false);
}
void BM_CleanLastReadFilesNoAdjacentSlots(benchmark::State& run) {
  cleanBoard(run, true);
}

// Without UseRealTime, per_area rests on processor time and leaves out waiting for the disk.
BENCHMARK(BM_CleanLastReadFilesRandomSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLastReadFilesNoAdjacentSlots)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldran
