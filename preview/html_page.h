// The picture of a preview: one self-contained HTML page (inline CSS and SVG, no script, nothing
// fetched) that shows, per privilege level, every user as a mark by days since the last call and
// number of calls, with each purge rule's region drawn over them, and the follow-on work.
//
// The page holds no decisions of its own: the input carries the verdicts, counts and figures as
// the preview found them, and the page only draws them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/run_state.h"

namespace keldran {

enum class Verdict {
  kept,              // no rule takes the user
  removedByRule,     // PageUser::rule names the rule
  exempt,            // kept whatever the rules say
  markedForRemoval,  // removed whatever the rules say
};

struct PageUser {
  int recordNumber = 0;  // from 1, in file order
  std::string name;      // the name field's bytes up to its first NUL, in code page 437
  uint16_t level = 0;
  int16_t calls = 0;
  // Days since the last call; empty when the last call is 0 or its date cannot be read. A date in
  // the future gives a negative number.
  std::optional<int32_t> days;
  Verdict verdict = Verdict::kept;
  int rule = 0;  // the removing rule's number (from 1) when the verdict is removedByRule
};

// How many users have each verdict.
struct VerdictTally {
  int kept = 0;
  int removedByRule = 0;
  int exempt = 0;
  int markedForRemoval = 0;

  void add(Verdict verdict) {
    switch (verdict) {
      case Verdict::kept:
        ++kept;
        break;
      case Verdict::removedByRule:
        ++removedByRule;
        break;
      case Verdict::exempt:
        ++exempt;
        break;
      case Verdict::markedForRemoval:
        ++markedForRemoval;
        break;
    }
  }
};

struct PageCounts {
  int removed = 0;  // by a rule or marked for removal
  int total = 0;    // records of the user file
  int kept = 0;     // exempt users included
  int exempt = 0;
  int marked = 0;
};

struct LastReadFigures {
  int filesChanged = 0;
  int64_t slotsZeroed = 0;
  int64_t bytesCut = 0;
};

struct CallerLogFigures {
  int64_t kept = 0;
  int64_t dropped = 0;
  std::optional<LocalTime> oldestKept;  // the date of the oldest record kept; only the date shows
};

// Each task's figures; an empty one is a task that would not run.
struct PageFollowOn {
  std::optional<LastReadFigures> lastRead;
  std::optional<int> offlineReaderFilesDeleted;
  std::optional<CallerLogFigures> callerLog;
  std::optional<int> callbackEntriesDropped;
};

struct YearMonth {
  int year = 1980;
  int month = 1;  // 1..12
  bool operator==(const YearMonth&) const = default;
};

struct CallerLogMonth {
  YearMonth month;
  int64_t records = 0;
};

struct HtmlPageInput {
  std::string bbsTree;            // as the host names it (a host path)
  LocalTime date;                 // of the preview
  std::string program;            // the program's name, "keldran" or "keldranp"
  std::string edition;            // its banner
  std::vector<PurgeRule> rules;   // in table order: rule n is rules[n - 1]
  std::optional<int> purgeLimit;  // percent
  bool stopsOnPurgeLimit = false;
  // The text report's, one line each (in code page 437), at most 100 of the control file's and
  // then "and N more", then what would stop the run.
  std::vector<std::string> warnings;
  PageCounts counts;
  std::vector<PageUser> users;  // in file order
  PageFollowOn followOn;
  std::vector<CallerLogMonth> callerLogMonths;  // in the order of the log
  // The month of the first record the trim keeps; empty when it would keep none. Whether the trim
  // would run at all is followOn.callerLog.
  std::optional<YearMonth> trimKeepsFrom;
};

// The bytes that every page begins with, whichever program drew it: an existing file that does
// not begin with them is no page of the program, and a new page never replaces it.
inline constexpr std::string_view pageBeginning =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Keldran";

// The whole page, all of it UTF-8: the BBS tree is turned from a host path and every other text
// from code page 437 (see preview/shown_text.h), and every text is escaped for HTML, with
// control bytes replaced as in the log.
std::string htmlPage(const HtmlPageInput& input);

// ---------------------------------------------------------------- the geometry, for the tests

namespace page {

inline constexpr int maxPanels = 24;
inline constexpr int dayTicks[] = {0, 7, 30, 90, 365, 1000, 3650};
inline constexpr int callTicks[] = {0, 1, 10, 100, 1000, 10000};

// An axis on a log scale: a value v stands at log10(v + 1), from the pixel `zero` for 0 to the
// pixel `end` for `top`. A negative value stands on the 0 line.
struct LogAxis {
  double zero = 0;
  double end = 0;
  double top = 1;
};
double axisPosition(const LogAxis& axis, double value);

// A panel's plot: days to the right, calls upwards, and the narrow column at the left for the
// users without a date of their last call. Every panel of a page has the same frame.
struct PlotFrame {
  LogAxis days;
  LogAxis calls;
  double noDateLeft = 0;
  double noDateRight = 0;
};
PlotFrame plotFrame(std::span<const PageUser> users);

struct Point {
  double x = 0;
  double y = 0;
};
Point markPosition(const PlotFrame& frame, const PageUser& user);

// The levels that get a panel of their own, in level order, and the rest, shown together.
struct PanelChoice {
  std::vector<uint16_t> levels;
  std::vector<uint16_t> otherLevels;
};
PanelChoice choosePanels(std::span<const PageUser> users, std::span<const PurgeRule> rules);

}  // namespace page
}  // namespace keldran
