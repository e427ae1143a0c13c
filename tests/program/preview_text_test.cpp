// The report and the page are UTF-8 whatever bytes the tree holds: the control file's and the
// BBS files' text is code page 437, and a host path may hold bytes that are no UTF-8 at all.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/parameter_image.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Where `text` stops being UTF-8 by the C library's strict decoder (which refuses overlong
// forms, surrogates and values above U+10FFFF); npos when it is UTF-8 throughout.
size_t firstBadUtf8(const std::string& text) {
  iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string input = text;
  char* in = input.data();
  size_t inLeft = input.size();
  size_t bad = std::string::npos;
  while (inLeft > 0) {
    char buffer[4096];
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(decoder, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) && errno != E2BIG) {
      bad = static_cast<size_t>(in - input.data());
      break;
    }
  }
  iconv_close(decoder);
  return bad;
}

// The BBS tree's folder, whose name is no UTF-8.
const std::string bbs = "bbs\xFF\xFE/";

struct Tree {
  const char* label;
  std::function<void(const TempDir&)> make;  // after the sample and its control file
  std::vector<std::string> inReport;
  std::vector<std::string> onPage;
};

// MAX.PRM as the sample's, with the user file named `userBase`.
void writeParameterFile(const TempDir& top, const std::string& userBase) {
  using namespace parameterWord;
  top.write(bbs + "max.prm", prmImage(1000, {{userWord, userBase},
                                             {logWord, "max.log"},
                                             {offlineWord, "olr\\"},
                                             {areaWord, "marea"},
                                             {callerWord, "callers"}}));
}

TEST(PreviewText, ReportAndPageAreUtf8WhateverBytesTheTreeHolds) {
  const Tree trees[] = {
      {"a user file named with code page 437 letters is missing",
       [](const TempDir& top) { writeParameterFile(top, "user\x8E"); },
       {"  user\u00C4.BBS NOT Found (exit 255)\n", "  user file               user\u00C4.BBS = "},
       {"<li><strong>user\u00C4.BBS NOT Found</strong> (exit 255): "}},
      {"a user file named with code page 437 letters holds a name with them",
       [](const TempDir& top) {
         writeParameterFile(top, "user\x8E");
         Bytes users = top.read(bbs + "user.bbs");
         users[2 * userRecord::size + 1] = '\x94';  // Bob Brewer, removed by rule 1
         top.write(bbs + "user\x8E.bbs", users);
         fs::rename(top / (bbs + "user.ext"), top / (bbs + "user\x8E.ext"));
         fs::remove(top / (bbs + "user.bbs"));
       },
       {"  B\u00F6b Brewer ", "bbs\uFFFD\uFFFD/user\uFFFD.bbs (exists)\n"},
       {"<title>record 3: B\u00F6b Brewer, "}},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.label);
    TempDir top, out;
    const fs::path dir = top / bbs;
    fs::create_directory(dir);
    writeSample(dir);
    top.write(bbs + "keldran.ctl",
              top.readText(bbs + "keldran.ctl") + "\xFF\xFF\xFF\xFF 1\r\nLOGFILE x\x82y.log\r\n");
    tree.make(top);

    const std::string file = (out / "page.html").string();
    const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--html", file, "."}, dir);
    const std::string& report = preview.standardOutput;
    const std::string page = out.readText("page.html");
    EXPECT_EQ(firstBadUtf8(report), std::string::npos) << report;
    EXPECT_EQ(firstBadUtf8(page), std::string::npos) << page;

    const std::string shownFolder = top.path().string() + "/bbs\uFFFD\uFFFD";
    std::vector<std::string> inReport = tree.inReport;
    inReport.insert(inReport.end(), {"warning: unknown keyword \u00A0\u00A0\u00A0\u00A0\n",
                                     "-> log file x\u00E9y.log\n",
                                     " = " + shownFolder + "/keldran.ctl (exists)\n"});
    for (const std::string& part : inReport) {
      EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    }
    std::vector<std::string> onPage = tree.onPage;
    onPage.insert(onPage.end(), {": unknown keyword \u00A0\u00A0\u00A0\u00A0</li>",
                                 "<th>BBS tree</th><td>" + shownFolder + "</td>",
                                 " preview of " + shownFolder + "</title>"});
    for (const std::string& part : onPage) {
      EXPECT_NE(page.find(part), std::string::npos) << part;
    }
  }
}

}  // namespace
}  // namespace keldran::testing
