/*
 * Builds the two page inputs from a shared base. frame() supplies the fixed date, rules and
 * follow-on figures, the callers add users, and countsOf() then tallies the finished list, so the
 * totals agree with it. The small input has its verdicts written by hand, while the large one
 * works them out from the rules that frame() put in, so the rules must be there before its loop
 * runs.
 */
#include "tools/sample/sample_page.h"

#include <string>

namespace keldran::sample {

namespace {

// Rule numbers from 1, as the page names them; 0 when no rule takes the user.
int firstMatchingRule(const std::vector<PurgeRule>& rules, const PageUser& user) {
  // The first match wins, so rule order matters: on level 10 with 400 days, 2 calls give rule 1,
  // but 3 calls fail its limit of 3 and fall to rule 2.
  for (size_t i = 0; i < rules.size(); ++i) {
    const PurgeRule& rule = rules[i];
    // The test for a missing day count comes first and guards the dereference below. The call
    // limit is exclusive and the days inclusive: 20 calls escape a limit of 20, 365 days meet a
    // lapse of 365.
    if (user.days && rule.accessLevel == user.level && rule.callLimit > user.calls &&
        *user.days >= rule.daysLapsed) {
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

PageCounts countsOf(const std::vector<PageUser>& users) {
  PageCounts counts;
  counts.total = static_cast<int>(users.size());
  for (const PageUser& user : users) {
    switch (user.verdict) {
      case Verdict::kept:
        ++counts.kept;
        break;
      case Verdict::exempt:
        // Exempt users count as kept and marked ones as removed, so kept plus removed equals the
        // total.
        ++counts.kept, ++counts.exempt;
        break;
      case Verdict::removedByRule:
        ++counts.removed;
        break;
      case Verdict::markedForRemoval:
        ++counts.removed, ++counts.marked;
        break;
    }
  }
  return counts;
}

HtmlPageInput frame() {
  HtmlPageInput input;
  input.bbsTree = "/srv/bbs/max";
  input.date = {2026, 12, 22, 10, 30, 0};
  input.program = "keldran";
  input.edition = std::string(dosEdition.banner);
  input.rules = {{10, 60, 3}, {10, 365, 20}, {30, 90, 32500}};
  input.purgeLimit = 50;
  input.followOn.lastRead = LastReadFigures{3, 1250, 9600};
  input.followOn.offlineReaderFilesDeleted = 2;
  input.followOn.callerLog = CallerLogFigures{250, 1190, LocalTime{2026, 11, 22}};
  input.followOn.callbackEntriesDropped = 1;
  // No call in September; the trim keeps from November 22nd on.
  const int64_t kept[] = {0, 0, 0, 0, 0, 170, 80};
  // Must agree with the callerLog figures above: kept adds up to 250, dropped to 1190.
  const int64_t dropped[] = {40, 1035, 25, 0, 60, 30, 0};
  for (int i = 0; i < 7; ++i) input.callerLogMonths.push_back({{2026, 6 + i}, kept[i], dropped[i]});
  return input;
}

}  // namespace

HtmlPageInput smallPageInput() {
  HtmlPageInput input = frame();
  input.warnings = {"line 4: 't' is no parameter letter: only upper-case A, D and T are read",
                    "line 7: unknown keyword \"LOG\x1B[2JSTYLE\""};
  input.stops = {{"Active File Found - Purge Later", nodeActiveExit, false}};
  using V = Verdict;
  // Verdicts and rule numbers here are not computed, so a change to the rules in frame() means
  // revising them by hand.
  input.users = {
      {1, "JOHN DOE", 10, 1, 75, V::removedByRule, 1},
      {2, "MARY SMITH", 10, 2, 59, V::kept, 0},  // a day short of rule 1
      {3, "Ann <b>&\"Q\"", 10, 3, 400, V::removedByRule, 2},
      {4, "Jos\x82 M\x81ller", 10, 19, 365, V::removedByRule, 2},
      {5, "CTRL\x1B[31mNAME\x07", 10, 20, 900, V::kept, 0},  // at rule 2's call limit
      {6, "EXEMPT BADDATE", 10, 0, std::nullopt, V::exempt, 0},
      {7, "MARKED USER", 10, 50, 10, V::markedForRemoval, 0},
      {8, "FUTURE CALLER", 10, 1, -3, V::kept, 0},
      {9, "NEGATIVE CALLS", 10, -5, 100, V::removedByRule, 1},
      {10, "NEVER CALLED", 10, 0, std::nullopt, V::kept, 0},
      {11, "OLD TIMER", 30, 5000, 91, V::removedByRule, 3},
      {12, "REGULAR", 30, 200, 89, V::kept, 0},
      {13, "SYSOP", 100, 9000, 0, V::exempt, 0},
      {14, "GUEST", 5, 3, 4000, V::kept, 0},
      {15, "MARY SMITH'S TWIN", 10, 2, 59, V::kept, 0},         // with MARY SMITH and 17, one mark
      {16, "JOHN DOE'S TWIN", 10, 1, 75, V::removedByRule, 1},  // one mark with JOHN DOE
      {17, "MARY SMITH'S SISTER", 10, 2, 59, V::kept, 0},
  };
  input.counts = countsOf(input.users);
  return input;
}

HtmlPageInput largePageInput(int users) {
  HtmlPageInput input = frame();
  uint32_t seed = 12345;
  // Each draw advances the seed, so adding or dropping one changes all later users. `range` must
  // not be 0.
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int i = 1; i <= users; ++i) {
    PageUser user;
    user.recordNumber = i;
    user.name = "User Number " + std::to_string(i);
    user.level = static_cast<uint16_t>(i % 4 == 0 ? 10 : i % 4 == 1 ? 30 : 5 * next(40));
    user.calls = static_cast<int16_t>(next(2) == 0 ? next(30) : next(20000));
    if (next(50) != 0) user.days = static_cast<int32_t>(next(next(2) == 0 ? 400 : 8000));
    // Crowds, as real user files have them: one call a year ago, and never a call.
    if (i % 6 == 0) user.calls = 1, user.days = 400;
    // Runs after the line above so that it wins: user 78, divisible by 6 and 13, ends with no
    // calls and no days.
    if (i % 13 == 0) user.calls = 0, user.days.reset();
    if (i % 97 == 0) {
      user.verdict = Verdict::exempt;
    } else if (i % 89 == 0) {
      user.verdict = Verdict::markedForRemoval;
    } else if ((user.rule = firstMatchingRule(input.rules, user)) != 0) {
      user.verdict = Verdict::removedByRule;
    }
    input.users.push_back(std::move(user));
  }
  input.counts = countsOf(input.users);
  return input;
}

}  // namespace keldran::sample
