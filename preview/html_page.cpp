// The preview page, written straight into one string: the head with its style sheet; what would
// stop the run, in a box of its own; the facts of the preview, the control file's warnings and the
// legend; one panel of marks per chosen level and the "other levels" panel; the follow-on work
// with the caller log's months; and the tables of the users a run would remove and of the exempt
// users.
//
// A mark is one SVG element whose class names its verdict. It stands for every user of its level
// with the same verdict, days and calls: its data-users attribute and the number beside it say how
// many, and its <title> names them (the first ten), so a browser shows them on hover and a test
// can count the users a panel holds. A rule's region is the set of points with days at least D and
// calls below T; its edges lie half a unit inside the whole numbers on either side, so a mark on
// the scale is never on an edge. A rule's label stands in a row of its own above the marks, and
// each number beside its mark, or led out to a free place near it, where it covers no mark and no
// other number.
#include "preview/html_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "config/control_file.h"
#include "io/text.h"
#include "preview/shown_text.h"

namespace keldran {
namespace page {
namespace {

// A panel's picture, in SVG pixels. The page draws it as wide as the window, so the width holds
// a full-width panel at its natural size; the height depends on the panel.
constexpr double plotWidth = 1200;
constexpr double callLabelsRight = 58;  // the calls' tick labels end here
constexpr double noDateColumnLeft = 64;
constexpr double noDateColumnRight = 112;
constexpr double daysZero = 128;
constexpr double daysEnd = 1160;
constexpr double plotRight = 1180;
// Above the marks: a row for each rule's label (at least one, which holds the calls' title).
constexpr double ruleRowHeight = 19;
constexpr double ruleRowsTop = 6;
// The calls' 0 and top lie this far inside the marks' area, so a mark on them is drawn whole.
constexpr double marksInset = 12;
// The marks' area of a panel of one user, and of the largest panels.
constexpr double smallestMarksHeight = 150;
constexpr double largestMarksHeight = 420;
// Below the marks: the days' tick labels and the axis title.
constexpr double tickLabelsBelow = 16;
constexpr double axisTitleBelow = 34;
constexpr double plotBelow = 42;

double marksHeight(size_t users) {
  const double height =
      smallestMarksHeight + 75 * std::log10(static_cast<double>(std::max<size_t>(users, 1)));
  return std::min(height, largestMarksHeight);
}

}  // namespace

double axisPosition(const LogAxis& axis, double value) {
  const double share = std::log10(std::max(value, 0.0) + 1) / std::log10(axis.top + 1);
  return axis.zero + share * (axis.end - axis.zero);
}

PlotFrame plotFrame(std::span<const PageUser> users, size_t panelUsers, size_t panelRules) {
  double mostDays = dayTicks[std::size(dayTicks) - 1];
  double mostCalls = callTicks[std::size(callTicks) - 1];
  for (const PageUser& user : users) {
    if (user.days) mostDays = std::max(mostDays, static_cast<double>(*user.days));
    mostCalls = std::max(mostCalls, static_cast<double>(user.calls));
  }
  PlotFrame frame;
  frame.top =
      ruleRowsTop + ruleRowHeight * static_cast<double>(std::max<size_t>(panelRules, 1)) + 6;
  frame.bottom = frame.top + marksHeight(panelUsers);
  frame.days = {daysZero, daysEnd, mostDays};
  frame.calls = {frame.bottom - marksInset, frame.top + marksInset, mostCalls};
  frame.noDateLeft = noDateColumnLeft;
  frame.noDateRight = noDateColumnRight;
  return frame;
}

Point markPosition(const PlotFrame& frame, const PageUser& user) {
  const double y = axisPosition(frame.calls, user.calls);
  if (user.days) return {axisPosition(frame.days, *user.days), y};
  const double width = frame.noDateRight - frame.noDateLeft;
  switch (user.verdict) {
    case Verdict::kept:
      return {frame.noDateLeft + width / 5, y};
    case Verdict::markedForRemoval:
      return {frame.noDateRight - width / 5, y};
    case Verdict::exempt:
    case Verdict::removedByRule:  // no rule takes a user without a date
      break;
  }
  return {(frame.noDateLeft + frame.noDateRight) / 2, y};
}

PanelChoice choosePanels(std::span<const PageUser> users, std::span<const PurgeRule> rules) {
  std::map<uint16_t, int> usersOfLevel;
  for (const PageUser& user : users) ++usersOfLevel[user.level];
  std::set<uint16_t> ruled;
  for (const PurgeRule& rule : rules) {
    if (rule.accessLevel < 0 || rule.accessLevel > 0xFFFF) continue;  // matches no user
    const auto level = static_cast<uint16_t>(rule.accessLevel);
    ruled.insert(level);
    usersOfLevel.try_emplace(level, 0);
  }
  std::vector<uint16_t> order;
  for (const auto& [level, count] : usersOfLevel) order.push_back(level);
  // Levels with a rule first, then by the number of users; the lower level wins a tie.
  std::stable_sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) {
    const bool aRuled = ruled.contains(a);
    const bool bRuled = ruled.contains(b);
    if (aRuled != bRuled) return aRuled;
    return usersOfLevel[a] > usersOfLevel[b];
  });
  const auto shown = static_cast<std::ptrdiff_t>(std::min<size_t>(order.size(), maxPanels));
  PanelChoice choice{{order.begin(), order.begin() + shown}, {order.begin() + shown, order.end()}};
  std::sort(choice.levels.begin(), choice.levels.end());
  std::sort(choice.otherLevels.begin(), choice.otherLevels.end());
  return choice;
}

}  // namespace page

namespace {

using page::PlotFrame;
using page::Point;

// ---------------------------------------------------------------- text

void appendEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
  }
}

// The program's and the BBS's own text, in code page 437: names, warnings, the edition.
void appendText(std::string& out, std::string_view cp437) {
  for (char c : shownText(cp437)) appendEscaped(out, c);
}

void appendHostPath(std::string& out, std::string_view hostPath) {
  for (char c : shownHostPath(hostPath)) appendEscaped(out, c);
}

// A coordinate, with one decimal whatever the locale.
void appendNumber(std::string& out, double value) {
  char digits[32];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
  out.append(digits, result.ptr);
}

// Every quantity the page shows has its thousands separated: counts, days, calls, records and
// bytes. Numbers that name something (a record, a level, a rule, an exit code) are shown plain.
void appendNumber(std::string& out, int64_t value) {
  out += groupedNumber(value);
}

void appendTwoDigits(std::string& out, int value) {
  out += zeroPadded(static_cast<uint64_t>(value), 2);
}

void appendMonth(std::string& out, const YearMonth& month) {
  out += std::to_string(month.year);
  out += '-';
  appendTwoDigits(out, month.month);
}

void appendDate(std::string& out, const LocalTime& date) {
  appendMonth(out, {date.year, date.month});
  out += '-';
  appendTwoDigits(out, date.day);
}

// "1 call", "2 calls".
void appendCount(std::string& out, int64_t count, std::string_view one, std::string_view many) {
  appendNumber(out, count);
  out += ' ';
  out += count == 1 ? one : many;
}

std::string counted(int64_t count, std::string_view one, std::string_view many) {
  std::string text;
  appendCount(text, count, one, many);
  return text;
}

// ---------------------------------------------------------------- the head

constexpr std::string_view styleSheet = R"(
body { font: 14px/1.4 sans-serif; color: #222; background: #fff; margin: 1.5em; }
h1 { font-size: 1.4em; margin: 0 0 .4em; }
h2 { font-size: 1.15em; margin: .6em 0 .2em; }
table { border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: .15em .8em .15em 0; }
td.number, th.number { text-align: right; }
section.stops { border: 2px solid #c23b22; background: #fdf0ed; padding: .4em 1em .6em;
                margin: 0 0 1em; }
section.stops h2 { margin-top: .2em; color: #a02a14; }
section.stops ul { margin: .2em 0; padding-left: 1.2em; }
ul.warnings li { color: #8a4b00; }
table.legend td, table.legend th { vertical-align: middle; }
table.legend th { font-weight: normal; white-space: nowrap; }
svg.swatch { display: inline-block; width: 22px; height: 16px; vertical-align: middle; }
section.panel { margin: 1.6em 0; }
p.summary, p.note { margin: 0 0 .3em; color: #444; }
svg.plot, svg.months { display: block; width: 100%; height: auto; }
svg text { font-size: 12px; fill: #333; }
.grid { stroke: #e2e2e2; stroke-width: 1; }
.axis { stroke: #777; stroke-width: 1; }
.no-date { fill: #f1f1f1; }
.user, .key { stroke-width: 1.4; }
.kept { fill: none; stroke: #2866a8; }
.removed { fill: #c23b22; stroke: none; }
.exempt { fill: none; stroke: #2d8650; }
.marked { fill: #7a3fb0; stroke: none; }
text.count { font-size: 12px; font-weight: bold; fill: #222; paint-order: stroke; stroke: #fff;
             stroke-width: 3; }
.leader { stroke: #555; stroke-width: .8; }
.rule { fill-opacity: .13; stroke-opacity: .8; stroke-width: 1; stroke-dasharray: 5 3; }
.rule-span { stroke-width: 2; fill: none; }
.shade0 { fill: #c23b22; stroke: #c23b22; }
.shade1 { fill: #d98a00; stroke: #d98a00; }
.shade2 { fill: #8a5a00; stroke: #8a5a00; }
.shade3 { fill: #a0307a; stroke: #a0307a; }
text.rule-label { font-size: 13px; fill: #5a1a0e; }
.month.kept { fill: #2866a8; stroke: none; }
.month.dropped { fill: #b8b8b8; stroke: none; }
.trim { stroke: #c23b22; stroke-width: 1.5; stroke-dasharray: 4 2; }
text.trim-label { fill: #c23b22; }
.levels { columns: 8 7em; }
table.users { margin: .3em 0 1em; }
table.users th { border-bottom: 1px solid #999; }
table.users tbody tr:nth-child(even) { background: #f4f4f4; }
@page { size: landscape; margin: 12mm; }
@media print {
  body { margin: 0; }
  section.panel, section.stops, table.legend, svg.months { break-inside: avoid;
                                                         page-break-inside: avoid; }
  table.users { font-size: 11px; line-height: 1.25; }
  table.users th, table.users td { padding: 0 .8em 0 0; }
  table.users tr { break-inside: avoid; page-break-inside: avoid; }
  table.users tbody tr:nth-child(even) { background: none; }
  section.users { break-before: page; page-break-before: always; }
}
)";

void appendHead(std::string& out, const HtmlPageInput& input) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendText(out, trimBlanks(input.edition));
  out += " preview of ";
  appendHostPath(out, input.bbsTree);
  out += "</title>\n<style>";
  out += styleSheet;
  out += "</style>\n</head>\n";
}

// ---------------------------------------------------------------- what would stop the run

bool stopsBeforePurge(const HtmlPageInput& input) {
  return std::any_of(input.stops.begin(), input.stops.end(),
                     [](const PageStop& stop) { return !stop.afterPurge; });
}

// Each stop once; the first one is where a run would stop.
void appendStops(std::string& out, const HtmlPageInput& input) {
  if (input.stops.empty()) return;
  out += "<section class=\"stops\">\n<h2>A run would stop</h2>\n<ul>\n";
  for (size_t i = 0; i < input.stops.size(); ++i) {
    const PageStop& stop = input.stops[i];
    out += "<li><strong>";
    appendText(out, trimBlanks(stop.message));
    out += "</strong> (exit " + std::to_string(stop.exitCode) + "): ";
    if (i > 0) {
      out += "also found, as the preview went on past the first stop";
    } else if (stop.afterPurge) {
      out += "a run would stop here, after removing the users below";
    } else {
      out += "a run would stop here and remove nobody";
    }
    out += "</li>\n";
  }
  out += "</ul>\n</section>\n";
}

// ---------------------------------------------------------------- the facts and the legend

void appendFact(std::string& out, std::string_view label, const std::string& valueHtml) {
  out += "<tr><th>";
  out += label;
  out += "</th><td>";
  out += valueHtml;
  out += "</td></tr>\n";
}

std::string rulesHtml(const HtmlPageInput& input) {
  if (input.rules.empty()) return "none";
  std::string html = "<ul class=\"rules\">";
  for (size_t i = 0; i < input.rules.size(); ++i) {
    html += "<li>" + purgeRuleText(static_cast<int>(i + 1), input.rules[i]) + "</li>";
  }
  return html + "</ul>";
}

std::string purgeLimitHtml(const HtmlPageInput& input) {
  if (!input.purgeLimit) return "none set";
  return groupedNumber(*input.purgeLimit) + "% of the records: " +
         (input.stopsOnPurgeLimit ? "<strong>a run would stop on it and remove nobody</strong>"
                                  : "a run stays within it");
}

std::string countsHtml(const PageCounts& counts) {
  return "would remove <strong>" + groupedNumber(counts.removed) + "</strong> of " +
         groupedNumber(counts.total) + "; kept " + groupedNumber(counts.kept) + "; exempt " +
         groupedNumber(counts.exempt) + "; marked for removal " + groupedNumber(counts.marked);
}

void appendLegendRow(std::string& out, std::string_view swatch, std::string_view term,
                     std::string_view meaning) {
  out += "<tr><td><svg class=\"swatch\" viewBox=\"0 0 22 16\" role=\"img\">";
  out += swatch;
  out += "</svg></td><th>";
  out += term;
  out += "</th><td>";
  out += meaning;
  out += "</td></tr>\n";
}

// What each kind of mark and shape means. Exempt and marked are the user record's own state,
// which the rules do not override.
void appendLegend(std::string& out) {
  out += "<table class=\"legend\">\n";
  appendLegendRow(out, "<circle class=\"key kept\" cx=\"11\" cy=\"8\" r=\"4\"/>", "kept",
                  "no rule takes the user");
  appendLegendRow(out, "<rect class=\"key removed\" x=\"7\" y=\"4\" width=\"8\" height=\"8\"/>",
                  "removed by a rule",
                  "the user is in a rule's region: that many days or more since the last call "
                  "and fewer calls than the rule's limit");
  appendLegendRow(out, "<polygon class=\"key exempt\" points=\"11,3 16,8 11,13 6,8\"/>", "exempt",
                  "the user record's state is 2, \"keep\": the user is kept whatever the rules "
                  "say");
  appendLegendRow(out, "<polygon class=\"key marked\" points=\"11,3.5 15.5,12.5 6.5,12.5\"/>",
                  "marked for removal",
                  "the user record's state is 1, \"remove\": the user is removed whatever the "
                  "rules say");
  appendLegendRow(out, "<rect class=\"rule shade0\" x=\"1\" y=\"2\" width=\"20\" height=\"12\"/>",
                  "a rule's region",
                  "the days and calls a rule takes; the rule is named in the row above the "
                  "marks, over the days it takes");
  appendLegendRow(out, "<text class=\"count\" x=\"11\" y=\"12\" text-anchor=\"middle\">3</text>",
                  "a number beside a mark",
                  "the mark stands for that many users of the level with the same outcome, days "
                  "and calls; its title names them");
  appendLegendRow(out, "<rect class=\"no-date\" x=\"5\" y=\"0\" width=\"12\" height=\"16\"/>",
                  "no date",
                  "the users who never called or whose last call is no valid day; no rule takes "
                  "them");
  out += "</table>\n";
}

void appendHeader(std::string& out, const HtmlPageInput& input) {
  out += "<header>\n<h1>Purge preview</h1>\n";
  appendStops(out, input);
  out += "<table class=\"facts\">\n";
  std::string value;
  appendHostPath(value, input.bbsTree);
  appendFact(out, "BBS tree", value);
  value.clear();
  appendDate(value, input.date);
  value += ' ';
  appendTwoDigits(value, input.date.hour);
  value += ':';
  appendTwoDigits(value, input.date.minute);
  if (input.dateGiven) value += " (as of this date, given with --as-of)";
  appendFact(out, "Date", value);
  value.clear();
  appendText(value, input.program);
  value += " (";
  appendText(value, trimBlanks(input.edition));
  value += ')';
  appendFact(out, "Program", value);
  appendFact(out, "Rules", rulesHtml(input));
  appendFact(out, "Purge limit", purgeLimitHtml(input));
  appendFact(out, "Users", countsHtml(input.counts));
  out += "</table>\n";
  if (!input.warnings.empty()) {
    out += "<h2>Warnings</h2>\n<ul class=\"warnings\">\n";
    for (const std::string& warning : input.warnings) {
      out += "<li>";
      appendText(out, warning);
      out += "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "<h2>Legend</h2>\n";
  appendLegend(out);
  out += "</header>\n";
}

// ---------------------------------------------------------------- shapes

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  bool within(const Box& area) const {
    return left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom;
  }
};

// The boxes drawn so far in a panel, kept in square cells so that a box is checked only against
// those near it.
class BoxGrid {
 public:
  explicit BoxGrid(double height)
      : columns_(static_cast<size_t>(page::plotWidth / cell) + 1),
        rows_(static_cast<size_t>(std::max(height, 0.0) / cell) + 1),
        cells_(columns_ * rows_) {}

  void add(const Box& box) {
    for (size_t cell : cellsOf(box)) cells_[cell].push_back(boxes_.size());
    boxes_.push_back(box);
  }

  // How many of the boxes added overlap `box`.
  int overlaps(const Box& box) const {
    std::set<size_t> found;
    for (size_t cell : cellsOf(box)) {
      for (size_t index : cells_[cell]) {
        if (boxes_[index].overlaps(box)) found.insert(index);
      }
    }
    return static_cast<int>(found.size());
  }

 private:
  static constexpr double cell = 32;

  static size_t cellIndex(double value, size_t count) {
    if (value <= 0) return 0;
    return std::min(static_cast<size_t>(value / cell), count - 1);
  }
  std::vector<size_t> cellsOf(const Box& box) const {
    std::vector<size_t> cells;
    for (size_t row = cellIndex(box.top, rows_); row <= cellIndex(box.bottom, rows_); ++row) {
      for (size_t column = cellIndex(box.left, columns_); column <= cellIndex(box.right, columns_);
           ++column) {
        cells.push_back(row * columns_ + column);
      }
    }
    return cells;
  }

  size_t columns_;
  size_t rows_;
  std::vector<std::vector<size_t>> cells_;
  std::vector<Box> boxes_;
};

void appendLine(std::string& out, std::string_view cssClass, double x1, double y1, double x2,
                double y2) {
  out += "<line class=\"";
  out += cssClass;
  out += "\" x1=\"";
  appendNumber(out, x1);
  out += "\" y1=\"";
  appendNumber(out, y1);
  out += "\" x2=\"";
  appendNumber(out, x2);
  out += "\" y2=\"";
  appendNumber(out, y2);
  out += "\"/>";
}

void appendRect(std::string& out, std::string_view cssClass, const Box& box) {
  out += "<rect class=\"";
  out += cssClass;
  out += "\" x=\"";
  appendNumber(out, box.left);
  out += "\" y=\"";
  appendNumber(out, box.top);
  out += "\" width=\"";
  appendNumber(out, box.right - box.left);
  out += "\" height=\"";
  appendNumber(out, box.bottom - box.top);
  out += '"';
}

void appendLabel(std::string& out, double x, double y, std::string_view anchor,
                 std::string_view text, std::string_view cssClass = {}) {
  out += "<text";
  if (!cssClass.empty()) {
    out += " class=\"";
    out += cssClass;
    out += '"';
  }
  out += " x=\"";
  appendNumber(out, x);
  out += "\" y=\"";
  appendNumber(out, y);
  out += "\" text-anchor=\"";
  out += anchor;
  out += "\">";
  out += text;
  out += "</text>";
}

// ---------------------------------------------------------------- a panel

struct PanelRule {
  int number;  // from 1
  PurgeRule rule;
};

// The users of one level with the same verdict (and rule), days and calls, in file order.
struct MarkGroup {
  std::vector<const PageUser*> users;
  const PageUser& first() const { return *users.front(); }
};

struct Panel {
  std::string heading;
  std::vector<const PageUser*> users;
  std::vector<PanelRule> rules;
  bool mixedLevels = false;  // the "other levels" panel: titles name the level
};

// The removed users are drawn last, so that where marks crowd, those the rules take show.
int drawOrder(Verdict verdict) {
  switch (verdict) {
    case Verdict::kept:
      return 0;
    case Verdict::exempt:
      return 1;
    case Verdict::markedForRemoval:
      return 2;
    case Verdict::removedByRule:
      return 3;
  }
  return 0;
}

std::vector<MarkGroup> markGroups(const Panel& panel) {
  using Key = std::tuple<int, uint16_t, int, bool, int32_t, int16_t>;
  std::map<Key, MarkGroup> groups;
  for (const PageUser* user : panel.users) {
    const Key key{drawOrder(user->verdict), user->level, user->rule, user->days.has_value(),
                  user->days.value_or(0),   user->calls};
    groups[key].users.push_back(user);
  }
  std::vector<MarkGroup> ordered;
  ordered.reserve(groups.size());
  for (auto& [key, group] : groups) ordered.push_back(std::move(group));
  return ordered;
}

Box ruleRegion(const PlotFrame& frame, const PurgeRule& rule) {
  const double top = page::axisPosition(frame.calls, rule.callLimit - 0.5);
  return {page::axisPosition(frame.days, rule.daysLapsed - 0.5), std::max(top, frame.top),
          page::plotRight, frame.bottom};
}

void appendAxes(std::string& out, const PlotFrame& frame) {
  appendRect(out, "no-date", {frame.noDateLeft, frame.top, frame.noDateRight, frame.bottom});
  out += "/>\n";
  const double ticksY = frame.bottom + page::tickLabelsBelow;
  appendLabel(out, (frame.noDateLeft + frame.noDateRight) / 2, ticksY, "middle", "no date");
  for (int days : page::dayTicks) {
    const double x = page::axisPosition(frame.days, days);
    appendLine(out, "grid", x, frame.top, x, frame.bottom);
    appendLabel(out, x, ticksY, "middle", groupedNumber(days));
  }
  for (int calls : page::callTicks) {
    const double y = page::axisPosition(frame.calls, calls);
    appendLine(out, "grid", frame.noDateLeft, y, page::plotRight, y);
    appendLabel(out, page::callLabelsRight, y + 4, "end", groupedNumber(calls));
  }
  appendLine(out, "axis", frame.days.zero, frame.top, frame.days.zero, frame.bottom);
  appendLine(out, "axis", frame.noDateLeft, frame.bottom, page::plotRight, frame.bottom);
  out += '\n';
  appendLabel(out, (frame.days.zero + frame.days.end) / 2, frame.bottom + page::axisTitleBelow,
              "middle", "days since the last call");
  appendLabel(out, 8, frame.top - 6, "start", "calls");
  out += '\n';
}

void appendRegions(std::string& out, const Panel& panel, const PlotFrame& frame) {
  for (size_t i = 0; i < panel.rules.size(); ++i) {
    appendRect(out, "rule shade" + std::to_string(i % 4), ruleRegion(frame, panel.rules[i].rule));
    out += "><title>" + purgeRuleText(panel.rules[i].number, panel.rules[i].rule) +
           "</title></rect>\n";
  }
}

// About the width of a label of `text` at `fontSize` pixels: no glyph of the page's figures and
// rule texts is wider than this share of the size in the usual sans-serif fonts (in bold for the
// marks' numbers), so the box that is kept free of marks holds the label as a browser draws it.
double labelWidth(std::string_view text, double fontSize, bool bold = false) {
  return static_cast<double>(text.size()) * fontSize * (bold ? 0.75 : 0.66);
}

// Each rule's label in its own row above the marks, over the days its region takes: the text
// stands on a line from the region's left edge to the plot's right, starting at the line's start,
// or ending at its end when it would not fit.
void appendRuleLabels(std::string& out, const Panel& panel, const PlotFrame& frame) {
  for (size_t i = 0; i < panel.rules.size(); ++i) {
    const Box region = ruleRegion(frame, panel.rules[i].rule);
    const double rowBottom = page::ruleRowsTop + page::ruleRowHeight * static_cast<double>(i + 1);
    appendLine(out, "rule-span shade" + std::to_string(i % 4), region.left, rowBottom - 1,
               region.right, rowBottom - 1);
    const std::string text = purgeRuleText(panel.rules[i].number, panel.rules[i].rule);
    const bool fits = region.left + 4 + labelWidth(text, 13) <= page::plotRight;
    appendLabel(out, fits ? region.left + 4 : page::plotRight - 4, rowBottom - 5,
                fits ? "start" : "end", text, "rule-label");
    out += '\n';
  }
}

void appendDays(std::string& out, const PageUser& user) {
  if (!user.days) {
    out += "no date";
  } else if (*user.days < 0) {
    appendCount(out, -static_cast<int64_t>(*user.days), "day", "days");
    out += " in the future (shown at 0)";
  } else {
    appendCount(out, *user.days, "day", "days");
  }
}

void appendVerdict(std::string& out, const PageUser& user) {
  switch (user.verdict) {
    case Verdict::kept:
      out += "kept";
      break;
    case Verdict::removedByRule:
      out += "removed by rule " + std::to_string(user.rule);
      break;
    case Verdict::exempt:
      out += "exempt";
      break;
    case Verdict::markedForRemoval:
      out += "marked for removal";
      break;
  }
}

void appendFigures(std::string& out, const PageUser& user) {
  appendCount(out, user.calls, "call", "calls");
  if (user.calls < 0) out += " (shown at 0)";
  out += ", ";
  appendDays(out, user);
  out += ", ";
  appendVerdict(out, user);
}

// One user: "record 7: JOHN DOE, 3 calls, 120 days, removed by rule 1". More: "12 users, 3 calls,
// 120 days, removed by rule 1: JOHN DOE, ... (the first ten) and 2 more".
void appendTitle(std::string& out, const MarkGroup& group, bool withLevel) {
  const PageUser& first = group.first();
  out += "<title>";
  if (group.users.size() == 1) {
    out += "record " + std::to_string(first.recordNumber);
    out += ": ";
    appendText(out, first.name);
    if (withLevel) out += ", level " + std::to_string(first.level);
    out += ", ";
    appendFigures(out, first);
    out += "</title>";
    return;
  }
  appendCount(out, static_cast<int64_t>(group.users.size()), "user", "users");
  if (withLevel) out += " of level " + std::to_string(first.level);
  out += ", ";
  appendFigures(out, first);
  out += ": ";
  const size_t named = std::min(group.users.size(), page::namesInTitle);
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) out += ", ";
    appendText(out, group.users[i]->name);
  }
  if (named < group.users.size()) {
    out += " and ";
    appendNumber(out, static_cast<int64_t>(group.users.size() - named));
    out += " more";
  }
  out += "</title>";
}

void appendPoints(std::string& out, Point centre, std::initializer_list<Point> offsets) {
  out += " points=\"";
  bool first = true;
  for (const Point& offset : offsets) {
    if (!first) out += ' ';
    first = false;
    appendNumber(out, centre.x + offset.x);
    out += ',';
    appendNumber(out, centre.y + offset.y);
  }
  out += '"';
}

// Half the width of each verdict's shape.
double markRadius(Verdict verdict) {
  switch (verdict) {
    case Verdict::exempt:
      return 5;
    case Verdict::markedForRemoval:
      return 4.5;
    case Verdict::kept:
    case Verdict::removedByRule:
      break;
  }
  return 4;
}

Box markBox(Point at, Verdict verdict) {
  const double r = markRadius(verdict);
  return {at.x - r, at.y - r, at.x + r, at.y + r};
}

// Kept: a hollow circle; removed: a filled square; exempt: a hollow diamond; marked: a filled
// triangle. Each shape is centred on the point (a polygon by its bounding box).
void appendMark(std::string& out, Point at, const MarkGroup& group, bool withLevel) {
  const PageUser& user = group.first();
  const double r = markRadius(user.verdict);
  const char* element = "circle";
  switch (user.verdict) {
    case Verdict::kept:
      out += "<circle class=\"user kept\" cx=\"";
      appendNumber(out, at.x);
      out += "\" cy=\"";
      appendNumber(out, at.y);
      out += "\" r=\"4\"";
      break;
    case Verdict::removedByRule:
      element = "rect";
      appendRect(out, "user removed", markBox(at, user.verdict));
      break;
    case Verdict::exempt:
      element = "polygon";
      out += "<polygon class=\"user exempt\"";
      appendPoints(out, at, {{0, -r}, {r, 0}, {0, r}, {-r, 0}});
      break;
    case Verdict::markedForRemoval:
      element = "polygon";
      out += "<polygon class=\"user marked\"";
      appendPoints(out, at, {{0, -r}, {r, r}, {-r, r}});
      break;
  }
  out += " data-level=\"" + std::to_string(user.level) + "\" data-users=\"" +
         std::to_string(group.users.size()) + "\">";
  appendTitle(out, group, withLevel);
  out += "</";
  out += element;
  out += ">\n";
}

// Where the number beside a mark goes: the first of right, left, above, below and the corners
// that lies in the marks' area and covers no mark and no number placed before. Where the marks
// crowd, the number moves farther out, on rings around its mark, and a thin line leads to it; only
// when no place on them is free either does it go where it covers least.
struct CountPlace {
  double x = 0, y = 0;
  std::string_view anchor;
  Box box;
  bool led = false;  // away from its mark, with a line to it
};

CountPlace countPlace(const PlotFrame& frame, const BoxGrid& taken, Point at, double r,
                      std::string_view text) {
  // The box is half a pixel wider on each side than the text, for the coordinates' rounding.
  constexpr double fontSize = 12, ascent = 12, descent = 3.8, gap = 3, margin = 0.5;
  const double width = labelWidth(text, fontSize, true);
  const auto place = [&](double x, double baseline, std::string_view anchor, bool led = false) {
    const double left = anchor == "start" ? x : anchor == "end" ? x - width : x - width / 2;
    return CountPlace{x,
                      baseline,
                      anchor,
                      {left - margin, baseline - ascent - margin, left + width + margin,
                       baseline + descent + margin},
                      led};
  };
  const double beside = at.y + 4;
  const CountPlace near[] = {
      place(at.x + r + gap, beside, "start"),
      place(at.x - r - gap, beside, "end"),
      place(at.x, at.y - r - gap - descent, "middle"),
      place(at.x, at.y + r + gap + ascent, "middle"),
      place(at.x + r, at.y - r - descent, "start"),
      place(at.x + r, at.y + r + ascent, "start"),
      place(at.x - r, at.y - r - descent, "end"),
      place(at.x - r, at.y + r + ascent, "end"),
  };
  const Box area{frame.noDateLeft, frame.top, page::plotRight, frame.bottom};
  const CountPlace* best = nullptr;
  int fewest = 0;
  for (const CountPlace& candidate : near) {
    if (!candidate.box.within(area)) continue;
    const int covered = taken.overlaps(candidate.box);
    if (covered == 0) return candidate;
    if (best == nullptr || covered < fewest) best = &candidate, fewest = covered;
  }
  constexpr double pi = 3.14159265358979323846;
  for (double distance : {20.0, 30.0, 42.0, 56.0, 72.0, 90.0}) {
    for (int step = 0; step < 16; ++step) {
      const double angle = pi / 8 * step;
      const CountPlace candidate =
          place(at.x + distance * std::cos(angle),
                at.y - distance * std::sin(angle) + (ascent - descent) / 2, "middle", true);
      if (candidate.box.within(area) && taken.overlaps(candidate.box) == 0) return candidate;
    }
  }
  return best != nullptr ? *best : near[0];
}

// The line from a mark's edge towards the number led away from it, ending at the number's box.
void appendLeader(std::string& out, Point at, double r, const Box& box) {
  const Point centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
  const double dx = centre.x - at.x, dy = centre.y - at.y;
  const double length = std::hypot(dx, dy);
  // Where the line leaves the box: the share of the way to the centre at which it crosses the
  // box's nearer edge.
  const double halfWidth = (box.right - box.left) / 2, halfHeight = (box.bottom - box.top) / 2;
  const double inBox =
      std::min(dx == 0 ? 1.0 : halfWidth / std::abs(dx), dy == 0 ? 1.0 : halfHeight / std::abs(dy));
  const double start = (r + 1) / length;
  const double end = 1 - std::min(inBox, 1.0);
  appendLine(out, "leader", at.x + dx * start, at.y + dy * start, at.x + dx * end, at.y + dy * end);
}

// The marks, then the number beside each mark of more than one user, the largest numbers placed
// first.
void appendMarks(std::string& out, const Panel& panel, const PlotFrame& frame) {
  const std::vector<MarkGroup> groups = markGroups(panel);
  BoxGrid taken(frame.bottom + page::plotBelow);
  std::vector<Point> at;
  at.reserve(groups.size());
  std::vector<size_t> counted;
  for (size_t i = 0; i < groups.size(); ++i) {
    at.push_back(page::markPosition(frame, groups[i].first()));
    taken.add(markBox(at.back(), groups[i].first().verdict));
    appendMark(out, at.back(), groups[i], panel.mixedLevels);
    if (groups[i].users.size() > 1) counted.push_back(i);
  }
  std::stable_sort(counted.begin(), counted.end(), [&](size_t a, size_t b) {
    return groups[a].users.size() > groups[b].users.size();
  });
  for (size_t i : counted) {
    const std::string text = groupedNumber(static_cast<int64_t>(groups[i].users.size()));
    const double r = markRadius(groups[i].first().verdict);
    const CountPlace place = countPlace(frame, taken, at[i], r, text);
    taken.add(place.box);
    if (place.led) appendLeader(out, at[i], r, place.box);
    appendLabel(out, place.x, place.y, place.anchor, text, "count");
    out += '\n';
  }
}

std::string panelSummary(const Panel& panel) {
  VerdictTally tally;
  for (const PageUser* user : panel.users) tally.add(user->verdict);
  return counted(static_cast<int64_t>(panel.users.size()), "user", "users") + ": " +
         groupedNumber(tally.removedByRule) + " removed by a rule, " +
         groupedNumber(tally.markedForRemoval) + " marked for removal, " +
         groupedNumber(tally.exempt) + " exempt, " + groupedNumber(tally.kept) + " kept";
}

void appendPlot(std::string& out, const Panel& panel, const PlotFrame& frame) {
  out += "<svg class=\"plot\" viewBox=\"0 0 ";
  appendNumber(out, page::plotWidth);
  out += ' ';
  appendNumber(out, frame.bottom + page::plotBelow);
  out += "\" role=\"img\">\n";
  appendAxes(out, frame);
  appendRegions(out, panel, frame);
  appendMarks(out, panel, frame);
  appendRuleLabels(out, panel, frame);
  out += "</svg>\n";
}

void appendLevelTable(std::string& out, std::span<const uint16_t> levels,
                      const std::map<uint16_t, std::vector<const PageUser*>>& usersOfLevel) {
  out += "<div class=\"levels\"><table>\n<tr><th>Level</th><th>Users</th></tr>\n";
  for (uint16_t level : levels) {
    const auto found = usersOfLevel.find(level);
    const size_t count = found == usersOfLevel.end() ? 0 : found->second.size();
    out += "<tr><td class=\"number\">" + std::to_string(level) + "</td><td class=\"number\">" +
           groupedNumber(static_cast<int64_t>(count)) + "</td></tr>\n";
  }
  out += "</table></div>\n";
}

std::vector<PanelRule> rulesOfLevels(const HtmlPageInput& input, std::span<const uint16_t> levels) {
  std::vector<PanelRule> rules;
  for (size_t i = 0; i < input.rules.size(); ++i) {
    const int32_t level = input.rules[i].accessLevel;
    if (std::find(levels.begin(), levels.end(), level) != levels.end()) {
      rules.push_back({static_cast<int>(i + 1), input.rules[i]});
    }
  }
  return rules;
}

void appendPanel(std::string& out, const Panel& panel, const HtmlPageInput& input) {
  out += "<section class=\"panel\">\n<h2>" + panel.heading + "</h2>\n<p class=\"summary\">" +
         panelSummary(panel) + "</p>\n";
  appendPlot(out, panel, page::plotFrame(input.users, panel.users.size(), panel.rules.size()));
}

void appendPanels(std::string& out, const HtmlPageInput& input) {
  std::map<uint16_t, std::vector<const PageUser*>> usersOfLevel;
  for (const PageUser& user : input.users) usersOfLevel[user.level].push_back(&user);
  const page::PanelChoice choice = page::choosePanels(input.users, input.rules);
  for (uint16_t level : choice.levels) {
    Panel panel{"Level " + std::to_string(level), {}, rulesOfLevels(input, {&level, 1})};
    if (const auto found = usersOfLevel.find(level); found != usersOfLevel.end()) {
      panel.users = found->second;
    }
    appendPanel(out, panel, input);
    out += "</section>\n";
  }
  if (choice.otherLevels.empty()) return;
  Panel others{"Other levels", {}, rulesOfLevels(input, choice.otherLevels), true};
  for (const PageUser& user : input.users) {
    if (std::binary_search(choice.otherLevels.begin(), choice.otherLevels.end(), user.level)) {
      others.users.push_back(&user);
    }
  }
  appendPanel(out, others, input);
  appendLevelTable(out, choice.otherLevels, usersOfLevel);
  out += "</section>\n";
}

// ---------------------------------------------------------------- the follow-on work

std::string lastReadText(const std::optional<LastReadFigures>& figures) {
  if (!figures) return "not run";
  return counted(figures->filesChanged, "file", "files") +
         " would change: " + counted(figures->slotsZeroed, "slot", "slots") + " zeroed, " +
         counted(figures->bytesCut, "byte", "bytes") + " cut";
}

std::string offlineReaderText(const std::optional<int>& deleted) {
  if (!deleted) return "not run";
  return counted(*deleted, "file", "files") + " would be deleted";
}

std::string callerLogText(const std::optional<CallerLogFigures>& figures) {
  if (!figures) return "not run";
  std::string text = counted(figures->kept, "record", "records") + " kept, " +
                     groupedNumber(figures->dropped) + " dropped";
  if (figures->oldestKept) {
    text += "; the oldest kept is from ";
    appendDate(text, *figures->oldestKept);
  }
  return text;
}

std::string callbackText(const std::optional<int>& dropped) {
  if (!dropped) return "not run";
  return counted(*dropped, "entry", "entries") + " would be dropped";
}

std::string undoDataText(const std::optional<int64_t>& bytes) {
  if (!bytes) return "none: the control file says UNDO N";
  return "about " + counted(*bytes, "byte", "bytes") +
         " would be kept in KELDRAN.UND until the next run";
}

void appendFollowOnTable(std::string& out, const PageFollowOn& figures) {
  out += "<table class=\"follow-on\">\n";
  appendFact(out, "Last-read files", lastReadText(figures.lastRead));
  appendFact(out, "Off-line reader files", offlineReaderText(figures.offlineReaderFilesDeleted));
  appendFact(out, "Caller log", callerLogText(figures.callerLog));
  appendFact(out, "Call-back file", callbackText(figures.callbackEntriesDropped));
  appendFact(out, "Undo data", undoDataText(figures.undoDataBytes));
  out += "</table>\n";
}

// The chart's frame, in SVG pixels: the bars stand between `left` and `right` on `bottom`; the
// legend's row is above the trim's label, both above the bars.
constexpr double monthsWidth = 1200, monthsHeight = 268;
constexpr double monthsLeft = 80, monthsRight = 1180, monthsTop = 48, monthsBottom = 218;
constexpr double monthsLegendY = 14;
constexpr size_t mostMonthLabels = 24;

void appendMonthBar(std::string& out, const CallerLogMonth& month, std::string_view label, double x,
                    double width, int64_t most) {
  const double scale = (monthsBottom - monthsTop) / static_cast<double>(most);
  std::string title = "<title>";
  title += label;
  title += ": ";
  const int64_t records = month.kept + month.dropped;
  if (records == 0) {
    title += "no records";
  } else {
    title += counted(records, "record", "records");
    if (month.dropped > 0) title += ", " + groupedNumber(month.dropped) + " dropped";
  }
  title += "</title></rect>\n";
  if (records == 0) {
    appendRect(out, "month empty", {x, monthsBottom, x + width, monthsBottom});
    out += '>' + title;
    return;
  }
  // The dropped records at the foot of the bar, the kept ones above them.
  double foot = monthsBottom;
  for (const auto& [count, cssClass] :
       {std::pair{month.dropped, "month dropped"}, std::pair{month.kept, "month kept"}}) {
    if (count == 0) continue;
    const double height = scale * static_cast<double>(count);
    appendRect(out, cssClass, {x, foot - height, x + width, foot});
    out += '>' + title;
    foot -= height;
  }
}

void appendMonthsLegend(std::string& out, const HtmlPageInput& input) {
  double x = monthsLeft;
  const auto entry = [&](std::string_view cssClass, std::string_view text) {
    appendRect(out, cssClass, {x, monthsLegendY - 9, x + 12, monthsLegendY + 1});
    out += "/>";
    appendLabel(out, x + 18, monthsLegendY, "start", text);
    x += 18 + labelWidth(text, 12) + 16;
  };
  if (input.followOn.callerLog) {
    entry("month kept", "records the trim keeps");
    entry("month dropped", "records the trim drops");
  } else {
    entry("month kept", "records (the trim would not run)");
  }
  out += '\n';
}

void appendTrimLine(std::string& out, double x, const LocalTime& oldestKept) {
  appendLine(out, "trim", x, monthsTop - 10, x, monthsBottom + 4);
  std::string label = "the trim keeps from ";
  appendDate(label, oldestKept);
  const bool rightHalf = x > (monthsLeft + monthsRight) / 2;
  appendLabel(out, rightHalf ? x - 4 : x + 4, monthsTop - 12, rightHalf ? "end" : "start", label,
              "trim-label");
  out += '\n';
}

// The records of each month of the log's span as a bar, the part the trim drops grey, with a
// line at the month of the oldest record it keeps; the records whose date names no month in a
// bar of their own at the end. At most 24 months are labelled.
void appendMonthChart(std::string& out, const HtmlPageInput& input) {
  const std::vector<CallerLogMonth>& months = input.callerLogMonths;
  const CallerLogMonth& noMonth = input.callerLogNoMonth;
  const bool withNoMonth = noMonth.kept + noMonth.dropped > 0;
  if (months.empty() && !withNoMonth) {
    out += "<p>The caller log has no records to chart.</p>\n";
    return;
  }
  int64_t most = 1;
  for (const CallerLogMonth& month : months) most = std::max(most, month.kept + month.dropped);
  most = std::max(most, noMonth.kept + noMonth.dropped);
  const size_t bars = months.size() + (withNoMonth ? 1 : 0);
  const double slot = (monthsRight - monthsLeft) / static_cast<double>(bars);
  const size_t labelStep = (months.size() + mostMonthLabels - 1) / mostMonthLabels;

  out += "<svg class=\"months\" viewBox=\"0 0 ";
  appendNumber(out, monthsWidth);
  out += ' ';
  appendNumber(out, monthsHeight);
  out += "\" role=\"img\">\n";
  appendMonthsLegend(out, input);
  appendLine(out, "grid", monthsLeft, monthsTop, monthsRight, monthsTop);
  appendLabel(out, monthsLeft - 6, monthsTop + 4, "end", groupedNumber(most));
  appendLabel(out, monthsLeft - 6, monthsBottom + 4, "end", "0");
  out += '\n';
  const std::optional<LocalTime>& oldestKept =
      input.followOn.callerLog ? input.followOn.callerLog->oldestKept : std::nullopt;
  for (size_t i = 0; i < months.size(); ++i) {
    const double x = monthsLeft + slot * static_cast<double>(i);
    std::string label;
    appendMonth(label, months[i].month);
    appendMonthBar(out, months[i], label, x + slot * 0.1, slot * 0.8, most);
    if (i % labelStep == 0) {
      appendLabel(out, x + slot / 2, monthsBottom + 16, "middle", label);
      out += '\n';
    }
    if (oldestKept && months[i].month == YearMonth{oldestKept->year, oldestKept->month}) {
      appendTrimLine(out, x, *oldestKept);
    }
  }
  if (withNoMonth) {
    const double x = monthsLeft + slot * static_cast<double>(months.size());
    appendMonthBar(out, noMonth, "no month", x + slot * 0.1, slot * 0.8, most);
    appendLabel(out, x + slot / 2, monthsBottom + 16, "middle", "no month");
    out += '\n';
  }
  appendLine(out, "axis", monthsLeft, monthsBottom, monthsRight, monthsBottom);
  appendLabel(out, (monthsLeft + monthsRight) / 2, monthsHeight - 4, "middle",
              "caller-log records per month");
  out += "\n</svg>\n";
}

void appendFollowOn(std::string& out, const HtmlPageInput& input) {
  out += "<section class=\"follow-on\">\n<h2>Follow-on work</h2>\n";
  appendFollowOnTable(out, input.followOn);
  out += "<h2>Caller log</h2>\n";
  appendMonthChart(out, input);
  out += "</section>\n";
}

// ---------------------------------------------------------------- the tables of users

// By level, then by days (those without a date last), then in file order.
std::vector<const PageUser*> sortedUsers(const HtmlPageInput& input, bool (*wanted)(Verdict)) {
  std::vector<const PageUser*> users;
  for (const PageUser& user : input.users) {
    if (wanted(user.verdict)) users.push_back(&user);
  }
  std::stable_sort(users.begin(), users.end(), [](const PageUser* a, const PageUser* b) {
    const auto key = [](const PageUser* user) {
      return std::tuple{user->level, !user->days.has_value(), user->days.value_or(0)};
    };
    return key(a) < key(b);
  });
  return users;
}

void appendNumberCell(std::string& out, int64_t value) {
  out += "<td class=\"number\">";
  appendNumber(out, value);
  out += "</td>";
}

void appendUserRow(std::string& out, const PageUser& user, bool withWhy) {
  out += "<tr>";
  // The record number and the level name a user and a level; they are no quantities.
  out += "<td class=\"number\">" + std::to_string(user.recordNumber) + "</td><td>";
  appendText(out, user.name);
  out += "</td><td class=\"number\">" + std::to_string(user.level) + "</td>";
  if (!user.days) {
    out += "<td class=\"number\">no date</td>";
  } else if (*user.days < 0) {
    out += "<td class=\"number\">";
    appendNumber(out, -int64_t{*user.days});
    out += " in the future</td>";
  } else {
    appendNumberCell(out, *user.days);
  }
  appendNumberCell(out, user.calls);
  if (withWhy) {
    out += "<td>";
    out += user.verdict == Verdict::markedForRemoval ? "marked for removal"
                                                     : "rule " + std::to_string(user.rule);
    out += "</td>";
  }
  out += "</tr>\n";
}

void appendUserTable(std::string& out, std::string_view cssClass,
                     const std::vector<const PageUser*>& users, bool withWhy) {
  out += "<table class=\"users ";
  out += cssClass;
  out +=
      "\">\n<thead><tr><th class=\"number\">Record</th><th>Name</th><th class=\"number\">Level"
      "</th><th class=\"number\">Days</th><th class=\"number\">Calls</th>";
  if (withWhy) out += "<th>Why</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const PageUser* user : users) appendUserRow(out, *user, withWhy);
  out += "</tbody>\n</table>\n";
}

void appendUserTables(std::string& out, const HtmlPageInput& input) {
  const std::vector<const PageUser*> removed = sortedUsers(input, [](Verdict verdict) {
    return verdict == Verdict::removedByRule || verdict == Verdict::markedForRemoval;
  });
  const std::vector<const PageUser*> exempt =
      sortedUsers(input, [](Verdict verdict) { return verdict == Verdict::exempt; });
  out += "<section class=\"users\">\n<h2>The users a run would remove: ";
  appendNumber(out, static_cast<int64_t>(removed.size()));
  out += "</h2>\n";
  if (!removed.empty() && stopsBeforePurge(input)) {
    out +=
        "<p class=\"note\">A run would stop before it removes anyone (see the top of the page); "
        "these are the users it would remove once that is cleared.</p>\n";
  }
  if (removed.empty()) {
    out += "<p>A run would remove nobody.</p>\n";
  } else {
    appendUserTable(out, "removed-users", removed, true);
  }
  out += "<h2>Exempt users: ";
  appendNumber(out, static_cast<int64_t>(exempt.size()));
  out += "</h2>\n";
  if (exempt.empty()) {
    out += "<p>No user is exempt.</p>\n";
  } else {
    appendUserTable(out, "exempt-users", exempt, false);
  }
  out += "</section>\n";
}

}  // namespace

std::string htmlPage(const HtmlPageInput& input) {
  std::string out;
  // About 250 bytes a user for a mark or a table's row, the rest is small.
  out.reserve(32768 + 250 * input.users.size());
  appendHead(out, input);
  out += "<body>\n";
  appendHeader(out, input);
  appendPanels(out, input);
  appendFollowOn(out, input);
  appendUserTables(out, input);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace keldran
