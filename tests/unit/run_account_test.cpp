#include "preview/run_account.h"

#include <gtest/gtest.h>

#include <string>

#include "run/warnings.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TestHost;

// A run state as a pass over `users` users, the first `removed` of them removed by rule 1,
// leaves it, with the follow-on steps not run.
void judge(RunState& state, int users, int removed) {
  state.settings.purgeRules[0] = {10, 30, 5};
  state.settings.purgeRuleCount = 1;
  state.purge.recordCount = users;
  state.purge.purgedCount = removed;
  for (int i = 1; i <= users; ++i) {
    UserDecision& user = state.purge.userDecisions.emplace_back();
    user.recordNumber = i;
    user.name = "User " + std::to_string(i);
    if (i <= removed) {
      user.outcome = UserOutcome::removedByRule;
      user.rule = 1;
    } else {
      state.purge.keptUserNames.emplace_back();
    }
  }
}

// The account's edges, in both tenses: more removed users than it names, more warnings than a
// run keeps, steps that did not run, and the interrupted run the journal says this run completed.
TEST(RunAccount, NamesTheFirstUsersAndWarningsAndCountsTheRest) {
  TestHost t;
  RunState state(t.host());
  judge(state, 30, 23);
  for (int i = 1; i <= 103; ++i) warn(state.run, "/srv/max/x", "warning " + std::to_string(i));
  state.run.outcome.interruptedRunCompleted = CompletedInterruptedRun{{2026, 12, 21, 4, 30, 0}};

  const std::string past = runAccount(state, Tense::past);
  EXPECT_NE(past.find("  An interrupted run, begun 2026-12-21 04:30, was completed first\n"),
            std::string::npos)
      << past;
  EXPECT_NE(past.find("  Users removed: 23 of 30 records, 7 kept; their records were not saved\n"
                      "    rule 1: level 10, 30 days or more, fewer than 5 calls: 23\n"
                      "  Removed:\n    User 1 (rule 1)\n"),
            std::string::npos)
      << past;
  EXPECT_NE(past.find("    User 20 (rule 1)\n    and 3 more\n"), std::string::npos) << past;
  EXPECT_EQ(past.find("User 21"), std::string::npos);
  EXPECT_NE(past.find("  Last-read files: the step did not run\n"), std::string::npos);
  EXPECT_NE(past.find("    /srv/max/x: warning 100\n    and 3 more\n"), std::string::npos);
  EXPECT_EQ(past.find("warning 101"), std::string::npos);

  const std::string future = runAccount(state, Tense::future);
  EXPECT_NE(future.find("  A run would first complete an interrupted run, begun 2026-12-21 "
                        "04:30\n"),
            std::string::npos)
      << future;
  EXPECT_NE(future.find("  Users a run would remove: 23 of 30 records, 7 kept; their records "
                        "would not be saved\n"),
            std::string::npos);
  EXPECT_NE(future.find("  To be removed:\n"), std::string::npos);
  EXPECT_NE(future.find("  Last-read files: the step would not run\n"), std::string::npos);
}

// The outcome in words follows the first stop, in either tense.
TEST(RunAccount, TheOutcomeInWords) {
  TestHost t;
  RunState state(t.host());
  judge(state, 3, 0);
  EXPECT_EQ(outcomeText(state, Tense::past), "0 (done: nobody needed removing)");
  EXPECT_EQ(outcomeText(state, Tense::future), "0 (done: nobody needs removing)");
  state.run.outcome.stops.push_back(
      {"Active File Found - Purge Later", 5, false, "/m/ACTIVE1.BBS"});
  state.run.outcome.exitCode = 5;
  EXPECT_EQ(outcomeText(state, Tense::past),
            "5 (Active File Found - Purge Later: /m/ACTIVE1.BBS: nothing was changed)");
  state.run.outcome.stops.front() = {"Path/Filename Error #D2008:0075 Occured", 255, true,
                                     "/m/callers.prg", "cannot remove: Permission denied"};
  state.run.outcome.exitCode = 255;
  EXPECT_EQ(outcomeText(state, Tense::past),
            "255 (failed: Path/Filename Error #D2008:0075 Occured: /m/callers.prg (cannot remove: "
            "Permission denied); the users were removed first)");
}

}  // namespace
}  // namespace keldran
