#include "preview/page_input.h"

#include <string>

#include "run/packed_date.h"

namespace keldran {

namespace {

// The BBS tree as the host names it: the folder of the parameter file, or of the control file
// when no parameter file was found.
std::string bbsTree(const RunState& state) {
  const std::string& known =
      !state.settings.prmPath.empty() ? state.settings.prmPath : state.settings.controlFile;
  if (known.empty()) return "not known";
  return state.run.host.files.describe(known).directory;
}

Verdict verdictOf(UserOutcome outcome) {
  switch (outcome) {
    case UserOutcome::kept:
      return Verdict::kept;
    case UserOutcome::exempt:
      return Verdict::exempt;
    case UserOutcome::marked:
      return Verdict::markedForRemoval;
    case UserOutcome::removedByRule:
      return Verdict::removedByRule;
  }
  return Verdict::kept;
}

PageUser pageUser(const UserDecision& decision) {
  PageUser user;
  user.recordNumber = decision.recordNumber;
  user.name = decision.name;
  user.level = decision.level;
  user.calls = decision.calls;
  // No call known, or a date that is no day: the no-date column.
  if (decision.lastCall != 0 && decision.dateReadable) user.days = decision.days;
  user.verdict = verdictOf(decision.outcome);
  user.rule = decision.rule;
  return user;
}

// The report's warnings, each with the line it is about, and how many more there are, then what
// would stop the run.
std::vector<std::string> warnings(const RunState& state) {
  std::vector<std::string> lines;
  const ControlFileNotes& notes = state.settings.controlFileNotes;
  for (const ControlWarning& warning : notes.warnings) {
    lines.push_back("line " + std::to_string(warning.lineNumber) + ": " + warning.text);
  }
  if (notes.warningsNotKept > 0) {
    lines.push_back("and " + std::to_string(notes.warningsNotKept) + " more");
  }
  for (const RunStop& stop : state.run.outcome.stops) {
    lines.push_back("a run would stop: " + stop.message + " (exit " +
                    std::to_string(stop.exitCode) + ")");
  }
  return lines;
}

LocalTime dateOf(uint16_t packedDate) {
  const DateFields date = dateFields(packedDate);
  return {date.year, date.month, date.day};
}

YearMonth monthOf(uint16_t packed) {
  const DateFields month = monthFields(packed);
  return {month.year, month.month};
}

PageFollowOn followOn(const FollowOnFigures& figures) {
  PageFollowOn page;
  if (figures.lastReadCleaned) {
    LastReadFigures lastRead;
    for (const LastReadChange& change : figures.lastReadFiles) {
      if (change.errorCode != 0) continue;  // left as it is
      ++lastRead.filesChanged;
      lastRead.slotsZeroed += change.slotsZeroed;
      lastRead.bytesCut += static_cast<int64_t>(change.bytesCut);
    }
    page.lastRead = lastRead;
  }
  if (figures.offlineReaderCleaned) {
    page.offlineReaderFilesDeleted = static_cast<int>(figures.offlineFilesDeleted.size());
  }
  if (figures.callerLogTrimmed) {
    CallerLogFigures callerLog{static_cast<int64_t>(figures.callerRecordsKept),
                               static_cast<int64_t>(figures.callerRecordsDropped), std::nullopt};
    if (figures.oldestCallKept) callerLog.oldestKept = dateOf(*figures.oldestCallKept);
    page.callerLog = callerLog;
  }
  if (figures.callbackPacked) {
    page.callbackEntriesDropped = static_cast<int>(figures.callbackNamesDropped.size());
  }
  return page;
}

}  // namespace

HtmlPageInput pageInput(const RunState& state) {
  HtmlPageInput input;
  input.bbsTree = bbsTree(state);
  input.date = state.run.host.clock.now();
  input.program = std::string(state.run.host.edition.programName);
  input.edition = std::string(state.run.host.edition.banner);
  input.rules.assign(state.settings.purgeRules.begin(),
                     state.settings.purgeRules.begin() + state.settings.purgeRuleCount);
  if (state.settings.purgeLimit != 0) input.purgeLimit = state.settings.purgeLimit;
  input.stopsOnPurgeLimit = state.purge.overPurgeLimit;
  input.warnings = warnings(state);

  input.counts.removed = state.purge.purgedCount;
  input.counts.total = state.purge.recordCount;
  input.counts.kept = state.purge.keptCount();
  input.users.reserve(state.purge.userDecisions.size());
  for (const UserDecision& decision : state.purge.userDecisions) {
    if (decision.outcome == UserOutcome::exempt) ++input.counts.exempt;
    if (decision.outcome == UserOutcome::marked) ++input.counts.marked;
    input.users.push_back(pageUser(decision));
  }

  input.followOn = followOn(state.followOn);
  for (const CallerLogMonthCount& month : state.followOn.callerLogMonths) {
    input.callerLogMonths.push_back(
        {monthOf(month.packedMonth), static_cast<int64_t>(month.records)});
  }
  if (state.followOn.callerLogTrimmed && state.followOn.oldestCallKept) {
    input.trimKeepsFrom = monthOf(packedMonth(*state.followOn.oldestCallKept));
  }
  return input;
}

}  // namespace keldran
