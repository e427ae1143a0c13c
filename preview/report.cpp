/*
 * Writes the preview as plain text by appending to one string that previewReport passes from
 * section to section. Each section's function reads the run state and writes its own heading, so
 * their order in previewReport is the order in the text. The totals at the end come from
 * runAccount in the future tense, which the summary of a run also uses in the past tense.
 * packedDateText is public and lends its date format to the user lines and the caller log.
 */
#include "preview/report.h"

#include <limits>
#include <string>
#include <string_view>

#include "io/failure.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "maintenance/maintenance.h"
#include "preview/run_account.h"
#include "preview/shown_text.h"
#include "run/packed_date.h"

namespace keldran {

namespace {

// The blank line goes before the heading, so a section body only has to end its own last line.
void section(std::string& out, std::string_view title) {
  out += "\n";
  out += title;
  out += "\n";
}

// The lines that were kept, each with what it became, its warnings and its notes; then how many
// lines more the file holds, and the warnings and notes of those lines. The count of the run's
// warnings left out follows the last warning kept, when that is one of the control file's.
void reportControlLines(std::string& out, const ControlFileNotes& notes, const Warnings& warnings) {
  size_t nextWarning = 0;  // the next of the run's warnings to look at
  size_t nextNote = 0;
  // Writes the warnings and notes up to and including lineNumber that are not yet written. Both
  // indexes live outside the lambda and only move forward, so no entry comes out twice; this needs
  // both lists in ascending line order, and the calls too. For one line, warnings come before
  // notes.
  auto upTo = [&](int64_t lineNumber, std::string_view indent, bool withLine) {
    auto lineOf = [&](int64_t line) {
      return withLine ? "line " + std::to_string(line) + ": " : std::string();
    };
    for (; nextWarning < warnings.kept.size(); ++nextWarning) {
      const RunWarning& warning = warnings.kept[nextWarning];
      // Warnings of other files have no control line; they are skipped here but appear in the
      // totals.
      if (warning.controlLine == 0) continue;
      if (warning.controlLine > lineNumber) break;
      out += std::string(indent) + lineOf(warning.controlLine) +
             "warning: " + shownText(warning.text) + "\n";
      if (nextWarning + 1 == warnings.kept.size() && warnings.notKept > 0) {
        out += std::string(indent) + "and " + std::to_string(warnings.notKept) + " more\n";
      }
    }
    for (; nextNote < notes.notes.size() && notes.notes[nextNote].lineNumber <= lineNumber;
         ++nextNote) {
      const ControlNote& note = notes.notes[nextNote];
      out += std::string(indent) + lineOf(note.lineNumber) + "note: " + shownText(note.text) + "\n";
    }
  };
  for (const ControlLineNote& note : notes.lines) {
    out += "  line " + rightAligned(std::to_string(note.lineNumber), 3) + ": " +
           shownText(note.text) + "\n";
    out += "            -> " + shownText(note.understood) + "\n";
    upTo(note.lineNumber, "            ", false);
  }
  if (notes.linesNotKept > 0) {
    out += "  and " + std::to_string(notes.linesNotKept) + " more lines\n";
  }
  // The largest line number lets out all that is left. These lines were not shown above, so each
  // entry names its line.
  upTo(std::numeric_limits<int64_t>::max(), "  ", true);
}

void reportControlFile(std::string& out, const RunState& state) {
  section(out, "The control file as understood");
  out += "  " + shownText(state.settings.controlFile) + "\n";
  reportControlLines(out, state.settings.controlFileNotes, state.run.warnings);
  if (state.settings.purgeLimit == 0) {
    out += "  Purge limit: not set\n";
    return;
  }
  out += "  Purge limit: " + std::to_string(state.settings.purgeLimit) + "% of the records: ";
  const std::string share =
      std::to_string(state.purge.purgedCount) + " of " + std::to_string(state.purge.recordCount);
  // overPurgeLimit is read only when the limit was checked; before that there is no verdict to
  // give.
  if (!state.purge.purgeLimitChecked) {
    out += "not reached (the run stops before the users are judged)\n";
  } else if (state.purge.overPurgeLimit) {
    out += "a run would stop on it (" + share + " records would go)\n";
  } else {
    out += "within it (" + share + " records would go)\n";
  }
}

// Writes one file as its DOS path, the host path it leads to and its state on the host. An empty
// path gives "not known" without asking the host.
void reportPath(std::string& out, const RunState& state, std::string_view label,
                const std::string& dosPath) {
  out += "  " + leftAligned(std::string(label), 24);
  if (dosPath.empty()) {
    out += "not known\n";
    return;
  }
  const EntryDescription entry = state.run.host.files.describe(dosPath);
  // reachable is tested first: the directory and read-only marks are used only for an entry that
  // is there.
  std::string what = !entry.reachable ? "missing" : entry.isDirectory ? "directory" : "exists";
  if (entry.reachable && entry.readOnly) what += ", read-only";
  out += shownText(dosPath) + " = " + shownHostPath(entry.hostPath) + " (" + what + ")\n";
}

void reportFiles(std::string& out, const RunState& state) {
  section(out, "The BBS files");
  // An empty base stays empty, so reportPath says "not known" instead of looking for a file named
  // just ".BBS".
  auto based = [](const std::string& base, std::string_view extension) {
    return base.empty() ? std::string() : base + std::string(extension);
  };
  reportPath(out, state, "control file", state.settings.controlFile);
  reportPath(out, state, "parameter file", state.settings.prmPath);
  reportPath(out, state, "user file", based(state.settings.userFileBase, ".BBS"));
  reportPath(out, state, "log", state.settings.logFile);
  reportPath(out, state, "message area file", state.settings.areaDataFile);
  reportPath(out, state, "off-line reader folder", state.settings.olrDataDir);
  reportPath(out, state, "caller log", based(state.settings.callerLogBase, ".BBS"));
  if (state.settings.callbackDir.empty()) {
    out += "  " + leftAligned("call-back file", 24) + "not set\n";
  } else {
    reportPath(out, state, "call-back file", callbackFileOf(state.settings.callbackDir));
  }
}

void reportStops(std::string& out, const RunState& state) {
  section(out, "What would stop the run");
  if (state.run.outcome.stops.empty()) {
    out += "  nothing\n";
    return;
  }
  for (size_t i = 0; i < state.run.outcome.stops.size(); ++i) {
    const RunStop& stop = state.run.outcome.stops[i];
    out += "  " + shownText(stop.message) + " (exit " + std::to_string(stop.exitCode) + ")\n";
    // A run ends at its first stop, so only that one tells what a run would do; its afterPurge
    // decides whether users would be gone by then.
    if (i == 0) {
      out += stop.afterPurge ? "    a run would stop there, after removing the users below\n"
                             : "    a run would stop there and remove nobody\n";
    } else {
      out += "    (seen after the first stop, as the preview went on)\n";
    }
  }
}

std::string lastCallText(const UserDecision& user) {
  if (user.lastCall == 0) return "never";
  // The packed date is the low 16 bits of lastCall; the rest is masked off.
  return packedDateText(user.lastCall & 0xFFFF);
}

std::string daysText(const UserDecision& user) {
  return user.dateReadable ? std::to_string(user.days) : "date unreadable";
}

// The widths match the heading line in reportUsers and must change together with it. The name is
// padded before shownText, so its 36 places are counted on the name as held, not as shown.
std::string userLine(const UserDecision& user, const std::string& why) {
  return "  " + rightAligned(std::to_string(user.recordNumber), 6) + "  " +
         shownText(leftAligned(user.name, 36)) + rightAligned(std::to_string(user.level), 6) +
         rightAligned(std::to_string(user.calls), 7) + "  " + leftAligned(lastCallText(user), 10) +
         rightAligned(daysText(user), 6) + "  " + why + "\n";
}

void reportUsers(std::string& out, const RunState& state) {
  section(out, "The users a run would remove");
  out += "  " + rightAligned("Record", 6) + "  " + leftAligned("Name", 36) +
         rightAligned("Level", 6) + rightAligned("Calls", 7) + "  " + leftAligned("Last call", 10) +
         rightAligned("Days", 6) + "  Why\n";
  int unreadable = 0;
  for (const UserDecision& user : state.purge.userDecisions) {
    // A user with an unreadable date who is removed all the same is listed in the table only, not
    // counted here.
    if (!user.dateReadable && !user.removed()) ++unreadable;
    if (!user.removed()) continue;
    const std::string why = user.outcome == UserOutcome::marked
                                ? "marked for removal"
                                : "rule " + std::to_string(user.rule);
    out += userLine(user, why);
  }
  out += "  would purge " + std::to_string(state.purge.purgedCount) + " of " +
         std::to_string(state.purge.recordCount) + " records; " +
         std::to_string(state.purge.keptCount()) + " kept\n";
  if (unreadable == 0) return;
  out += "  kept, with a last call date that is no valid day (a run stops at the first):\n";
  // A second walk, with the same test as the count, keeps these users below the totals line.
  for (const UserDecision& user : state.purge.userDecisions) {
    if (!user.dateReadable && !user.removed()) out += userLine(user, "date unreadable");
  }
}

void reportFollowOn(std::string& out, const RunState& state) {
  section(out, "The follow-on work");
  const FollowOnFigures& figures = state.followOn;
  out += "  Last-read files:\n";
  if (figures.lastReadFiles.empty()) out += "    none would change\n";
  for (const LastReadChange& change : figures.lastReadFiles) {
    out += "    " + shownText(change.path) + ": ";
    if (change.errorCode != 0) {
      out += "left as it is (error " + std::to_string(change.errorCode) +
             (change.errorCode == code::pathFileAccessError ? ", not writable" : "") + ")\n";
      continue;
    }
    out += std::to_string(change.slotsZeroed) + " slots zeroed, " +
           std::to_string(change.bytesCut) + " bytes cut\n";
  }
  out += "  Off-line reader files deleted:\n";
  if (figures.offlineFilesDeleted.empty()) out += "    none\n";
  for (const std::string& name : figures.offlineFilesDeleted) {
    out += "    " + shownText(name) + "\n";
  }
  out += "  Caller log: ";
  if (!figures.callerLogTrimmed) {
    out += "not trimmed\n";
  } else {
    out += std::to_string(figures.callerRecordsKept) + " records kept, " +
           std::to_string(figures.callerRecordsDropped) + " dropped";
    if (figures.oldestCallKept)
      out += ", oldest date kept " + packedDateText(*figures.oldestCallKept);
    out += "\n";
  }
  // No line end yet: "none" goes on the same line, names go on lines of their own.
  out += "  Call-back entries dropped:";
  if (figures.callbackNamesDropped.empty()) out += " none";
  out += "\n";
  for (const std::string& name : figures.callbackNamesDropped) {
    out += "    " + shownText(name) + "\n";
  }
}

}  // namespace

// Only the low 16 bits count. 0x1C65 holds 14 years after 1980, month 3 and day 5, and gives
// "1994-03-05".
std::string packedDateText(uint32_t packedDate) {
  const DateFields date = dateFields(static_cast<uint16_t>(packedDate));
  return zeroPadded(static_cast<uint64_t>(date.year), 4) + "-" +
         zeroPadded(static_cast<uint64_t>(date.month), 2) + "-" +
         zeroPadded(static_cast<uint64_t>(date.day), 2);
}

namespace {

// The date the preview judged by: today's, or the one given with --as-of.
std::string dateLine(const Run& run) {
  // The clock supplies the date in both cases; asOfDate only chooses the words after it, so the
  // clock must already answer with the date given.
  const LocalTime now = run.host.clock.now();
  std::string line = "As of " + zeroPadded(static_cast<uint64_t>(now.year), 4) + "-" +
                     zeroPadded(static_cast<uint64_t>(now.month), 2) + "-" +
                     zeroPadded(static_cast<uint64_t>(now.day), 2);
  return line + (run.asOfDate ? " (the date given with --as-of; a run always takes today's)\n"
                              : " (today)\n");
}

}  // namespace

std::string previewReport(const RunState& state) {
  std::string out = std::string(trimLeadingBlanks(state.run.host.edition.banner)) +
                    " preview: what a run would do. Nothing has been changed.\n" +
                    dateLine(state.run);
  reportControlFile(out, state);
  reportFiles(out, state);
  // Comes before the users because its text speaks of "the users below".
  reportStops(out, state);
  reportUsers(out, state);
  reportFollowOn(out, state);
  section(out, "Totals");
  out += runAccount(state, Tense::future);
  // finalExitCode also gives the number in runAccount's outcome line, so the two agree.
  out += "\nA run would end with exit code " + std::to_string(finalExitCode(state.run)) + "\n";
  return out;
}

}  // namespace keldran
