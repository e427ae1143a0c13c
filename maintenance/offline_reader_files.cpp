// Off-line reader data files: the off-line reader keeps one data file per user in its data
// directory, named after the user's last-read slot. The removed users' files are deleted.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/dos_names.h"
#include "io/failure.h"
#include "io/text.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "run/journal.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr int nameColumnOffset = 12;  // right after "Cleaning:" in the status frame
constexpr size_t shownNameLength = 36;
constexpr std::string_view noDataFiles = "OLR\\DATS - NO DATA FILES FOUND";

}  // namespace

std::string offlineReaderFileOf(const std::string& directory, int16_t slot) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // A slot is a 16-bit word; it is named by that word's value.
  uint32_t value = static_cast<uint16_t>(slot);
  std::string name(8, '0');
  for (size_t i = name.size(); i-- > 0 && value != 0; value >>= 4) name[i] = digits[value & 0xF];
  return directory + name + ".DAT";
}

namespace {

// The files moved into the undo folder, made durable there once every move is made.
void syncMoves(Run& run, const Settings& settings, const FollowOnFigures& figures) {
  if (keepsUndoData(run) && !figures.offlineFilesDeleted.empty()) {
    syncUndoMoves(run, settings.olrDataDir + "x");
  }
}

void deleteDataFiles(Run& run, const Settings& settings, const PurgeResult& purge,
                     FollowOnFigures& figures) {
  FileSystem& files = run.host.files;
  showStatus(run, "Cleaning:");
  if (!files.exists(settings.olrDataDir + "*.*")) {
    showOnStatusRow(run, nameColumnOffset, noDataFiles);
    writeLog(run, settings, noDataFiles);
    // A folder whose names cannot be read holds files all the same.
    const EntryDescription folder = files.describe(settings.olrDataDir + "*.*");
    if (folder.directoryExists && !folder.mayReadDirectory) {
      warn(run, folder.directory,
           "this account may not read the folder, so the removed users' off-line reader files "
           "in it are left");
    }
    return;
  }
  if (!mayChangeIn(run, offlineReaderFileOf(settings.olrDataDir, 0),
                   "the off-line reader data files are left alone")) {
    return;
  }
  // With undo data the files are moved aside, and the journal names them first.
  const bool keep = keepsUndoData(run);
  if (keep) {
    // Each file is named as it is spelled on disk, so that an undo gives it back that very
    // name: the spellings come from one listing of the folder.
    std::unordered_map<std::string, std::string> onDisk;
    for (const std::string& entry : files.describe(settings.olrDataDir + "*.DAT").matches) {
      onDisk.emplace(upperCase(entry), entry);
    }
    StepPlan plan;
    plan.step = JournalStep::offlineReader;
    for (int16_t slot : purge.purgedSlots) {
      const std::string name = offlineReaderFileOf(settings.olrDataDir, slot);
      if (!files.exists(name)) continue;
      MovedFile moved = plannedMoveByName(run, name, 'O');
      const std::string file = name.substr(lastComponentStart(name));
      if (const auto found = onDisk.find(upperCase(file)); found != onDisk.end()) {
        moved.path = settings.olrDataDir + found->second;
        moved.spelledAsOnDisk = true;
      }
      plan.moved.push_back(std::move(moved));
    }
    addJournalRecord(run, JournalEntry::stepPlan, encode(plan), true);
  }
  for (int16_t slot : purge.purgedSlots) {
    const std::string name = offlineReaderFileOf(settings.olrDataDir, slot);
    showOnStatusRow(run, nameColumnOffset,
                    printableText(std::string_view(name).substr(0, shownNameLength)));
    // Only an ordinary file is a data file; whatever else has the name stays.
    if (files.exists(name)) {
      // The first goes at once: a folder this account may not change fails the step here,
      // before any step after it. The rest go beside the steps after this one; a file that
      // remove() refuses fails here all the same.
      const bool soon = !figures.offlineFilesDeleted.empty();
      if (keep) {
        moveIntoUndo(run, name, undoNameOf(run, 'O', name), soon);
      } else {
        countUndoFile(run, name);
        if (soon) {
          files.removeSoon(name, Beside::stepFiles);
        } else {
          files.remove(name);
        }
      }
      figures.offlineDeletionsOwed = figures.offlineDeletionsOwed || soon;
      figures.offlineFilesDeleted.push_back(name);
    }
  }
  if (!figures.offlineDeletionsOwed) syncMoves(run, settings, figures);
}

}  // namespace

StepEnd cleanOfflineReaderFiles(Run& run, const Settings& settings, const PurgeResult& purge,
                                FollowOnFigures& figures) {
  figures.offlineReaderCleaned = true;
  return runStep(run, Location::offlineReaderFiles, [&] {
    advanceStatusBox(run);
    try {
      deleteDataFiles(run, settings, purge, figures);
    } catch (...) {
      // A step that fails leaves nothing going on beside the steps after it.
      figures.offlineDeletionsOwed = false;
      run.host.files.finishBeside(Beside::stepFiles);
      throw;
    }
    // The step is done in the journal once its last file is gone or moved.
    if (!figures.offlineDeletionsOwed) noteStepDone(run, JournalStep::offlineReader);
    return StepEnd::ok;
  });
}

StepEnd finishOfflineReaderFiles(Run& run, const Settings& settings, FollowOnFigures& figures) {
  if (!std::exchange(figures.offlineDeletionsOwed, false)) return StepEnd::ok;
  const bool failedBefore = run.outcome.failure.has_value();
  return runStep(run, Location::offlineReaderFiles, [&] {
    const std::vector<StepFailure> failures = run.host.files.finishBeside(Beside::stepFiles);
    if (failures.empty()) {
      syncMoves(run, settings, figures);
      noteStepDone(run, JournalStep::offlineReader);
      return StepEnd::ok;
    }
    // The files that stay are not counted as deleted (the step's listing is a fresh one).
    std::erase_if(figures.offlineFilesDeleted,
                  [&](const std::string& name) { return run.host.files.entryExists(name); });
    if (failedBefore) return StepEnd::failed;
    throw failures.front();
  });
}

}  // namespace keldran
