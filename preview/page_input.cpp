/*
 * Turns what the steps left in the run state into the figures the accounts show. pageInput builds
 * the whole page by filling one HtmlPageInput: settings, warnings and stops first, then the users,
 * then the follow-on work. userCounts and followOnFigures work out their totals from the state
 * alone, so callers outside the page can use them by themselves. Nothing here writes to the run
 * state, and a follow-on step that did not run leaves its optional figure unset.
 */
#include "preview/page_input.h"

#include <algorithm>
#include <map>
#include <string>

#include "io/text.h"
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
  // The switch has no default, which lets a compiler warn of an outcome without a case; such a
  // value ends here and counts as kept.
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

// What would stop the run, each stop once: a preview that goes on past a stop may meet the same
// one again (an active node is looked for before the purge and again before the follow-on work).
std::vector<PageStop> stops(const std::vector<RunStop>& found) {
  // Two stops are the same when message and exit code agree. afterPurge is not compared, so a stop
  // met before the purge and again after it is shown once, with the first one's afterPurge.
  std::vector<PageStop> shown;
  for (const RunStop& stop : found) {
    const PageStop page{stop.message, stop.exitCode, stop.afterPurge};
    const bool seen = std::any_of(shown.begin(), shown.end(), [&](const PageStop& earlier) {
      return earlier.message == page.message && earlier.exitCode == page.exitCode;
    });
    if (!seen) shown.push_back(page);
  }
  return shown;
}

LocalTime dateOf(uint16_t packedDate) {
  const DateFields date = dateFields(packedDate);
  return {date.year, date.month, date.day};
}

// The caller log's runs of months, in the order of the log, as every month of its span in date
// order: the records before the first one kept are those the trim drops.
void callerLogMonths(const FollowOnFigures& figures, HtmlPageInput& input) {
  // March 1994 has the key 1994 * 12 + 2 = 23930; below, 23930 / 12 gives 1994 and 23930 % 12 + 1
  // gives 3. The map keeps date order whatever the order of the log.
  std::map<int, CallerLogMonth> byMonth;  // by year * 12 + month - 1
  uint64_t toDrop = figures.callerLogTrimmed ? figures.callerRecordsDropped : 0;
  for (const CallerLogMonthCount& run : figures.callerLogMonths) {
    const DateFields fields = monthFields(run.packedMonth);
    const int year = fields.year;
    const int month = fields.month;
    CallerLogMonth& counts =
        month >= 1 && month <= 12 ? byMonth[year * 12 + month - 1] : input.callerLogNoMonth;
    // The drop is used up from the start of the log. With 120 to drop and runs of 100 and 50, the
    // first run loses 100 and the second 20, keeping 30. The min keeps the unsigned toDrop from
    // wrapping below zero.
    const uint64_t dropped = std::min(toDrop, run.records);
    toDrop -= dropped;
    counts.dropped += static_cast<int64_t>(dropped);
    counts.kept += static_cast<int64_t>(run.records - dropped);
  }
  // begin and rbegin may not be read on an empty map; a log with no valid month gives no months at
  // all.
  if (byMonth.empty()) return;
  for (int at = byMonth.begin()->first; at <= byMonth.rbegin()->first; ++at) {
    CallerLogMonth month;
    // A month of the span that has no records is still listed, with the counts of a fresh
    // CallerLogMonth.
    if (const auto found = byMonth.find(at); found != byMonth.end()) month = found->second;
    month.month = {at / 12, at % 12 + 1};
    input.callerLogMonths.push_back(month);
  }
}

}  // namespace

std::vector<std::string> warningTexts(const Warnings& warnings) {
  std::vector<std::string> lines;
  for (const RunWarning& warning : warnings.kept) {
    const std::string place =
        warning.controlLine > 0 ? "line " + std::to_string(warning.controlLine) : warning.file;
    lines.push_back((place.empty() ? "" : place + ": ") + warning.text);
  }
  if (warnings.notKept > 0) {
    lines.push_back("and " + groupedNumber(static_cast<int64_t>(warnings.notKept)) + " more");
  }
  return lines;
}

PageCounts userCounts(const RunState& state) {
  PageCounts counts;
  counts.removed = state.purge.purgedCount;
  counts.total = state.purge.recordCount;
  counts.kept = state.purge.keptCount();
  counts.byRule.assign(static_cast<size_t>(state.settings.purgeRuleCount), 0);
  for (const UserDecision& decision : state.purge.userDecisions) {
    if (decision.outcome == UserOutcome::exempt) ++counts.exempt;
    if (decision.outcome == UserOutcome::marked) ++counts.marked;
    // Rule numbers count from 1, so rule 3 is counted in byRule[2]. A number outside the rules in
    // force is passed over rather than written past the vector.
    if (decision.outcome == UserOutcome::removedByRule && decision.rule >= 1 &&
        static_cast<size_t>(decision.rule) <= counts.byRule.size()) {
      ++counts.byRule[static_cast<size_t>(decision.rule - 1)];
    }
  }
  return counts;
}

PageFollowOn followOnFigures(const RunState& state) {
  const FollowOnFigures& figures = state.followOn;
  // Each step's figure is set only if that step ran, so that zero (ran, nothing to do) and unset
  // (did not run) stay apart.
  PageFollowOn page;
  if (figures.lastReadCleaned) {
    LastReadFigures lastRead;
    for (const LastReadChange& change : figures.lastReadFiles) {
      // A file with an error counts as left, and its slots and bytes stay out of the totals.
      if (change.errorCode != 0) {
        ++lastRead.filesLeft;
        continue;
      }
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
  if (state.settings.keepUndoData) {
    page.undoDataBytes = static_cast<int64_t>(state.run.outcome.undoData.bytes);
  }
  return page;
}

HtmlPageInput pageInput(const RunState& state) {
  HtmlPageInput input;
  input.bbsTree = bbsTree(state);
  input.date = state.run.host.clock.now();
  input.dateGiven = state.run.asOfDate;
  input.program = std::string(state.run.host.edition.programName);
  input.edition = std::string(state.run.host.edition.banner);
  // Only the first purgeRuleCount entries are rules in use; the count must not exceed the size of
  // purgeRules.
  input.rules.assign(state.settings.purgeRules.begin(),
                     state.settings.purgeRules.begin() + state.settings.purgeRuleCount);
  if (state.settings.purgeLimit != 0) input.purgeLimit = state.settings.purgeLimit;
  input.stopsOnPurgeLimit = state.purge.overPurgeLimit;
  input.warnings = warningTexts(state.run.warnings);
  input.stops = stops(state.run.outcome.stops);

  input.counts = userCounts(state);
  input.users.reserve(state.purge.userDecisions.size());
  for (const UserDecision& decision : state.purge.userDecisions) {
    input.users.push_back(pageUser(decision));
  }

  input.followOn = followOnFigures(state);
  callerLogMonths(state.followOn, input);
  return input;
}

}  // namespace keldran
