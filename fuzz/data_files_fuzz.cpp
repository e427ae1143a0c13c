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
#include "run/step.h"
#include "tests/support/test_support.h"

namespace {

using namespace keldran;
namespace fs = std::filesystem;

void fuzzPurge(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  dir.write("USER.BBS", in.ConsumeRandomLengthString(64 * 1024));
  if (in.ConsumeBool()) dir.write("USER.EXT", in.ConsumeRandomLengthString(16 * 1024));
  state.settings.userFileBase = (dir / "USER").string();
  state.settings.maxDir = dir.dosPath();
  state.settings.purgeRules[0] = {in.ConsumeIntegral<uint16_t>(),
                                  in.ConsumeIntegralInRange<int16_t>(1, 400),
                                  in.ConsumeIntegralInRange<int16_t>(1, 32500)};
  state.settings.purgeRuleCount = 1;
  state.settings.savePurgedRecords = in.ConsumeBool();
  const auto before = dir.read("USER.BBS");
  if (purgeUsers(state.run, state.settings, state.purge) == StepEnd::ok &&
      state.purge.purgedCount > 0 && dir.read("USER.BAK") != before) {
    __builtin_trap();  // the old user file must survive as the backup
  }
  if (!failureMessage(state.run).empty() && dir.read("USER.BBS") != before) __builtin_trap();
}

void fuzzLastRead(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  // Two areas the fuzzer can name: "A" (LASTREAD.BBS inside) and "B" (B.SQL beside it).
  dir.write("A/LASTREAD.BBS", std::string(64, '\x11'));
  dir.write("B.SQL", std::string(128, '\x22'));
  dir.write("AREA.DAT", in.ConsumeRandomLengthString(32 * 1024));
  state.settings.areaDataFile = (dir / "AREA.DAT").string();
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    state.purge.purgedSlots.push_back(in.ConsumeIntegralInRange<int16_t>(1, 100));
  }
  state.purge.highestKeptSlot = in.ConsumeIntegralInRange<int32_t>(0, 100);
  cleanLastReadFiles(state.run, state.settings, state.purge, state.followOn);
  if (!failureMessage(state.run).empty()) __builtin_trap();  // this task never reports
}

void fuzzCallerLog(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  state.settings.callerLogDays = in.ConsumeIntegralInRange<int16_t>(1, 400);
  dir.write("CALLERS.BBS", in.ConsumeRemainingBytesAsString());
  state.settings.callerLogBase = (dir / "CALLERS").string();
  trimCallerLog(state.run, state.settings, state.purge, state.followOn);
}

void fuzzCallback(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    KeptName name{};
    std::string text = in.ConsumeRandomLengthString(keptNameLength);
    std::copy(text.begin(), text.end(), name.begin());
    state.purge.keptUserNames.push_back(name);
  }
  dir.write("CALLBACK.DAT", in.ConsumeRemainingBytesAsString());
  state.settings.callbackDir = dir.path().string();
  packCallbackFile(state.run, state.settings, state.purge, state.followOn);
}

void fuzzParameterFile(FuzzedDataProvider& in, const testing::TempDir& dir, RunState& state) {
  dir.write("MAX.PRM", in.ConsumeRemainingBytesAsString());
  state.settings.maxDir = dir.dosPath();
  state.settings.prmPath = (dir / "MAX.PRM").string();
  try {
    readParameterFile(state.run.host.files, state.settings);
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
