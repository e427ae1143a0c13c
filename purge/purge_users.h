// The purge pass over the BBS user file.
#pragma once

#include <string>

#include "run/journal.h"
#include "run/run_state.h"

namespace keldran {

// The files of the user file's base ("USER"): the user file, its work file and backup, the
// saved-record file, and the extension file with its work file and backup.
struct PurgeNames {
  std::string userFile;
  std::string newUserFile;
  std::string userBackup;
  std::string savedRecords;
  std::string extension;
  std::string newExtension;
  std::string extensionBackup;
};
PurgeNames purgeNames(const std::string& base);

// The purge pass: removes users by the rules, replaces the user file (and the extension file)
// with backups and leaves the results in `result`. Ends stopped when the run stops on it (exit
// code 255 or 5), failed when a failure ended it.
StepEnd purgeUsers(Run& run, const Settings& settings, PurgeResult& result);

// Takes the run lock on the user file's directory, once per run (a pass made again in the same
// run keeps it): a lock that another run holds stops the run ("Keldran Already Running - Purge
// Later", 5) in the status frame where it stands. A preview only learns whether another run
// holds it.
StepEnd takeRunLock(Run& run, const Settings& settings, PurgeResult& result);

// Takes back a pass that did not get its new user file in (it stopped, failed, or a kill ended
// it), from its plan and the files as they are: its work files go (a left-over that it had not
// moved aside yet stays), a backup it had made as a second name of the live file goes, the
// saved-record file is cut back to what it held, and the files it moved into the undo folder
// come back.
void takeBackPass(Run& run, const Settings& settings, const PassPlan& plan);

enum class PassRecovery {
  takenBack,    // the old user file was still live: the pass is taken back
  completed,    // the new user file was live: the pass is completed and its lines logged
  needsRepair,  // the new user file is live beside the old extension file, and changed since
};

// Completes the pass of an interrupted run, or takes it back, as the user file tells: the old
// one live, the new one live (the new extension file then goes in where it had not, and the
// lines the pass owed the log are written), or the new one live beside the old extension file
// and written since, when nothing is touched.
PassRecovery recoverPurgePass(Run& run, const Settings& settings, const PassPlan& plan);

// The users of the user file as it is now, for the follow-on steps a recovery redoes: the names
// and the highest slot in result.keptUserNames and result.highestKeptSlot, and `heldSlots` the
// slots they hold (sorted, once each).
void readCurrentUsers(Run& run, const Settings& settings, PurgeResult& result,
                      std::vector<int16_t>& heldSlots);

}  // namespace keldran
