// Off-line reader data files: the off-line reader keeps one data file per user in its data
// directory, named after the user's last-read slot. The removed users' files are deleted.

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "io/failure.h"
#include "io/text.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "run/error_text.h"
#include "run/safety.h"
#include "run/status.h"

namespace keldran {

namespace {

constexpr int nameColumnOffset = 12;  // right after "Cleaning:" in the status frame
constexpr size_t shownNameLength = 36;
constexpr std::string_view noDataFiles = "OLR\\DATS - NO DATA FILES FOUND";

// The data file of `slot`: its number as 8 upper-case hexadecimal digits with ".DAT".
std::string dataFileName(const std::string& directory, int16_t slot) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // A slot is a 16-bit word; it is named by that word's value.
  uint32_t value = static_cast<uint16_t>(slot);
  std::string name(8, '0');
  for (size_t i = name.size(); i-- > 0 && value != 0; value >>= 4) name[i] = digits[value & 0xF];
  return directory + name + ".DAT";
}

void deleteDataFiles(RunState& state) {
  showStatus(state, "Cleaning:");
  if (!state.host.files.exists(state.olrDataDir + "*.*")) {
    showOnStatusRow(state, nameColumnOffset, noDataFiles);
    writeLog(state, noDataFiles);
    return;
  }
  if (!mayChangeIn(state, dataFileName(state.olrDataDir, 0),
                   "the off-line reader data files are left alone")) {
    return;
  }
  for (int16_t slot : state.purgedSlots) {
    const std::string name = dataFileName(state.olrDataDir, slot);
    showOnStatusRow(state, nameColumnOffset,
                    printableText(std::string_view(name).substr(0, shownNameLength)));
    // Only an ordinary file is a data file; whatever else has the name stays.
    if (state.host.files.exists(name)) {
      state.host.files.remove(name);
      state.followOn.offlineFilesDeleted.push_back(name);
    }
  }
}

}  // namespace

void cleanOfflineReaderFiles(RunState& state) {
  LocationScope here{2006};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
  try {
    advanceStatusBox(state);
    deleteDataFiles(state);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
  } catch (const std::bad_alloc&) {
    recordFailure(state, StepFailure{code::outOfMemory, 2006});
  }
}

}  // namespace keldran
