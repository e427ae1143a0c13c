// The preview page, written straight into one string: the head with its style sheet, the header
// with the facts of the preview, one panel of marks per chosen level, the "other levels" panel,
// and the follow-on work with the caller log's months.
//
// Every mark is one SVG element whose class names its verdict and whose <title> says who it is,
// so a browser shows the user on hover and a test can count and place the marks. A rule's region
// is the set of points with days at least D and calls below T; its edges lie half a unit inside
// the whole numbers on either side, so a mark on the scale is never on an edge.
#include "preview/html_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "platform/text.h"
#include "preview/shown_text.h"

namespace keldran {
namespace page {
namespace {

// The panel's picture, in SVG pixels.
constexpr double plotWidth = 760;
constexpr double plotHeight = 446;
constexpr double plotTop = 12;      // the upper edge of the marks' area
constexpr double plotBottom = 412;  // its lower edge, below the 0 line of the calls
constexpr double plotRight = 752;
constexpr double tickLabelY = 426;
constexpr LogAxis daysAxis{100, 740, 1};
constexpr LogAxis callsAxis{400, 24, 1};
constexpr double noDateColumnLeft = 58;
constexpr double noDateColumnRight = 82;

}  // namespace

double axisPosition(const LogAxis& axis, double value) {
  const double share = std::log10(std::max(value, 0.0) + 1) / std::log10(axis.top + 1);
  return axis.zero + share * (axis.end - axis.zero);
}

PlotFrame plotFrame(std::span<const PageUser> users) {
  double mostDays = dayTicks[std::size(dayTicks) - 1];
  double mostCalls = callTicks[std::size(callTicks) - 1];
  for (const PageUser& user : users) {
    if (user.days) mostDays = std::max(mostDays, static_cast<double>(*user.days));
    mostCalls = std::max(mostCalls, static_cast<double>(user.calls));
  }
  PlotFrame frame{daysAxis, callsAxis, noDateColumnLeft, noDateColumnRight};
  frame.days.top = mostDays;
  frame.calls.top = mostCalls;
  return frame;
}

// In the no-date column every user would stand on one x, so the marks are spread across the
// column by record number, to show how many there are.
Point markPosition(const PlotFrame& frame, const PageUser& user) {
  const double spread = static_cast<double>((int64_t{user.recordNumber} * 37 % 15 + 15) % 15) - 7;
  const double x = user.days ? axisPosition(frame.days, *user.days)
                             : (frame.noDateLeft + frame.noDateRight) / 2 + spread;
  return {x, axisPosition(frame.calls, user.calls)};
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

void appendNumber(std::string& out, int64_t value) {
  out += std::to_string(value);
}

void appendTwoDigits(std::string& out, int value) {
  if (value >= 0 && value < 10) out += '0';
  out += std::to_string(value);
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

// ---------------------------------------------------------------- the head and the header

constexpr std::string_view styleSheet = R"(
body { font: 14px/1.4 sans-serif; color: #222; background: #fff; margin: 1.5em; max-width: 800px; }
h1 { font-size: 1.4em; margin: 0 0 .4em; }
h2 { font-size: 1.15em; margin: .6em 0 .2em; }
table { border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: .15em .8em .15em 0; }
td.number { text-align: right; }
ul.warnings li { color: #8a4b00; }
section.panel { margin: 1.6em 0; }
p.summary { margin: 0 0 .3em; color: #444; }
svg { display: block; width: 100%; height: auto; }
svg.plot, svg.months { max-width: 760px; }
svg.key { max-width: 620px; }
svg text { font-size: 11px; fill: #333; }
.grid { stroke: #e2e2e2; stroke-width: 1; }
.axis { stroke: #777; stroke-width: 1; }
.no-date { fill: #f1f1f1; }
.user, .key { stroke-width: 1.4; }
.kept { fill: none; stroke: #2866a8; }
.removed { fill: #c23b22; stroke: none; }
.exempt { fill: none; stroke: #2d8650; }
.marked { fill: #7a3fb0; stroke: none; }
.rule { fill-opacity: .13; stroke-opacity: .8; stroke-width: 1; stroke-dasharray: 5 3; }
.shade0 { fill: #c23b22; stroke: #c23b22; }
.shade1 { fill: #d98a00; stroke: #d98a00; }
.shade2 { fill: #8a5a00; stroke: #8a5a00; }
.shade3 { fill: #a0307a; stroke: #a0307a; }
text.rule-label { font-size: 11px; fill: #6b1c10; paint-order: stroke; stroke: #fff; stroke-width: 3; }
.month { fill: #2866a8; }
.month.dropped { fill: #b8b8b8; }
.trim { stroke: #c23b22; stroke-width: 1.5; stroke-dasharray: 4 2; }
text.trim-label { fill: #c23b22; }
.levels { columns: 5 7em; }
@media print {
  body { margin: 0; max-width: none; }
  section.panel { break-before: page; break-inside: avoid; page-break-before: always;
                  page-break-inside: avoid; }
  svg.plot, svg.months { max-height: 80vh; }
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

void appendFact(std::string& out, std::string_view label, const std::string& valueHtml) {
  out += "<tr><th>";
  out += label;
  out += "</th><td>";
  out += valueHtml;
  out += "</td></tr>\n";
}

std::string ruleText(int number, const PurgeRule& rule) {
  return "rule " + std::to_string(number) + ": " + std::to_string(rule.daysLapsed) +
         " days, fewer than " + std::to_string(rule.callLimit) + " calls";
}

std::string rulesHtml(const HtmlPageInput& input) {
  if (input.rules.empty()) return "none";
  std::string html = "<ul class=\"rules\">";
  for (size_t i = 0; i < input.rules.size(); ++i) {
    const PurgeRule& rule = input.rules[i];
    html += "<li>rule " + std::to_string(i + 1) + ": level " + std::to_string(rule.accessLevel) +
            ", " + std::to_string(rule.daysLapsed) + " days, fewer than " +
            std::to_string(rule.callLimit) + " calls</li>";
  }
  return html + "</ul>";
}

std::string purgeLimitHtml(const HtmlPageInput& input) {
  if (!input.purgeLimit) return "none set";
  return std::to_string(*input.purgeLimit) + "% of the records: " +
         (input.stopsOnPurgeLimit ? "<strong>a run would stop on it and remove nobody</strong>"
                                  : "a run stays within it");
}

std::string countsHtml(const PageCounts& counts) {
  return "would remove <strong>" + std::to_string(counts.removed) + "</strong> of " +
         std::to_string(counts.total) + "; kept " + std::to_string(counts.kept) + "; exempt " +
         std::to_string(counts.exempt) + "; marked for removal " + std::to_string(counts.marked);
}

void appendKey(std::string& out) {
  out +=
      "<svg class=\"key\" viewBox=\"0 0 620 24\" "
      "role=\"img\" aria-label=\"key\">\n"
      "<circle class=\"key kept\" cx=\"10\" cy=\"12\" r=\"4\"/>"
      "<text x=\"20\" y=\"16\">kept</text>\n"
      "<rect class=\"key removed\" x=\"76\" y=\"8\" width=\"8\" height=\"8\"/>"
      "<text x=\"90\" y=\"16\">removed by a rule</text>\n"
      "<polygon class=\"key exempt\" points=\"210,7 215,12 210,17 205,12\"/>"
      "<text x=\"221\" y=\"16\">exempt</text>\n"
      "<polygon class=\"key marked\" points=\"290,7.5 294.5,16.5 285.5,16.5\"/>"
      "<text x=\"301\" y=\"16\">marked for removal</text>\n"
      "<rect class=\"rule shade0\" x=\"430\" y=\"5\" width=\"22\" height=\"14\"/>"
      "<text x=\"458\" y=\"16\">a rule's region</text>\n"
      "</svg>\n";
}

void appendHeader(std::string& out, const HtmlPageInput& input) {
  out += "<header>\n<h1>Purge preview</h1>\n<table class=\"facts\">\n";
  std::string value;
  appendHostPath(value, input.bbsTree);
  appendFact(out, "BBS tree", value);
  value.clear();
  appendDate(value, input.date);
  value += ' ';
  appendTwoDigits(value, input.date.hour);
  value += ':';
  appendTwoDigits(value, input.date.minute);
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
  appendKey(out);
  out += "</header>\n";
}

// ---------------------------------------------------------------- a panel

struct PanelRule {
  int number;  // from 1
  PurgeRule rule;
};

struct Panel {
  std::string heading;
  std::vector<const PageUser*> users;
  std::vector<PanelRule> rules;
  bool mixedLevels = false;  // the "other levels" panel: titles and labels name the level
};

struct Region {
  double left, top, right, bottom;
};

Region ruleRegion(const PlotFrame& frame, const PurgeRule& rule) {
  const double top = page::axisPosition(frame.calls, rule.callLimit - 0.5);
  return {page::axisPosition(frame.days, rule.daysLapsed - 0.5), std::max(top, page::plotTop),
          page::plotRight, page::plotBottom};
}

void appendLine(std::string& out, const char* cssClass, double x1, double y1, double x2,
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

void appendAxes(std::string& out, const PlotFrame& frame) {
  out += "<rect class=\"no-date\" x=\"";
  appendNumber(out, frame.noDateLeft);
  out += "\" y=\"";
  appendNumber(out, page::plotTop);
  out += "\" width=\"";
  appendNumber(out, frame.noDateRight - frame.noDateLeft);
  out += "\" height=\"";
  appendNumber(out, page::plotBottom - page::plotTop);
  out += "\"/>\n";
  appendLabel(out, (frame.noDateLeft + frame.noDateRight) / 2, page::tickLabelY, "middle",
              "no date");
  for (int days : page::dayTicks) {
    const double x = page::axisPosition(frame.days, days);
    appendLine(out, "grid", x, page::plotTop, x, page::plotBottom);
    appendLabel(out, x, page::tickLabelY, "middle", std::to_string(days));
  }
  for (int calls : page::callTicks) {
    const double y = page::axisPosition(frame.calls, calls);
    appendLine(out, "grid", frame.noDateLeft, y, page::plotRight, y);
    appendLabel(out, frame.noDateLeft - 6, y + 4, "end", std::to_string(calls));
  }
  appendLine(out, "axis", frame.days.zero, page::plotTop, frame.days.zero, page::plotBottom);
  appendLine(out, "axis", frame.noDateLeft, page::plotBottom, page::plotRight, page::plotBottom);
  out += '\n';
  appendLabel(out, (frame.days.zero + frame.days.end) / 2, page::plotHeight - 4, "middle",
              "days since the last call");
  out +=
      "<text x=\"14\" y=\"212\" text-anchor=\"middle\" transform=\"rotate(-90 14 212)\">"
      "calls</text>\n";
}

std::string regionLabel(const Panel& panel, const PanelRule& entry) {
  std::string label = ruleText(entry.number, entry.rule);
  if (panel.mixedLevels) label += " (level " + std::to_string(entry.rule.accessLevel) + ")";
  return label;
}

void appendRegions(std::string& out, const Panel& panel, const PlotFrame& frame) {
  for (size_t i = 0; i < panel.rules.size(); ++i) {
    const Region region = ruleRegion(frame, panel.rules[i].rule);
    out += "<rect class=\"rule shade" + std::to_string(i % 4) + "\" x=\"";
    appendNumber(out, region.left);
    out += "\" y=\"";
    appendNumber(out, region.top);
    out += "\" width=\"";
    appendNumber(out, region.right - region.left);
    out += "\" height=\"";
    appendNumber(out, region.bottom - region.top);
    out += "\"><title>" + regionLabel(panel, panel.rules[i]) + "</title></rect>\n";
  }
}

// The labels go over the marks, each at its region's upper corner, one line lower for each
// earlier rule of the panel so that two regions with the same corner keep both labels readable.
void appendRegionLabels(std::string& out, const Panel& panel, const PlotFrame& frame) {
  for (size_t i = 0; i < panel.rules.size(); ++i) {
    const Region region = ruleRegion(frame, panel.rules[i].rule);
    const double y = region.top + 14 + 14 * static_cast<double>(i);
    const bool rightHalf = region.left > (frame.days.zero + frame.days.end) / 2;
    appendLabel(out, rightHalf ? region.right - 4 : region.left + 4, y, rightHalf ? "end" : "start",
                regionLabel(panel, panel.rules[i]), "rule-label");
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

// "record 7: JOHN DOE, 3 calls, 120 days, removed by rule 1".
void appendTitle(std::string& out, const PageUser& user, bool withLevel) {
  out += "<title>record " + std::to_string(user.recordNumber) + ": ";
  appendText(out, user.name);
  if (withLevel) out += ", level " + std::to_string(user.level);
  out += ", ";
  appendCount(out, user.calls, "call", "calls");
  if (user.calls < 0) out += " (shown at 0)";
  out += ", ";
  appendDays(out, user);
  out += ", ";
  appendVerdict(out, user);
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

// Kept: a hollow circle; removed: a filled square; exempt: a hollow diamond; marked: a filled
// triangle. Each shape is centred on the user's point (a polygon by its bounding box).
void appendMark(std::string& out, const PlotFrame& frame, const PageUser& user, bool withLevel) {
  const Point at = page::markPosition(frame, user);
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
      out += "<rect class=\"user removed\" x=\"";
      appendNumber(out, at.x - 4);
      out += "\" y=\"";
      appendNumber(out, at.y - 4);
      out += "\" width=\"8\" height=\"8\"";
      break;
    case Verdict::exempt:
      element = "polygon";
      out += "<polygon class=\"user exempt\"";
      appendPoints(out, at, {{0, -5}, {5, 0}, {0, 5}, {-5, 0}});
      break;
    case Verdict::markedForRemoval:
      element = "polygon";
      out += "<polygon class=\"user marked\"";
      appendPoints(out, at, {{0, -4.5}, {4.5, 4.5}, {-4.5, 4.5}});
      break;
  }
  out += '>';
  appendTitle(out, user, withLevel);
  out += "</";
  out += element;
  out += ">\n";
}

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

std::string panelSummary(const Panel& panel) {
  VerdictTally tally;
  for (const PageUser* user : panel.users) tally.add(user->verdict);
  std::string text;
  appendCount(text, static_cast<int64_t>(panel.users.size()), "user", "users");
  return text + ": " + std::to_string(tally.removedByRule) + " removed by a rule, " +
         std::to_string(tally.markedForRemoval) + " marked for removal, " +
         std::to_string(tally.exempt) + " exempt, " + std::to_string(tally.kept) + " kept";
}

void appendPlot(std::string& out, const Panel& panel, const PlotFrame& frame) {
  out += "<svg class=\"plot\" viewBox=\"0 0 ";
  appendNumber(out, page::plotWidth);
  out += ' ';
  appendNumber(out, page::plotHeight);
  out += "\" role=\"img\">\n";
  appendAxes(out, frame);
  appendRegions(out, panel, frame);
  std::vector<const PageUser*> users = panel.users;
  std::stable_sort(users.begin(), users.end(), [](const PageUser* a, const PageUser* b) {
    return drawOrder(a->verdict) < drawOrder(b->verdict);
  });
  for (const PageUser* user : users) appendMark(out, frame, *user, panel.mixedLevels);
  appendRegionLabels(out, panel, frame);
  out += "</svg>\n";
}

void appendLevelTable(std::string& out, std::span<const uint16_t> levels,
                      const std::map<uint16_t, std::vector<const PageUser*>>& usersOfLevel) {
  out += "<div class=\"levels\"><table>\n<tr><th>Level</th><th>Users</th></tr>\n";
  for (uint16_t level : levels) {
    const auto found = usersOfLevel.find(level);
    const size_t count = found == usersOfLevel.end() ? 0 : found->second.size();
    out += "<tr><td class=\"number\">" + std::to_string(level) + "</td><td class=\"number\">" +
           std::to_string(count) + "</td></tr>\n";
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

void appendPanel(std::string& out, const Panel& panel, const PlotFrame& frame) {
  out += "<section class=\"panel\">\n<h2>" + panel.heading + "</h2>\n<p class=\"summary\">" +
         panelSummary(panel) + "</p>\n";
  appendPlot(out, panel, frame);
}

void appendPanels(std::string& out, const HtmlPageInput& input) {
  std::map<uint16_t, std::vector<const PageUser*>> usersOfLevel;
  for (const PageUser& user : input.users) usersOfLevel[user.level].push_back(&user);
  const PlotFrame frame = page::plotFrame(input.users);
  const page::PanelChoice choice = page::choosePanels(input.users, input.rules);
  for (uint16_t level : choice.levels) {
    Panel panel{"Level " + std::to_string(level), {}, rulesOfLevels(input, {&level, 1})};
    if (const auto found = usersOfLevel.find(level); found != usersOfLevel.end()) {
      panel.users = found->second;
    }
    appendPanel(out, panel, frame);
    out += "</section>\n";
  }
  if (choice.otherLevels.empty()) return;
  Panel others{"Other levels", {}, rulesOfLevels(input, choice.otherLevels), true};
  for (const PageUser& user : input.users) {
    if (std::binary_search(choice.otherLevels.begin(), choice.otherLevels.end(), user.level)) {
      others.users.push_back(&user);
    }
  }
  appendPanel(out, others, frame);
  appendLevelTable(out, choice.otherLevels, usersOfLevel);
  out += "</section>\n";
}

// ---------------------------------------------------------------- the follow-on work

std::string lastReadText(const std::optional<LastReadFigures>& figures) {
  if (!figures) return "not run";
  std::string text;
  appendCount(text, figures->filesChanged, "file", "files");
  text += " would change: ";
  appendCount(text, figures->slotsZeroed, "slot", "slots");
  text += " zeroed, ";
  appendCount(text, figures->bytesCut, "byte", "bytes");
  return text + " cut";
}

std::string offlineReaderText(const std::optional<int>& deleted) {
  if (!deleted) return "not run";
  std::string text;
  appendCount(text, *deleted, "file", "files");
  return text + " would be deleted";
}

std::string callerLogText(const std::optional<CallerLogFigures>& figures) {
  if (!figures) return "not run";
  std::string text;
  appendCount(text, figures->kept, "record", "records");
  text += " kept, " + std::to_string(figures->dropped) + " dropped";
  if (figures->oldestKept) {
    text += "; the oldest kept is from ";
    appendDate(text, *figures->oldestKept);
  }
  return text;
}

std::string callbackText(const std::optional<int>& dropped) {
  if (!dropped) return "not run";
  std::string text;
  appendCount(text, *dropped, "entry", "entries");
  return text + " would be dropped";
}

void appendFollowOnTable(std::string& out, const PageFollowOn& figures) {
  out += "<table class=\"follow-on\">\n";
  appendFact(out, "Last-read files", lastReadText(figures.lastRead));
  appendFact(out, "Off-line reader files", offlineReaderText(figures.offlineReaderFilesDeleted));
  appendFact(out, "Caller log", callerLogText(figures.callerLog));
  appendFact(out, "Call-back file", callbackText(figures.callbackEntriesDropped));
  out += "</table>\n";
}

// The chart's frame, in SVG pixels: the bars stand between `left` and `right` on `bottom`.
constexpr double monthsLeft = 56, monthsRight = 744, monthsTop = 28, monthsBottom = 200;

// The index of the first month the trim keeps: 0 when the trim would not run, the number of
// months when it would keep none.
size_t firstKeptMonth(const HtmlPageInput& input) {
  const std::vector<CallerLogMonth>& months = input.callerLogMonths;
  if (!input.followOn.callerLog) return 0;
  if (!input.trimKeepsFrom) return months.size();
  const auto found = std::find_if(months.begin(), months.end(), [&](const CallerLogMonth& month) {
    return month.month == *input.trimKeepsFrom;
  });
  return static_cast<size_t>(found - months.begin());
}

void appendMonthBar(std::string& out, const CallerLogMonth& month, double x, double width,
                    int64_t most, bool dropped) {
  const double height =
      (monthsBottom - monthsTop) * static_cast<double>(month.records) / static_cast<double>(most);
  out += dropped ? "<rect class=\"month dropped\" x=\"" : "<rect class=\"month\" x=\"";
  appendNumber(out, x);
  out += "\" y=\"";
  appendNumber(out, monthsBottom - height);
  out += "\" width=\"";
  appendNumber(out, width);
  out += "\" height=\"";
  appendNumber(out, height);
  out += "\"><title>";
  appendMonth(out, month.month);
  out += ": ";
  appendCount(out, month.records, "record", "records");
  out += "</title></rect>\n";
}

void appendTrimLine(std::string& out, double x, const YearMonth& month) {
  appendLine(out, "trim", x, monthsTop - 14, x, monthsBottom + 4);
  std::string label = "the trim keeps from ";
  appendMonth(label, month);
  const bool rightHalf = x > (monthsLeft + monthsRight) / 2;
  appendLabel(out, rightHalf ? x - 4 : x + 4, monthsTop - 6, rightHalf ? "end" : "start", label,
              "trim-label");
  out += '\n';
}

// The records of each month as a bar, the months the trim drops grey, and a line at the left of
// the month where the trim starts keeping. At most about twelve months are labelled.
void appendMonthChart(std::string& out, const HtmlPageInput& input) {
  const std::vector<CallerLogMonth>& months = input.callerLogMonths;
  if (months.empty()) {
    out += "<p>The caller log has no records to chart.</p>\n";
    return;
  }
  int64_t most = 1;
  for (const CallerLogMonth& month : months) most = std::max(most, month.records);
  const double slot = (monthsRight - monthsLeft) / static_cast<double>(months.size());
  const size_t keptFrom = firstKeptMonth(input);
  const size_t labelStep = (months.size() + 11) / 12;

  out += "<svg class=\"months\" viewBox=\"0 0 760 232\" role=\"img\">\n";
  appendLine(out, "grid", monthsLeft, monthsTop, monthsRight, monthsTop);
  appendLabel(out, monthsLeft - 6, monthsTop + 4, "end", std::to_string(most));
  appendLabel(out, monthsLeft - 6, monthsBottom + 4, "end", "0");
  out += '\n';
  for (size_t i = 0; i < months.size(); ++i) {
    const double x = monthsLeft + slot * static_cast<double>(i);
    appendMonthBar(out, months[i], x + slot * 0.1, slot * 0.8, most, i < keptFrom);
    if (i % labelStep == 0) {
      std::string label;
      appendMonth(label, months[i].month);
      appendLabel(out, x + slot / 2, monthsBottom + 16, "middle", label);
      out += '\n';
    }
  }
  appendLine(out, "axis", monthsLeft, monthsBottom, monthsRight, monthsBottom);
  if (input.followOn.callerLog && keptFrom < months.size()) {
    appendTrimLine(out, monthsLeft + slot * static_cast<double>(keptFrom), months[keptFrom].month);
  }
  appendLabel(out, (monthsLeft + monthsRight) / 2, 230, "middle", "caller-log records per month");
  out += "\n</svg>\n";
}

void appendFollowOn(std::string& out, const HtmlPageInput& input) {
  out += "<section class=\"panel\">\n<h2>Follow-on work</h2>\n";
  appendFollowOnTable(out, input.followOn);
  out += "<h2>Caller log</h2>\n";
  appendMonthChart(out, input);
  out += "</section>\n";
}

}  // namespace

std::string htmlPage(const HtmlPageInput& input) {
  std::string out;
  // About 200 bytes a mark, the rest is small.
  out.reserve(16384 + 200 * input.users.size());
  appendHead(out, input);
  out += "<body>\n";
  appendHeader(out, input);
  appendPanels(out, input);
  appendFollowOn(out, input);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace keldran
