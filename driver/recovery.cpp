#include "driver/recovery.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "io/text.h"
#include "log/run_stop.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "purge/purge_users.h"
#include "run/active_node.h"
#include "run/journal.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr std::string_view monthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Every file the step's plans (the first attempt's and any later one's) moved into the undo
// folder.
std::vector<MovedFile> movedBy(const RunHistory& history, JournalStep step) {
  std::vector<MovedFile> moved;
  for (const StepPlan& plan : history.stepPlans) {
    if (plan.step == step) moved.insert(moved.end(), plan.moved.begin(), plan.moved.end());
  }
  return moved;
}

// A run that cannot be completed without the sysop: nothing is touched, and the failure line
// says what to do. A preview notes the stop and goes on over the files as they are.
StepEnd stopForRepair(Run& run, const Settings& settings, const std::string& advice,
                      const std::string& hostFile = {}, const std::string& reason = {}) {
  constexpr std::string_view message = "Interrupted Run Needs Repair";
  stopRun(run, settings,
          {.message = message,
           .report = Report::showThenLog,
           .previewGoesOn = true,
           .failureLine = std::string(message) + ": " + advice,
           .hostFile = hostFile,
           .reason = reason});
  return StepEnd::stopped;
}

constexpr std::string_view unreadableJournal = "cannot be read by this version of the program";

// The stop for a journal that is damaged or of another format, named with its host path.
StepEnd stopForUnreadableJournal(Run& run, const Settings& settings, const std::string& path) {
  const std::string journal = run.host.files.hostPath(path);
  return stopForRepair(run, settings,
                       journal + " " + std::string(unreadableJournal) +
                           "; check the user file and the files beside it by hand, then delete "
                           "it and run again",
                       journal, std::string(unreadableJournal));
}

std::string splitPairAdvice(Run& run, const Settings& settings) {
  FileSystem& files = run.host.files;
  const std::string base = settings.userFileBase;
  return files.hostPath(base + ".BBS") +
         " is the new user file and the BBS has written it since, but " +
         files.hostPath(base + ".EXT") + " is still the old extension file; the new one is " +
         files.hostPath(base + "EXT.$$$") +
         ". Put back the old pair from the backups (.BAK and .UED) or check the new pair by "
         "hand, then delete " +
         files.hostPath(run.journal.path) + " and run again";
}

// A follow-on step that replaces a live file: left alone, with one warning, when one of its files
// has changed since in a way it cannot judge; done already when the live file is no longer the
// one its plan named; else made ready to be done again.
bool replacementOwed(Run& run, const RunHistory& history, JournalStep step,
                     const ReplacementNames& names, std::string_view leftAlone) {
  const StepPlan* plan = history.planOf(step);
  if (plan == nullptr) return true;
  const std::vector<MovedFile> moved = movedBy(history, step);
  if (const std::string changed = changedSinceThePlan(run, names, *plan, moved); !changed.empty()) {
    warn(run, run.host.files.hostPath(changed),
         "changed since the interrupted run; " + std::string(leftAlone));
    noteStepDone(run, step);
    return false;
  }
  if (plan->live && replacementHappened(run, names, *plan->live)) {
    // The step is noted with the live file it left, as the step itself notes it, so that an
    // undo can tell whether it has changed since; the caller log's records dropped are those
    // the old log had beyond the new one's.
    const std::optional<FileIdentity> live = run.host.files.identity(names.live);
    const uint64_t kept = live ? live->length : 0;
    const uint64_t dropped = step == JournalStep::callerLog && kept < plan->live->length
                                 ? (plan->live->length - kept) / 128
                                 : 0;
    noteStepDone(run, step, &names, dropped);
    return false;
  }
  clearForRedo(run, names, moved);
  return true;
}

// The follow-on steps the completed pass owed, against the files as they are now: only the slots
// no current user holds, the call-back file against the current users, the caller log by the
// interrupted run's day.
StepEnd redoFollowOnSteps(Run& run, const Settings& settings, const RunHistory& history) {
  const PassPlan& plan = *history.pass;
  PurgeResult now;
  std::vector<int16_t> held;
  const StepEnd read = runStep(run, Location::recovery, [&] {
    readCurrentUsers(run, settings, now, held);
    return StepEnd::ok;
  });
  if (read != StepEnd::ok) return read;
  for (int16_t slot : plan.purgedSlots) {
    if (!std::binary_search(held.begin(), held.end(), slot)) now.purgedSlots.push_back(slot);
  }
  now.trimDay = history.run->start;
  FollowOnFigures figures;
  StepEnd end = StepEnd::ok;
  for (JournalStep step : plan.owed) {
    if (history.doneOf(step) != nullptr) continue;
    switch (step) {
      case JournalStep::lastRead:
        end = cleanLastReadFiles(run, settings, now, figures);
        break;
      case JournalStep::offlineReader:
        end = cleanOfflineReaderFiles(run, settings, now, figures);
        break;
      case JournalStep::callerLog: {
        bool owed = false;
        end = runStep(run, Location::callerLog, [&] {
          owed = replacementOwed(run, history, step, callerLogFiles(settings),
                                 "the caller log is left alone");
          return StepEnd::ok;
        });
        if (end == StepEnd::ok && owed) end = trimCallerLog(run, settings, now, figures);
        break;
      }
      case JournalStep::callback: {
        bool owed = false;
        end = runStep(run, Location::callbackFile, [&] {
          owed = replacementOwed(run, history, step, callbackFiles(settings),
                                 "the call-back file is left alone");
          return StepEnd::ok;
        });
        if (end == StepEnd::ok && owed) end = packCallbackFile(run, settings, now, figures);
        break;
      }
    }
    if (end != StepEnd::ok) break;
  }
  // The off-line reader files may still be going beside the steps after theirs.
  const StepEnd deleted = finishOfflineReaderFiles(run, settings, figures);
  return end != StepEnd::ok ? end : deleted;
}

StepEnd complete(Run& run, const Settings& settings, const RunHistory& history) {
  if (history.pass && !history.passDone) {
    PassRecovery recovered = PassRecovery::takenBack;
    const StepEnd pass = runStep(run, Location::purgePass, [&] {
      recovered = recoverPurgePass(run, settings, *history.pass);
      return StepEnd::ok;
    });
    if (pass != StepEnd::ok) return pass;
    if (recovered == PassRecovery::needsRepair) {
      return stopForRepair(run, settings, splitPairAdvice(run, settings));
    }
    if (recovered == PassRecovery::completed) return redoFollowOnSteps(run, settings, history);
    return StepEnd::ok;
  }
  if (history.passDone && history.passDone->end == PassEnd::installed) {
    return redoFollowOnSteps(run, settings, history);
  }
  return StepEnd::ok;
}

}  // namespace

std::string runTimeText(const LocalTime& time) {
  const int month = std::clamp(time.month, 1, 12);
  return zeroPadded(static_cast<uint64_t>(time.day), 2) + " " +
         std::string(monthNames.substr(static_cast<size_t>(3 * (month - 1)), 3)) + " " +
         std::to_string(time.year) + " " + zeroPadded(static_cast<uint64_t>(time.hour), 2) + ":" +
         zeroPadded(static_cast<uint64_t>(time.minute), 2) + ":" +
         zeroPadded(static_cast<uint64_t>(time.second), 2);
}

void foretellInterruptedRun(RunState& state) {
  Run& run = state.run;
  const std::optional<PendingInterruptedRun> pending =
      pendingInterruptedRun(run.host.files, state.settings);
  if (!pending) return;
  if (pending->unreadable) {
    stopForUnreadableJournal(run, state.settings, pending->journal);
  } else {
    run.outcome.interruptedRunCompleted = {pending->begun};
  }
}

StepEnd completeInterruptedRun(RunState& state) {
  Run& run = state.run;
  JournalContents contents;
  const StepEnd read = runStep(run, Location::recovery, [&] {
    contents = readJournal(run.host.files, run.journal.path);
    return StepEnd::ok;
  });
  if (read != StepEnd::ok) return read;
  const RunHistory history = historyOf(contents);
  // This run's undo files are named apart from the last run's, however soon after it this one
  // began, so that it drops every one of them.
  run.journal.undoPrefix =
      undoPrefixAfter(run.journal.undoPrefix, history.run ? history.run->undoPrefix : "");
  if (!contents.otherVersion && !history.unfinished()) return StepEnd::ok;

  const Settings settings = history.run ? settingsOf(*history.run, state.settings) : state.settings;
  advanceStatusBox(run);
  const ScreenState box = run.screen;
  if (contents.otherVersion || history.damaged) {
    return stopForUnreadableJournal(run, settings, run.journal.path);
  }
  const std::string message = "Completing Interrupted Run of " + runTimeText(history.run->start);
  showStatus(run, message);
  writeLog(run, settings, message);
  if (activeNodePresent(run.host.files, settings)) {
    const std::string marker = warnOfActiveNodes(run, settings);
    stopRun(run, settings,
            {.message = "Active File Found - Purge Later",
             .exitCode = nodeActiveExit,
             .hostFile = marker});
    return StepEnd::stopped;
  }

  // The interrupted run's journal goes on, with its own undo data and names.
  JournalState& journal = run.journal;
  const bool keepUndo = journal.keepUndo;
  const std::string undoPrefix = journal.undoPrefix;
  journal.keepUndo = history.run->keepUndo;
  journal.undoPrefix = history.run->undoPrefix;
  StepEnd end = runStep(run, Location::recovery, [&] {
    continueJournal(run, contents);
    return StepEnd::ok;
  });
  if (end == StepEnd::ok) end = complete(run, settings, history);
  if (end == StepEnd::ok) {
    end = runStep(run, Location::recovery, [&] {
      addJournalRecord(run, JournalEntry::runDone, {}, true);
      closeJournal(run);
      return StepEnd::ok;
    });
  }
  if (end == StepEnd::ok) run.outcome.interruptedRunCompleted = {history.run->start};
  journal.file.reset();
  journal.keepUndo = keepUndo;
  journal.undoPrefix = undoPrefix;
  journal.undoFolderReady = false;
  // The run's own steps go on from the box after this one; the completed steps drew theirs
  // below it only while they ran.
  if (end == StepEnd::ok) run.screen = box;
  return end;
}

}  // namespace keldran
