/*
 * Runs packCallbackFile over CALLBACK.DAT files in a fresh directory and checks what it leaves
 * behind: the data file, its backup CALLBACK.PRG, the work file CALLBACK.$$$, the log, the screen
 * and the error state. A test sets up a CallbackRun with the names of the kept users, writes the
 * input, calls the task and reads the files back. Which entries stay depends on the kept names
 * and, for an empty caller, on the lines before it; walkOverKeptUsers models that rule, and random
 * files are compared with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/text.h"
#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

// Entries above this line are copied whoever they name; below it the caller decides. The bracketed
// mark counts only in capitals.
const std::string verified = "Callers below are verified [VERIFIED]";
const std::string backupMessage = "BackingUp CALLBACK.DAT as CALLBACK.PRG";
const std::string currentMessage = "CALLBACK.DAT Data File is Current";
const std::string notFound = "CALLBACK.DAT - File NOT FOUND      ";

// An entry line: 12 columns of number and speed, the name in columns 13 to 48, then more.
std::string entry(std::string_view name) {
  std::string line = "555-0100 24 ";
  line += name;
  // Cuts a name longer than 36 characters as well as padding a shorter one, so the date starts in
  // column 49 either way.
  line.resize(48, ' ');
  return line + "19261222";
}

// A kept user's name as the purge pass stores it: NUL-padded, or 25 bytes without a NUL.
KeptName kept(std::string_view name) {
  KeptName entry{};
  // A name of 25 bytes or more fills the array and leaves no NUL; the rest of it is cut.
  std::copy_n(name.begin(), std::min(name.size(), entry.size()), entry.begin());
  return entry;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// One run of the task over CALLBACK.DAT in a fresh directory, logging to MAX.LOG there.
struct CallbackRun {
  explicit CallbackRun(const std::vector<std::string>& keptNames = {"ALICE", "CAROL", "DAVE"}) {
    state.settings.callbackDir = dir.dosPath();
    state.settings.logFile = dir.dosPath() + "MAX.LOG";
    dir.write("MAX.LOG", "");  // also keeps new names in this directory in upper case
    for (const std::string& name : keptNames) state.purge.keptUserNames.push_back(kept(name));
  }

  std::string dataPath() const { return dir.dosPath() + "CALLBACK.DAT"; }

  std::vector<std::string> logLines() const { return testing::logTexts(dir.readText("MAX.LOG")); }

  TempDir dir;
  // `state` is built from the services in `t` and goes on using them, so `t` has to be declared
  // before it, to be made first and destroyed last.
  TestHost t;
  RunState state{t.host()};
};

// Lines ending in LF, CR LF and a lone CR go in, and the last one has no line end; all come out
// with CR LF. The first BOB stands above the [VERIFIED] line and stays, while the second BOB and
// EVE go.
TEST(CallbackFile, CopiesHeaderAndCommentsAndTheEntriesOfKeptUsers) {
  CallbackRun run;
  const std::string old =
      "Header of the file\n" + entry("BOB") + "\r\n" + verified + "\r\n" + entry("ALICE") + "\r\n" +
      entry("BOB") + "\n" + "; comment between entries\r" + entry("   carol   ") + "\n" +
      "   ;indented comment\n" + entry("ALICE") + "\r\n" + entry("EVE") + "\r\n" + entry("DAVE");
  run.dir.write("CALLBACK.DAT", old);
  // Longer than the packed file, so anything left over in the work file would show at the end of
  // the result.
  run.dir.write("CALLBACK.$$$", std::string(4096, 'x'));  // left from an earlier run

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.dir.readText("CALLBACK.DAT"),
            crlf({"Header of the file", entry("BOB"), verified, entry("ALICE"),
                  "; comment between entries", entry("   carol   "), "   ;indented comment",
                  entry("ALICE"), entry("DAVE")}));
  EXPECT_EQ(run.dir.readText("CALLBACK.PRG"), old);
  EXPECT_FALSE(run.dir.has("CALLBACK.$$$"));
  EXPECT_EQ(run.logLines(),
            (std::vector<std::string>{"Processing " + run.dataPath(), backupMessage}));
  EXPECT_EQ(run.t.console.rowText(8).substr(11, 9 + run.dataPath().size()),
            "Packing: " + run.dataPath());
  EXPECT_EQ(run.state.run.screen.progressTicks,
            11);  // one unit of work per line read, whatever its kind
}

// `given` is what the setting adds to the directory, and `stored` is the separator that then
// stands before the file name: a missing one becomes a backslash, and one that was given stays,
// whether or not the file name follows it.
TEST(CallbackFile, EveryFormOfTheDirectoryNamesTheSameFile) {
  struct Case {
    std::string given;  // after the temporary directory's path
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"", "\\"},
      {"/", "/"},
      {"/CALLBACK.DAT", "/"},
      {"\\CALLBACK.DAT", "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("form " + c.given);
    CallbackRun run;
    const std::string base = run.dir.path().string();
    run.state.settings.callbackDir = base + c.given;
    run.dir.write("CALLBACK.DAT", crlf({verified, entry("ALICE")}));

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    EXPECT_EQ(failureMessage(run.state.run), "");
    // The step works in the directory the value names and leaves the setting as it was given.
    EXPECT_EQ(callbackFileOf(run.state.settings.callbackDir), base + c.stored + "CALLBACK.DAT");
    EXPECT_EQ(run.state.settings.callbackDir, base + c.given);
    EXPECT_TRUE(run.dir.has("CALLBACK.PRG"));
    EXPECT_EQ(run.logLines().front(), "Processing " + base + c.stored + "CALLBACK.DAT");
  }
}

// The file name is recognised only in capitals. Here the setting counts as a directory,
// CALLBACK.DAT is looked for below it, and the file that does lie in the test directory is not
// packed. A missing file is logged and shown on the screen, but it is no failure.
TEST(CallbackFile, ALowerCaseFileNameIsTakenForADirectory) {
  CallbackRun run;
  const std::string given = run.dir.path().string() + "/callback.dat";
  run.state.settings.callbackDir = given;
  run.dir.write("CALLBACK.DAT", crlf({verified, entry("ALICE")}));

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  const std::string path = given + "\\CALLBACK.DAT";
  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(callbackFileOf(run.state.settings.callbackDir), path);
  EXPECT_EQ(run.state.settings.callbackDir, given);
  EXPECT_EQ(run.t.console.rowText(8).substr(11, 9 + notFound.size()), "Packing: " + notFound);
  EXPECT_EQ(run.logLines(), (std::vector<std::string>{"Processing " + path, notFound}));
  EXPECT_FALSE(run.dir.has("CALLBACK.PRG"));
}

// What counts is whether an entry stays, not whether a line is dropped. Without one, no backup and
// no work file remain, even though the header and comments would have been copied.
TEST(CallbackFile, WithoutAKeptEntryTheFileIsCurrentAndUntouched) {
  struct Case {
    const char* what;
    std::string contents;
    std::vector<std::string> keptNames;
    bool readOnly = false;
  };
  // With no kept users even the empty callers, the blank name and "short", have nobody to be
  // compared with and do not stay, unlike those in the test of empty callers below.
  const std::vector<Case> cases = {
      {"no [VERIFIED] line", crlf({"header", entry("ALICE"), entry("DAVE")}), {"ALICE", "DAVE"}},
      {"the mark in another case", crlf({"[verified]", entry("ALICE")}), {"ALICE"}},
      {"no kept user", crlf({verified, entry("ALICE"), entry(""), "short"}), {}},
      {"only purged callers", crlf({verified, entry("BOB"), "; note", entry("EVE")}), {"ALICE"}},
      {"a read-only file", crlf({verified, entry("BOB")}), {"ALICE"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackRun run(c.keptNames);
    run.dir.write("CALLBACK.DAT", c.contents);
    if (c.readOnly) {
      std::filesystem::permissions(run.dir / "CALLBACK.DAT", std::filesystem::perms::owner_read);
    }

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    EXPECT_EQ(failureMessage(run.state.run), "");
    EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), c.contents);
    EXPECT_EQ(run.dir.entries(), (std::vector<std::string>{"CALLBACK.DAT", "MAX.LOG"}));
    EXPECT_EQ(run.logLines(),
              (std::vector<std::string>{"Processing " + run.dataPath(), currentMessage}));
  }
}

// One kept entry is enough for the whole replacement, backup included, though the new file equals
// the old one byte for byte.
TEST(CallbackFile, AFileWhoseEntriesAreAllKeptIsStillReplaced) {
  CallbackRun run;
  const std::string old = crlf({verified, entry("ALICE"), entry("DAVE")});
  run.dir.write("CALLBACK.DAT", old);
  run.dir.write("CALLBACK.PRG", "backup of an earlier run");

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), old);
  EXPECT_EQ(run.dir.readText("CALLBACK.PRG"), old);
  EXPECT_EQ(run.logLines().back(), backupMessage);
}

// An old backup is replaced under the spelling it has, as every backup is; one that cannot be
// deleted (read-only) stops the task before anything changes or the backup is logged.
TEST(CallbackFile, AnOldBackupKeepsItsSpellingOrStopsTheTask) {
  const std::string old = crlf({verified, entry("ALICE"), entry("BOB")});
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    CallbackRun run;
    run.dir.write("CALLBACK.DAT", old);
    run.dir.write("callback.prg", "backup of an earlier run");
    if (readOnly) {
      // POSIX lets a read-only file be unlinked where its directory can be written, so there the
      // refusal has to come from the program's own file services.
      std::filesystem::permissions(run.dir / "callback.prg", std::filesystem::perms::owner_read);
    }

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    EXPECT_EQ(run.dir.entries(),
              (std::vector<std::string>{"CALLBACK.DAT", "MAX.LOG", "callback.prg"}));
    if (!readOnly) {
      EXPECT_EQ(failureMessage(run.state.run), "");
      EXPECT_EQ(run.dir.readText("callback.prg"), old);
      EXPECT_EQ(run.logLines().back(), backupMessage);
      continue;
    }
    EXPECT_EQ(failureMessage(run.state.run), "Path/Filename Error #D2007:0075");
    EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), old);
    EXPECT_EQ(run.dir.readText("callback.prg"), "backup of an earlier run");
    EXPECT_EQ(run.logLines(), std::vector<std::string>{"Processing " + run.dataPath()});
  }
}

TEST(CallbackFile, TheNewFileIsNoMoreReadableThanTheOldOne) {
  POSIX_ONLY("mode bits copied from the old file; a new file on Windows takes its folder's rights");
  CallbackRun run;
  // BOB's line has to go, so the file is replaced and the mode checked below is a new file's.
  run.dir.write("CALLBACK.DAT", crlf({verified, entry("ALICE"), entry("BOB")}));
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  std::filesystem::permissions(run.dir / "CALLBACK.DAT", ownerOnly);

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), crlf({verified, entry("ALICE")}));
  EXPECT_EQ(std::filesystem::status(run.dir / "CALLBACK.DAT").permissions(), ownerOnly);
}

// A caller loses its outer blanks and is compared on 25 characters, so the kept name of 26
// letters, whose Z is cut in kept(), matches a caller that goes on with a hyphen there. One letter
// fewer is another name, and so is a different number of blanks inside it.
TEST(CallbackFile, NamesCompareOnTwentyFiveCharactersWithoutRegardToCase) {
  struct Case {
    std::string keptName;
    std::string caller;
    bool keptLine;
  };
  const std::vector<Case> cases = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxy-and-more", true},
      {"abcdefghijklmnopqrstuvwxy", "ABCDEFGHIJKLMNOPQRSTUVWXY", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWX", false},
      {"Mixed Case", "  mIXED cASE  ", true},
      {"Mixed  Case", "Mixed Case", false},
      {"JOHN                     ", "JOHN", false},  // a kept name keeps its blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keptName + " / " + c.caller);
    CallbackRun run({c.keptName});
    // A line naming another caller first, so the remembered caller cannot decide.
    run.dir.write("CALLBACK.DAT", crlf({verified, entry("NOBODY"), entry(c.caller)}));

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    // A refused caller leaves no kept entry, so the file stays as it was and NOBODY's line is
    // still there.
    EXPECT_EQ(run.dir.readText("CALLBACK.DAT"),
              c.keptLine ? crlf({verified, entry(c.caller)})
                         : crlf({verified, entry("NOBODY"), entry(c.caller)}));
  }
}

// A line too short for a name and one with blank name columns both give an empty caller. While no
// name is remembered, it matches that empty memory at the first kept user. After a kept ALICE the
// first kept user only clears the memory, and it takes a second one to let the line stay: the
// blank name goes when ALICE is the only kept user and stays with ALICE and DAVE.
TEST(CallbackFile, AnEmptyCallerIsKeptOnceNoCallerIsRemembered) {
  struct Case {
    const char* what;
    std::vector<std::string> keptNames;
    std::vector<std::string> lines;
    std::vector<std::string> keptLines;
  };
  const std::string blankName = entry("");
  const std::string shortLine = "555-0100";
  // In the case with a dropped line, the first short line clears ALICE and goes, the blank name
  // then matches the cleared memory, BOB matches nothing and leaves it clear, and the last short
  // line stays.
  const std::vector<Case> cases = {
      {"first entry", {"ALICE"}, {shortLine}, {shortLine}},
      {"after a kept name, one user", {"ALICE"}, {entry("ALICE"), blankName}, {entry("ALICE")}},
      {"after a kept name, two users",
       {"ALICE", "DAVE"},
       {entry("ALICE"), blankName},
       {entry("ALICE"), blankName}},
      {"after a dropped line",
       {"ALICE"},
       {entry("ALICE"), shortLine, blankName, entry("BOB"), shortLine},
       {entry("ALICE"), blankName, shortLine}},
      {"after a kept empty caller", {"ALICE"}, {shortLine, blankName}, {shortLine, blankName}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackRun run(c.keptNames);
    std::vector<std::string> lines = {verified};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    run.dir.write("CALLBACK.DAT", crlf(lines));

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    std::vector<std::string> expected = {verified};
    expected.insert(expected.end(), c.keptLines.begin(), c.keptLines.end());
    EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), crlf(expected));
  }
}

// The comparison as the file's rules state it: each entry line walks the kept users in order.
std::vector<bool> walkOverKeptUsers(const std::vector<std::string>& keptNames,
                                    const std::vector<std::string>& callers) {
  std::vector<bool> decisions;
  // Carried from one caller to the next. It decides only over empty callers: a name remembered
  // here was itself found among the kept ones, so it would match again without this.
  std::string previousKeptName;
  for (const std::string& caller : callers) {
    bool keep = false;
    for (const std::string& name : keptNames) {
      if (name == caller || previousKeptName == caller) {
        keep = true;
        previousKeptName = caller;
        break;
      }
      // Cleared only after both comparisons have failed, so the first kept user still meets the
      // old name and later ones an empty one. Without kept users there is no walk, and even an
      // empty caller goes.
      previousKeptName.clear();
    }
    decisions.push_back(keep);
  }
  return decisions;
}

// The small alphabets make repeats, empty callers and near matches, such as a kept "A " against a
// caller "A", frequent.
TEST(CallbackFile, KeepsExactlyTheLinesTheWalkOverKeptUsersKeeps) {
  // Kept names as stored, and as they compare; callers as written, and as they compare.
  const std::vector<std::pair<std::string, std::string>> keptAlphabet = {
      {"A", "A"}, {"b", "B"}, {"", ""}, {"A ", "A "}};
  const std::vector<std::pair<std::string, std::string>> callerAlphabet = {
      {"", ""}, {"a", "A"}, {"A", "A"}, {"B", "B"}, {"C", "C"}, {" b ", "B"}};
  // The fixed seed gives the same rounds each time with the same standard library, so the round
  // number in a failure message can be found again.
  std::mt19937 random(20261222);
  auto pick = [&random](size_t size) {
    return std::uniform_int_distribution<size_t>(0, size - 1)(random);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> stored;
    std::vector<std::string> keptNames;
    for (size_t k = pick(5); k > 0; --k) {
      const auto& [asStored, asCompared] = keptAlphabet[pick(keptAlphabet.size())];
      stored.push_back(asStored);
      keptNames.push_back(asCompared);
    }
    std::vector<std::string> lines;
    std::vector<std::string> callers;
    for (size_t n = 1 + pick(8); n > 0; --n) {
      const auto& [written, compared] = callerAlphabet[pick(callerAlphabet.size())];
      // An empty caller is written in either of its two forms, a line too short for a name or one
      // with blank name columns.
      lines.push_back(written.empty() && pick(2) == 0 ? "555-0100" : entry(written));
      callers.push_back(compared);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    CallbackRun run(stored);
    std::vector<std::string> all = {verified};
    all.insert(all.end(), lines.begin(), lines.end());
    const std::string old = crlf(all);
    run.dir.write("CALLBACK.DAT", old);

    packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    const std::vector<bool> decisions = walkOverKeptUsers(keptNames, callers);
    std::vector<std::string> expected = {verified};
    for (size_t i = 0; i < lines.size(); ++i) {
      if (decisions[i]) expected.push_back(lines[i]);
    }
    const bool anyKept = std::find(decisions.begin(), decisions.end(), true) != decisions.end();
    ASSERT_EQ(run.dir.readText("CALLBACK.DAT"), anyKept ? crlf(expected) : old);
    ASSERT_EQ(run.logLines().back(), anyKept ? backupMessage : currentMessage);
  }
}

// Whichever operation fails, the old file is whole under its own name or the backup name, and
// once it has become the backup the new one is whole in the work file.
TEST(CallbackFile, AFailureAtAnyOperationLosesNoLine) {
  const std::string old = crlf({verified, entry("BOB"), entry("ALICE")});
  const std::string packed = crlf({verified, entry("ALICE")});
  // No number of operations is assumed: n grows until it is past the last one, and that run, which
  // meets no fault, ends the loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    CallbackRun run;
    run.dir.write("CALLBACK.DAT", old);
    run.dir.write("CALLBACK.PRG", "older");
    testing::FaultFileSystem faults(*run.t.files);
    faults.failAt(n, 61);
    // A second state runs over the faulty file system; it takes the directory and the kept names
    // from `run`, but not its log file setting.
    RunState state(run.t.host(faults));
    state.settings.callbackDir = run.state.settings.callbackDir;
    state.purge.keptUserNames = run.state.purge.keptUserNames;

    packCallbackFile(state.run, state.settings, state.purge, state.followOn);

    if (n > faults.operationCount()) {
      EXPECT_EQ(failureMessage(state.run), "");
      // A missing sync fails the check too: find() then gives end(), which is not less than any
      // position.
      const std::vector<std::string>& trace = faults.trace();
      // The new file reaches the disk before it takes the old one's place.
      EXPECT_LT(std::find(trace.begin(), trace.end(), "sync " + run.dir.dosPath() + "CALLBACK.$$$"),
                std::find_if(trace.begin(), trace.end(),
                             [](const std::string& op) { return op.starts_with("rename"); }));
      break;
    }
    EXPECT_EQ(failureMessage(state.run), "Drive Access Error #D2007:0061");
    // Either the older backup is still there, or it is gone and nothing has taken its place; in
    // both cases the data file must not have moved yet.
    if (!run.dir.has("CALLBACK.PRG") || run.dir.readText("CALLBACK.PRG") != old) {
      EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), old);
    } else {
      // Between the old file's move to the backup name and the new one's arrival there is no
      // CALLBACK.DAT, and the packed lines are in the work file.
      EXPECT_EQ(run.dir.readText(run.dir.has("CALLBACK.DAT") ? "CALLBACK.DAT" : "CALLBACK.$$$"),
                packed);
    }
  }
}

// A file of one byte ends the task without an error, a backup or the line that says the file is
// current.
TEST(CallbackFile, AShortFileEndsTheTaskSilently) {
  CallbackRun run;
  run.dir.write("CALLBACK.DAT", "x");

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.dir.entries(), (std::vector<std::string>{"CALLBACK.DAT", "MAX.LOG"}));
  EXPECT_EQ(run.logLines(), std::vector<std::string>{"Processing " + run.dataPath()});
}

TEST(CallbackFile, AFileThatBeginsWithCtrlZHoldsNoLineAndFails) {
  CallbackRun run;
  // Ctrl-Z ends a DOS text file, so the lines after it are not read. Unlike the file of one byte,
  // this one stops the task with an error.
  const std::string old = "\x1A" + crlf({verified, entry("ALICE")});
  run.dir.write("CALLBACK.DAT", old);

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "Program Error #D2007:0062");
  EXPECT_EQ(run.dir.readText("CALLBACK.DAT"), old);
  EXPECT_FALSE(run.dir.has("CALLBACK.PRG"));
  EXPECT_EQ(run.logLines(), std::vector<std::string>{"Processing " + run.dataPath()});
}

// Lines reach the judge in pieces: a NUL splits one, and so does the end of the read buffer. The
// result is that of judging each line whole after its NULs are dropped, and a line is never held
// whole, however long it is.
TEST(CallbackFile, LinesAreJudgedAlikeWhateverPiecesTheyArriveIn) {
  CallbackRun run;
  const std::string tail(200000, 'x');
  const std::string blanks(100000, ' ');
  std::string nulled = entry("AL") + tail;
  // The name columns begin at index 12, so the NUL lands at 14 and ICE at 15 to 17. Without the
  // NUL they read ALICE and blanks; the date is pushed right and stays outside them.
  nulled.insert(12 + 2, 1, '\0');  // "AL" NUL "ICE" in the name columns
  nulled.insert(12 + 3, "ICE");
  nulled.resize(48 + 1 + tail.size());
  // DAVE is the remembered caller when the first line with blank name columns comes: ALICE's turn
  // clears him and CAROL's lets the line stay. The BOB in it lies far beyond the name columns and
  // is not looked at.
  const std::string old =
      crlf({"Callers below are verified [VERI" + std::string(1, '\0') + "FIED]", nulled,
            entry("BOB") + tail, entry("CAROL") + tail, entry("EVE") + '\0' + "after a NUL",
            entry("DAVE") + '\0' + "after a NUL", blanks + "; a comment after many blanks",
            blanks + entry("BOB"), blanks});
  run.dir.write("CALLBACK.DAT", old);

  packCallbackFile(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  std::string alice = nulled;
  alice.erase(12 + 2, 1);
  // A line of blanks names no caller, which two or more kept users let stay; a line whose name
  // columns are blanks is the same.
  EXPECT_EQ(run.dir.readText("CALLBACK.DAT"),
            crlf({verified, alice, entry("CAROL") + tail, entry("DAVE") + "after a NUL",
                  blanks + "; a comment after many blanks", blanks + entry("BOB"), blanks}));
}

}  // namespace
}  // namespace keldran
