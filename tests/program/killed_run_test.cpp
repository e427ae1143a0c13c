// The program killed by SIGKILL (strace injects it) at its file-changing system calls, then run
// once more on the same day: the tree is then, file for file, name for name and bit for bit, what
// one run that was never killed makes (the log's time stamps, the journal and the undo data
// aside), the log names each removed user once, and a third run removes nobody. With the BBS's
// own work between the kill and the next run (a new user on a free slot, two calls, a last-read
// pointer), all of it is kept.
//
// CI kills a medium tree (both area kinds, off-line reader files, caller log, call-back file,
// SAVEPRGRECORDS, an extension file), with undo data and with UNDO N, at five or six calls of
// each kind: its first and its last and those spread evenly between (every k-th, k a fifth of the
// calls of that kind), so that the kills reach every step; each kill once with the BBS's work
// before the next run and once without. tools/kill-sweep.sh runs the whole sweep
// (KELDRAN_SWEEP_EVERY=1: every call) and the largest tree at random moments
// (KELDRAN_SWEEP_TREE=largest, KELDRAN_SWEEP_RANDOM=50, KELDRAN_SWEEP_SEED), through this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "io/bytes.h"
#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first difference between two trees, for the failure message.
std::string difference(const TreeSnapshot& got, const TreeSnapshot& wanted) {
  for (const auto& [name, entry] : wanted) {
    auto found = got.find(name);
    if (found == got.end()) return name + " is missing";
    if (!(found->second == entry)) return name + " differs";
  }
  for (const auto& [name, entry] : got) {
    if (!wanted.contains(name)) return name + " is there too";
  }
  return "none";
}

int envNumber(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

struct Sweep {
  std::vector<std::string> treeArguments;  // for the sample tool, before the directory
  std::vector<std::string> removed;        // the names of the users a run removes
  bool keepUndo = true;
};

Sweep sweepOf(const std::string& tree) {
  Sweep sweep;
  int users = 60;
  if (tree == "largest") {
    sweep.treeArguments = {"--largest", "--extensions"};
    users = 4500;
  } else {
    sweep.treeArguments = {"--users", "60",          "--areas", "16",          "--callers",
                           "800",     "--callbacks", "120",     "--extensions"};
  }
  for (int slot = 2; slot <= users; slot += 2) {
    char name[24];
    std::snprintf(name, sizeof name, "User %05d", slot);
    sweep.removed.push_back(name);
  }
  return sweep;
}

void makeTree(const Sweep& sweep, const fs::path& dir) {
  std::vector<std::string> arguments = sweep.treeArguments;
  arguments.push_back(dir.string());
  const ProgramResult made = runProgram(KELDRAN_SAMPLE_TOOL, arguments, dir.parent_path());
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
  if (!sweep.keepUndo) std::ofstream(dir / "keldran.ctl", std::ios::app) << "UNDO N\r\n";
}

// The calls a kill is injected at, as strace names them; a creating openat is one of them.
const char* const changingCalls[] = {"openat", "write",  "pwrite64",       "ftruncate",
                                     "fsync",  "rename", "renameat2",      "linkat",
                                     "unlink", "mkdir",  "copy_file_range"};

// For each call: the numbers (from 1, as strace counts it) of its calls in a run that changes
// files; for openat only those that create.
std::map<std::string, std::vector<int>> callsOfARun(const Sweep& sweep) {
  TempDir dir;
  makeTree(sweep, dir / "bbs");
  std::string calls;
  for (const char* call : changingCalls) calls += std::string(calls.empty() ? "" : ",") + call;
  const fs::path trace = dir / "trace";
  runProgram("/usr/bin/strace",
             {"-f", "-o", trace.string(), "-e", "trace=" + calls, KELDRAN_PROGRAM, "."},
             dir / "bbs");
  std::map<std::string, std::vector<int>> numbers;
  std::map<std::string, int> seen;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // "1234  openat(AT_FDCWD, ..." or "openat(...": the call's name runs up to its "(".
    size_t start = line.find_first_not_of("0123456789 ");
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    const std::string call = line.substr(start, paren - start);
    if (std::find(std::begin(changingCalls), std::end(changingCalls), call) ==
        std::end(changingCalls)) {
      continue;
    }
    const int number = ++seen[call];
    if (call == "openat" && line.find("O_CREAT") == std::string::npos) continue;
    numbers[call].push_back(number);
  }
  return numbers;
}

// What the BBS does between the kill and the next run, and whether the next run kept it.
struct BbsWork {
  std::string newUser;
  std::string calls;
  std::string pointer = "\x77\x77";
};

BbsWork doBbsWork(const fs::path& dir) {
  BbsWork work;
  std::string users = slurp(dir / "user.bbs");
  std::vector<int16_t> held;
  for (size_t at = 0; at + userRecord::size <= users.size(); at += userRecord::size) {
    held.push_back(
        getI16(std::span(reinterpret_cast<const uint8_t*>(users.data()) + at, userRecord::size),
               userRecord::lastReadSlotOffset));
  }
  int16_t slot = 1;
  while (std::find(held.begin(), held.end(), slot) != held.end()) ++slot;
  // A copy of the first user (who stays), renamed, on the lowest free slot, without an entry.
  work.newUser = users.substr(0, userRecord::size);
  std::fill_n(work.newUser.begin(), 36, '\0');
  work.newUser.replace(0, 8, "Newcomer");
  work.newUser[userRecord::lastReadSlotOffset] = static_cast<char>(slot & 0xFF);
  work.newUser[userRecord::lastReadSlotOffset + 1] = static_cast<char>(slot >> 8);
  std::fill_n(work.newUser.begin() + userRecord::extOffsetOffset, 4, '\0');
  std::ofstream(dir / "user.bbs", std::ios::binary | std::ios::app) << work.newUser;
  // Two calls today, each dated as the last one of the log is.
  const std::string log = slurp(dir / "callers.bbs");
  work.calls = log.substr(log.size() - 128) + log.substr(log.size() - 128);
  work.calls[0] = 'N';
  work.calls[128] = 'M';
  std::ofstream(dir / "callers.bbs", std::ios::binary | std::ios::app) << work.calls;
  // The first user's pointer in the first area.
  std::fstream pointers(dir / "msg" / "area00001" / "lastread.bbs",
                        std::ios::binary | std::ios::in | std::ios::out);
  pointers.seekp(2);
  pointers << work.pointer;
  return work;
}

std::string keptWork(const fs::path& dir, const BbsWork& work) {
  if (slurp(dir / "user.bbs").find(work.newUser) == std::string::npos) return "the new user";
  const std::string log = slurp(dir / "callers.bbs");
  if (log.size() < 256 || log.substr(log.size() - 256) != work.calls) return "the new calls";
  if (slurp(dir / "msg" / "area00001" / "lastread.bbs").substr(2, 2) != work.pointer) {
    return "the pointer";
  }
  return {};
}

int removalLines(const std::string& log, const std::string& user) {
  int count = 0;
  for (size_t at = log.find(" KELD   Del: " + user + " "); at != std::string::npos;
       at = log.find(" KELD   Del: " + user + " ", at + 1)) {
    ++count;
  }
  return count;
}

struct Kill {
  std::string call;
  int number;
  bool bbsWork;
};

// One kill of a run over a copy of `master` and what follows it; empty when all is as it must
// be, else what is wrong.
std::string killAndRerun(const Sweep& sweep, const fs::path& master, const TreeSnapshot& done,
                         const Kill& kill) {
  TempDir dir;
  const fs::path bbs = dir / "bbs";
  fs::copy(master, bbs, fs::copy_options::recursive);
  const std::string inject =
      "inject=" + kill.call + ":signal=KILL:when=" + std::to_string(kill.number);
  runProgram(
      "/usr/bin/strace",
      {"-f", "-o", "/dev/null", "-e", "trace=" + kill.call, "-e", inject, KELDRAN_PROGRAM, "."},
      bbs);
  std::optional<BbsWork> work;
  if (kill.bbsWork) work = doBbsWork(bbs);
  const TreeSnapshot before = runContents(bbs);
  const ProgramResult again = runProgram(KELDRAN_PROGRAM, {"."}, bbs);
  if (work && again.exitCode == 255 &&
      again.standardError.find("Interrupted Run Needs Repair") != std::string::npos) {
    // The BBS wrote the new user file beside the old extension file: nothing is touched.
    if (!(runContents(bbs) == before)) return "a run that needs repair changed the tree";
    return {};
  }
  if (again.exitCode != 0) return "the next run ended with " + std::to_string(again.exitCode);
  const std::string log = slurp(bbs / "max.log");
  for (const std::string& user : sweep.removed) {
    const int lines = removalLines(log, user);
    if (lines != 1) return user + " logged " + std::to_string(lines) + " times";
  }
  if (work) {
    const std::string lost = keptWork(bbs, *work);
    if (!lost.empty()) return lost + " is lost";
  } else if (const TreeSnapshot tree = runContents(bbs); !(tree == done)) {
    return "the tree is not the one a whole run makes: " + difference(tree, done);
  }
  const ProgramResult third = runProgram(KELDRAN_PROGRAM, {"."}, bbs);
  if (third.exitCode != 0 ||
      slurp(bbs / "max.log").substr(log.size()).find("No Purged Needed") == std::string::npos) {
    return "a third run removed someone";
  }
  return {};
}

// Kills the runs of `sweep` as the environment asks and checks what the next run makes of each.
void sweepKills(const Sweep& sweep) {
  const int every = envNumber("KELDRAN_SWEEP_EVERY", 0);
  const int random = envNumber("KELDRAN_SWEEP_RANDOM", 0);
  const unsigned seed = static_cast<unsigned>(envNumber("KELDRAN_SWEEP_SEED", 20));

  TempDir reference;
  makeTree(sweep, reference / "master");
  fs::copy(reference / "master", reference / "bbs", fs::copy_options::recursive);
  ASSERT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, reference / "bbs").exitCode, 0);
  const TreeSnapshot done = runContents(reference / "bbs");

  const std::map<std::string, std::vector<int>> calls = callsOfARun(sweep);
  ASSERT_GT(calls.size(), 8u) << "too few kinds of call";
  std::vector<Kill> kills;
  size_t callCount = 0;
  for (const auto& [call, numbers] : calls) callCount += numbers.size();
  if (random > 0) {
    // Random moments: any of the run's changing calls, each as likely as the next.
    std::vector<std::pair<std::string, int>> all;
    for (const auto& [call, numbers] : calls) {
      for (int number : numbers) all.push_back({call, number});
    }
    std::mt19937 draw(seed);
    for (int i = 0; i < random; ++i) {
      const auto& [call, number] = all[draw() % all.size()];
      kills.push_back({call, number, i % 2 == 1});
    }
  } else {
    for (const auto& [call, numbers] : calls) {
      const size_t step = every > 0 ? static_cast<size_t>(every) : (numbers.size() + 4) / 5;
      for (size_t i = 0; i < numbers.size(); i += step) {
        for (bool bbsWork : {false, true}) kills.push_back({call, numbers[i], bbsWork});
      }
      if ((numbers.size() - 1) % step != 0) {
        for (bool bbsWork : {false, true}) kills.push_back({call, numbers.back(), bbsWork});
      }
    }
  }

  // The kills are shared out over a few threads: the runs wait mostly on the disk.
  std::atomic<size_t> next = 0;
  std::mutex report;
  std::map<std::string, int> tried;
  std::vector<std::thread> threads;
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < kills.size(); i = next++) {
        const Kill& kill = kills[i];
        const std::string wrong = killAndRerun(sweep, reference / "master", done, kill);
        std::lock_guard<std::mutex> hold(report);
        ++tried[kill.call];
        EXPECT_TRUE(wrong.empty()) << "killed at " << kill.call << " #" << kill.number
                                   << (kill.bbsWork ? " with BBS work" : "") << ": " << wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::cout << "kill sweep" << (sweep.keepUndo ? "" : " (UNDO N)") << ": " << kills.size()
            << " kills of " << callCount << " changing calls";
  if (random > 0) std::cout << " at random moments, seed " << seed;
  std::cout << ";";
  for (const auto& [call, count] : tried) std::cout << " " << call << " " << count;
  std::cout << "\n";
}

bool straceMissing() {
  return std::system("strace -V >/dev/null 2>&1") != 0;
}

TEST(KilledRun, TheNextRunCompletesItWhereverTheKillCame) {
#ifdef KELDRAN_SANITIZED
  GTEST_SKIP() << "the kill sweep runs in the build without sanitizers";
#endif
  if (straceMissing()) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing";
    GTEST_SKIP() << "strace is not installed";
  }
  const char* treeName = std::getenv("KELDRAN_SWEEP_TREE");
  for (bool keepUndo : {true, false}) {
    Sweep sweep = sweepOf(treeName != nullptr ? treeName : "medium");
    sweep.keepUndo = keepUndo;
    sweepKills(sweep);
  }
}

// A run killed once its journal is written is pending until the next run: the preview, its
// JSON document and the check say so, and the next run's summary says it completed it first.
TEST(KilledRun, APendingRunIsReportedUntilTheNextRunCompletesIt) {
  if (straceMissing()) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing";
    GTEST_SKIP() << "strace is not installed";
  }
  TempDir dir;
  writeSample(dir);
  runProgram("/usr/bin/strace",
             {"-f", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:signal=KILL:when=1",
              KELDRAN_PROGRAM, "."},
             dir.path());
  ASSERT_TRUE(fs::exists(dir / "keldran.jnl"));
  const std::string pending = "A run would first complete an interrupted run, begun ";
  const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
  EXPECT_NE(preview.standardOutput.find(pending), std::string::npos) << preview.standardOutput;
  const ProgramResult json = runProgram(KELDRAN_PROGRAM, {"--preview", "--json", "."}, dir.path());
  EXPECT_NE(json.standardOutput.find("\"interrupted_run_completed\": \""), std::string::npos)
      << json.standardOutput;
  const ProgramResult check = runProgram(KELDRAN_PROGRAM, {"--check", "."}, dir.path());
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.standardOutput.find("was interrupted; the next run completes it first"),
            std::string::npos)
      << check.standardOutput;

  const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"-q", "--summary", "."}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find("  An interrupted run, begun "), std::string::npos)
      << run.standardOutput;
  EXPECT_NE(slurp(dir / "max.log").find("Completing Interrupted Run of "), std::string::npos);
  const ProgramResult after = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
  EXPECT_EQ(after.standardOutput.find("interrupted run"), std::string::npos);
}

}  // namespace
}  // namespace keldran::testing
