// Arbitrary bytes as KELDRAN.CTL: the reader must end with settings or a message, never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "config/control_file.h"
#include "fuzz/confined_file_system.h"
#include "tests/support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldran;
  static testing::TempDir dir;
  // A relative LOGFILE lands in the target's own directory.
  std::filesystem::current_path(dir.path());
  dir.write("KELDRAN.CTL", std::string_view(reinterpret_cast<const char*>(data), size));
  testing::TestHost host;
  testing::ConfinedFileSystem confined(*host.files, dir.path().string());
  RunState state(host.host(confined));
  const bool read = readControlFile(state.run, state.settings, dir.path().string()) == StepEnd::ok;
  if (state.settings.purgeRuleCount > maxPurgeRules) __builtin_trap();
  if (!read) return 0;  // the rules are as far as the reading got
  for (int rule = 0; rule < state.settings.purgeRuleCount; ++rule) {
    const PurgeRule& r = state.settings.purgeRules[static_cast<size_t>(rule)];
    if (r.accessLevel < 0 || r.accessLevel > 65535 || r.callLimit < 1) __builtin_trap();
  }
  return 0;
}
