/*
 * Renders preview pages, reads their markup back with regular expressions, and compares what a
 * reader would see with the input and with the plot geometry. Page text goes through elements()
 * into panels(), which sorts the shapes into marks, rule regions and texts; the box helpers then
 * turn a shape into coordinates that can be held against page::plotFrame. Many tests start from
 * sample::smallPageInput(), so a change to that sample moves expected titles, counts and table
 * orders in several places at once. Each test builds its own input.
 */
#include "preview/html_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "io/text.h"
#include "preview/page_input.h"
#include "tests/support/test_support.h"
#include "tools/sample/sample_page.h"

namespace keldran {
namespace {

using page::axisPosition;
using page::LogAxis;

// ---------------------------------------------------------------- reading the page back

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  // A text element has its visible words here instead, so marks and labels can be searched the
  // same way. Entities stay as the page writes them: a name with < reads as &lt; in a title.
  std::string title;  // the <title> child, when there is one

  // A missing attribute makes at() throw, and a value that is no number makes stod throw, so a
  // malformed shape ends the test as a failure instead of being read as 0.
  double number(const std::string& name) const { return std::stod(attributes.at(name)); }
  // The attribute has to be written without thousands separators, because stoi stops at a comma
  // and would read 1,234 as 1. The visible count beside the mark is the one that is grouped.
  int users() const { return std::stoi(attributes.at("data-users")); }
  // A shape without a class gives an empty string rather than an exception, since panels() asks
  // every shape it meets for its class.
  std::string cssClass() const {
    const auto found = attributes.find("class");
    return found == attributes.end() ? "" : found->second;
  }
};

// The shapes and texts of a piece of the page, in order.
std::vector<Element> elements(const std::string& html) {
  // Group 1 is the tag, 2 the attributes, 3 a title child and 4 the words of a text element. The
  // pattern is strict: one space before each attribute, lower-case names, double quotes. A shape
  // written in another way is skipped without notice, so a change to how the page prints its
  // shapes shows up here as missing marks.
  static const std::regex element(
      R"(<(circle|rect|polygon|line|text)((?: [a-z0-9-]+="[^"]*")*)/?>(?:<title>([^<]*)</title>|([^<]*)</text>)?)");
  static const std::regex attribute(R"(([a-z0-9-]+)="([^"]*)\")");
  std::vector<Element> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
       it != std::sregex_iterator(); ++it) {
    // Group 3 wins when there is a title child. Otherwise group 4 is taken, which is an empty
    // string when it did not match either, as for a bare rect.
    Element e{(*it)[1], {}, (*it)[3].matched ? (*it)[3].str() : (*it)[4].str()};
    // The attributes are copied into a named string because the regex iterator keeps iterators
    // into the text it searches; a temporary would be gone before the loop's first step.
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
  // The edges do not belong to the box, so a point exactly on a border is outside. Since y grows
  // down the page, top is the smaller number.
  bool contains(page::Point p) const {
    return p.x > left && p.x < right && p.y > top && p.y < bottom;
  }
};

// Rectangles and circles are computed from their own attributes, and everything else is taken for
// a polygon. A line or a text has no points attribute and makes at() throw, so only marks and
// regions may be passed.
Box boxOf(const Element& e) {
  if (e.tag == "rect") {
    const double x = e.number("x"), y = e.number("y");
    return {x, y, x + e.number("width"), y + e.number("height")};
  }
  if (e.tag == "circle") {
    const double r = e.number("r");
    return {e.number("cx") - r, e.number("cy") - r, e.number("cx") + r, e.number("cy") + r};
  }
  // The box starts inside out, so the first point replaces all four sides. The points 10,20 30,40
  // 20,50 give left 10, top 20, right 30, bottom 50.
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

// This is the middle of the bounding box, not the centre of gravity. For the triangle 10,20 30,40
// 20,50 it is (20, 35), while the mean of the corners would have y at about 36.7.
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

// The part of the page from `start` to the end of the section it begins.
std::string sectionFrom(const std::string& page, const std::string& start) {
  const size_t at = page.find(start);
  if (at == std::string::npos) return "";
  // The closing tag is left out of the result. Without one, find gives npos and substr runs to the
  // end of the page. The first closing tag ends the piece, so the sections must not be nested.
  return page.substr(at, page.find("</section>", at) - at);
}

std::vector<PanelView> panels(const std::string& page) {
  std::vector<PanelView> found;
  const std::string start = "<section class=\"panel\">";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    PanelView panel;
    panel.html = page.substr(at, page.find("</section>", at) - at);
    const size_t heading = panel.html.find("<h2>") + 4;
    panel.heading = panel.html.substr(heading, panel.html.find("</h2>") - heading);
    for (Element& e : elements(panel.html)) {
      // The blank at the end of each prefix matters: it asks for a whole first class name followed
      // by another, so "users" or a hyphenated name does not pass as a mark or a region. Shapes
      // that fit none of the three branches, such as axis lines, are dropped here and can be found
      // only through the panel's html.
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

// The result refers into the given vector, which must outlive it; a caller that passes a temporary
// has to copy the panel within the same statement. An unknown heading throws, so the test fails
// with the name of the missing panel.
const PanelView& panelNamed(const std::vector<PanelView>& all, const std::string& heading) {
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const PanelView& p) { return p.heading == heading; });
  if (found == all.end()) throw std::runtime_error("no panel " + heading);
  return *found;
}

int count(const std::string& text, const std::string& piece) {
  int found = 0;
  // The search moves on by one character, not by the length of the piece, so overlapping finds
  // count too: "aa" is found twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

// The record number the title of a mark of one user begins with; 0 for a mark of more.
int recordOf(const Element& mark) {
  // A crowd's title starts with its number of users, as in "3 users, 2 calls", and so gives 0. For
  // "record 13: ..." stoi stops at the colon and returns 13.
  if (!mark.title.starts_with("record ")) return 0;
  return std::stoi(mark.title.substr(std::string("record ").size()));
}

std::string titleOfRecord(const std::vector<PanelView>& all, int record) {
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) {
      if (recordOf(mark) == record) return mark.title;
    }
  }
  // A user who is part of a crowd has no title of their own and ends here as well, so a comparison
  // with an expected title fails visibly.
  return "";
}

// The record numbers in the first column of a table's rows.
std::vector<int> recordsOfTable(const std::string& html, const std::string& cssClass) {
  // If the table is missing, find returns npos and substr throws, which tells a missing table from
  // one without rows.
  const std::string table = html.substr(html.find("<table class=\"users " + cssClass + "\">"));
  const std::string body = table.substr(0, table.find("</table>"));
  // The pattern is tied to the start of a row, so numbers in later columns are not taken for
  // records, and a heading row made of th cells does not match.
  static const std::regex row(R"(<tr><td class="number">([0-9,]+)</td>)");
  std::vector<int> records;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator();
       ++it) {
    records.push_back(std::stoi(std::regex_replace((*it)[1].str(), std::regex(","), "")));
  }
  return records;
}

// These are the class names the page gives its marks. The switch has no default, so a compiler can
// warn when a verdict is added without a class here.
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
  // The three values are the position of 0, the position of the top value, and the top value
  // itself. For 9 the scale gives 100 + 640 * 1 / 2 = 420; for 999 it gives 100 + 640 * 3 / 2 =
  // 1060, as the position is not cut off at the end of the axis.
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

  // The end lies above the start, so the span is negative: 400 + (24 - 400) * 1 / 2 = 212. The
  // same formula serves both directions.
  const LogAxis upwards{400, 24, 99};  // the calls run up the page
  EXPECT_NEAR(axisPosition(upwards, 9), 212, 1e-9);
}

TEST(HtmlPageScale, AxesReachTheLastTickOrTheLargestValue) {
  PageUser few{1, "A", 10, 5, 20};
  PageUser many{2, "B", 10, 32767, 20000};
  PageUser undated{3, "C", 10, 0, std::nullopt};
  const std::vector<PageUser> small = {few, undated};
  const page::PlotFrame smallFrame = page::plotFrame(small, 2, 0);
  // The largest values here are 20 days and 5 calls, so the last ticks, 3,650 and 10,000, set the
  // tops. A user without a date adds nothing to the days. In the larger list 20,000 days and
  // 32,767 calls exceed the ticks and become the tops themselves.
  EXPECT_EQ(smallFrame.days.top, 3650);
  EXPECT_EQ(smallFrame.calls.top, 10000);
  const std::vector<PageUser> large = {few, many};
  const page::PlotFrame largeFrame = page::plotFrame(large, 2, 0);
  EXPECT_EQ(largeFrame.days.top, 20000);
  EXPECT_EQ(largeFrame.calls.top, 32767);
  EXPECT_NEAR(page::markPosition(largeFrame, many).x, largeFrame.days.end, 1e-9);
  EXPECT_NEAR(page::markPosition(largeFrame, many).y, largeFrame.calls.end, 1e-9);
}

// Every panel is as wide as the others, with the same scales; a panel's marks take more height
// the more users it holds, up to a largest height, and the rows of its rules' labels lie above
// them.
TEST(HtmlPageScale, APanelsHeightFollowsItsUsers) {
  const std::vector<PageUser> users = {{1, "A", 10, 5, 20}};
  // The second argument is the number of users in the panel and the third the number of rule label
  // rows. The list of users stays the same in all four calls, because it sets the scales and the
  // test is about what the other two arguments change.
  const page::PlotFrame one = page::plotFrame(users, 1, 0);
  const page::PlotFrame hundred = page::plotFrame(users, 100, 0);
  const page::PlotFrame full = page::plotFrame(users, maxUserRecords, 0);
  const page::PlotFrame ruled = page::plotFrame(users, 1, 3);
  const auto height = [](const page::PlotFrame& frame) { return frame.bottom - frame.top; };
  EXPECT_LT(height(one) * 1.5, height(hundred));
  EXPECT_LT(height(hundred), height(full));
  EXPECT_LE(height(full), 3 * height(one));
  EXPECT_EQ(height(ruled), height(one));
  // A larger top is further down the page: the label rows push the plot down but take nothing from
  // its height.
  EXPECT_GT(ruled.top, one.top);
  for (const page::PlotFrame* frame : {&hundred, &full, &ruled}) {
    EXPECT_EQ(frame->days.zero, one.days.zero);
    EXPECT_EQ(frame->days.end, one.days.end);
    EXPECT_EQ(frame->noDateLeft, one.noDateLeft);
  }
}

// The ticks stand where the scale puts their values and carry them as labels, with their
// thousands separated; the no-date column has its label and lies left of the days' 0 line.
TEST(HtmlPageScale, TicksAndTheNoDateColumnAreLabelled) {
  const HtmlPageInput input = sample::smallPageInput();
  // The panel is copied, since the vector that panels() returns ends with this statement. The maps
  // below point into this copy.
  const PanelView panel = panelNamed(panels(htmlPage(input)), "Level 10");
  const auto level10 = std::count_if(input.users.begin(), input.users.end(),
                                     [](const PageUser& user) { return user.level == 10; });
  // The frame must be built from the same facts as the page's own: all users for the shared
  // scales, the level's users for the height, and the level's two rules for the label rows. With
  // another height the calls' labels would not match.
  const page::PlotFrame frame = page::plotFrame(input.users, static_cast<size_t>(level10), 2);
  // The days' labels are centred under their ticks, the calls' ones end left of the plot.
  std::map<std::string, const Element*> under, beside;
  for (const Element& text : panel.texts) {
    (text.attributes.at("text-anchor") == "end" ? beside : under)[text.title] = &text;
  }
  for (const auto& [days, label] : std::map<int, std::string>{{0, "0"},
                                                              {7, "7"},
                                                              {30, "30"},
                                                              {90, "90"},
                                                              {365, "365"},
                                                              {1000, "1,000"},
                                                              {3650, "3,650"}}) {
    ASSERT_TRUE(under.contains(label)) << label;
    EXPECT_NEAR(under[label]->number("x"), axisPosition(frame.days, days), 0.05) << label;
  }
  for (const auto& [calls, label] : std::map<int, std::string>{
           {0, "0"}, {1, "1"}, {10, "10"}, {100, "100"}, {1000, "1,000"}, {10000, "10,000"}}) {
    ASSERT_TRUE(beside.contains(label)) << label;
    // The y of an SVG text is its baseline, which the page puts 4 units below the tick. The
    // tolerance of 0.05 admits a coordinate rounded to one decimal.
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
  const std::vector<PanelView> all = panels(htmlPage(input));
  // Only horizontal positions are taken from this frame. They are the same for every panel, so the
  // user count of 1 and the 0 label rows do not matter.
  const page::PlotFrame frame = page::plotFrame(input.users, 1, 0);
  std::map<int, page::Point> at;
  for (const PanelView& panel : all) {
    // Crowds all have record number 0 and overwrite each other under that key, so only users with
    // a mark of their own can be looked up afterwards.
    for (const Element& mark : panel.marks) at[recordOf(mark)] = centreOf(mark);
  }
  for (int undated : {6, 10}) {  // a date that cannot be read, and no last call at all
    EXPECT_GT(at[undated].x, frame.noDateLeft) << undated;
    EXPECT_LT(at[undated].x, frame.noDateRight) << undated;
  }
  // Neither user has a date, so the column alone would give them the same x. They have to be set
  // apart, or one mark would cover the other.
  EXPECT_NE(at[6].x, at[10].x) << "the exempt and the kept user share a place";
  EXPECT_NEAR(at[13].x, frame.days.zero, 0.05);  // called today
  EXPECT_NEAR(at[8].x, frame.days.zero, 0.05);   // three days in the future
  EXPECT_EQ(titleOfRecord(all, 8),
            "record 8: FUTURE CALLER, 1 call, 3 days in the future (shown at 0), kept");
  EXPECT_EQ(titleOfRecord(all, 9),
            "record 9: NEGATIVE CALLS, -5 calls (shown at 0), 100 days, removed by rule 1");
  EXPECT_EQ(titleOfRecord(all, 6), "record 6: EXEMPT BADDATE, 0 calls, no date, exempt");
  // -5 calls stand on the 0 line, as the user who never called does.
  EXPECT_NEAR(at[9].y, at[10].y, 0.05);
}

// ---------------------------------------------------------------- the panels

std::vector<PageUser> usersOnLevels(const std::map<uint16_t, int>& usersOfLevel) {
  std::vector<PageUser> users;
  for (const auto& [level, count] : usersOfLevel) {
    for (int i = 0; i < count; ++i) {
      // Records are numbered from 1 through all levels, in level order: {1: 1, 2: 2} gives record
      // 1 on level 1 and records 2 and 3 on level 2. Apart from the number the users of a level
      // are identical, so the page draws them as a single mark.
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
  // Two of the 24 panels go to the ruled levels 1 and 2, which leaves 22. With L users on level L,
  // the fullest ones are 9 to 30, and 3 to 8 are left over. Level 1 has two rules but takes only
  // one panel.
  for (uint16_t level = 9; level <= 30; ++level) top22.push_back(level);
  std::vector<uint16_t> withRules = {1, 2};
  withRules.insert(withRules.end(), top22.begin(), top22.end());
  std::vector<uint16_t> first24, ruled3to26;
  for (uint16_t level = 100; level < 124; ++level) first24.push_back(level);
  // With 26 ruled levels the number of users decides among them, so 1 and 2 drop out. Level 500
  // stays out despite its 1000 users, since a level without rules gets only the panels the ruled
  // ones leave.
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
    // The order of the vectors is part of the check: levels are picked by rules and users but
    // returned in rising order, so level 77, which has a rule and no users, comes after 10 and 20.
    EXPECT_EQ(choice.levels, c.levels) << c.what;
    EXPECT_EQ(choice.otherLevels, c.otherLevels) << c.what;
  }
}

// On the page: 24 level panels in level order, one "other levels" panel whose marks name their
// level and whose table counts its levels, and the marks of each level stand for its users.
TEST(HtmlPagePanels, TheRestShareTheOtherLevelsPanel) {
  std::map<uint16_t, int> usersOfLevel;
  for (uint16_t level = 1; level <= 27; ++level) usersOfLevel[level] = level;
  HtmlPageInput input;
  input.users = usersOnLevels(usersOfLevel);
  const std::vector<PanelView> all = panels(htmlPage(input));

  ASSERT_EQ(all.size(), 24u + 1);
  // No level has a rule here, so the 24 fullest of the 27 levels get a panel. These are 4 to 27,
  // hence the offset of 4.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(all[i].heading, "Level " + std::to_string(i + 4));
  const PanelView& others = all[24];
  EXPECT_EQ(others.heading, "Other levels");
  ASSERT_EQ(others.marks.size(), 3u);  // the users of a level are alike
  EXPECT_EQ(others.marks[0].title, "record 1: U, level 1, 1 call, 1 day, kept");
  EXPECT_EQ(others.marks[1].title, "2 users of level 2, 1 call, 1 day, kept: U, U");
  for (int level = 1; level <= 3; ++level) {
    const std::string row = "<tr><td class=\"number\">" + std::to_string(level) +
                            "</td><td class=\"number\">" + std::to_string(level) + "</td></tr>";
    EXPECT_NE(others.html.find(row), std::string::npos) << level;
  }
  // Adding up data-users per level over all panels must give back the input exactly, which shows
  // that no user is lost and none is drawn both in a level's panel and in the shared one.
  std::map<uint16_t, int> shown;
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) {
      shown[static_cast<uint16_t>(mark.number("data-level"))] += mark.users();
    }
  }
  EXPECT_EQ(shown, usersOfLevel);
}

// ---------------------------------------------------------------- the marks on a small input

// One mark stands for the users of a level with the same verdict, days and calls: its shape
// tells the verdict, data-users and the number beside it how many, and its title who.
TEST(HtmlPageMarks, EachMarkStandsForTheUsersAlikeOfALevel) {
  const HtmlPageInput input = sample::smallPageInput();
  const std::vector<PanelView> all = panels(htmlPage(input));
  const std::map<std::string, std::string> shapeOf = {{"user kept", "circle"},
                                                      {"user removed", "rect"},
                                                      {"user exempt", "polygon"},
                                                      {"user marked", "polygon"}};
  std::map<std::pair<uint16_t, std::string>, int> shown, expected;
  // The counts are kept per level and verdict and later compared as whole maps, so a mark on the
  // wrong level or with the wrong class fails even when the totals agree.
  for (const PageUser& user : input.users) ++expected[{user.level, classOf(user.verdict)}];
  std::vector<const Element*> crowds;
  for (const PanelView& panel : all) {
    for (const Element& mark : panel.marks) {
      EXPECT_EQ(mark.tag, shapeOf.at(mark.cssClass())) << mark.title;
      shown[{static_cast<uint16_t>(mark.number("data-level")), mark.cssClass()}] += mark.users();
      if (mark.users() > 1) crowds.push_back(&mark);
    }
  }
  EXPECT_EQ(shown, expected);
  ASSERT_EQ(crowds.size(), 2u);
  EXPECT_EQ(crowds[0]->title,
            "3 users, 2 calls, 59 days, kept: MARY SMITH, MARY SMITH'S TWIN, MARY SMITH'S SISTER");
  EXPECT_EQ(crowds[1]->title,
            "2 users, 1 call, 75 days, removed by rule 1: JOHN DOE, JOHN DOE'S TWIN");
  const PanelView& level10 = panelNamed(all, "Level 10");
  for (const Element* crowd : crowds) {
    const std::string count = std::to_string(crowd->users());
    const page::Point at = centreOf(*crowd);
    EXPECT_TRUE(std::any_of(level10.texts.begin(), level10.texts.end(),
                            [&](const Element& text) {
                              // The number has no link to its mark in the markup, so nearness
                              // stands in for one: its anchor must lie within 30 units of the
                              // mark's centre both across and down.
                              return text.cssClass() == "count" && text.title == count &&
                                     std::abs(text.number("x") - at.x) < 30 &&
                                     std::abs(text.number("y") - at.y) < 30;
                            }))
        << "no " << count << " beside " << crowd->title;
  }
  EXPECT_EQ(titleOfRecord(all, 7), "record 7: MARKED USER, 50 calls, 10 days, marked for removal");
  const auto corners = [&](int record) {
    for (const PanelView& panel : all) {
      for (const Element& mark : panel.marks) {
        if (recordOf(mark) == record) {
          const std::string& points = mark.attributes.at("points");
          // Each corner is written as x,y and so has one comma; counting commas tells the exempt
          // diamond from the marked triangle, which share the polygon tag.
          return std::count(points.begin(), points.end(), ',');
        }
      }
    }
    // The type is spelled out because all returns of a lambda without a declared return type must
    // agree, and std::count gives a ptrdiff_t here.
    return std::ptrdiff_t{0};
  };
  EXPECT_EQ(corners(6), 4);  // the exempt diamond
  EXPECT_EQ(corners(7), 3);  // the marked triangle
}

// A crowd's title names its first ten users, in file order, and counts the rest; the count
// beside the mark has its thousands separated.
TEST(HtmlPageMarks, ACrowdsTitleNamesTheFirstTen) {
  struct Case {
    int users;
    std::string names;
    std::string count;
  };
  const Case cases[] = {
      {10, "U1, U2, U3, U4, U5, U6, U7, U8, U9, U10", "10"},
      {1234, "U1, U2, U3, U4, U5, U6, U7, U8, U9, U10 and 1,224 more", "1,234"},
  };
  for (const Case& c : cases) {
    HtmlPageInput input;
    for (int i = 1; i <= c.users; ++i) {
      input.users.push_back({i, "U" + std::to_string(i), 10, 0, 400, Verdict::kept});
    }
    const PanelView panel = panels(htmlPage(input)).front();
    // All users have the same level, verdict, calls and days, so they must merge into one mark
    // whatever their number.
    ASSERT_EQ(panel.marks.size(), 1u);
    EXPECT_EQ(panel.marks[0].title,
              groupedNumber(c.users) + " users, 0 calls, 400 days, kept: " + c.names);
    EXPECT_TRUE(std::any_of(panel.texts.begin(), panel.texts.end(), [&](const Element& text) {
      return text.cssClass() == "count" && text.title == c.count;
    })) << c.users;
  }
}

TEST(HtmlPageMarks, RemovedMarksLieInTheirRuleAndKeptOnesOutsideEveryRuleOfTheLevel) {
  const HtmlPageInput input = sample::smallPageInput();
  const std::vector<PanelView> all = panels(htmlPage(input));

  // Level 10 has two rules and shows both, each labelled above the marks.
  const PanelView& level10 = panelNamed(all, "Level 10");
  ASSERT_EQ(level10.regions.size(), 2u);
  double marksTop = 1e9;
  for (const Element& e : elements(level10.html)) {
    // The panel's shapes are read again because panels() does not keep this element among the
    // marks or regions. Its upper edge serves as the line that the rule labels must stay above.
    if (e.cssClass() == "no-date") marksTop = e.number("y");
  }
  for (const char* label : {"rule 1: level 10, 60 days or more, fewer than 3 calls",
                            "rule 2: level 10, 365 days or more, fewer than 20 calls"}) {
    const auto text = std::find_if(level10.texts.begin(), level10.texts.end(),
                                   [&](const Element& e) { return e.title == label; });
    ASSERT_NE(text, level10.texts.end()) << label;
    // A text's y is its baseline, so 4 units are added for the parts of letters that hang below
    // it.
    EXPECT_LT(text->number("y") + 4, marksTop) << label;
  }
  int removedSeen = 0, keptSeen = 0;
  static const std::regex byRule("removed by rule ([0-9]+)");
  for (const PanelView& panel : all) {
    // The map is made anew for each panel, because a rule applies to its own level only: a user on
    // another level may have days and calls that would fall into its region.
    std::map<int, Box> regionOfRule;
    for (const Element& region : panel.regions) {
      regionOfRule[std::stoi(region.title.substr(std::string("rule ").size()))] = boxOf(region);
    }
    for (const Element& mark : panel.marks) {
      const page::Point at = centreOf(mark);
      std::smatch rule;
      if (mark.cssClass() == "user removed") {
        ASSERT_TRUE(std::regex_search(mark.title, rule, byRule)) << mark.title;
        ASSERT_TRUE(regionOfRule.contains(std::stoi(rule[1]))) << mark.title;
        EXPECT_TRUE(regionOfRule[std::stoi(rule[1])].contains(at)) << mark.title;
        removedSeen += mark.users();
      } else if (mark.cssClass() == "user kept") {
        for (const auto& [number, box] : regionOfRule) {
          EXPECT_FALSE(box.contains(at)) << mark.title << " in rule " << number;
        }
        keptSeen += mark.users();
      }
    }
  }
  // Users are counted here, not marks. These 6, the 8 kept, 2 exempt and 1 marked user make up the
  // 17 of the sample.
  EXPECT_EQ(removedSeen, 6);
  EXPECT_EQ(keptSeen, 8);
}

// ---------------------------------------------------------------- the tables of users

// Every user a run would remove, and below them the exempt ones, each by level, then days (no
// date last), then in file order, with the rule or the record's state that decides.
TEST(HtmlPageTables, ListTheRemovedThenTheExemptUsersByLevelAndDays) {
  HtmlPageInput input = sample::smallPageInput();
  input.users.push_back({18, "UNDATED MARKED", 10, 4, std::nullopt, Verdict::markedForRemoval});
  const std::string html = htmlPage(input);
  const std::string tables = sectionFrom(html, "<section class=\"users\">");
  // Level 10 comes first, by days: 7 with 10 days, 1 and 16 with 75 each in file order, 9 with
  // 100, 4 with 365, 3 with 400, and 18 without a date last. Record 11 follows despite its 91 days
  // because it is on level 30.
  EXPECT_EQ(recordsOfTable(tables, "removed-users"), (std::vector<int>{7, 1, 16, 9, 4, 3, 18, 11}));
  EXPECT_EQ(recordsOfTable(tables, "exempt-users"), (std::vector<int>{6, 13}));
  EXPECT_LT(tables.find("removed-users"), tables.find("exempt-users"));
  for (const char* row : {
           "<tr><td class=\"number\">7</td><td>MARKED USER</td><td class=\"number\">10</td>"
           "<td class=\"number\">10</td><td class=\"number\">50</td><td>marked for removal</td>"
           "</tr>",
           "<tr><td class=\"number\">3</td><td>Ann &lt;b&gt;&amp;&quot;Q&quot;</td>"
           "<td class=\"number\">10</td><td class=\"number\">400</td><td class=\"number\">3</td>"
           "<td>rule 2</td></tr>",
           "<tr><td class=\"number\">11</td><td>OLD TIMER</td><td class=\"number\">30</td>"
           "<td class=\"number\">91</td><td class=\"number\">5,000</td><td>rule 3</td></tr>",
           "<tr><td class=\"number\">18</td><td>UNDATED MARKED</td><td class=\"number\">10</td>"
           "<td class=\"number\">no date</td>",
           "<tr><td class=\"number\">6</td><td>EXEMPT BADDATE</td><td class=\"number\">10</td>"
           "<td class=\"number\">no date</td><td class=\"number\">0</td></tr>",
       }) {
    EXPECT_NE(tables.find(row), std::string::npos) << row;
  }
  // The sample has 7 users to remove, and the marked one added above makes 8; having no date does
  // not spare a user marked for removal.
  EXPECT_NE(tables.find("The users a run would remove: 8</h2>"), std::string::npos);
  EXPECT_NE(tables.find("A run would stop before it removes anyone"), std::string::npos);

  // With the stops gone and one kept user, both tables must give way to a sentence, and the notice
  // about stopping before any removal must vanish.
  input.stops.clear();
  input.users = {{1, "A", 10, 9, 1, Verdict::kept}};
  const std::string nobody = sectionFrom(htmlPage(input), "<section class=\"users\">");
  EXPECT_NE(nobody.find("<p>A run would remove nobody.</p>"), std::string::npos);
  EXPECT_NE(nobody.find("<p>No user is exempt.</p>"), std::string::npos);
  EXPECT_EQ(nobody.find("A run would stop before"), std::string::npos);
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
  // Each control byte becomes one question mark, while the printable rest of an escape sequence
  // stays as ordinary text, so the name can still be recognised.
  EXPECT_EQ(titleOfRecord(all, 5), "record 5: CTRL?[31mNAME?, 20 calls, 900 days, kept");
  EXPECT_NE(html.find("<td>Jos\u00e9 M\u00fcller</td>"), std::string::npos);
  EXPECT_NE(html.find("<li>line 7: unknown keyword &quot;LOG?[2JSTYLE&quot;</li>"),
            std::string::npos);
  const auto control = std::find_if(html.begin(), html.end(), [](char c) {
    // The cast is needed where char is signed: the UTF-8 lead byte 0xC3 would be -61 there, below
    // 0x20, and every accented letter would count as a control byte. Line feeds are allowed
    // because the page uses them itself.
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
  });
  EXPECT_EQ(control, html.end()) << "a control byte at " << control - html.begin();
}

// The beginning that marks a file as a page, which a later page may replace, is the same for the
// pages of both programs.
TEST(HtmlPageText, EveryPageBeginsAsAPageOfTheProgram) {
  for (const Edition* edition : {&dosEdition, &os2Edition}) {
    HtmlPageInput input = sample::smallPageInput();
    // The name and the banner vary between the editions, so neither may have an influence on the
    // first characters of the page.
    input.program = std::string(edition->programName);
    input.edition = std::string(edition->banner);
    EXPECT_TRUE(htmlPage(input).starts_with(pageBeginning)) << edition->programName;
  }
}

TEST(HtmlPageText, NothingIsFetchedOrRun) {
  const std::string html = htmlPage(sample::largePageInput(200));
  // The page has to stand alone when opened from disk. Even an SVG namespace attribute would break
  // this check through its "http:", and inline SVG in HTML does not need one.
  for (const char* forbidden : {"<script", "<link", "<img", "src=", "href", "url(", "@import",
                                "http:", "https:", "<iframe", "<object", "<embed"}) {
    EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
  }
}

TEST(HtmlPageText, HeaderStatesTheRulesLimitWarningsAndCounts) {
  HtmlPageInput input = sample::smallPageInput();
  input.bbsTree = "/srv/a&b";
  // The flag is set by hand: 7 of 17 records is about 41%, which is under the limit of 50%. The
  // page reports the decision it is given and does not work it out from the counts.
  input.stopsOnPurgeLimit = true;
  const std::string html = htmlPage(input);
  for (const char* expected : {
           "<td>/srv/a&amp;b</td>",
           "<td>2026-12-22 10:30</td>",
           "<td>keldran (Keldran v1.01)</td>",
           "<li>rule 1: level 10, 60 days or more, fewer than 3 calls</li>",
           "<li>rule 2: level 10, 365 days or more, fewer than 20 calls</li>",
           "<li>rule 3: level 30, 90 days or more, no call limit (below 32,500 calls)</li>",
           "50% of the records: <strong>a run would stop on it and remove nobody</strong>",
           "would remove <strong>7</strong> of 17; kept 10; exempt 2; marked for removal 1",
           "'t' is no parameter letter",
       }) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  // The legend says what the record's state makes of an exempt and a marked user.
  for (const char* meaning : {"<th>exempt</th><td>the user record's state is 2",
                              "<th>marked for removal</th><td>the user record's state is 1"}) {
    EXPECT_NE(html.find(meaning), std::string::npos) << meaning;
  }
  input.purgeLimit.reset();
  EXPECT_NE(htmlPage(input).find("<th>Purge limit</th><td>none set</td>"), std::string::npos);
}

// What would stop the run stands in a box of its own before the facts, each stop once, and not
// among the warnings; the first says whether a run would remove anyone before it stops.
TEST(HtmlPageText, StopsComeFirstInABoxOfTheirOwn) {
  HtmlPageInput input = sample::smallPageInput();
  // The blanks that pad the message must not reach the page. Both stops are flagged as coming
  // after the purge, yet only the first gets the wording about removed users; the second is
  // described as found because the preview went on.
  input.stops = {{"CALLERS.BBS - NOT FOUND       ", failedExit, true},
                 {"Active File Found - Purge Later", nodeActiveExit, true}};
  const std::string html = htmlPage(input);
  const std::string box = sectionFrom(html, "<section class=\"stops\">");
  EXPECT_EQ(box,
            "<section class=\"stops\">\n<h2>A run would stop</h2>\n<ul>\n"
            "<li><strong>CALLERS.BBS - NOT FOUND</strong> (exit 255): a run would stop here, "
            "after removing the users below</li>\n"
            "<li><strong>Active File Found - Purge Later</strong> (exit 5): also found, as the "
            "preview went on past the first stop</li>\n</ul>\n");
  EXPECT_LT(html.find("<section class=\"stops\">"), html.find("<table class=\"facts\">"));
  // One occurrence in the whole page shows that the stop is not repeated among the warnings.
  EXPECT_EQ(count(html, "Active File Found"), 1);
  input.stops.resize(1);
  input.stops[0].afterPurge = false;
  EXPECT_NE(htmlPage(input).find("(exit 255): a run would stop here and remove nobody</li>"),
            std::string::npos);
  input.stops.clear();
  EXPECT_EQ(htmlPage(input).find("class=\"stops\""), std::string::npos);
}

TEST(HtmlPageText, GroupedNumbers) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {32500, "32,500"},
      {4498000, "4,498,000"},
      {-1250, "-1,250"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(groupedNumber(value), text) << value;
}

// ---------------------------------------------------------------- the follow-on work

TEST(HtmlPageFollowOn, TableAndCallerLogMonths) {
  HtmlPageInput input = sample::smallPageInput();
  input.followOn.undoDataBytes = 12345;
  const std::string done = sectionFrom(htmlPage(input), "<section class=\"follow-on\">");
  for (const char* expected : {
           "<th>Last-read files</th><td>3 files would change: 1,250 slots zeroed, 9,600 bytes "
           "cut</td>",
           "<th>Off-line reader files</th><td>2 files would be deleted</td>",
           "<th>Caller log</th><td>250 records kept, 1,190 dropped; the oldest kept is from "
           "2026-11-22</td>",
           "<th>Call-back file</th><td>1 entry would be dropped</td>",
           "<th>Undo data</th><td>about 12,345 bytes would be kept in KELDRAN.UND until the "
           "next run</td>",
           ">records the trim keeps</text>",
           ">records the trim drops</text>",
           ">1,035</text>",
       }) {
    EXPECT_NE(done.find(expected), std::string::npos) << expected;
  }
  // Seven months, June to December, September without a call; the trim keeps from November
  // 22nd on, so November has a dropped part and a kept one.
  std::vector<std::string> bars;
  const Element* trim = nullptr;
  double novemberLeft = 0, octoberRight = 0;
  // The shapes need a name of their own, as the pointer to the trim line is still used after the
  // loop.
  const std::vector<Element> shapes = elements(done);
  for (const Element& e : shapes) {
    if (e.cssClass() == "trim") trim = &e;
    // Only rectangles with a title are months; those without one are passed over.
    if (e.tag != "rect" || e.title.empty()) continue;
    if (e.cssClass().starts_with("month")) bars.push_back(e.cssClass() + " " + e.title);
    if (e.title.starts_with("2026-10")) octoberRight = e.number("x") + e.number("width");
    // November is drawn as two bars with the same title, the dropped part first. The test for 0
    // keeps the left edge of the first.
    if (e.title.starts_with("2026-11") && novemberLeft == 0) novemberLeft = e.number("x");
  }
  EXPECT_EQ(bars, (std::vector<std::string>{
                      "month dropped 2026-06: 40 records, 40 dropped",
                      "month dropped 2026-07: 1,035 records, 1,035 dropped",
                      "month dropped 2026-08: 25 records, 25 dropped",
                      "month empty 2026-09: no records",
                      "month dropped 2026-10: 60 records, 60 dropped",
                      "month dropped 2026-11: 200 records, 30 dropped",
                      "month kept 2026-11: 200 records, 30 dropped",
                      "month kept 2026-12: 80 records",
                  }));
  ASSERT_NE(trim, nullptr);
  // The line stands between the bars of October and November, although the cut falls on the 22nd:
  // it is placed by month, and the split of November's bar shows the rest.
  EXPECT_LT(octoberRight, trim->number("x1"));
  EXPECT_GT(novemberLeft, trim->number("x1"));
  EXPECT_NE(done.find(">the trim keeps from 2026-11-22</text>"), std::string::npos);

  // The records whose date names no month have a bar of their own; a trim that does not run
  // drops nothing and draws no line.
  input.callerLogNoMonth = {{}, 3, 0};
  input.followOn = {};
  const std::string idle = sectionFrom(htmlPage(input), "<section class=\"follow-on\">");
  EXPECT_NE(idle.find("<th>Call-back file</th><td>not run</td>"), std::string::npos);
  EXPECT_NE(idle.find("<th>Undo data</th><td>none: the control file says UNDO N</td>"),
            std::string::npos);
  EXPECT_NE(idle.find("<title>no month: 3 records</title>"), std::string::npos);
  EXPECT_NE(idle.find(">records (the trim would not run)</text>"), std::string::npos);
  EXPECT_EQ(count(idle, "class=\"trim\""), 0);
}

// ---------------------------------------------------------------- the input from a run

// The page takes the caller log's runs of months in the order of the log and shows every month
// of its span in date order, the first records of the log as dropped; and each stop once.
TEST(HtmlPageInputFromARun, MonthsOfTheSpanAndEachStopOnce) {
  testing::TestHost host;
  RunState state{host.host()};
  const auto month = [](int year, int number) {
    // The packing is the upper part of a DOS date, years since 1980 above four bits of month:
    // September 2026 is 46 * 16 + 9 = 745. Four bits can also hold 13, which the test uses as a
    // month that does not exist.
    return static_cast<uint16_t>(((year - 1980) << 4) | number);
  };
  state.followOn.callerLogTrimmed = true;
  state.followOn.callerRecordsDropped = 4;
  state.followOn.callerRecordsKept = 8;
  // The 4 dropped records are taken from the front: all 3 of the first run and 1 of November's 2.
  // The later September record is kept, so September ends with 1 kept and 3 dropped although its
  // runs are apart. The record of month 13 goes to the entry without a month, and October and
  // December are filled in as empty.
  state.followOn.callerLogMonths = {{month(2026, 9), 3},
                                    {month(2026, 11), 2},
                                    {month(2026, 9), 1},
                                    {month(2026, 13), 1},
                                    {month(2027, 1), 5}};
  state.run.outcome.stops = {{"Active File Found - Purge Later", nodeActiveExit, false},
                             {"Bad date", failedExit, false},
                             {"Active File Found - Purge Later", nodeActiveExit, true}};
  const HtmlPageInput input = pageInput(state);
  std::vector<std::tuple<int, int, int64_t, int64_t>> months;
  for (const CallerLogMonth& m : input.callerLogMonths) {
    months.emplace_back(m.month.year, m.month.month, m.kept, m.dropped);
  }
  EXPECT_EQ(
      months,
      (std::vector<std::tuple<int, int, int64_t, int64_t>>{
          {2026, 9, 1, 3}, {2026, 10, 0, 0}, {2026, 11, 1, 1}, {2026, 12, 0, 0}, {2027, 1, 5, 0}}));
  EXPECT_EQ(input.callerLogNoMonth.kept, 1);
  EXPECT_EQ(input.callerLogNoMonth.dropped, 0);
  // The third stop repeats the text of the first and is left out although its flag differs; the
  // first one's flag stays, and so does the order.
  EXPECT_EQ(input.stops,
            (std::vector<PageStop>{{"Active File Found - Purge Later", nodeActiveExit, false},
                                   {"Bad date", failedExit, false}}));
  EXPECT_TRUE(input.warnings.empty());
}

}  // namespace
}  // namespace keldran
