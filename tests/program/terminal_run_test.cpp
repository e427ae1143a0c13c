// A run on a real terminal (tmux, 80x25) as a sysop sees it: text taken from the BBS's files
// shows its control bytes as "?", so a data file cannot send escape sequences to the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

TEST(TerminalRun, AnAreaPathWithAnEscapeSequenceShowsAsText) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "tmux is missing";
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSample(dir));
  // The last area's path "msg\local" becomes "msg\l" ESC "[2J", a clear-screen sequence.
  std::string areas = dir.readText("marea.dat");
  const size_t at = areas.find("msg\\local");
  ASSERT_NE(at, std::string::npos);
  areas.replace(at + 4, 5, "l\x1b[2J");
  dir.write("marea.dat", areas);
  fs::rename(dir / "msg" / "local.sql", dir / "msg" / "l\x1b[2J.sql");

  const std::string server = "keldran-test-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + server + " ";
  const std::string command =
      "cd '" + dir.path().string() + "' && " + KELDRAN_PROGRAM + " .; echo exit=$?; sleep 60";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 \"" + command + "\"").c_str()), 0);
  std::string screen;
  for (int i = 0; i < 100 && screen.find("exit=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    screen = commandOutput(tmux + "capture-pane -p");
  }
  // The terminal's server ends here whatever the run did; its end has nothing to check.
  [[maybe_unused]] int ended = std::system((tmux + "kill-server").c_str());
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Cleansing: MSG\\L?[2J.SQL"), std::string::npos) << screen;
  // Had the sequence reached the terminal, the title drawn first would be gone.
  EXPECT_NE(screen.find("Keldran v1.01"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Reading Control & PRM Files"), std::string::npos) << screen;
}

}  // namespace
}  // namespace keldran::testing
