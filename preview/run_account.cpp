/*
 * Tells in words what a run did, or what it would do, from the run state. runAccount writes the
 * outcome line and then hands one string through the append functions in order; those whose
 * wording depends on the tense choose it through a Words value. The user and follow-on counts come
 * from userCounts and followOnFigures, not from sums made here. runSummary is the past-tense
 * account under a heading, while the preview's report takes runAccount in the future tense.
 */
#include "preview/run_account.h"

#include <string>
#include <string_view>

#include "config/control_file.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "preview/page_input.h"
#include "preview/shown_text.h"

namespace keldran {

namespace {

// The words of one tense or the other.
struct Words {
  Tense tense;
  // Both texts are passed and one is returned, as a view that does not own its characters; the
  // callers pass literals, which last. A view can be added to a string with +=, but the + chains
  // wrap it in std::string first.
  std::string_view operator()(std::string_view past, std::string_view future) const {
    return tense == Tense::past ? past : future;
  }
};

// Only exactly 1 takes the singular: "1 file", but "0 files" and "2 files".
std::string counted(int64_t count, std::string_view one, std::string_view many) {
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

void appendUsers(std::string& out, const RunState& state, const PageCounts& counts, Words words) {
  const Settings& settings = state.settings;
  // Both tests are needed: a user file with records but no decisions still gets its figures below.
  if (state.purge.userDecisions.empty() && counts.total == 0) {
    out +=
        std::string(words("  Users removed: none; the run stopped before it read the user file\n",
                          "  Users a run would remove: none; it would stop before it reads the "
                          "user file\n"));
    return;
  }
  out += "  " + std::string(words("Users removed: ", "Users a run would remove: ")) +
         groupedNumber(counts.removed) + " of " + counted(counts.total, "record", "records") +
         ", " + groupedNumber(counts.kept) + " kept";
  if (counts.removed > 0) {
    if (settings.savePurgedRecords) {
      out += std::string(
                 words("; their records were saved in ", "; their records would be saved in ")) +
             shownHostPath(state.run.host.files.hostPath(settings.userFileBase + ".PRG"));
    } else {
      out += words("; their records were not saved", "; their records would not be saved");
    }
  }
  out += "\n";
  // byRule counts from 0 and rules from 1, so byRule[2] is told as rule 3. A rule that removed
  // nobody gets no line.
  for (size_t r = 0; r < counts.byRule.size(); ++r) {
    if (counts.byRule[r] == 0) continue;
    const PurgeRule& rule = settings.purgeRules[r];
    out += "    " + shownText(purgeRuleText(static_cast<int>(r + 1), rule)) + ": " +
           groupedNumber(counts.byRule[r]) + "\n";
  }
  if (counts.marked > 0) out += "    marked for removal: " + groupedNumber(counts.marked) + "\n";
  size_t named = 0;
  for (const UserDecision& user : state.purge.userDecisions) {
    if (!user.removed()) continue;
    if (named == 0) out += std::string(words("  Removed:\n", "  To be removed:\n"));
    // The walk goes one user past the limit on purpose. If namedRemovals were 20 and 25 users
    // went, the 21st raises named to 21 and ends the loop, and the test below then writes "and 5
    // more".
    if (++named > namedRemovals) break;
    out += "    " + shownText(user.name) + " (" +
           (user.outcome == UserOutcome::marked ? std::string("marked for removal")
                                                : "rule " + std::to_string(user.rule)) +
           ")\n";
  }
  if (named > namedRemovals) {
    out += "    and " + groupedNumber(counts.removed - static_cast<int>(namedRemovals)) + " more\n";
  }
}

void appendFollowOn(std::string& out, const PageFollowOn& figures, Words words) {
  // For an unset figure; a step that ran and found nothing shows 0 instead.
  const std::string notRun(words("the step did not run", "the step would not run"));
  out += "  Last-read files: ";
  if (!figures.lastRead) {
    out += notRun;
  } else {
    out += counted(figures.lastRead->filesChanged, "file", "files") +
           std::string(words(" changed, ", " would change, ")) +
           counted(figures.lastRead->slotsZeroed, "slot", "slots") + " zeroed";
    if (figures.lastRead->filesLeft > 0) {
      out += ", " + groupedNumber(figures.lastRead->filesLeft) +
             std::string(words(" left as they were (see the warnings)",
                               " would be left as they are (see the warnings)"));
    }
  }
  // Each entry opens with the line end of the one before it, so the branches above need not write
  // one; the last line end comes after the undo data.
  out += "\n  " + std::string(words("Off-line reader files deleted: ",
                                    "Off-line reader files that would be deleted: "));
  out += figures.offlineReaderFilesDeleted ? groupedNumber(*figures.offlineReaderFilesDeleted)
                                           : notRun;
  out += "\n  Caller log: ";
  if (!figures.callerLog) {
    out += std::string(words("not trimmed", "would not be trimmed"));
  } else {
    out += counted(figures.callerLog->dropped, "record", "records") +
           std::string(words(" dropped, ", " would be dropped, ")) +
           groupedNumber(figures.callerLog->kept) + " kept";
  }
  out += "\n  " + std::string(words("Call-back entries dropped: ",
                                    "Call-back entries that would be dropped: "));
  out += figures.callbackEntriesDropped ? groupedNumber(*figures.callbackEntriesDropped) : notRun;
  out += "\n  Undo data: ";
  if (!figures.undoDataBytes) {
    out += std::string(words("none kept", "none would be kept")) + " (UNDO N)";
  } else {
    out += "about " + counted(*figures.undoDataBytes, "byte", "bytes") +
           std::string(words(" kept", " would be kept")) + " in KELDRAN.UND until the next run";
  }
  out += "\n";
}

void appendFilesReplaced(std::string& out, const RunState& state, Words words) {
  const std::vector<ReplacedFile>& replaced = state.run.outcome.filesReplaced;
  out += std::string(words("  Files replaced:", "  Files a run would replace:"));
  if (replaced.empty()) out += " none";
  out += "\n";
  FileSystem& files = state.run.host.files;
  for (const ReplacedFile& file : replaced) {
    out += "    " + shownHostPath(files.hostPath(file.live));
    // With newFile, a new file stands at the live path and the old one is at the backup path;
    // without it, the live file is only told as moved to the backup path.
    out += file.newFile ? std::string(words(", the old one kept as ", ", the old one kept as "))
                        : std::string(words(" moved to ", " would move to "));
    out += shownHostPath(files.hostPath(file.backup)) + "\n";
  }
}

void appendRights(std::string& out, const RunState& state, Words words) {
  const RootChecks& root = state.run.root;
  // Rights taken from the owner are told first, and rights kept as root only otherwise. With
  // neither, no line is written.
  if (root.rightsTaken) {
    out += "  Rights: started as root, it took those of user " +
           std::to_string(root.rightsTaken->user);
    if (!root.rightsTakenName.empty()) out += " (" + shownHostPath(root.rightsTakenName) + ")";
    out += ", who owns the BBS files\n";
  } else if (root.actingAsRoot) {
    out += std::string(words("  Rights: it ran as root, as root owns the BBS files\n",
                             "  Rights: a run keeps root's, as root owns the BBS files\n"));
  }
}

void appendInterruptedRun(std::string& out, const RunState& state, Words words) {
  const auto& completed = state.run.outcome.interruptedRunCompleted;
  if (!completed) return;
  const LocalTime& begun = completed->begun;
  out += std::string(words("  An interrupted run, begun ",
                           "  A run would first complete an "
                           "interrupted run, begun ")) +
         zeroPadded(static_cast<uint64_t>(begun.year), 4) + "-" +
         zeroPadded(static_cast<uint64_t>(begun.month), 2) + "-" +
         zeroPadded(static_cast<uint64_t>(begun.day), 2) + " " +
         zeroPadded(static_cast<uint64_t>(begun.hour), 2) + ":" +
         zeroPadded(static_cast<uint64_t>(begun.minute), 2) +
         std::string(words(", was completed first\n", "\n"));
}

void appendWarnings(std::string& out, const Warnings& warnings) {
  out += "  Warnings:";
  if (warnings.kept.empty()) out += " none";
  out += "\n";
  for (const RunWarning& warning : warnings.kept) {
    out += "    ";
    if (!warning.file.empty()) out += shownHostPath(warning.file);
    if (warning.controlLine > 0) out += " line " + std::to_string(warning.controlLine);
    if (!warning.file.empty()) out += ": ";
    out += shownText(warning.text) + "\n";
  }
  if (warnings.notKept > 0) {
    out += "    and " + groupedNumber(static_cast<int64_t>(warnings.notKept)) + " more\n";
  }
}

}  // namespace

// Message, file and reason join as "message: file (reason)"; an empty file or reason is left out
// with its marks. The message goes through shownText and the other two through shownHostPath, as
// host text.
std::string stopText(const RunStop& stop) {
  std::string text = shownText(stop.message);
  if (!stop.file.empty()) text += ": " + shownHostPath(stop.file);
  if (!stop.reason.empty()) text += " (" + shownHostPath(stop.reason) + ")";
  return text;
}

std::string outcomeText(const RunState& state, Tense tense) {
  const Words words{tense};
  const Run& run = state.run;
  const int exitCode = finalExitCode(run);
  const std::string code = std::to_string(exitCode);
  if (run.outcome.stops.empty()) {
    // Without a stop, a code other than 0 stands bare, since neither "done" nor a reason fits it.
    if (exitCode != 0) return code;
    if (state.purge.purgedCount == 0) {
      return code + std::string(
                        words(" (done: nobody needed removing)", " (done: nobody needs removing)"));
    }
    return code + " (done)";
  }
  // The first stop gives the words, even if a preview went on and recorded more.
  const RunStop& stop = run.outcome.stops.front();
  if (exitCode == nodeActiveExit) {
    return code + " (" + stopText(stop) +
           std::string(words(": nothing was changed)", ": nothing would be changed)"));
  }
  std::string text = code + " (failed: " + stopText(stop);
  // After the purge the user file has already changed, so the text must not let a failure pass for
  // no change.
  if (stop.afterPurge)
    text += words("; the users were removed first", "; after removing the users");
  return text + ")";
}

// The tense changes only the wording; the figures are read from the state as it stands, so the
// steps must have recorded theirs before this is called.
std::string runAccount(const RunState& state, Tense tense) {
  const Words words{tense};
  std::string out = "  Outcome: exit code " + outcomeText(state, tense) + "\n";
  appendInterruptedRun(out, state, words);
  appendUsers(out, state, userCounts(state), words);
  appendFollowOn(out, followOnFigures(state), words);
  appendFilesReplaced(out, state, words);
  appendRights(out, state, words);
  appendWarnings(out, state.run.warnings);
  return out;
}

std::string runSummary(const RunState& state) {
  return std::string(trimLeadingBlanks(state.run.host.edition.banner)) +
         " summary: what the run did\n" + runAccount(state, Tense::past);
}

}  // namespace keldran
