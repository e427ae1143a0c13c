// The file system a fuzz target works through: the real one, but only below the target's own
// directory. Fuzzed files name paths of their own (a log file, an area's path), and a fuzzer
// must never touch a file of the machine it runs on.
#pragma once

#include <memory>
#include <string>

#include "io/failure.h"
#include "io/forwarding_file_system.h"

namespace keldran::testing {

class ConfinedFileSystem : public ForwardingFileSystem {
 public:
  ConfinedFileSystem(FileSystem& inner, std::string root)
      : ForwardingFileSystem(inner), root_(std::move(root)) {}

  bool exists(const std::string& pattern) override {
    return inside(pattern) && ForwardingFileSystem::exists(pattern);
  }
  bool existsAfresh(const std::string& pattern) override {
    return inside(pattern) && ForwardingFileSystem::existsAfresh(pattern);
  }
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    check(path);
    return ForwardingFileSystem::open(path, mode, permissionsFrom);
  }
  void remove(const std::string& path) override {
    check(path);
    ForwardingFileSystem::remove(path);
  }
  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    ForwardingFileSystem::rename(from, to, spelling);
  }
  bool entryExists(const std::string& path) override {
    return inside(path) && ForwardingFileSystem::entryExists(path);
  }
  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    ForwardingFileSystem::replace(from, to, spelling);
  }
  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    check(from);
    check(to);
    return ForwardingFileSystem::link(from, to, spelling);
  }
  DirectoryLock lockDirectory(const std::string& path) override {
    check(path);
    return ForwardingFileSystem::lockDirectory(path);
  }
  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    check(path);
    return ForwardingFileSystem::probeDirectoryLock(path);
  }
  void syncDirectory(const std::string& path) override {
    check(path);
    ForwardingFileSystem::syncDirectory(path);
  }
  // Nothing stands outside the root.
  EntryDescription describe(const std::string& path, Spelling spelling) override {
    return inside(path) ? ForwardingFileSystem::describe(path, spelling) : EntryDescription{};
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

  std::string root_;
};

}  // namespace keldran::testing
