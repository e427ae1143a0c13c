// The run state: one record for the whole run, created by the driver and read and written
// directly by the steps. Each step writes only the fields it owns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"

namespace keldran {

// What distinguishes the two programs built from these sources.
struct Edition {
  std::string_view banner;  // shown on the title line
  char buildLetter;         // after "#" in error messages
};
inline constexpr Edition dosEdition{" Keldran v1.01", 'D'};
inline constexpr Edition os2Edition{" Keldran/2 v1.01", 'P'};

// The services a run works through; the real ones in the programs, others in the tests.
struct Host {
  FileSystem& files;
  Clock& clock;
  Console& console;
  const Environment& environment;
  const Edition& edition;
};

struct PurgeRule {
  int32_t accessLevel = 0;  // 0..65535
  int16_t daysLapsed = 0;
  int16_t callLimit = 0;
};

// The exit codes besides 0: a run that failed, and a purge put off because a node was active.
inline constexpr int16_t failedExit = 255;
inline constexpr int16_t nodeActiveExit = 5;

inline constexpr int maxPurgeRules = 30;
inline constexpr int maxUserRecords = 4500;
inline constexpr size_t keptNameLength = 25;

using KeptName = std::array<uint8_t, keptNameLength>;

struct RunState {
  explicit RunState(const Host& host) : host(host) { keptUserNames.reserve(maxUserRecords); }

  Host host;

  // Outcome.
  int16_t exitCode = 0;
  std::string runErrorMessage;

  // Settings of the control file.
  std::string maxDir;  // ends in "\" unless empty
  std::string prmPath;
  std::array<PurgeRule, maxPurgeRules> purgeRules{};
  int purgeRuleCount = 0;
  std::string savePurgedRecords;  // "Y" or empty
  std::string logFile;
  int logStyle = 0;
  int16_t callerLogDays = 0;
  std::string callbackDir;

  // Paths taken from the parameter file.
  std::string userFileBase;
  std::string callerLogBase;
  std::string areaDataFile;
  std::string olrDataDir;

  // Results of the purge pass.
  int purgedCount = 0;
  int recordCount = 0;
  std::vector<KeptName> keptUserNames;  // entry k-1 is the k-th kept user
  std::vector<int16_t> purgedSlots;     // slots above 0 of the removed users, in removal order
  int32_t highestKeptSlot = 0;

  int keptCount() const { return static_cast<int>(keptUserNames.size()); }
  int32_t purgedSlotCount() const { return static_cast<int32_t>(purgedSlots.size()); }

  // Console state.
  int statusRow = 6;
  int statusColumn = 5;
  int spinnerPhase = 1;
  int progressTicks = 0;
  // When the progress indicator was last sent to a terminal (monotonic milliseconds); it is
  // sent at most every spinnerInterval, and always in the model.
  std::optional<uint64_t> spinnerSentAt;

  // The most recent successful result of lastCallAge, returned when a call fails.
  int32_t lastCallAgeKept = 0;
};

}  // namespace keldran
