// The picture of a preview: one self-contained HTML page (inline CSS and SVG, no script, nothing
// fetched) that a sysop reads or prints before letting a run go ahead. What would stop the run
// comes first; then the facts, the warnings and a legend; one panel per privilege level with its
// users as marks by days since the last call and number of calls and each purge rule's region
// drawn under them; the follow-on work with the caller log's months; and the tables of the users
// a run would remove and of the exempt ones.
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

#include "io/clock.h"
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
  std::vector<int> byRule = {};  // the users each rule removes: rule n at n - 1
};

struct LastReadFigures {
  int filesChanged = 0;
  int64_t slotsZeroed = 0;
  int64_t bytesCut = 0;
  int filesLeft = 0;  // that the cleaning could not change, and left as they were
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
  // About how many bytes of undo data the run keeps until the next one; none with UNDO N.
  std::optional<int64_t> undoDataBytes;
};

struct YearMonth {
  int year = 1980;
  int month = 1;  // 1..12
  bool operator==(const YearMonth&) const = default;
};

// The caller-log records of one month: those the trim would drop and those it would keep (all of
// them kept when the trim would not run).
struct CallerLogMonth {
  YearMonth month;
  int64_t kept = 0;
  int64_t dropped = 0;
};

// A place where a run would stop.
struct PageStop {
  std::string message;  // in code page 437
  int exitCode = 0;
  bool afterPurge = false;  // the run would stop after the user file was replaced
  bool operator==(const PageStop&) const = default;
};

struct HtmlPageInput {
  std::string bbsTree;            // as the host names it (a host path)
  LocalTime date;                 // of the preview
  bool dateGiven = false;         // the date was named on the command line (--as-of)
  std::string program;            // the program's name, "keldran" or "keldranp"
  std::string edition;            // its banner
  std::vector<PurgeRule> rules;   // in table order: rule n is rules[n - 1]
  std::optional<int> purgeLimit;  // percent
  bool stopsOnPurgeLimit = false;
  // The run's, one line each (in code page 437, host paths as the host names them): at most
  // 100, then "and N more".
  std::vector<std::string> warnings;
  std::vector<PageStop> stops;  // each once, in the order the preview found them
  PageCounts counts;
  std::vector<PageUser> users;  // in file order
  PageFollowOn followOn;
  // Every month from the oldest record's to the newest one's, in date order, the months without
  // a record included; then the records whose date names no month (0, 13, 14 or 15).
  std::vector<CallerLogMonth> callerLogMonths;
  CallerLogMonth callerLogNoMonth;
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
// A mark's title names at most this many of the users it stands for.
inline constexpr size_t namesInTitle = 10;

// An axis on a log scale: a value v stands at log10(v + 1), from the pixel `zero` for 0 to the
// pixel `end` for `top`. A negative value stands on the 0 line.
struct LogAxis {
  double zero = 0;
  double end = 0;
  double top = 1;
};
double axisPosition(const LogAxis& axis, double value);

// A panel's plot: days to the right, calls upwards, and the narrow column at the left for the
// users without a date of their last call. The marks stand between `top` and `bottom`; above
// `top` is a row for each of the panel's rules, holding its label.
struct PlotFrame {
  LogAxis days;
  LogAxis calls;
  double noDateLeft = 0;
  double noDateRight = 0;
  double top = 0;
  double bottom = 0;
};

// The frame of a panel of `panelUsers` users and `panelRules` rules. Every panel has the same
// scales, which reach the largest days and calls of all `users`, and the same width; a panel's
// height grows with the number of its users.
PlotFrame plotFrame(std::span<const PageUser> users, size_t panelUsers, size_t panelRules);

struct Point {
  double x = 0;
  double y = 0;
};
// In the no-date column the users of each verdict have a place of their own across it.
Point markPosition(const PlotFrame& frame, const PageUser& user);

// The levels that get a panel of their own, in level order, and the rest, shown together.
struct PanelChoice {
  std::vector<uint16_t> levels;
  std::vector<uint16_t> otherLevels;
};
PanelChoice choosePanels(std::span<const PageUser> users, std::span<const PurgeRule> rules);

}  // namespace page
}  // namespace keldran
