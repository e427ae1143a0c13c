// Where the preview's page may be written, on a POSIX host: over a regular file, never through
// a symbolic link or over a directory, not in a folder the account may not write in, and as root
// only in a folder that nobody else may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "preview/html_page.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Where the page goes: a regular file that holds an older page is replaced; a symbolic link (to a
// file or to nothing) and a directory are refused and left as they are, and so is a folder that
// is a symbolic link; a folder the run may not write in fails; a name as long as the folder takes
// is written. Each failure is one line on standard error and exit 255, after the report.
TEST(PreviewPage, WritesOnlyANewFileOrReplacesARegularOne) {
  const bool root = ::geteuid() == 0;
  const std::string longest = std::string(250, 'p') + ".html";
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> prepare;
    std::string error;  // the line's start after the program's name; empty: the page is written
    std::vector<std::string> entries;  // what the page's folder holds afterwards
    bool asNobody = false;
    std::string file = "page.html";  // in the folder
  };
  const Case cases[] = {
      {"a regular file",
       [](const TempDir& out) {
         out.write("page.html", std::string(pageBeginning) + " v0.9 an old page");
       },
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
      {"a folder that is a symbolic link",
       [](const TempDir& out) {
         fs::create_directory(out / "elsewhere");
         fs::create_directory_symlink(out / "elsewhere", out / "reports");
       },
       "the page was not written: cannot write through the symbolic link {out}/reports: ",
       {"elsewhere", "reports"},
       false,
       "reports/page.html"},
      {"a name of 255 bytes", [](const TempDir&) {}, "", {longest}, false, longest},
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
      const auto before = snapshotTree(tree.path());
      const ProgramResult result = runProgram(program, {"--html=" + (out / c.file).string(), "."},
                                              tree.path(), {}, {.user = c.asNobody ? nobody : -1});
      EXPECT_TRUE(snapshotTree(tree.path()) == before);
      EXPECT_EQ(out.entries(), c.entries);
      EXPECT_NE(result.standardOutput.find("would purge 6 of 14 records"), std::string::npos);
      if (c.error.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(out.readText(c.file).starts_with("<!DOCTYPE html>"));
        continue;
      }
      if (out.has("elsewhere")) {
        EXPECT_TRUE(fs::is_empty(out / "elsewhere")) << "the folder's link was followed";
      }
      const std::string name = fs::path(program).filename().string();
      std::string start = name + ": " + c.error;
      start.replace(start.find("{out}"), 5, out.path().string());
      EXPECT_EQ(result.exitCode, 255);
      // One line says why, after the warnings of the preview (a tree that another account
      // owns is one it may not write).
      std::vector<std::string> errors;
      for (const std::string& line : textLines(result.standardError)) {
        if (!line.starts_with(name + ": warning: ")) errors.push_back(line);
      }
      ASSERT_EQ(errors.size(), 1u) << result.standardError;
      EXPECT_TRUE(errors[0].starts_with(start)) << result.standardError;
      EXPECT_TRUE(result.standardError.ends_with(errors[0] + "\n")) << result.standardError;
      if (fs::is_symlink(out / "page.html")) {
        EXPECT_FALSE(fs::exists(out / "made.txt")) << "the link was followed";
        if (out.has("target.txt")) {
          EXPECT_EQ(out.readText("target.txt"), "kept");
        }
      }
    }
  }
}

// As root over root's tree, a page asked for in a folder of the BBS account: while the account
// flips that folder between a folder of its own and a link to a folder only root may write, every
// run refuses the page, naming the account's folder, and the root-only folder neither gains nor
// loses a file, nor has its page replaced.
TEST(PreviewPage, AsRootALinkFlippedInTheAccountsFolderReachesNothing) {
  REQUIRE_ROOT();
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  const fs::path tree = base / "bbs", account = base / "account", secret = base / "secret";
  fs::create_directory(tree);
  writeSample(tree);
  fs::create_directory(secret);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  // A page, so that only where it lies, not what it holds, keeps it from being replaced.
  const std::string secretPage = std::string(pageBeginning) + " of root";
  base.write("secret/p.html", secretPage);
  fs::create_directory(account);
  fs::create_directory(account / "reports");
  fs::create_directory_symlink(secret, account / "flip");
  for (const fs::path& path : {account, account / "reports", account / "flip"}) {
    ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
  }
  const auto secretEntries = [&] {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(secret)) names.push_back(entry.path().filename());
    return names;
  };
  // The racer goes however the test ends.
  struct Racer {
    pid_t pid = ::fork();
    // True when it was still racing.
    bool stop() {
      if (pid <= 0) return false;
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(std::exchange(pid, 0), &status, 0);
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ~Racer() { stop(); }
  } racer;
  ASSERT_GE(racer.pid, 0);
  if (racer.pid == 0) {
    // The account, swapping its folder and its link for ever.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(1);
    const std::string reports = (account / "reports").string(), flip = (account / "flip").string();
    for (;;) {
      if (::renameat2(AT_FDCWD, reports.c_str(), AT_FDCWD, flip.c_str(), RENAME_EXCHANGE) != 0) {
        ::_exit(2);
      }
    }
  }
  const std::string file = (account / "reports/p.html").string();
#ifdef KELDRAN_SANITIZED
  constexpr int trials = 30;
#else
  constexpr int trials = 150;
#endif
  for (int trial = 0; trial < trials; ++trial) {
    const char* program = trial % 2 == 0 ? KELDRAN_PROGRAM : KELDRANP_PROGRAM;
    const ProgramResult result = runProgram(program, {"--html", file, "."}, tree);
    const std::string name = fs::path(program).filename().string();
    EXPECT_EQ(result.exitCode, 255) << "trial " << trial;
    EXPECT_TRUE(result.standardError.starts_with(
        name + ": the page was not written: " + account.string() + " may be changed by others"))
        << "trial " << trial << ": " << result.standardError;
    ASSERT_EQ(secretEntries(), std::vector<std::string>{"p.html"}) << "trial " << trial;
    ASSERT_EQ(base.readText("secret/p.html"), secretPage) << "trial " << trial;
  }
  EXPECT_TRUE(racer.stop()) << "the racer did not race";
  for (const char* folder : {"reports", "flip"}) {
    if (!fs::is_symlink(account / folder)) {
      EXPECT_TRUE(fs::is_empty(account / folder)) << folder;
    }
  }
}

}  // namespace
}  // namespace keldran::testing
