#include "preview/page_input.h"

#include <string>

#include "platform/platform.h"

namespace keldran {

namespace {

// The BBS tree as the host names it: the folder of the parameter file, or of the control file
// when no parameter file was found.
std::string bbsTree(const RunState& state) {
  const std::string& known = !state.prmPath.empty() ? state.prmPath : state.controlFile;
  if (known.empty()) return "not known";
  const std::string hostPath = lookUpPath(known, state.host.environment).hostPath;
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return hostPath;
  return slash == 0 ? "/" : hostPath.substr(0, slash);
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
  const ControlFileNotes& notes = state.controlFileNotes;
  for (const ControlWarning& warning : notes.warnings) {
    lines.push_back("line " + std::to_string(warning.lineNumber) + ": " + warning.text);
  }
  if (notes.warningsNotKept > 0) {
    lines.push_back("and " + std::to_string(notes.warningsNotKept) + " more");
  }
  for (const RunStop& stop : state.stops) {
    lines.push_back("a run would stop: " + stop.message + " (exit " +
                    std::to_string(stop.exitCode) + ")");
  }
  return lines;
}

LocalTime dateOf(uint16_t packedDate) {
  return {1980 + ((packedDate >> 9) & 0x7F), (packedDate >> 5) & 0xF, packedDate & 0x1F};
}

YearMonth monthOf(uint16_t packedMonth) {
  return {1980 + ((packedMonth >> 4) & 0x7F), packedMonth & 0xF};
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
  input.date = state.host.clock.now();
  input.program = std::string(state.host.edition.programName);
  input.edition = std::string(state.host.edition.banner);
  input.rules.assign(state.purgeRules.begin(), state.purgeRules.begin() + state.purgeRuleCount);
  if (state.purgeLimit != 0) input.purgeLimit = state.purgeLimit;
  input.stopsOnPurgeLimit = state.overPurgeLimit;
  input.warnings = warnings(state);

  input.counts.removed = state.purgedCount;
  input.counts.total = state.recordCount;
  input.counts.kept = state.keptCount();
  input.users.reserve(state.userDecisions.size());
  for (const UserDecision& decision : state.userDecisions) {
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
    input.trimKeepsFrom = monthOf(static_cast<uint16_t>(*state.followOn.oldestCallKept >> 5));
  }
  return input;
}

}  // namespace keldran
