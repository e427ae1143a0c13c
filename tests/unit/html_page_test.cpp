#include "preview/html_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tools/sample/sample_page.h"

namespace keldran {
namespace {

using page::axisPosition;
using page::LogAxis;

// ---------------------------------------------------------------- reading the page back

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::string title;  // the <title> child, when there is one

  double number(const std::string& name) const { return std::stod(attributes.at(name)); }
  std::string cssClass() const {
    const auto found = attributes.find("class");
    return found == attributes.end() ? "" : found->second;
  }
};

// The shapes and texts of a piece of the page, in order.
std::vector<Element> elements(const std::string& html) {
  static const std::regex element(
      R"(<(circle|rect|polygon|line|text)((?: [a-z0-9-]+="[^"]*")*)/?>(?:<title>([^<]*)</title>|([^<]*)</text>)?)");
  static const std::regex attribute(R"(([a-z0-9-]+)="([^"]*)\")");
  std::vector<Element> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
       it != std::sregex_iterator(); ++it) {
    Element e{(*it)[1], {}, (*it)[3].matched ? (*it)[3].str() : (*it)[4].str()};
    const std::string attributes = (*it)[2];
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      e.attributes[(*a)[1]] = (*a)[2];
    }
    found.push_back(std::move(e));
  }
  return found;
}

struct Box {
  double left, top, right, bottom;
  bool contains(page::Point p) const {
    return p.x > left && p.x < right && p.y > top && p.y < bottom;
  }
};

Box boxOf(const Element& e) {
  if (e.tag == "rect") {
    const double x = e.number("x"), y = e.number("y");
    return {x, y, x + e.number("width"), y + e.number("height")};
  }
  if (e.tag == "circle") {
    const double r = e.number("r");
    return {e.number("cx") - r, e.number("cy") - r, e.number("cx") + r, e.number("cy") + r};
  }
  Box box{1e9, 1e9, -1e9, -1e9};
  static const std::regex point(R"((-?[0-9.]+),(-?[0-9.]+))");
  const std::string points = e.attributes.at("points");
  for (auto it = std::sregex_iterator(points.begin(), points.end(), point);
       it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
           std::max(box.bottom, y)};
  }
  return box;
}

page::Point centreOf(const Element& e) {
  const Box box = boxOf(e);
  return {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
}

struct PanelView {
  std::string heading;
  std::vector<Element> marks;    // class "user ..."
  std::vector<Element> regions;  // the rules' rectangles
  std::vector<Element> texts;
  std::string html;
};

std::vector<PanelView> panels(const std::string& page) {
  std::vector<PanelView> found;
  const std::string start = "<section class=\"panel\">";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    PanelView panel;
    panel.html = page.substr(at, page.find("</section>", at) - at);
    const size_t heading = panel.html.find("<h2>") + 4;
    panel.heading = panel.html.substr(heading, panel.html.find("</h2>") - heading);
    for (Element& e : elements(panel.html)) {
      if (e.cssClass().starts_with("user ")) {
        panel.marks.push_back(std::move(e));
      } else if (e.cssClass().starts_with("rule ")) {
        panel.regions.push_back(std::move(e));
      } else if (e.tag == "text") {
        panel.texts.push_back(std::move(e));
      }
    }
    found.push_back(std::move(panel));
  }
  return found;
}

const PanelView& panelNamed(const std::vector<PanelView>& all, const std::string& heading) {
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const PanelView& p) { return p.heading == heading; });
  if (found == all.end()) throw std::runtime_error("no panel " + heading);
  return *found;
}

int count(const std::string& text, const std::string& piece) {
  int found = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

// The record number a mark's title begins with.
int recordOf(const Element& mark) {
  return std::stoi(mark.title.substr(std::string("record ").size()));
}

std::string titleOfRecord(const std::vector<PanelView>& all, int record) {
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) {
      if (recordOf(mark) == record) return mark.title;
    }
  }
  return "";
}

std::string classOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kept:
      return "user kept";
    case Verdict::removedByRule:
      return "user removed";
    case Verdict::exempt:
      return "user exempt";
    case Verdict::markedForRemoval:
      return "user marked";
  }
  return "";
}

// ---------------------------------------------------------------- the scales

TEST(HtmlPageScale, MapsValuePlusOneLogarithmically) {
  const LogAxis axis{100, 740, 99};  // log10(0 + 1) = 0 and log10(99 + 1) = 2
  struct Case {
    double value;
    double position;
  };
  const Case cases[] = {
      {0, 100},  {9, 420},    {99, 740}, {999, 1060},  // beyond the top, on the same line
      {-1, 100}, {-500, 100},                          // negatives stand on the 0 line
  };
  for (const Case& c : cases) EXPECT_NEAR(axisPosition(axis, c.value), c.position, 1e-9) << c.value;

  const LogAxis upwards{400, 24, 99};  // the calls run up the page
  EXPECT_NEAR(axisPosition(upwards, 9), 212, 1e-9);
}

TEST(HtmlPageScale, AxesReachTheLastTickOrTheLargestValue) {
  PageUser few{1, "A", 10, 5, 20};
  PageUser many{2, "B", 10, 32767, 20000};
  PageUser undated{3, "C", 10, 0, std::nullopt};
  const std::vector<PageUser> small = {few, undated};
  const page::PlotFrame smallFrame = page::plotFrame(small);
  EXPECT_EQ(smallFrame.days.top, 3650);
  EXPECT_EQ(smallFrame.calls.top, 10000);
  const std::vector<PageUser> large = {few, many};
  const page::PlotFrame largeFrame = page::plotFrame(large);
  EXPECT_EQ(largeFrame.days.top, 20000);
  EXPECT_EQ(largeFrame.calls.top, 32767);
  EXPECT_NEAR(page::markPosition(largeFrame, many).x, largeFrame.days.end, 1e-9);
  EXPECT_NEAR(page::markPosition(largeFrame, many).y, largeFrame.calls.end, 1e-9);
}

// The ticks stand where the scale puts their values and carry them as labels; the no-date
// column has its label and lies left of the days' 0 line.
TEST(HtmlPageScale, TicksAndTheNoDateColumnAreLabelled) {
  const HtmlPageInput input = sample::smallPageInput();
  const page::PlotFrame frame = page::plotFrame(input.users);
  const PanelView panel = panelNamed(panels(htmlPage(input)), "Level 10");
  // The days' labels are centred under their ticks, the calls' ones end left of the plot.
  std::map<std::string, const Element*> under, beside;
  for (const Element& text : panel.texts) {
    (text.attributes.at("text-anchor") == "end" ? beside : under)[text.title] = &text;
  }
  for (int days : page::dayTicks) {
    const std::string label = std::to_string(days);
    ASSERT_TRUE(under.contains(label)) << label;
    EXPECT_NEAR(under[label]->number("x"), axisPosition(frame.days, days), 0.05) << label;
  }
  for (int calls : page::callTicks) {
    const std::string label = std::to_string(calls);
    ASSERT_TRUE(beside.contains(label)) << label;
    EXPECT_NEAR(beside[label]->number("y"), axisPosition(frame.calls, calls) + 4, 0.05) << label;
  }
  ASSERT_TRUE(under.contains("no date"));
  const double noDate = under["no date"]->number("x");
  EXPECT_GT(noDate, frame.noDateLeft);
  EXPECT_LT(noDate, frame.noDateRight);
  EXPECT_LT(frame.noDateRight, frame.days.zero);
}

TEST(HtmlPageScale, UndatedFutureAndNegativeUsersStandWhereTheySay) {
  const HtmlPageInput input = sample::smallPageInput();
  const page::PlotFrame frame = page::plotFrame(input.users);
  const std::vector<PanelView> all = panels(htmlPage(input));
  std::map<int, page::Point> at;
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) at[recordOf(mark)] = centreOf(mark);
  }
  for (int undated : {6, 10}) {  // a date that cannot be read, and no last call at all
    EXPECT_GT(at[undated].x, frame.noDateLeft) << undated;
    EXPECT_LT(at[undated].x, frame.noDateRight) << undated;
  }
  EXPECT_NEAR(at[13].x, frame.days.zero, 0.05);  // called today
  EXPECT_NEAR(at[8].x, frame.days.zero, 0.05);   // three days in the future
  EXPECT_NEAR(at[9].y, frame.calls.zero, 0.05);  // -5 calls
  EXPECT_EQ(titleOfRecord(all, 8),
            "record 8: FUTURE CALLER, 1 call, 3 days in the future (shown at 0), kept");
  EXPECT_EQ(titleOfRecord(all, 9),
            "record 9: NEGATIVE CALLS, -5 calls (shown at 0), 100 days, removed by rule 1");
  EXPECT_EQ(titleOfRecord(all, 6), "record 6: EXEMPT BADDATE, 0 calls, no date, exempt");
}

// ---------------------------------------------------------------- the panels

std::vector<PageUser> usersOnLevels(const std::map<uint16_t, int>& usersOfLevel) {
  std::vector<PageUser> users;
  for (const auto& [level, count] : usersOfLevel) {
    for (int i = 0; i < count; ++i) {
      users.push_back({static_cast<int>(users.size() + 1), "U", level, 1, 1});
    }
  }
  return users;
}

TEST(HtmlPagePanels, RuledLevelsFirstThenTheMostUsersUpTo24) {
  std::map<uint16_t, int> thirtyLevels;  // level L has L users
  for (uint16_t level = 1; level <= 30; ++level) thirtyLevels[level] = level;
  std::map<uint16_t, int> tie;  // 25 levels of 2 users each
  for (uint16_t level = 100; level < 125; ++level) tie[level] = 2;
  std::map<uint16_t, int> manyRuled;  // more ruled levels than panels
  std::vector<PurgeRule> twentySixRules;
  for (uint16_t level = 1; level <= 26; ++level) {
    manyRuled[level] = level;
    twentySixRules.push_back({level, 30, 5});
  }
  manyRuled[500] = 1000;

  struct Case {
    const char* what;
    std::map<uint16_t, int> usersOfLevel;
    std::vector<PurgeRule> rules;
    std::vector<uint16_t> levels;
    std::vector<uint16_t> otherLevels;
  };
  std::vector<uint16_t> top22;
  for (uint16_t level = 9; level <= 30; ++level) top22.push_back(level);
  std::vector<uint16_t> withRules = {1, 2};
  withRules.insert(withRules.end(), top22.begin(), top22.end());
  std::vector<uint16_t> first24, ruled3to26;
  for (uint16_t level = 100; level < 124; ++level) first24.push_back(level);
  for (uint16_t level = 3; level <= 26; ++level) ruled3to26.push_back(level);
  const Case cases[] = {
      {"ruled levels with few users",
       thirtyLevels,
       {{1, 30, 5}, {2, 30, 5}, {1, 90, 9}},
       withRules,
       {3, 4, 5, 6, 7, 8}},
      {"a ruled level without users", {{10, 3}, {20, 1}}, {{77, 30, 5}}, {10, 20, 77}, {}},
      {"a tie goes to the lower level", tie, {}, first24, {124}},
      {"more ruled levels than panels", manyRuled, twentySixRules, ruled3to26, {1, 2, 500}},
  };
  for (const Case& c : cases) {
    const std::vector<PageUser> users = usersOnLevels(c.usersOfLevel);
    const page::PanelChoice choice = page::choosePanels(users, c.rules);
    EXPECT_EQ(choice.levels, c.levels) << c.what;
    EXPECT_EQ(choice.otherLevels, c.otherLevels) << c.what;
  }
}

// On the page: 24 level panels in level order, one "other levels" panel whose marks name their
// level and whose table counts its levels, and every user exactly once.
TEST(HtmlPagePanels, TheRestShareTheOtherLevelsPanel) {
  std::map<uint16_t, int> usersOfLevel;
  for (uint16_t level = 1; level <= 27; ++level) usersOfLevel[level] = level;
  HtmlPageInput input;
  input.users = usersOnLevels(usersOfLevel);
  const std::vector<PanelView> all = panels(htmlPage(input));

  ASSERT_EQ(all.size(), 24u + 2);  // the follow-on work is the last
  for (int i = 0; i < 24; ++i) EXPECT_EQ(all[i].heading, "Level " + std::to_string(i + 4));
  const PanelView& others = all[24];
  EXPECT_EQ(others.heading, "Other levels");
  EXPECT_EQ(others.marks.size(), 1u + 2 + 3);
  EXPECT_EQ(others.marks[0].title, "record 1: U, level 1, 1 call, 1 day, kept");
  for (int level = 1; level <= 3; ++level) {
    const std::string row = "<tr><td class=\"number\">" + std::to_string(level) +
                            "</td><td class=\"number\">" + std::to_string(level) + "</td></tr>";
    EXPECT_NE(others.html.find(row), std::string::npos) << level;
  }
  std::vector<int> records;
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) records.push_back(recordOf(mark));
  }
  std::sort(records.begin(), records.end());
  std::vector<int> expected(input.users.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i + 1);
  EXPECT_EQ(records, expected);
}

// ---------------------------------------------------------------- the marks on a small input

TEST(HtmlPageMarks, EachUserIsOneMarkOfItsVerdict) {
  const HtmlPageInput input = sample::smallPageInput();
  const std::vector<PanelView> all = panels(htmlPage(input));
  std::map<int, const Element*> markOf;
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) {
      EXPECT_TRUE(markOf.emplace(recordOf(mark), &mark).second) << mark.title;
    }
  }
  ASSERT_EQ(markOf.size(), input.users.size());
  const std::map<Verdict, std::string> shapeOf = {{Verdict::kept, "circle"},
                                                  {Verdict::removedByRule, "rect"},
                                                  {Verdict::exempt, "polygon"},
                                                  {Verdict::markedForRemoval, "polygon"}};
  for (const PageUser& user : input.users) {
    const Element& mark = *markOf.at(user.recordNumber);
    EXPECT_EQ(mark.cssClass(), classOf(user.verdict)) << user.recordNumber;
    EXPECT_EQ(mark.tag, shapeOf.at(user.verdict)) << user.recordNumber;
  }
  EXPECT_EQ(markOf.at(1)->title, "record 1: JOHN DOE, 1 call, 75 days, removed by rule 1");
  EXPECT_EQ(markOf.at(7)->title, "record 7: MARKED USER, 50 calls, 10 days, marked for removal");
  EXPECT_EQ(markOf.at(12)->title, "record 12: REGULAR, 200 calls, 89 days, kept");
  const auto corners = [&](int record) {
    const std::string& points = markOf.at(record)->attributes.at("points");
    return std::count(points.begin(), points.end(), ',');
  };
  EXPECT_EQ(corners(6), 4);  // the exempt diamond
  EXPECT_EQ(corners(7), 3);  // the marked triangle
}

TEST(HtmlPageMarks, RemovedMarksLieInTheirRuleAndKeptOnesOutsideEveryRuleOfTheLevel) {
  const HtmlPageInput input = sample::smallPageInput();
  const std::vector<PanelView> all = panels(htmlPage(input));
  std::map<int, const PageUser*> userOf;
  for (const PageUser& user : input.users) userOf[user.recordNumber] = &user;

  // Level 10 has two rules and shows both, each labelled.
  const PanelView& level10 = panelNamed(all, "Level 10");
  ASSERT_EQ(level10.regions.size(), 2u);
  for (const char* label :
       {"rule 1: 60 days, fewer than 3 calls", "rule 2: 365 days, fewer than 20 calls"}) {
    EXPECT_TRUE(std::any_of(level10.texts.begin(), level10.texts.end(), [&](const Element& text) {
      return text.title == label;
    })) << label;
  }
  int removedSeen = 0, keptSeen = 0;
  for (const PanelView& panel : all) {
    std::map<int, Box> regionOfRule;
    for (const Element& region : panel.regions) {
      regionOfRule[std::stoi(region.title.substr(std::string("rule ").size()))] = boxOf(region);
    }
    for (const Element& mark : panel.marks) {
      const PageUser& user = *userOf.at(recordOf(mark));
      const page::Point at = centreOf(mark);
      if (user.verdict == Verdict::removedByRule) {
        ASSERT_TRUE(regionOfRule.contains(user.rule)) << mark.title;
        EXPECT_TRUE(regionOfRule[user.rule].contains(at)) << mark.title;
        ++removedSeen;
      } else if (user.verdict == Verdict::kept) {
        for (const auto& [rule, box] : regionOfRule) {
          EXPECT_FALSE(box.contains(at)) << mark.title << " in rule " << rule;
        }
        ++keptSeen;
      }
    }
  }
  EXPECT_EQ(removedSeen, 5);
  EXPECT_EQ(keptSeen, 6);
}

// ---------------------------------------------------------------- texts

TEST(HtmlPageText, NamesAreUtf8EscapedAndFreeOfControlBytes) {
  const HtmlPageInput input = sample::smallPageInput();
  const std::string html = htmlPage(input);
  const std::vector<PanelView> all = panels(html);
  EXPECT_EQ(titleOfRecord(all, 3),
            "record 3: Ann &lt;b&gt;&amp;&quot;Q&quot;, 3 calls, 400 days, removed by rule 2");
  EXPECT_EQ(titleOfRecord(all, 4),
            "record 4: Jos\u00e9 M\u00fcller, 19 calls, 365 days, removed by rule 2");
  EXPECT_EQ(titleOfRecord(all, 5), "record 5: CTRL?[31mNAME?, 20 calls, 900 days, kept");
  EXPECT_NE(html.find("<li>line 7: unknown keyword &quot;LOG?[2JSTYLE&quot;</li>"),
            std::string::npos);
  const auto control = std::find_if(html.begin(), html.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
  });
  EXPECT_EQ(control, html.end()) << "a control byte at " << control - html.begin();
}

// The beginning that marks a file as a page, which a later page may replace, is the same for the
// pages of both programs.
TEST(HtmlPageText, EveryPageBeginsAsAPageOfTheProgram) {
  for (const Edition* edition : {&dosEdition, &os2Edition}) {
    HtmlPageInput input = sample::smallPageInput();
    input.program = std::string(edition->programName);
    input.edition = std::string(edition->banner);
    EXPECT_TRUE(htmlPage(input).starts_with(pageBeginning)) << edition->programName;
  }
}

TEST(HtmlPageText, NothingIsFetchedOrRun) {
  const std::string html = htmlPage(sample::largePageInput(200));
  for (const char* forbidden : {"<script", "<link", "<img", "src=", "href", "url(", "@import",
                                "http:", "https:", "<iframe", "<object", "<embed"}) {
    EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
  }
}

TEST(HtmlPageText, HeaderStatesTheRulesLimitWarningsAndCounts) {
  HtmlPageInput input = sample::smallPageInput();
  input.bbsTree = "/srv/a&b";
  input.stopsOnPurgeLimit = true;
  const std::string html = htmlPage(input);
  for (const char* expected : {
           "<td>/srv/a&amp;b</td>",
           "<td>2026-12-22 10:30</td>",
           "<td>keldran (Keldran v1.01)</td>",
           "<li>rule 1: level 10, 60 days, fewer than 3 calls</li>",
           "<li>rule 2: level 10, 365 days, fewer than 20 calls</li>",
           "<li>rule 3: level 30, 90 days, fewer than 32500 calls</li>",
           "50% of the records: <strong>a run would stop on it and remove nobody</strong>",
           "would remove <strong>6</strong> of 14; kept 8; exempt 2; marked for removal 1",
           "t is not a rule letter",
       }) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  input.purgeLimit.reset();
  EXPECT_NE(htmlPage(input).find("<th>Purge limit</th><td>none set</td>"), std::string::npos);
}

// ---------------------------------------------------------------- the follow-on work

TEST(HtmlPageFollowOn, TableAndCallerLogMonths) {
  HtmlPageInput input = sample::smallPageInput();
  const PanelView done = panels(htmlPage(input)).back();
  for (const char* expected : {
           "<th>Last-read files</th><td>3 files would change: 12 slots zeroed, 96 bytes cut</td>",
           "<th>Off-line reader files</th><td>2 files would be deleted</td>",
           "<th>Caller log</th><td>340 records kept, 120 dropped; the oldest kept is from "
           "2026-11-22</td>",
           "<th>Call-back file</th><td>1 entry would be dropped</td>",
       }) {
    EXPECT_NE(done.html.find(expected), std::string::npos) << expected;
  }
  // Seven months, June to December; the trim keeps from November on.
  std::vector<const Element*> bars;
  const Element* trim = nullptr;
  const std::vector<Element> shapes = elements(done.html);
  for (const Element& e : shapes) {
    if (e.cssClass().starts_with("month")) bars.push_back(&e);
    if (e.cssClass() == "trim") trim = &e;
  }
  ASSERT_EQ(bars.size(), 7u);
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i]->cssClass(), i < 5 ? "month dropped" : "month") << i;
  }
  EXPECT_EQ(bars[5]->title, "2026-11: 200 records");
  ASSERT_NE(trim, nullptr);
  EXPECT_LT(bars[4]->number("x") + bars[4]->number("width"), trim->number("x1"));
  EXPECT_GT(bars[5]->number("x"), trim->number("x1"));
  EXPECT_NE(done.html.find(">the trim keeps from 2026-11</text>"), std::string::npos);

  // A trim that keeps no record drops every month; one that does not run drops none.
  input.trimKeepsFrom.reset();
  const PanelView keepsNone = panels(htmlPage(input)).back();
  EXPECT_EQ(count(keepsNone.html, "class=\"month dropped\""), 7);
  EXPECT_EQ(count(keepsNone.html, "class=\"trim\""), 0);
  input.followOn = {};
  const PanelView idle = panels(htmlPage(input)).back();
  EXPECT_NE(idle.html.find("<th>Call-back file</th><td>not run</td>"), std::string::npos);
  EXPECT_EQ(count(idle.html, "month dropped"), 0);
  EXPECT_EQ(count(idle.html, "class=\"trim\""), 0);
}

}  // namespace
}  // namespace keldran
