// The account of a run in a few lines: how it ended, whom it removed, what each step after the
// purge changed, the files it replaced, whose rights it took and what it warned about. One
// formatter in two tenses: what a run did (--summary, after a real run) and what a run would do
// (the totals that end the preview's report). Every figure comes from the run state, through
// the same counts the page takes (preview/page_input.h); nothing is counted a second time.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

enum class Tense {
  past,    // a run: what it did
  future,  // a preview: what a run would do
};

// At most this many removed users are named; the rest are counted.
inline constexpr size_t namedRemovals = 20;

// The account's lines, each beginning with two blanks and ending in "\n".
std::string runAccount(const RunState& state, Tense tense);

// The whole summary a run writes on standard output with --summary: a title line naming the
// program, then the account in the past tense.
std::string runSummary(const RunState& state);

// A stop as the account and the check name it: its message, the host file it is about and why
// ("MAX.PRM file NOT found: /srv/max/MAX.PRM").
std::string stopText(const RunStop& stop);

// The exit code in words: "0 (done)", "5 (Active File Found - Purge Later: nothing was
// changed)", "255 (failed: ...)".
std::string outcomeText(const RunState& state, Tense tense);

}  // namespace keldran
