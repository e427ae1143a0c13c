// Packing a call-back file of 20,000 lines against 4,500 kept users, beside reading the same
// file twice (line by line, as the program reads text, and as plain blocks). The target is a
// pack well under the time of reading twice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/forwarding_file_system.h"
#include "io/stream.h"
#include "io/text.h"
#include "io/text_reader.h"
#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

// Times packCallbackFile on a generated file and sets it against plain reads of that file.
// CallbackFixture writes the same text as CALLBACK.DAT, the file packed or read, and as
// MASTER.DAT, from which packFile restores it before each timed pack. Both pack cases differ only
// in the file system behind the host. The last case compares names in memory alone, so its offsets
// must follow the columns callbackFile lays out.
constexpr int keptUsers = 4500;
constexpr int fileLines = 20000;

std::string userName(int n) {
  return "Caller Number " + std::to_string(n) + " Of Town";
}

std::vector<KeptName> keptNames() {
  std::vector<KeptName> names;
  for (int n = 0; n < keptUsers; ++n) {
    // Zero filled because a name shorter than the array ends at its first zero, which
    // WalkOverKeptUsersPerLine searches for; a longer name is cut and has no zero.
    KeptName entry{};
    const std::string name = userName(n);
    std::copy_n(name.begin(), std::min(name.size(), entry.size()), entry.begin());
    names.push_back(entry);
  }
  return names;
}

// A header, the mark, then entries: most name kept users (spread over all of them), every
// fourth a caller who was purged, and a comment every hundred lines.
std::string callbackFile() {
  std::string text = "; Call-back verification file\r\nVerified callers [VERIFIED]\r\n";
  for (int line = 2; line < fileLines; ++line) {
    if (line % 100 == 0) {
      text += "; checked again\r\n";
      continue;
    }
    std::string entry = "555-" + std::to_string(1000 + line % 9000) + " 24 ";
    entry.resize(12, ' ');
    entry += line % 4 == 0 ? "Gone Caller " + std::to_string(line) : userName(line * 7 % keptUsers);
    entry.resize(48, ' ');
    text += entry + " 19261222 2400\r\n";
  }
  return text;
}

struct CallbackFixture {
  CallbackFixture() : contents(callbackFile()) {
    dir.write("CALLBACK.DAT", contents);
    dir.write("MASTER.DAT", contents);
  }
  TempDir dir;
  TestHost t;
  std::string contents;
};

// The real file system without the flushes to stable storage: what the pack costs apart from
// waiting for the disk.
class UnsyncedFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Wraps the file the inner file system opens, so that a sync on it ends here instead of waiting
  // for the disk.
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    return std::make_unique<UnsyncedFile>(*this, inner().open(path, mode, permissionsFrom));
  }
  void syncDirectory(const std::string&) override {}

 private:
  struct UnsyncedFile : ForwardingFile {
    using ForwardingFile::ForwardingFile;
    void sync() override {}
  };
};

void packFile(benchmark::State& bench, bool durable) {
  CallbackFixture fixture;
  UnsyncedFileSystem unsynced(*fixture.t.files);
  const Host host = fixture.t.host(durable ? *fixture.t.files : unsynced);
  const std::vector<KeptName> names = keptNames();
  for (auto _ : bench) {
    bench.PauseTiming();
    // From the first round on the target exists, so the copy would fail without
    // overwrite_existing. The master keeps a round from packing what the last one left.
    std::filesystem::copy_file(fixture.dir / "MASTER.DAT", fixture.dir / "CALLBACK.DAT",
                               std::filesystem::copy_options::overwrite_existing);
    // A new state keeps the results and failures of one pack out of the next. It is destroyed
    // after ResumeTiming, so freeing it counts in the time.
    RunState state(host);
    state.settings.callbackDir = fixture.dir.dosPath();
    state.purge.keptUserNames = names;
    bench.ResumeTiming();
    packCallbackFile(state.run, state.settings, state.purge, state.followOn);
    if (!failureMessage(state.run).empty()) bench.SkipWithError(failureMessage(state.run).c_str());
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * fixture.contents.size()));
}

void PackCallbackFile(benchmark::State& bench) {
  packFile(bench, true);
}
void PackCallbackFileWithoutSyncs(benchmark::State& bench) {
  packFile(bench, false);
}

void ReadCallbackFileTwiceByLines(benchmark::State& bench) {
  CallbackFixture fixture;
  FileSystem& files = *fixture.t.files;
  for (auto _ : bench) {
    size_t characters = 0;
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<File> file =
          files.open(fixture.dir.dosPath() + "CALLBACK.DAT", OpenMode::read);
      TextReader reader(*file);
      while (!reader.atEnd()) characters += reader.readLine().size();
      file->close();
    }
    benchmark::DoNotOptimize(characters);
  }
  // Counts the file once although it was read twice, as packFile does for its pack, so the rates
  // compare directly.
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * fixture.contents.size()));
}

void ReadCallbackFileTwiceByBlocks(benchmark::State& bench) {
  CallbackFixture fixture;
  FileSystem& files = *fixture.t.files;
  std::vector<uint8_t> block(streamBufferSize);
  for (auto _ : bench) {
    size_t bytes = 0;
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<File> file =
          files.open(fixture.dir.dosPath() + "CALLBACK.DAT", OpenMode::read);
      SequentialReader reader(*file);
      for (size_t got; (got = reader.read(block)) > 0;) bytes += got;
      file->close();
    }
    benchmark::DoNotOptimize(bytes);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * fixture.contents.size()));
}

// For scale: the comparisons alone as a walk over every kept user per entry line, the cost that
// the name index of the task avoids.
void WalkOverKeptUsersPerLine(benchmark::State& bench) {
  std::vector<std::string> names;
  for (const KeptName& entry : keptNames()) {
    const auto end = std::find(entry.begin(), entry.end(), uint8_t{0});
    names.push_back(upperCase(std::string(entry.begin(), end)));
  }
  std::vector<std::string> callers;
  const std::string text = callbackFile();
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.size() > 12 && line.front() != ';') {
      // Takes the 36-column name field of callbackFile. The cut to 25 drops the last letter of a
      // 26-character name such as "Caller Number 1000 Of Town".
      callers.push_back(upperCase(trimBlanks(line.substr(12, 36)).substr(0, 25)));
    }
  }
  for (auto _ : bench) {
    size_t kept = 0;
    std::string previous;
    for (const std::string& caller : callers) {
      for (const std::string& name : names) {
        // A kept caller stops at its name, but one not kept passes all 4500: the 4800 "Gone
        // Caller" lines alone take 21.6 million steps. previous can match only at the first name,
        // for a caller repeated right after its match; the first miss clears it.
        if (name == caller || previous == caller) {
          previous = caller;
          ++kept;
          break;
        }
        previous.clear();
      }
    }
    benchmark::DoNotOptimize(kept);
  }
}

// Wall-clock time, since waiting for the disk uses no processor time and would otherwise go
// uncounted.
BENCHMARK(PackCallbackFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackCallbackFileWithoutSyncs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadCallbackFileTwiceByLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadCallbackFileTwiceByBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalkOverKeptUsersPerLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keldran
