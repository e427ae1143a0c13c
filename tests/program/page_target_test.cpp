// Where the preview's page may be written, on a POSIX host: over a regular file, never through
// a symbolic link or over a directory, and not in a folder the account may not write in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/program/file_stamp.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Where the page goes: a regular file is replaced; a symbolic link (to a file or to nothing) and
// a directory are refused and left as they are; a folder the run may not write in fails. Each
// failure is one line on standard error and exit 255, after the report.
TEST(PreviewPage, WritesOnlyANewFileOrReplacesARegularOne) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> prepare;
    std::string error;  // the line's start after the program's name; empty: the page is written
    std::vector<std::string> entries;  // what the page's folder holds afterwards
    bool asNobody = false;
  };
  const Case cases[] = {
      {"a regular file",
       [](const TempDir& out) { out.write("page.html", "an old page"); },
       "",
       {"page.html"}},
      {"a symbolic link to a file",
       [](const TempDir& out) {
         out.write("target.txt", "kept");
         fs::create_symlink(out / "target.txt", out / "page.html");
       },
       "the page was not written: cannot replace the symbolic link {out}/page.html: ",
       {"page.html", "target.txt"}},
      {"a symbolic link to nothing",
       [](const TempDir& out) { fs::create_symlink(out / "made.txt", out / "page.html"); },
       "the page was not written: cannot replace the symbolic link {out}/page.html: ",
       {"page.html"}},
      {"a directory",
       [](const TempDir& out) { fs::create_directory(out / "page.html"); },
       "the page was not written: cannot replace the directory {out}/page.html: Is a directory",
       {"page.html"}},
      {"a folder the run may not write in",
       [](const TempDir&) {},
       "the page was not written: cannot create {out}/.page.html.",
       {},
       true},
  };
  for (const char* program : {KELDRAN_PROGRAM, KELDRANP_PROGRAM}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + program);
      if (c.asNobody && !root) {
        EXPECT_EQ(std::getenv("CI"), nullptr) << "CI runs as root";
        continue;
      }
      TempDir tree, out;
      writeSample(tree);
      c.prepare(out);
      for (const TempDir* dir : {&tree, &out}) {
        fs::permissions(dir->path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
      }
      const auto before = stampedTree(tree);
      const ProgramResult result =
          runProgram(program, {"--html=" + (out / "page.html").string(), "."}, tree.path(), {},
                     {.user = c.asNobody ? nobody : -1});
      EXPECT_TRUE(stampedTree(tree) == before);
      EXPECT_EQ(out.entries(), c.entries);
      EXPECT_NE(result.standardOutput.find("would purge 6 of 14 records"), std::string::npos);
      if (c.error.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(out.readText("page.html").starts_with("<!DOCTYPE html>"));
        continue;
      }
      const std::string name = fs::path(program).filename().string();
      std::string start = name + ": " + c.error;
      start.replace(start.find("{out}"), 5, out.path().string());
      EXPECT_EQ(result.exitCode, 255);
      EXPECT_TRUE(result.standardError.starts_with(start)) << result.standardError;
      EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
          << result.standardError;
      if (fs::is_symlink(out / "page.html")) {
        EXPECT_FALSE(fs::exists(out / "made.txt")) << "the link was followed";
        if (out.has("target.txt")) {
          EXPECT_EQ(out.readText("target.txt"), "kept");
        }
      }
    }
  }
}

}  // namespace
}  // namespace keldran::testing
