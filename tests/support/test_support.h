// What the tests share: a temporary directory, a clock that stands still, and a host whose
// services are the real file system in that directory with a fake clock and a silent console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/console.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace keldran::testing {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(std::string_view text);
std::string toString(const Bytes& bytes);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory as a path the program accepts, ending in "/".
  std::string dosPath() const { return path_.string() + "/"; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  void write(std::string_view name, std::string_view contents) const;
  void write(std::string_view name, const Bytes& contents) const;
  Bytes read(std::string_view name) const;
  std::string readText(std::string_view name) const;
  bool has(std::string_view name) const;
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// The program resolves the BBS's relative paths from the current directory, as the BBS does: a
// whole run in this process is made from the tree's directory, and the test's own comes back.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime time = {2026, 12, 22, 10, 30, 0}) : time_(time) {}
  LocalTime now() override {
    ++conversions_;
    return time_;
  }
  // A time set is a new second.
  void set(LocalTime time) {
    time_ = time;
    ++second_;
  }
  // The wall clock moves to `time`, a new second, once it has been read `reads` more times.
  void setAfterReads(unsigned reads, LocalTime time) {
    readsLeft_ = reads;
    next_ = time;
  }
  int64_t wallSecond() override {
    if (next_ && readsLeft_-- == 0) {
      set(*next_);
      next_.reset();
    }
    return second_;
  }
  // How many times now() was asked.
  unsigned conversions() const { return conversions_; }
  // The monotonic reading moves only when a test moves it.
  uint64_t monotonicMilliseconds() override { return milliseconds_; }
  void advance(uint64_t milliseconds) { milliseconds_ += milliseconds; }

 private:
  LocalTime time_;
  int64_t second_ = 0;
  std::optional<LocalTime> next_;
  unsigned readsLeft_ = 0;
  unsigned conversions_ = 0;
  uint64_t milliseconds_ = 0;
};

// The texts of the lines of a log written in the default style: each line without its CR LF and
// without the time stamp before the text ("* dd Mon hh:mm:ss KELD "). Lines the program did not
// write stay whole.
std::vector<std::string> logTexts(std::string_view log);

// The lines of a text whose lines end in CR LF or LF, without their line ends.
std::vector<std::string> textLines(std::string_view text);

// Takes every write bit off `path`: a read-only file, on Windows too.
void makeReadOnly(const std::filesystem::path& path);

// The error code that `action` fails with (a StepFailure's), 0 when it succeeds.
int failureCode(const std::function<void()>& action);

// A DOS packed date.
uint16_t packedDate(int year, int month, int day);

// The packed date `days` days before the fake clock's day, 22 December 2026.
uint16_t daysAgo(int days);

// Rights as an unprivileged process has them: never root, so a run in the tests never switches
// the test process to another account. Owners and directories are not looked at.
class UnprivilegedRights : public Rights {
 public:
  bool isRoot() override { return false; }
  std::optional<EntryOwner> ownerOf(const std::string&) override { return std::nullopt; }
  std::optional<EntryOwner> ownerOfDirectoryOf(const std::string&) override { return std::nullopt; }
  std::string directoryOthersMayChange(const std::string&) override { return {}; }
  void becomeOwner(const EntryOwner&) override {}
};

// The services of one test run: real files, a fake clock, a console without a terminal and
// unprivileged rights.
struct TestHost {
  explicit TestHost(const Edition& edition = dosEdition);

  Environment environment;
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files;
  FakeClock clock;
  Console console;
  const Edition& edition;
  UnprivilegedRights unprivileged;
  Rights* rights = &unprivileged;

  Host host() { return host(*files); }
  // The same services with another file system in front of the real one.
  Host host(FileSystem& through) {
    return Host{through, clock, console, environment, edition, *rights, listings};
  }
};

}  // namespace keldran::testing
