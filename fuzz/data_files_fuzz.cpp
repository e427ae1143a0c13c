// Arbitrary bytes as the BBS's own files: the user file with its extension file, the message
// area file, the caller log, the call-back file and MAX.PRM. Every reader must end with a result
// or a message, and never crash, hang or read outside its buffers; the sanitizers watch.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/parameter_file.h"
#include "fuzz/confined_file_system.h"
#include "io/failure.h"
#include "maintenance/maintenance.h"
#include "purge/purge_users.h"
#include "tests/support/test_support.h"

namespace {

using namespace keldran;
namespace fs = std::filesystem;

void fuzzPurge(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  dir.write("USER.BBS", in.ConsumeRandomLengthString(64 * 1024));
  if (in.ConsumeBool()) dir.write("USER.EXT", in.ConsumeRandomLengthString(16 * 1024));
  state.userFileBase = (dir / "USER").string();
  state.maxDir = dir.dosPath();
  state.purgeRules[0] = {in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegralInRange<int16_t>(1, 400),
                         in.ConsumeIntegralInRange<int16_t>(1, 32500)};
  state.purgeRuleCount = 1;
  state.savePurgedRecords = in.ConsumeBool() ? "Y" : "";
  const auto before = dir.read("USER.BBS");
  if (purgeUsers(state) && state.purgedCount > 0 && dir.read("USER.BAK") != before) {
    __builtin_trap();  // the old user file must survive as the backup
  }
  if (!state.runErrorMessage.empty() && dir.read("USER.BBS") != before) __builtin_trap();
}

void fuzzLastRead(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  // Two areas the fuzzer can name: "A" (LASTREAD.BBS inside) and "B" (B.SQL beside it).
  dir.write("A/LASTREAD.BBS", std::string(64, '\x11'));
  dir.write("B.SQL", std::string(128, '\x22'));
  dir.write("AREA.DAT", in.ConsumeRandomLengthString(32 * 1024));
  state.areaDataFile = (dir / "AREA.DAT").string();
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    state.purgedSlots.push_back(in.ConsumeIntegralInRange<int16_t>(1, 100));
  }
  state.highestKeptSlot = in.ConsumeIntegralInRange<int32_t>(0, 100);
  cleanLastReadFiles(state);
  if (!state.runErrorMessage.empty()) __builtin_trap();  // this task never reports
}

void fuzzCallerLog(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  state.callerLogDays = in.ConsumeIntegralInRange<int16_t>(1, 400);
  dir.write("CALLERS.BBS", in.ConsumeRemainingBytesAsString());
  state.callerLogBase = (dir / "CALLERS").string();
  trimCallerLog(state);
}

void fuzzCallback(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    KeptName name{};
    std::string text = in.ConsumeRandomLengthString(keptNameLength);
    std::copy(text.begin(), text.end(), name.begin());
    state.keptUserNames.push_back(name);
  }
  dir.write("CALLBACK.DAT", in.ConsumeRemainingBytesAsString());
  state.callbackDir = dir.path().string();
  packCallbackFile(state);
}

void fuzzParameterFile(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  dir.write("MAX.PRM", in.ConsumeRemainingBytesAsString());
  state.maxDir = dir.dosPath();
  state.prmPath = (dir / "MAX.PRM").string();
  try {
    readParameterFile(state);
  } catch (const StepFailure&) {
    // The driver's handler turns this into the run's message.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  testing::TempDir dir;
  testing::TestHost host;
  testing::ConfinedFileSystem confined(*host.files, dir.path().string());
  RunState state(host.host(confined));
  fs::current_path(dir.path());  // area paths resolve from here, as from the BBS directory
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      fuzzPurge(in, dir, state);
      break;
    case 1:
      fuzzLastRead(in, dir, state);
      break;
    case 2:
      fuzzCallerLog(in, dir, state);
      break;
    case 3:
      fuzzCallback(in, dir, state);
      break;
    default:
      fuzzParameterFile(in, dir, state);
      break;
  }
  fs::current_path("/");
  return 0;
}
