// The file system a fuzz target works through: the real one, but only below the target's own
// directory. Fuzzed files name paths of their own (a log file, an area's path), and a fuzzer
// must never touch a file of the machine it runs on.
#pragma once

#include <memory>
#include <string>

#include "io/failure.h"
#include "io/file_system.h"

namespace keldran::testing {

class ConfinedFileSystem : public FileSystem {
 public:
  ConfinedFileSystem(FileSystem& inner, std::string root) : inner_(inner), root_(std::move(root)) {}

  bool exists(const std::string& pattern) override {
    return inside(pattern) && inner_.exists(pattern);
  }
  bool existsAfresh(const std::string& pattern) override {
    return inside(pattern) && inner_.existsAfresh(pattern);
  }
  void forgetListings() override { inner_.forgetListings(); }
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    check(path);
    return inner_.open(path, mode, permissionsFrom);
  }
  void remove(const std::string& path) override {
    check(path);
    inner_.remove(path);
  }
  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    inner_.rename(from, to, spelling);
  }
  std::string hostPath(const std::string& path) override { return inner_.hostPath(path); }
  bool entryExists(const std::string& path) override {
    return inside(path) && inner_.entryExists(path);
  }
  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    inner_.replace(from, to, spelling);
  }
  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    return inner_.link(from, to, spelling);
  }
  DirectoryLock lockDirectory(const std::string& path) override {
    check(path);
    return inner_.lockDirectory(path);
  }
  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    check(path);
    return inner_.probeDirectoryLock(path);
  }
  void syncDirectory(const std::string& path) override {
    check(path);
    inner_.syncDirectory(path);
  }
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    inner_.copyRange(from, fromOffset, to, toOffset, length);
  }

 private:
  // Below the root, or relative (the target runs in the root) without a drive or a way up.
  bool inside(const std::string& path) const {
    if (path.find("..") != std::string::npos) return false;
    if (path.rfind(root_, 0) == 0) return true;
    return !path.empty() && path[0] != '\\' && path[0] != '/' &&
           path.find(':') == std::string::npos;
  }
  void check(const std::string& path) const {
    if (!inside(path)) fail(code::pathNotFound);
  }

  FileSystem& inner_;
  std::string root_;
};

}  // namespace keldran::testing
